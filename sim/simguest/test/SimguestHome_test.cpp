// The guest's home screen: what its input changes (fingers, pressed apps,
// typed text) and the display size it reads from the host's properties.
#include "simguest/SimguestHome.h"
#include "simguest/SimguestPipe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kW = 640, kH = 360;

// An input driver's "touch" event: slot 0 at (x, y) in 0..0x7FFF, the rest free.
SimguestEvent touch(int32_t x, int32_t y)
{
    std::vector<uint8_t> d(132, 0);
    const uint32_t type = 2;
    std::memcpy(d.data(), &type, 4);
    for (int i = 0; i < 16; ++i) {
        const int32_t fx = i == 0 ? x : SimguestHome::kFree;
        const int32_t fy = i == 0 ? y : SimguestHome::kFree;
        std::memcpy(d.data() + 4 + 8 * i, &fx, 4);
        std::memcpy(d.data() + 8 + 8 * i, &fy, 4);
    }
    return { "input", "touch", "", 1, d };
}

SimguestEvent key(uint8_t code) { return { "input", "key", "", code, {} }; }
SimguestEvent text(const std::string& t) { return { "input", "text", t, int64_t(t.size()), {} }; }

// The RGBA pixel at (x, y).
uint32_t pixel(const std::vector<uint8_t>& rgba, int width, int x, int y)
{
    uint32_t v;
    std::memcpy(&v, &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4], 4);
    return v;
}

TEST(SimguestHome, AFingerOnAnAppPressesItAndShowsWhereItIs)
{
    SimguestHome home(kW, kH);
    const std::vector<uint8_t> idle = home.draw();
    ASSERT_EQ(idle.size(), size_t(kW) * kH * 4);

    int x, y, size;
    ASSERT_TRUE(home.appIconRect(1, &x, &y, &size)); // the second app of the grid
    const int cx = x + size / 2, cy = y + size / 2;
    EXPECT_TRUE(home.onInput(touch(cx * SimguestHome::kTouchMax / kW, cy * SimguestHome::kTouchMax / kH)));
    EXPECT_EQ(home.pressedApps(), std::vector<int> { 1 });
    const std::vector<uint8_t> pressed = home.draw();
    EXPECT_NE(pixel(pressed, kW, cx, cy), pixel(idle, kW, cx, cy));
    // Far from the finger nothing changed.
    EXPECT_EQ(pixel(pressed, kW, kW - 3, kH - 3), pixel(idle, kW, kW - 3, kH - 3));

    // The same table again changes nothing; lifting the finger brings the
    // screen back exactly.
    EXPECT_FALSE(home.onInput(touch(cx * SimguestHome::kTouchMax / kW, cy * SimguestHome::kTouchMax / kH)));
    EXPECT_TRUE(home.onInput(touch(SimguestHome::kFree, SimguestHome::kFree)));
    EXPECT_TRUE(home.pressedApps().empty());
    EXPECT_EQ(home.draw(), idle);
}

TEST(SimguestHome, ATurnedDisplayTakesTouchesOnTheUnturnedTouchScreen)
{
    // Portrait on a landscape panel: the touch screen keeps the panel's
    // axes, so the finger on an app comes turned the other way.
    struct Case {
        int turns;
        double u, v; // the touch, as fractions of the panel, for the app's centre (fx, fy)
    };
    constexpr int kPw = kH, kPh = kW; // the portrait screen
    int x, y, size;
    SimguestHome home(kPw, kPh);
    ASSERT_TRUE(home.appIconRect(6, &x, &y, &size));
    const double fx = (x + size / 2.0) / kPw, fy = (y + size / 2.0) / kPh;
    const Case cases[] = { { 1, 1 - fy, fx }, { 3, fy, 1 - fx } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.turns);
        SimguestHome turned(kPw, kPh);
        turned.setOrientation(c.turns);
        turned.onInput(touch(int32_t(c.u * SimguestHome::kTouchMax), int32_t(c.v * SimguestHome::kTouchMax)));
        EXPECT_EQ(turned.pressedApps(), std::vector<int> { 6 });
    }
    // Unturned, the same point of the panel is elsewhere on the screen.
    home.onInput(touch(int32_t((1 - fy) * SimguestHome::kTouchMax), int32_t(fx * SimguestHome::kTouchMax)));
    EXPECT_NE(home.pressedApps(), std::vector<int> { 6 });
}

TEST(SimguestHome, AFingerIsDrawnOnlyWhileShowTouchesIsOn)
{
    SimguestHome home(kW, kH);
    const std::vector<uint8_t> idle = home.draw();
    // A finger on the wallpaper, away from every app.
    const int fx = 6, fy = kH / 2;
    EXPECT_FALSE(home.onInput(touch(fx * SimguestHome::kTouchMax / kW, fy * SimguestHome::kTouchMax / kH)));
    EXPECT_TRUE(home.pressedApps().empty());
    EXPECT_EQ(home.draw(), idle) << "show touches is off at boot";

    const SimguestEvent on { "hcall", "showTouches", "", 1, {} };
    const SimguestEvent off { "hcall", "showTouches", "", 0, {} };
    EXPECT_TRUE(home.onInput(on)); // the finger appears
    EXPECT_FALSE(home.onInput(on));
    const std::vector<uint8_t> shown = home.draw();
    EXPECT_NE(pixel(shown, kW, fx, fy), pixel(idle, kW, fx, fy));
    EXPECT_EQ(pixel(shown, kW, kW - 3, kH - 3), pixel(idle, kW, kW - 3, kH - 3));

    EXPECT_TRUE(home.onInput(off));
    EXPECT_EQ(home.draw(), idle);
    // Without a finger the setting changes nothing to be seen.
    EXPECT_FALSE(home.onInput(touch(SimguestHome::kFree, SimguestHome::kFree)));
    EXPECT_FALSE(home.onInput(on));
}

TEST(SimguestHome, KeysAndInputMethodTextTypeIntoTheSearchField)
{
    SimguestHome home(kW, kH);
    struct Step {
        SimguestEvent event;
        bool changes;
        std::string typed;
    };
    const Step steps[] = {
        { key(0x23), true, "h" }, // H, set-1 make code
        { key(0x17), true, "hi" }, // I
        { key(0x97), false, "hi" }, // the release of I
        { key(0x39), true, "hi " }, // Space
        { key(0x0E), true, "hi" }, // Backspace
        { key(0x3B), false, "hi" }, // F1 types nothing
        { key(0xE0), false, "hi" }, // Android's home key: extended 0x10 (Q's code) ...
        { key(0x10), false, "hi" }, { key(0xE0), false, "hi" },
        { key(0x90), false, "hi" }, // ... and its release type nothing
        { key(0x10), true, "hiq" }, // Q itself still types
        { key(0x0E), true, "hi" }, { text("s_é_e dl=0 en=0 cp=1"), true, "hié" }, // composition text
        { text("s__e dl=1 en=0 cp=0"), true, "hi" }, // delete: the whole two-byte character
        { text("plain"), true, "hiplain" }, // a text record that is no composition
        { text("s__e dl=0 en=1 cp=0"), true, "" }, // enter ends the search
        { key(0x1C), false, "" }, // Enter on an empty field
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.event.kind + " " + s.event.text + " " + std::to_string(s.event.value));
        EXPECT_EQ(home.onInput(s.event), s.changes);
        EXPECT_EQ(home.typed(), s.typed);
    }
    // Other sources and kinds are not input.
    EXPECT_FALSE(home.onInput({ "hcall", "key", "", 0x23, {} }));
    EXPECT_FALSE(home.onInput({ "input", "gamepad", "1 2 3 0", 1, {} }));
}

TEST(SimguestHome, AFingerDownOnTheSearchFieldFocusesItAndElsewhereOrEnterEndsIt)
{
    SimguestHome home(kW, kH);
    int x, y, w, h;
    home.searchFieldRect(&x, &y, &w, &h);
    const auto at = [](int px, int py) {
        return touch(px * SimguestHome::kTouchMax / kW, py * SimguestHome::kTouchMax / kH);
    };
    const SimguestEvent up = touch(SimguestHome::kFree, SimguestHome::kFree);
    int ix, iy, size;
    ASSERT_TRUE(home.appIconRect(0, &ix, &iy, &size));
    struct Step {
        const char* what;
        SimguestEvent event;
        bool focused;
    };
    const Step steps[] = {
        { "down on the field", at(x + w / 2, y + h / 2), true },
        { "the finger moves off it", at(x + w / 2, y + h + 40), true }, // only a new finger decides
        { "lifted", up, true },
        { "typing keeps it", key(0x23), true },
        { "down on an app", at(ix + size / 2, iy + size / 2), false },
        { "lifted", up, false },
        { "down on the field's left end", at(x + 2, y + h / 2), true },
        { "lifted", up, true },
        { "Enter: the search is done", key(0x1C), false },
        { "down again", at(x + w - 2, y + h / 2), true },
        { "lifted", up, true },
        { "the input method's enter", text("s__e dl=0 en=1 cp=0"), false },
        { "down once more", at(x + w / 2, y + 1), true },
        { "lifted", up, true },
        { "down just above the field", at(x + w / 2, y - 2), false },
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        home.onInput(s.event);
        EXPECT_EQ(home.searchFocused(), s.focused);
    }
}

TEST(SimguestHome, TypedTextIsCutOnAWholeCharacter)
{
    SimguestHome home(kW, kH);
    // 62 bytes and a three-byte character: the cut at 64 bytes would split it.
    EXPECT_TRUE(home.onInput(text(std::string(62, 'a') + "\xE2\x82\xAC")));
    EXPECT_EQ(home.typed(), std::string(62, 'a'));
    EXPECT_TRUE(home.onInput(text("bcd")));
    EXPECT_EQ(home.typed(), std::string(62, 'a') + "bc");
    EXPECT_FALSE(home.onInput(key(0x1E))); // full: "a" does not fit
    EXPECT_EQ(home.typed().size(), SimguestHome::kMaxTyped);
}

TEST(SimguestHome, TheDisplaySizeComesFromTheHostsProperties)
{
    struct Case {
        const char* props;
        bool found;
        int width, height;
    };
    const Case cases[] = {
        { "kbo.dpi=240\nkbo.fb_height=720\nkbo.fb_width=1280\nkbo.oem=vyn\n", true, 1280, 720 },
        { "kbo.fb_width=1080\nkbo.fb_height=1920", true, 1080, 1920 }, // no final line end
        { "kbo.fb_width=1280\n", false, 0, 0 }, // no height
        { "kbo.fb_width=0\nkbo.fb_height=720\n", false, 0, 0 },
        { "kbo.fb_width=5000\nkbo.fb_height=720\n", false, 0, 0 }, // beyond a frame's side
        { "kbo.fb_width=12x\nkbo.fb_height=720\n", false, 0, 0 },
        { "xkbo.fb_width=800\nkbo.fb_height=600\n", false, 0, 0 }, // another key's tail
        { "", false, 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.props);
        int w = 0, h = 0;
        EXPECT_EQ(SimguestPipe::displaySizeFromProps(c.props, &w, &h), c.found);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
}

TEST(SimguestHome, EverySizeDrawsWithinItsPixels)
{
    // Portrait, tiny and large displays: the layout scales, nothing is drawn
    // outside (the vector has exactly the pixels of the size).
    for (auto [w, h] :
        { std::pair { 720, 1280 }, std::pair { 1, 1 }, std::pair { 33, 17 }, std::pair { 1920, 1080 } }) {
        SimguestHome home(w, h);
        home.onInput(touch(0, SimguestHome::kTouchMax)); // a finger at the very corner
        home.onInput(text("search"));
        EXPECT_EQ(home.draw().size(), size_t(w) * size_t(h) * 4) << w << "x" << h;
    }
}

} // namespace
