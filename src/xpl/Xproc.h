#pragma once
// Processes and the process environment.
//
// Programs start from an argument vector (program first), never through a
// shell: every element reaches the child unchanged. Windows-style program
// paths are mapped to the install layout: backslashes become slashes and a
// trailing ".exe" is dropped when the file named does not exist as given; a
// name without any folder is looked up on PATH. File descriptors of this
// process do not reach the child (everything is opened close-on-exec).
//
// Elevation does not exist here: a start that would need it runs unelevated,
// is logged and recorded in $KBO_ROOT/run/host-actions.log. Test controls of
// that path, read from the environment so that they reach child processes too:
//   KBO_TEST_ELEVATION_REQUIRED  ":"-separated program names (base name, with
//                                or without ".exe") whose normal start fails as
//                                needing elevation (error 740, as 100740)
//   KBO_TEST_ELEVATION_DECLINED  "1": the user declines every elevation prompt
//                                (error 1223, as 101223)
//
// A process handle holds a started child until xprocWait has reaped it or
// xprocClose has let go of it (it is then reaped in the background).
//
//   XprocHandle h;
//   if (xprocCreate(&h, {tool, "--instance", name}) == 0) {
//       int code = 0;
//       xprocWait(&h, &code);
//   }

#include <string>
#include <vector>

struct XprocHandle {
    int pid = -1; // -1: no process
    bool valid() const { return pid > 0; }
};

// Starts argv; when the start fails because the program needs elevation,
// starts it again through the elevation path. 22 for an empty vector.
// handle may be null: the process is then not kept (it is reaped in the
// background). After a failed start nothing is stored in *handle.
int xprocCreate(XprocHandle* handle, const std::vector<std::string>& argv);

// Starts argv through the elevation path at once. 22 for an empty vector.
int xprocCreateElevated(XprocHandle* handle, const std::vector<std::string>& argv);

// The plain start: 0 or the XERR of the failure (logged).
int xprocCreate_basic(XprocHandle* handle, const std::vector<std::string>& argv);

// The elevation path: records "runas <program> <parameters>" as a host action
// and starts the program unelevated. 0 or the XERR of the failure (logged).
int xprocCreate_elevated_basic(XprocHandle* handle, const std::vector<std::string>& argv);

// Ends the process at once; xprocWait then reports exitCode. 0 or an XERR.
int xprocKill(XprocHandle* handle, int exitCode);

// Waits without a time limit for the process to end, stores its exit code
// when exitCode is given and lets go of the handle (it no longer names a
// process afterwards). A process ended by a signal other than xprocKill's
// reports 128 + the signal number. 0 or an XERR.
int xprocWait(XprocHandle* handle, int* exitCode);

// xprocWait with a limit: XERR_TIMEDOUT (handle untouched) when the process
// still runs after timeoutMs milliseconds.
int xprocWaitFor(XprocHandle* handle, int timeoutMs, int* exitCode);

// Lets go of a process without waiting for it; it is reaped in the background.
void xprocClose(XprocHandle* handle);

int xprocGetPid();

// Sets a variable of this process's environment; an empty value removes it.
// 22 for an empty name or one holding "=". Child processes started afterwards
// see the change.
int xprocSetEnv(const std::string& name, const std::string& value);

// A variable of this process's environment; empty when it is not set. Safe to
// call while another thread runs xprocSetEnv.
std::string xprocGetEnv(const std::string& name);

// One element as written on a Windows command line: in double quotes, with
// each double quote and each backslash inside preceded by a backslash.
std::string xprocQuoteArg(const std::string& arg);

// Every element of argv quoted, joined by single blanks (program included).
std::string xprocCmdLine(const std::vector<std::string>& argv);

// The parameters of an elevated start: the elements after the program,
// quoted and joined; an empty text when there are none.
std::string xprocElevatedParams(const std::vector<std::string>& argv);
