// The render window's pointer and the injected UI events: the cursor lock
// on the X server's barriers, the cursor styles as the window shows them,
// the MOBA cursor's right-button form, hiding and the display count; the
// Android keys, the volume steps and the volume scale.

#include "PlrInputEnv.h"

#include "plr/window/PlrActions.h"
#include "plr/window/PlrUiGeometry.h"
#include "plr/window/PlrUiUtil.h"

#include "xpl/Xstr.h"

#include <QCursor>
#include <QImage>
#include <QPixmap>

#include <algorithm>
#include <filesystem>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrCursor_test {

namespace {

TEST(PlrCursor, TheUsersLockKeepsThePointerConfinedUntilItIsLetGo)
{
    if (plrTestInChild())
        return;
    PlrInputEnv env;
    XwinRect window;
    ASSERT_TRUE(xwinGetWindowRect(env.renderId(), &window));
    struct Step {
        bool lock, remember;
        bool confined, userLock;
    };
    const Step steps[] = {
        { true, true, true, true },
        { false, false, true, true }, // a control's release leaves the user's lock
        { false, true, false, false }, // the user lets go
        { true, false, true, false }, // a control confines without the user's lock...
        { false, false, false, false }, // ...so its release frees the pointer
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "lock " << s.lock << " remember " << s.remember);
        EXPECT_EQ(plrClipMouseCursor(s.lock, s.remember), 0);
        XwinRect clip;
        ASSERT_EQ(xwinGetClipCursor(&clip), s.confined);
        if (s.confined) {
            EXPECT_EQ(clip.left, window.left);
            EXPECT_EQ(clip.top, window.top);
            EXPECT_EQ(clip.right, window.right);
            EXPECT_EQ(clip.bottom, window.bottom);
        }
        EXPECT_EQ(plrGlobals().cursorLocked, s.userLock);
    }
}

TEST(PlrCursor, ALockedPointerFollowsTheRenderAreaAfterARotation)
{
    if (plrTestInChild())
        return;
    PlrInputEnv env;
    ASSERT_EQ(plrClipMouseCursor(true, true), 0);
    XwinRect window;
    ASSERT_TRUE(xwinGetWindowRect(env.renderId(), &window));
    // The pointer is held to where the render area was before the turn.
    XwinRect old { window.left + 30, window.top + 10, window.left + 130, window.top + 190 };
    ASSERT_TRUE(xwinClipCursor(&old));
    // Only the rotation's own re-confinement: no window to resize here.
    plrGlobals().mainWindow = nullptr;
    plrOnOrientationChanged(1, false);
    plrGlobals().mainWindow = env.main;
    XwinRect clip;
    ASSERT_TRUE(xwinGetClipCursor(&clip));
    EXPECT_EQ(clip.left, window.left);
    EXPECT_EQ(clip.top, window.top);
    EXPECT_EQ(clip.right, window.right);
    EXPECT_EQ(clip.bottom, window.bottom);

    // A free pointer stays free.
    ASSERT_EQ(plrClipMouseCursor(false, true), 0);
    plrOnOrientationChanged(0, false);
    EXPECT_FALSE(xwinGetClipCursor(&clip));
}

// The cursor images, each of its own size so that the shown one tells itself.
void writeCursorImages()
{
    const std::filesystem::path dir = plrGetAssetsDir();
    std::filesystem::create_directories(dir);
    const struct {
        const char* name;
        int side;
    } images[] = { { "Mouse_cursor.png", 20 }, { "Moba_cursor.png", 24 }, { "Moba_cursor_right.png", 32 } };
    for (const auto& i : images) {
        QImage image(i.side, i.side, QImage::Format_ARGB32);
        image.fill(Qt::white);
        ASSERT_TRUE(image.save(QString::fromStdString(xstrPathToUtf8(dir / i.name))));
    }
}

// What the render window shows: "blank", "system", or the image's side and
// hot spot ("32@16,16").
std::string shown(const PlrInputWindow* w)
{
    QCoreApplication::processEvents();
    const QCursor c = w->cursor();
    if (c.shape() == Qt::BlankCursor)
        return "blank";
    if (c.shape() != Qt::BitmapCursor)
        return "system";
    return std::to_string(c.pixmap().width()) + "@" + std::to_string(c.hotSpot().x()) + ","
        + std::to_string(c.hotSpot().y());
}

void setStyles(const std::string& style)
{
    PlrGlobals& g = plrGlobals();
    std::lock_guard lock(g.stateMutex);
    g.cursorStyle = style;
    g.appCursorStyle = style;
}

TEST(PlrCursor, AStyleShowsItsImageOnlyWithCustomCursorsAndNeverOverDefault)
{
    if (plrTestInChild())
        return;
    PlrInputEnv env;
    writeCursorImages();
    struct Case {
        const char* current; // the style in use
        bool custom; // "kbo.custom_cursor_enabled"
        const char* applied;
        const char* shown;
    };
    const Case cases[] = {
        { "", true, "", "20@0,0" }, // any other name: the plain cursor image
        { "moba", true, "moba", "24@0,0" },
        { "moba", true, "moba_right", "32@16,16" },
        { "moba", false, "moba", "system" },
        { "default", true, "moba_right", "system" },
        { "moba", false, "blank", "blank" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.current) + " / " + c.applied);
        confSetBool("kbo.custom_cursor_enabled", c.custom);
        setStyles(c.current);
        plrApplyCursorStyle(c.applied);
        EXPECT_EQ(shown(env.render), c.shown);
    }
}

// The render window shows the configured cursor from its start: a guest
// that never names a style for its app (the home screen) left the system's
// arrow over the game.
TEST(PlrCursor, TheConfiguredCursorShowsBeforeAnyAppAsksForOne)
{
    if (plrTestInChild())
        return;
    PlrInputEnv env;
    writeCursorImages();
    const struct {
        bool custom;
        const char* shown;
    } cases[] = { { true, "20@0,0" }, { false, "system" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.custom);
        env.render->unsetCursor();
        confSetBool("kbo.custom_cursor_enabled", c.custom);
        setStyles("");
        plrApplyCurrentCursorStyle();
        EXPECT_EQ(shown(env.render), c.shown);
    }
}

TEST(PlrCursor, AStyleWithoutItsImageShowsTheSystemCursorAndSaysSoOnce)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    PlrInputEnv env;
    writeCursorImages();
    std::filesystem::remove(plrGetAssetsDir() / "Moba_cursor.png");
    confSetBool("kbo.custom_cursor_enabled", true);
    setStyles("moba");
    const std::string missing
        = "plrApplyCursorStyle: no cursor image Moba_cursor.png: the system cursor is shown";
    for (int restore = 1; restore <= 3; ++restore) {
        SCOPED_TRACE(restore);
        plrApplyCursorStyle("moba");
        EXPECT_EQ(shown(env.render), "system");
        plrApplyCursorStyle("moba_right"); // its image is there
        EXPECT_EQ(shown(env.render), "32@16,16");
    }
    const std::vector<std::string> texts = XplTestLog::texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), missing), 1);
}

TEST(PlrCursor, TheMobaCursorFollowsTheRightButtonAndHidingRestoresTheAppsStyle)
{
    if (plrTestInChild())
        return;
    PlrInputEnv env;
    writeCursorImages();
    setStyles("moba");
    UiMousePoint p;
    plrOnMouseEvent(env.renderId(), UiMouseRightDown, &p, 0);
    EXPECT_EQ(shown(env.render), "32@16,16");
    plrOnMouseEvent(env.renderId(), UiMouseRightUp, &p, 0);
    EXPECT_EQ(shown(env.render), "24@0,0");

    plrOnMouseEvent(env.renderId(), UiMouseRightDown, &p, 0);
    plrSetCursorHidden(true);
    EXPECT_EQ(shown(env.render), "blank");
    plrSetCursorHidden(false);
    EXPECT_EQ(shown(env.render), "24@0,0"); // the app's style, not the last one applied

    // The display count: hidden below 0, every hide balanced by a show.
    plrShowCursor(false);
    plrShowCursor(false);
    plrShowCursor(true);
    EXPECT_EQ(shown(env.render), "blank");
    plrShowCursor(true);
    EXPECT_EQ(plrCursorDisplayCount(), 0);
    EXPECT_EQ(shown(env.render), "24@0,0");
}

TEST(PlrCursor, InjectedUiEventsSendAndroidKeysAndStepTheVolumeWithinItsRange)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    PlrInputEnv env;
    const struct {
        int event;
        Log guest;
    } keys[] = {
        { 0, { "input: key 0xe0", "input: key 0x6a", "input: key 0xe0", "input: key 0xea" } }, // back
        { 1, { "input: key 0xe0", "input: key 0x10", "input: key 0xe0", "input: key 0x90" } }, // home
        { 2, { "input: key 0xe0", "input: key 0x19", "input: key 0xe0", "input: key 0x99" } }, // recent apps
        { 6, {} }, // no such event
    };
    for (const auto& k : keys) {
        SCOPED_TRACE(k.event);
        env.engine.guest.clear();
        plrInjectUiEvent(k.event);
        EXPECT_EQ(env.engine.guest.log, k.guest);
    }
    QObject* sidebar = env.main->findChild<QObject*>("sidebar");
    sidebar->setProperty("pCurrentVolumeLevel", 15);
    plrInjectUiEvent(3);
    EXPECT_TRUE(plrTestLogged("Current volume already maximum!"));
    sidebar->setProperty("pCurrentVolumeLevel", 0);
    plrInjectUiEvent(4);
    EXPECT_TRUE(plrTestLogged("Current volume already minimum!"));
}

TEST(PlrCursor, AnotherInstancesVolumeIsScaledToTheGuestsMaximumAndTruncated)
{
    const struct {
        int level, maxLevel, guestMax, sent;
    } cases[] = {
        { 5, 10, 15, 7 }, // 7.5 truncated
        { 5, 15, 15, 5 }, // the same scale: unchanged
        { 10, 10, 15, 15 }, { 0, 10, 15, 0 }, { 20, 10, 15, 15 }, // beyond the caller's maximum: the guest's
        { 5, 0, 15, 5 }, // no maximum given: unchanged
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.level << "/" << c.maxLevel);
        EXPECT_EQ(plrScaleGuestVolume(c.level, c.maxLevel, c.guestMax), c.sent);
    }
}

} // namespace

} // namespace PlrCursor_test
