#pragma once
// The requirement rules' tests: a data and an install directory of their
// own, a configuration with the instance current, the module's state reset.
#include "grm/Grm.h"
#include "grm/GrmState.h"

#include "conf/Conf.h"
#include "gcall/Gcall.h"
#include "testkit/KboTest.h"
#include "testkit/XplTestLog.h"
#include "utl/UtlDirs.h"
#include "xpl/Xreg.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

class GrmEnv : public ::testing::Test {
protected:
    void SetUp() override
    {
        grmResetForTest();
        ASSERT_TRUE(xregWriteString(
            XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_DATA_DIR, kboTestMakeDir("data").string()));
        ASSERT_TRUE(xregWriteString(XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_INSTALL_DIR,
            kboTestMakeDir("install").string()));
        utlResetDirCachesForTest();
        // Actions run on the GUI thread; without a guest its calls are staged.
        gcallMarkGuiThread();
        gcallSetGuiWait(std::chrono::milliseconds(0));
        openConf(instance());
    }
    void TearDown() override
    {
        grmResetForTest();
        confFini();
        utlResetDirCachesForTest();
        gcallResetForTest();
    }
    virtual std::string instance() const { return "Pie64"; }
    // A fresh configuration file, the instance created and current; the
    // rules' instance name follows.
    void openConf(const std::string& name, const std::string& lines = "")
    {
        confFini();
        const std::string file = (kboTestMakeDir("conf") / "kestrabox.conf").string();
        std::ofstream(file) << lines;
        confInit(file, false, false);
        confCreateInstance(name);
        ASSERT_EQ(confSetCurrentInstance(name), 0);
        setInstanceName(name);
    }
    static void setInstanceName(const std::string& name)
    {
        std::lock_guard lock(grmState().mutex);
        grmState().instanceName = name;
    }

    XplTestLog log_ { XplTestLogEcho::none };
};
