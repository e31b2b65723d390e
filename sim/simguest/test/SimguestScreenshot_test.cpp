// The simulated Android's screenshot: the player's TakeScreenshot gets a PNG
// file of the screen in front in the shared folder and OnScreenshotSaved
// naming it.
#include "simguest/SimguestApps.h"

#include "SimguestAndroidTest.h"
#include "simguest/SimguestPipe.h"
#include "simguest/SimguestPng.h"
#include "testkit/KboTest.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

uint32_t be32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | uint32_t(b[at + 3]);
}

// The RGBA pixels of a PNG file as simguestEncodePng writes it (one IDAT,
// rows without filtering); empty when the file is not of that form.
std::vector<uint8_t> decodePng(const std::vector<uint8_t>& file, uint32_t* width, uint32_t* height)
{
    static const uint8_t kSignature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    if (file.size() < 8 + 25 || !std::equal(std::begin(kSignature), std::end(kSignature), file.begin()))
        return {};
    std::vector<uint8_t> packed;
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t len = be32(file, at);
        const std::string type(file.begin() + long(at + 4), file.begin() + long(at + 8));
        if (at + 12 + len > file.size())
            return {};
        // Every chunk's CRC covers its type and data.
        if (crc32_z(0, file.data() + at + 4, len + 4) != be32(file, at + 8 + len))
            return {};
        if (type == "IHDR") {
            *width = be32(file, at + 8);
            *height = be32(file, at + 12);
        } else if (type == "IDAT") {
            packed.insert(packed.end(), file.begin() + long(at + 8), file.begin() + long(at + 8 + len));
        }
        at += 12 + len;
    }
    const size_t row = size_t(*width) * 4;
    std::vector<uint8_t> raw((row + 1) * *height);
    uLongf rawSize = raw.size();
    if (uncompress(raw.data(), &rawSize, packed.data(), packed.size()) != Z_OK || rawSize != raw.size())
        return {};
    std::vector<uint8_t> rgba;
    for (size_t y = 0; y < *height; ++y) {
        if (raw[y * (row + 1)] != 0)
            return {};
        rgba.insert(
            rgba.end(), raw.begin() + long(y * (row + 1) + 1), raw.begin() + long((y + 1) * (row + 1)));
    }
    return rgba;
}

TEST(SimguestPng, PixelsComeBackWholeAndWrongSizesGiveNoFile)
{
    std::vector<uint8_t> rgba(3 * 2 * 4);
    for (size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = uint8_t(i * 7);
    uint32_t w = 0, h = 0;
    EXPECT_EQ(decodePng(simguestEncodePng(3, 2, rgba), &w, &h), rgba);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(h, 2u);
    EXPECT_TRUE(simguestEncodePng(3, 3, rgba).empty());
    EXPECT_TRUE(simguestEncodePng(0, 2, {}).empty());
    EXPECT_TRUE(simguestEncodePng(-3, -2, rgba).empty());
}

class SimguestScreenshotTest : public SimguestAndroidTest {
protected:
    void addServices(SimguestHcall& hcall, SimguestGcall& gcall) override
    {
        shared = kboTestMakeDir("shared");
        apps = &guest->addDriver<SimguestApps>(*guest, hcall, gcall, nullptr);
    }

    // Takes a screenshot: the file's name, from the journal (empty when none came).
    std::string screenshot()
    {
        const size_t from = guest->journal().size();
        EXPECT_EQ(gcallTakeScreenshotRpc(), 0);
        const auto e = guest->journal().waitFor(
            [](const SimguestEvent& e) { return e.source == "apps" && e.kind == "screenshot"; },
            SIMGUEST_WAIT, from);
        if (!e)
            return {};
        const auto report = guest->journal().waitFor(
            [](const SimguestEvent& e) {
                return e.source == "hcall" && e.kind == "sent" && e.text == "OnScreenshotSaved";
            },
            SIMGUEST_WAIT, from);
        EXPECT_TRUE(report);
        if (report) {
            EXPECT_EQ(report->data, SimguestHcallMessage(SimguestHcallOnScreenshotSaved).s(e->text).bytes());
        }
        return e->text;
    }
    std::vector<uint8_t> pixelsOf(const std::string& name)
    {
        std::ifstream in(shared / name, std::ios::binary);
        const std::vector<uint8_t> file(
            (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        uint32_t w = 0, h = 0;
        std::vector<uint8_t> rgba = decodePng(file, &w, &h);
        EXPECT_EQ(w, 640u);
        EXPECT_EQ(h, 360u);
        return rgba;
    }

    fs::path shared;
    SimguestApps* apps = nullptr;
};

TEST_F(SimguestScreenshotTest, TheScreenInFrontIsWrittenAndReported)
{
    // Without the shared folder nothing is written or reported.
    const size_t before = guest->journal().size();
    ASSERT_EQ(gcallTakeScreenshotRpc(), 0);
    EXPECT_TRUE(guest->journal().waitFor("apps", "no-screenshot", SIMGUEST_WAIT, before));

    guest->run([&](Simguest&) { apps->setSharedFolder(shared.string()); });
    const std::string home = screenshot();
    ASSERT_TRUE(home.starts_with("Screenshot_") && home.ends_with(".png")) << home;
    EXPECT_EQ(pixelsOf(home), SimguestPipe::homeScreenPixels(640, 360));

    const SimguestApp game = simguestDefaultApps()[2];
    ASSERT_EQ(gcallLaunchActivityRpc(game.package, game.activity, ""), 0);
    ASSERT_TRUE(guest->journal().waitFor(
        [&](const SimguestEvent& e) {
            return e.source == "apps" && e.kind == "front" && e.text == game.package;
        },
        SIMGUEST_WAIT));
    const std::string shot = screenshot();
    EXPECT_NE(shot, home);
    EXPECT_EQ(pixelsOf(shot), SimguestApps::screenPixels(game, 640, 360));
    // The refused one wrote nothing.
    EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator()), 2);
}

TEST_F(SimguestScreenshotTest, AndroidsHomeAndBackKeysBringTheLauncherBack)
{
    const SimguestApp game = simguestDefaultApps()[2];
    const SimguestApp home = simguestDefaultApps()[0];
    ASSERT_TRUE(home.isHomeApp);
    // The keyboard's bytes as the input driver journals them.
    const auto press = [&](uint8_t code) {
        for (const uint8_t b : { uint8_t(0xE0), code, uint8_t(0xE0), uint8_t(code | 0x80) })
            guest->journal().add({ "input", "key", "", b, {} });
    };
    for (const uint8_t key : { uint8_t(0x10), uint8_t(0x6A) }) {
        SCOPED_TRACE(int(key));
        const size_t launched = guest->journal().size();
        ASSERT_EQ(gcallLaunchActivityRpc(game.package, game.activity, ""), 0);
        ASSERT_FALSE(sent("OnActivityDisplayed", launched).empty());
        const size_t from = guest->journal().size();
        press(0x19); // recent apps: stays
        press(key);
        EXPECT_EQ(sent("OnActivityDisplayed", from),
            SimguestHcallMessage(SimguestHcallOnActivityDisplayed)
                .s(home.package)
                .s(home.activity)
                .s(game.package)
                .bytes());
        // Once: the home key on the home screen reports nothing more.
        const size_t after = guest->journal().size();
        press(key);
        EXPECT_FALSE(guest->journal().waitFor(
            [&](const SimguestEvent& e) { return e.source == "apps" && e.kind == "front"; },
            std::chrono::milliseconds(200), after));
    }
}

} // namespace
