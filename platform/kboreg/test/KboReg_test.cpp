/*
 * Runs the installed kbo-reg tool as a child process and compares its exit code and output with
 * what the xreg functions read directly. Both tests go through kboReg(), which sends the tool's
 * standard output to a file and reads it back after the exit. The second test uses a value name
 * that the first does not write, so neither depends on the other.
 */
#include "testkit/KboTest.h"
#include "xpl/Xproc.h"
#include "xpl/Xreg.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

struct ToolRun {
    int code;
    std::string out;
};

// Runs kbo-reg with args and returns its exit code and standard output.
ToolRun kboReg(const std::vector<std::string>& args)
{
    const std::string tool = (kboTestInstallDir() / "kbo-reg").string();
    const std::string out = (kboTestRoot() / "kbo-reg.out").string();
    // The shell takes "sh" as $0 and the output path as $1. After the shift, "$@" is the tool and
    // its arguments, so a space in one needs no quoting. exec puts the tool in the shell's place,
    // so the exit code waited for is the tool's own.
    std::vector<std::string> argv
        = { "/bin/sh", "-c", "out=$1; shift; exec \"$@\" > \"$out\"", "sh", out, tool };
    argv.insert(argv.end(), args.begin(), args.end());
    XprocHandle h;
    int code = -1;
    // A run that fails to start or to finish gives -1, a code that none of the cases expects.
    if (xprocCreate(&h, argv) != 0 || xprocWaitFor(&h, 10000, &code) != 0) {
        xprocKill(&h, 99);
        xprocWait(&h, nullptr);
        return { -1, "" };
    }
    std::ifstream in(out);
    std::stringstream s;
    s << in.rdbuf();
    return { code, s.str() };
}

const std::string kKey = "SOFTWARE\\KestraBox_vyn";

TEST(KboReg, SetWritesTypedValuesThatGetPrints)
{
    const struct {
        const char* name;
        const char* type;
        const char* data;
        int readType;
        const char* printed;
    } cases[] = {
        { "InstallDir", "REG_SZ", "/opt/kestrabox install", XREG_SZ, "/opt/kestrabox install\n" },
        { "Path", "REG_EXPAND_SZ", "%HOME%/x", XREG_EXPAND_SZ, "%HOME%/x\n" },
        { "Max", "REG_DWORD", "4294967295", XREG_DWORD, "4294967295\n" },
        { "Hex", "REG_DWORD", "0x10", XREG_DWORD, "16\n" },
        { "Big", "REG_QWORD", "18446744073709551615", XREG_QWORD, "18446744073709551615\n" },
        { "Blob", "REG_BINARY", "00A0ff", XREG_BINARY, "00a0ff\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kboReg({ "set", "HKLM", kKey, c.name, c.type, c.data }).code, 0);
        EXPECT_EQ(xregReadType(XREG_HKEY_LOCAL_MACHINE, kKey, c.name), c.readType);
        const ToolRun got = kboReg({ "get", "HKEY_LOCAL_MACHINE", kKey, c.name });
        EXPECT_EQ(got.code, 0);
        EXPECT_EQ(got.out, c.printed);
    }
    EXPECT_EQ(xregReadString(XREG_HKEY_LOCAL_MACHINE, kKey, "InstallDir", ""), "/opt/kestrabox install");
    EXPECT_EQ(xregReadDword(XREG_HKEY_LOCAL_MACHINE, kKey, "Hex", 0), 16);

    // The key was written under SOFTWARE, so this also checks that the lookup ignores case.
    EXPECT_EQ(kboReg({ "keys", "HKLM", "software" }).out, "KestraBox_vyn\n");
    EXPECT_EQ(kboReg({ "delete", "HKLM", kKey, "Max" }).code, 0);
    EXPECT_EQ(xregReadType(XREG_HKEY_LOCAL_MACHINE, kKey, "Max"), -1);
}

TEST(KboReg, BadRequestsChangeNothing)
{
    // 4294967296 is one above the largest 32-bit value, and "abc" has an odd number of hex digits.
    const struct {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        { {}, 22 },
        { { "get", "HKXX", kKey, "x" }, 22 },
        { { "set", "HKLM", kKey, "x", "REG_DWORD", "4294967296" }, 22 },
        { { "set", "HKLM", kKey, "x", "REG_DWORD", "-1" }, 22 },
        { { "set", "HKLM", kKey, "x", "REG_QWORD", "12abc" }, 22 },
        { { "set", "HKLM", kKey, "x", "REG_BINARY", "abc" }, 22 },
        { { "set", "HKLM", kKey, "x", "REG_MULTI_SZ", "a" }, 22 },
        { { "set", "HKLM", kKey, "x", "REG_SZ", "\xFF" }, 5 },
        { { "get", "HKLM", kKey, "x" }, 2 },
        { { "delete", "HKLM", kKey, "x" }, 2 },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kboReg(c.args).code, c.code) << testing::PrintToString(c.args);
        // Checked after each case: the closing get and delete expect 2 because no earlier set has
        // left an "x" behind.
        EXPECT_EQ(xregReadType(XREG_HKEY_LOCAL_MACHINE, kKey, "x"), -1);
    }
}

} // namespace
