// PlrBackend's tools: the product's tools through their stand-ins (the
// argument vectors they logged), the services' notification settings found
// through the registry, the data-disk optimisation's size and space, and the
// battery warning's throttle on a clock the test turns.
#include "PlrCoreSvcKit.h"
#include "PlrTestUtil.h"

#include "plr/base/PlrDialog.h"
#include "plr/base/PlrGlobals.h"
#include "plr/face/PlrBackend.h"
#include "plr/window/PlrTools.h"

#include "cld/Cld.h"
#include "cld/CldTest.h"
#include "conf/Conf.h"
#include "testkit/KboTest.h"
#include "testkit/KboTestGui.h"
#include "testkit/XplTestLog.h"
#include "utl/UtlDirs.h"
#include "xpl/Xreg.h"
#include "xpl/Xroot.h"
#include "xpl/Xstr.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrBackendTools_test {

namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

constexpr uint64_t kGiB = uint64_t(1) << 30;

// The store of instances (Pie64 current), a running cloud client and the backend.
struct Tools {
    explicit Tools(const std::vector<std::string>& instances = { "Pie64" }, const std::string& extraConf = "")
    {
        EXPECT_NE(kboTestGuiApp(), nullptr);
        data = plrTestInstallProduct(plrTestConfFor(instances) + extraConf);
        EXPECT_EQ(confInit(xstrPathToUtf8(data / "kestrabox.conf"), false, false), 0);
        EXPECT_EQ(confSetCurrentInstance("Pie64"), 0);
        plrGlobals().instanceName = "Pie64";
        cldTestReset();
        EXPECT_EQ(cldInit("Pie64", false), 0);
        backend = std::make_unique<PlrBackend>();
    }
    ~Tools()
    {
        cldDeinit();
        plrSetBootClockForTest({});
    }
    // A sparse data-disk file of an instance.
    void disk(const std::string& instance, const char* name, uint64_t size) const
    {
        const fs::path path = data / "Engine" / instance / name;
        plrTestWriteFile(path, "");
        fs::resize_file(path, size);
    }
    fs::path data;
    std::unique_ptr<PlrBackend> backend;
};

// A main window that records the toasts shown on it.
struct ToastWindow {
    ToastWindow()
    {
        QQmlComponent component(&engine);
        component.setData("import QtQuick.Window 2.15\nWindow { property var toasts: []\n"
                          "function fShowToast(text) { toasts = toasts.concat([text]) } }\n",
            QUrl());
        window.reset(qobject_cast<QQuickWindow*>(component.create()));
        EXPECT_NE(window, nullptr) << component.errorString().toStdString();
        plrGlobals().mainWindow = window.get();
    }
    ~ToastWindow() { plrGlobals().mainWindow = nullptr; }
    std::vector<std::string> toasts()
    {
        QCoreApplication::processEvents();
        std::vector<std::string> out;
        for (const QVariant& v : window->property("toasts").toList())
            out.push_back(v.toString().toStdString());
        return out;
    }
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
};

TEST(PlrBackendTools, ToolsGetTheirArgumentVectors)
{
    if (plrTestInChild())
        return;
    Tools t;
    PlrBackend& b = *t.backend;
    plrTestWriteFile(t.data / "Engine" / "diskOptimization_onboarding", "");
    b.setDiskOptimizationOnboarding(true);
    QSignalSpy onboarding(&b, &PlrBackend::diskOptimizationOnboardingChanged);

    ToastWindow main;
    b.launchMultiInstanceManager();
    b.launchDataManagerBinary(QStringLiteral("backup"));
    b.launchDiskOptimization(QStringLiteral("Pie64_1"));
    EXPECT_EQ(plrTestAwaitToolCalls("QV-MultiInstanceManager", 1), std::vector<Args> { Args {} });
    EXPECT_EQ(plrTestAwaitToolCalls("QV-DataManager", 1), std::vector<Args> { Args { "-backup" } });
    EXPECT_EQ(plrTestAwaitToolCalls("QV-DiskFormatCheck", 1),
        std::vector<Args> { (Args { "--instance", "Pie64_1" }) });
    // The data manager goes through the elevation path.
    EXPECT_NE(plrTestReadFile(xplRunDir() / "host-actions.log").find("runas"), std::string::npos);
    // Starting the optimisation ends its onboarding: marker and red dot.
    EXPECT_FALSE(fs::exists(t.data / "Engine" / "diskOptimization_onboarding"));
    EXPECT_EQ(onboarding.count(), 1);
    EXPECT_FALSE(b.property("pDiskOptimizationOnboarding").toBool());
    // Without a marker it still tells QML.
    b.removeDiskOptimizationOnboarding();
    EXPECT_EQ(onboarding.count(), 2);

    // A tool that cannot start is logged.
    XplTestLog log;
    xregWriteString(XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_INSTALL_DIR,
        kboTestMakeDir("empty-install").string());
    utlResetDirCachesForTest();
    b.launchMultiInstanceManager();
    b.launchDiskOptimization(QStringLiteral("Pie64"));
    EXPECT_TRUE(log.contains("Failed to launch Multi-instance Manager: "));
    // The user is told either way: its window takes a moment, and a start
    // that failed shows nothing.
    EXPECT_EQ(main.toasts(),
        (std::vector<std::string> {
            "Opening the Multi-instance manager…", "The Multi-instance manager could not be started." }));
    EXPECT_TRUE(log.contains("launchDiskOptimization: Failed to launch DiskOptimizationTool: err "));
    XplTestLog::clear();
}

TEST(PlrBackendTools, TheServicesNotificationSettingsReportAFailedStart)
{
    if (plrTestInChild())
        return;
    Tools t;
    PlrBackend& b = *t.backend;
    XplTestLog log;
    // Not registered.
    EXPECT_FALSE(b.runKestraBoxServicesNotificationManager());
    EXPECT_TRUE(log.contains("Path/Registry does not exist!!!"));
    // Registered, but its program is gone: no start, no statistic.
    xregWriteString(XREG_HKEY_CURRENT_USER, "SOFTWARE\\KestraBoxServices", "Run",
        (t.data / "gone" / "KestraBoxServices").string());
    EXPECT_FALSE(b.runKestraBoxServicesNotificationManager());
    EXPECT_TRUE(log.contains("runKestraBoxServicesNotificationManager: Failed to launch KestraBox Services"));
    // Registered and there.
    xregWriteString(XREG_HKEY_CURRENT_USER, "SOFTWARE\\KestraBoxServices", "Run",
        (kboTestInstallDir() / "KestraBoxServices").string());
    EXPECT_TRUE(b.runKestraBoxServicesNotificationManager());
    EXPECT_EQ(plrTestAwaitToolCalls("KestraBoxServices", 1),
        std::vector<Args> { (Args { "--manage-notification", "--hidden", "--trigger-point=zq5_settings" }) });
    ASSERT_TRUE(cldTestWaitForSent(1));
    const auto sent = cldTestSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/notify/v1/stats");
    // One JSON event for the wallet service.
    const QJsonObject event = QJsonDocument::fromJson(QByteArray::fromStdString(sent[0].body))
                                  .object()
                                  .value("data")
                                  .toArray()
                                  .at(0)
                                  .toObject();
    EXPECT_EQ(event.value("event_name").toString(), "manage_notifications_clicked");
    EXPECT_EQ(event.value("source").toString(), "zq5");
    EXPECT_EQ(event.value("trigger_point").toString(), "zq5_settings");
    XplTestLog::clear();
}

TEST(PlrBackendTools, TheOptimisationNeedsTheLargestImageAndAFifthPerImage)
{
    if (plrTestInChild())
        return;
    Tools t({ "Pie64", "Pie64_1", "Rvc64" }, "kbo.installed_images=\"Pie64\"\n");
    t.disk("Pie64", "Data.vhd", 10 * kGiB);
    // 10 GiB + 10 GiB * 0.2 * 1 image.
    EXPECT_EQ(t.backend->computeOptimizationSpaceRequired(), 12288);

    // Pie64 holds every instance whose name begins with it: 10 + 1 + 1 GiB.
    t.disk("Pie64_1", "Data.vdi", kGiB);
    t.disk("Pie64_1", "Data_orig.vdi", kGiB);
    t.disk("Rvc64", "Data.vhd", 13 * kGiB);
    t.disk("Rvc64", "Data_orig.vhd", 7 * kGiB);
    t.disk("Rvc64", "Data.vhdx", 50 * kGiB); // not one of the counted disks
    confSetList("kbo.installed_images", { "Pie64", "Rvc64" });
    // The largest, 20 GiB, plus a fifth of it for each of the 2 images: 28 GiB.
    EXPECT_EQ(t.backend->computeOptimizationSpaceRequired(), 28 * 1024);

    // Whole free MiB, compared strictly.
    const int64_t mib = int64_t(1) << 20;
    EXPECT_FALSE(plrDiskOptimizationSpaceSuffices(100 * mib, 100));
    EXPECT_FALSE(plrDiskOptimizationSpaceSuffices(101 * mib - 1, 100));
    EXPECT_TRUE(plrDiskOptimizationSpaceSuffices(101 * mib, 100));
    EXPECT_FALSE(plrDiskOptimizationSpaceSuffices(-1, -5));
    EXPECT_TRUE(t.backend->isOptimizationSpaceAvailable(0));
    EXPECT_FALSE(t.backend->isOptimizationSpaceAvailable(std::numeric_limits<int>::max()));

    // The data directory's volume, kept left to right.
    const QString drive = t.backend->getDataDrive();
    ASSERT_GE(drive.size(), 3);
    EXPECT_EQ(drive.front(), QChar(0x202D));
    EXPECT_EQ(drive.back(), QChar(0x202C));
    EXPECT_TRUE(QString::fromStdString(t.data.string()).startsWith(drive.mid(1, drive.size() - 2)));
}

TEST(PlrBackendTools, TheBatteryWarningShowsOnceADay)
{
    if (plrTestInChild())
        return;
    Tools t;
    PlrBackend& b = *t.backend;
    int64_t now = 5'000'000;
    plrSetBootClockForTest([&now] { return now; });
    const auto stored = [] { return confGetString("kbo.charger_warning_last_display_time"); };
    // Another instance stores through the file: the test does too.
    const auto store = [](const std::string& value) {
        confSetString("kbo.charger_warning_last_display_time", value);
        confCommit();
    };

    EXPECT_TRUE(b.isChargerWarningRequired());
    EXPECT_EQ(stored(), "5000000");
    now += 86'400'000; // exactly a day
    EXPECT_FALSE(b.isChargerWarningRequired());
    now += 1;
    EXPECT_TRUE(b.isChargerWarningRequired());
    EXPECT_EQ(stored(), "91400001");

    // A time after now (the machine restarted since) or no number: expired.
    for (const char* text : { "999999999999", "12abc", "abc", "-" }) {
        store(text);
        EXPECT_TRUE(b.isChargerWarningRequired()) << text;
        EXPECT_EQ(stored(), std::to_string(now)) << text;
    }

    // Switched off: no warning, nothing written.
    store("");
    confSetBool("kbo.show_charger_warning", false);
    confCommit();
    EXPECT_FALSE(b.isChargerWarningRequired());
    EXPECT_EQ(stored(), "");
}

} // namespace

} // namespace PlrBackendTools_test
