#include "xpl/Xerr.h"
#include "xpl/Xfile.h"
#include "xpl/Xlog.h"
#include "xpl/Xpl.h"
#include "xpl/Xtime.h"

#include "testkit/KboTest.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Lines of a file, each with its new line.
std::vector<std::string> readLines(const fs::path& path)
{
    std::vector<std::string> lines;
    const std::string text = kboTestReadFile(path);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

void setTz(const char* tz)
{
    setenv("TZ", tz, 1);
    xtimeTzset();
}

// The fields after the time stamp, as a line of this thread shows them.
std::string headAfterStamp(const char* tag, const std::string& ident, const char* letter)
{
    return fmt::format(" {:<5} {:<5} {:<6} {} {}: ", getpid(), gettid(), tag, ident, letter);
}

// Every test gets its own log file, initialised as the player does it, in UTC.
class XlogTest : public testing::Test {
protected:
    void SetUp() override
    {
        setTz("UTC");
        dir_ = kboTestMakeDir("log");
        path_ = (dir_ / "Logs" / "Player.log").string(); // the folder is created
        ASSERT_EQ(xlogLibInit(nullptr, path_), 0);
        xlogSetOptions(false, false, false);
        xlogSetIdent("");
    }
    void TearDown() override
    {
        xlogSetIdent("");
        xlogSetOptions(false, false, false);
        xlogCloseFile();
    }

    std::vector<std::string> lines() const { return readLines(path_); }
    std::string lastLine() const
    {
        const auto all = lines();
        return all.empty() ? std::string() : all.back();
    }

    fs::path dir_;
    std::string path_;
};

TEST_F(XlogTest, LineFormatAndZoneSuffix)
{
    const struct {
        const char* tz;
        const char* suffix;
        int64_t offsetSec; // local minus UTC
    } cases[] = {
        { "UTC", "-0000", 0 }, // no offset is written with the minus sign
        { "EST5", "-0500", -5 * 3600 },
        { "IST-5:30", "+0530", 5 * 3600 + 1800 },
        { "NST3:30", "-0330", -(3 * 3600 + 1800) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        setTz(c.tz);
        ASSERT_EQ(xlogLibInit(nullptr, path_), 0);
        XLOGI(XLOG_MOD_PLR, "hello {}", 42);
        const std::string line = lastLine();

        // "2024-03-01 12:34:56.789-0500" then the rest of the head.
        ASSERT_GT(line.size(), 28u);
        const std::string stamp = line.substr(0, 23);
        EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})"))) << line;
        EXPECT_EQ(line.substr(23, 5), c.suffix);
        EXPECT_EQ(line.substr(28), headAfterStamp("PLR", "", "I") + "hello 42\n");

        // The stamp shows the local wall clock.
        tm fields = {};
        ASSERT_NE(strptime(stamp.c_str(), "%Y-%m-%d %H:%M:%S", &fields), nullptr);
        const int64_t shownUtc = static_cast<int64_t>(timegm(&fields)) - c.offsetSec;
        EXPECT_LE(std::llabs(shownUtc - time(nullptr)), 5) << line;

        char formatted[64];
        EXPECT_EQ(xlogFormatTime(formatted, sizeof(formatted)), 28);
        EXPECT_EQ(std::string(formatted).substr(23), c.suffix);
    }
    setTz("UTC");
}

TEST_F(XlogTest, HeadFieldsArePadded)
{
    const struct {
        int module;
        int level;
        const char* ident;
        const char* expected; // the fields after pid and tid
    } cases[] = {
        { XLOG_MOD_UI, XLOG_LEVEL_E, "", "UI      E: m\n" }, // empty ident: two blanks
        { XLOG_MOD_BRIDGE, XLOG_LEVEL_W, "[Initializing]", "BRIDGE [Initializing] W: m\n" },
        { XLOG_MOD_UIGAMEPAD, XLOG_LEVEL_I, "emu1 [Ready]", "UIGAMEPAD emu1 [Ready] I: m\n" },
    };
    for (const auto& c : cases) {
        xlogSetIdent(c.ident);
        xlogWrite(c.level, c.module, __FILE__, "f", 1, "%s", "m");
        const std::string line = lastLine();
        const std::string ids = fmt::format(" {:<5} {:<5} ", getpid(), gettid());
        ASSERT_GT(line.size(), 28 + ids.size());
        EXPECT_EQ(line.substr(28, ids.size()), ids);
        EXPECT_EQ(line.substr(28 + ids.size()), c.expected);
    }
}

// Each thread keeps a copy of the identity: a change reaches a thread that
// logged before it, a long identity is shown whole, and one longer than a line
// is cut with the line.
TEST_F(XlogTest, IdentityChangesReachEveryThreadAndLongOnesAreCut)
{
    const std::string ids = fmt::format(" {:<5} {:<5} ", getpid(), gettid());
    const std::string longIdent(300, 'n');
    const std::string hugeIdent(XLOG_LINE_MAX + 10, 'h');
    const struct {
        const std::string ident;
        std::string expected; // the line after pid and tid
    } cases[] = {
        { "one", "PLR    one I: m\n" },
        { longIdent, "PLR    " + longIdent + " I: m\n" },
        { "two", "PLR    two I: m\n" },
        { hugeIdent, ("PLR    " + hugeIdent).substr(0, XLOG_LINE_MAX - 28 - ids.size()) + "\n" },
        { "", "PLR     I: m\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ident.substr(0, 10));
        xlogSetIdent(c.ident);
        xlogWrite(XLOG_LEVEL_I, XLOG_MOD_PLR, __FILE__, "f", 1, "%s", "m");
        const std::string line = lastLine();
        ASSERT_GT(line.size(), 28 + ids.size());
        EXPECT_EQ(line.substr(28, ids.size()), ids);
        EXPECT_EQ(line.substr(28 + ids.size()), c.expected);
    }

    // A thread that logged under one identity logs the next one after a change.
    std::mutex mutex;
    std::condition_variable cond;
    int step = 0;
    std::thread other([&] {
        for (int want : { 1, 3 }) {
            std::unique_lock lock(mutex);
            cond.wait(lock, [&] { return step == want; });
            XLOGI(XLOG_MOD_PLR, "from the other thread");
            ++step;
            cond.notify_all();
        }
    });
    for (const char* ident : { "before", "after" }) {
        xlogSetIdent(ident);
        std::unique_lock lock(mutex);
        ++step;
        cond.notify_all();
        cond.wait(lock, [&] { return step % 2 == 0; });
        EXPECT_NE(lastLine().find(std::string(" PLR    ") + ident + " I: from the other thread\n"),
            std::string::npos)
            << lastLine();
    }
    other.join();
}

TEST_F(XlogTest, FileFunctionAndLineSwitches)
{
    const struct {
        bool file, function, line;
        const char* source;
        const char* expected;
    } cases[] = {
        { true, true, true, "C:\\src\\plr\\PlrMain.cpp", "PlrMain.cpp plrInit 123 | msg\n" },
        { true, true, true, "/work/src/plr/PlrMain.cpp", "PlrMain.cpp plrInit 123 | msg\n" },
        { true, true, true, "src/a\\b/PlrMain.cpp", "PlrMain.cpp plrInit 123 | msg\n" },
        { true, true, true, "PlrMain.cpp", "PlrMain.cpp plrInit 123 | msg\n" }, // no separator: whole
        { true, false, false, "/x/PlrMain.cpp", "PlrMain.cpp msg\n" },
        { false, true, false, "/x/PlrMain.cpp", "plrInit msg\n" },
        { false, false, true, "/x/PlrMain.cpp", "123 | msg\n" },
        { false, false, false, "/x/PlrMain.cpp", "msg\n" },
    };
    const std::string head = headAfterStamp("PLR", "", "I");
    for (const auto& c : cases) {
        xlogSetOptions(c.file, c.function, c.line);
        xlogWrite(XLOG_LEVEL_I, XLOG_MOD_PLR, c.source, "plrInit", 123, "%s", "msg");
        EXPECT_EQ(lastLine().substr(28), head + c.expected) << c.source;
    }
}

TEST_F(XlogTest, LongMessagesAreCutAndGetOneNewLine)
{
    XLOGI(XLOG_MOD_PLR, "");
    const size_t headLength = lastLine().size() - 1; // the line of an empty message is head + "\n"
    ASSERT_GT(headLength, 40u);
    const size_t room = XLOG_LINE_MAX - headLength; // message characters that fit uncut

    const struct {
        size_t length;
        bool endsInNewLine;
    } cases[] = {
        { 0, true },
        { 3, true }, // "\n", "ab\n": no second new line
        { room - 1, false },
        { room, false },
        { room + 1, false }, // the cut starts one over
        { room, true },
        { room + 1, true },
        { room + 2, true }, // new line at and past the limit
        { 5000, false },
        { 20000, true },
    };
    // Each message goes through the "{}" macros and through the printf-style
    // writer that Qt's messages and an outside pair take.
    for (const bool printfStyle : { false, true })
        for (const auto& c : cases) {
            std::string message(c.length, 'x');
            if (c.endsInNewLine && c.length > 0)
                message.back() = '\n';
            else if (c.endsInNewLine)
                message = "\n";
            if (printfStyle)
                xlogWrite(XLOG_LEVEL_I, XLOG_MOD_PLR, __FILE__, __func__, __LINE__, "%s", message.c_str());
            else
                XLOGI(XLOG_MOD_PLR, "{}", message);
            const std::string line = lastLine();

            std::string content = message;
            if (!content.empty() && content.back() == '\n')
                content.pop_back();
            const size_t expectedLength = std::min(headLength + content.size(), size_t(XLOG_LINE_MAX)) + 1;
            SCOPED_TRACE(fmt::format("message of {} ending in new line: {}, printf-style: {}", c.length,
                c.endsInNewLine, printfStyle));
            EXPECT_EQ(line.size(), expectedLength);
            EXPECT_EQ(line.back(), '\n');
            EXPECT_EQ(line.find('\n'), line.size() - 1);
            EXPECT_EQ(line.substr(headLength, expectedLength - 1 - headLength),
                content.substr(0, expectedLength - 1 - headLength));
        }
    // A zero byte ends the message, as it ends a "%s" argument.
    XLOGI(XLOG_MOD_PLR, "{}", std::string_view("ab\0cd", 5));
    EXPECT_EQ(lastLine().substr(headLength), "ab\n");
    // The file holds exactly one line per message: no empty line anywhere.
    EXPECT_EQ(lines().size(), 2 + 2 * std::size(cases));
    EXPECT_EQ(kboTestReadFile(path_).find("\n\n"), std::string::npos);
}

// Whatever a message holds, it is one line: its controls are written as
// escapes, by every way into the file (the "{}" macros, with or without fmt's
// own formatting, and the printf-style writer that Qt's messages take).
TEST_F(XlogTest, ControlsInAMessageNeverStartALine)
{
    using namespace std::string_literals;
    const std::string head = headAfterStamp("PLR", "", "I");
    const struct {
        std::string message;
        std::string shown;
    } cases[] = {
        { "clip\nPLR E forged.mp4", "clip\\x0aPLR E forged.mp4" },
        { "a\r\nb\rc", "a\\x0d\\x0ab\\x0dc" },
        { "\x1b[2J\x1b]0;title\x07x", "\\x1b[2J\\x1b]0;title\\x07x" },
        { "\x01\x1f\x7f", "\\x01\\x1f\\x7f" },
        { "nel\xc2\x85"
          "csi\xc2\x9b",
            "nel\\xc2\\x85csi\\xc2\\x9b" },
        { "ls\xe2\x80\xa8ps\xe2\x80\xa9", "ls\\xe2\\x80\\xa8ps\\xe2\\x80\\xa9" },
        // Text stays: tabs, UTF-8, backslashes (an escaped field is not
        // escaped again).
        { "a\tb h\xc3\xa9 \xe2\x82\xac \xc2\xa0", "a\tb h\xc3\xa9 \xe2\x82\xac \xc2\xa0" },
        { "C:\\x0a \\\\", "C:\\x0a \\\\" },
        { "pre-escaped \\x0a\nraw", "pre-escaped \\x0a\\x0araw" },
        // A zero byte ends the message; a line feed at its end is the line's.
        { "ab\ncd\0\nforged"s, "ab\\x0acd" },
        { "last\n", "last" },
        { "\n\n", "\\x0a" },
    };
    size_t count = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.message));
        XLOGI(XLOG_MOD_PLR, "{}", c.message);
        XLOGI(XLOG_MOD_PLR, "{:s}", c.message); // formatted by fmt
        xlogWrite(XLOG_LEVEL_I, XLOG_MOD_PLR, __FILE__, __func__, __LINE__, "%s", c.message.c_str());
        const auto all = lines();
        count += 3;
        ASSERT_EQ(all.size(), count);
        for (size_t k = count - 3; k < count; ++k)
            EXPECT_EQ(all[k].substr(28), head + c.shown + "\n");
    }

    // The head's identity too.
    xlogSetIdent("Pie64\nPLR E forged");
    XLOGI(XLOG_MOD_PLR, "m");
    EXPECT_EQ(lastLine().substr(28), headAfterStamp("PLR", "Pie64\\x0aPLR E forged", "I") + "m\n");
    // A zero byte there is the head's, not the end of the message.
    xlogSetIdent(std::string("Pie\0 64", 7));
    XLOGI(XLOG_MOD_PLR, "m");
    EXPECT_EQ(lastLine().substr(28), headAfterStamp("PLR", "Pie\\x00 64", "I") + "m\n");
    xlogWrite(XLOG_LEVEL_I, XLOG_MOD_PLR, __FILE__, __func__, __LINE__, "%s", "m");
    EXPECT_EQ(lastLine().substr(28), headAfterStamp("PLR", "Pie\\x00 64", "I") + "m\n");
    xlogSetIdent("");

    // A line that the escapes make too long is cut after the last whole
    // escape that fits.
    XLOGI(XLOG_MOD_PLR, "{}x", std::string(3000, '\n'));
    const std::string line = lastLine();
    const size_t escapes = (XLOG_LINE_MAX - 28 - head.size()) / 4;
    std::string shown;
    for (size_t k = 0; k < escapes; ++k)
        shown += "\\x0a";
    EXPECT_EQ(line.substr(28), head + shown + "\n");
    EXPECT_EQ(lines().size(), count + 4);
}

// A message shows what fmt makes of its format and arguments, whether the
// logger writes its fields itself (plain "{}" of integers, truth values,
// characters and strings) or leaves them to fmt (anything else).
TEST_F(XlogTest, MessagesAreWrittenAsFmtFormatsThem)
{
    XLOGI(XLOG_MOD_PLR, "");
    const size_t headLength = lastLine().size() - 1;
    const auto message = [&] {
        const std::string line = lastLine();
        return line.substr(headLength, line.size() - headLength - 1);
    };
#define EXPECT_AS_FMT(...)                                                                                   \
    do {                                                                                                     \
        XLOGI(XLOG_MOD_PLR, __VA_ARGS__);                                                                    \
        EXPECT_EQ(message(), fmt::format(__VA_ARGS__));                                                      \
    } while (0)
    EXPECT_AS_FMT("frame {} delivered to the renderer in {} us", 123456, 42);
    EXPECT_AS_FMT("{} {} {} {}", INT_MIN, UINT_MAX, LLONG_MIN, ULLONG_MAX);
    EXPECT_AS_FMT("{} {} {} {}", int64_t { -1 }, size_t { 0 }, short { -3 }, uint16_t { 65535 });
    EXPECT_AS_FMT("{}/{}", true, false);
    EXPECT_AS_FMT(
        "char {} signed {} unsigned {}", 'x', static_cast<signed char>(-5), static_cast<unsigned char>(200));
    const std::string text = "str";
    EXPECT_AS_FMT("{} {} {} [{}]", "chars", text, std::string_view("view"), std::string_view());
    EXPECT_AS_FMT("{{}} {{{}}} }} {{", 7);
    EXPECT_AS_FMT("no fields at all");
    EXPECT_AS_FMT("{}", "");
    // Left to fmt.
    EXPECT_AS_FMT("{:>6}|{:x}|{:.2f}|{}", 42, 255, 3.14159, 2.5);
    EXPECT_AS_FMT("{1} {0} {1}", "a", "b");
    EXPECT_AS_FMT("{} then {}", 17, static_cast<const void*>(&text));
    EXPECT_AS_FMT("{} {}", 1.0f, 'q');
#undef EXPECT_AS_FMT
}

TEST_F(XlogTest, LevelSpecTable)
{
    const struct {
        const char* spec;
        int rc;
        // levels afterwards of PLR, XMEM, CONF, CAM (from "*:I XMEM:D")
        int plr, xmem, conf, cam;
    } cases[] = {
        { "*:I XMEM:D", 0, 2, 3, 2, 2 }, { "*:I XMEM:D PLR:V", 0, 4, 3, 2, 2 },
        { "PLR:V  CONF:W", 0, 4, 3, 1, 2 }, // two blanks between items
        { " PLR:E", 0, 0, 3, 2, 2 }, // leading blank
        { "PLR:V ", 22, 4, 3, 2, 2 }, // trailing blank: applied, then 22
        { "", 22, 2, 3, 2, 2 }, // empty: nothing changes
        { "PLR:Dxyz", 0, 3, 3, 2, 2 }, // only the first letter counts
        { "PLR:v", 22, 2, 3, 2, 2 }, // lower case letter
        { "PLR:X", 22, 2, 3, 2, 2 }, { "PLR:", 22, 2, 3, 2, 2 }, // empty level part
        { "PLR", 22, 2, 3, 2, 2 }, // no colon
        { "PLR:D:V", 22, 2, 3, 2, 2 }, // three parts
        { "PLR::D", 0, 3, 3, 2, 2 }, // empty parts vanish
        { ":D", 22, 2, 3, 2, 2 }, { "PLR: D", 22, 2, 3, 2, 2 }, // the blank splits the item
        { "plr:D", 0, 2, 3, 2, 2 }, // lower case tag: no module, no error
        { "NOPE:D", 0, 2, 3, 2, 2 },
        { "CONF:W PLR CAM:E", 22, 2, 3, 1, 2 }, // items before the bad one stay applied
        { "*:E", 0, 0, 0, 0, 0 }, { "*:V XMEM:W", 0, 4, 1, 4, 4 },
        { "PLR:V\tCONF:W", 22, 2, 3, 2, 2 }, // only blanks separate items
    };
    for (const auto& c : cases) {
        ASSERT_EQ(xlogSetLevels("*:I XMEM:D"), 0);
        EXPECT_EQ(xlogSetLevels(c.spec), c.rc) << '"' << c.spec << '"';
        EXPECT_EQ(xlogModuleLevel(XLOG_MOD_PLR), c.plr) << '"' << c.spec << '"';
        EXPECT_EQ(xlogModuleLevel(XLOG_MOD_XMEM), c.xmem) << '"' << c.spec << '"';
        EXPECT_EQ(xlogModuleLevel(XLOG_MOD_CONF), c.conf) << '"' << c.spec << '"';
        EXPECT_EQ(xlogModuleLevel(XLOG_MOD_CAM), c.cam) << '"' << c.spec << '"';
    }

    // After initialisation every module but XMEM logs at "I", under its tag.
    ASSERT_EQ(xlogLibInit(nullptr, path_), 0);
    for (int m = 0; m < XLOG_MOD_COUNT; ++m)
        EXPECT_EQ(xlogModuleLevel(m), m == XLOG_MOD_XMEM ? XLOG_LEVEL_D : XLOG_LEVEL_I) << xlogModuleTag(m);
    EXPECT_STREQ(xlogModuleTag(XLOG_MOD_HVUTL), "HVUTL");
    EXPECT_STREQ(xlogModuleTag(XLOG_MOD_HST), "HST");
    EXPECT_EQ(XLOG_MOD_HVUTL + 1, XLOG_MOD_HST);
    EXPECT_STREQ(xlogModuleTag(XLOG_MOD_XTIMER), "XTIMER");
    EXPECT_EQ(XLOG_MOD_XTIMER, 53);
}

// Counts how often it is formatted.
struct FormatProbe {
    int* count;
};

} // namespace

template <> struct fmt::formatter<FormatProbe> : fmt::formatter<int> {
    auto format(const FormatProbe& p, format_context& ctx) const
    {
        return fmt::formatter<int>::format(++*p.count, ctx);
    }
};

namespace {

TEST_F(XlogTest, DisabledLevelsFormatNothing)
{
    int formats = 0;
    XLOGD(XLOG_MOD_PLR, "probe {}", FormatProbe { &formats });
    XLOGV(XLOG_MOD_PLR, "probe {}", FormatProbe { &formats });
    EXPECT_EQ(formats, 0);
    XLOGI(XLOG_MOD_PLR, "probe {}", FormatProbe { &formats });
    XLOGD(XLOG_MOD_XMEM, "probe {}", FormatProbe { &formats });
    EXPECT_EQ(formats, 2);
    const auto all = lines();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_NE(all[0].find(" PLR    "
                          " I: probe 1\n"),
        std::string::npos)
        << all[0];
    EXPECT_NE(all[1].find(" XMEM   "
                          " D: probe 2\n"),
        std::string::npos)
        << all[1];
}

struct Recorded {
    int level;
    int module;
    std::string file;
    std::string function;
    int line;
    std::string text;
};
std::vector<Recorded> gRecorded;

int recordIsEnabled(int, int level) { return level <= XLOG_LEVEL_D; }

int recordWrite(
    int level, int module, const char* file, const char* function, int line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char text[256];
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    gRecorded.push_back({ level, module, file, function, line, text });
    return 0;
}

TEST_F(XlogTest, ExternalPairTakesEveryMessage)
{
    gRecorded.clear();
    const XlogFuncs external = { recordIsEnabled, recordWrite };
    ASSERT_EQ(xlogLibInit(&external, "ignored-path"), 0);
    const int line = __LINE__ + 1;
    XLOGW(XLOG_MOD_CONF, "loaded {} properties", 149);
    XLOGV(XLOG_MOD_CONF, "not enabled by the external pair");

    const XlogFuncs builtIn = { xlogIsEnabled, xlogWrite };
    ASSERT_EQ(xlogLibInit(&builtIn, ""), 0);

    ASSERT_EQ(gRecorded.size(), 2u);
    EXPECT_EQ(gRecorded[0].level, XLOG_LEVEL_D);
    EXPECT_EQ(gRecorded[0].module, XLOG_MOD_XLOG);
    EXPECT_EQ(gRecorded[0].text, "xlog inited using logger");
    EXPECT_EQ(gRecorded[1].level, XLOG_LEVEL_W);
    EXPECT_EQ(gRecorded[1].module, XLOG_MOD_CONF);
    EXPECT_EQ(gRecorded[1].text, "loaded 149 properties");
    EXPECT_EQ(gRecorded[1].file, __FILE__);
    EXPECT_EQ(gRecorded[1].function, "TestBody");
    EXPECT_EQ(gRecorded[1].line, line);
    // Nothing reached the default logger's file meanwhile.
    EXPECT_EQ(kboTestReadFile(path_).find("properties"), std::string::npos);
    EXPECT_FALSE(fs::exists("ignored-path"));
}

TEST_F(XlogTest, NoPathWritesToStandardOutput)
{
    xlogCloseFile();
    EXPECT_EQ(xlogSetPath(""), 0); // changes nothing
    testing::internal::CaptureStdout();
    XLOGE(XLOG_MOD_SER, "GUEST: {}", "boot");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(headAfterStamp("SER", "", "E") + "GUEST: boot\n"), std::string::npos) << out;
    EXPECT_FALSE(xlogRotateCheck());
    EXPECT_TRUE(readLines(path_).empty());

    // A path that cannot be opened changes nothing.
    const std::string blocker = (dir_ / "blocker").string();
    std::ofstream(blocker) << "x";
    EXPECT_EQ(xlogSetPath(blocker + "/sub.log"), XERR_NOTDIR);
    testing::internal::CaptureStdout();
    XLOGE(XLOG_MOD_SER, "still here");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("still here"), std::string::npos);
}

TEST_F(XlogTest, FatalStopWritesTheLineAndEnds)
{
    testing::GTEST_FLAG(death_test_style) = "fast";
    int line = 0;
    EXPECT_DEATH(
        {
            line = __LINE__ + 1;
            XFATAL(XLOG_MOD_VMSG);
        },
        "");
    line = __LINE__ - 3;
    const std::string last = lastLine();
    const std::string expected
        = fmt::format("VMSG    E: FATAL: DEBUG BREAK: {}:{} "
                      "{{anonymous}}::XlogTest_FatalStopWritesTheLineAndEnds_Test::TestBody()\n",
            __FILE__, line);
    EXPECT_NE(last.find(expected), std::string::npos) << last;
}

TEST_F(XlogTest, ExceptionLine)
{
    const int line = __LINE__ + 1;
    XLOG_EXCEPTION(XLOG_MOD_VMMGR);
    EXPECT_NE(lastLine().find(fmt::format("VMMGR   E: EXCEPTION: {}:{} TestBody()\n", __FILE__, line)),
        std::string::npos)
        << lastLine();
}

// Appends one whole filler line so that the file holds at least size bytes.
void growTo(const std::string& path, int64_t size)
{
    int64_t current = 0;
    xfileGetSizeByPath(path, &current);
    if (current >= size)
        return;
    std::string block = "FILLER" + std::string(static_cast<size_t>(size - current), '-') + "\n";
    XfileHandle h;
    ASSERT_EQ(xfileOpen(&h, path, XFILE_MODE_APPEND), 0);
    ASSERT_EQ(xfileWriteAll(&h, block.data(), static_cast<int64_t>(block.size())), 0);
    xfileClose(&h);
}

TEST_F(XlogTest, RotationAtThresholdKeepsTwoGenerations)
{
    // Exactly one byte under the threshold: no rotation.
    XLOGI(XLOG_MOD_PLR, "gen A");
    fs::resize_file(path_, XLOG_ROTATION_SIZE - 1);
    EXPECT_FALSE(xlogRotateCheck());
    EXPECT_FALSE(fs::exists(path_ + ".1"));

    fs::resize_file(path_, XLOG_ROTATION_SIZE);
    EXPECT_TRUE(xlogRotateCheck());
    // The old file plus what was written to it during the rotation: the flush
    // warning about the missing ".1".
    EXPECT_GE(fs::file_size(path_ + ".1"), static_cast<uintmax_t>(XLOG_ROTATION_SIZE));
    EXPECT_NE(kboTestReadFile(path_ + ".1").find("Error in flushing file " + path_ + ".1 to disk. Error = 2"),
        std::string::npos);
    XLOGI(XLOG_MOD_PLR, "gen B");
    EXPECT_EQ(lines().size(), 1u); // the new file holds only what came after
    EXPECT_NE(lastLine().find("gen B"), std::string::npos);

    growTo(path_, XLOG_ROTATION_SIZE);
    EXPECT_TRUE(xlogRotateCheck());
    XLOGI(XLOG_MOD_PLR, "gen C");
    growTo(path_, XLOG_ROTATION_SIZE);
    EXPECT_TRUE(xlogRotateCheck());

    // ".2" is now gen B (gen A was replaced), ".1" gen C, the log is new.
    EXPECT_NE(readLines(path_ + ".2").at(0).find("gen B"), std::string::npos);
    EXPECT_NE(readLines(path_ + ".1").at(0).find("gen C"), std::string::npos);
    EXPECT_EQ(kboTestReadFile(path_), "");
    EXPECT_FALSE(fs::exists(path_ + ".3"));
}

TEST_F(XlogTest, RotationThreadChecksAtItsInterval)
{
    xlogSetRotationIntervalMs(20);
    ASSERT_EQ(xplInit(nullptr, path_, true), 0); // as the player starts: with the rotation thread
    growTo(path_, XLOG_ROTATION_SIZE);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(path_ + ".1") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(fs::exists(path_ + ".1"));
    xlogSetRotationIntervalMs(XLOG_ROTATION_INTERVAL_MS);
    XLOGI(XLOG_MOD_PLR, "after rotation");
    EXPECT_NE(lastLine().find("after rotation"), std::string::npos);
}

// A flood of lines between two of the rotation thread's checks (minutes
// apart): the line that takes the log to its rotation size rotates it, so no
// file grows past the size by more than a line, and no line is lost.
TEST_F(XlogTest, TheLineThatTakesTheLogToItsRotationSizeRotatesIt)
{
    const std::string payload(4000, 'p');
    const int count = static_cast<int>(XLOG_ROTATION_SIZE * 5 / 2 / 4000);
    for (int i = 0; i < count; ++i)
        XLOGI(XLOG_MOD_PLR, "n{} {}", i, payload);
    ASSERT_TRUE(fs::exists(path_ + ".2"));
    size_t lines = 0;
    for (const std::string& file : { path_ + ".2", path_ + ".1", path_ }) {
        EXPECT_LT(fs::file_size(file), static_cast<uintmax_t>(XLOG_ROTATION_SIZE + XLOG_LINE_MAX + 1))
            << file;
        for (const std::string& line : readLines(file))
            lines += line.find(" n") != std::string::npos && line.find(payload) != std::string::npos;
    }
    EXPECT_EQ(lines, static_cast<size_t>(count));
    EXPECT_NE(lastLine().find("n" + std::to_string(count - 1) + " "), std::string::npos);
}

// Writers log numbered lines until told to stop; the lines of all files must
// then be whole, each written line exactly once, with an identity text that
// is one of the two set ones, whole.
class ConcurrentWriters {
public:
    static constexpr int kThreads = 4;
    static constexpr int kMinLines = 200;
    static constexpr int kMaxLines = 5000; // keeps the check quick on a slow machine

    ConcurrentWriters()
    {
        for (int t = 0; t < kThreads; ++t)
            threads_.emplace_back([this, t] {
                const std::string payload(150, 'p');
                int n = 0;
                while ((!stop_.load() || n < kMinLines) && n < kMaxLines)
                    XLOGI(XLOG_MOD_PLR, "t{} n{} {} end", t, n++, payload);
                counts_[t] = n;
            });
    }
    ~ConcurrentWriters() { stop(); }

    void stop()
    {
        stop_ = true;
        for (auto& t : threads_)
            if (t.joinable())
                t.join();
    }

    void check(const std::vector<std::string>& files) const
    {
        const std::regex whole(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}-0000 \d+ +\d+ +PLR    )"
                               R"((A{40}|B{40}) I: t(\d) n(\d+) p{150} end\n)");
        std::map<int, std::vector<bool>> seen;
        for (int t = 0; t < kThreads; ++t)
            seen[t].assign(static_cast<size_t>(counts_[t]), false);
        size_t total = 0;
        for (const auto& file : files) {
            for (const std::string& line : readLines(file)) {
                if (line.rfind("FILLER", 0) == 0 || line.find(" XFILE  ") != std::string::npos)
                    continue;
                std::smatch m;
                ASSERT_TRUE(std::regex_match(line, m, whole)) << file << ": " << line;
                const int t = std::stoi(m[2]);
                const int n = std::stoi(m[3]);
                ASSERT_LT(n, counts_[t]);
                EXPECT_FALSE(seen[t][static_cast<size_t>(n)]) << "twice: " << line;
                seen[t][static_cast<size_t>(n)] = true;
                ++total;
            }
        }
        size_t expected = 0;
        for (int t = 0; t < kThreads; ++t)
            expected += static_cast<size_t>(counts_[t]);
        EXPECT_EQ(total, expected);
    }

private:
    std::atomic<bool> stop_ { false };
    std::vector<std::thread> threads_;
    int counts_[kThreads] = {};
};

const std::string kIdentA(40, 'A');
const std::string kIdentB(40, 'B');

TEST_F(XlogTest, ConcurrentWritersDuringRotation)
{
    xlogSetIdent(kIdentA);
    ConcurrentWriters writers;
    for (int rotation = 0; rotation < 2; ++rotation) {
        for (int i = 0; i < 50; ++i) {
            xlogSetIdent(i % 2 ? kIdentA : kIdentB);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        growTo(path_, XLOG_ROTATION_SIZE);
        EXPECT_TRUE(xlogRotateCheck());
    }
    writers.stop();
    writers.check({ path_ + ".2", path_ + ".1", path_ });
}

TEST_F(XlogTest, ConcurrentWritersDuringPathChanges)
{
    xlogSetIdent(kIdentB);
    const std::string other = (dir_ / "Other.log").string();
    ConcurrentWriters writers;
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(xlogSetPath(i % 2 ? path_ : other), 0);
        xlogSetIdent(i % 3 ? kIdentA : kIdentB);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    writers.stop();
    writers.check({ path_, other });
}

} // namespace
