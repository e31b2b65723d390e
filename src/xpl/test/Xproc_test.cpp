/*
 * Runs real child processes through the start, wait and kill calls and checks exit codes, handle
 * state, log texts and the files the children write. Most tests share a fixture that makes a
 * folder with a script recording its arguments; a test starts the script, waits for it, then
 * compares the recorded file. Control flags for exit code and elevation travel through this
 * process's environment, which children inherit, so they are cleared after each fixture test. A
 * handle is valid from a successful start until its process is reaped, and the tests reuse it only
 * after that.
 */
#include "xpl/Xproc.h"

#include "testkit/KboTest.h"
#include "testkit/XplTestChild.h"
#include "testkit/XplTestLog.h"
#include "xpl/Xerr.h"
#include "xpl/Xroot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A small program that writes each of its arguments after the first, one
// "[arg]" a line, into the file named by its first argument, and exits with
// the code in XPROC_TEST_EXIT (0 when unset).
fs::path makeEchoTool(const fs::path& dir, const std::string& name)
{
    // The script creates its output file before it looks at further arguments, so a run without
    // any leaves an empty file, and the existence of that file alone proves a start.
    const fs::path tool = dir / name;
    // The stream is a temporary, so the script is flushed and closed at the end of this statement.
    // Linux refuses to execute a file that is still open for writing.
    std::ofstream(tool) << "#!/bin/sh\n"
                           "out=\"$1\"; shift\n"
                           ": > \"$out\"\n"
                           "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$out\"; done\n"
                           "exit ${XPROC_TEST_EXIT:-0}\n";
    chmod(tool.c_str(), 0755);
    return tool;
}

class XprocTest : public testing::Test {
protected:
    void SetUp() override
    {
        xerrInit();
        dir_ = kboTestMakeDir(testing::UnitTest::GetInstance()->current_test_info()->name());
        tool_ = makeEchoTool(dir_, "echo-args");
        out_ = dir_ / "args.txt";
        // Some tests take the absence of this log as proof that nothing was recorded, so one left
        // by an earlier test has to go. Removing a file that does not exist is no error.
        fs::remove(xplHostActionLogPath());
    }
    void TearDown() override
    {
        // An empty value removes the variable. A leftover exit code or elevation flag would
        // otherwise change the children of the next test.
        for (const char* name :
            { "KBO_TEST_ELEVATION_REQUIRED", "KBO_TEST_ELEVATION_DECLINED", "XPROC_TEST_EXIT" })
            xprocSetEnv(name, "");
    }

    std::string hostActions() { return kboTestReadFile(xplHostActionLogPath()); }

    fs::path dir_;
    fs::path tool_;
    fs::path out_;
};

TEST(XprocCmdLine, QuotesEveryElement)
{
    const struct {
        std::vector<std::string> argv;
        std::string cmdLine;
        std::string params;
    } cases[] = {
        { { "C:\\a b\\c.exe" }, R"("C:\\a b\\c.exe")", "" },
        { { "tool", "say \"hi\"", "" }, R"("tool" "say \"hi\"" "")", R"("say \"hi\"" "")" },
        { { "p", "--instance", "Pie64" }, R"("p" "--instance" "Pie64")", R"("--instance" "Pie64")" },
        { { "p", "a\\\"b\\" }, R"("p" "a\\\"b\\")", R"("a\\\"b\\")" },
        { {}, "", "" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(xprocCmdLine(c.argv), c.cmdLine);
        EXPECT_EQ(xprocElevatedParams(c.argv), c.params);
    }
}

TEST_F(XprocTest, EmptyVectorIsInvalidAndStartsNothing)
{
    XprocHandle h;
    EXPECT_EQ(xprocCreate(&h, {}), XERR_INVAL);
    EXPECT_EQ(xprocCreateElevated(&h, {}), XERR_INVAL);
    EXPECT_EQ(xprocCreate_basic(&h, {}), XERR_INVAL);
    EXPECT_FALSE(h.valid());
    EXPECT_FALSE(fs::exists(xplHostActionLogPath()));
}

TEST_F(XprocTest, ArgumentsReachTheChildUnchangedAndExitCodeComesBack)
{
    // Blanks, quotes, an empty argument, $HOME and * would each come out changed if a shell or a
    // second round of splitting handled the line. The script prints them in brackets, so even the
    // empty one leaves a line of its own.
    const std::vector<std::string> args
        = { "plain", "with blank", "quote \" inside", "", "C:\\a b\\c.exe", "$HOME; rm -rf /tmp/x", "*" };
    std::vector<std::string> argv = { tool_.string(), out_.string() };
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_EQ(xprocSetEnv("XPROC_TEST_EXIT", "37"), 0);
    XprocHandle h;
    ASSERT_EQ(xprocCreate(&h, argv), 0);
    ASSERT_TRUE(h.valid());
    // The script cannot end with -1, so a wait that stored nothing would be noticed.
    int code = -1;
    ASSERT_EQ(xprocWait(&h, &code), 0);
    EXPECT_EQ(code, 37);
    EXPECT_FALSE(h.valid()); // the handle no longer names the reaped process
    std::string expected;
    for (const auto& a : args)
        expected += "[" + a + "]\n";
    EXPECT_EQ(kboTestReadFile(out_), expected);
    EXPECT_EQ(xprocWait(&h, &code), XERR_BADF);
}

TEST_F(XprocTest, WindowsStyleProgramPathsMapToTheInstalledFile)
{
    // "dir\echo-args.exe" names dir/echo-args; a bare name is looked up on PATH.
    std::string winPath = dir_.string() + "\\echo-args.exe";
    XprocHandle h;
    // The file on disk is called echo-args, so the start works only if both the backslash and the
    // .exe ending are mapped.
    ASSERT_EQ(xprocCreate(&h, { winPath, out_.string(), "x" }), 0);
    EXPECT_EQ(xplTestFinish(&h), 0);
    EXPECT_EQ(kboTestReadFile(out_), "[x]\n");

    ASSERT_EQ(xprocCreate(&h, { "sh.exe", "-c", "exit 4" }), 0);
    EXPECT_EQ(xplTestFinish(&h), 4);
}

TEST_F(XprocTest, StartFailureReportsTheErrorAndStoresNothing)
{
    XplTestLog log;
    XprocHandle h;
    const std::string missing = (dir_ / "missing.exe").string();
    EXPECT_EQ(xprocCreate(&h, { missing, "a b" }), XERR_NOENT);
    EXPECT_FALSE(h.valid());
    // The log keeps the program path as the caller gave it, with its .exe ending, and quotes it
    // like any command line.
    EXPECT_EQ(XplTestLog::texts(XLOG_MOD_XPROC),
        std::vector<std::string> { "xprocCreate_basic: CreateProcessW failed: cmdline \"" + missing
            + "\" \"a b\" GetLastError() 2" });
    const fs::path plain = dir_ / "not-executable";
    // A file made by a stream has no execute permission, so this one exists but cannot be started,
    // which gives a different error from a missing file.
    std::ofstream(plain) << "data";
    EXPECT_EQ(xprocCreate(&h, { plain.string() }), XERR_ACCES);
    EXPECT_FALSE(h.valid());
}

TEST_F(XprocTest, KillEndsTheProcessWithTheGivenCode)
{
    XprocHandle h;
    ASSERT_EQ(xprocCreate(&h, { "/bin/sleep", "30" }), 0);
    int code = -1;
    // The child sleeps far longer than this wait. Running out of time must leave the handle valid,
    // or the kill that follows would have nothing to act on.
    EXPECT_EQ(xprocWaitFor(&h, 20, &code), XERR_TIMEDOUT);
    EXPECT_TRUE(h.valid());
    ASSERT_EQ(xprocKill(&h, 1234), 0);
    ASSERT_EQ(xprocWaitFor(&h, 10000, &code), 0);
    // A POSIX exit status holds eight bits, so 1234 passed through the child would come back as
    // 210. The full number shows that the code given to the kill is kept outside the child's
    // status.
    EXPECT_EQ(code, 1234);
    XplTestLog log;
    EXPECT_EQ(xprocKill(&h, 1), XERR_BADF); // reaped: nothing to kill any more
    EXPECT_EQ(XplTestLog::texts(XLOG_MOD_XPROC),
        std::vector<std::string> { "xprocKill: TerminateProcess failed err=9 [XERR_BADF]" });

    // Killed by a signal of its own: 128 + the signal.
    ASSERT_EQ(xprocCreate(&h, { "/bin/sh", "-c", "kill -TERM $$" }), 0);
    // The shell signals itself, so no kill code was given and the result is built from the signal:
    // SIGTERM is 15, which makes 143.
    EXPECT_EQ(xplTestFinish(&h), 128 + SIGTERM);

    // Waiting without asking for the code still reaps the process.
    ASSERT_EQ(xprocCreate(&h, { "/bin/sh", "-c", "exit 0" }), 0);
    EXPECT_EQ(xprocWait(&h, nullptr), 0);
    EXPECT_FALSE(h.valid());
}

TEST_F(XprocTest, ProcessStartedWithoutHandleRuns)
{
    ASSERT_EQ(xprocCreate(nullptr, { tool_.string(), out_.string(), "detached" }), 0);
    const auto deadline = std::chrono::steady_clock::now() + kXplTestWait;
    // Without a handle there is nothing to wait on, so the output is polled. The whole text is
    // compared because the script creates the file empty and appends afterwards; at the deadline
    // the check after the loop reports the failure.
    while (kboTestReadFile(out_) != "[detached]\n" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(kboTestReadFile(out_), "[detached]\n");
}

TEST_F(XprocTest, ElevationRequiredRetriesThroughTheElevationPath)
{
    const std::string program = dir_.string() + "/echo-args.exe";
    // The value holds two names parted by a colon, and the program started here is the second.
    ASSERT_EQ(xprocSetEnv("KBO_TEST_ELEVATION_REQUIRED", "other:echo-args.exe"), 0);
    XprocHandle h;
    // The basic call hands the elevation error back and does not retry, so no host action is
    // recorded.
    EXPECT_EQ(xprocCreate_basic(&h, { program, out_.string() }), 100740);
    EXPECT_FALSE(h.valid());
    EXPECT_FALSE(fs::exists(xplHostActionLogPath()));

    ASSERT_EQ(xprocCreate(&h, { program, out_.string(), "--sid", "S-1-5" }), 0);
    EXPECT_EQ(xplTestFinish(&h), 0);
    EXPECT_EQ(kboTestReadFile(out_), "[--sid]\n[S-1-5]\n");
    const std::string actions = hostActions();
    // The pid in the record is that of this process, not the child's. The program stands unquoted
    // and as given, the parameters quoted.
    EXPECT_NE(actions.find(" pid " + std::to_string(getpid()) + " runas " + program + " \"" + out_.string()
                  + "\" \"--sid\" \"S-1-5\"\n"),
        std::string::npos)
        << actions;
}

TEST_F(XprocTest, DeclinedElevationFailsWithoutStarting)
{
    ASSERT_EQ(xprocSetEnv("KBO_TEST_ELEVATION_REQUIRED", "echo-args"), 0);
    ASSERT_EQ(xprocSetEnv("KBO_TEST_ELEVATION_DECLINED", "1"), 0);
    XplTestLog log;
    XprocHandle h;
    EXPECT_EQ(xprocCreate(&h, { tool_.string(), out_.string() }), 101223);
    // The two lines show the order: the plain start fails with 740, then the elevated one with
    // 1223. The caller gets the second error with 100000 added, 101223.
    EXPECT_EQ(XplTestLog::texts(XLOG_MOD_XPROC),
        (std::vector<std::string> { "xprocCreate_basic: CreateProcessW failed: cmdline \"" + tool_.string()
                + "\" \"" + out_.string() + "\" GetLastError() 740",
            "xprocCreate_elevated_basic: ShellExecuteEx failed: filename " + tool_.string() + " parameters \""
                + out_.string() + "\" GetLastError() 1223" }));
    EXPECT_EQ(xprocCreateElevated(&h, { tool_.string(), out_.string() }), 101223);
    EXPECT_FALSE(h.valid());
    EXPECT_FALSE(fs::exists(out_));

    // Asked directly, the elevated start runs unelevated and is recorded.
    ASSERT_EQ(xprocSetEnv("KBO_TEST_ELEVATION_DECLINED", ""), 0);
    ASSERT_EQ(xprocCreateElevated(&h, { tool_.string(), out_.string() }), 0);
    EXPECT_EQ(xplTestFinish(&h), 0);
    EXPECT_TRUE(fs::exists(out_));
    EXPECT_NE(hostActions().find("runas " + tool_.string()), std::string::npos);
}

TEST_F(XprocTest, EnvironmentReachesChildrenAndEmptyValueRemoves)
{
    ASSERT_EQ(xprocSetEnv("XPROC_T", "a b=c"), 0);
    EXPECT_EQ(xprocGetEnv("XPROC_T"), "a b=c");
    XprocHandle h;
    ASSERT_EQ(xprocCreate(&h, { "/bin/sh", "-c", "test \"$XPROC_T\" = 'a b=c'" }), 0);
    EXPECT_EQ(xplTestFinish(&h), 0);

    ASSERT_EQ(xprocSetEnv("XPROC_T", ""), 0);
    EXPECT_EQ(xprocGetEnv("XPROC_T"), "");
    // The expansion ${XPROC_T+set} gives "set" even for a variable that is empty, so this passes
    // only if the variable is really gone.
    ASSERT_EQ(xprocCreate(&h, { "/bin/sh", "-c", "test -z \"${XPROC_T+set}\"" }), 0);
    EXPECT_EQ(xplTestFinish(&h), 0);

    EXPECT_EQ(xprocSetEnv("", "x"), XERR_INVAL);
    // Environment entries have the form name=value, so a name with an equals sign could not be
    // told from its value. The read of A shows that nothing was stored under the shorter name.
    EXPECT_EQ(xprocSetEnv("A=B", "x"), XERR_INVAL);
    EXPECT_EQ(xprocGetEnv("A"), "");
    EXPECT_EQ(xprocGetPid(), static_cast<int>(getpid()));
}

TEST_F(XprocTest, SettingTheValueAVariableHasLeavesTheEnvironmentAlone)
{
    // Threads of libraries read the environment without our lock: a variable
    // set again to its own value must not be rewritten under them.
    ASSERT_EQ(xprocSetEnv("XPROC_SAME", "one"), 0);
    // Addresses are compared, not texts: a rewrite with the same value would leave the text equal
    // but could move the entry or the table.
    char** const table = environ;
    const char* const entry = getenv("XPROC_SAME");
    ASSERT_EQ(xprocSetEnv("XPROC_SAME", "one"), 0);
    EXPECT_EQ(environ, table);
    EXPECT_EQ(getenv("XPROC_SAME"), entry);
    // Removing one that is not there is no change either.
    ASSERT_EQ(xprocSetEnv("XPROC_NOT_THERE", ""), 0);
    EXPECT_EQ(environ, table);
    // A new value still replaces the old one.
    ASSERT_EQ(xprocSetEnv("XPROC_SAME", "two"), 0);
    EXPECT_EQ(xprocGetEnv("XPROC_SAME"), "two");
    // TearDown does not know this name, so the test removes it itself.
    xprocSetEnv("XPROC_SAME", "");
}

} // namespace
