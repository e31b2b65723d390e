/*
 * Checks the registry calls, which keep each root as one JSON hive file, through the typed writers
 * and readers and by looking at the file itself. Two helpers write and verify a value of every
 * type; the round trip, the failed write and the cross-process test share them. Other tests damage
 * or replace the hive on disk and then check that reads fall back to defaults, that the cause is
 * reported and that a write recovers. The cross-process tests run the same test body in a child,
 * which takes its own branch and returns early, while the parent starts it, waits for it and
 * verifies the values.
 */
#include "xpl/Xreg.h"

#include "testkit/KboTest.h"
#include "testkit/XplTestChild.h"
#include "testkit/XplTestLog.h"
#include "xpl/Xerr.h"
#include "xpl/Xroot.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string kKey = "SOFTWARE\\KestraBox_vyn";
// Zero bytes at both ends and bytes above 0x7F would expose a path that trims the data or treats
// it as text.
const uint8_t kBlob[] = { 0x00, 0xA0, 0xFF, 0x10, 0x00 };

// Writes one value of every type under key.
void writeEveryType(XregRoot root, const std::string& key)
{
    // A failed ASSERT returns from this helper only, not from the test that called it, so the
    // caller goes on to its own checks.
    ASSERT_TRUE(xregWriteString(root, key, "Text", "C:\\KestraBox \xC3\xA9t\xC3\xA9"));
    ASSERT_TRUE(xregWriteExpandString(root, key, "Expand", "%ProgramData%\\KestraBox"));
    ASSERT_TRUE(xregWriteDword(root, key, "Dword", 0xFFFFFFFEu));
    ASSERT_TRUE(xregWriteQword(root, key, "Qword", 0x1122334455667788ull));
    ASSERT_TRUE(xregWriteBinary(root, key, "Binary", kBlob, sizeof(kBlob)));
}

// Every value read through every reader: the right reader gets the value, all
// others their default.
void expectEveryType(XregRoot root, const std::string& key)
{
    // The defaults "def", 7 and 9 differ from all stored values, so a fallback cannot pass for a
    // hit. Types are matched strictly: the expandable string is not given to the plain string
    // reader, nor a qword to the dword reader. The dword reader returns a signed int, so the
    // stored 0xFFFFFFFE comes back as -2.
    const struct {
        const char* name;
        int type;
        std::string asString;
        std::string asExpand;
        int asDword;
        uint64_t asQword;
    } cases[] = {
        { "Text", XREG_SZ, "C:\\KestraBox \xC3\xA9t\xC3\xA9", "def", 7, 9 },
        { "Expand", XREG_EXPAND_SZ, "def", "%ProgramData%\\KestraBox", 7, 9 },
        { "Dword", XREG_DWORD, "def", "def", -2, 9 },
        { "Qword", XREG_QWORD, "def", "def", 7, 0x1122334455667788ull },
        { "Binary", XREG_BINARY, "def", "def", 7, 9 },
        { "Missing", -1, "def", "def", 7, 9 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(xregReadType(root, key, c.name), c.type);
        EXPECT_EQ(xregReadString(root, key, c.name, "def"), c.asString);
        EXPECT_EQ(xregReadExpandString(root, key, c.name, "def"), c.asExpand);
        EXPECT_EQ(xregReadDword(root, key, c.name, 7), c.asDword);
        EXPECT_EQ(xregReadQword(root, key, c.name, 9), c.asQword);
    }
    uint8_t buf[16] = {};
    // The size goes in as the capacity of the buffer, 16, and comes out as the length of the data,
    // 5.
    uint32_t size = sizeof(buf);
    ASSERT_EQ(xregReadValue(root, key, "Binary", buf, &size), 0);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + size), std::vector<uint8_t>(kBlob, kBlob + sizeof(kBlob)));
}

TEST(Xreg, EveryTypeRoundTripsAndOtherReadersGetTheirDefault)
{
    writeEveryType(XREG_HKEY_LOCAL_MACHINE, kKey);
    expectEveryType(XREG_HKEY_LOCAL_MACHINE, kKey);
    // Roots are separate hives.
    EXPECT_EQ(xregReadType(XREG_HKEY_CURRENT_USER, kKey, "Text"), -1);
    EXPECT_EQ(xregReadString(XREG_HKEY_LOCAL_MACHINE, "SOFTWARE\\Other", "Text", "def"), "def");
}

TEST(Xreg, NamesIgnoreCaseAndKeysTakeEitherSeparator)
{
    const XregRoot root = XREG_HKEY_CURRENT_USER;
    ASSERT_TRUE(xregWriteString(root, "Software\\KestraBoxServices", "Run", "/opt/services"));
    EXPECT_EQ(xregReadString(root, "SOFTWARE\\KestraBoxServices", "run", ""), "/opt/services");
    EXPECT_EQ(xregReadString(root, "software/kestraboxservices/", "RUN", ""), "/opt/services");
    // Writing through another spelling replaces the value rather than adding a second one.
    ASSERT_TRUE(xregWriteDword(root, "SOFTWARE/KESTRABOXSERVICES", "RUN", 5));
    EXPECT_EQ(xregReadString(root, "Software\\KestraBoxServices", "Run", "def"), "def");
    EXPECT_EQ(xregReadDword(root, "Software\\KestraBoxServices", "Run", 0), 5);
    // The key keeps the spelling under which it was first written; the upper-case one used for the
    // later write must not show up in the file.
    const std::string hive = kboTestReadFile(xregHivePath(root));
    EXPECT_EQ(hive.find("KESTRABOXSERVICES"), std::string::npos) << hive;

    ASSERT_TRUE(xregWriteString(root, "Software\\KestraBoxServices\\Sub", "x", "1"));
    ASSERT_TRUE(xregWriteString(root, "Software\\Other", "x", "1"));
    // Only direct children are listed, so Sub does not appear here. The list is compared whole, so
    // a further key under Software in this root, such as kKey, would make the check fail.
    EXPECT_EQ(xregEnumSubKeys(root, "software"), (std::vector<std::string> { "KestraBoxServices", "Other" }));
    EXPECT_EQ(xregEnumSubKeys(root, "Software\\KestraBoxServices"), std::vector<std::string> { "Sub" });
}

TEST(Xreg, ReadValueGivesTheRawDataOrTwo)
{
    const XregRoot root = XREG_HKEY_LOCAL_MACHINE;
    const std::string key = "SOFTWARE\\Raw";
    ASSERT_TRUE(xregWriteString(root, key, "S", "A\xC3\xA9")); // "Aé"
    ASSERT_TRUE(xregWriteDword(root, key, "D", 0x01020304));
    ASSERT_TRUE(xregWriteQword(root, key, "Q", 0x0102030405060708ull));
    // A null pointer is accepted with length zero. The result is a value that exists and has no
    // data: reading it succeeds with size 0 instead of reporting it as not found.
    ASSERT_TRUE(xregWriteBinary(root, key, "Empty", nullptr, 0));

    // Raw data is little-endian, so 0x01020304 reads as 4, 3, 2, 1. The string has two characters
    // and a terminator of two bytes each, six bytes in all, although its UTF-8 text has three.
    const struct {
        const char* name;
        std::vector<uint8_t> data;
    } cases[] = {
        { "S", { 'A', 0, 0xE9, 0, 0, 0 } }, // UTF-16LE with its terminating zero
        { "D", { 4, 3, 2, 1 } },
        { "Q", { 8, 7, 6, 5, 4, 3, 2, 1 } },
        { "Empty", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t buf[32];
        uint32_t size = sizeof(buf);
        ASSERT_EQ(xregReadValue(root, key, c.name, buf, &size), 0);
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + size), c.data);

        // Size query, exact fit, one byte short.
        uint32_t needed = 0;
        // A null buffer turns the call into a query: it succeeds and stores the length needed.
        ASSERT_EQ(xregReadValue(root, key, c.name, nullptr, &needed), 0);
        EXPECT_EQ(needed, c.data.size());
        size = needed;
        EXPECT_EQ(xregReadValue(root, key, c.name, buf, &size), 0);
        // For the empty value, needed - 1 would wrap around to the largest uint32_t and claim a
        // huge buffer.
        if (needed > 0) {
            size = needed - 1;
            // A short buffer gives the same error code as a missing value, so the size tells the
            // caller what happened: for S, 5 goes in and 6 comes back.
            EXPECT_EQ(xregReadValue(root, key, c.name, buf, &size), XERR_NOENT);
            EXPECT_EQ(size, needed);
        }
    }
    uint8_t buf[4];
    uint32_t size = sizeof(buf);
    EXPECT_EQ(xregReadValue(root, key, "Missing", buf, &size), XERR_NOENT);
    EXPECT_EQ(xregReadValue(root, "SOFTWARE\\NoSuchKey", "S", buf, &size), XERR_NOENT);
}

TEST(Xreg, DeleteValue)
{
    const XregRoot root = XREG_HKEY_CURRENT_USER;
    ASSERT_TRUE(xregWriteString(root, kKey, "guid", "g-1"));
    ASSERT_TRUE(xregWriteString(root, kKey, "xcs", "keep"));
    EXPECT_TRUE(xregDeleteValue(root, kKey, "GUID"));
    EXPECT_EQ(xregReadString(root, kKey, "guid", "def"), "def");
    EXPECT_EQ(xregReadString(root, kKey, "xcs", "def"), "keep");
    // The value is already gone, and deleting nothing reports false, as does a key that does not
    // exist.
    EXPECT_FALSE(xregDeleteValue(root, kKey, "guid"));
    EXPECT_FALSE(xregDeleteValue(root, "SOFTWARE\\NoSuchKey", "guid"));
}

TEST(Xreg, StringsCutAtTheFirstZero)
{
    // The explicit length of 5 carries the zero into the string; built from the bare literal, it
    // would already end after "ab" and the test would prove nothing.
    ASSERT_TRUE(xregWriteString(XREG_HKEY_LOCAL_MACHINE, kKey, "Zero", std::string("ab\0cd", 5)));
    EXPECT_EQ(xregReadString(XREG_HKEY_LOCAL_MACHINE, kKey, "Zero", "def"), "ab");
}

TEST(Xreg, InvalidTextIsRefusedAndTheHiveStaysReadable)
{
    const XregRoot root = XREG_HKEY_LOCAL_MACHINE;
    ASSERT_TRUE(xregWriteString(root, kKey, "Good", "yes"));
    // The three refused writes put the bad bytes in the value, the value name and the key in turn.
    // FF and FE occur nowhere in UTF-8, and C3 at the end of a name lacks its second byte. All
    // keys of a root share one JSON file, so the good value written before is read again to show
    // that it did not suffer.
    EXPECT_FALSE(xregWriteString(root, kKey, "Bad", "\xFF\xFE"));
    EXPECT_FALSE(xregWriteString(root, kKey, "Half\xC3", "x"));
    EXPECT_FALSE(xregWriteDword(root, "SOFTWARE\\\xC0\x80", "x", 1)); // overlong form
    EXPECT_EQ(xregReadString(root, kKey, "Good", ""), "yes");
    EXPECT_EQ(xregReadType(root, kKey, "Bad"), -1);
}

TEST(Xreg, DamagedHiveReadsAsEmptyAndIsKeptAsideOnTheNextWrite)
{
    const XregRoot root = XREG_HKEY_USERS;
    const std::string path = xregHivePath(root);
    ASSERT_FALSE(path.empty());
    std::ofstream(path) << "{\"SOFTWARE\": {\"x\": "; // cut short
    {
        // Every reader falls back; the damage is logged once, with its cause,
        // and the hive's problem names it for the user.
        XplTestLog log;
        EXPECT_EQ(xregReadString(root, "SOFTWARE", "x", "def"), "def");
        EXPECT_EQ(xregReadDword(root, "SOFTWARE", "x", 7), 7);
        EXPECT_TRUE(xregEnumSubKeys(root, "").empty());
        const std::string problem = xregHiveProblem(root);
        // The cut text is 19 bytes long, so byte 19 is its very end, where the parser still wanted
        // a value.
        EXPECT_EQ(problem, path + ": it is not JSON: incomplete JSON at byte 19");
        const std::vector<std::string> lines = log.texts(XLOG_MOD_XPROC);
        // Several calls have met the damaged hive by now, yet only one line may be logged.
        ASSERT_EQ(lines.size(), 1u);
        // The problem text is the path, a colon, a blank and the cause. Skipping path.size() + 2
        // characters leaves the cause, which the log puts in brackets.
        EXPECT_EQ(lines[0],
            "registry hive " + problem.substr(0, path.size()) + " is damaged ("
                + problem.substr(path.size() + 2) + "); it reads as empty");
    }
    // The damaged hive counts as empty, so this write starts a new one. The old file is moved
    // aside first and must survive byte for byte.
    ASSERT_TRUE(xregWriteString(root, "SOFTWARE", "x", "fresh"));
    EXPECT_EQ(xregHiveProblem(root), "");
    EXPECT_EQ(xregReadString(root, "SOFTWARE", "x", "def"), "fresh");
    int kept = 0;
    // The end of the kept file's name varies, so only its beginning is matched. Exactly one such
    // file may exist after the one write.
    for (const auto& e : fs::directory_iterator(fs::path(path).parent_path()))
        if (e.path().filename().string().rfind("HKEY_USERS.json.corrupt-", 0) == 0) {
            kept++;
            EXPECT_EQ(kboTestReadFile(e.path().string()), "{\"SOFTWARE\": {\"x\": ");
        }
    EXPECT_EQ(kept, 1);

    // Malformed entries inside a sound hive are skipped, the rest still reads.
    std::ofstream(path) << R"({"K": {"a": {"type": "REG_DWORD", "data": -1},
                                     "b": {"type": "REG_DWORD", "data": 4294967296},
                                     "c": {"type": "REG_BINARY", "data": "abc"},
                                     "d": {"type": "REG_NOPE", "data": 1},
                                     "e": "bare",
                                     "f": {"type": "REG_DWORD", "data": 4294967295}},
                              "L": 5})";
    // Each of these breaks one rule: a is negative, b is 2^32 and so one above the largest dword,
    // c has an odd number of hex digits, d has an unknown type and e is not an object.
    for (const char* name : { "a", "b", "c", "d", "e" })
        EXPECT_EQ(xregReadType(root, "K", name), -1) << name;
    // The largest dword, 4294967295, reads as -1 in a signed int. The default is 0, so this is the
    // stored value and not a fallback.
    EXPECT_EQ(xregReadDword(root, "K", "f", 0), -1);
    EXPECT_TRUE(xregEnumSubKeys(root, "L").empty());
    // L holds a number where a key's values should be. It reads as a key without content, and the
    // write replaces it with a real one while K stays as it was.
    ASSERT_TRUE(xregWriteString(root, "L", "now", "a key"));
    EXPECT_EQ(xregReadString(root, "L", "now", ""), "a key");
    EXPECT_EQ(xregReadDword(root, "K", "f", 0), -1);
}

TEST(Xreg, DamagedHiveProblemNamesTheCause)
{
    const XregRoot root = XREG_HKEY_CLASSES_ROOT;
    const std::string path = xregHivePath(root);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(xregHiveProblem(root), ""); // no hive yet
    struct Case {
        const char* text;
        const char* why;
    };
    // In the second text the first object is complete and the next one begins at byte 3. The third
    // is valid JSON, but only an object can hold keys.
    const Case cases[] = {
        { "not json", "it is not JSON: syntax error at byte 0" },
        { "{} {}", "it is not JSON: extra data at byte 3" },
        { "[1, 2]", "it is not a JSON object" },
    };
    for (const Case& c : cases) {
        std::ofstream(path, std::ios::trunc) << c.text;
        EXPECT_EQ(xregHiveProblem(root), path + ": " + c.why) << c.text;
        EXPECT_EQ(xregReadString(root, kKey, "x", "def"), "def");
    }
    fs::remove(path);
    fs::create_directory(path);
    EXPECT_EQ(xregHiveProblem(root), path + ": it is not a regular file");
    fs::remove(path);
    // The target is no regular file either, so the message shows that the link itself is looked at
    // before what it leads to.
    fs::create_symlink("/dev/null", path);
    EXPECT_EQ(xregHiveProblem(root), path + ": it is a symbolic link");
    fs::remove(path);
}

TEST(Xreg, WritingTheValueHeldLeavesTheFileAlone)
{
    const XregRoot root = XREG_HKEY_CURRENT_USER;
    ASSERT_TRUE(xregWriteString(root, kKey, "Dir", "/opt/kbo"));
    const std::string path = xregHivePath(root);
    // Each store replaces the file: a new file is a new inode.
    auto inode = [&path] {
        // If stat fails, the zeroed structure yields inode 0.
        struct stat st = {};
        stat(path.c_str(), &st);
        return st.st_ino;
    };
    const ino_t first = inode();
    EXPECT_TRUE(xregWriteString(root, kKey, "dir", "/opt/kbo")); // any case of the name
    EXPECT_EQ(inode(), first);
    // The text is the same, but a value is held only if its type matches too, so this has to
    // store.
    EXPECT_TRUE(xregWriteExpandString(root, kKey, "Dir", "/opt/kbo")); // another type
    EXPECT_NE(inode(), first);
    EXPECT_EQ(xregReadType(root, kKey, "Dir"), XREG_EXPAND_SZ);
    // Each check compares with the file just replaced. Once the first file is gone its inode
    // number is free, and a later file may get it again.
    const ino_t second = inode();
    EXPECT_TRUE(xregWriteExpandString(root, kKey, "Dir", "/opt/other")); // another value
    EXPECT_NE(inode(), second);
    EXPECT_EQ(xregReadExpandString(root, kKey, "Dir", ""), "/opt/other");
}

TEST(Xreg, HiveIsPrivateJsonWithTypedValues)
{
    writeEveryType(XREG_HKEY_CLASSES_ROOT, kKey);
    const std::string path = xregHivePath(XREG_HKEY_CLASSES_ROOT);
    EXPECT_EQ(fs::path(path).filename(), "HKEY_CLASSES_ROOT.json");
    // The mask covers all permission bits, so the mode must be exactly 0600, with nothing for
    // group or others.
    EXPECT_EQ(
        fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    const boost::json::value doc = boost::json::parse(kboTestReadFile(path));
    // The whole key path, backslash included, is one member name of the top object; keys are not
    // nested.
    const boost::json::object& values = doc.at(kKey).as_object();
    EXPECT_EQ(values.at("Dword").at("type").as_string(), "REG_DWORD");
    // The file holds the unsigned number 4294967294, which the dword reader returns as -2.
    EXPECT_EQ(values.at("Dword").at("data").to_number<uint64_t>(), 0xFFFFFFFEu);
    EXPECT_EQ(values.at("Binary").at("data").as_string(), "00a0ff1000");
    EXPECT_EQ(values.at("Expand").at("type").as_string(), "REG_EXPAND_SZ");
}

TEST(Xreg, WriteThatFailsHalfWayKeepsTheHive)
{
    writeEveryType(XREG_HKEY_CURRENT_USER, kKey);
    const std::string path = xregHivePath(XREG_HKEY_CURRENT_USER);
    const std::string before = kboTestReadFile(path);
    {
        // The limit leaves 100 bytes beyond the present hive, while the new value needs 8000. The
        // store can therefore begin but not finish, and must leave neither a changed hive nor its
        // temporary file.
        KboTestFileSizeLimit full(before.size() + 100);
        EXPECT_FALSE(xregWriteString(XREG_HKEY_CURRENT_USER, kKey, "Big", std::string(8000, 'b')));
    }
    EXPECT_EQ(kboTestReadFile(path), before);
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    expectEveryType(XREG_HKEY_CURRENT_USER, kKey);
    EXPECT_EQ(xregReadString(XREG_HKEY_CURRENT_USER, kKey, "Big", "none"), "none");
}

// Child of the race: writes a run of values of its own once the parent says go.
void writeRace()
{
    // The parent gives each child its name, which is part of its value names, so the writers never
    // write the same value.
    const std::string writer = xprocGetEnv("XREG_CHILD_WRITER");
    xplTestRaise("reg-ready-" + writer);
    ASSERT_TRUE(xplTestAwait("reg-go"));
    // All values share one key in one hive file. A writer that stored an outdated copy of it would
    // wipe out values of the others.
    for (int i = 0; i < 40; i++)
        ASSERT_TRUE(xregWriteDword(XREG_HKEY_LOCAL_MACHINE, "SOFTWARE\\Race",
            writer + "_" + std::to_string(i), static_cast<uint32_t>(i)));
}

TEST(Xreg, ValuesPersistAcrossProcessesWithTheirTypes)
{
    // The child runs this same test and only writes, so what the parent reads afterwards must have
    // come through the file.
    if (xplTestIsChild())
        return writeEveryType(XREG_HKEY_LOCAL_MACHINE, "SOFTWARE\\FromChild");
    XprocHandle child;
    ASSERT_EQ(xplTestStartChild(&child), 0);
    ASSERT_EQ(xplTestFinish(&child), 0);
    expectEveryType(XREG_HKEY_LOCAL_MACHINE, "SOFTWARE\\FromChild");
}

TEST(Xreg, ConcurrentWritersInTwoProcessesLoseNothing)
{
    if (xplTestIsChild())
        return writeRace();
    XprocHandle a;
    XprocHandle b;
    ASSERT_EQ(xplTestStartChild(&a, { { "XREG_CHILD_WRITER", "a" } }), 0);
    ASSERT_EQ(xplTestStartChild(&b, { { "XREG_CHILD_WRITER", "b" } }), 0);
    // A failed EXPECT does not return, so the start signal is still raised and both children are
    // still waited for.
    EXPECT_TRUE(xplTestAwait("reg-ready-a"));
    EXPECT_TRUE(xplTestAwait("reg-ready-b"));
    xplTestRaise("reg-go");
    // This process writes at the same time.
    for (int i = 0; i < 40; i++)
        ASSERT_TRUE(xregWriteDword(
            XREG_HKEY_LOCAL_MACHINE, "SOFTWARE\\Race", "p_" + std::to_string(i), static_cast<uint32_t>(i)));
    EXPECT_EQ(xplTestFinish(&a), 0);
    EXPECT_EQ(xplTestFinish(&b), 0);
    // Three writers with 40 values each make 120 reads. The default of -1 equals none of the
    // numbers 0 to 39, so a lost value cannot go unnoticed.
    for (const char* writer : { "a", "b", "p" })
        for (int i = 0; i < 40; i++)
            EXPECT_EQ(xregReadDword(XREG_HKEY_LOCAL_MACHINE, "SOFTWARE\\Race",
                          std::string(writer) + "_" + std::to_string(i), -1),
                i)
                << writer << i;
}

} // namespace
