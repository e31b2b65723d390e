// What of a key combination reaches the guest: a combination the player
// takes sends none of its keys, any other key brings the modifiers before
// it, a modifier alone comes as a tap.
#include "plr/PlrInput.h"

#include "ui/input/UiInputTypes.h"
#include "ui/input/UiKeys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrKeyHold_test {

namespace {

constexpr int kUp = 40, kA = 41, kWin = 72; // any keys that are not modifiers, and WinCmd
constexpr int D = UI_KEY_DOWN, U = UI_KEY_UP;

struct Step {
    int type, code;
    bool taken = false; // the player takes this press
};

// Plays the steps through a hold; what the guest got, as "+code" and "-code".
std::string guestGets(const std::vector<Step>& steps, PlrKeyHold& hold)
{
    std::string got;
    const auto send = [&](int type, int code, uint16_t) {
        got += (got.empty() ? "" : " ") + std::string(type == D ? "+" : "-") + std::to_string(code);
    };
    for (const Step& s : steps) {
        if (s.taken)
            hold.taken(s.code);
        else
            hold.key(s.type, s.code, 0, send);
    }
    return got;
}

TEST(PlrKeyHold, ACombinationThePlayerTakesSendsNoneOfItsKeys)
{
    const int C = UI_KEY_CTRL, S = UI_KEY_SHIFT, A = UI_KEY_ALT;
    struct Case {
        const char* what;
        std::vector<Step> steps;
        const char* guest;
    };
    const Case cases[] = {
        { "Ctrl+Shift+Up taken", { { D, C }, { D, S }, { D, kUp, true }, { U, kUp }, { U, S }, { U, C } },
            "" },
        { "released in another order, with repeats",
            { { D, S }, { D, S }, { D, C }, { D, kUp, true }, { D, kUp, true }, { U, C }, { U, kUp },
                { U, S } },
            "" },
        { "Shift+A is the guest's", { { D, S }, { D, kA }, { U, kA }, { U, S } }, "+6 +41 -41 -6" },
        { "modifiers before the key in their order",
            { { D, C }, { D, A }, { D, kA }, { U, A }, { U, C }, { U, kA } }, "+7 +8 +41 -8 -7 -41" },
        { "a modifier alone is a tap", { { D, S }, { D, S }, { U, S } }, "+6 -6" },
        { "after a shortcut the same modifiers go on to a new press",
            { { D, C }, { D, kUp, true }, { U, kUp }, { U, C }, { D, kWin }, { U, kWin } }, "+72 -72" },
        { "the taken modifiers stay away after another key",
            { { D, C }, { D, kUp, true }, { U, kUp }, { D, kA }, { U, kA }, { U, C } }, "+41 -41" },
        { "a key the player took once reaches the guest when pressed as the guest's",
            { { D, kUp, true }, { U, kUp }, { D, kUp }, { U, kUp } }, "+40 -40" },
    };
    for (const Case& c : cases) {
        PlrKeyHold hold;
        EXPECT_EQ(guestGets(c.steps, hold), c.guest) << c.what;
    }
}

TEST(PlrKeyHold, AMouseButtonBringsTheWaitingModifiersAndFocusLossForgetsThem)
{
    PlrKeyHold hold;
    std::string got;
    const auto send
        = [&](int type, int code, uint16_t) { got += (type == D ? "+" : "-") + std::to_string(code) + " "; };
    hold.key(D, UI_KEY_SHIFT, 0, send);
    EXPECT_EQ(got, "");
    hold.flush(send); // Shift+click
    EXPECT_EQ(got, "+6 ");
    hold.key(U, UI_KEY_SHIFT, 0, send);
    EXPECT_EQ(got, "+6 -6 ");

    got.clear();
    hold.key(D, UI_KEY_CTRL, 0, send);
    hold.clear(); // the release goes to another window
    hold.key(D, kA, 0, send);
    EXPECT_EQ(got, "+41 ");
}

} // namespace

} // namespace PlrKeyHold_test
