// The colour filter of the app in front: its file, lookup, gate and share "0".

#include "gfilter/Gfilter.h"

#include "conf/Conf.h"
#include "testkit/KboTest.h"
#include "testkit/KboTestData.h"
#include "testkit/XplTestLog.h"
#include "utl/UtlDirs.h"
#include "xcs/XcsUser.h"
#include "xpl/Xreg.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

constexpr const char* kPkg = "com.kestrabox.neonracer";

const std::map<std::string, float> kDefaults = { { "hueAdjustment", 0 }, { "red", 1 }, { "green", 1 },
    { "blue", 1 }, { "brightness", 0 }, { "contrast", 1 }, { "saturation", 1 }, { "tint", 0 } };

class GfilterTest : public testing::Test {
protected:
    void SetUp() override
    {
        data = kboTestDataFolder("gfilter", "kbo.feature.clipwright=\"1\"\n");
        ASSERT_FALSE(data.empty());
        gfilterResetForTest();
        ASSERT_EQ(gfilterInit(), 0);
        shared = fs::path(utlGetSharedFolderDir());
        XplTestLog::clear();
    }
    fs::path put(const fs::path& relative, const std::string& text)
    {
        const fs::path p = shared / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    fs::path own(const std::string& package = kPkg) { return fs::path("Gfilter") / (package + ".filter"); }
    fs::path user(const std::string& package = kPkg)
    {
        return fs::path("CsUsers") / xcsUserGetHash() / "Gfilter" / (package + ".filter");
    }

    XplTestLog log;
    fs::path data;
    fs::path shared;
};

} // namespace

TEST_F(GfilterTest, initSetsTheFolderAndDefaultsAndCreatesNothing)
{
    EXPECT_EQ(g_gfilter.gfilterFolder, shared / "Gfilter");
    EXPECT_EQ(gfilterValues().parameters, kDefaults);
    EXPECT_FALSE(fs::exists(shared / "Gfilter"));
    EXPECT_FALSE(fs::exists(data / "Client" / "Assets" / "ColorFilters"));
}

TEST_F(GfilterTest, aFileSetsTheModeAndTheEightParameters)
{
    put(own(), "1 0.5 1 1 1 0 1 1 0 and whatever follows\n");
    gfilterOnActivityDisplayed(kPkg);
    const GfilterValues v = gfilterValues();
    EXPECT_EQ(v.mode, 1);
    EXPECT_EQ(v.parameters,
        (std::map<std::string, float> { { "hueAdjustment", 0.5f }, { "red", 1 }, { "green", 1 },
            { "blue", 1 }, { "brightness", 0 }, { "contrast", 1 }, { "saturation", 1 }, { "tint", 0 } }));
    EXPECT_TRUE(XplTestLog::contains(std::string("GFILTER I: gfilterOnActivityDisplayed: package ") + kPkg));
    EXPECT_TRUE(XplTestLog::contains("GFILTER I: gfilterLoadCfg: "));

    // The user's file comes before the module's own.
    put(user(), "3 -0.25 0.5 0.75 1.5 0.1 1.2 0.8 0.3");
    gfilterOnActivityDisplayed(kPkg);
    EXPECT_EQ(gfilterValues().mode, 3);
    EXPECT_EQ(gfilterValues().parameters.at("blue"), 1.5f);
    EXPECT_EQ(gfilterValues().parameters.at("tint"), 0.3f);
}

TEST_F(GfilterTest, badFilesLeaveModeZeroAndTheDefaults)
{
    struct Case {
        const char* name;
        std::string text;
        const char* error; // null: no line
    } cases[] = {
        { "eight numbers", "1 0.5 1 1 1 0 1 1", "GFILTER E: sscanf_s failed for " },
        { "empty", "", "GFILTER E: sscanf_s failed for " },
        { "words", "mode one", "GFILTER E: sscanf_s failed for " },
        { "binary", std::string("\x01\x00\xff\xfe 1 2 3", 9), "GFILTER E: sscanf_s failed for " },
        { "cut by a zero", std::string("1 0.5 1 1\0 1 0 1 1 0", 20), "GFILTER E: sscanf_s failed for " },
        { "not finite", "1 nan 1 1 1 0 1 1 0", "GFILTER E: sscanf_s failed for " },
        { "huge", "1 0.5 1 1 1 0 1 1 0" + std::string(8192, ' '), "GFILTER E: read failed for " },
    };
    for (const Case& c : cases) {
        put(own(), "2 1 2 3 4 5 6 7 8");
        gfilterOnActivityDisplayed(kPkg);
        ASSERT_EQ(gfilterValues().mode, 2) << c.name;
        XplTestLog::clear();
        put(own(), c.text);
        gfilterOnActivityDisplayed(kPkg);
        EXPECT_EQ(gfilterValues().mode, 0) << c.name;
        EXPECT_EQ(gfilterValues().parameters, kDefaults) << c.name;
        EXPECT_TRUE(XplTestLog::contains(c.error))
            << c.name << ": " << ::testing::PrintToString(XplTestLog::formatted());
    }
    // A missing file is silent; a file reached through a link is refused.
    fs::remove(shared / own());
    XplTestLog::clear();
    gfilterOnActivityDisplayed(kPkg);
    EXPECT_FALSE(XplTestLog::contains("GFILTER E"));
    std::ofstream(data / "host.filter") << "5 1 1 1 1 1 1 1 1";
    fs::create_symlink(data / "host.filter", shared / own());
    gfilterOnActivityDisplayed(kPkg);
    EXPECT_EQ(gfilterValues().mode, 0);
    EXPECT_TRUE(XplTestLog::contains("GFILTER E: read failed for "));
}

TEST_F(GfilterTest, theGateKeepsTheParametersButZeroesTheMode)
{
    put(own(), "4 0.5 1 1 1 0 1 1 0");
    gfilterOnActivityDisplayed(kPkg);
    ASSERT_EQ(gfilterValues().mode, 4);
    confSetBool("kbo.feature.clipwright", false);
    EXPECT_FALSE(gfilterIsEnabled(kPkg));
    put(own(), "6 0.9 1 1 1 0 1 1 0");
    gfilterOnActivityDisplayed("com.other");
    EXPECT_EQ(g_gfilter.package, "com.other");
    EXPECT_EQ(gfilterValues().mode, 0);
    EXPECT_EQ(gfilterValues().parameters.at("hueAdjustment"), 0.5f); // as they were
}

TEST_F(GfilterTest, sharedFiltersAndShareZero)
{
    put(own(), "1 0 1 1 1 0 1 1 0");
    put(own("com.other"), "2 0 1 1 1 0 1 1 0");
    put(fs::path("Share") / "X7" / "Gfilter" / (std::string(kPkg) + ".filter"), "7 0 1 1 1 0 1 1 0");
    gfilterOnGetShareData("X7", kPkg);
    EXPECT_TRUE(XplTestLog::contains(std::string("GFILTER I: [gfilterOnGetShareData] csid:X7, pkg:") + kPkg));
    gfilterOnActivityDisplayed(kPkg);
    EXPECT_EQ(gfilterValues().mode, 7);
    gfilterOnActivityDisplayed("com.other");
    EXPECT_EQ(gfilterValues().mode, 2);
    // Nothing below another share: the defaults, without a word.
    gfilterOnGetShareData("Y8", kPkg);
    XplTestLog::clear();
    gfilterOnActivityDisplayed(kPkg);
    EXPECT_EQ(gfilterValues().mode, 0);
    EXPECT_FALSE(XplTestLog::contains("GFILTER E"));
    // "0" closes the gate for the package at once.
    gfilterOnGetShareData("X7", kPkg);
    gfilterOnActivityDisplayed(kPkg);
    ASSERT_EQ(gfilterValues().mode, 7);
    gfilterOnGetShareData("0", kPkg);
    EXPECT_EQ(gfilterValues().mode, 0);
    EXPECT_FALSE(gfilterIsEnabled(kPkg));
    EXPECT_TRUE(gfilterIsEnabled("com.other"));
    // Names that leave their folder are refused.
    gfilterOnGetShareData("../X7", kPkg);
    EXPECT_EQ(g_gfilter.csid, "0");
    EXPECT_TRUE(XplTestLog::contains("GFILTER E: gfilterOnGetShareData: refused share id [../X7]"));
    gfilterOnActivityDisplayed("../Gfilter/x");
    EXPECT_TRUE(XplTestLog::contains("GFILTER E: gfilterLoadCfg: refused package [../Gfilter/x]"));
}

TEST_F(GfilterTest, aReportBeforeInitFindsTheSharedFolder)
{
    // A fast guest's first app may come before the start-up reaches gfilterInit.
    g_gfilter.sharedFolder.clear();
    g_gfilter.gfilterFolder.clear();
    put(own(), "9 0 1 1 1 0 1 1 0");
    gfilterOnActivityDisplayed(kPkg);
    EXPECT_EQ(gfilterValues().mode, 9);
}
