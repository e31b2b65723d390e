#pragma once
// Starting a program with an environment of its own: this process's
// environment without some variables, which this process keeps. For a child
// that must not inherit a setting of ours (a scale factor, a test control)
// while other threads go on using it.

#include "xpl/Xproc.h"

#include <string>
#include <vector>

// xprocCreate_basic (no elevated retry) whose child's environment lacks the
// named variables. 0 or the XERR of the failure (logged).
int xprocCreateWithout(
    XprocHandle* handle, const std::vector<std::string>& argv, const std::vector<std::string>& unset);
