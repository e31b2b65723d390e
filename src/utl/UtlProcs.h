#pragma once
// Processes of the host from /proc: the parent process, stopping the
// runtime's service process and working-set trims. Other processes' resident
// memory cannot be trimmed from outside, so the product-wide trim measures
// and logs but frees nothing; the own-process trim returns free heap memory
// to the system. Logs under "UTL"; any thread.

#include <string>
#include <vector>

// Starts a program of the install directory with its arguments (elevated:
// through the elevation path), without waiting for it; 0, or the XERR of a
// failed start (logged by the process layer).
int utlStartInstallTool(const std::string& program, std::vector<std::string> args, bool elevated);

// The parent's process id.
int utlGetParentProcessId();

// Kills every process of the current user named exactly "KrelSVC". 0 when the
// walk completed, -1 when /proc cannot be read or a kill failed.
int utlKillKrelSvc();
// Tests: the process walks read dir in place of /proc (empty: /proc again).
void utlSetProcDirForTest(const std::string& dir);

// Measures the resident memory of every process whose executable path
// contains the install directory text, logging each, and returns the bytes
// freed (low 32 bits of the sums). Nothing is freed on this platform: the
// result is the change measured.
int utlTrimMemoryAllProcs();

// Returns free heap memory of this process to the system; always 0.
int utlTrimMemory();
