// The guest's display and text-input reports: the orientation and its
// statistic, saved screenshots (and the names the guest may not give), the
// stock input method, the text-edit matrix, console mode and the app's
// mouse actions.
#include "PlrHcallEnv.h"

#include "plr/guest/PlrHcall.h"
#include "plr/guest/PlrHcallFiles.h"
#include "plr/window/PlrUiUtil.h"

#include "imap/Imap.h"
#include "kmm/Kmm.h"
#include "kmm/qml/KmmOverlay.h"
#include "testkit/KboTest.h"

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrDisplayHcall_test {

namespace {

namespace fs = std::filesystem;

// Lines of the captured log that hold text.
size_t countLogged(const std::string& text)
{
    size_t n = 0;
    for (const std::string& line : XplTestLog::texts())
        n += line.find(text) != std::string::npos;
    return n;
}

TEST(PlrDisplayHcall, OrientationReportsTurnTheWindowAndAreCountedOnce)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    PlrHcallEnv env;
    PlrGlobals& g = plrGlobals();
    const QSize before = env.main->size();
    plrOnOrientationChangedHcall(0); // the one already shown: nothing turns
    env.calls();
    EXPECT_EQ(g.orientation, 0);
    EXPECT_EQ(env.main->size(), before);
    plrOnOrientationChangedHcall(1);
    plrOnOrientationChangedHcall(7); // no such orientation
    env.calls();
    EXPECT_EQ(g.orientation, 1);
    EXPECT_TRUE(plrTestLogged("plrOnOrientationChangedHcall: no orientation 7"));
    cldDeinit(); // runs what was queued
    EXPECT_EQ(countLogged("orientation_changed_hcall_received"), 1u);
}

TEST(PlrDisplayHcall, AScreenshotMovesIntoTheMediaFolderAndTheSideBarSaysSo)
{
    if (plrTestInChild())
        return;
    PlrHcallEnv env;
    const fs::path media = kboTestRoot() / "My Pictures" / "KestraBox";
    confSetString("kbo.media_folder", media.string());
    const fs::path shot = plrGetSharedFolderPath() / "Screenshot_1.png";
    plrTestWriteFile(shot, "\x89PNG");
    plrOnScreenshotSavedHcall("/sdcard/windows/BstSharedFolder/Screenshot_1.png");
    EXPECT_FALSE(fs::exists(shot));
    EXPECT_EQ(plrTestReadFile(media / "Screenshot_1.png"), "\x89PNG");
    EXPECT_EQ(env.calls(), Log { "fShowMediaSavedPopup Your screenshot is saved." });
    env.clearCalls();
    // Only a picture's name goes into the media folder, wherever that is: a
    // program's file of the guest stays where it is.
    for (const char* name : { "autostart.desktop", "Screenshot_2", "run.sh", "Screenshot_3.png.desktop" }) {
        plrTestWriteFile(plrGetSharedFolderPath() / name, "[Desktop Entry]");
        plrOnScreenshotSavedHcall(name);
        EXPECT_TRUE(fs::exists(plrGetSharedFolderPath() / name)) << name;
        EXPECT_FALSE(fs::exists(media / name)) << name;
    }
    EXPECT_EQ(env.calls(), Log {});
    plrTestWriteFile(plrGetSharedFolderPath() / "Shot.JPG", "\xff\xd8");
    plrOnScreenshotSavedHcall("Shot.JPG");
    EXPECT_EQ(plrTestReadFile(media / "Shot.JPG"), "\xff\xd8");
    EXPECT_EQ(env.calls(), Log { "fShowMediaSavedPopup Your screenshot is saved." });
    env.clearCalls();
    // A media folder that cannot hold it (a file stands at its place): the
    // picture stays where the guest left it and the user is told.
    const fs::path blocked = kboTestRoot() / "blocked";
    plrTestWriteFile(blocked, "a file");
    confSetString("kbo.media_folder", (blocked / "KestraBox").string());
    plrTestWriteFile(plrGetSharedFolderPath() / "Screenshot_4.png", "\x89PNG");
    plrOnScreenshotSavedHcall("Screenshot_4.png");
    EXPECT_EQ(plrTestReadFile(plrGetSharedFolderPath() / "Screenshot_4.png"), "\x89PNG");
    const std::string notSaved = "fShowToast Your screenshot could not be saved in "
        + (blocked / "KestraBox").string() + ": " + std::make_error_code(std::errc::not_a_directory).message()
        + ".";
    EXPECT_EQ(env.calls(), Log { notSaved });
    env.clearCalls();
    // Asked for one into that folder, the player says so at once (the guest
    // would take a picture with nowhere to go).
    plrTakeScreenshot(QString::fromStdString((blocked / "KestraBox").string()));
    EXPECT_EQ(env.calls(), Log { notSaved });
}

// The media folder on another file system than the shared folder: the
// picture is copied there, and a link placed at its (predictable) name is
// replaced, never written through.
TEST(PlrDisplayHcall, AScreenshotToAnotherFileSystemNeverWritesThroughALinkAtItsName)
{
    if (plrTestInChild())
        return;
    const fs::path media = kboTestOtherFileSystemDir("media");
    if (media.empty())
        GTEST_SKIP() << "no second file system here";
    PlrHcallEnv env;
    confSetString("kbo.media_folder", media.string());
    const fs::path user = kboTestRoot() / "user.txt";
    plrTestWriteFile(user, "the user's");
    fs::create_symlink(user, media / "Screenshot_9.png");
    const fs::path shot = plrGetSharedFolderPath() / "Screenshot_9.png";
    plrTestWriteFile(shot, "\x89PNG");
    plrOnScreenshotSavedHcall("Screenshot_9.png");
    EXPECT_EQ(plrTestReadFile(user), "the user's");
    EXPECT_FALSE(fs::is_symlink(media / "Screenshot_9.png"));
    EXPECT_EQ(plrTestReadFile(media / "Screenshot_9.png"), "\x89PNG");
    EXPECT_FALSE(fs::exists(shot));
    EXPECT_EQ(env.calls(), Log { "fShowMediaSavedPopup Your screenshot is saved." });
}

TEST(PlrDisplayHcall, GuestNamesNeverReachOutsideTheSharedFolder)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    PlrHcallEnv env;
    const fs::path shared = plrGetSharedFolderPath();
    const fs::path outside = kboTestRoot() / "outside";
    const fs::path marker = outside / "marker.apk";
    plrTestWriteFile(marker, "keep");
    fs::create_directories(shared);
    fs::create_symlink(marker, shared / "link.apk");
    fs::create_directories(shared / "folder.apk");
    confSetString("kbo.media_folder", (kboTestRoot() / "media").string());
    const std::string hostile[] = {
        marker.string(), // an absolute path: its last part is looked for in the shared folder
        "..",
        "a/../..",
        "../outside/marker.apk",
        "link.apk",
        "folder.apk",
        "",
        ".",
    };
    for (const std::string& name : hostile) {
        SCOPED_TRACE(name);
        XplTestLog::clear();
        plrOnScreenshotSavedHcall(name);
        plrOnInstallApkCompletedHcall(0, name, "", "", "com.example.game");
        EXPECT_EQ(plrTestReadFile(marker), "keep");
        EXPECT_TRUE(fs::is_symlink(shared / "link.apk"));
        EXPECT_TRUE(fs::is_directory(shared / "folder.apk"));
        EXPECT_TRUE(plrTestLogged("refusing the screenshot"));
    }
    EXPECT_FALSE(fs::exists(kboTestRoot() / "media" / "marker.apk"));
    EXPECT_EQ(env.calls(), Log {});
}

TEST(PlrDisplayHcall, OnlyTheStockKeyboardLetsTheHostInputMethodType)
{
    if (plrTestInChild())
        return;
    PlrHcallEnv env;
    PlrGlobals& g = plrGlobals();
    const struct {
        const char* ime;
        bool latin;
    } names[] = {
        { "com.android.inputmethod.latin", true },
        { "com.android.inputmethod.latin/.LatinIME", true },
        { "com.android.inputmethod.lati", false }, // stops before the end of the name
        { "com.google.android.inputmethod.latin", false },
        { "", false },
    };
    for (const auto& n : names) {
        plrOnImeChangedHcall(n.ime);
        EXPECT_EQ(g.latinImeSelected, n.latin) << n.ime;
    }

    // Text edit on and off, with and without the stock keyboard, on a tablet
    // and not, with key mapping on and off: leaving text edit gives the game
    // controls back only where key mapping is on. The key-controls overlay
    // stays off the text being typed and is back (with key mapping) after.
    ASSERT_TRUE(env.showOverlay());
    const QQuickWindow* overlay = kmmOverlayState().overlayWindow;
    const struct {
        bool mapping, tablet, latin, on;
        bool textEdit; // host input method types into the guest
        bool controls; // game controls afterwards (they were as key mapping)
    } matrix[] = {
        { true, false, true, true, true, true },
        { true, false, false, true, false, false },
        { true, false, true, false, false, true },
        { true, false, false, false, false, true },
        { true, true, true, true, true, true },
        { true, true, false, true, false, false },
        { true, true, false, false, false, true },
        { false, false, true, false, false, false },
        { false, false, false, false, false, false },
        { false, false, false, true, false, false },
    };
    for (const auto& m : matrix) {
        SCOPED_TRACE(std::to_string(m.mapping) + std::to_string(m.tablet) + std::to_string(m.latin)
            + std::to_string(m.on));
        kmmSetKeyMappingEnabled(m.mapping);
        g.tabletMode = m.tablet;
        plrOnImeChangedHcall(m.latin ? "com.android.inputmethod.latin" : "com.example.keyboard");
        plrOnTextEditModeChangedHcall(m.on);
        env.calls();
        EXPECT_EQ(g.textEditMode, m.textEdit);
        EXPECT_EQ(imapIsTextEditMode(), m.textEdit);
        EXPECT_EQ(imapAreGameControlsEnabled(), m.controls);
        EXPECT_EQ(env.render->textEditMode(), m.textEdit);
        EXPECT_EQ(overlay->isVisible(), m.mapping && !m.on);
    }
    kmmSetKeyMappingEnabled(true);
}

// The app's mouse actions switch the guest's own pointer and its panning,
// with the native-cursor control of the active scheme.
TEST(PlrDisplayHcall, TheAppsMouseActionsSwitchTheNativePointerAndItsPanning)
{
    if (plrTestInChild())
        return;
    PlrHcallEnv env;
    env.engine.addRecord("NativeCursor", "{}");
    const struct {
        const char* action;
        std::vector<std::string> guest;
    } steps[] = {
        { "enableNative", { "gcall enableNativeMouse 1 1" } },
        { "enablePan", { "gcall enableNativeMouse 0 0", "gcall enableNativeMouse 1 0" } },
        { "disablePan", { "gcall enableNativeMouse 0 1", "gcall enableNativeMouse 1 1" } },
        { "enablepan", {} }, // no action of the guest's
        { "", { "gcall enableNativeMouse 0 1" } },
    };
    for (const auto& s : steps) {
        env.engine.guest.clear();
        plrSetMouseActionHcall("com.example.game", "A", s.action);
        std::vector<std::string> calls;
        for (const std::string& line : env.engine.guest.log)
            if (line.starts_with("gcall enableNativeMouse"))
                calls.push_back(line);
        EXPECT_EQ(calls, s.guest) << s.action;
    }
}

TEST(PlrDisplayHcall, ConsoleModeRunsInFullScreenWithoutTogglingItTwice)
{
    if (plrTestInChild())
        return;
    PlrHcallEnv env;
    PlrGlobals& g = plrGlobals();
    g.backend = &env.backend;
    const struct {
        bool fullBefore, on, fullAfter;
    } steps[] = {
        { false, true, true },
        { true, true, true }, // already in full screen: stays
        { true, false, false },
        { false, false, false },
    };
    for (const auto& s : steps) {
        g.fullScreen = s.fullBefore;
        plrOnConsoleModeStateChangedHcall(s.on);
        env.calls();
        EXPECT_EQ(g.consoleMode, s.on);
        EXPECT_EQ(g.fullScreen, s.fullAfter) << s.fullBefore << s.on;
    }
    g.backend = nullptr;
}

} // namespace

} // namespace PlrDisplayHcall_test
