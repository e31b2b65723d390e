#pragma once
// Machine errors as the user meets them: the failures of the core service
// thread, caught by class, each with its own dialog; the unexpected-shutdown
// dialog; and the low-disk and low-memory dialogs that let the user resume a
// held machine.

#include <cstdint>
#include <functional>

// Runs body (the core service thread's steps) and catches every machine
// error: sets coreSvcErr to -1 and lastError to the error's name, for some
// errors collectLogsOnCoreError to the value of hidden, and queues the
// error's dialog. Never throws. Core service thread.
void plrCoreSvcGuard(const std::function<void()>& body);

// The dialog of a machine that stopped by itself (queued). Any thread.
void plrShowUnexpectedShutdownDialog();

// GUI thread: the machine is held (code 28 no disk space, 12 low memory)
// and the core service thread waits for the answer; any other code shows
// nothing.
void plrOnMachineError(int32_t code);
