// Custom crosshair images (the size check, the temporary folder's life), the
// crosshair statistics against the saved scheme, and the overlay opacity
// stored from the side bar's slider.

#include "kmm/Kmm.h"
#include "kmm/KmmCfg.h"
#include "kmm/KmmCrosshair.h"
#include "kmm/KmmState.h"
#include "kmm/qml/KmmBackend.h"

#include "cld/Cld.h"
#include "cld/CldTest.h"
#include "conf/Conf.h"
#include "testkit/KboTest.h"
#include "testkit/KboTestData.h"
#include "testkit/KboTestGui.h"
#include "testkit/XplTestLog.h"
#include "utl/UtlDirs.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace KmmCrosshair_test {

namespace fs = std::filesystem;

namespace {

class KmmCrosshairTest : public testing::Test {
protected:
    void SetUp() override
    {
        data = kboTestDataFolder("crosshair", "");
        ASSERT_FALSE(data.empty());
        kmmResetForTest();
        folder = kmmSchemeFolder();
    }
    void TearDown() override
    {
        kmmResetForTest();
        utlResetDirCachesForTest();
    }

    // A file of size bytes without writing them (sparse).
    std::string sized(const std::string& name, std::uintmax_t size)
    {
        const fs::path p = data / name;
        kboTestWriteFile(p, "");
        fs::resize_file(p, size);
        return p.string();
    }

    fs::path data;
    fs::path folder;
};

TEST_F(KmmCrosshairTest, AnImageIsTakenFromOneByteToJustUnderFiveMebibytes)
{
    struct Case {
        std::uintmax_t size;
        bool taken;
    };
    const Case cases[]
        = { { 0, false }, { 1, true }, { 5242879, true }, { 5242880, false }, { 9000000, false } };
    XplTestLog log;
    for (const Case& c : cases)
        EXPECT_EQ(kmmCheckCrosshairImageSize(sized("i.png", c.size)), c.taken) << c.size;
    EXPECT_TRUE(log.lines().empty()); // sizes out of range are not logged

    const std::string missing = (data / "missing.png").string();
    EXPECT_FALSE(kmmCheckCrosshairImageSize(missing));
    EXPECT_EQ(log.formatted(),
        std::vector<std::string> { "KMM E: Error in reading crosshair image file, path: " + missing
            + " (No such file or directory)" });
    EXPECT_FALSE(kmmCheckCrosshairImageSize(data.string())); // a folder
}

TEST_F(KmmCrosshairTest, ChosenImagesWaitInTheTemporaryFolderUntilSaved)
{
    const fs::path temp = folder / "Crosshair_temp";
    const fs::path saved = folder / "Crosshair";
    kboTestWriteFile(data / "a.png", "new a");
    kboTestWriteFile(data / "b.png", "b");
    fs::create_directories(saved);
    kboTestWriteFile(saved / "a.png", "old a");

    kmmSaveCrosshairImageInTempPath((data / "b.png").string());
    kmmSaveCrosshairImageInTempPath((data / "a.png").string());
    kboTestWriteFile(data / "a.png", "newer a");
    kmmSaveCrosshairImageInTempPath((data / "a.png").string()); // replaces the temporary copy
    EXPECT_EQ(kboTestReadFile(temp / "a.png"), "newer a");
    // Shown before it is saved; the saved image of the same name wins.
    EXPECT_EQ(kmmGetCrosshairImagePath("b.png"), (temp / "b.png").string());
    EXPECT_EQ(kmmGetCrosshairImagePath("a.png"), (saved / "a.png").string());

    XplTestLog log;
    kmmSaveCrosshairImage();
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_EQ(kboTestReadFile(saved / "b.png"), "b");
    EXPECT_EQ(kboTestReadFile(saved / "a.png"), "old a"); // existing files stay
    EXPECT_TRUE(log.contains("SD::: Failed to copy. ec: -1"));

    // Discarded: a reset or close deletes the folder, nothing moves.
    kmmSaveCrosshairImageInTempPath((data / "b.png").string());
    kboTestWriteFile(data / "c.png", "c");
    kmmSaveCrosshairImageInTempPath((data / "c.png").string());
    kmmEditorDeleteCrosshairTempFolder();
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_FALSE(fs::exists(saved / "c.png"));
    kmmSaveCrosshairImage(); // no temporary folder: nothing to do
    kmmEditorDeleteCrosshairTempFolder();

    // A missing image is logged, not thrown.
    log.clear();
    kmmSaveCrosshairImageInTempPath((data / "none.png").string());
    EXPECT_TRUE(log.contains("SD::: Failed to copy. ec:"));
    EXPECT_TRUE(log.contains("filepath: none.png"));
}

TEST_F(KmmCrosshairTest, AFolderThatCannotBeMadeIsLoggedAndSwallowed)
{
    fs::create_directories(folder.parent_path());
    kboTestWriteFile(folder, "a file where the folder should be");
    kboTestWriteFile(data / "a.png", "a");
    XplTestLog log;
    kmmSaveCrosshairImageInTempPath((data / "a.png").string());
    EXPECT_TRUE(
        log.contains("kmmSaveCrosshairImageInTempPath: Failed in saving crosshair in temp path, exc"));
}

// An image path that is no regular file is refused at once and nothing of it
// is copied: a FIFO never holds up the GUI thread in its open, and a link to
// a device out of the image's folder is not read.
TEST_F(KmmCrosshairTest, AFifoOrALinkToADeviceIsRefusedWithoutBlocking)
{
    const std::string fifo = (data / "fifo.png").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path zero = data / "zero.png";
    fs::create_symlink("/dev/zero", zero);
    const fs::path temp = folder / "Crosshair_temp";

    for (const std::string& path : { fifo, zero.string() }) {
        XplTestLog log;
        auto check = std::async(std::launch::async, [&] {
            const bool taken = kmmCheckCrosshairImageSize(path);
            kmmSaveCrosshairImageInTempPath(path);
            return taken;
        });
        // The calls return at once; should one wait in its open of the FIFO,
        // a writer lets it go on, so that the failure is reported, not hung.
        if (check.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "blocked on " << path;
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            check.wait();
            if (fd >= 0)
                ::close(fd);
        }
        EXPECT_FALSE(check.get()) << path;
        EXPECT_TRUE(log.contains("Error in reading crosshair image file, path: " + path)) << path;
        EXPECT_TRUE(log.contains("SD::: Failed to copy.")) << path;
        EXPECT_FALSE(fs::exists(temp / fs::path(path).filename())) << path;
    }
}

// ---- Statistics ----

std::string pan(bool enabled, const std::string& type)
{
    return R"({"Type": "Pan", "X": 1, "Y": 2, "IsCrosshairEnabled": )"
        + std::string(enabled ? "true" : "false") + R"(, "CrosshairType": ")" + type + R"("})";
}

KmmCfg cfgOf(const std::string& selected, const std::string& controls)
{
    return kmmCfgFromJson("com.example.game",
        boost::json::parse(R"({"MetaData": {"ParserVersion": "17"}, "ControlSchemes": [{"Name": ")" + selected
            + R"(", "BuiltIn": false, "Selected": true, "GameControls": [)" + controls
            + R"(]}], "Strings": {}})"));
}

class KmmCrosshairStatsTest : public KmmCrosshairTest {
protected:
    void SetUp() override
    {
        KmmCrosshairTest::SetUp();
        ASSERT_NE(kboTestGuiApp(), nullptr); // the cloud client needs the application
        kboTestWriteFile(data / "kestrabox.conf", "kbo.kestrabox_cloud_url=\"https://cloud.example\"\n");
        confFini();
        ASSERT_EQ(confInit((data / "kestrabox.conf").string(), false, false), 0);
        confCreateInstance("Pie64");
        ASSERT_EQ(confSetCurrentInstance("Pie64"), 0);
        ASSERT_EQ(cldInit("Pie64", false), 0);
        cldTestReset();
    }
    void TearDown() override
    {
        cldDeinit();
        confFini();
        KmmCrosshairTest::TearDown();
    }
};

TEST_F(KmmCrosshairStatsTest, AChangeIsReportedOnlyWhenTheSavedSchemeDiffers)
{
    struct Case {
        const char* what;
        std::string activeControls; // of the active cfg's selected scheme "A"
        std::string workingScheme;
        bool panAdded;
        bool enabled;
        bool typeChanged;
        const char* type;
        const char* event; // "" none
        const char* arg1;
    };
    const std::string off = pan(false, "Dot"), on = pan(true, "Dot");
    const Case cases[] = {
        { "nothing changed", off, "A", false, false, false, "", "", "" },
        { "switched on in a saved Pan", off, "A", false, true, false, "", "crosshair_enabled", "Dot" },
        { "already shown in the saved scheme", on, "A", false, true, false, "", "", "" },
        { "a second Pan without it", on + "," + off, "A", false, true, false, "Ring", "crosshair_enabled",
            "Ring" },
        { "type changed", on, "A", false, false, true, "Ring", "crosshair_type_changed", "Ring" },
        { "type changed to the saved one", on, "A", false, false, true, "Dot", "", "" },
        { "newly added Pan", on, "A", true, true, false, "", "crosshair_enabled", "Cross" },
        { "another scheme", on, "B", false, true, false, "Ring", "crosshair_enabled", "Ring" },
        { "a saved scheme without controls", "", "A", false, false, true, "", "crosshair_type_changed",
            "Cross" },
    };
    for (const Case& c : cases) {
        cldTestReset();
        KmmState& s = kmmState();
        {
            std::lock_guard lock(s.mutex);
            s.activePackage = "com.example.game";
            s.activeCfg = cfgOf("A", c.activeControls);
        }
        s.crosshairEnabled = c.enabled;
        s.crosshairTypeChanged = c.typeChanged;
        s.crosshairType = QString::fromUtf8(c.type);
        kmmSendCrosshairStats(cfgOf(c.workingScheme, ""), c.panAdded);
        // A marker request shows that the worker has run everything before it.
        cldSendCrosshairStats("marker", "", "", "");
        ASSERT_TRUE(cldTestWaitForSent(std::string(c.event).empty() ? 1 : 2)) << c.what;
        const std::vector<CldTestSent> sent = cldTestSent();
        if (std::string(c.event).empty()) {
            EXPECT_EQ(sent.size(), 1u) << c.what;
            continue;
        }
        ASSERT_EQ(sent.size(), 2u) << c.what;
        EXPECT_EQ(sent[0].path, "/qv_suite/miscellaneousstats") << c.what;
        EXPECT_EQ(sent[0].field("tag"), "qvsuite_crosshairstats") << c.what;
        EXPECT_EQ(sent[0].field("event_type"), c.event) << c.what;
        EXPECT_EQ(sent[0].field("app_pkg"), "com.example.game") << c.what;
        EXPECT_EQ(sent[0].field("arg1"), c.arg1) << c.what;
        EXPECT_TRUE(sent[0].has("arg2")) << c.what;
    }
}

TEST_F(KmmCrosshairStatsTest, TheOverlayOpacityIsStoredAsGivenAndCommitted)
{
    KmmBackend backend(QString {});
    for (int opacity : { 35, 150, -5 }) {
        backend.saveOverlayOpacityInConf(opacity);
        EXPECT_NE(kboTestReadFile(data / "kestrabox.conf")
                      .find("kbo.key_controls_overlay_opacity=\"" + std::to_string(opacity) + "\""),
            std::string::npos)
            << opacity;
        EXPECT_EQ(confGetI32("kbo.key_controls_overlay_opacity"), opacity);
    }
}

} // namespace

} // namespace KmmCrosshair_test
