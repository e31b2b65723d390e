#pragma once
// The product's data folder for the tests of modules that read the
// settings, the shared folder and the signed-in user: a fresh folder below
// the test root registered as the data folder (the folder caches reset),
// its "kestrabox.conf" holding confText and opened as the configuration
// store, and no user signed in.
//
//   data = kboTestDataFolder("tmap", "kbo.feature.clipwright=\"1\"\n");
//   ASSERT_FALSE(data.empty());

#include "conf/Conf.h"
#include "testkit/KboTest.h"
#include "utl/UtlDirs.h"
#include "xcs/XcsUser.h"
#include "xpl/Xreg.h"

#include <filesystem>
#include <fstream>
#include <string>

// A folder named prefix and a number, new at each call; empty (and nothing
// set up) when it cannot be registered or the store cannot be opened.
inline std::filesystem::path kboTestDataFolder(const std::string& prefix, const std::string& confText)
{
    static int n = 0;
    const std::filesystem::path data = kboTestMakeDir(prefix + std::to_string(n++));
    if (!xregWriteString(XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_DATA_DIR, data.string()))
        return {};
    utlResetDirCachesForTest();
    std::ofstream(data / "kestrabox.conf") << confText;
    confFini();
    if (confInit((data / "kestrabox.conf").string(), false, false) != 0)
        return {};
    xcsUserSet("", "");
    return data;
}
