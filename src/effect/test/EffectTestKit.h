#pragma once
// What the effect tests share: a data folder of their own with a
// configuration store, a recorder of the messages that reach the guest and
// of the player's calls, and file helpers below the shared folder.

#include "conf/Conf.h"
#include "effect/Effect.h"
#include "effect/EffectRes.h"
#include "testkit/KboTest.h"
#include "testkit/KboTestData.h"
#include "testkit/XplTestLog.h"
#include "utl/UtlDirs.h"
#include "xcs/XcsUser.h"
#include "xpl/Xreg.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

// The guest's side: "code|first|second" per effect-control call, "shot" per
// screenshot request.
class RecordingGuest : public EffectGuest {
public:
    void effectControl(int code, const std::string& first, const std::string& second) override
    {
        std::lock_guard lock(mutex);
        calls.push_back(std::to_string(code) + "|" + first + "|" + second);
    }
    void takeScreenshot() override
    {
        std::lock_guard lock(mutex);
        calls.push_back("shot");
    }
    // Everything sent so far, and forgotten.
    Calls take()
    {
        effectWaitSent();
        std::lock_guard lock(mutex);
        Calls out;
        out.swap(calls);
        return out;
    }

private:
    std::mutex mutex;
    Calls calls;
};

class RecordingHost : public EffectHost {
public:
    void reloadScheme(const std::string& package) override { calls.push_back("scheme " + package); }
    void reloadGraphics(const std::string& package) override { calls.push_back("graphics " + package); }
    void showUpgradeFinished() override { calls.push_back("toast"); }
    Calls calls;
};

class EffectTest : public testing::Test {
protected:
    void SetUp() override
    {
        data = kboTestDataFolder("effect", "kbo.feature.clipwright=\"1\"\n");
        ASSERT_FALSE(data.empty());
        effectResetForTest();
        effectSetGuest(&guest);
        ASSERT_EQ(effectInit(&host), 0);
        shared = fs::path(utlGetSharedFolderDir());
        fs::create_directories(shared);
        guest.take();
        XplTestLog::clear();
    }
    void TearDown() override
    {
        effectResetForTest();
        effectSetGuest(nullptr);
    }

    // Writes text to the file below the shared folder, with its folders.
    fs::path put(const fs::path& relative, const std::string& text)
    {
        const fs::path p = shared / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    static std::string read(const fs::path& p) { return kboTestReadFile(p); }

    XplTestLog log;
    RecordingGuest guest;
    RecordingHost host;
    fs::path data;
    fs::path shared;
};
