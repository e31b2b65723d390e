#include "testkit/KboTestGui.h"

#include "testkit/KboXvfb.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

QApplication* kboTestGuiApp()
{
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return app;
    if (kboTestXvfb().empty()) {
        ADD_FAILURE() << "no display for the test: Xvfb did not start";
        return nullptr;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // A renderer chosen in the environment stays.
    if (!kboTestOpenGlAsked())
        setenv("QT_QUICK_BACKEND", "software", 0);
    static int argc = 1;
    static char name[] = "kbo-test";
    static char* argv[] = { name, nullptr };
    return new QApplication(argc, argv);
}
