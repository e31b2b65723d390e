/*
 * Checks how a library name becomes a file path, where the install folder comes from, and what
 * loading and resolving give on success and failure. The folder source and KBO_INSTALL_DIR are
 * shared by the whole process, so each test that changes one puts it back before it ends. The
 * loading tests rely on that, since they expect bare names to lead into the test install folder.
 * XplTestLog captures the log lines they compare.
 */
#include "xpl/Xlib.h"

#include "testkit/KboTest.h"
#include "testkit/XplTestLog.h"
#include "xpl/Xerr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

std::string fixedInstallDir() { return "/opt/kbo"; }

TEST(Xlib, FilePathOfLibraryNames)
{
    xlibSetInstallDirSource(fixedInstallDir);
    // The .dll ending goes in either case while the rest of the name keeps its case: "FOO.DLL"
    // gives libFOO.so, not libfoo.so.
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        { "Foo.dll", "/opt/kbo/libFoo.so" },
        { "Foo", "/opt/kbo/libFoo.so" },
        { "FOO.DLL", "/opt/kbo/libFOO.so" },
        { "QV-Opengl-Native", "/opt/kbo/libQV-Opengl-Native.so" },
        { "libOpenglRender", "/opt/kbo/libOpenglRender.so" }, // already has its prefix
        { "libFoo.so", "/opt/kbo/libFoo.so" },
        { "/usr/lib/Bar.dll", "/usr/lib/libBar.so" }, // a folder stays
        { "/usr/lib/libBar.so.1", "/usr/lib/libBar.so.1" }, // a real file name stays
        { "sub\\Baz.dll", "sub/libBaz.so" },
        { "/Top.dll", "/libTop.so" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(xlibFilePath(c.name), c.path) << c.name;
    // Null brings back the default lookup, which the tests below need.
    xlibSetInstallDirSource(nullptr);
}

TEST(Xlib, DefaultInstallDir)
{
    // The test main sets KBO_INSTALL_DIR to the build's install folder.
    const std::string env = std::getenv("KBO_INSTALL_DIR");
    EXPECT_EQ(xlibInstallDir(), env);

    // Without it: the folder of the running program.
    unsetenv("KBO_INSTALL_DIR");
    const std::string self = fs::path(kboTestSelfPath()).parent_path().string();
    // The result is kept and compared only after the variable is restored, so a failed check
    // cannot leave it unset for later tests.
    const std::string got = xlibInstallDir();
    setenv("KBO_INSTALL_DIR", env.c_str(), 1);
    EXPECT_EQ(got, self);
}

TEST(Xlib, LoadsTheTestLibraryAndResolves)
{
    XplTestLog log;
    Xlib lib("XplTestLib.dll");
    ASSERT_TRUE(lib.isLoaded()) << lib.path();
    EXPECT_EQ(lib.path(), (kboTestInstallDir() / "libXplTestLib.so").string());

    auto add = reinterpret_cast<int (*)(int, int)>(lib.resolve("xplTestLibAdd"));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add(2, 3), 5);

    // A second load by the bare name reaches the same loaded copy.
    Xlib again;
    EXPECT_EQ(again.load("XplTestLib"), 0);
    auto next1 = reinterpret_cast<int (*)()>(lib.resolve("xplTestLibNextCount"));
    auto next2 = reinterpret_cast<int (*)()>(again.resolve("xplTestLibNextCount"));
    ASSERT_TRUE(next1 && next2);
    const int first = next1();
    // The counter lives in the library, so the second handle continues at first + 1 only if both
    // share one copy; a separate copy would count on its own.
    EXPECT_EQ(next2(), first + 1);
    EXPECT_TRUE(log.lines().empty());

    // A function the library does not export.
    EXPECT_EQ(lib.resolve("xplTestLibHidden"), nullptr);
    const auto texts = log.texts(XLOG_MOD_XLIB);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "error finding symbol xplTestLibHidden in library " + lib.path() + ": err 127\n");
}

TEST(Xlib, MissingOrBrokenLibraryGivesNull)
{
    XplTestLog log;
    xerrInit();

    Xlib missing("NoSuchLibrary.dll");
    EXPECT_FALSE(missing.isLoaded());
    auto lines = log.lines();
    // Only the first line is pinned; more may follow it.
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(lines[0].text,
        "error loading library " + (kboTestInstallDir() / "libNoSuchLibrary.so").string() + ": err 126\n");
    EXPECT_EQ(lines[0].level, XLOG_LEVEL_E);
    EXPECT_EQ(lines[0].module, XLOG_MOD_XLIB);

    // An unloaded library resolves nothing, and says nothing about it.
    log.clear();
    EXPECT_EQ(missing.resolve("xplTestLibAdd"), nullptr);
    EXPECT_TRUE(log.lines().empty());

    // The Windows errors come back translated.
    Xlib lib;
    EXPECT_EQ(lib.load("NoSuchLibrary"), xerrFromWin32(126));
    const fs::path bad = kboTestMakeDir("xlib") / "libBroken.so";
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // load() opens it.
    std::ofstream(bad) << "not a library";
    log.clear();
    // The file exists but is no library, hence 193 instead of 126. The log shows the raw Windows
    // number, while load() returns its translation.
    EXPECT_EQ(lib.load(bad.string()), xerrFromWin32(193));
    EXPECT_FALSE(lib.isLoaded());
    ASSERT_GE(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].text, "error loading library " + bad.string() + ": err 193\n");
}

} // namespace
