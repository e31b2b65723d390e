#pragma once
// The application of the UI benchmarks, made once for the process on the
// display given or else a private Xvfb (QT_QPA_PLATFORM xcb), with only
// errors reaching the console: false when there is no display.

#include "testkit/KboXvfb.h"
#include "xpl/Xlog.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

inline bool uiBenchApp()
{
    static const bool ok = [] {
        if (!std::getenv("DISPLAY") && kboTestXvfb().empty()) {
            std::fprintf(stderr, "ui_bench: no display\n");
            return false;
        }
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        xlogSetLevels("*:E");
        static int argc = 1;
        static char name[] = "ui_bench";
        static char* argv[] = { name, nullptr };
        new QApplication(argc, argv);
        return true;
    }();
    return ok;
}
