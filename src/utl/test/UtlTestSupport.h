#pragma once
// Helpers shared by the utl tests: the capturing log (XplTestLog), registry
// set-up of the product's directories, and small file helpers.

#include "testkit/XplTestLog.h"
#include "utl/UtlDirs.h"
#include "xpl/Xlog.h"
#include "xpl/Xreg.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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
