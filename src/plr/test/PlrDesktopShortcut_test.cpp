// Desktop shortcuts of the guest's apps: safe file names from labels, the
// package check, numbering, the instance suffix, the icon, and removal by
// the shortcut's arguments (this instance's only).
#include "PlrHcallEnv.h"

#include "plr/guest/PlrDesktopShortcut.h"
#include "plr/guest/PlrHcall.h"

#include "utl/UtlShortcut.h"

#include <QImage>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrDesktopShortcut_test {

namespace {

namespace fs = std::filesystem;

TEST(PlrDesktopShortcut, LabelsBecomeOneSafeFileName)
{
    const struct {
        std::string label, stem;
    } cases[] = {
        { "Some App", "Some App" },
        { "A:B/C", "ABC" },
        { R"(x\y|z?*<>"w)", "xyzw" },
        { "two\nlines\tand\x7f", "twolinesand" },
        { "../../.bashrc", "bashrc" }, // separators go, then the leading dots
        { "...", "" },
        { std::string(250, 'a'), std::string(200, 'a') },
        // Cut on a whole character: 199 ASCII bytes, then a 2-byte letter.
        { std::string(199, 'a') + "\xc3\xa9", std::string(199, 'a') },
    };
    for (const auto& c : cases)
        EXPECT_EQ(plrShortcutFileStem(c.label), c.stem) << c.label;
}

TEST(PlrDesktopShortcut, OnlyAndroidPackageNamesEnterTheCommandLine)
{
    EXPECT_TRUE(plrShortcutArgumentsMatch(
        "--instance Pie64 --cmd launchApp --package \"com.a.b\" --source desktop_shortcut", "Pie64",
        "com.a.b"));
    EXPECT_FALSE(plrShortcutArgumentsMatch(
        "--instance Rvc64 --cmd launchApp --package \"com.a.b\" --source desktop_shortcut", "Pie64",
        "com.a.b"));
    EXPECT_FALSE(plrShortcutArgumentsMatch("--instance Pie64 --package com.a.b", "Pie64", "com.a.b"));
    EXPECT_EQ(plrShortcutLinkName("Game", {}), "Game.desktop");
    EXPECT_EQ(plrShortcutLinkName("Game", { "Game.desktop", "Game (1).desktop" }), "Game (2).desktop");
}

struct ShortcutEnv : PlrHcallEnv {
    ShortcutEnv()
    {
        plrSetDesktopFolderForTest(desktop);
        confSetList("kbo.installed_images", { "Pie64" });
        appcGetInstance()->addPackage(
            "com.some.app", "Main", "Some App", 1, "1.0", "com.some.app.png", false, false);
        fs::create_directories(appcGetInstance()->cacheFolder());
        QImage icon(64, 64, QImage::Format_ARGB32);
        icon.fill(Qt::red);
        EXPECT_TRUE(icon.save(
            QString::fromStdString((appcGetInstance()->cacheFolder() / "com.some.app.png").string())));
        QImage other(32, 32, QImage::Format_RGB32);
        other.fill(Qt::blue);
        EXPECT_TRUE(other.save(
            QString::fromStdString((appcGetInstance()->cacheFolder() / "pic.jpg").string()), "JPG"));
    }
    ~ShortcutEnv() { plrSetDesktopFolderForTest({}); }
    std::vector<std::string> files() const
    {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(desktop, ec))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string arguments(const std::string& name) const
    {
        return xstrToUtf8(utlGetShortcutArguments((desktop / name).string()));
    }
    const fs::path desktop = kboTestRoot() / "Desktop";
};

TEST(PlrDesktopShortcut, ShortcutsAreNamedNumberedAndRemovedByTheirArguments)
{
    if (plrTestInChild())
        return;
    ShortcutEnv env;
    // The first installed instance: the label alone; the cached label and
    // icon when none are given.
    plrCreateDesktopShortcutHcall("com.some.app");
    ASSERT_EQ(env.files(), std::vector<std::string> { "Some App.desktop" });
    EXPECT_EQ(env.arguments("Some App.desktop"),
        "--instance Pie64 --cmd launchApp --package \"com.some.app\" --source desktop_shortcut");
    // The launcher shows the cached icon, a PNG as the desktop takes it.
    const fs::path cache = appcGetInstance()->cacheFolder();
    EXPECT_NE(plrTestReadFile(env.desktop / "Some App.desktop")
                  .find("Icon=" + (cache / "com.some.app.png").string()),
        std::string::npos);

    // Another instance: its display name joins the name; a name in use is numbered.
    confSetList("kbo.installed_images", { "Rvc64", "Pie64" });
    confSetInstanceString("display_name", "Work");
    confSetBool("kbo.enable_kbx_app_shortcuts", true);
    for (int i = 0; i < 3; i++)
        plrCreateDesktopShortcut("com.some.app", "Some App", i == 0 ? "pic.jpg" : "gone.webp");
    EXPECT_EQ(env.files(),
        (std::vector<std::string> { "Some App - Work (1).desktop", "Some App - Work (2).desktop",
            "Some App - Work.desktop", "Some App.desktop" }));
    EXPECT_EQ(env.arguments("Some App - Work.desktop"),
        "--instance Pie64 --cmd launchAppWithKbx --package \"com.some.app\" --source desktop_shortcut");
    // Another picture is written as a PNG beside it for the launcher; a
    // picture that is not there gives the launcher no icon (never a file
    // that does not exist).
    EXPECT_NE(
        plrTestReadFile(env.desktop / "Some App - Work.desktop").find("Icon=" + (cache / "pic.png").string()),
        std::string::npos);
    EXPECT_GT(QImage(QString::fromStdString((cache / "pic.png").string())).pixelColor(5, 5).blue(), 240);
    EXPECT_EQ(plrTestReadFile(env.desktop / "Some App - Work (1).desktop").find("Icon="), std::string::npos);

    // A bad package or an uncached one without texts makes nothing.
    plrCreateDesktopShortcut("com.some.app\" --cmd x", "Evil", "e.png");
    plrCreateDesktopShortcut("com.not.cached", "", "");
    EXPECT_EQ(env.files().size(), 4u);

    // Another instance's shortcut of the package stays when this one's go.
    ASSERT_EQ(
        utlCreateShortcut("/bin/true", (env.desktop / "Other.desktop").string(),
            "--instance Rvc64 --cmd launchApp --package \"com.some.app\" --source desktop_shortcut", ""),
        0);
    plrOnAppUninstalledHcall("com.some.app");
    EXPECT_EQ(env.files(), std::vector<std::string> { "Other.desktop" });
}

} // namespace

} // namespace PlrDesktopShortcut_test
