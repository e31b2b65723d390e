#include "testkit/KboTestGui.h"

#include "testkit/KboXvfb.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

QApplication* kboTestGuiApp()
{
    QCoreApplication* existing = QCoreApplication::instance();
    if (auto* app = qobject_cast<QApplication*>(existing))
        return app;
    if (kboTestXvfb().empty()) {
        ADD_FAILURE() << "no display for the test: Xvfb did not start";
        return nullptr;
    }
    // An application an earlier test of this process made without windows
    // (the IPC tests' ipcTestEnsureApp) gives way: the event dispatcher it
    // made for this thread never hands on the window system's events, so a
    // window shown then is never exposed.
    delete existing;
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // A renderer chosen in the environment stays.
    if (!kboTestOpenGlAsked())
        setenv("QT_QUICK_BACKEND", "software", 0);
    static int argc = 1;
    static char name[] = "kbo-test";
    static char* argv[] = { name, nullptr };
    return new QApplication(argc, argv);
}
