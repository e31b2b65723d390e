// Scheme activation, the built-in controls, image tags and the control
// update.

#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/ImapUtils.h"
#include "imap/records/ImapControls.h"
#include "imap/runtimes/ImapRaw.h"
#include "imap/runtimes/ImapRtTap.h"
#include "imap/runtimes/ImapRtZoom.h"
#include "imaptest/ImapTestKit.h"
#include "testkit/XplTestLog.h"
#include "ui/keys/UiInputTypes.h"
#include "ui/keys/UiKeyCodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <typeinfo>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace ImapActivate_test {

namespace {

using Lines = std::vector<std::string>;

void activate(const std::vector<ImapControl*>& controls, std::string_view package = "com.example.game")
{
    imapSetActivePackage(controls, package);
}

// The runtime types of the list, in order.
std::vector<ImapRtKind> kinds()
{
    // Built-in controls have runtimes in this list too, so the expected lists below name them
    // after the scheme's own.
    std::vector<ImapRtKind> out;
    for (const auto& rt : gImap->runtimes)
        out.push_back(rt->kind());
    return out;
}

using K = ImapRtKind;

// The active tags the effects were told of last, sorted.
std::vector<std::string> gHeardTags;
int hearTags(const ImapTagSet& tags)
{
    // Each call replaces what was heard before, so the checks see the latest report and not a sum
    // of them.
    gHeardTags.clear();
    for (const auto& [name, pos] : tags)
        gHeardTags.push_back(name);
    // Sorting frees the comparisons from the order in which the tag set is walked.
    std::sort(gHeardTags.begin(), gHeardTags.end());
    return 0;
}

// Goes from a one-tap scheme with its key held to an empty scheme, then checks what was reset and
// what the built-in records contain.
TEST(ImapActivate, AnEmptySchemeLeavesTheBuiltInsAndLiftsTheOldFingers)
{
    ImapTestEngine engine;
    engine.start();
    ImapControlTap tap;
    tap.X = tap.Y = 50;
    imapParseKeys(tap.Key, "Q", "");
    activate({ &tap });
    EXPECT_EQ(kinds(), (std::vector<K> { K::Tap, K::Zoom, K::MouseZoom, K::Raw, K::Scroll }));
    // The key is never released, so the next activation has a finger to lift and a pressed key to
    // forget.
    imapHandleEventKey(UI_KEY_DOWN, 62, 0);
    // Both flags are raised by hand; otherwise the checks for false below would pass without any
    // reset.
    gImap->forwardAllKeys = gImap->nativePanWanted = true;
    // Drops the records of the key press, so that the log holds only what the next activation
    // sends.
    engine.guest.clear();

    activate({}, "");
    // The whole log is compared: exactly one record, and no further touch, may come out of the
    // change.
    EXPECT_EQ(engine.guest.log, (Lines { "input: touch none" }));
    EXPECT_EQ(kinds(), (std::vector<K> { K::Zoom, K::MouseZoom, K::Raw, K::Scroll }));
    EXPECT_EQ(gImap->builtInControls.size(), 4u);
    EXPECT_FALSE(gImap->forwardAllKeys);
    EXPECT_FALSE(gImap->nativePanWanted);
    EXPECT_TRUE(gImap->pressedKeys.empty());
    // The built-ins bind their keys; the tap's key is gone.
    for (const char* name : { "OemPlus", "OemMinus", "Ctrl", "Shake" })
        EXPECT_TRUE(ImapUtils::isKeyBound(uiKeyNameToCode(name))) << name;
    EXPECT_FALSE(ImapUtils::isKeyBound(62));

    // The built-in records as the engine fills them.
    auto& zoom = static_cast<ImapControlZoom&>(*gImap->builtInControls[0]);
    EXPECT_EQ((std::vector<double> { zoom.X1, zoom.Y1, zoom.X2, zoom.Y2 }),
        (std::vector<double> { 30, 50, 70, 50 }));
    EXPECT_EQ(imapKeyComboToString(zoom.KeyModifier[0]), "Ctrl");
    // The casts to the built-in types are not checked at run time; they rely on the order zoom,
    // mouse zoom, raw, scroll, the order kinds() showed above.
    auto& mouseZoom = static_cast<ImapControlMouseZoom&>(*gImap->builtInControls[1]);
    EXPECT_EQ((std::vector<double> { mouseZoom.X1, mouseZoom.Y1, mouseZoom.X2, mouseZoom.Y2, mouseZoom.Speed,
                  mouseZoom.Amplitude }),
        (std::vector<double> { 30, 50, 30, 70, 40, 25 }));
    auto& shake = static_cast<ImapControlRaw&>(*gImap->builtInControls[2]);
    EXPECT_EQ(shake.Key, (ImapKeyList { { UI_KEY_SHAKE }, { 0 } }));
    auto& scroll = static_cast<ImapControlScroll&>(*gImap->builtInControls[3]);
    EXPECT_EQ((std::vector<double> { scroll.X, scroll.Y, scroll.Speed, scroll.Amplitude }),
        (std::vector<double> { 0, 0, 100, 20 }));
}

// kinds() does not tell an own control from a built-in one of the same type; the position does, as
// the scheme's own come first.
TEST(ImapActivate, OwnControlsWithOverrideReplaceTheirBuiltIns)
{
    ImapTestEngine engine;
    engine.start();
    ImapControlMouseZoom mouseZoom; // Override false: the built-in comes too
    mouseZoom.Override = false;
    ImapControlScroll scroll; // Override true: no built-in scroll
    activate({ &mouseZoom, &scroll });
    // The first two entries are the scheme's own. The second MouseZoom is the built-in that
    // Override false lets in, and no second Scroll follows.
    EXPECT_EQ(kinds(), (std::vector<K> { K::MouseZoom, K::Scroll, K::Zoom, K::MouseZoom, K::Raw }));
    ImapControlZoom zoom; // Override true
    ImapControlMouseZoom overriding; // Override true
    activate({ &zoom, &overriding });
    // The own zoom and mouse zoom replace their built-ins, so neither type appears twice. The
    // built-in scroll is back because the overriding one left with the old scheme.
    EXPECT_EQ(kinds(), (std::vector<K> { K::Zoom, K::MouseZoom, K::Raw, K::Scroll }));
}

// The first scheme makes key 1 ambiguous between two taps; the second keeps only the plain one. A
// conflict left over from the first would keep 1 from tapping while Ctrl is held.
TEST(ImapActivate, TheOldSchemesKeyConflictsAreForgotten)
{
    ImapTestEngine engine;
    engine.start();
    const int32_t one = uiKeyNameToCode("1");
    ImapControlTap ctrlOne; // Ctrl + 1 on one tap, 1 alone on another
    ctrlOne.X = ctrlOne.Y = 30;
    imapParseKeys(ctrlOne.Key, "Ctrl + 1", "");
    ImapControlTap oneAlone;
    oneAlone.X = oneAlone.Y = 60;
    imapParseKeys(oneAlone.Key, "1", "");
    activate({ &ctrlOne, &oneAlone });
    imapHandleEventKey(UI_KEY_DOWN, UI_KEY_CTRL, UI_KEY_FLAG_CTRL);
    imapHandleEventKey(UI_KEY_DOWN, one, UI_KEY_FLAG_CTRL);
    // The two taps sit at different points, so the record tells which one fired: 30 is the
    // combination, 60 the key alone.
    EXPECT_EQ(engine.guest.log.back(), imapTestTouchLine({ { 30, 30 } })); // the combination only

    // The next scheme has 1 alone: with Ctrl held, 1 taps.
    activate({ &oneAlone });
    engine.guest.clear();
    // Ctrl is pressed anew although it was never released, since activation empties the pressed
    // keys.
    imapHandleEventKey(UI_KEY_DOWN, UI_KEY_CTRL, UI_KEY_FLAG_CTRL);
    imapHandleEventKey(UI_KEY_DOWN, one, UI_KEY_FLAG_CTRL);
    // Stops the test here on an empty log, because back() on an empty vector is undefined.
    ASSERT_FALSE(engine.guest.log.empty());
    EXPECT_EQ(engine.guest.log.back(), imapTestTouchLine({ { 60, 60 } }));
}

TEST(ImapActivate, QuirkFlagsFollowThePackageName)
{
    struct Case {
        const char* package;
        bool freeFire, brawlStars, minecraft;
    };
    const Case cases[] = {
        { "com.dts.freefireth", true, false, false },
        { "com.dts.freefire", true, false, false },
        { "com.supercell.brawlstars", false, true, false },
        { "com.supercell.brawlstars2", false, false, false },
        { "com.mojang.minecraftpe", false, false, true },
        { "", false, false, false },
    };
    ImapTestEngine engine;
    engine.start();
    // One engine serves all rows, so each activation must also clear the flag the row before it
    // set: the name ending in 2 comes right after the one it extends and must match nothing.
    for (const Case& c : cases) {
        activate({}, c.package);
        EXPECT_EQ(gImap->isFreeFire, c.freeFire) << c.package;
        EXPECT_EQ(gImap->isBrawlStars, c.brawlStars) << c.package;
        EXPECT_EQ(gImap->isMinecraft, c.minecraft) << c.package;
    }
}

// Feeds a series of tag reports to one control whose condition needs A present and B absent, and
// records each enable callback to show that it runs on flips only.
TEST(ImapActivate, AConditionAcrossReportsFlipsAndCallsBackOnlyOnChanges)
{
    ImapTestEngine engine;
    engine.start();
    auto control = std::make_unique<ImapTestControl>();
    control->EnableCondition = "A&&!B";
    ImapTestRt& rt = engine.add(std::move(control));
    std::vector<int> calls;
    rt.enableChanged = [&](ImapRt&, bool enabled) { calls.push_back(enabled); };
    // The listener outlives this engine's scope unless taken out, hence the null at the end of the
    // test.
    imapSetTagsListener(hearTags);
    const ImapImage a { "A", 10, 20 };
    const ImapImage b { "B", 30, 40 };
    const ImapImage b2 { "B", 99, 99 };
    imapAddImageTag(a);
    imapAddImageTag(b);
    imapAddImageTag(b2); // the first record of a name stays

    imapUpdateControls(); // nothing reported: A missing
    EXPECT_FALSE(rt.control.enabled);
    imapSetTags({ "A" });
    EXPECT_TRUE(rt.control.enabled);
    EXPECT_EQ(gHeardTags, (std::vector<std::string> { "A" })); // the effects hear the active tags
    imapUpdateControls(); // no flip: no call
    imapSetTags({ "A", "B" });
    EXPECT_FALSE(rt.control.enabled);
    EXPECT_EQ(gImap->imageTags.at("B"), (ImapPos { 30, 40 }));
    // The capture starts just before the repeated report, so the line found must come from that
    // call.
    XplTestLog log;
    imapSetTags({ "A", "B" }); // the same report: nothing runs
    EXPECT_TRUE(log.contains("IMAP D: Same tags and there are active images...exiting"));
    imapSetTags({ "A", "C" }); // C is no image of the scheme: never a tag
    EXPECT_TRUE(rt.control.enabled);
    EXPECT_FALSE(gImap->activeTags.count("C"));
    // The flips in order: off with nothing reported, on with A, off with A and B, on again with A
    // and C. The extra update and the repeated report add no entry.
    EXPECT_EQ(calls, (std::vector<int> { 0, 1, 0, 1 }));
    EXPECT_NE(std::find(engine.host.calls.begin(), engine.host.calls.end(), "refreshOverlay"),
        engine.host.calls.end());

    // With key mapping off reports are ignored.
    gImap->keyMappingEnabled = false;
    // B without A would switch the control off if this report were taken in, so staying enabled
    // shows that it was ignored.
    imapSetTags({ "B" });
    EXPECT_TRUE(rt.control.enabled);
    imapSetTagsListener(nullptr);
}

// Records startConditionMet at each start callback while the reported images change from Door to
// none to Gate.
TEST(ImapActivate, StartConditionsReachTheirRuntimesOverTheImageTags)
{
    ImapTestEngine engine;
    engine.start();
    auto control = std::make_unique<ImapTestControl>();
    control->StartCondition = "Door";
    ImapTestRt& rt = engine.add(std::move(control));
    std::vector<int> starts;
    rt.start = [&](ImapRt& r) { starts.push_back(r.startConditionMet); };
    const ImapImage door { "Door", 10, 20 };
    imapAddImageTag(door);
    const ImapImage gate { "Gate", 30, 40 };
    // Gate has to be registered as well, since a reported name that is no image of the scheme
    // never becomes a tag.
    imapAddImageTag(gate);
    imapSetTags({ "Door" });
    imapSetTags({});
    // A tag that only a control switched on (a State control) is no image
    // on screen.
    ImapUtils::activateTag("Door");
    imapSetTags({ "Gate" });
    // 1 for Door, 0 for the empty report, and 0 for Gate even though the Door tag was switched on
    // by hand in between.
    EXPECT_EQ(starts, (std::vector<int> { 1, 0, 0 }));
}

// Gives a tap an expression, a condition and a key combination that would each show an effect,
// then checks that its plain values still stand.
TEST(ImapActivate, WithImageDetectionOffTheUpdateChangesNothing)
{
    ImapTestEngine engine;
    engine.start();
    // Set before the scheme is activated, because the activation itself is part of what is
    // checked.
    gImap->imageDetectionDisabled = 1;
    ImapControlTap tap;
    tap.X = 10;
    tap.XExpr = "Door+5";
    tap.EnableCondition = "Door";
    imapParseKeys(tap.Key, "Ctrl + A", "");
    activate({ &tap });
    // Enabled although its condition names Door and no report has made Door active.
    EXPECT_TRUE(tap.enabled);
    EXPECT_TRUE(gImap->keyConflicts.empty());
    EXPECT_TRUE(imapHasTag("Door")); // anchor names are kept all the same
    EXPECT_FALSE(imapHasTag("Gate"));
    const ImapImage door { "Door", 40, 40 };
    imapAddImageTag(door);
    // Writes the position straight into the map, so the update would have a value to work with:
    // Door+5 would give 45 here.
    gImap->imageTags["Door"] = { 40, 40 };
    imapUpdateControls();
    // Index 0 is the tap, as a scheme's own runtimes precede the built-in ones; its x is still the
    // plain 10.
    EXPECT_DOUBLE_EQ(static_cast<ImapRtTap&>(*gImap->runtimes[0]).x, 10);
}

} // namespace

} // namespace ImapActivate_test
