#pragma once
// Tests with windows run again alone in a child process, which makes the
// GUI application on the test's private X server before anything else.

#include "testkit/KboTestGui.h"
#include "testkit/XplTestChild.h"

#include <string>
#include <utility>
#include <vector>

// Runs the calling test in a child (with these variables set there only);
// true when it passed.
inline bool mnsTestPassesInChild(const std::vector<std::pair<std::string, std::string>>& env = {})
{
    XprocHandle child;
    if (xplTestStartChild(&child, env) != 0)
        return false;
    int code = -1;
    if (xprocWaitFor(&child, 120000, &code) != 0) {
        xprocKill(&child, 99);
        xprocWait(&child, nullptr);
        return false;
    }
    return code == 0;
}
