#include "testkit/KboTestGui.h"

#include "testkit/KboTest.h"
#include "testkit/KboXvfb.h"
#include "testkit/XplTestLog.h"
#include "xpl/Xlog.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <regex>

namespace {

// The pair the watch replaced while a test runs, and whether a line is on
// its way to that pair (a capturing logger under the watch sees it too).
XlogFuncs gWrapped {};
bool gWrapping = false;
thread_local bool tForwarding = false;

void seeLine(int level, int module, const char* text)
{
    if (tForwarding || module != XLOG_MOD_UI || level > XLOG_LEVEL_W || !kboTestIsQmlScriptError(text))
        return;
    ADD_FAILURE() << "QML script error logged while the test ran: " << text;
}

int watchIsEnabled(int module, int level)
{
    return (module == XLOG_MOD_UI && level <= XLOG_LEVEL_W) || gWrapped.isEnabled(module, level);
}

int watchWrite(int level, int module, const char* file, const char* function, int line, const char* format,
    ...) __attribute__((format(printf, 6, 7)));
int watchWrite(
    int level, int module, const char* file, const char* function, int line, const char* format, ...)
{
    char buf[8192];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof(buf), format, ap);
    va_end(ap);
    seeLine(level, module, buf);
    if (!gWrapped.isEnabled(module, level))
        return 0;
    tForwarding = true;
    const int rc = gWrapped.write(level, module, file, function, line, "%s", buf);
    tForwarding = false;
    return rc;
}

const XlogFuncs kWatchPair { &watchIsEnabled, &watchWrite };

// While a test runs the installed logger is wrapped (a capturing logger the
// test installs later replaces the wrap and reports to the watch itself).
void startWatching()
{
    xplTestLogWatch() = &seeLine;
    XlogFuncs& funcs = xlogGetFuncs();
    if (funcs.write == kWatchPair.write)
        return;
    gWrapped = funcs;
    funcs = kWatchPair;
    gWrapping = true;
}

void stopWatching()
{
    XlogFuncs& funcs = xlogGetFuncs();
    if (gWrapping && funcs.write == kWatchPair.write)
        funcs = gWrapped;
    gWrapping = false;
}

class QmlScriptErrorWatch : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { startWatching(); }
    void OnTestEnd(const testing::TestInfo&) override { stopWatching(); }
};

} // namespace

bool kboTestIsQmlScriptError(const std::string& text)
{
    // The QML engine names the file and line (and column) first; a web
    // page's console line, logged too, names its own.
    static const std::regex error(R"((qrc|file):\S*:\d+(:\d+)?: (TypeError|ReferenceError): )");
    return std::regex_search(text, error);
}

QApplication* kboTestGuiApp()
{
    // Watching starts with the test that first asks for the application, and
    // goes on with every test after it.
    static const bool watching = [] {
        testing::UnitTest::GetInstance()->listeners().Append(new QmlScriptErrorWatch);
        startWatching();
        return true;
    }();
    (void)watching;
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
    kboTestEndWithoutExitHandlers();
    return new QApplication(argc, argv);
}
