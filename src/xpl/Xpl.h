#pragma once
// Platform start: the first call of every program of the product.

#include <string>

struct XlogFuncs;

// In this order: UTF-8 locale for every category of the C and C++ libraries
// (ASCII-only case folding, "." as decimal point), the error tables, the
// logger (external pair when given, else the default logger on logPath; an
// empty path logs to standard output) and, when asked, the log rotation
// thread. Returns the first non-zero result of xerrInit or xlogLibInit, in
// which case nothing can be logged; else 0. Call once, before any other
// platform call.
int xplInit(const XlogFuncs* external, const std::string& logPath, bool startRotation);

// Work that must be over while the whole process still stands: a thread of a
// module that uses a library's globals, which exit() tears down in an order
// of its own. Adds fn to what xplEnd runs, last added first. Thread-safe.
void xplAtEnd(void (*fn)());
// Runs and forgets what xplAtEnd added: the last call of main before it
// returns, while every library still stands.
void xplEnd();
