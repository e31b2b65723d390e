// The key-controls overlay on the test's X server: the rebuild from a
// scheme (which controls get which items, where, with which texts), the
// placement and clamping, the visibility rules, keeping to the render area
// as a child of the main window or a window of its own, the crosshair and the smart-scroll pop-up with its
// timer.

#include "kmm/Kmm.h"
#include "kmm/KmmCfg.h"
#include "kmm/KmmPopup.h"
#include "kmm/KmmState.h"
#include "kmm/qml/KmmBackend.h"
#include "kmm/qml/KmmOverlay.h"
#include "kmm/qml/KmmSmartScrollViewModel.h"

#include "conf/Conf.h"
#include "testkit/KboTest.h"
#include "testkit/KboTestData.h"
#include "testkit/KboTestGui.h"
#include "testkit/KboXvfb.h"
#include "testkit/XplTestLog.h"
#include "ui/Ui.h"
#include "ui/UiWindowMask.h"
#include "utl/UtlDirs.h"

#include <QApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace KmmOverlay_test {

namespace fs = std::filesystem;

namespace {

constexpr int kWaitMs = 30000; // bounds a failure only
// This name serves both as the active package and as the key under which the gamepad choice is
// stored, so the rebuild finds the choice made for this config.
constexpr char kPackage[] = "com.example.game";
// Expected positions are written as fractions of these: a control at X 10, Y 20 belongs at 80, 90,
// since coordinates are percentages of the area.
constexpr double W = 800, H = 450; // the render area of every test

// Puts the control objects, joined by commas, into a config with a single scheme. With selected
// false, no scheme is marked and the parsed config has no selected index. The empty "Strings"
// object has to be there, as the parser rejects a file without it.
std::string cfgWith(const std::string& controls, bool selected = true)
{
    return R"({"MetaData": {"ParserVersion": "17"}, "ControlSchemes": [{"Name": "Default", "BuiltIn": true,)"
           R"( "Selected": )"
        + std::string(selected ? "true" : "false") + R"(, "GameControls": [)" + controls
        + R"(]}], "Strings": {}})";
}

// The extra members are pasted in behind the last one, so the text in more has to begin with a
// comma.
std::string tap(double x, double y, const std::string& key, const std::string& more = "")
{
    return R"({"Type": "Tap", "X": )" + std::to_string(x) + R"(, "Y": )" + std::to_string(y) + R"(, "Key": ")"
        + key + R"(", "ShowOnOverlay": true)" + more + "}";
}

// Qt's and QML's warnings logged since the last clear.
std::vector<std::string> qtWarnings()
{
    std::vector<std::string> out;
    // The comparison takes in the warning level and the levels numbered below it; lines of other
    // modules are passed over.
    for (const XplLogLine& l : XplTestLog::lines())
        if (l.module == XLOG_MOD_UI && l.level <= XLOG_LEVEL_W)
            out.push_back(l.text);
    return out;
}

// Gives each test a real main window with an overlay on it and its own settings. A test calls
// activate() to go from config text to items, then looks at the items through the overlay's shared
// state. TearDown fails a test that made Qt or QML log a warning, even if its own checks passed.
class KmmOverlayTest : public testing::Test {
protected:
    // A failed ASSERT here skips the test body but not TearDown, which is why the window and
    // backend pointers start as null. The order matters: the settings exist before the backend and
    // the overlay are made, and the main window is on screen before the overlay is laid over it.
    void SetUp() override
    {
        ASSERT_NE(kboTestGuiApp(), nullptr);
        // The enabled setting comes from a virtual method, which works because SetUp runs after
        // construction and so reaches a derived fixture's override. The stored opacity of 60 is
        // what the badges later report as 0.6.
        data = kboTestDataFolder("overlay",
            "kbo.key_controls_overlay_enabled=\"" + std::string(enabledSetting())
                + "\"\nkbo.key_controls_overlay_opacity=\"60\"\n");
        ASSERT_FALSE(data.empty());
        uiInitQml();
        kmmResetForTest();
        backend = kmmCreateBackend();
        // The overlay stays hidden while key mapping is off, so the visibility checks depend on
        // this flag.
        kmmState().keyMappingEnabled = true;
        main = new QQuickWindow;
        // The window is larger than the render area, which spans 10 to 810 across and 20 to 470
        // down inside it.
        main->setGeometry(100, 120, 900, 500);
        main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main, kWaitMs));
        kmmOverlayCreate(main, [this] { ++firstShows; });
        ASSERT_NE(kmmOverlayState().overlayWindow, nullptr);
        // The position is relative to the main window's client area, not to the screen.
        kmmOverlaySetGeometry(10, 20, static_cast<int>(W), static_cast<int>(H));
        // Messages logged during the set-up are dropped here, so the check in TearDown covers what
        // comes after this point.
        XplTestLog::clear();
    }

    void TearDown() override
    {
        // The overlay goes before the main window because in its child form it is owned by that
        // window. A test that deletes the main window itself has to set the pointer to null, which
        // makes the delete below do nothing.
        kmmOverlayDestroy();
        kmmDestroyBackend();
        delete main;
        // Objects released with deleteLater() are destroyed now, so that warnings from their
        // destruction are logged before the next line looks for them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The streamed message is evaluated only when the check fails, so front() is not called on
        // an empty list.
        EXPECT_TRUE(qtWarnings().empty()) << qtWarnings().front();
        kmmResetForTest();
        confFini();
        utlResetDirCachesForTest();
    }

    // The text goes into the settings file as it stands, so an override returns "0" or "1".
    virtual const char* enabledSetting() const { return "1"; }

    // Makes the text the active cfg and rebuilds the overlay from it.
    void activate(const std::string& text, int gamepadState = 0)
    {
        // The lock is held over the rebuild as well, so the config cannot be replaced while items
        // are made from it. The gamepad choice is stored before the rebuild, which uses it to pick
        // between keyboard and gamepad texts. Text that breaks a format rule throws before the
        // active config is replaced.
        KmmState& s = kmmState();
        std::lock_guard lock(s.mutex);
        s.activePackage = kPackage;
        s.activeCfg = kmmCfgFromJson(kPackage, boost::json::parse(text));
        s.gamepadStates[kPackage] = gamepadState;
        kmmOverlayRebuild(s.activeCfg);
    }

    // Read from the state on every call, because a test may destroy the overlay and create
    // another; it is null once the overlay is gone.
    QQuickWindow* window() const { return kmmOverlayState().overlayWindow; }

    // The recorded items whose QML file's root is of that component.
    std::vector<QQuickItem*> items(const char* type = nullptr) const
    {
        // QML appends a generated suffix to the class name of a component, so the name is compared
        // by its beginning. Without a type, every placed item is returned.
        std::vector<QQuickItem*> out;
        for (const auto& [item, placement] : kmmOverlayState().placements)
            if (!type || QString::fromLatin1(item->metaObject()->className()).startsWith(QLatin1String(type)))
                out.push_back(item);
        return out;
    }

    // The key badges' texts, in no particular order.
    std::vector<std::string> badgeTexts() const
    {
        // Sorted, so that a comparison does not depend on the order in which the placements are
        // stored.
        std::vector<std::string> out;
        for (QQuickItem* i : items("KmmOverlayItem"))
            out.push_back(i->property("pKeyText").toString().toStdString());
        std::sort(out.begin(), out.end());
        return out;
    }

    // Gives the first badge with exactly this text, or null. Look the badge up again after
    // activate(), since the rebuild replaces the items.
    QQuickItem* badge(const char* text) const
    {
        for (QQuickItem* i : items("KmmOverlayItem"))
            if (i->property("pKeyText").toString() == QLatin1String(text))
                return i;
        return nullptr;
    }

    XplTestLog log;
    fs::path data;
    QQuickWindow* main = nullptr;
    KmmBackend* backend = nullptr;
    int firstShows = 0;
};

// One visible badge comes first, so that the hiding that follows is a real change and not the
// starting state.
TEST_F(KmmOverlayTest, ACfgWithoutASelectedSchemeOrInvalidLeavesNothingAndHides)
{
    activate(cfgWith(tap(20, 20, "Q")));
    ASSERT_EQ(items().size(), 1u);
    EXPECT_TRUE(window()->isVisible());

    activate(cfgWith(tap(20, 20, "Q"), false));
    EXPECT_TRUE(items().empty());
    EXPECT_FALSE(window()->isVisible());

    // The copy still has a selected scheme with a control, so the cleared flag alone must empty
    // the overlay. The active config stays valid, which shows that the rebuild goes by the config
    // it is given.
    activate(cfgWith(tap(20, 20, "Q")));
    KmmCfg invalid = kmmState().activeCfg;
    invalid.valid = false;
    kmmOverlayRebuild(invalid);
    EXPECT_TRUE(items().empty());
    EXPECT_FALSE(window()->isVisible());
}

TEST_F(KmmOverlayTest, BadgesAreCentredOnTheirPointAndClampedInside)
{
    // Both markers are negative, so they cannot be mistaken for a wanted centre, which is never
    // below zero in these cases.
    constexpr double kNear = -2, kFar = -1; // pulled inside at the near or the far edge
    struct Case {
        double x, y;
        const char* xOffset;
        const char* yOffset;
        bool made;
        // Where the badge's centre lands, or the edge it is pulled to.
        double centreX, centreY;
    };
    // At 99, 99 the centre would be at 792, 445.5, and the badge would stick out on the right and
    // at the bottom, so it is pulled back until its far edges touch the area's. At 1, 1 with
    // offsets of -5 the point becomes -4, -4 percent, or -32, -18 pixels, and the badge starts at
    // 0, 0. A coordinate of -1 means no point, while 0 is a valid one.
    const Case cases[] = {
        { -1, 50, "", "", false, 0, 0 }, // no point: no item
        { 50, -1, "", "", false, 0, 0 }, { 0, 50, "", "", true, kNear, H / 2 },
        { 10, 20, "", "", true, W * 0.10, H * 0.20 }, { 99, 99, "", "", true, kFar, kFar },
        { 1, 1, "-5", "-5", true, kNear, kNear }, // starts left of and above the window
    };
    for (const Case& c : cases) {
        // The offsets are strings in the file, and an empty string counts as no offset.
        activate(cfgWith(tap(c.x, c.y, "Q",
            std::string(R"(, "XOverlayOffset": ")") + c.xOffset + R"(", "YOverlayOffset": ")" + c.yOffset
                + "\"")));
        QQuickItem* item = badge("Q");
        // The comparison covers both outcomes: a badge that should not exist fails just as a
        // missing one does.
        ASSERT_EQ(item != nullptr, c.made) << c.x << "," << c.y;
        if (!item)
            continue;
        // With a width of zero, centring and clamping could not be told from plain placement, so
        // the size is checked first.
        EXPECT_GT(item->width(), 0);
        // Turns the wanted centre into a left or top edge. A badge 30 wide around 80 starts at 65;
        // one pulled to the near edge starts at 0, and one pulled to the far edge of 800 starts at
        // 770.
        const auto expect = [](double size, double area, double want) {
            return want == kNear ? 0.0 : want == kFar ? area - size : want - size / 2;
        };
        EXPECT_DOUBLE_EQ(item->x(), expect(item->width(), W, c.centreX)) << c.x;
        EXPECT_DOUBLE_EQ(item->y(), expect(item->height(), H, c.centreY)) << c.y;
        EXPECT_TRUE(item->isVisible());
        EXPECT_DOUBLE_EQ(item->property("controlOpacity").toDouble(), 0.6);
    }
}

TEST_F(KmmOverlayTest, AnOffsetCentresTheBadgeOnTheMovedPoint)
{
    // The offsets are added in percent before scaling: 10 + 5 gives 15 percent of 800, or 120, and
    // 20 + 2.5 gives 22.5 percent of 450, or 101.25. The letters after 2.5 are ignored.
    activate(cfgWith(tap(10, 20, "Q", R"(, "XOverlayOffset": "5", "YOverlayOffset": "2.5abc")")));
    QQuickItem* item = badge("Q");
    ASSERT_NE(item, nullptr);
    EXPECT_DOUBLE_EQ(item->x() + item->width() / 2, W * 0.15);
    EXPECT_DOUBLE_EQ(item->y() + item->height() / 2, H * 0.225);

    // An item placed by its top-left corner is centred too once an offset moves it.
    for (const std::string xOffset : { "", "5" }) {
        activate(cfgWith(R"({"Type": "SmartScroll", "X": 10, "Y": 20, "ShowOnOverlay": true, "Swipes": [],)"
                         R"( "XOverlayOffset": ")"
            + xOffset + "\"}"));
        // The smart-scroll icon has its own pointer in the state, so it can be found without a key
        // text.
        const QQuickItem* wheel = kmmOverlayState().smartScrollItem;
        ASSERT_NE(wheel, nullptr);
        ASSERT_GT(wheel->width(), 0);
        // Without an offset the top-left corner lies at 80, 90. With an X offset alone the centre
        // lies at 120, 90, so the item is centred vertically too, although nothing moved it that
        // way.
        if (xOffset.empty()) {
            EXPECT_DOUBLE_EQ(wheel->x(), W * 0.10);
            EXPECT_DOUBLE_EQ(wheel->y(), H * 0.20);
        } else {
            EXPECT_DOUBLE_EQ(wheel->x() + wheel->width() / 2, W * 0.15);
            EXPECT_DOUBLE_EQ(wheel->y() + wheel->height() / 2, H * 0.20);
        }
    }

    struct Case {
        const char* text;
        double value;
    };
    // The number is read from the very first character: an optional sign, digits and a decimal
    // point, up to the first character that does not fit. Thus "-2.5px" gives -2.5, "1e3" stops at
    // the e and gives 1, and "X+5" gives 0 because it does not start with a number.
    const Case numbers[] = { { "", 0 }, { "abc", 0 }, { "5", 5 }, { "-2.5px", -2.5 }, { "+3", 3 },
        { ".5", 0.5 }, { "7.", 7 }, { "1e3", 1 }, { "-", 0 }, { "X+5", 0 } };
    for (const Case& c : numbers)
        EXPECT_DOUBLE_EQ(kmmOverlayOffsetNumber(c.text), c.value) << c.text;
}

TEST_F(KmmOverlayTest, ThePanShowsLookAroundAndShootBadgesOnlyWithTheKeyboard)
{
    const std::string pan
        = R"({"Type": "Pan", "X": 50, "Y": 50, "KeyStartStop": "F1", "KeyLookAround": "Alt",)"
          R"( "LookAroundX": 30, "LookAroundY": 40, "IsLookAroundEnabled": true,)"
          R"( "LButtonX": 80, "LButtonY": 70, "IsShootOnClickEnabled": true,)"
          R"( "LButtonXOverlayOffset": "2", "ShowOnOverlay": true})";
    // A gamepad binding elsewhere in the scheme lets gamepad controls be chosen.
    const std::string pad = tap(5, 5, "Q", R"(, "Key_alt1": "GamepadA")");
    // With the keyboard, the look-around point shows its key and the shoot point the fixed text
    // "MouseLButton". Once these points have badges, the start/stop key F1 gets none.
    activate(cfgWith(pan + "," + pad));
    EXPECT_EQ(badgeTexts(), (std::vector<std::string> { "Alt", "MouseLButton", "Q" }));
    QQuickItem* look = badge("Alt");
    ASSERT_NE(look, nullptr);
    EXPECT_DOUBLE_EQ(look->x() + look->width() / 2, W * 0.30); // no offsets: centred on the point
    EXPECT_DOUBLE_EQ(look->y() + look->height() / 2, H * 0.40);
    QQuickItem* shoot = badge("MouseLButton");
    ASSERT_NE(shoot, nullptr);
    // The shoot point's own offset is added to its own coordinate: 80 + 2 gives 82 percent, or 656
    // pixels.
    EXPECT_DOUBLE_EQ(shoot->x() + shoot->width() / 2, W * 0.82); // offset: centred

    // The same scheme with the gamepad chosen: the tap shows its alternative key, with "GamepadA"
    // shortened to "A", and the Pan, which has no gamepad keys, shows nothing.
    activate(cfgWith(pan + "," + pad), KMM_GAMEPAD_SELECTED);
    EXPECT_EQ(badgeTexts(), (std::vector<std::string> { "A" })); // only the tap's pad key

    // Without those points the Pan shows its shooting-mode key.
    activate(cfgWith(R"({"Type": "Pan", "X": 50, "Y": 50, "KeyStartStop": "F1", "ShowOnOverlay": true})"));
    EXPECT_EQ(badgeTexts(), (std::vector<std::string> { "F1" }));
}

TEST_F(KmmOverlayTest, PadsShowTheirKeysOrTheStick)
{
    const std::string pad = tap(5, 5, "Q", R"(, "Key_alt1": "GamepadA")");
    const std::string keys
        = R"({"Type": "Dpad", "X": 20, "Y": 70, "KeyUp": "W", "KeyDown": "S", "KeyLeft": "A",)"
          R"( "KeyRight": "D", "XRadius": 8, "ShowOnOverlay": true})";
    activate(cfgWith(keys));
    // The list is a copy of pointers to the current items; later checks call items() again, since
    // activate() makes new ones.
    auto pads = items("KmmOverlayDpad");
    ASSERT_EQ(pads.size(), 1u);
    EXPECT_EQ(pads[0]->property("pKeyUpText").toString(), QStringLiteral("W"));
    EXPECT_EQ(pads[0]->property("pKeyDownText").toString(), QStringLiteral("S"));
    EXPECT_EQ(pads[0]->property("pKeyLeftText").toString(), QStringLiteral("A"));
    EXPECT_EQ(pads[0]->property("pKeyRightText").toString(), QStringLiteral("D"));
    // One unit plus 8 percent of the render width, centred on the point.
    EXPECT_NEAR(pads[0]->width(), 27.0 * KBO_TEST_SCREEN_WIDTH / 1920 + 0.08 * W, 0.01);
    // The radius makes the pad wider but does not move it: its centre stays at 20 percent of 800,
    // or 160.
    EXPECT_DOUBLE_EQ(pads[0]->x() + pads[0]->width() / 2, W * 0.20);

    const std::string stick = R"({"Type": "Dpad", "X": 20, "Y": 70, "GamepadStick": "LeftStick",)"
                              R"( "ShowOnOverlay": true})";
    // A pad bound to a stick becomes an ordinary badge with the stick's name when the gamepad is
    // chosen, so no pad item may be left. The "A" belongs to the tap beside it.
    activate(cfgWith(stick + "," + pad), KMM_GAMEPAD_SELECTED);
    EXPECT_TRUE(items("KmmOverlayDpad").empty());
    EXPECT_EQ(badgeTexts(), (std::vector<std::string> { "A", "Left stick" }));
    // With the keyboard chosen explicitly, the scheme's gamepad bindings do not count: the pad is
    // drawn as a pad again, with empty texts because it has no keys.
    activate(cfgWith(stick + "," + pad), KMM_GAMEPAD_KEYBOARD);
    ASSERT_EQ(items("KmmOverlayDpad").size(), 1u); // an empty pad
    EXPECT_EQ(items("KmmOverlayDpad")[0]->property("pKeyUpText").toString(), QString());

    activate(cfgWith(R"({"Type": "Dpad", "X": 20, "Y": 70, "ShowOnOverlay": true})"));
    // A pad with neither keys nor a stick has nothing to show and is left out.
    EXPECT_TRUE(items().empty());

    // A MOBA pad's cancel badge needs a text.
    activate(cfgWith(R"({"Type": "MOBADpad", "X": 20, "Y": 70, "CancelX": 60, "CancelY": 60,)"
                     R"( "IsCancelSkillEnabled": true, "ShowOnOverlay": true})"));
    // Unlike the plain pad, this one gets its item without any key. The cancel point is enabled
    // and placed, yet it makes no badge while it has no key.
    EXPECT_EQ(items("KmmOverlayMOBADpad").size(), 1u);
    EXPECT_TRUE(badgeTexts().empty());
    activate(cfgWith(R"({"Type": "MOBADpad", "X": 20, "Y": 70, "CancelX": 60, "CancelY": 60,)"
                     R"( "KeyCancel": "Space", "IsCancelSkillEnabled": true, "ShowOnOverlay": true})"));
    QQuickItem* cancel = badge("Space");
    ASSERT_NE(cancel, nullptr);
    // The expected centre is 480.008, and the tolerance of 0.001 is narrow enough to tell it from
    // a plain 60 percent, which would be 480.
    EXPECT_NEAR(cancel->x() + cancel->width() / 2, W * 0.60001, 0.001);

    // A MOBA skill: its key, or with the pad and the stick tweak its stick; its cancel badge at
    // the cancel point moved by its own offsets.
    const std::string skill
        = R"({"Type": "MOBASkill", "X": 30, "Y": 40, "KeyActivate": "Q", "KeyActivate_alt1": "GamepadA",)"
          R"( "GamepadStick": "RightStick", "KeyCancel": "Space", "KeyCancel_alt1": "GamepadB", "CancelX": 60, "CancelY": 50,)"
          R"( "CancelXOverlayOffset": "5", "IsCancelSkillEnabled": true, "ShowOnOverlay": true)";
    // The skill text is kept without its closing brace, so that the variants below can append
    // members to it.
    activate(cfgWith(skill + "}"));
    EXPECT_EQ(badgeTexts(), (std::vector<std::string> { "Q", "Space" }));
    cancel = badge("Space");
    ASSERT_NE(cancel, nullptr);
    // The cancel badge uses the cancel offsets and not those of the skill: 60 + 5 gives 65
    // percent, or 520.
    EXPECT_NEAR(cancel->x() + cancel->width() / 2, W * 0.65, 0.001);
    // A stick is named in the config, but without the tweak the gamepad key is shown in its place.
    activate(cfgWith(skill + "}"), KMM_GAMEPAD_SELECTED);
    EXPECT_EQ(badgeTexts(), (std::vector<std::string> { "A", "B" }));
    // With the tweak, the stick's name replaces the "A"; the cancel key is not affected.
    activate(cfgWith(skill + R"(, "Tweaks": 1})"), KMM_GAMEPAD_SELECTED);
    EXPECT_EQ(badgeTexts(), (std::vector<std::string> { "B", "Right stick" }));
    // The member now appears twice in the object. The JSON parser keeps the last of two equal
    // keys, so the appended false wins and the cancel badge goes.
    activate(cfgWith(skill + R"(, "IsCancelSkillEnabled": false})"));
    EXPECT_EQ(badgeTexts(), std::vector<std::string> { "Q" });
}

TEST_F(KmmOverlayTest, ControlsThatAreHiddenDisabledOrOfOtherTypesGetNoItem)
{
    // Five controls give two items. The tap is switched off for the overlay, the State control
    // gets no item although it has a key, and the second FreeLook has no key to show. The Rotate
    // and the first FreeLook remain.
    activate(cfgWith(tap(20, 20, "Q", R"(, "ShowOnOverlay": false)") + ","
        + R"({"Type": "State", "X": 20, "Y": 20, "Key": "E", "ShowOnOverlay": true})" + ","
        + R"({"Type": "Rotate", "X": 40, "Y": 40, "KeyClock": "X", "KeyAntiClock": "Z", "ShowOnOverlay": true})"
        + ","
        + R"({"Type": "FreeLook", "X": 60, "Y": 60, "DeviceType": 1, "Key": "V", "ShowOnOverlay": true})"
        + "," + R"({"Type": "FreeLook", "X": 60, "Y": 60, "DeviceType": 1, "ShowOnOverlay": true})"));
    EXPECT_TRUE(badgeTexts().empty());
    ASSERT_EQ(items("KmmOverlayRotate").size(), 1u);
    EXPECT_EQ(items("KmmOverlayRotate")[0]->property("pKeyClockwiseText").toString(), QStringLiteral("X"));
    EXPECT_EQ(
        items("KmmOverlayRotate")[0]->property("pKeyCounterClockwiseText").toString(), QStringLiteral("Z"));
    ASSERT_EQ(items("KmmOverlayFreeLook").size(), 1u);
    EXPECT_EQ(items("KmmOverlayFreeLook")[0]->property("pKeyText").toString(), QStringLiteral("V"));
    // The total is checked too, so that an item of a type not asked for above would be noticed.
    EXPECT_EQ(items().size(), 2u);
}

// Either form lies on the render area and keeps to it when the main window
// moves: the shaped one as a child of the main window, the see-through one
// as a window of its own that follows the move and the pin-to-top setting.
// Neither takes input.
TEST_F(KmmOverlayTest, TheOverlayKeepsToTheRenderAreaInEitherForm)
{
    for (const bool seeThrough : { false, true }) {
        SCOPED_TRACE(seeThrough ? "see-through" : "shaped");
        // The form is settled when the overlay is created, so the fixture's overlay has to go
        // before the other form can be tried.
        kmmOverlayDestroy();
        uiSetWindowsTranslucentForTest(seeThrough ? 1 : 0);
        kmmOverlayCreate(main, {});
        // The forced choice is withdrawn right after the creation, so it does not carry over into
        // later overlays.
        uiSetWindowsTranslucentForTest(-1);
        ASSERT_NE(window(), nullptr);
        // The new overlay has not been told the render area yet; the fixture set it on the one
        // just destroyed.
        kmmOverlaySetGeometry(10, 20, static_cast<int>(W), static_cast<int>(H));
        activate(cfgWith(tap(20, 20, "Q")));
        ASSERT_TRUE(window()->isVisible());
        EXPECT_EQ(window()->format().hasAlpha(), seeThrough);
        // The two forms are tied to the main window in different ways: the shaped one by
        // parentage, the see-through one as a top-level window with a transient parent. Exactly
        // one of the ties must exist in each form.
        EXPECT_EQ(window()->parent() == main, !seeThrough);
        EXPECT_EQ(window()->transientParent() == main, seeThrough);
        EXPECT_TRUE(window()->flags().testFlag(Qt::WindowTransparentForInput));
        // Compared in screen coordinates, because a child's own position is relative to its parent
        // while a top-level window's is not.
        const auto onTheArea = [&] {
            return window()->mapToGlobal(QPoint()) == main->mapToGlobal(QPoint(10, 20))
                && window()->size() == QSize(800, 450);
        };
        // Moves pass through the X server and arrive later, so the position is waited for instead
        // of being read once.
        EXPECT_TRUE(QTest::qWaitFor(onTheArea, kWaitMs)) << window()->mapToGlobal(QPoint()).x();
        // The render area is not set again after the move: the overlay has to follow without being
        // told.
        main->setPosition(main->position() + QPoint(37, 11));
        EXPECT_TRUE(QTest::qWaitFor(onTheArea, kWaitMs)) << window()->mapToGlobal(QPoint()).x();
        kmmOverlaySetStaysOnTop(true);
        // A child window is stacked within its parent and does not take the flag; the separate
        // window has to carry it itself.
        EXPECT_EQ(window()->flags().testFlag(Qt::WindowStaysOnTopHint), seeThrough);
        kmmOverlaySetStaysOnTop(false);
        EXPECT_FALSE(window()->flags().testFlag(Qt::WindowStaysOnTopHint));
    }
}

// Shown, the child overlay lies above the main window's other children, the
// render window among them, also one made after the overlay. (xwininfo lists
// a window's children from the top.)
TEST_F(KmmOverlayTest, TheChildOverlayIsShownAboveTheRenderWindow)
{
    // Made after the overlay, so it starts above it in the stacking order, and showing the overlay
    // has to bring it to the top. As a local object it is destroyed before TearDown deletes its
    // parent.
    QWindow render(main);
    render.setGeometry(10, 20, static_cast<int>(W), static_cast<int>(H));
    render.show();
    // Asking for the id also creates the native window if there is none yet. The ids are decimal
    // to match the -int output of xwininfo.
    const std::string renderId = std::to_string(render.winId());
    const std::string overlayId = std::to_string(window()->winId());
    activate(cfgWith(tap(20, 20, "Q")));
    ASSERT_TRUE(window()->isVisible());
    std::string tree;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // The order is read from the X server by a separate program, again on every poll, as
            // stacking requests take effect later. The last output is kept for the failure
            // message.
            kboTestRun({ "xwininfo", "-int", "-children", "-id", std::to_string(main->winId()) }, &tree);
            // The spaces keep an id from matching inside a longer number. The smaller position in
            // the text is the higher window.
            const size_t o = tree.find(" " + overlayId + " "), r = tree.find(" " + renderId + " ");
            return o != std::string::npos && r != std::string::npos && o < r;
        },
        kWaitMs))
        << tree;
}

// The child window goes with the main window; the overlay forgets it then
// and does nothing more.
TEST_F(KmmOverlayTest, TheMainWindowTakesTheChildOverlayWithIt)
{
    activate(cfgWith(tap(20, 20, "Q")));
    // The deletion below takes the overlay along only in the child form, so the test first makes
    // sure it has that form.
    ASSERT_EQ(window()->parent(), main);
    delete main;
    // Keeps TearDown from deleting the window a second time.
    main = nullptr;
    EXPECT_EQ(kmmOverlayState().overlayWindow, nullptr);
    EXPECT_EQ(kmmOverlayState().windowHandle, 0u);
    EXPECT_TRUE(kmmOverlayState().placements.empty());
    // Calls may still come in after the overlay is gone; these two must return without touching
    // the destroyed window.
    kmmOverlaySetGeometry(0, 0, 100, 100);
    kmmOverlaySetVisible(true);
}

TEST_F(KmmOverlayTest, TheOverlayFollowsTheVisibilityRules)
{
    activate(cfgWith(tap(20, 20, "Q")));
    ASSERT_TRUE(window()->isVisible());

    // Changing the flag has no effect on the window by itself. The call that follows asks for
    // visibility, and the request is granted only if the mapping is on and the main window is
    // visible.
    kmmState().keyMappingEnabled = false;
    kmmOverlaySetVisible(true);
    EXPECT_FALSE(window()->isVisible());
    kmmState().keyMappingEnabled = true;
    main->hide();
    kmmOverlaySetVisible(true);
    EXPECT_FALSE(window()->isVisible());
    main->show();
    kmmOverlaySetVisible(true);
    EXPECT_TRUE(window()->isVisible());

    // The new opacity reaches the existing badge directly, with no rebuild: 25 percent becomes
    // 0.25.
    kmmOverlaySetTransparency(25);
    EXPECT_DOUBLE_EQ(badge("Q")->property("controlOpacity").toDouble(), 0.25);
    EXPECT_EQ(confGetI32(KMM_OVERLAY_OPACITY_KEY), 60); // not stored here
    // The settings slider's release stores it, in the file.
    ASSERT_NE(backend, nullptr);
    backend->saveOverlayOpacityInConf(35);
    // Reading the file again drops what is held in memory, so the 35 can only come from the disk.
    confReload();
    EXPECT_EQ(confGetI32(KMM_OVERLAY_OPACITY_KEY), 35);

    // The second argument asks for the choice to be stored, so the enabled setting changes along
    // with the window.
    kmmOverlayToggleVisibility(false, true);
    EXPECT_FALSE(window()->isVisible());
    EXPECT_FALSE(confGetBool(KMM_OVERLAY_ENABLED_KEY));
}

TEST_F(KmmOverlayTest, WithoutACompositorTheWindowIsShapedToItsItems)
{
    // The test's X server runs no compositing manager: the window is opaque
    // and shaped, so that the game shows between the badges.
    activate(cfgWith(tap(20, 20, "Q") + "," + tap(70, 60, "W")));
    // The badges are centred at 160, 90 and 560, 270. The middle of the area, 400, 225, lies
    // between them and must stay outside the mask.
    QQuickItem* q = badge("Q");
    QQuickItem* w = badge("W");
    ASSERT_TRUE(q && w);
    // The mask works in whole pixels, so the centre is rounded to a point.
    const auto centre
        = [](QQuickItem* i) { return (i->position() + QPointF(i->width(), i->height()) / 2).toPoint(); };
    // The mask may be applied some time after the rebuild, so the first badge is waited for. Once
    // it is in the mask, the other has to be there too.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window()->mask().contains(centre(q)); }, kWaitMs));
    EXPECT_TRUE(window()->mask().contains(centre(w)));
    EXPECT_FALSE(window()->mask().contains(QPoint(static_cast<int>(W / 2), static_cast<int>(H / 2))));
    // The shape follows a rebuild.
    const QPoint gone = centre(q);
    // The old badge does not survive this rebuild, so its centre was taken beforehand. The
    // remaining badge keeps the mask from being empty, which would count as no mask at all.
    activate(cfgWith(tap(70, 60, "W")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window()->mask().contains(gone); }, kWaitMs));
}

TEST_F(KmmOverlayTest, TheFirstShowCallbackRunsOncePerProcess)
{
    // Earlier tests of the binary may have had their first show.
    const bool before = kmmOverlayFirstShowDone();
    // The flag belongs to the process and not to the overlay, so the expected count depends on
    // whether another test has already shown one. It was read before this first show.
    activate(cfgWith(tap(20, 20, "Q")));
    EXPECT_TRUE(kmmOverlayFirstShowDone());
    EXPECT_EQ(firstShows, before ? 0 : 1);
    // Hiding the overlay and showing it again must not run the callback a second time.
    activate(cfgWith(tap(20, 20, "Q"), false));
    activate(cfgWith(tap(20, 20, "Q")));
    EXPECT_EQ(firstShows, before ? 0 : 1);
}

// The same fixture with the overlay switched off in the settings file, so that it starts hidden.
class KmmOverlayDisabledTest : public KmmOverlayTest {
protected:
    const char* enabledSetting() const override { return "0"; }
};

TEST_F(KmmOverlayDisabledTest, ItemsAreBuiltButHiddenUntilTheUserShowsThem)
{
    activate(cfgWith(tap(20, 20, "Q")));
    // The setting governs the window, not the items: they are made anyway, so a later toggle can
    // show them without a rebuild.
    EXPECT_EQ(items().size(), 1u);
    EXPECT_FALSE(window()->isVisible());
    // With false as the second argument the toggle counts for now only. The reload below would
    // bring up a changed value if one had been stored.
    kmmOverlayToggleVisibility(true, false);
    EXPECT_TRUE(window()->isVisible());
    confReload();
    EXPECT_FALSE(confGetBool(KMM_OVERLAY_ENABLED_KEY)); // not stored
}

// ---- crosshair ----

std::string crosshairPan(double x, const std::string& more = "")
{
    // The Pan has no keys and thus makes no badge, so in these tests the crosshair alone decides
    // whether the window has something to show.
    return R"({"Type": "Pan", "X": 50, "Y": 50, "IsCrosshairEnabled": true, "CrosshairX": )"
        + std::to_string(x) + R"(, "CrosshairY": 50, "ShowOnOverlay": true)" + more + "}";
}

TEST_F(KmmOverlayTest, TheCrosshairFollowsTheLastEnabledPan)
{
    // Hiding a crosshair that does not exist must neither create one nor show the empty window.
    kmmOverlayShowCrosshair(false); // none yet: only the visibility rule
    EXPECT_EQ(kmmOverlayState().crosshairItem, nullptr);
    EXPECT_FALSE(window()->isVisible());

    // Both Pans have an enabled crosshair; the second is the one that counts, with its position of
    // 70 percent, or 560, and its type.
    activate(cfgWith(crosshairPan(20) + ","
        + crosshairPan(70, R"(, "CrosshairType": "Dot", "CrosshairColor": "#FF0000")")));
    kmmOverlayShowCrosshair(true);
    QQuickItem* c = kmmOverlayState().crosshairItem;
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->isVisible());
    EXPECT_DOUBLE_EQ(c->x() + c->width() / 2, W * 0.70);
    // The type is turned into an image name by putting "Crosshair" in front of it, and the name
    // into the path of a built-in SVG.
    EXPECT_EQ(c->property("pCrosshairImagePath").toString(), QStringLiteral("CrosshairDot"));
    EXPECT_EQ(c->property("pShownSource").toUrl(), QUrl(QStringLiteral("qrc:///qrcAssets/CrosshairDot.svg")));
    EXPECT_TRUE(window()->isVisible());

    // A rebuild keeps the crosshair; a missing custom image keeps the shape.
    activate(cfgWith(crosshairPan(30, R"(, "CrosshairType": "Custom", "CrosshairImage": "gone.png")")));
    // The same object is updated in place, so the pointer taken earlier stays usable over the
    // rebuilds. Its centre moves to 30 percent, or 240, even though the image could not be
    // replaced.
    ASSERT_EQ(kmmOverlayState().crosshairItem, c);
    EXPECT_DOUBLE_EQ(c->x() + c->width() / 2, W * 0.30);
    EXPECT_EQ(c->property("pShownSource").toUrl(), QUrl(QStringLiteral("qrc:///qrcAssets/CrosshairDot.svg")));

    // A custom image of the crosshair folder, named with characters a URL
    // must escape, is drawn from its file.
    const fs::path folder = kmmSchemeFolder() / "Crosshair";
    fs::create_directories(folder);
    // The stream is a temporary that is closed at the end of the statement, so the file is
    // complete before the rebuild looks for it. In an unescaped URL the # would start a fragment
    // and cut off the name.
    std::ofstream(folder / "my #1.svg")
        << R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>)";
    activate(cfgWith(crosshairPan(30, R"(, "CrosshairType": "Custom", "CrosshairImage": "my #1.svg")")));
    // The conversion back to a local path undoes the escaping, so it can be compared with the real
    // file name.
    EXPECT_EQ(c->property("pShownSource").toUrl().toLocalFile(),
        QString::fromStdString((folder / "my #1.svg").string()));
    // A name that is no plain file name is not looked up.
    activate(cfgWith(crosshairPan(30, R"(, "CrosshairType": "Custom", "CrosshairImage": "../x.svg")")));
    EXPECT_EQ(c->property("pCrosshairImagePath").toString(), QString());

    // Switching the crosshair off removes the item and does not just hide it, so c must not be
    // used from here on.
    kmmOverlayShowCrosshair(false);
    EXPECT_EQ(kmmOverlayState().crosshairItem, nullptr);
    EXPECT_FALSE(window()->isVisible()); // the Pan has no badge
}

TEST_F(KmmOverlayTest, ACrosshairNotShownByItsExpressionIsUpdatedButInvisible)
{
    activate(cfgWith(crosshairPan(40)));
    {
        KmmState& s = kmmState();
        std::lock_guard lock(s.mutex);
        // The flag is changed in the active config after it was parsed. The cast is unchecked and
        // holds because this scheme contains nothing but a Pan.
        for (auto& control : s.activeCfg.schemes[0].controls)
            static_cast<ImapControlPan*>(control->imapControl())->CrosshairShown = false;
    }
    kmmOverlayShowCrosshair(true);
    QQuickItem* c = kmmOverlayState().crosshairItem;
    ASSERT_NE(c, nullptr);
    // The item exists and is placed at 40 percent, or 320, so that it is in the right place once
    // the flag lets it appear.
    EXPECT_FALSE(c->isVisible());
    EXPECT_DOUBLE_EQ(c->x() + c->width() / 2, W * 0.40);
}

// ---- smart-scroll pop-up ----

std::string smartScroll(const std::vector<std::string>& names)
{
    // Keys are numbered from 1 while indices start at 0, so the swipe at index 2 appears as
    // "name=3" in the expected rows.
    std::string swipes;
    for (size_t i = 0; i < names.size(); ++i)
        swipes += std::string(i ? "," : "")
            + R"({"X1": 1, "Y1": 1, "X2": 2, "Y2": 2, "Speed": 100, "Name": ")" + names[i] + R"(", "Key": ")"
            + std::to_string(i + 1) + R"("})";
    return R"({"Type": "SmartScroll", "X": 80, "Y": 80, "ShowOnOverlay": true, "Swipes": [)" + swipes + "]}";
}

std::vector<std::string> modelRows()
{
    // A newly made model already has the rows of the last pop-up, so they are held outside the
    // single model object. Its "index" field carries the key text, not a position.
    KmmSmartScrollViewModel model(nullptr);
    std::vector<std::string> out;
    for (int i = 0; i < model.rowCount(QModelIndex()); ++i)
        out.push_back(model.get(i)[QStringLiteral("name")].toString().toStdString() + "="
            + model.get(i)[QStringLiteral("index")].toString().toStdString());
    return out;
}

QQuickWindow* popup()
{
    // The pop-up is reached through a property of the overlay window, which therefore has to
    // exist. When no pop-up is open the property holds no object and the cast gives null.
    const QVariant v = kmmOverlayState().overlayWindow->property("pSmartScrollControl");
    return qobject_cast<QQuickWindow*>(v.value<QObject*>());
}

// What the open pop-up draws: "name=key" of each row item in order, a "*"
// before a highlighted one; nothing when no pop-up is open.
std::vector<std::string> drawnRows()
{
    QQuickWindow* p = popup();
    if (!p)
        return {};
    std::vector<QQuickItem*> items;
    // Walks the whole tree of visual children, since the rows may lie at any depth. A
    // std::function is used because the lambda calls itself.
    std::function<void(QQuickItem*)> visit = [&](QQuickItem* i) {
        if (i->objectName() == QLatin1String("kmmSmartScrollRow"))
            items.push_back(i);
        for (QQuickItem* c : i->childItems())
            visit(c);
    };
    visit(p->contentItem());
    // The order of child items need not be the order on screen, so the rows are sorted from top to
    // bottom.
    std::sort(items.begin(), items.end(), [](QQuickItem* a, QQuickItem* b) { return a->y() < b->y(); });
    std::vector<std::string> out;
    for (QQuickItem* i : items)
        out.push_back(std::string(i->property("pSelected").toBool() ? "*" : "")
            + i->property("pName").toString().toStdString() + "="
            + i->property("pKey").toString().toStdString());
    return out;
}

TEST_F(KmmOverlayTest, ThePopupShowsTwoEntriesOnEachSideWrappingAround)
{
    using Names = std::vector<std::string>;
    struct Case {
        Names names;
        int32_t index;
        Names rows;
        const char* selected;
    };
    // The rows run from two places before the index to two after it, wrapping at the ends. Seven
    // names at index 0 give places 5, 6, 0, 1 and 2, which are f, g, a, b and c. With fewer than
    // five names none is repeated: for a and b the list is b, then a.
    const Case cases[] = {
        { { "a" }, 0, { "a=1" }, "a" }, { { "a", "b" }, 0, { "b=2", "a=1" }, "a" },
        { { "a", "b", "c", "d", "e", "f", "g" }, 0, { "f=6", "g=7", "a=1", "b=2", "c=3" }, "a" },
        { { "a", "b", "c", "d", "e", "f", "g" }, 9, { "a=1", "b=2", "c=3", "d=4", "e=5" }, "c" }, // 9 mod 7
        { { "a", "", "c" }, 0, { "c=3", "a=1" }, "a" }, // an empty name gets no row
        { { "a", "", "c" }, 1, { "a=1", "c=3" }, "" }, // nothing highlighted
    };
    for (const Case& c : cases) {
        activate(cfgWith(smartScroll(c.names)));
        ASSERT_NE(kmmOverlayState().smartScrollItem, nullptr);
        // The pop-up receives the indices of the swipes to choose among; here that is all of them,
        // in order, including those with an empty name.
        std::vector<int32_t> indices;
        for (size_t i = 0; i < c.names.size(); ++i)
            indices.push_back(static_cast<int32_t>(i));
        kmmOverlayShowSmartScrollPopup(indices, c.index);
        EXPECT_EQ(modelRows(), c.rows) << c.index;
        QQuickWindow* p = popup();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->property("pSelectedWeaponIndex").toString().toStdString(), c.selected);
        // The model's rows, with a star at the selected name, are what must be drawn. If the
        // selected entry has an empty name, no row matches and none gets a star.
        Names drawn = c.rows;
        for (std::string& row : drawn)
            if (row.substr(0, row.find('=')) == c.selected)
                row = "*" + row;
        EXPECT_EQ(drawnRows(), drawn) << c.index;
        // The pop-up takes the place of the icon while it is open.
        EXPECT_FALSE(kmmOverlayState().smartScrollItem->isVisible());
        // Without this the next case would reuse the open pop-up and not start from a closed one.
        kmmOverlaySetVisible(false); // closes it
        EXPECT_EQ(popup(), nullptr);
        kmmOverlaySetVisible(true);
    }
}

TEST_F(KmmOverlayTest, ThePopupRestartsOnAScrollAndClosesAfterItsDelay)
{
    activate(cfgWith(smartScroll({ "<b>AK</b>", "Bow", "Colt" })));
    kmmOverlayShowSmartScrollPopup({ 0, 1, 2 }, 0);
    QQuickWindow* p = popup();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->isVisible());
    EXPECT_EQ(p->property("pCloseDelayMs").toInt(), 3000);
    // Names are plain text: the markup shows as typed.
    bool plain = false;
    // The flag stays false if no item has the literal text, so the check also fails when the name
    // is not drawn at all.
    std::function<void(QQuickItem*)> visit = [&](QQuickItem* i) {
        if (i->property("text").toString() == QLatin1String("<b>AK</b>"))
            plain = i->property("textFormat").toInt() == Qt::PlainText;
        for (QQuickItem* c : i->childItems())
            visit(c);
    };
    visit(p->contentItem());
    EXPECT_TRUE(plain);

    // Shortened so that the test does not wait the full three seconds. The second scroll restarts
    // the timer and thus takes up the new delay.
    p->setProperty("pCloseDelayMs", 400);
    kmmOverlayShowSmartScrollPopup({ 0, 1, 2 }, 2); // a second scroll: the same pop-up
    EXPECT_EQ(popup(), p);
    EXPECT_EQ(p->property("pSelectedWeaponIndex").toString(), QStringLiteral("Colt"));
    // Index 2 is the last of three, so the list wraps: Bow before it, Colt itself, then the first
    // name again. The highlight moves along in the rows already drawn.
    EXPECT_EQ(drawnRows(), (std::vector<std::string> { "Bow=2", "*Colt=3", "<b>AK</b>=1" }));
    // Nothing closes the pop-up from here; the wait ends only if its own timer does.
    EXPECT_TRUE(QTest::qWaitFor([] { return popup() == nullptr; }, kWaitMs));
    // Closed: "kmmBackend" showed the icon again.
    EXPECT_TRUE(kmmOverlayState().smartScrollItem->isVisible());
}

TEST_F(KmmOverlayDisabledTest, NoPopupWhileTheOverlayIsDisabled)
{
    // The scheme has swipes to offer, so the disabled overlay is what keeps the pop-up from
    // opening.
    activate(cfgWith(smartScroll({ "a", "b" })));
    kmmOverlayShowSmartScrollPopup({ 0, 1 }, 0);
    EXPECT_EQ(popup(), nullptr);
}

} // namespace

} // namespace KmmOverlay_test
