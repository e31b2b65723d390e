// Host facts in the log (the Windows 11 rule, the processor's name, one line
// per graphics adapter, failures that end the lines but not the player) and
// the memory-optimisation level both ways.

#include "PlrCoreSvcKit.h"
#include "PlrTestUtil.h"

#include "plr/base/PlrGlobals.h"
#include "plr/process/PlrHostFacts.h"

#include "conf/Conf.h"
#include "ipctest/IpcTestKit.h"
#include "testkit/KboTest.h"
#include "testkit/XplTestLog.h"
#include "xpl/Xstr.h"

#include <QString>
#include <QSysInfo>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrHostFacts_test {

namespace fs = std::filesystem;

namespace {

// Keeps the captured PLR texts that contain the given text anywhere, in the order they were
// logged. The tests count the result, so a line logged twice fails them, and the adapter test
// relies on the order.
std::vector<std::string> linesWith(const std::string& text)
{
    std::vector<std::string> out;
    for (const std::string& l : XplTestLog::texts(XLOG_MOD_PLR))
        if (l.find(text) != std::string::npos)
            out.push_back(l);
    return out;
}

TEST(PlrHostFacts, OsVersionIsWindows11OnlyForATenZeroBuildAbove21999)
{
    // Every row that is not Windows 11 expects Qt's name for the machine running the test, so it
    // is read here rather than written out.
    const std::string pretty = QSysInfo::prettyProductName().toStdString();
    // 21999 and 22000 sit on either side of the limit. The other false rows show that a high
    // enough build does not count when a part is missing, added, different or not purely digits.
    const struct {
        const char* version;
        bool windows11;
    } cases[] = {
        { "10.0.22000", true },
        { "10.0.22621", true },
        { "10.0.21999", false },
        { "10.0", false },
        { "10.0.22000.1", false },
        { "10.1.22000", false },
        { "6.1.0", false }, // a Linux kernel release
        { "10.0.22000x", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(plrOsVersionName(c.version), c.windows11 ? "Windows 11" : pretty) << c.version;
}

TEST(PlrHostFacts, CpuNameIsTheFirstModelNameTrimmed)
{
    // The spaces after the colon and before the line end must go, and the second processor's
    // "other" must not replace the first name.
    EXPECT_EQ(
        plrCpuNameFromCpuinfo("processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t:   Intel(R) "
                              "Core(TM) i7-9700 CPU @ 3.00GHz  \nprocessor\t: 1\nmodel name\t: other\n"),
        "Intel(R) Core(TM) i7-9700 CPU @ 3.00GHz");
    EXPECT_EQ(plrCpuNameFromCpuinfo("processor\t: 0\nBogoMIPS\t: 50.00\n"), ""); // no model name (ARM)
    EXPECT_EQ(plrCpuNameFromCpuinfo(""), "");
}

TEST(PlrHostFacts, OneLinePerGraphicsAdapter)
{
    XplTestLog log;
    const fs::path drm = kboTestMakeDir("drm");
    // Each value ends in a newline, which must not reach the log; the IDs also lose their 0x, so
    // 0x10de and 0x2484 become 10de:2484.
    auto addCard = [&](const std::string& card, const std::string& vendor, const std::string& device,
                       const std::string& driver) {
        plrTestWriteFile(drm / card / "device" / "vendor", vendor + "\n");
        plrTestWriteFile(drm / card / "device" / "device", device + "\n");
        plrTestWriteFile(drm / card / "device" / "uevent", "DRIVER=" + driver + "\n");
    };
    addCard("card0", "0x8086", "0x3e92", "i915");
    addCard("card1", "0x10de", "0x2484", "nvidia");
    // Only card1 gets a module version, so its line is compared whole, while card0's is checked
    // only up to its date.
    plrTestWriteFile(drm / "card1" / "device" / "driver" / "module" / "version", "535.104.05\n");
    // A connector and a render node lie beside the cards; neither may add a line to the two
    // expected.
    fs::create_directories(drm / "card0-HDMI-A-1");
    fs::create_directories(drm / "renderD128");

    plrLogGpuInfoFrom(drm);
    const std::vector<std::string> lines = linesWith("System info: gpu # date # version: ");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("System info: gpu # date # version: i915 (8086:3e92) # ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "System info: gpu # date # version: nvidia (10de:2484) # unknown # 535.104.05 ");

    // No adapters (a machine without the folder): no adapter line, a warning.
    XplTestLog::clear();
    // This folder is never created, unlike the one above.
    plrLogGpuInfoFrom(kboTestRoot() / "no-drm");
    EXPECT_TRUE(linesWith("System info: gpu # ").empty());
    EXPECT_EQ(linesWith("System info: no graphics adapter").size(), 1u);
}

TEST(PlrHostFacts, SystemLinesAndAMissingDataDirectoryEndNothing)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    ipcTestEnsureApp();
    // A data directory that cannot be measured (gone): a warning, and the
    // other lines still come.
    const fs::path data = plrTestInstallProduct("");
    fs::remove_all(data);
    plrLogSystemInfo();
    EXPECT_EQ(linesWith("System info: os_version: ").size(), 1u);
    // This is the architecture Qt was built for, which can differ from the machine's own.
    EXPECT_EQ(
        linesWith("System info: os_arch: " + QSysInfo::buildCpuArchitecture().toStdString()).size(), 1u);
    EXPECT_EQ(linesWith("System info: available datadir disk space unknown").size(), 1u);
    EXPECT_EQ(linesWith("System info: cpu: ").size(), 1u);

    XplTestLog::clear();
    // The same path exists again, so the second call can measure it.
    fs::create_directories(data);
    plrLogSystemInfo();
    const std::vector<std::string> space = linesWith("System info: available datadir disk space: ");
    ASSERT_EQ(space.size(), 1u);
    // The search starts at 30 to pass the colon after "System info" (at 11) and find the one after
    // "space" (at 41); the number starts at 43. stoll stops at the first character that is no
    // digit.
    EXPECT_GT(std::stoll(space[0].substr(space[0].find(": ", 30) + 2)), 0);
}

// Opens a freshly installed configuration as this process's store, which the confSet calls of the
// tests below need. It returns void because ASSERT_EQ requires that.
void setUpStore()
{
    ipcTestEnsureApp();
    const fs::path data = plrTestInstallProduct(plrTestConfFor({ "Pie64" }));
    ASSERT_EQ(confInit(xstrPathToUtf8(data / "kestrabox.conf"), false, false), 0);
}

TEST(PlrHostFacts, MemoryOptimizationLevelFromTheSwitches)
{
    if (plrTestInChild())
        return;
    setUpStore();
    // The first switch alone forces level 0, whatever the others say. With it off, both others on
    // and a limit of 96 give 2, both off give 1 at any limit, and every other row falls back to 0.
    const struct {
        bool pcd, swap, pcr;
        int limit;
        int level;
    } cases[] = {
        { true, true, true, 96, 0 },
        { true, false, false, 0, 0 },
        { false, true, true, 96, 2 },
        { false, true, true, 95, 0 },
        { false, true, false, 96, 0 },
        { false, false, false, 96, 1 },
        { false, false, false, 7, 1 },
        { false, false, true, 96, 0 },
    };
    for (const auto& c : cases) {
        // All four keys are written for each row, since the store carries values over from the row
        // before.
        confSetBool("kbo.mem_pcd_enabled", c.pcd);
        confSetBool("kbo.mem_swap_enabled", c.swap);
        confSetBool("kbo.mem_pcr_enabled", c.pcr);
        confSetI32("kbo.mem_pcr_pclimit", c.limit);
        EXPECT_EQ(plrGetMemoryOptimizationLevel(), c.level)
            << c.pcd << c.swap << c.pcr << " limit " << c.limit;
    }
}

TEST(PlrHostFacts, EachLevelSetReadsBackAndCommits)
{
    if (plrTestInChild())
        return;
    setUpStore();
    // Going down and back up takes each step between neighbouring levels in both directions.
    for (int level : { 2, 1, 0, 1, 2 }) {
        // 33 differs from the 40 that level 0 writes, so the check below shows whether the call
        // touched the key.
        confSetI32("kbo.mem_pcd_pclimit", 33);
        plrSetMemoryOptimizationLevel(level);
        EXPECT_FALSE(confIsModified()) << level;
        // Reloading makes the checks below read what was committed, not what was only set in
        // memory.
        ASSERT_EQ(confReload(), 0);
        EXPECT_EQ(plrGetMemoryOptimizationLevel(), level);
        // Only level 0 sets the limit of the compression; 1 and 2 keep it.
        EXPECT_EQ(confGetI32("kbo.mem_pcd_pclimit"), level == 0 ? 40 : 33) << level;
    }
    // Level 1 keeps the compression limit too: 96 stays from level 2.
    EXPECT_EQ(confGetI32("kbo.mem_pcr_pclimit"), 96);
    // This also leaves the store at level 1, the state the unknown level below must preserve.
    plrSetMemoryOptimizationLevel(1);
    EXPECT_EQ(confGetI32("kbo.mem_pcr_pclimit"), 96);

    // An unknown level writes nothing, and still commits what was pending.
    const bool swap = confGetBool("kbo.mem_swap_enabled");
    // 55 is set but not committed here, so finding it after the reload proves that the call
    // committed it.
    confSetI32("kbo.mem_pcd_pclimit", 55);
    plrSetMemoryOptimizationLevel(5);
    EXPECT_FALSE(confIsModified());
    ASSERT_EQ(confReload(), 0);
    EXPECT_EQ(confGetI32("kbo.mem_pcd_pclimit"), 55);
    EXPECT_EQ(confGetBool("kbo.mem_swap_enabled"), swap);
    // Level 1 needs all three switches off, so this one check covers them all.
    EXPECT_EQ(plrGetMemoryOptimizationLevel(), 1);
}

} // namespace

} // namespace PlrHostFacts_test
