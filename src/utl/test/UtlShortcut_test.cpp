/*
 * Checks that launchers written by utlCreateShortcut have the right desktop-entry keys and that
 * utlGetShortcutArguments gives the arguments back. The reader has two sources: the argument text
 * kept verbatim in the file and, when that is absent, the Exec line, which it has to unescape and
 * quote again. The tests cover both, then files written elsewhere, missing input and saves that
 * fail. Each test works in its own directory, so the searches for leftover temporary files see
 * just that test's output.
 */
#include "utl/UtlShortcut.h"

#include "testkit/KboTest.h"

#include <gtest/gtest.h>

#include <QString>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Turns the UTF-16 result into UTF-8 so that it compares with the std::string arguments and prints
// readably on failure.
std::string u8(const std::u16string& s) { return QString::fromStdU16String(s).toStdString(); }

// Exec and the kept argument text of the file.
std::string keyOf(const std::string& text, const std::string& key)
{
    // The first line that starts with the key and an equals sign wins, whatever its group, and
    // "Exec = x" with blanks does not match. The marker returned at the end keeps an absent key
    // apart from an empty value.
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    return "<missing>";
}

TEST(UtlShortcut, PlayerShortcutRoundTrip)
{
    const fs::path dir = kboTestMakeDir("shortcuts");
    const fs::path link = dir / "Game (Pie64).desktop";
    const std::string args
        = "--instance Pie64 --cmd launchApp --package \"com.ex.game\" --source desktop_shortcut";
    ASSERT_EQ(utlCreateShortcut("/opt/kb/QV-Player", link.string(), args, "/data/icons/game.png"), 0);

    const std::string text = kboTestReadFile(link);
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_EQ(keyOf(text, "Type"), "Application");
    // No name is passed in: it is the file name without .desktop.
    EXPECT_EQ(keyOf(text, "Name"), "Game (Pie64)");
    EXPECT_EQ(keyOf(text, "Icon"), "/data/icons/game.png");
    EXPECT_EQ(keyOf(text, "Exec"),
        "/opt/kb/QV-Player --instance Pie64 --cmd launchApp --package com.ex.game --source desktop_shortcut");
    // The quotes around com.ex.game are gone from Exec but present here, so this answer has to
    // come from the kept text.
    EXPECT_EQ(u8(utlGetShortcutArguments(link.string())), args);
    EXPECT_TRUE((fs::status(link).permissions() & fs::perms::owner_exec) != fs::perms::none);

    // Replacing an existing shortcut.
    ASSERT_EQ(utlCreateShortcut("/opt/kb/QV-Player", link.string(), "--instance Pie64_2", ""), 0);
    EXPECT_EQ(u8(utlGetShortcutArguments(link.string())), "--instance Pie64_2");
}

// Awkward program paths and arguments are quoted and escaped by the
// desktop-entry rules, and a reader of the Exec line alone (a desktop
// environment, or ours for files written elsewhere) gets the same arguments.
TEST(UtlShortcut, ExecQuotingAndFallbackReader)
{
    const fs::path dir = kboTestMakeDir("shortcuts-q");
    const fs::path link = dir / "odd.desktop";
    // One argument for each hard case: a blank, a percent sign, a dollar sign, backslashes, inner
    // quotes, backticks and an empty argument.
    const std::string args = "\"a b\" 100% $HOME C:\\x\\y \"say \\\"hi\\\"\" `cmd` \"\"";
    ASSERT_EQ(utlCreateShortcut("/opt/My Apps/QV-Player", link.string(), args, "/i.png"), 0);
    const std::string text = kboTestReadFile(link);
    // Two layers of escaping add up here. Inside quotes a backslash is doubled, and the
    // desktop-entry string rules double it again, so the one in C:\x becomes four in the file and
    // $ becomes \\$. A percent sign is doubled because a single one starts a field code.
    EXPECT_EQ(keyOf(text, "Exec"),
        "\"/opt/My Apps/QV-Player\" \"a b\" 100%% \"\\\\$HOME\" \"C:\\\\\\\\x\\\\\\\\y\" "
        "\"say \\\\\"hi\\\\\"\" \"\\\\`cmd\\\\`\" \"\"");
    EXPECT_EQ(u8(utlGetShortcutArguments(link.string())), args);

    // Without the kept text the Exec line gives the arguments back, re-quoted.
    std::string stripped;
    // Dropping the lines that start with X- removes the kept argument text and leaves the standard
    // keys, as in a launcher from another program.
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("X-", 0) != 0)
            stripped += line + "\n";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // reader opens the file.
    std::ofstream(link, std::ios::trunc) << stripped;
    EXPECT_EQ(u8(utlGetShortcutArguments(link.string())),
        "\"a b\" 100% $HOME C:\\x\\y \"say \\\"hi\\\"\" `cmd` \"\"");
}

TEST(UtlShortcut, ForeignFileAndFailures)
{
    const fs::path dir = kboTestMakeDir("shortcuts-f");
    const fs::path link = dir / "other.desktop";
    std::ofstream(link) << "# comment\n[Other]\nExec=nope --x\n[Desktop Entry]\nName=Other\n"
                           "Exec = /usr/bin/app --open %U \"two words\" 50%%\n";
    // The Exec of the [Other] group is ignored, blanks around the equals sign are accepted, the
    // program and the %U field code are dropped, and 50%% reads as 50%.
    EXPECT_EQ(u8(utlGetShortcutArguments(link.string())), "--open \"two words\" 50%");

    // A missing file and an entry without Exec both give empty text, so a caller cannot tell them
    // from a shortcut without arguments.
    EXPECT_EQ(utlGetShortcutArguments((dir / "missing.desktop").string()), u"");
    std::ofstream(dir / "empty.desktop") << "[Desktop Entry]\nName=x\n";
    EXPECT_EQ(utlGetShortcutArguments((dir / "empty.desktop").string()), u"");

    EXPECT_EQ(utlCreateShortcut("/bin/true", (dir / "no-such-dir" / "x.desktop").string(), "", ""), -1);
    for (const auto& e : fs::directory_iterator(dir)) // no temporary file left behind
        EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
}

TEST(UtlShortcut, SaveThatFailsHalfWayKeepsTheOldLauncher)
{
    const fs::path dir = kboTestMakeDir("shortcuts-full");
    const fs::path link = dir / "Player.desktop";
    ASSERT_EQ(
        utlCreateShortcut("/opt/kbo/QV-Player", link.string(), "--instance Pie64", "/opt/kbo/icon.png"), 0);
    std::ifstream in(link, std::ios::binary);
    const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    {
        // The group header, Type and Exec lines alone exceed 64 bytes, so the new file cannot be
        // written whole.
        KboTestFileSizeLimit full(64);
        EXPECT_EQ(utlCreateShortcut("/opt/kbo/QV-Player", link.string(), "--instance Nougat32", ""), -1);
    }
    std::ifstream again(link, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), before);
    // The old launcher must be the sole entry, which catches a leftover under any name.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1); // no temporary file
}

} // namespace
