// The recovery actions of the machine-error dialogs: help articles through
// the UI backend, the compatible image, the Hyper-V tools (recorded, never
// carried out), and the data-disk repair with its window and its result.
// Each test runs in a child of its own: the configuration store, the
// dialogs and the tool stand-ins' files are per process.

#include "PlrCoreSvcKit.h"
#include "PlrTestUrls.h"
#include "PlrTestUtil.h"

#include "plr/base/PlrDialog.h"
#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrVmErrors.h"

#include "cld/Cld.h"
#include "cld/CldTest.h"
#include "conf/Conf.h"
#include "ipctest/IpcTestKit.h"
#include "testkit/KboTest.h"
#include "testkit/KboTestGui.h"
#include "testkit/XplTestLog.h"
#include "ui/Ui.h"
#include "ui/UiBackend.h"
#include "vmmgr/Vmmgr.h"
#include "xpl/Xproc.h"
#include "xpl/Xroot.h"
#include "xpl/Xstr.h"

#include <QCoreApplication>
#include <QQmlListReference>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrRecovery_test {

namespace fs = std::filesystem;

namespace {

fs::path setUpStore(const std::vector<std::string>& instances = { "Pie64" }, const std::string& extra = "")
{
    ipcTestEnsureApp();
    const fs::path data = plrTestInstallProduct(plrTestConfFor(instances) + extra);
    EXPECT_EQ(confInit(xstrPathToUtf8(data / "kestrabox.conf"), false, false), 0);
    EXPECT_EQ(confSetCurrentInstance(instances.front()), 0);
    plrGlobals().instanceName = instances.front();
    return data;
}

TEST(PlrRecovery, DialogLinksOpenTheirArticlesThroughTheUiBackend)
{
    if (plrTestInChild())
        return;
    setUpStore({ "Pie64" }, "kbo.kestrabox_cloud_url=\"https://cloud.example\"\n");
    PlrTestUrls catcher;
    plrGlobals().uiBackend = new UiBackend(nullptr);
    auto dialogs = std::make_shared<PlrTestDialogs>();
    plrSetDialogPresenter(dialogs);

    // The data-disk dialog's link, the hypervisor mismatch's button and the
    // virtualization dialog's raw-mode help.
    plrCoreSvcGuard([] { throw VmmgrDataDiskCorrupted(); });
    plrCoreSvcGuard([] { throw VmmgrHypervisorMismatch(); });
    plrCoreSvcGuard([] { throw VmmgrMachineStartFailedForAmdCpu(); });
    ASSERT_TRUE(plrTestWaitUntil([&] { return dialogs->shown().size() >= 3; }, kPlrTestWait));
    dialogs->answer(0, PlrDialogResult::Link);
    dialogs->answer(1, PlrDialogResult::Button1);
    dialogs->answer(2, PlrDialogResult::Button1);
    ASSERT_TRUE(plrTestWaitUntil(
        [&] {
            QCoreApplication::processEvents();
            return catcher.urls.size() >= 3;
        },
        kPlrTestWait));
    EXPECT_NE(catcher.urls[0].find("article=data_disk_corruption"), std::string::npos) << catcher.urls[0];
    EXPECT_NE(catcher.urls[1].find("article=hyperv_unsupported"), std::string::npos) << catcher.urls[1];
    EXPECT_NE(catcher.urls[2].find("article=RawMode_help"), std::string::npos) << catcher.urls[2];
}

TEST(PlrRecovery, CompatibleImageStartsThePlayerOfNougat32OrTheInstanceManager)
{
    const struct {
        std::vector<std::string> instances;
        std::vector<std::string> args; // after the program
        const char* program;
    } cases[] = {
        { { "Pie64" }, { "--cmd", "installImage", "--imageName", "Nougat32" },
            "QV-MultiInstanceManager.exe" },
        // Any instance of the image counts; the player started is the one
        // named "Nougat32".
        { { "Pie64", "Nougat32_2" }, { "--instance", "Nougat32" }, "QV-Player.exe" },
    };
    if (plrTestInChild())
        return;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        setUpStore(c.instances);
        std::vector<std::vector<std::string>> started;
        plrSetToolStartForTest([&](const std::vector<std::string>& argv) {
            started.push_back(argv);
            return 0;
        });
        plrOnInstallCompatibleClicked();
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started[0][0], xstrPathToUtf8(kboTestInstallDir() / c.program));
        EXPECT_EQ(std::vector<std::string>(started[0].begin() + 1, started[0].end()), c.args);
    }
}

// The dialog of a machine that needs hardware virtualization tells the
// cloud it was shown and which of its answers the user took.
TEST(PlrRecovery, TheVirtualizationDialogReportsItselfAndEachAnswer)
{
    if (plrTestInChild())
        return;
    setUpStore();
    cldTestReset();
    ASSERT_EQ(cldInit("Pie64", false), 0);
    auto dialogs = std::make_shared<PlrTestDialogs>();
    plrSetDialogPresenter(dialogs);
    plrSetToolStartForTest([](const std::vector<std::string>&) { return 0; });
    plrCoreSvcGuard([] { throw VmmgrMachineStartFailedNeedsPlusMode(); });
    ASSERT_TRUE(plrTestWaitUntil([&] { return !dialogs->shown().empty(); }, kPlrTestWait));
    const PlrDialogInfo d = dialogs->shown()[0];
    d.onFirstButtonClicked();
    d.onSecondButtonClicked();
    d.onCloseClicked();
    // The shown one comes with the virtualization state: five in all.
    ASSERT_TRUE(cldTestWaitForSent(5));
    std::vector<std::string> events;
    for (const CldTestSent& s : cldTestSent())
        if (s.field("popup_type") == "raw_mode_error")
            events.push_back(s.field("event_type"));
    EXPECT_EQ(events,
        (std::vector<std::string> {
            "popup_shown", "vtx_article_clicked", "install_N32_clicked", "close_button_clicked" }));
    plrSetDialogPresenter(nullptr);
    cldDeinit();
}

TEST(PlrRecovery, AToolThatCannotStartIsOnlyLogged)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    setUpStore();
    plrSetToolStartForTest([](const std::vector<std::string>&) { return 2; });
    plrOnInstallCompatibleClicked();
    plrLaunchHyperVEnabler();
    EXPECT_TRUE(plrTestLogged("launchCompatibleImage: Failed to launch multi instance manager: 2 "));
    EXPECT_TRUE(plrTestLogged("Failed to launch hyperv enabler: err 2"));
}

TEST(PlrRecovery, HyperVEnablerGetsTheLocaleAndTheInstance)
{
    if (plrTestInChild())
        return;
    setUpStore();
    plrLaunchHyperVEnabler(); // an empty locale still passes "-locale="
    confSetString("kbo.locale", "de-DE");
    plrLaunchHyperVEnabler();
    const auto calls = plrTestAwaitToolCalls("QV-EnableHyperV", 2);
    ASSERT_EQ(calls.size(), 2u);
    // The two tools run side by side: compare as a set.
    const std::vector<std::string> empty = { "-locale=", "-instance=Pie64" };
    const std::vector<std::string> german = { "-locale=de-DE", "-instance=Pie64" };
    EXPECT_TRUE((calls[0] == empty && calls[1] == german) || (calls[0] == german && calls[1] == empty));
}

TEST(PlrRecovery, GrantAndRestartAreRecordedAndTheRestartNeedsTheGrant)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    setUpStore();
    const fs::path actions = xplHostActionLogPath();

    // The user declines the elevation: no grant, so no restart.
    xprocSetEnv("KBO_TEST_ELEVATION_DECLINED", "1");
    plrGrantHyperVAccessAndRestart();
    EXPECT_EQ(plrTestReadFile(actions).find("shutdown"), std::string::npos);
    EXPECT_TRUE(plrTestLogged("adding the user to the Hyper-V administrators failed"));

    xprocSetEnv("KBO_TEST_ELEVATION_DECLINED", "");
    plrGrantHyperVAccessAndRestart();
    const std::string text = plrTestReadFile(actions);
    const size_t grant = text.rfind(R"("addToHyperVAdmin" "--sid" "S-1-22-1-)");
    const size_t restart = text.find("shutdown -r -t 0");
    ASSERT_NE(grant, std::string::npos) << text;
    ASSERT_NE(restart, std::string::npos) << text;
    EXPECT_LT(grant, restart);
    EXPECT_EQ(plrTestAwaitToolCalls("QV-Hvutl", 1).size(), 1u); // the tool ran; nothing rebooted
}

// Runs the repair on a worker as the player does, recording what it tells
// the window.
class RepairRun {
public:
    explicit RepairRun(const std::string& instance)
        : thread_([this, instance] {
            plrFixDataDiskCorruption(instance, [this](PlrRepairPrompt prompt) {
                std::lock_guard lock(mutex_);
                calls_.emplace_back(prompt == PlrRepairPrompt::Success ? "success"
                        : prompt == PlrRepairPrompt::Failure           ? "failure"
                                                                       : "still running");
            });
            done_ = true;
        })
    {
    }
    ~RepairRun() { thread_.join(); }
    std::vector<std::string> calls()
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    bool awaitDone()
    {
        return plrTestWaitUntil([this] { return done_.load(); }, kPlrTestWait);
    }

private:
    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::atomic<bool> done_ = false;
    std::thread thread_;
};

void scriptRepair(const std::string& script) { plrTestWriteFile(xplRunDir() / "KrelVMMgr.json", script); }

TEST(PlrRecovery, RepairResultFollowsTheToolsExitCode)
{
    const struct {
        const char* script;
        const char* disk; // the instance's disk file, or null
        const char* format;
        const char* shown;
    } cases[] = {
        { "{}", "Data.vhd", "VHD", "success" },
        { "{}", "Data.vhdx", "VHDX", "success" }, // as the installer lays instances out
        { R"({"repairhd": {"exitCode": 1}})", "Data.vhd", "VHD", "failure" },
        { "{}", nullptr, "VDI", "failure" }, // no disk to repair: the tool fails
    };
    for (size_t row = 0; row < std::size(cases); ++row) {
        const auto& c = cases[row];
        SCOPED_TRACE(c.script);
        if (plrTestInChildFor(row))
            continue;
        XplTestLog log;
        const fs::path data = setUpStore();
        const fs::path disk = data / "Engine" / "Pie64" / (c.disk ? c.disk : "Data.vdi");
        fs::remove(data / "Engine" / "Pie64" / "Data.vhdx"); // the installer's disk
        fs::remove(xplRunDir() / "KrelVMMgr-calls.log");
        if (c.disk)
            plrTestWriteFile(disk, "KRELVD1");
        scriptRepair(c.script);
        {
            RepairRun run("Pie64");
            ASSERT_TRUE(run.awaitDone());
            EXPECT_EQ(run.calls(), std::vector<std::string> { c.shown });
        }
        EXPECT_TRUE(plrTestLogged("running disk data corruption Pie64"));
        EXPECT_EQ(plrTestAwaitToolCalls("KrelVMMgr", 1).at(0),
            (std::vector<std::string> {
                "internalcommands", "repairhd", "-format", c.format, disk.string() }));
    }
}

TEST(PlrRecovery, ASlowRepairIsWaitedForAndNeverReportedBeforeItEnds)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    const fs::path data = setUpStore();
    plrTestWriteFile(data / "Engine" / "Pie64" / "Data.vhd", "KRELVD1");
    const fs::path release = kboTestRoot() / "repair-may-end";
    scriptRepair(R"({"repairhd": {"holdUntil": ")" + release.string() + R"("}})");
    plrSetRepairWaitForTest(std::chrono::milliseconds(20));

    RepairRun run("Pie64");
    ASSERT_TRUE(plrTestWaitUntil([&] { return !run.calls().empty(); }, kPlrTestWait));
    EXPECT_EQ(run.calls(), std::vector<std::string> { "still running" });
    // The tool still runs: no result yet, however long the wait went on.
    EXPECT_FALSE(plrTestLogged("return code of KrelVmmgr"));

    plrTestWriteFile(release, "");
    ASSERT_TRUE(run.awaitDone());
    EXPECT_EQ(run.calls(), (std::vector<std::string> { "still running", "success" }));
    EXPECT_TRUE(plrTestLogged("return code of KrelVmmgr is 0"));
}

// Every captured line, for a failure's message.
std::string logText()
{
    std::string out;
    for (const std::string& line : XplTestLog::formatted())
        out += line + "\n";
    return out;
}

// The QML lines (the UI module's) logged so far: Qt's warnings land there.
std::vector<std::string> qmlProblems()
{
    std::vector<std::string> out;
    for (const XplLogLine& l : XplTestLog::lines())
        if (l.module == XLOG_MOD_UI && l.level <= XLOG_LEVEL_W)
            out.push_back(l.text);
    return out;
}

TEST(PlrRecovery, RepairNowShowsTheWindowAndItsPromptEndsThePlayer)
{
    const struct {
        int exitCode;
        const char* prompt;
        const char* title;
    } cases[] = {
        { 0, "successPrompt", "Repair successful" },
        { 1, "failurePrompt", "Something went wrong" },
    };
    for (size_t row = 0; row < std::size(cases); ++row) {
        const auto& c = cases[row];
        SCOPED_TRACE(c.prompt);
        if (plrTestInChildFor(row))
            continue;
        XplTestLog log;
        ASSERT_NE(kboTestGuiApp(), nullptr); // before the store's application object
        const fs::path data = setUpStore();
        uiInitQml();
        plrTestWriteFile(data / "Engine" / "Pie64" / "Data.vhd", "KRELVD1");
        // The tool runs until the test lets it end.
        const fs::path release = kboTestRoot() / "repair-may-end";
        scriptRepair(R"({"repairhd": {"holdUntil": ")" + release.string() + R"(", "exitCode": )"
            + std::to_string(c.exitCode) + "}}");
        auto dialogs = std::make_shared<PlrTestDialogs>();
        dialogs->autoAnswer = [](const PlrDialogInfo&) { return static_cast<int>(PlrDialogResult::Button1); };
        plrSetDialogPresenter(dialogs);

        // "Repair now" leaves the player running, with the repair's window.
        plrCoreSvcGuard([] { throw VmmgrDataDiskCorrupted(); });
        QQuickWindow* progress = nullptr;
        ASSERT_TRUE(plrTestWaitUntil(
            [&] {
                for (QWindow* w : QGuiApplication::topLevelWindows())
                    if (w->title() == QLatin1String("Minor repair in progress") && w->isVisible())
                        progress = qobject_cast<QQuickWindow*>(w);
                return progress != nullptr;
            },
            kPlrTestWait))
            << logText();
        EXPECT_TRUE(plrGlobals().hidden);
        EXPECT_NE(plrGetState(), PLR_STATE_STOPPING);
        plrTestWriteFile(release, "");

        // The result hides the progress and shows its prompt; "Okay" ends the player.
        QObject* prompt = progress->findChild<QObject*>(QString::fromLatin1(c.prompt));
        ASSERT_NE(prompt, nullptr);
        ASSERT_TRUE(plrTestWaitUntil([&] { return prompt->property("visible").toBool(); }, kPlrTestWait));
        EXPECT_FALSE(progress->isVisible());
        EXPECT_EQ(prompt->property("title").toString().toStdString(), c.title);
        for (const std::string& problem : qmlProblems())
            ADD_FAILURE() << problem;

        bool quitInTime = false;
        QTimer::singleShot(0, [&] {
            QObject* buttons = prompt->property("pButtonsList").value<QObject*>();
            ASSERT_NE(buttons, nullptr);
            QQmlListReference models(buttons, "pButtons");
            ASSERT_EQ(models.count(), 1);
            QObject* okay = models.at(0);
            EXPECT_EQ(okay->property("pText").toString(), QStringLiteral("Okay"));
            QMetaObject::invokeMethod(okay, "clicked");
        });
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        guard.start(static_cast<int>(kPlrTestWait.count()));
        quitInTime = QCoreApplication::exec() == 0;
        EXPECT_TRUE(quitInTime);
        EXPECT_EQ(plrGetState(), PLR_STATE_STOPPING);
    }
}

} // namespace

} // namespace PlrRecovery_test
