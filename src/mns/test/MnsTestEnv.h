#pragma once
// A product data folder of the test's own, where the macro folder lives.

#include "conf/Conf.h"
#include "mns/MnsStore.h"
#include "testkit/KboTest.h"
#include "utl/UtlDirs.h"
#include "xpl/Xreg.h"

#include <QByteArray>

#include <filesystem>
#include <fstream>
#include <string>

// Registers a fresh data folder with a configuration file of confText.
inline std::filesystem::path mnsTestDataDir(const std::string& confText = "")
{
    const std::filesystem::path data = kboTestMakeDir("data");
    xregWriteString(XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_DATA_DIR, data.string());
    utlResetDirCachesForTest();
    std::ofstream(data / kConfFileName) << confText;
    confInit((data / kConfFileName).string(), false, false);
    return data;
}

inline void mnsTestWrite(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string mnsTestRead(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
