// The boot screen's bar: where each of the boot's steps puts it, whatever
// the order of Android's start-up calls, what the main window is told as
// the player's state moves and the calls come, and how the bar creeps
// while a step takes long.
#include "PlrCoreSvcKit.h"

#include "plr/base/PlrBootProgress.h"
#include "plr/base/PlrGlobals.h"

#include "testkit/KboTestGui.h"
#include "ui/Ui.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrBootProgress_test {

namespace {

constexpr unsigned bit(PlrBootCall c) { return 1u << static_cast<int>(c); }
constexpr unsigned kAll = bit(PlrBootCall::TimeZone) | bit(PlrBootCall::InputMethod)
    | bit(PlrBootCall::Volume) | bit(PlrBootCall::InputDebugging);

TEST(PlrBootProgress, EachStepMovesTheBarForwardAndTheCallsCountInAnyOrder)
{
    // The states, then the calls one by one in two orders: every step ahead
    // of the one before, each creeping toward a point short of the next.
    const std::array<PlrBootCall, 4> orders[] = {
        { PlrBootCall::TimeZone, PlrBootCall::InputMethod, PlrBootCall::Volume, PlrBootCall::InputDebugging },
        { PlrBootCall::InputDebugging, PlrBootCall::Volume, PlrBootCall::TimeZone, PlrBootCall::InputMethod },
    };
    for (const auto& order : orders) {
        std::vector<PlrBootProgress> steps { plrBootProgressFor(PLR_STATE_INITIALIZING, 0),
            plrBootProgressFor(PLR_STATE_STARTING_KERNEL, 0),
            plrBootProgressFor(PLR_STATE_STARTING_ANDROID, 0) };
        unsigned seen = 0;
        for (PlrBootCall c : order) {
            seen |= bit(c);
            steps.push_back(plrBootProgressFor(PLR_STATE_STARTING_ANDROID, seen));
        }
        steps.push_back(plrBootProgressFor(PLR_STATE_READY, seen));
        for (size_t i = 1; i < steps.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_GT(steps[i].reached, steps[i - 1].reached);
            EXPECT_LE(steps[i - 1].next, steps[i].reached + 1e-9); // the creep never passes the next step
            EXPECT_GE(steps[i].next, steps[i].reached);
        }
        EXPECT_EQ(steps[0].stage, PlrBootStage::Machine);
        EXPECT_EQ(steps[2].stage, PlrBootStage::Android);
        EXPECT_EQ(steps[steps.size() - 2].stage, PlrBootStage::Home); // all calls made: the home screen comes
        EXPECT_EQ(steps.back(), (PlrBootProgress { 1, 1, PlrBootStage::Done }));
        // The same calls in another order stand at the same place.
        EXPECT_EQ(steps[steps.size() - 2], plrBootProgressFor(PLR_STATE_STARTING_ANDROID, kAll));
    }
    // A call made twice counts once.
    EXPECT_EQ(plrBootProgressFor(PLR_STATE_STARTING_ANDROID, bit(PlrBootCall::Volume)),
        plrBootProgressFor(PLR_STATE_STARTING_ANDROID, bit(PlrBootCall::Volume) | bit(PlrBootCall::Volume)));
}

// A main window that records what it is told of the boot.
struct BootWindow {
    BootWindow()
    {
        EXPECT_TRUE(hasApp);
        QQmlComponent component(&engine);
        component.setData(
            "import QtQuick.Window 2.15\nWindow { property var steps: []\n"
            "function fSetBootProgress(reached, next, stage) {\n"
            "    steps = steps.concat([reached.toFixed(2) + \"/\" + next.toFixed(2) + \"/\" + stage]) } }\n",
            QUrl());
        window.reset(qobject_cast<QQuickWindow*>(component.create()));
        EXPECT_NE(window, nullptr) << component.errorString().toStdString();
        plrGlobals().mainWindow = window.get();
    }
    ~BootWindow() { plrGlobals().mainWindow = nullptr; }
    std::vector<std::string> steps()
    {
        QCoreApplication::processEvents();
        std::vector<std::string> out;
        for (const QVariant& v : window->property("steps").toList())
            out.push_back(v.toString().toStdString());
        return out;
    }
    // The application before the engine (members are made in this order).
    bool hasApp = kboTestGuiApp() != nullptr;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
};

TEST(PlrBootProgress, TheWindowHearsOfEveryStepOnceAndNothingAfterTheFirstReady)
{
    if (plrTestInChild())
        return;
    BootWindow w;
    plrBootProgressResetForTest();
    plrGlobals().state = PLR_STATE_INITIALIZING;
    plrSetState(PLR_STATE_STARTING_KERNEL);
    // A call before Android's properties moves nothing yet.
    plrBootProgressOnCall(PlrBootCall::TimeZone);
    plrSetState(PLR_STATE_STARTING_ANDROID);
    plrBootProgressOnCall(PlrBootCall::InputMethod);
    plrBootProgressOnCall(PlrBootCall::InputMethod); // again: no step
    plrBootProgressOnCall(PlrBootCall::Volume);
    plrBootProgressOnCall(PlrBootCall::InputDebugging);
    plrSetState(PLR_STATE_READY);
    // The property request again after the boot, and a late call: the boot is over.
    plrSetState(PLR_STATE_STARTING_ANDROID);
    plrBootProgressOnCall(PlrBootCall::TimeZone);
    EXPECT_EQ(w.steps(),
        (std::vector<std::string> {
            "0.10/0.38/0",
            "0.44/0.50/1", // the time zone came before: it counts now
            "0.50/0.56/1",
            "0.56/0.63/1",
            "0.63/0.90/2", // the last start-up call: the home screen comes
            "1.00/1.00/3",
        }));
}

// The home screen takes 30 s after Android's start-up calls, where the last
// boot took half a second: the bar keeps moving toward the next step all
// the while, never parking, and stays well short of the end until Ready.
TEST(PlrBootProgress, ALongStepKeepsTheBarMovingShortOfTheEnd)
{
    if (plrTestInChild())
        return;
    ASSERT_NE(kboTestGuiApp(), nullptr);
    uiInitQml();
    QQmlComponent component(uiGetQmlEngine());
    component.setData("import QtQuick 2.15\nimport QtQuick.Window 2.15\nWindow {\n"
                      "    PlrBootProgress { objectName: \"boot\"; width: 400; height: 300\n"
                      "        pExpectedMs: 500; pClockRunning: false } }\n",
        QUrl(QStringLiteral("qrc:/PlrBootProgressTestWindow.qml")));
    std::unique_ptr<QObject> window(component.create());
    ASSERT_NE(window, nullptr) << component.errorString().toStdString();
    auto* boot = window->findChild<QQuickItem*>("boot");
    ASSERT_NE(boot, nullptr);
    const double start = boot->property("pStartedAt").toDouble();
    const auto at = [&](double seconds) {
        boot->setProperty("pNowMs", start + 1000 * seconds);
        return boot->property("pCreepValue").toDouble();
    };
    const auto step = [&](const PlrBootProgress& p) {
        QMetaObject::invokeMethod(boot, "fSetProgress", Q_ARG(QVariant, p.reached), Q_ARG(QVariant, p.next),
            Q_ARG(QVariant, static_cast<int>(p.stage)));
    };
    at(0.3);
    step(plrBootProgressFor(PLR_STATE_STARTING_ANDROID, 0));
    const PlrBootProgress home = plrBootProgressFor(PLR_STATE_STARTING_ANDROID, kAll);
    at(0.5);
    step(home);
    double before = at(0.5);
    EXPECT_DOUBLE_EQ(before, home.reached);
    constexpr double kPixel = 1.0 / 280; // of the bar
    for (double seconds = 3.5; seconds <= 30.5; seconds += 3) {
        SCOPED_TRACE(seconds);
        const double now = at(seconds);
        EXPECT_GT(now - before, kPixel); // it moves
        EXPECT_LT(now, 0.9); // short of the end
        before = now;
    }
    step(plrBootProgressFor(PLR_STATE_READY, kAll));
    EXPECT_DOUBLE_EQ(at(30.6), 1.0);
}

} // namespace

} // namespace PlrBootProgress_test
