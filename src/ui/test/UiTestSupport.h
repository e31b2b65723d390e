#pragma once
// What the UI framework's tests share: the Qt application on the private
// X server, the framework started once, QML made from inline text (beside
// the framework's own files, so that Ui*.qml resolve), waiting for events,
// the check that no Qt warning was logged, and the runs of the stand-in
// tools.

#include "testkit/KboTest.h"
#include "testkit/KboTestGui.h"
#include "testkit/KboXvfb.h"
#include "testkit/XplTestChild.h"
#include "testkit/XplTestLog.h"
#include "ui/Ui.h"
#include "ui/UiWindowMask.h"
#include "utl/UtlDirs.h"
#include "xpl/Xreg.h"

#include <boost/json.hpp>

#include <QApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// Generous bound for an event that normally comes within milliseconds. It
// only bounds a failure: on a loaded machine the browser engine's first page
// and its scripts have taken over ten seconds to run.
inline constexpr int UI_TEST_WAIT_MS = 30000;

// Bound for a child test process, which starts its own X server and Qt.
inline constexpr int UI_TEST_CHILD_WAIT_MS = 60000;

// Runs the current test again alone in a child process, for state Qt fixes
// once a process (the scene graph's backend, the render loop); the child's
// failures print there and fail its exit code. True when it passed.
inline bool uiTestPassesInChild(const std::vector<std::pair<std::string, std::string>>& env = {})
{
    XprocHandle child;
    if (xplTestStartChild(&child, env) != 0)
        return false;
    int code = -1;
    if (xprocWaitFor(&child, UI_TEST_CHILD_WAIT_MS, &code) != 0) {
        xprocKill(&child, 99);
        xprocWait(&child, nullptr);
        return false;
    }
    return code == 0;
}

// Qt's warnings and errors logged under "UI" since the last clear.
inline std::vector<std::string> uiTestQtProblems()
{
    std::vector<std::string> out;
    for (const XplLogLine& l : XplTestLog::lines())
        if (l.module == XLOG_MOD_UI && l.level <= XLOG_LEVEL_W)
            out.push_back(l.text);
    return out;
}

inline std::string uiTestJoin(const std::vector<std::string>& lines)
{
    std::string s;
    for (const std::string& l : lines)
        s += l + "\n";
    return s;
}

// Waits (processing events) until pred holds.
inline bool uiTestWaitFor(const std::function<bool()>& pred, int timeoutMs = UI_TEST_WAIT_MS)
{
    return QTest::qWaitFor(pred, timeoutMs);
}

// A compositing manager while the test runs, stopped however the test ends
// (the next tests of the process expect none). started(): it runs and the
// windows made from now on may be translucent.
class UiTestCompositor {
public:
    UiTestCompositor()
        : started_(kboTestStartCompositor() && uiTestWaitFor([] { return uiWindowsTranslucent(); }))
    {
    }
    ~UiTestCompositor()
    {
        kboTestStopCompositor();
        uiTestWaitFor([] { return !uiWindowsTranslucent(); });
    }
    UiTestCompositor(const UiTestCompositor&) = delete;
    UiTestCompositor& operator=(const UiTestCompositor&) = delete;
    bool started() const { return started_; }

private:
    bool started_;
};

// Every item shown in a window (pop-ups and their delegates included),
// walking the visual tree.
inline void uiTestCollect(QQuickItem* item, std::vector<QQuickItem*>& out)
{
    out.push_back(item);
    for (QQuickItem* c : item->childItems())
        uiTestCollect(c, out);
}
inline std::vector<QQuickItem*> uiTestItems(QQuickWindow* w)
{
    std::vector<QQuickItem*> out;
    uiTestCollect(w->contentItem(), out);
    return out;
}
// The first item of that object name (visible ones only, when asked).
inline QQuickItem* uiTestItem(QQuickWindow* w, const char* name, bool visibleOnly = false)
{
    for (QQuickItem* i : uiTestItems(w))
        if (i->objectName() == QLatin1String(name) && (!visibleOnly || i->isVisible()))
            return i;
    return nullptr;
}

// A theme value read as code outside QML reads it: one property name at a
// time ("buttons.colors.accent.normal.background"; "buttons.colors.danger"
// is an object).
inline QVariant uiTestThemeValue(const std::string& path)
{
    QObject* o = uiGetTheme();
    QVariant v;
    size_t start = 0;
    while (o) {
        const size_t dot = path.find('.', start);
        const std::string name
            = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        v = o->property(name.c_str());
        if (dot == std::string::npos)
            return v;
        o = v.value<QObject*>();
        start = dot + 1;
    }
    return {};
}

// Registers dir as the install directory, as the installer would: the
// tools started from it are the build's stand-ins when it is
// kboTestInstallDir().
inline void uiTestRegisterInstallDir(const std::filesystem::path& dir)
{
    xregWriteString(XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_INSTALL_DIR, dir.string());
    utlResetDirCachesForTest();
}

inline std::filesystem::path uiTestToolCallsFile(const std::string& tool)
{
    return kboTestRoot() / "run" / (tool + "-calls.log");
}

// The argument lines a stand-in tool logged, each a JSON array. The tests of
// a process share the log: a test forgets the earlier runs first
// (std::filesystem::remove of uiTestToolCallsFile).
inline std::vector<std::vector<std::string>> uiTestToolCalls(const std::string& tool)
{
    std::vector<std::vector<std::string>> calls;
    std::istringstream lines(kboTestReadFile(uiTestToolCallsFile(tool)));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> args;
        const boost::json::value v = boost::json::parse(line);
        for (const auto& a : v.as_array())
            args.emplace_back(a.as_string().c_str());
        calls.push_back(args);
    }
    return calls;
}

class UiTest : public testing::Test {
protected:
    void SetUp() override
    {
        app_ = kboTestGuiApp();
        ASSERT_NE(app_, nullptr);
        uiInitQml();
        engine_ = uiGetQmlEngine();
        ASSERT_NE(engine_, nullptr);
        XplTestLog::clear();
    }

    void TearDown() override
    {
        // Anything the test made goes before the warnings are read.
        objects_.clear();
        // Pop-ups the QML made on its own (no parent) and left open: the
        // render thread would go on drawing them while the process exits,
        // into a GL context that is already gone.
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (auto* q = qobject_cast<QQuickWindow*>(w); q && !q->parent() && q->isVisible()) {
                q->hide();
                if (QQmlEngine::objectOwnership(q) == QQmlEngine::JavaScriptOwnership)
                    q->deleteLater();
            }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(uiTestQtProblems().empty()) << uiTestJoin(uiTestQtProblems());
    }

    // An object made from QML text; the test owns it.
    QObject* make(const std::string& qml, const QVariantMap& props = {})
    {
        QQmlComponent component(engine_);
        component.setData(QByteArray::fromStdString(qml), QUrl(QStringLiteral("qrc:/UiTestInline.qml")));
        QObject* o = component.createWithInitialProperties(props, engine_->rootContext());
        EXPECT_NE(o, nullptr) << component.errorString().toStdString();
        if (o)
            objects_.emplace_back(o);
        return o;
    }

    template <typename T> T* child(QObject* root, const char* name)
    {
        return root ? root->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }

    // Shows a window and waits until it has drawn a frame.
    static bool showAndDraw(QQuickWindow* w)
    {
        bool drawn = false;
        auto c = QObject::connect(w, &QQuickWindow::frameSwapped, [&] { drawn = true; });
        w->show();
        const bool ok
            = QTest::qWaitForWindowExposed(w, UI_TEST_WAIT_MS) && uiTestWaitFor([&] { return drawn; });
        QObject::disconnect(c);
        return ok;
    }

    XplTestLog log_;
    QApplication* app_ = nullptr;
    QQmlEngine* engine_ = nullptr;
    std::vector<std::unique_ptr<QObject>> objects_;
};
