#include "ConfTestUtil.h"

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

namespace {

std::mutex gLogMutex;
std::vector<std::string> gLog;

int captureIsEnabled(int, int) { return 1; }

int captureWrite(int level, int, const char*, const char*, int, const char* format, ...)
{
    char buf[8192];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof(buf), format, ap);
    va_end(ap);
    static const char* const kLetters = "EWIDV";
    // Errors also go to stderr, where death tests look for the last words.
    if (level == XLOG_LEVEL_E)
        fprintf(stderr, "%s\n", buf);
    std::lock_guard lock(gLogMutex);
    gLog.push_back(std::string(1, kLetters[level]) + " " + buf);
    return 0;
}

// Installs the capturing logger before any test runs.
class LogEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        static const XlogFuncs funcs = { captureIsEnabled, captureWrite };
        xlogLibInit(&funcs, "");
    }
};
const testing::Environment* const gEnv = testing::AddGlobalTestEnvironment(new LogEnvironment);

} // namespace

std::vector<std::string> confTestLogLines()
{
    std::lock_guard lock(gLogMutex);
    return gLog;
}

void confTestClearLog()
{
    std::lock_guard lock(gLogMutex);
    gLog.clear();
}

bool confTestLogHas(const std::string& text)
{
    std::lock_guard lock(gLogMutex);
    for (const std::string& line : gLog)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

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
    confTestClearLog();
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    dir_ = kboTestMakeDir(std::string(info->test_suite_name()) + "." + info->name());
    path_ = (dir_ / "kestrabox.conf").string();
}

void ConfTest::TearDown() { confFini(); }

int ConfTest::initWith(const std::string& content)
{
    confTestWriteFile(path_, content);
    return confInit(path_, false, false);
}
