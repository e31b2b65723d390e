// The simulated package manager against the player's InstallApk: a package
// in the shared folder is installed and reported (OnAppInstalled, then
// OnInstallApkCompleted); a second install of it is an update; a file that
// is no package, a missing file and a name outside the folder fail.
#include "simguest/SimguestApps.h"

#include "SimguestAndroidTest.h"
#include "testkit/KboTest.h"

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// One stored zip entry: its local header and data (what the guest reads).
std::string storedEntry(const std::string& name, const std::string& data)
{
    std::string out;
    // Writes the low byte first, as zip wants it: 0x4b50 comes out as 0x50, 0x4b, which is "PK",
    // and 0x0403 as 3, 4.
    const auto u16 = [&](uint32_t v) {
        out += static_cast<char>(v & 0xff);
        out += static_cast<char>(v >> 8 & 0xff);
    };
    u16(0x4b50); // signature "PK\3\4"
    u16(0x0403);
    u16(10); // version needed
    u16(0); // flags
    u16(0); // method: stored
    u16(0); // time
    u16(0); // date
    // Both CRC halves stay 0 whatever the data is, so the install test needs a reader that does
    // not compare the CRC.
    u16(0); // crc
    u16(0);
    // A size is a 32-bit field, but just its low half is filled and the high half is a fixed 0.
    // The data must therefore stay below 65536 bytes, or the header would name too small a size.
    u16(static_cast<uint32_t>(data.size())); // compressed size
    u16(0);
    u16(static_cast<uint32_t>(data.size())); // size
    u16(0);
    u16(static_cast<uint32_t>(name.size()));
    u16(0); // extra
    // Fifteen 16-bit values make the 30-byte header. With an extra length of 0 the name follows at
    // once and then the data, so entries can be joined by plain string concatenation.
    return out + name + data;
}

class SimguestInstallTest : public SimguestAndroidTest {
protected:
    void addServices(SimguestHcall& hcall, SimguestGcall& gcall) override
    {
        // The folder has to be made before its path is handed to the driver in the next statement.
        shared = kboTestMakeDir("shared");
        guest->addDriver<SimguestApps>(*guest, hcall, gcall, nullptr).setSharedFolder(shared.string());
    }

    fs::path shared;
};

TEST_F(SimguestInstallTest, APackageIsInstalledAndReportedThenUpdated)
{
    // The manifest comes second on purpose: to reach it, a reader has to step over "classes.dex"
    // by the sizes in its header. The stream is a temporary, so the file is flushed and closed
    // before the guest is asked to read it.
    std::ofstream(shared / "Kbo-5game.apk", std::ios::binary)
        << storedEntry("classes.dex", "x")
        << storedEntry("AndroidManifest.xml",
               R"(<manifest package="com.example.drop" android:versionCode="7" android:versionName="2.1" android:label="Drop Game"/>)");
    // Both rounds install the same file. The order matters, because the second is an update just
    // because the first left the package installed.
    for (const bool update : { false, true }) {
        SCOPED_TRACE(update);
        const size_t from = guest->journal().size();
        ASSERT_EQ(gcallInstallApkRpc("Kbo-5game.apk", "a1", "apk_dragdrop"), 0);
        // The manifest gives package, version and label. The activity and the picture name are
        // built from the package, while "apk_dragdrop" and "a1" are the call's own arguments
        // coming back.
        EXPECT_EQ(sent("OnAppInstalled", from),
            SimguestHcallMessage(SimguestHcallOnAppInstalled)
                .s("com.example.drop")
                .s("com.example.drop.MainActivity")
                .s("Drop Game")
                .i(7)
                .s("2.1")
                .s("com.example.drop.png")
                .s("apk_dragdrop")
                .b(update)
                .b(false)
                .s("a1")
                .bytes());
        EXPECT_EQ(sent("OnInstallApkCompleted", from),
            SimguestHcallMessage(SimguestHcallOnInstallApkCompleted)
                .i(0)
                .s("Kbo-5game.apk")
                .s("")
                .s("a1")
                .s("com.example.drop")
                .bytes());
    }
}

TEST_F(SimguestInstallTest, WhatIsNoPackageFails)
{
    std::ofstream(shared / "text.apk") << "not a zip";
    // This one is a well-formed zip entry with a manifest, so the package name, with its ";" and
    // spaces, is the reason to fail.
    std::ofstream(shared / "bad.apk", std::ios::binary)
        << storedEntry("AndroidManifest.xml", R"(<manifest package="com.bad;rm -rf"/>)");
    fs::create_directories(shared / "dir.apk");
    for (const char* file : { "text.apk", "bad.apk", "dir.apk", "missing.apk", "../text.apk" }) {
        SCOPED_TRACE(file);
        const size_t from = guest->journal().size();
        // The call itself is accepted with 0 even for a bad file; the failure arrives later in the
        // completion message.
        ASSERT_EQ(gcallInstallApkRpc(file, "a2", "s"), 0);
        // The file name comes back as it was given, even "../text.apk", and the package stays
        // empty since none was found.
        EXPECT_EQ(sent("OnInstallApkCompleted", from),
            SimguestHcallMessage(SimguestHcallOnInstallApkCompleted)
                .i(-2)
                .s(file)
                .s("INSTALL_FAILED_INVALID_APK")
                .s("a2")
                .s("")
                .bytes());
    }
}

TEST(SimguestAppList, LabelsOfAnyTextRoundTrip)
{
    // The layout of the list, byte for byte, for a plain app.
    EXPECT_EQ(SimguestApps::appsJson({ { "a.b", "a.b.Main", "Plain", 3, "0.3", true, 0 } }),
        R"({"apps": [{"package": "a.b", "activity": "a.b.Main", "appLabel": "Plain", "versionCode": 3, )"
        R"("versionName": "0.3", "isHomeApp": true}]})");

    // The length 19 keeps the fifth label from ending at its inner NUL. It counts 18 written
    // characters and the literal's closing zero, so that label ends in a NUL too.
    const std::vector<std::string> labels = {
        "Tab\there",
        "Two\nlines\r\n",
        "Say \"hi\" \\ back\\",
        "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xAE", // é, two CJK characters, an emoji
        std::string("nul\0bell\x07 and del\x7F", 19),
        "",
    };
    std::vector<SimguestApp> apps;
    for (size_t i = 0; i < labels.size(); ++i)
        apps.push_back({ "p" + std::to_string(i), "p.A", labels[i], 1, labels[i], false, 0 });
    // Each label also serves as the version name, so the escaping of both fields is tested with
    // the same text.
    const std::string text = SimguestApps::appsJson(apps);
    boost::system::error_code ec;
    const boost::json::value list = boost::json::parse(text, ec);
    ASSERT_FALSE(ec) << ec.message() << ": " << text;
    const boost::json::array& got = list.at("apps").as_array();
    ASSERT_EQ(got.size(), labels.size());
    for (size_t i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(got[i].at("appLabel").as_string(), labels[i]) << i;
        EXPECT_EQ(got[i].at("versionName").as_string(), labels[i]) << i;
    }
}

} // namespace

TEST(SimguestAppList, TheTestControlsExtraGameJoinsTheImagesAppsOnlyWhenPlain)
{
    // Counted at run time, so the test holds when the image's own list of apps grows or shrinks.
    const size_t image = simguestDefaultApps().size();
    // Text after the colon is the label; without a colon the package name doubles as the label.
    // The long digit label has 41 characters and is refused.
    const struct {
        const char* extra;
        const char* package; // nullptr: nothing added
        const char* label;
    } cases[] = {
        { nullptr, nullptr, nullptr }, { "", nullptr, nullptr },
        { "com.local.puzzle", "com.local.puzzle", "com.local.puzzle" },
        { "com.local.puzzle:Local Puzzle", "com.local.puzzle", "Local Puzzle" },
        { "puzzle", nullptr, nullptr }, // no "."
        { "com.local.puzzle.", nullptr, nullptr }, { "../com.local", nullptr, nullptr },
        { "com.local/x", nullptr, nullptr }, { "com.local.p\"q", nullptr, nullptr },
        { "com.local.puzzle:", nullptr, nullptr }, // an empty label
        { "com.local.puzzle:Two\nlines", nullptr, nullptr },
        { "com.local.puzzle:12345678901234567890123456789012345678901", nullptr, nullptr },
        { "com.kestrabox.neonracer:Again", nullptr, nullptr }, // already there
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra ? c.extra : "(none)");
        const std::vector<SimguestApp> apps = simguestImageApps(c.extra);
        ASSERT_EQ(apps.size(), image + (c.package ? 1 : 0));
        // With nothing added, the last app is one of the image's own and must not be compared.
        if (!c.package)
            continue;
        const SimguestApp& game = apps.back();
        EXPECT_EQ(game.package, c.package);
        EXPECT_EQ(game.label, c.label);
        EXPECT_EQ(game.activity, std::string(c.package) + ".MainActivity");
        EXPECT_FALSE(game.isHomeApp);
    }
}
