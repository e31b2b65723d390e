// The simulated Android's screenshot: the player's TakeScreenshot gets a PNG
// file of the screen in front in the shared folder and OnScreenshotSaved
// naming it. The apps' screens: the game's text field and its focus.
#include "simguest/SimguestApps.h"

#include "SimguestAndroidTest.h"
#include "simguest/SimguestPipe.h"
#include "simguest/SimguestPng.h"
#include "testkit/KboTest.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

uint32_t be32(const std::vector<uint8_t>& b, size_t at)
{
    // PNG numbers are big-endian. Each byte is widened before its shift, since a top byte of 0x80
    // or more would not fit a signed int. The caller makes sure that four bytes are there.
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | uint32_t(b[at + 3]);
}

// The RGBA pixels of a PNG file as simguestEncodePng writes it (one IDAT,
// rows without filtering); empty when the file is not of that form.
std::vector<uint8_t> decodePng(const std::vector<uint8_t>& file, uint32_t* width, uint32_t* height)
{
    static const uint8_t kSignature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    // 8 bytes of signature and 25 of the IHDR chunk: length 4, type 4, data 13, CRC 4. The size is
    // tested first so that the comparison cannot read past a short file.
    if (file.size() < 8 + 25 || !std::equal(std::begin(kSignature), std::end(kSignature), file.begin()))
        return {};
    std::vector<uint8_t> packed;
    // 12 bytes are the smallest chunk, with length, type and CRC but no data; a shorter rest ends
    // the loop.
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t len = be32(file, at);
        const std::string type(file.begin() + long(at + 4), file.begin() + long(at + 8));
        // The length comes from the file, so it is checked before the CRC and the copy below read
        // that many bytes.
        if (at + 12 + len > file.size())
            return {};
        // Every chunk's CRC covers its type and data.
        if (crc32_z(0, file.data() + at + 4, len + 4) != be32(file, at + 8 + len))
            return {};
        // The size is passed out at once, so a file refused further down may still have set width
        // and height.
        if (type == "IHDR") {
            *width = be32(file, at + 8);
            *height = be32(file, at + 12);
        } else if (type == "IDAT") {
            packed.insert(packed.end(), file.begin() + long(at + 8), file.begin() + long(at + 8 + len));
        }
        at += 12 + len;
    }
    // Each packed row has one filter byte before its pixels. For 3 x 2 pixels a row is 12 bytes
    // and the whole is (12 + 1) * 2 = 26.
    const size_t row = size_t(*width) * 4;
    std::vector<uint8_t> raw((row + 1) * *height);
    // Goes in as the room in the buffer and comes back as the bytes written. Too much data makes
    // uncompress fail, and too little shows in the comparison with raw.size().
    uLongf rawSize = raw.size();
    if (uncompress(raw.data(), &rawSize, packed.data(), packed.size()) != Z_OK || rawSize != raw.size())
        return {};
    std::vector<uint8_t> rgba;
    for (size_t y = 0; y < *height; ++y) {
        // Filter type 0 means the row's bytes are the pixels themselves; any other type would need
        // undoing, which this decoder does not do.
        if (raw[y * (row + 1)] != 0)
            return {};
        // Copies the row without its filter byte: at width 3, row 1 is bytes 14 to 25 of the raw
        // data.
        rgba.insert(
            rgba.end(), raw.begin() + long(y * (row + 1) + 1), raw.begin() + long((y + 1) * (row + 1)));
    }
    return rgba;
}

TEST(SimguestPng, PixelsComeBackWholeAndWrongSizesGiveNoFile)
{
    // Width and height differ so that a swap would show, and the 24 bytes, 0 to 161 in steps of 7,
    // are all different so that a misplaced one would too.
    std::vector<uint8_t> rgba(3 * 2 * 4);
    for (size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = uint8_t(i * 7);
    uint32_t w = 0, h = 0;
    EXPECT_EQ(decodePng(simguestEncodePng(3, 2, rgba), &w, &h), rgba);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(h, 2u);
    // 3 x 3 needs 36 bytes and the picture has 24.
    EXPECT_TRUE(simguestEncodePng(3, 3, rgba).empty());
    EXPECT_TRUE(simguestEncodePng(0, 2, {}).empty());
    // The product of -3 and -2 is 6, which fits the 24 bytes, so a check of the product alone
    // would let this through; each side has to be tested.
    EXPECT_TRUE(simguestEncodePng(-3, -2, rgba).empty());
}

class SimguestScreenshotTest : public SimguestAndroidTest {
protected:
    void addServices(SimguestHcall& hcall, SimguestGcall& gcall) override
    {
        shared = kboTestMakeDir("shared");
        // The driver is not told of the folder here, because one test first needs a guest without
        // it. A test that wants files calls setSharedFolder through guest->run.
        apps = &guest->addDriver<SimguestApps>(*guest, hcall, gcall, nullptr);
    }

    // Takes a screenshot: the file's name, from the journal (empty when none came).
    std::string screenshot()
    {
        // Both waits below start from here, so an earlier screenshot is not taken for this one and
        // the order of the two records does not matter.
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
        // EXPECT_TRUE does not end the function, so a missing report must not be dereferenced.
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
        // These stay 0 if the file is missing or unreadable, so the size checks report it as well
        // as the empty pixels.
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
    // The wait also keeps the order: were the folder set before this request was handled, the
    // request could still produce a file and spoil the count at the end.
    EXPECT_TRUE(guest->journal().waitFor("apps", "no-screenshot", SIMGUEST_WAIT, before));

    guest->run([&](Simguest&) { apps->setSharedFolder(shared.string()); });
    const std::string home = screenshot();
    ASSERT_TRUE(home.starts_with("Screenshot_") && home.ends_with(".png")) << home;
    EXPECT_EQ(pixelsOf(home), SimguestPipe::homeScreenPixels(640, 360));

    const SimguestApp game = simguestDefaultApps()[2];
    ASSERT_EQ(gcallLaunchActivityRpc(game.package, game.activity, ""), 0);
    // The launch call returning 0 does not mean that the game is in front yet, and a screenshot
    // taken too early would show the home screen.
    ASSERT_TRUE(guest->journal().waitFor(
        [&](const SimguestEvent& e) {
            return e.source == "apps" && e.kind == "front" && e.text == game.package;
        },
        SIMGUEST_WAIT));
    const std::string shot = screenshot();
    // Equal names would mean that the second picture had replaced the first.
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
        // Each key is an extended one: prefix and make code, then prefix and the code with its top
        // bit set. Home is E0 10 E0 90, and back is E0 6A E0 EA.
        for (const uint8_t b : { uint8_t(0xE0), code, uint8_t(0xE0), uint8_t(code | 0x80) })
            guest->journal().add({ "input", "key", "", b, {} });
    };
    for (const uint8_t key : { uint8_t(0x10), uint8_t(0x6A) }) {
        SCOPED_TRACE(int(key));
        const size_t launched = guest->journal().size();
        // Launched anew in each round, since the key of the round before has put the launcher in
        // front.
        ASSERT_EQ(gcallLaunchActivityRpc(game.package, game.activity, ""), 0);
        // Waits until the game is displayed, so that the key finds it in front.
        ASSERT_FALSE(sent("OnActivityDisplayed", launched).empty());
        const size_t from = guest->journal().size();
        press(0x19); // recent apps: stays
        press(key);
        // The third text is the package that was in front before, here the game.
        EXPECT_EQ(sent("OnActivityDisplayed", from),
            SimguestHcallMessage(SimguestHcallOnActivityDisplayed)
                .s(home.package)
                .s(home.activity)
                .s(game.package)
                .bytes());
        // Once: the home key on the home screen reports nothing more.
        const size_t after = guest->journal().size();
        press(key);
        // Absence can be shown just by waiting, so this takes the full 200 ms in each passing
        // round.
        EXPECT_FALSE(guest->journal().waitFor(
            [&](const SimguestEvent& e) { return e.source == "apps" && e.kind == "front"; },
            std::chrono::milliseconds(200), after));
    }
}

// Android's recent apps: the key brings back the app left last once the
// host allows its launch (as from the recent apps); refused, it stays away.
TEST_F(SimguestScreenshotTest, TheRecentAppsKeyBringsBackTheAppLeftLastWhenTheHostAllows)
{
    const SimguestApp game = simguestDefaultApps()[2];
    const SimguestApp home = simguestDefaultApps()[0];
    const auto press = [&](uint8_t code) {
        for (const uint8_t b : { uint8_t(0xE0), code, uint8_t(0xE0), uint8_t(code | 0x80) })
            guest->journal().add({ "input", "key", "", b, {} });
    };
    size_t from = guest->journal().size();
    ASSERT_EQ(gcallLaunchActivityRpc(game.package, game.activity, ""), 0);
    ASSERT_FALSE(sent("OnActivityDisplayed", from).empty());
    from = guest->journal().size();
    // Going home is what makes the game the app left last, which the recent apps key then asks
    // for.
    press(0x10); // home
    ASSERT_FALSE(sent("OnActivityDisplayed", from).empty());
    // Refused comes first because the allowed round puts the game in front. It also shows that a
    // refusal does not make the guest forget which app was left.
    for (const bool allowed : { false, true }) {
        SCOPED_TRACE(allowed);
        // Has to be set before the key, as it decides the host's answer to the question the key
        // sets off.
        launchAllowed = allowed;
        from = guest->journal().size();
        press(0x19);
        // The host is asked in both rounds; just what follows its answer differs.
        EXPECT_EQ(sent("IsAppLaunchAllowed", from),
            SimguestHcallMessage(SimguestHcallIsAppLaunchAllowed).s(game.package).b(true).bytes());
        // The allowed round ends as soon as the game is in front, while the refused one has to
        // wait out its 200 ms.
        const auto front = guest->journal().waitFor(
            [&](const SimguestEvent& e) {
                return e.source == "apps" && e.kind == "front" && e.text == game.package;
            },
            allowed ? SIMGUEST_WAIT : std::chrono::milliseconds(200), from);
        ASSERT_EQ(front.has_value(), allowed);
    }
    // Here "from" still belongs to the last round, the allowed one, so the rounds cannot be
    // swapped without changing this check.
    EXPECT_EQ(sent("OnActivityDisplayed", from),
        SimguestHcallMessage(SimguestHcallOnActivityDisplayed)
            .s(game.package)
            .s(game.activity)
            .s(home.package)
            .bytes());
}

// The game's text field: a finger on it puts the guest in text-edit mode;
// Enter, Escape, the input method's enter, a finger elsewhere or leaving the
// game end it, each telling the host once. The screenshot shows the focus.
TEST_F(SimguestScreenshotTest, AGamesTextFieldTakesTheFocusUntilEnterATapElsewhereOrHome)
{
    guest->run([&](Simguest&) { apps->setSharedFolder(shared.string()); });
    const SimguestApp game = simguestDefaultApps()[2];
    // The test relies on the places in the default list: app 2 has a text field and app 0, the
    // launcher, has none.
    ASSERT_TRUE(game.textField);
    const SimguestApp home = simguestDefaultApps()[0];
    ASSERT_FALSE(home.textField);
    constexpr int32_t kMax = 0x7FFF;
    int fx, fy, fw, fh;
    // Asking for the field on a screen of kMax by kMax gives its place directly in touch units, so
    // the touches below need no scaling.
    SimguestApps::textFieldRect(kMax, kMax, &fx, &fy, &fw, &fh);
    // Input records as the input driver journals them.
    const auto touch = [&](int32_t x, int32_t y) {
        // Four leading bytes, left 0 here, and then eight for each slot: x and y as 32-bit
        // numbers.
        std::vector<uint8_t> d(4 + 8 * SIMGUEST_INPUT_SLOTS);
        for (int i = 0; i < SIMGUEST_INPUT_SLOTS; ++i) {
            // Just slot 0 ever holds a finger, so a new position without a lift between is the
            // same finger moving.
            const int32_t px = i == 0 ? x : SIMGUEST_INPUT_FREE, py = i == 0 ? y : SIMGUEST_INPUT_FREE;
            std::memcpy(d.data() + 4 + 8 * i, &px, 4);
            std::memcpy(d.data() + 8 + 8 * i, &py, 4);
        }
        guest->journal().add({ "input", "touch", "", x == SIMGUEST_INPUT_FREE ? 0 : 1, d });
    };
    const auto lift = [&] { touch(SIMGUEST_INPUT_FREE, SIMGUEST_INPUT_FREE); };
    const auto key = [&](uint8_t code) { guest->journal().add({ "input", "key", "", code, {} }); };
    const auto text = [&](const std::string& t) {
        guest->journal().add({ "input", "text", t, int64_t(t.size()), {} });
    };
    const auto onField = [&] { touch(fx + fw / 2, fy + fh / 2); };
    // What the host was told so far, as "1" and "0", once the guest thread
    // has taken every record given.
    const auto told = [&] {
        // The empty call serves as a barrier: once it has run, the records added before it have
        // been handled, and the journal can be read without a timeout.
        EXPECT_TRUE(guest->run([](Simguest&) {}));
        // The whole journal is read each time, so the string grows from step to step and a message
        // sent twice shows as an extra digit. A "?" stands for a payload that is neither true nor
        // false.
        std::string out;
        for (const SimguestEvent& e : guest->journal().snapshot())
            if (e.source == "hcall" && e.kind == "sent" && e.text == "OnTextEditModeChanged")
                out += e.data == SimguestHcallMessage(SimguestHcallOnTextEditModeChanged).b(true).bytes()
                    ? "1"
                    : e.data == SimguestHcallMessage(SimguestHcallOnTextEditModeChanged).b(false).bytes()
                    ? "0"
                    : "?";
        return out;
    };

    // On the home screen the field's place is no field.
    onField();
    lift();
    EXPECT_EQ(told(), "");
    ASSERT_EQ(gcallLaunchActivityRpc(game.package, game.activity, ""), 0);
    ASSERT_TRUE(guest->journal().waitFor(
        [&](const SimguestEvent& e) {
            return e.source == "apps" && e.kind == "front" && e.text == game.package;
        },
        SIMGUEST_WAIT));

    // The steps build on each other: each starts with the focus the one before left, and "told" is
    // everything since the test began. They cannot be reordered or removed singly.
    const struct {
        const char* what;
        std::function<void()> act;
        const char* told;
    } steps[] = {
        { "a finger on the field", onField, "1" },
        { "lifted, typing and another finger on it keep it",
            [&] {
                lift();
                key(0x1E);
                text("s_a_e dl=0 en=0 cp=1");
                onField();
                lift();
            },
            "1" },
        { "Enter", [&] { key(0x1C); }, "10" },
        { "Enter again: told once", [&] { key(0x1C); }, "10" },
        { "on the field, then the finger moves off and lifts",
            [&] {
                onField();
                // The finger went down on the field and then moves above it. That is no new tap,
                // so the focus stays and just the "1" of going down is added.
                touch(fx + fw / 2, fy - 100);
                lift();
            },
            "101" },
        { "a finger on the field's left edge keeps it", [&] { touch(fx, fy + fh / 2), lift(); }, "101" },
        { "a finger elsewhere", [&] { touch(fx + fw + 1, fy + fh / 2), lift(); }, "1010" },
        { "on it again, Escape", [&] { onField(), lift(), key(0x01); }, "101010" },
        { "on it again, the input method's enter", [&] { onField(), lift(), text("s__e dl=0 en=1 cp=0"); },
            "10101010" },
        { "on it again, Android's home key",
            [&] {
                onField();
                lift();
                // The prefix makes the next code the home key. The game loses the front and its
                // field the focus, which the host must hear of as well.
                key(0xE0);
                key(0x10);
            },
            "1010101010" },
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        EXPECT_EQ(told(), s.told);
    }
    // The game left with its field: the launcher is in front.
    ASSERT_TRUE(guest->journal().waitFor(
        [&](const SimguestEvent& e) { return e.source == "apps" && e.kind == "front" && e.value == 1; },
        SIMGUEST_WAIT));
    // Behind the home screen the game's field takes nothing.
    onField();
    lift();
    // Unchanged from the last step: a tap at the field's place reaches the launcher, not the game
    // behind it.
    EXPECT_EQ(told(), "1010101010");
}

TEST_F(SimguestScreenshotTest, TheGamesScreenShowsItsTextFieldAndItsFocus)
{
    guest->run([&](Simguest&) { apps->setSharedFolder(shared.string()); });
    const SimguestApp game = simguestDefaultApps()[2];
    ASSERT_EQ(gcallLaunchActivityRpc(game.package, game.activity, ""), 0);
    ASSERT_TRUE(guest->journal().waitFor("apps", "front", SIMGUEST_WAIT));
    const std::vector<uint8_t> plain = pixelsOf(screenshot());
    // The last argument is the focus, so this is the game's screen with its field not focused.
    EXPECT_EQ(plain, SimguestApps::screenPixels(game, 640, 360, false));
    int fx, fy, fw, fh;
    // This time in pixels of the 640 x 360 screenshot, not in touch units.
    SimguestApps::textFieldRect(640, 360, &fx, &fy, &fw, &fh);
    // White inside, grey at its edge; the game's own colours around it.
    const auto at = [](const std::vector<uint8_t>& rgba, int x, int y) {
        const uint8_t* p = &rgba[(size_t(y) * 640 + size_t(x)) * 4];
        // Packs red, green and blue as 0xRRGGBB and leaves out alpha, so the colours below can be
        // written as plain hex numbers.
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    // The three points are the middle of the field, its leftmost column, which is already the
    // border, and the column just outside it.
    EXPECT_EQ(at(plain, fx + fw / 2, fy + fh / 2), 0xffffffu);
    EXPECT_EQ(at(plain, fx, fy + fh / 2), 0x9e9e9eu);
    EXPECT_NE(at(plain, fx - 1, fy + fh / 2), 0xffffffu);

    std::vector<uint8_t> d(4 + 8 * SIMGUEST_INPUT_SLOTS);
    for (int i = 0; i < SIMGUEST_INPUT_SLOTS; ++i) {
        // Half across and three quarters down: 16383 and 24575 of 32767, about pixel (320, 270) on
        // this screen, which has to lie in the field for the focus to come.
        const int32_t x = i ? SIMGUEST_INPUT_FREE : 0x7FFF / 2, y = i ? SIMGUEST_INPUT_FREE : 0x7FFF * 3 / 4;
        std::memcpy(d.data() + 4 + 8 * i, &x, 4);
        std::memcpy(d.data() + 8 + 8 * i, &y, 4);
    }
    guest->journal().add({ "input", "touch", "", 1, d });
    // Without this wait the screenshot could be taken before the touch was handled and show the
    // field without focus.
    ASSERT_TRUE(guest->journal().waitFor("apps", "fieldFocus", SIMGUEST_WAIT));
    const std::vector<uint8_t> focused = pixelsOf(screenshot());
    EXPECT_EQ(focused, SimguestApps::screenPixels(game, 640, 360, true));
    // One pixel in from the left edge, where the unfocused field has no ring to show.
    EXPECT_EQ(at(focused, fx + 1, fy + fh / 2), 0x1e88e5u); // the focus ring
    EXPECT_NE(focused, plain);
}

TEST_F(SimguestScreenshotTest, EffectControlsArePrintedAndAnUpgradeIsReportedOnce)
{
    // Set while the guest is already running, so the test needs the variable to be read when a
    // control arrives and not at start-up. The final 1 replaces a value that the environment may
    // already hold.
    setenv("KBO_TEST_GUEST_EFFECT_UPGRADE", "com.game", 1);
    const size_t from = guest->journal().size();
    ASSERT_EQ(gcallClipwrightEffectControlRpc(10, "user-1", "tok-9"), 0);
    ASSERT_EQ(gcallClipwrightEffectControlRpc(5, "com.home", ""), 0); // another package: no upgrade
    // The package equals the variable's value, so this control sets off the one upgrade message.
    ASSERT_EQ(gcallClipwrightEffectControlRpc(5, "com.game", ""), 0);
    EXPECT_EQ(sent("ClipwrightEffectControl", from),
        SimguestHcallMessage(SimguestHcallClipwrightEffectControl).i(102).s("effects").s("").bytes());
    // The same control again is printed like the first but must not send a second upgrade; the
    // count below checks this.
    ASSERT_EQ(gcallClipwrightEffectControlRpc(5, "com.game", ""), 0);
    // Also the end mark: its record is the one with value 1 that the wait below looks for, so the
    // four controls before it should be in the journal by then.
    ASSERT_EQ(gcallClipwrightEffectControlRpc(1, "fx", "Boom"), 0);
    ASSERT_TRUE(guest->journal().waitFor(
        [](const SimguestEvent& e) { return e.source == "apps" && e.kind == "effect" && e.value == 1; },
        SIMGUEST_WAIT, from));
    // Removed just after the last control was handled, so that it holds for all of them and does
    // not reach later tests in the same process.
    unsetenv("KBO_TEST_GUEST_EFFECT_UPGRADE");
    std::vector<std::string> lines;
    int upgrades = 0;
    for (const SimguestEvent& e : guest->journal().snapshot(from)) {
        if (e.source == "apps" && e.kind == "effect")
            lines.push_back(e.text);
        // The condition adds 1 or 0, which makes this a count of the upgrade messages.
        upgrades += e.source == "hcall" && e.kind == "sent" && e.text == "ClipwrightEffectControl";
    }
    // A line is the control's number and its two texts. An empty second text leaves a trailing
    // space, and the second text of control 10 is printed as "***" while that of control 1 is
    // shown as it is.
    EXPECT_EQ(lines,
        (std::vector<std::string> { "effects: 10 user-1 ***", "effects: 5 com.home ", "effects: 5 com.game ",
            "effects: 5 com.game ", "effects: 1 fx Boom" }));
    EXPECT_EQ(upgrades, 1);
}

} // namespace
