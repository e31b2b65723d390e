#include "PlrTestUtil.h"

#include "testkit/KboTest.h"
#include "utl/UtlDirs.h"
#include "xpl/Xreg.h"

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

fs::path plrTestInstallProduct(const std::string& confText)
{
    const fs::path data = kboTestRoot() / "data";
    fs::create_directories(data / "Logs");
    fs::create_directories(data / "Engine");
    xregWriteString(
        XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_INSTALL_DIR, kboTestInstallDir().string());
    xregWriteString(XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_DATA_DIR, data.string());
    utlResetDirCachesForTest();
    plrTestWriteFile(data / "kestrabox.conf", confText);
    return data;
}

std::string plrTestConfFor(const std::vector<std::string>& instances)
{
    std::string text;
    for (const std::string& inst : instances) {
        text += "kbo.instance." + inst + ".fb_width=\"1280\"\n";
        text += "kbo.instance." + inst + ".fb_height=\"720\"\n";
    }
    return text;
}

std::string plrTestReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void plrTestWriteFile(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}
