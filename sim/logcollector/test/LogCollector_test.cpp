// The problem-report tool run as the player runs it, in this test's root.
#include "testkit/KboTest.h"
#include "xpl/Xproc.h"
#include "xpl/Xroot.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs the tool for instance with one long extra argument, under a file size
// limit of limitBlocks 512-byte blocks ("unlimited" for none); its exit code.
int runCollector(const std::string& instance, const std::string& limitBlocks)
{
    const std::string tool = (kboTestInstallDir() / "QV-LogCollector").string();
    // SIGXFSZ is ignored so that a write past the limit fails as on a full disk.
    const std::vector<std::string> argv
        = { "/bin/sh", "-c", "trap '' XFSZ; ulimit -f \"$1\"; shift; exec \"$@\"", "sh", limitBlocks, tool,
              "-instance=" + instance, "-bootFailure", "-silent", std::string(3000, 'a') };
    XprocHandle h;
    int code = -1;
    if (xprocCreate(&h, argv) != 0 || xprocWaitFor(&h, 20000, &code) != 0) {
        xprocKill(&h, 99);
        xprocWait(&h, nullptr);
        return -1;
    }
    return code;
}

// The report folders of instance.
std::vector<fs::path> reportsOf(const std::string& instance)
{
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(xplRunDir()) / "problem-reports", ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->path().filename().string().ends_with("-" + instance))
            out.push_back(it->path());
    }
    return out;
}

TEST(LogCollector, OnlyACompleteReportIsNamedReportJson)
{
    // With room, the report is whole, arguments and all.
    ASSERT_EQ(runCollector("Roomy", "unlimited"), 0);
    std::vector<fs::path> reports = reportsOf("Roomy");
    ASSERT_EQ(reports.size(), 1u);
    const boost::json::value report = boost::json::parse(kboTestReadFile(reports[0] / "report.json"));
    EXPECT_EQ(report.at("instance").as_string(), "Roomy");
    EXPECT_EQ(report.at("arguments").as_array().back().as_string(), std::string(3000, 'a'));
    EXPECT_FALSE(fs::exists(reports[0] / "report.json.tmp"));

    // The disk fills after 1 KB, half way through the report: no report.json,
    // no temporary file, and the tool says it failed.
    EXPECT_EQ(runCollector("Full", "2"), 1);
    reports = reportsOf("Full");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(fs::exists(reports[0] / "report.json"));
    EXPECT_FALSE(fs::exists(reports[0] / "report.json.tmp"));
}

} // namespace
