#pragma once
// Helpers shared by the utl tests: log capture, registry set-up of the
// product's directories, and small file helpers.

#include "utl/UtlDirs.h"
#include "xpl/Xlog.h"
#include "xpl/Xreg.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

// Captures every log line (all levels) while it lives.
class UtlLogCapture {
public:
    UtlLogCapture()
    {
        saved_ = xlogGetFuncs();
        lines().clear();
        xlogGetFuncs() = XlogFuncs { enabled, write };
    }
    ~UtlLogCapture() { xlogGetFuncs() = saved_; }

    std::vector<std::string> all() const
    {
        std::lock_guard<std::mutex> lock(mutex());
        return lines();
    }
    bool contains(const std::string& text) const
    {
        for (const auto& l : all())
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> l;
        return l;
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static int enabled(int, int) { return 1; }
    static int write(int, int, const char*, const char*, int, const char* format, ...)
    {
        char buf[4096];
        va_list ap;
        va_start(ap, format);
        vsnprintf(buf, sizeof(buf), format, ap);
        va_end(ap);
        std::lock_guard<std::mutex> lock(mutex());
        lines().emplace_back(buf);
        return 0;
    }
    XlogFuncs saved_ {};
};

// Registers the data and install directories as the installer would.
inline void utlTestSetDirs(const std::filesystem::path& dataDir, const std::filesystem::path& installDir)
{
    ASSERT_TRUE(
        xregWriteString(XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_DATA_DIR, dataDir.string()));
    ASSERT_TRUE(xregWriteString(
        XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_INSTALL_DIR, installDir.string()));
    utlResetDirCachesForTest();
}

inline void utlTestWriteFile(const std::filesystem::path& p, const std::string& text)
{
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

inline std::string utlTestReadFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
