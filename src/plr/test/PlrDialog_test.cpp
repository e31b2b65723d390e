// The player's message dialogs: texts of the shell, the dialog built on the
// framework's message dialog (buttons, theme colours, the configuration
// check box, the order of the actions, the hidden path), requirement-rule
// windows one at a time, and the charger warning among two players.

#include "PlrBackendEnv.h"
#include "PlrCoreSvcKit.h"

#include "plr/base/PlrDialog.h"
#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrHooks.h"

#include "appc/Appc.h"
#include "cld/Cld.h"
#include "cld/CldTest.h"
#include "conf/Conf.h"
#include "grm/Grm.h"
#include "ipctest/IpcTestKit.h"
#include "mns/MnsGlobals.h"
#include "testkit/KboTestGui.h"
#include "testkit/XplTestChild.h"
#include "testkit/XplTestLog.h"
#include "ui/Ui.h"
#include "ui/UiDialogButtonModel.h"
#include "ui/UiQuickWindow.h"
#include "utl/UtlDirs.h"
#include "utl/UtlNames.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlListReference>
#include <QTimer>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrDialog_test {

namespace {

std::vector<std::string> gWarnings;

void collect(QtMsgType, const QMessageLogContext&, const QString& message)
{
    gWarnings.push_back(message.toStdString());
}

TEST(PlrDialog, ProductNameFillsOnlyTextsThatHaveItsPlace)
{
    gWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collect);
    // Titles such as "Error" have no "%1": no argument may be missing.
    EXPECT_EQ(plrTrProduct("Error"), "Error");
    EXPECT_EQ(plrTrProduct("Failed to launch"), "Failed to launch");
    EXPECT_EQ(plrTrProduct("Cannot start %1"), "Cannot start KestraBox");
    EXPECT_EQ(plrTrProduct("%1 cannot start, %1 says"), "KestraBox cannot start, KestraBox says");
    qInstallMessageHandler(previous);
    EXPECT_TRUE(gWarnings.empty()) << gWarnings.front();
}

// A member of the theme object ("buttons", "colors", "accent").
QObject* theme(const char* group, const char* set, const char* name)
{
    QObject* o = uiGetTheme();
    for (const char* step : { group, set, name })
        o = o ? o->property(step).value<QObject*>() : nullptr;
    return o;
}

std::vector<UiDialogButtonModel*> buttonsOf(QWindow* dialog)
{
    std::vector<UiDialogButtonModel*> out;
    QObject* list = dialog->property("pButtonsList").value<QObject*>();
    if (!list)
        return out;
    QQmlListReference models(list, "pButtons");
    for (int i = 0; i < models.count(); i++)
        out.push_back(qobject_cast<UiDialogButtonModel*>(models.at(i)));
    return out;
}

UiDialogWindow* awaitDialog(const QString& title)
{
    UiDialogWindow* found = nullptr;
    plrTestWaitUntil(
        [&] {
            for (QWindow* w : QGuiApplication::topLevelWindows())
                if (w->title() == title && w->isVisible())
                    found = qobject_cast<UiDialogWindow*>(w);
            return found != nullptr;
        },
        kPlrTestWait);
    return found;
}

bool awaitGone(const QPointer<QWindow>& window)
{
    return plrTestWaitUntil(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return window.isNull();
        },
        kPlrTestWait);
}

// The main window and the framework's engine; dialogs are built for real.
struct DialogEnv : PlrBackendEnv {
    DialogEnv()
    {
        plrSetDialogPresenter(nullptr);
        uiInitQml();
    }
    // What the actions did, in order.
    std::vector<std::string> events;
    PlrDialogAction note(const std::string& what)
    {
        return [this, what] { events.push_back(what); };
    }
};

TEST(PlrDialog, TheBuilderMakesOneOrTwoThemedButtonsAndRunsTheEndBeforeTheClickedOne)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    DialogEnv env;
    QObject* out = nullptr;
    PlrDialogInfo d;
    d.type = PLR_DIALOG_DESCRIPTIVE;
    d.title = "One button";
    d.description = "Text";
    d.imageSource = "DialogError";
    d.firstButtonText = "Okay";
    d.onFirstButtonClicked = env.note("first");
    d.onClosed = env.note("closed");
    d.dialogOut = &out;
    plrShowDialog(d);
    UiDialogWindow* one = awaitDialog("One button");
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(out, one);
    EXPECT_EQ(one->transientParent(), env.main);
    EXPECT_EQ(one->property("pDescription").toString(), "Text");
    EXPECT_EQ(one->property("pDialogImageSource").toString(), "DialogError");
    EXPECT_EQ(one->property("pDialogType").toInt(), PLR_DIALOG_DESCRIPTIVE);
    std::vector<UiDialogButtonModel*> b = buttonsOf(one);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0]->text(), "Okay");
    ASSERT_NE(theme("buttons", "colors", "accent"), nullptr);
    EXPECT_EQ(b[0]->color(), theme("buttons", "colors", "accent"));
    EXPECT_EQ(b[0]->size(), theme("buttons", "sizes", "medium"));
    QPointer<QWindow> gone(one);
    emit b[0]->clicked();
    ASSERT_TRUE(awaitGone(gone));
    ASSERT_TRUE(plrTestWaitUntil([&] { return env.events.size() == 2; }, kPlrTestWait));
    EXPECT_EQ(env.events, (std::vector<std::string> { "closed", "first" }));
    EXPECT_EQ(out, nullptr);

    // Two buttons: the second in the named theme colour; the link keeps the
    // dialog open; the close button's action comes after the end.
    env.events.clear();
    d.title = "Two buttons";
    d.secondButtonText = "Exit";
    d.secondButtonColor = "danger";
    d.onSecondButtonClicked = env.note("second");
    d.hyperlink = "Learn more";
    d.onHyperlinkClicked = env.note("link");
    d.onCloseClicked = env.note("close");
    plrShowDialog(d);
    UiDialogWindow* two = awaitDialog("Two buttons");
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->property("pHyperlink").toString(), "Learn more");
    b = buttonsOf(two);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[1]->text(), "Exit");
    ASSERT_NE(theme("buttons", "colors", "danger"), nullptr);
    EXPECT_EQ(b[1]->color(), theme("buttons", "colors", "danger"));
    emit two->hyperlinkClicked();
    EXPECT_TRUE(two->isVisible());
    two->close(); // as the dialog's close button does, before it reports the click
    emit two->closeClicked();
    ASSERT_TRUE(plrTestWaitUntil([&] { return env.events.size() == 3; }, kPlrTestWait));
    EXPECT_EQ(env.events, (std::vector<std::string> { "link", "closed", "close" }));
    for (const XplLogLine& l : XplTestLog::lines())
        if (l.module == XLOG_MOD_UI && l.level <= XLOG_LEVEL_W)
            ADD_FAILURE() << l.text;
}

TEST(PlrDialog, AnInvertedCheckBoxWritesAndCommitsAtOnce)
{
    if (plrTestInChild())
        return;
    DialogEnv env;
    ASSERT_TRUE(confGetBool("kbo.show_charger_warning"));
    PlrDialogInfo d;
    d.title = "Check";
    d.firstButtonText = "Okay";
    d.checkBoxText = "Do not show this again";
    d.checkBoxConfKey = "kbo.show_charger_warning";
    d.checkBoxInverted = true;
    plrShowDialog(d);
    UiDialogWindow* dialog = awaitDialog("Check");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->property("pCheckBoxText").toString(), "Do not show this again");
    const std::filesystem::path file = utlDataDir() / "kestrabox.conf";
    dialog->setCheckBoxState(true);
    // Committed while the dialog is still open: another process reads it.
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(confGetBool("kbo.show_charger_warning"));
    EXPECT_NE(plrTestReadFile(file).find("kbo.show_charger_warning=\"0\""), std::string::npos);
    dialog->setCheckBoxState(false);
    EXPECT_NE(plrTestReadFile(file).find("kbo.show_charger_warning=\"1\""), std::string::npos);
}

TEST(PlrDialog, AHiddenPlayerShowsNothingButEndsTheDialogAndQuits)
{
    if (plrTestInChild())
        return;
    DialogEnv env;
    plrGlobals().hidden = true;
    PlrDialogInfo d;
    d.title = "Cannot start";
    d.firstButtonText = "Okay";
    d.onFirstButtonClicked = env.note("first");
    d.onCloseClicked = env.note("close");
    d.onClosed = env.note("closed");
    d.quitOnClose = true;
    plrShowDialog(d);
    EXPECT_TRUE(env.events.empty()); // queued, also from the GUI thread
    QTimer::singleShot(kPlrTestWait, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(QCoreApplication::exec(), 0); // the dialog's quit ended the loop
    EXPECT_EQ(env.events, (std::vector<std::string> { "close", "closed" }));
    EXPECT_EQ(plrGetState(), PLR_STATE_STOPPING);
    for (QWindow* w : QGuiApplication::topLevelWindows())
        EXPECT_EQ(qobject_cast<UiDialogWindow*>(w), nullptr) << w->title().toStdString();
}

// ---- Requirement-rule windows ---------------------------------------------------

// A rule that holds on every build, with these buttons (a JSON list). It
// names no launch count: the launch semaphores live in the test process's
// run folder, where an earlier test of the process may have made the
// package's with another count.
std::string ruleWithButtons(const std::string& package, const std::string& buttons)
{
    return R"([{"pkgName": ")" + package + R"(", "RuleSets": [{"description": "d", "ruleId": "r1",
        "rules": [{"expressions": [{"contextJson": "", "leftOperand": "productVersion",
        "rightOperand": "0.1", "operator": "GreaterThanEqual"}]}],
        "messageWindow": {"headerStringKey": "hdr", "messageStringKey": "msg", "messageType": "Error",
        "dontShowOption": true, "buttons": )"
        + buttons + "}}]}]";
}

// The rule with one button, "Fix it" in red, and these actions.
std::string ruleFile(const std::string& package, const std::string& actions)
{
    return ruleWithButtons(
        package, R"([{"buttonColor": "Red", "buttonStringKey": "btn", "actions": [)" + actions + "]}]");
}

constexpr char kTranslations[]
    = R"({"en-US": {"hdr": "Header", "msg": "Message", "btn": "Fix it", "cancel": "Cancel", "go": "Continue anyway"}})";

struct GrmEnv : DialogEnv {
    GrmEnv()
    {
        grmResetForTest();
        cldTestReset();
        EXPECT_EQ(cldInit("Pie64", false), 0);
    }
    ~GrmEnv()
    {
        cldDeinit();
        grmResetForTest();
    }
    std::shared_ptr<const GrmMessageWindow> window(const std::string& package, const std::string& actions)
    {
        return loaded(package, ruleFile(package, actions));
    }
    std::shared_ptr<const GrmMessageWindow> loaded(const std::string& package, const std::string& rules)
    {
        EXPECT_EQ(grmLoadRules(rules, kTranslations), 0);
        auto w = grmEvaluate(package, "0");
        EXPECT_TRUE(w);
        return w;
    }
    std::vector<std::string> popupStats()
    {
        std::vector<std::string> out;
        for (const CldTestSent& s : cldTestSent())
            if (s.field("tag") == "popup_stats")
                out.push_back(s.field("popup_type") + " " + s.field("event_type") + " " + s.field("app_pkg"));
        return out;
    }
};

TEST(PlrDialog, RequirementWindowsShowOneAtATimeWithTheirTexts)
{
    if (plrTestInChild())
        return;
    GrmEnv env;
    const auto rule = env.window("com.unknown.game", "");
    EXPECT_EQ(plrShowGrmDialog("com.unknown.game", rule), 0);
    EXPECT_EQ(plrShowGrmDialog("com.unknown.game", rule), 0); // dropped: one is open
    // Not in the app cache: the header is the title, the message the subtitle.
    UiDialogWindow* first = awaitDialog("Header");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->property("pSubtitle").toString(), "Message");
    EXPECT_EQ(first->property("pDescription").toString(), "");
    EXPECT_EQ(first->property("pDialogImageSource").toString(), "ErrorLarge");
    EXPECT_EQ(first->property("pCheckBoxText").toString(), "Do not show again");
    std::vector<UiDialogButtonModel*> b = buttonsOf(first);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0]->text(), "Fix it");
    EXPECT_EQ(b[0]->color(), theme("buttons", "colors", "danger"));
    int dialogs = 0;
    for (QWindow* w : QGuiApplication::topLevelWindows())
        dialogs += qobject_cast<UiDialogWindow*>(w) && w->isVisible();
    EXPECT_EQ(dialogs, 1);

    // Closed: the next request shows; a cached app's label is the title.
    QPointer<QWindow> gone(first);
    first->close();
    emit first->closeClicked();
    ASSERT_TRUE(awaitGone(gone));
    env.installGames();
    EXPECT_EQ(plrShowGrmDialog("com.example.game", env.window("com.example.game", "")), 0);
    UiDialogWindow* second = awaitDialog("Game");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->property("pSubtitle").toString(), "Header");
    EXPECT_EQ(second->property("pDescription").toString(), "Message");
    EXPECT_TRUE(env.popupStats().empty()); // plain windows report nothing

    // While the main window is hidden nothing is handed over.
    plrGlobals().hidden = true;
    EXPECT_EQ(plrShowGrmDialog("com.example.game", rule), -1);
}

// The cloud lists Cancel first, drawn on the right, and "Continue anyway"
// second, drawn as the default: Enter continues the launch the rule stopped.
TEST(PlrDialog, EnterOnARequirementWindowTakesTheButtonDrawnAsTheDefault)
{
    if (plrTestInChild())
        return;
    GrmEnv env;
    const auto rule = env.loaded("com.big.game",
        ruleWithButtons(
            "com.big.game", R"([{"buttonColor": "White", "buttonStringKey": "cancel", "actions": []},
            {"buttonColor": "Blue", "buttonStringKey": "go",
             "actions": [{"actionType": "ContinueAnyway", "actionDictionary": {}}]}])"));
    EXPECT_EQ(plrShowGrmDialog("com.big.game", rule), 0);
    UiDialogWindow* w = awaitDialog("Header");
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(buttonsOf(w).size(), 2u);
    // The game is in the cache now, with its activity: the launch goes on with it.
    appcInit("Pie64");
    ASSERT_EQ(
        appcGetInstance()->syncInstalledApps(
            R"({"filename": "", "apps": [{"package": "com.big.game",)"
            R"( "activity": "Main", "appLabel": "Big", "versionCode": 3, "versionName": "1.0", "installDate": "01.01.2024"}]})"),
        0);
    QPointer<QWindow> gone(w);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &release);
    ASSERT_TRUE(awaitGone(gone));
    EXPECT_EQ(env.guestCalls(1), std::vector<std::string> { "LaunchActivity com.big.game Main " });
}

// A restart among the actions wins over continuing: the player restarts.
TEST(PlrDialog, ARestartActionRestartsThePlayer)
{
    if (plrTestInChild())
        return;
    GrmEnv env;
    const auto rule = env.window("com.big.game",
        R"({"actionType": "ContinueAnyway", "actionDictionary": {}},
           {"actionType": "RestartKestrabox", "actionDictionary": {}})");
    EXPECT_EQ(plrShowGrmDialog("com.big.game", rule), 0);
    UiDialogWindow* w = awaitDialog("Header");
    ASSERT_NE(w, nullptr);
    const std::vector<UiDialogButtonModel*> b = buttonsOf(w);
    ASSERT_EQ(b.size(), 1u);
    QPointer<QWindow> gone(w);
    EXPECT_FALSE(plrGlobals().restartRequested.load());
    emit b[0]->clicked();
    ASSERT_TRUE(awaitGone(gone));
    EXPECT_TRUE(plrGlobals().restartRequested.load());
}

TEST(PlrDialog, AnImageChangingRuleOpensThePreferenceWindowAndReportsIt)
{
    if (plrTestInChild())
        return;
    GrmEnv env;
    const auto rule = env.window("com.big.game",
        R"({"actionType": "ContinueAnyway", "actionDictionary": {}},
           {"actionType": "ChangeAndroidImage", "actionDictionary": {"url": "https://x.test"}},
           {"actionType": "RestartKestrabox", "actionDictionary": {}})");
    EXPECT_EQ(plrShowGrmDialog("com.big.game", rule), 0);
    UiDialogWindow* w = awaitDialog("Header");
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->property("pSelectedOption").isValid()); // the preference window's own property
    ASSERT_TRUE(cldTestWaitForSent(1));
    EXPECT_EQ(env.popupStats(), std::vector<std::string> { "changeAndroidImage impression com.big.game" });
    // Its button runs the actions: the ticked box remembers the rule, the
    // image change ends the list (no restart), and the stopped launch goes on.
    w->setCheckBoxState(true);
    const std::vector<UiDialogButtonModel*> b = buttonsOf(w);
    ASSERT_EQ(b.size(), 1u);
    QPointer<QWindow> gone(w);
    emit b[0]->clicked();
    ASSERT_TRUE(awaitGone(gone));
    EXPECT_EQ(confGetInstanceList("grm_ignored_rules"), std::vector<std::string> { "r1" });
    EXPECT_EQ(env.guestCalls(1), std::vector<std::string> { "LaunchActivity com.big.game  " });
}

TEST(PlrDialog, ThePreferenceWindowsCloseButtonReportsItsPopupTypeAndDeletesIt)
{
    if (plrTestInChild())
        return;
    GrmEnv env;
    EXPECT_EQ(
        plrShowGrmDialog("com.big.game",
            env.window("com.big.game",
                R"({"actionType": "ChangeAndroidImage", "actionDictionary": {"url": "https://x.test"}})")),
        0);
    UiDialogWindow* w = awaitDialog("Header");
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(cldTestWaitForSent(1));
    QPointer<QWindow> gone(w);
    QObject* close = w->findChild<QObject*>("imagePreferenceClose");
    ASSERT_NE(close, nullptr);
    QMetaObject::invokeMethod(close, "clicked");
    ASSERT_TRUE(awaitGone(gone));
    ASSERT_TRUE(cldTestWaitForSent(2));
    EXPECT_EQ(env.popupStats(),
        (std::vector<std::string> {
            "changeAndroidImage impression com.big.game", "changeAndroidImage close_clicked com.big.game" }));
}

// ---- The charger warning ------------------------------------------------------------

// A power supply folder: a battery at 20 % that is not charging, and mains
// power online or not.
void writePowerSupplies(const std::filesystem::path& dir, bool mainsOnline)
{
    plrTestWriteFile(dir / "BAT0" / "type", "Battery\n");
    plrTestWriteFile(dir / "BAT0" / "capacity", "20\n");
    plrTestWriteFile(dir / "BAT0" / "status", "Discharging\n");
    plrTestWriteFile(dir / "AC" / "type", "Mains\n");
    plrTestWriteFile(dir / "AC" / "online", mainsOnline ? "1\n" : "0\n");
}

// The four fields of the power status from what the kernel's power
// supplies and the platform profile say.
TEST(PlrDialog, PowerSuppliesTellThePowerStatus)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files; // path in the folder, text
        const char* profile;
        PlrPowerStatus want;
    };
    const Case cases[] = {
        { "nothing says", {}, "", { 255, 128, 255, 0 } },
        { "a desktop on mains", { { "AC/type", "Mains" }, { "AC/online", "1" } }, "balanced",
            { 1, 128, 255, 0 } },
        { "charging at 80 %",
            { { "AC/type", "Mains" }, { "AC/online", "1" }, { "BAT0/type", "Battery" },
                { "BAT0/capacity", "80" }, { "BAT0/status", "Charging" } },
            "performance", { 1, 1 + 8, 80, 0 } },
        { "on battery at 50 %", { { "BAT0/type", "Battery" }, { "BAT0/capacity", "50" } }, "",
            { 0, 0, 50, 0 } },
        { "on battery at 20 %, saving power",
            { { "AC/type", "Mains" }, { "AC/online", "0" }, { "BAT0/type", "Battery" },
                { "BAT0/capacity", "20" }, { "BAT0/status", "Discharging" } },
            "low-power", { 0, 2, 20, 1 } },
        { "on battery at 3 %", { { "BAT0/type", "Battery" }, { "BAT0/capacity", "3" } }, "",
            { 0, 2 + 4, 3, 0 } },
        { "a battery without a capacity", { { "BAT0/type", "Battery" }, { "BAT0/capacity", "lots" } }, "",
            { 0, 255, 255, 0 } },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path dir = kboTestMakeDir("power-status-" + std::to_string(n++));
        for (const auto& [path, text] : c.files)
            plrTestWriteFile(dir / "supplies" / path, text + "\n");
        plrTestWriteFile(dir / "platform_profile", std::string(c.profile) + "\n");
        plrSetPowerSupplyDirForTest((dir / "supplies").string());
        plrSetPlatformProfileForTest((dir / "platform_profile").string());
        const PlrPowerStatus got = plrPowerStatus();
        EXPECT_EQ((std::vector<int> {
                      got.acLineStatus, got.batteryFlag, got.batteryLifePercent, got.systemStatusFlag }),
            (std::vector<int> { c.want.acLineStatus, c.want.batteryFlag, c.want.batteryLifePercent,
                c.want.systemStatusFlag }));
        EXPECT_EQ(plrAcLineStatus(), c.want.acLineStatus);
    }
    plrSetPlatformProfileForTest("/sys/firmware/acpi/platform_profile");
}

TEST(PlrDialog, TheChargerWarningIsDueOnceADayAfterTheStoredTime)
{
    constexpr int64_t kDay = 86'400'000;
    const int64_t now = 5 * kDay;
    const struct {
        const char* stored;
        bool due;
    } cases[] = {
        { "", true }, { "432000000", false }, // now
        { "345600001", false }, // a day less a millisecond ago
        { "345600000", false }, // exactly a day ago
        { "345599999", true }, // more than a day ago
        { "0", true }, { "432000001", true }, // after now: the machine restarted since
        { "12abc", true }, { "abc", true }, { "-", true }, { " 432000000", true },
        { "99999999999999999999999", true }, // out of range
    };
    for (const auto& c : cases)
        EXPECT_EQ(plrChargerWarningDue(c.stored, now), c.due) << '"' << c.stored << '"';
}

// On battery, the warning waits for a shown, active, Ready player whose
// macros neither record, play nor mirror and that shows no onboarding: each
// of these alone holds it back.
TEST(PlrDialog, TheChargerWarningWaitsForAnActiveReadyPlayerWithoutMacrosOrOnboarding)
{
    if (plrTestInChild())
        return;
    PlrBackendEnv env;
    writePowerSupplies(kboTestRoot() / "power", false);
    plrSetPowerSupplyDirForTest((kboTestRoot() / "power").string());
    PlrGlobals& g = plrGlobals();
    ASSERT_EQ(g.chargerWarningMutex.init(utlGlobalObjectName("plrDisplayChargerWarning")), 0);
    g.hidden = false;
    g.mainWindowActive = true;
    MnsMacroScheduleGlobals& macros = mnsGlobals();
    const auto setMacroState = [&](MnsMacroState state) {
        std::lock_guard lock(macros.mutex);
        macros.macroState = state;
    };
    const struct {
        const char* what;
        std::function<void(bool)> hold;
    } conditions[] = {
        { "hidden", [&](bool on) { g.hidden = on; } },
        { "another window active", [&](bool on) { g.mainWindowActive = !on; } },
        { "a macro records", [&](bool on) { setMacroState(on ? MNS_MACRO_RECORDING : MNS_MACRO_STOPPED); } },
        { "still booting", [&](bool on) { g.state = on ? PLR_STATE_STARTING_ANDROID : PLR_STATE_READY; } },
        { "onboarding shown",
            [](bool on) {
                static bool (*const showing)() = [] { return true; };
                plrHooks().onboardingShowing = on ? showing : nullptr;
            } },
    };
    const auto warnings = [&] {
        plrCheckChargerWarning();
        const Log calls = env.calls();
        return std::count(calls.begin(), calls.end(), "fShowChargerWarning");
    };
    for (const auto& c : conditions) {
        c.hold(true);
        EXPECT_EQ(warnings(), 0) << c.what;
        c.hold(false);
    }
    EXPECT_EQ(warnings(), 1);
    g.chargerWarningLock = {};
}

// Two players on battery: the first becomes active and has its main window
// show the warning; the second, active while it is open, asks nothing of
// its window; once the first's window gives the turn back (the warning
// closed), the second's window is asked.
// How long one player waits for the other (a start on a loaded machine).
constexpr std::chrono::seconds kPlayerWait { 60 };

TEST(PlrDialog, TwoPlayersOnBatteryShowOneWarningAtATime)
{
    const std::string role = xprocGetEnv("KBO_TEST_PLAYER");
    if (role.empty()) {
        const std::filesystem::path data = plrTestInstallProduct(plrTestConfFor({ "Pie64", "Rvc64" }));
        writePowerSupplies(kboTestRoot() / "power", false);
        XprocHandle a, b;
        ASSERT_EQ(xplTestStartChild(&a, { { "KBO_TEST_PLAYER", "Pie64" } }), 0);
        ASSERT_EQ(xplTestStartChild(&b, { { "KBO_TEST_PLAYER", "Rvc64" } }), 0);
        int codeA = -1, codeB = -1;
        EXPECT_EQ(xprocWaitFor(&a, 180000, &codeA), 0);
        EXPECT_EQ(xprocWaitFor(&b, 180000, &codeB), 0);
        EXPECT_EQ(codeA, 0);
        EXPECT_EQ(codeB, 0);
        return;
    }
    ASSERT_NE(kboTestGuiApp(), nullptr);
    ASSERT_EQ(confInit(xstrPathToUtf8(utlDataDir() / "kestrabox.conf"), false, false), 0);
    ASSERT_EQ(confSetCurrentInstance(role), 0);
    plrSetPowerSupplyDirForTest((kboTestRoot() / "power").string());
    PlrGlobals& g = plrGlobals();
    ASSERT_EQ(g.chargerWarningMutex.init(utlGlobalObjectName("plrDisplayChargerWarning")), 0);
    g.state = PLR_STATE_READY;
    g.mainWindowActive = true;
    // A main window that counts the warnings it is asked for.
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick.Window 2.15\nWindow { property int pAsked: 0\n"
                      "function fShowChargerWarning() { pAsked++ } }",
        QUrl());
    std::unique_ptr<QObject> main(component.create());
    g.mainWindow = qobject_cast<QQuickWindow*>(main.get());
    ASSERT_NE(g.mainWindow, nullptr) << component.errorString().toStdString();
    const auto asked = [&] { return main->property("pAsked").toInt(); };
    const auto check = [] {
        plrCheckChargerWarning();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    };
    PlrBackend backend;
    plrSetPlatformProfileForTest((kboTestRoot() / "no_platform_profile").string());
    if (role == "Pie64") {
        XplTestLog log;
        check();
        EXPECT_TRUE(
            log.contains("PLR D: Current power state of the machine, ACLineStatus: 0, BatteryFlag: 2, "
                         "BatteryLifePercent: 20, SystemStatusFlag: 0"));
        EXPECT_EQ(asked(), 1);
        EXPECT_TRUE(g.chargerWarningLock.owns_lock());
        xplTestRaise("first-shown");
        ASSERT_TRUE(xplTestAwait("second-checked", kPlayerWait));
        // The warning closes: the window gives the turn back.
        backend.releaseDisplayChargerWarningLock();
        EXPECT_FALSE(g.chargerWarningLock.owns_lock());
        xplTestRaise("first-closed");
    } else {
        ASSERT_TRUE(xplTestAwait("first-shown", kPlayerWait));
        check();
        EXPECT_FALSE(g.chargerWarningLock.owns_lock());
        EXPECT_EQ(asked(), 0);
        xplTestRaise("second-checked");
        ASSERT_TRUE(xplTestAwait("first-closed", kPlayerWait));
        check();
        EXPECT_EQ(asked(), 1);
        EXPECT_TRUE(g.chargerWarningLock.owns_lock());
    }
    g.mainWindow = nullptr;
}

} // namespace

} // namespace PlrDialog_test
