// Key bindings: parsing key texts, matching key events against combinations
// with the key conflict map, and the pressed test.

#include "imap/ImapState.h"
#include "imap/records/ImapControl.h"
#include "imaptest/ImapTestKit.h"
#include "ui/keys/UiKeyCodes.h"

#include <gtest/gtest.h>

// Its own namespace: the test files of a binary compile as one unit.
namespace ImapKeys_test {

namespace {

// The first five numbers are key codes the parser yields for "Ctrl", "Shift", "A", "B" and "1".
// The last two are event types, passed as the type of a key event, so kDown = 1 never stands for a
// key.
constexpr int32_t kCtrl = 7, kShift = 6, kA = 46, kB = 47, k1 = 37, kDown = 1, kUp = 2;

// The text is split at "+" and blanks around a name are ignored. An empty piece before the last is
// dropped, so "Ctrl++A" gives two keys, but the last piece is kept even when empty. That is why ""
// still yields one entry, UI_KEY_NONE. An unknown name becomes UI_KEY_UNDEFINED in its place.
TEST(ImapKeys, ParseKeyCombo)
{
    struct Case {
        const char* text;
        ImapKeyCombo combo;
    } const cases[] = {
        { "Ctrl + Shift + A", { kCtrl, kShift, kA } },
        { "Ctrl+Shift+A", { kCtrl, kShift, kA } },
        { "Ctrl++A", { kCtrl, kA } },
        { "+A", { kA } },
        { "A+", { kA, UI_KEY_NONE } }, // a trailing "+" names the empty key
        { "", { UI_KEY_NONE } },
        { "  ", { UI_KEY_NONE } },
        { "ctrl + gamepada.1", { kCtrl, 172 } },
        { "Ctrl + Nonsense", { kCtrl, UI_KEY_UNDEFINED } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(imapParseKeyCombo(c.text), c.combo) << '"' << c.text << '"';

    // The list starts with a stale combination, which shows that parsing replaces the old content
    // instead of appending to it.
    ImapKeyList keys { { 99 } };
    imapParseKeys(keys, "Ctrl + A", "");
    EXPECT_EQ(keys, (ImapKeyList { { kCtrl, kA }, { UI_KEY_NONE } }));
    EXPECT_EQ(imapKeyComboToString(keys[0]), "Ctrl + A");
    EXPECT_EQ(imapKeyComboToString(keys[1]), "");
    EXPECT_EQ(imapKeyComboToString({}), "");
}

TEST(ImapKeys, ComboAdmitsKeyWithConflicts)
{
    ImapTestEngine engine;
    ImapLock lock(gImap->mutex);
    // Ctrl + 1 on one control, 1 on another; a three-key combination adds nothing.
    ImapKeyList withCtrl, plain, three, none;
    imapParseKeys(withCtrl, "Ctrl + 1", "");
    imapParseKeys(plain, "1", "B");
    imapParseKeys(three, "Ctrl + Shift + B", "");
    imapParseKeys(none, "", "");
    imapAddKeyConflicts(withCtrl);
    imapAddKeyConflicts(plain);
    imapAddKeyConflicts(three);
    // Registering the same binding twice must not list a partner twice. The pair is stored in both
    // directions, so either key finds the other.
    imapAddKeyConflicts(withCtrl); // again, as every control update does
    EXPECT_EQ(gImap->keyConflicts,
        (std::map<int32_t, std::vector<int32_t>> { { kCtrl, { k1 } }, { k1, { kCtrl } } }));

    struct Case {
        const char* what;
        std::set<int32_t> held;
        int32_t code, type;
        bool withCtrl, plain;
    } const cases[] = {
        { "1 alone fires the plain control", { k1 }, k1, kDown, true, true },
        { "Ctrl held: only the Ctrl + 1 control", { kCtrl, k1 }, k1, kDown, true, false },
        { "the key-up reaches both", { kCtrl }, k1, kUp, true, true },
        { "a partner of nothing admits its key whatever is held", { kCtrl, kShift, kB }, kB, kDown, true,
            true },
        { "other keys: only a combination of two or more", { kShift }, kShift, kDown, true, false },
        { "code 0 is never admitted", { UI_KEY_NONE }, UI_KEY_NONE, kDown, false, false },
    };
    for (const Case& c : cases) {
        gImap->pressedKeys = c.held;
        // Admission is looser than being pressed: a two-key combination admits any nonzero code,
        // even B or Shift, which Ctrl + 1 lacks. A single-key one needs its own key and, on
        // key-down, no held conflict partner: with Ctrl down, 1 is refused.
        const bool admitsWithCtrl = imapComboAdmitsKey(withCtrl[0], c.code, c.type);
        const bool admitsPlain
            = imapComboAdmitsKey(plain[0], c.code, c.type) || imapComboAdmitsKey(plain[1], c.code, c.type);
        EXPECT_EQ(admitsWithCtrl, c.withCtrl) << c.what;
        EXPECT_EQ(admitsPlain, c.plain) << c.what;
        // An empty binding admits nothing.
        EXPECT_FALSE(imapComboAdmitsKey(none[0], c.code, c.type)) << c.what;
        // A combination with no keys at all differs from none[0], which holds UI_KEY_NONE.
        EXPECT_FALSE(imapComboAdmitsKey({}, c.code, c.type)) << c.what;
    }
}

TEST(ImapKeys, PressedAndContained)
{
    ImapTestEngine engine;
    ImapLock lock(gImap->mutex);
    ImapKeyList keys;
    imapParseKeys(keys, "Ctrl + A", "B");
    ImapKeyList empty;
    imapParseKeys(empty, "", "A+");

    struct Case {
        std::set<int32_t> held;
        bool pressed;
    } const cases[] = {
        { {}, false },
        { { kCtrl }, false },
        { { kCtrl, kA }, true },
        { { kB }, true },
        { { kA, kShift }, false },
    };
    for (const Case& c : cases) {
        // One combination with all its keys held is enough: B alone passes, while A with Shift
        // fails because Ctrl is missing.
        gImap->pressedKeys = c.held;
        EXPECT_EQ(imapIsAnyComboPressed(keys), c.pressed) << c.held.size();
    }
    // The empty name can never be held, not even when a stray code 0 is.
    gImap->pressedKeys = { UI_KEY_NONE, kA };
    EXPECT_FALSE(imapIsAnyComboPressed(empty));
    // Without any keys, "all keys held" would be trivially true, so this case must give false
    // explicitly.
    EXPECT_FALSE(imapIsAnyComboPressed({ {}, {} }));

    // This looks only at the bindings: B is found although pressedKeys does not hold it now.
    EXPECT_TRUE(imapBindingsContainKey(keys, kA));
    EXPECT_TRUE(imapBindingsContainKey(keys, kB));
    EXPECT_FALSE(imapBindingsContainKey(keys, kShift));
}

} // namespace

} // namespace ImapKeys_test
