/*
 * Gives each conf test its own directory and a closed store to start from. SetUp closes whatever
 * an earlier test left open, empties the captured log and derives the paths; initWith then writes
 * the file before opening it, and TearDown closes the store again.
 */
#include "ConfTestUtil.h"

#include <fstream>
#include <sstream>

namespace {

// Installs the capturing logger before any test runs; it stays for the
// whole process.
class LogEnvironment : public testing::Environment {
public:
    void SetUp() override { static XplTestLog log(XplTestLogEcho::errors); }
};
const testing::Environment* const gEnv = testing::AddGlobalTestEnvironment(new LogEnvironment);

} // namespace

std::string confTestReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void confTestWriteFile(const std::filesystem::path& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

void ConfTest::SetUp()
{
    confFini();
    XplTestLog::clear();
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    // Test Foo.Bar gets the directory name "Foo.Bar", so suites that share a test name stay apart.
    dir_ = kboTestMakeDir(std::string(info->test_suite_name()) + "." + info->name());
    path_ = (dir_ / "kestrabox.conf").string();
}

void ConfTest::TearDown() { confFini(); }

int ConfTest::initWith(const std::string& content)
{
    confTestWriteFile(path_, content);
    return confInit(path_, false, false);
}
