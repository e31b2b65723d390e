#include "utl/UtlMigrate.h"

#include "UtlTestSupport.h"
#include "testkit/KboTest.h"
#include "utl/UtlProcs.h"
#include "xpl/Xerr.h"
#include "xpl/Xroot.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <QDomDocument>
#include <QString>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char* const kUuid = "01234567-89ab-cdef-0123-456789abcdef";

std::string machineXml(const std::string& location, const std::string& format)
{
    return "<?xml version=\"1.0\"?>\n<Krel version=\"1.16\">\n <Machine name=\"x\">\n  <MediaRegistry>\n"
           "   <HardDisks>\n    <HardDisk uuid=\"{00000000-0000-0000-0000-000000000001}\" "
           "location=\"Root.vhd\" "
           "format=\"VHD\" type=\"Readonly\"/>\n    <HardDisk uuid=\"{"
        + std::string(kUuid) + "}\" location=\"" + location + "\" format=\"" + format
        + "\" type=\"Normal\"/>\n   </HardDisks>\n  </MediaRegistry>\n </Machine>\n</Krel>\n";
}

// location, format and uuid of every HardDisk of an XML file.
std::vector<std::string> disksOf(const fs::path& file)
{
    QDomDocument doc;
    EXPECT_TRUE(doc.setContent(QString::fromStdString(utlTestReadFile(file)))) << file;
    std::vector<std::string> out;
    const QDomNodeList disks = doc.elementsByTagName("HardDisk");
    for (int i = 0; i < disks.size(); ++i) {
        const QDomElement e = disks.at(i).toElement();
        out.push_back((e.attribute("location") + " " + e.attribute("format") + " " + e.attribute("uuid"))
                          .toStdString());
    }
    return out;
}

class UtlMigrate : public testing::Test {
protected:
    void SetUp() override
    {
        data = kboTestMakeDir("data");
        utlTestSetDirs(data, kboTestInstallDir());
        ASSERT_TRUE(fs::exists(kboTestInstallDir() / "KrelVMMgr")) << "stand-in tool not built";
        fs::remove(calls());
        fs::remove(controls());
        utlSetMigrateToolWaitMsForTest(0);
    }
    void TearDown() override
    {
        fs::remove(controls());
        utlSetMigrateToolWaitMsForTest(0);
    }

    static fs::path calls() { return xplRunDir() / "KrelVMMgr-calls.log"; }
    static fs::path controls() { return xplRunDir() / "KrelVMMgr.json"; }

    // The arguments of every tool run, one line each joined by blanks.
    static std::vector<std::string> toolRuns()
    {
        std::vector<std::string> runs;
        std::istringstream in(utlTestReadFile(calls()));
        for (std::string line; std::getline(in, line);) {
            std::string joined;
            const boost::json::value args = boost::json::parse(line);
            for (const auto& a : args.as_array())
                joined += (joined.empty() ? "" : " ") + std::string(a.as_string());
            runs.push_back(joined);
        }
        return runs;
    }

    fs::path instance(const std::string& name, const std::string& disk, bool base = false)
    {
        const fs::path f = data / "Engine" / name;
        fs::create_directories(f);
        utlTestWriteFile(f / disk, "user data of " + name);
        utlTestWriteFile(f / (name + ".krel"), machineXml(disk, disk == "Data.vdi" ? "VDI" : "VHD"));
        if (base) {
            utlTestWriteFile(f / "Data_orig.vdi", "pristine data");
            utlTestWriteFile(f / "Android.krel.in", machineXml("Data.vdi", "VDI"));
        }
        return f;
    }

    fs::path data;
};

TEST_F(UtlMigrate, NothingToMigrate)
{
    const fs::path f = data / "Engine" / "Pie64_1";
    utlTestWriteFile(f / "Data.vhdx", "new disk");
    utlTestWriteFile(f / "Pie64_1.krel", machineXml("Data.vhdx", "VHDX"));
    EXPECT_EQ(utlMigrateDataDiskToVhdx("Pie64_1"), 0);
    EXPECT_FALSE(fs::exists(calls()));
    EXPECT_EQ(utlTestReadFile(f / "Pie64_1.krel"), machineXml("Data.vhdx", "VHDX"));
    EXPECT_EQ(utlMigrateDataDiskToVhdx("NoSuchInstance"), 0);
}

TEST_F(UtlMigrate, ConvertsAnInstanceDisk)
{
    const fs::path f = instance("Pie64_1", "Data.vhd", true);
    EXPECT_EQ(utlMigrateDataDiskToVhdx("Pie64_1"), 0);

    const auto runs = toolRuns();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0],
        "clonemedium " + (f / "Data.vhd").string() + " " + (f / "Data.vhdx").string() + " --format VHDX");
    EXPECT_EQ(runs[1], "internalcommands sethduuid " + (f / "Data.vhdx").string() + " " + kUuid);
    EXPECT_EQ(utlTestReadFile(f / "Data.vhdx"), "user data of Pie64_1");
    EXPECT_FALSE(fs::exists(f / "Data.vhd"));
    EXPECT_EQ(disksOf(f / "Pie64_1.krel"),
        (std::vector<std::string> { "Root.vhd VHD {00000000-0000-0000-0000-000000000001}",
            "Data.vhdx VHDX {" + std::string(kUuid) + "}" }));
    // Not a base instance: its template and pristine disk stay.
    EXPECT_EQ(utlTestReadFile(f / "Android.krel.in"), machineXml("Data.vdi", "VDI"));
    EXPECT_TRUE(fs::exists(f / "Data_orig.vdi"));
    EXPECT_FALSE(fs::exists(f / "Data_orig.vhdx"));
}

TEST_F(UtlMigrate, BaseInstanceConvertsTemplateAndPristineDisk)
{
    const fs::path f = instance("Pie64", "Data.vdi", true);
    EXPECT_EQ(utlMigrateDataDiskToVhdx("Pie64"), 0);
    EXPECT_EQ(toolRuns().size(), 3u);
    EXPECT_EQ(toolRuns()[2],
        "clonemedium " + (f / "Data_orig.vdi").string() + " " + (f / "Data_orig.vhdx").string()
            + " --format VHDX");
    EXPECT_EQ(utlTestReadFile(f / "Data.vhdx"), "user data of Pie64");
    EXPECT_EQ(utlTestReadFile(f / "Data_orig.vhdx"), "pristine data");
    EXPECT_FALSE(fs::exists(f / "Data.vdi"));
    EXPECT_FALSE(fs::exists(f / "Data_orig.vdi"));
    EXPECT_EQ(disksOf(f / "Android.krel.in")[1], "Data.vhdx VHDX {" + std::string(kUuid) + "}");
    EXPECT_EQ(disksOf(f / "Pie64.krel")[1], "Data.vhdx VHDX {" + std::string(kUuid) + "}");
}

// A tool that fails (also half-way, leaving a partial target) or hangs never
// costs the old disk. The runtime's service, which would hold the disk, is
// stopped before the first tool runs.
TEST_F(UtlMigrate, FailingToolLeavesTheOldDisk)
{
    UtlTestProcesses procs;
    const struct {
        const char* controls;
        size_t runs;
        int toolWaitMs; // 0: the default wait
    } cases[] = {
        { R"({"clonemedium": {"exitCode": 3, "writeTarget": true}})", 1, 0 },
        { R"({"clonemedium": {"exitCode": 3}})", 1, 0 },
        { R"({"sethduuid": {"exitCode": 2}})", 2, 0 },
        // A hanging tool is ended after the (shortened) wait; on a loaded
        // machine it may be ended before it logged its run.
        { R"({"clonemedium": {"sleepMs": 60000}})", 1, 500 },
    };
    for (const auto& c : cases) {
        const fs::path f = instance("Pie64", "Data.vdi", true);
        utlTestWriteFile(controls(), c.controls);
        fs::remove(calls());
        utlSetMigrateToolWaitMsForTest(c.toolWaitMs);
        const pid_t service = procs.spawn("KrelSVC", kboTestRoot().string());
        EXPECT_NE(utlMigrateDataDiskToVhdx("Pie64"), 0) << c.controls;
        EXPECT_TRUE(procs.killed(service)) << c.controls;
        if (c.toolWaitMs)
            EXPECT_LE(toolRuns().size(), c.runs) << c.controls;
        else
            EXPECT_EQ(toolRuns().size(), c.runs) << c.controls;
        EXPECT_EQ(utlTestReadFile(f / "Data.vdi"), "user data of Pie64") << c.controls;
        EXPECT_FALSE(fs::exists(f / "Data.vhdx")) << c.controls;
        EXPECT_EQ(utlTestReadFile(f / "Pie64.krel"), machineXml("Data.vdi", "VDI")) << c.controls;
        // The base instance's pristine disk and template are not touched.
        EXPECT_TRUE(fs::exists(f / "Data_orig.vdi")) << c.controls;
        EXPECT_EQ(utlTestReadFile(f / "Android.krel.in"), machineXml("Data.vdi", "VDI")) << c.controls;
    }
}

// The runtime's service cannot be stopped (the process table cannot be
// read): it may hold the disk, so nothing is converted.
TEST_F(UtlMigrate, AServiceThatCannotBeStoppedChangesNothing)
{
    const fs::path f = instance("Pie64", "Data.vdi", true);
    utlSetProcDirForTest((data / "no-process-table").string());
    EXPECT_EQ(utlMigrateDataDiskToVhdx("Pie64"), XERR_FAILURE);
    utlSetProcDirForTest("");
    EXPECT_FALSE(fs::exists(calls()));
    EXPECT_EQ(utlTestReadFile(f / "Data.vdi"), "user data of Pie64");
    EXPECT_EQ(utlTestReadFile(f / "Pie64.krel"), machineXml("Data.vdi", "VDI"));
    EXPECT_EQ(utlTestReadFile(f / "Android.krel.in"), machineXml("Data.vdi", "VDI"));
}

// The runtime's manager starts the service again while it works: the
// service is stopped once more after the tools, before the files change.
TEST_F(UtlMigrate, AServiceTheToolsStartedIsStoppedAgain)
{
    UtlTestProcesses procs;
    const fs::path f = instance("Pie64_6", "Data.vdi");
    const fs::path release = data / "release-sethduuid";
    utlTestWriteFile(controls(), R"({"sethduuid": {"holdUntil": ")" + release.string() + R"("}})");
    int rc = -100;
    std::thread migration([&] { rc = utlMigrateDataDiskToVhdx("Pie64_6"); });
    // The identifier command runs (held): the service comes up meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const auto runsLogged = [] {
        const std::string log = utlTestReadFile(calls());
        return std::count(log.begin(), log.end(), '\n');
    };
    while (runsLogged() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const pid_t service = procs.spawn("KrelSVC", kboTestRoot().string());
    utlTestWriteFile(release, "");
    migration.join();
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(procs.killed(service));
    EXPECT_EQ(disksOf(f / "Pie64_6.krel")[1], "Data.vhdx VHDX {" + std::string(kUuid) + "}");
}

// The disk is converted but the machine file cannot be saved (the disk is
// full): the machine file still names the old disk, so the old disk stays.
// The next run, with room again, finishes the migration.
TEST_F(UtlMigrate, AMachineFileThatCannotBeSavedKeepsTheOldDisk)
{
    const fs::path f = instance("Pie64_5", "Data.vdi");
    // A machine file larger than the room left; the disk and the tool's log fit.
    std::string machine = machineXml("Data.vdi", "VDI");
    machine.replace(machine.find("<Machine name=\"x\">"), 18,
        "<Machine name=\"x\" description=\"" + std::string(8192, 'd') + "\">");
    utlTestWriteFile(f / "Pie64_5.krel", machine);
    {
        KboTestFileSizeLimit full(4096);
        EXPECT_EQ(utlMigrateDataDiskToVhdx("Pie64_5"), XERR_IO);
    }
    EXPECT_EQ(toolRuns().size(), 2u); // converted and given its identifier
    EXPECT_EQ(utlTestReadFile(f / "Data.vdi"), "user data of Pie64_5");
    EXPECT_EQ(utlTestReadFile(f / "Pie64_5.krel"), machine);

    EXPECT_EQ(utlMigrateDataDiskToVhdx("Pie64_5"), 0);
    EXPECT_FALSE(fs::exists(f / "Data.vdi"));
    EXPECT_EQ(utlTestReadFile(f / "Data.vhdx"), "user data of Pie64_5");
    EXPECT_EQ(disksOf(f / "Pie64_5.krel")[1], "Data.vhdx VHDX {" + std::string(kUuid) + "}");
}

TEST_F(UtlMigrate, LeftoverTargetOfAnUnfinishedRunIsReplaced)
{
    const fs::path f = instance("Pie64_3", "Data.vdi");
    utlTestWriteFile(f / "Data.vhdx", "half");
    EXPECT_EQ(utlMigrateDataDiskToVhdx("Pie64_3"), 0);
    EXPECT_EQ(utlTestReadFile(f / "Data.vhdx"), "user data of Pie64_3");
    EXPECT_FALSE(fs::exists(f / "Data.vdi"));
}

TEST_F(UtlMigrate, TooLittleFreeSpaceChangesNothing)
{
    const fs::path f = instance("Pie64", "Data.vdi", true);
    struct statvfs vfs { };
    ASSERT_EQ(statvfs(data.c_str(), &vfs), 0);
    // A sparse disk of the free space over 1.05: more than its size is free,
    // but less than 1.1 times its size.
    const double avail = static_cast<double>(vfs.f_bavail) * static_cast<double>(vfs.f_frsize);
    const off_t size = static_cast<off_t>(avail / 1.05);
    ASSERT_EQ(truncate((f / "Data.vdi").c_str(), size), 0);
    // Should the space check let it through, the tool fails at once rather
    // than fill the disk with a copy.
    utlTestWriteFile(controls(), R"({"clonemedium": {"exitCode": 3}})");
    EXPECT_EQ(utlMigrateDataDiskToVhdx("Pie64"), XERR_NOSPC);
    EXPECT_FALSE(fs::exists(calls()));
    EXPECT_TRUE(fs::exists(f / "Data.vdi"));
    EXPECT_EQ(utlTestReadFile(f / "Pie64.krel"), machineXml("Data.vdi", "VDI"));
    EXPECT_EQ(utlTestReadFile(f / "Android.krel.in"), machineXml("Data.vdi", "VDI"));
    EXPECT_TRUE(fs::exists(f / "Data_orig.vdi"));
    fs::remove(f / "Data.vdi");
}

TEST_F(UtlMigrate, BadInput)
{
    const fs::path f = instance("Pie64_4", "Data.vdi");
    utlTestWriteFile(f / "Pie64_4.krel", "<Krel><unclosed>");
    EXPECT_EQ(utlMigrateDataDiskToVhdx("Pie64_4"), XERR_INVAL);
    EXPECT_TRUE(fs::exists(f / "Data.vdi"));
    EXPECT_FALSE(fs::exists(calls()));

    // A machine file whose data disk has no identifier.
    utlTestWriteFile(
        f / "Pie64_4.krel", "<Krel><HardDisk location=\"Data.vdi\" format=\"VDI\" uuid=\"{\"/></Krel>");
    EXPECT_EQ(utlMigrateDataDiskToVhdx("Pie64_4"), 0);
    EXPECT_TRUE(fs::exists(f / "Data.vdi"));
    EXPECT_FALSE(fs::exists(calls()));

    for (const char* name : { "", ".", "..", "../Pie64_4", "a/b", "a\\b" })
        EXPECT_EQ(utlMigrateDataDiskToVhdx(name), XERR_INVAL) << name;
}

} // namespace
