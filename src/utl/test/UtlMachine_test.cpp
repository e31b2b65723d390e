/*
 * Checks the facts gathered about the host: memory, default guest RAM, hypervisor vendor, CPU
 * features and kernel version. Most rules are tested through functions that take their input as
 * arguments, with fixed tables. The tests of the running host can only check that the results
 * agree with each other or with what the kernel reports.
 */
#include "utl/UtlMachine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// The pairs sit on both sides of each step, in MB: 4095 still gives 900, while 4096 gives 1200 on
// amd64. There the value keeps growing with the host up to 2048, but other architectures stay at
// 900 from 3072 on.
TEST(UtlMachineTest, DefaultRamFollowsHostMemory)
{
    const struct {
        int64_t hostMb;
        int amd64;
        int other;
    } cases[] = {
        { 0, 600, 600 },
        { 3071, 600, 600 },
        { 3072, 900, 900 },
        { 4095, 900, 900 },
        { 4096, 1200, 900 },
        { 5119, 1200, 900 },
        { 5120, 1500, 900 },
        { 6143, 1500, 900 },
        { 6144, 1800, 900 },
        { 8191, 1800, 900 },
        { 8192, 2048, 900 },
        { 1 << 20, 2048, 900 },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utlDefaultRamMbFor(c.hostMb, "amd64"), c.amd64) << c.hostMb;
        EXPECT_EQ(utlDefaultRamMbFor(c.hostMb, "x86"), c.other) << c.hostMb;
    }
}

TEST(UtlMachineTest, DefaultRamOfThisHost)
{
    EXPECT_EQ(utlGetDefaultRamMb(), utlDefaultRamMbFor(utlGetMachineRamMb(), UTL_BUILD_ARCH));
#if defined(__x86_64__)
    EXPECT_STREQ(UTL_BUILD_ARCH, "amd64");
#endif
}

TEST(UtlMachineTest, MeminfoFields)
{
    const char* text = "MemTotal:       16314444 kB\n"
                       "MemFree:          123 kB\n"
                       "MemAvailable:    1048575 kB\n"
                       "Buffers:            1024 kB\n"
                       "HugePages_Total:       0\n"
                       "Bad:            12x kB\n";
    EXPECT_EQ(utlMeminfoFieldMb(text, "MemTotal"), 15932); // 16314444 kB >> 10, remainder dropped
    // One kB short of 1024 MB, so rounding down gives 1023.
    EXPECT_EQ(utlMeminfoFieldMb(text, "MemAvailable"), 1023);
    EXPECT_EQ(utlMeminfoFieldMb(text, "Buffers"), 1);
    // The field exists but holds less than 1 MB: 0 is a valid result, distinct from the -1 for a
    // missing or malformed field.
    EXPECT_EQ(utlMeminfoFieldMb(text, "MemFree"), 0);
    EXPECT_EQ(utlMeminfoFieldMb(text, "Mem"), -1); // a prefix of a field is not the field
    EXPECT_EQ(utlMeminfoFieldMb(text, "HugePages_Total"), -1); // no unit
    EXPECT_EQ(utlMeminfoFieldMb(text, "Bad"), -1);
    EXPECT_EQ(utlMeminfoFieldMb(text, "SwapTotal"), -1);
    EXPECT_EQ(utlMeminfoFieldMb("", "MemTotal"), -1);
    EXPECT_EQ(utlMeminfoFieldMb("MemTotal:", "MemTotal"), -1);
}

TEST(UtlMachineTest, MemoryOfThisHost)
{
    const int64_t total = utlGetMachineRamMb();
    const int64_t avail = utlGetAvailableRamMb();
    EXPECT_GT(total, 0);
    EXPECT_GT(avail, 0);
    EXPECT_LE(avail, total);
}

// Packs four characters into a register value in memory order, the way CPUID delivers vendor text.
// The array size of 5 counts the literal's terminator, which is not copied.
uint32_t reg(const char (&four)[5])
{
    uint32_t v;
    std::memcpy(&v, four, 4);
    return v;
}

TEST(UtlMachineTest, HypervisorVendorText)
{
    EXPECT_EQ(utlHypervisorVendorFromRegs(reg("Micr"), reg("osof"), reg("t Hv")), "Microsoft Hv");
    EXPECT_EQ(utlHypervisorVendorFromRegs(reg("KVMK"), reg("VMKV"), reg("M\0\0\0")), "KVMKVMKVM");
    EXPECT_EQ(utlHypervisorVendorFromRegs(reg("VBox"), reg("VBox"), reg("VBox")), "VBoxVBoxVBox");
    // The text ends at the first zero byte, even when later registers hold more characters.
    EXPECT_EQ(utlHypervisorVendorFromRegs(reg("Mi\0r"), reg("osof"), reg("t Hv")), "Mi");
    EXPECT_EQ(utlHypervisorVendorFromRegs(0, 0, 0), "");

    const std::string vendor = utlGetHypervisorVendor();
    // Three registers of four bytes give at most 12 characters.
    EXPECT_LE(vendor.size(), 12u);
    EXPECT_EQ(vendor.find('\0'), std::string::npos);
}

TEST(UtlMachineTest, OnlyExactMicrosoftVendorSelectsHyperv)
{
    EXPECT_TRUE(utlIsHypervVendor("Microsoft Hv"));
    for (const char* other :
        { "", "Microsoft H", "Microsoft Hv ", "Microsoft Hvx", "microsoft hv", "KVMKVMKVM" })
        EXPECT_FALSE(utlIsHypervVendor(other)) << '"' << other << '"';
}

// The kernel lists the processor's CPUID flags in /proc/cpuinfo.
bool cpuinfoHasFlag(const std::string& flag)
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        // Only the first "flags" line is used, that of the first processor listed. The blanks
        // around the flag keep a name from matching inside a longer one, and the one added to the
        // line lets its last flag match.
        if (line.rfind("flags", 0) == 0)
            return (line + " ").find(" " + flag + " ") != std::string::npos;
    }
    return false;
}

TEST(UtlMachineTest, CpuidFactsAgreeWithTheKernel)
{
    EXPECT_EQ(utlIsSsse3Supported(), cpuinfoHasFlag("ssse3") ? 1 : 0);
    // With the flag set, the vendor depends on the hypervisor, so nothing is expected of it here.
    if (!cpuinfoHasFlag("hypervisor")) {
        EXPECT_EQ(utlGetHypervisorVendor(), "");
    }
}

TEST(UtlMachineTest, OsVersionFromKernelRelease)
{
    const struct {
        const char* release;
        const char* version;
        const char* current;
    } cases[] = {
        { "6.1.0-13-amd64", "6.1.0", "6.1" },
        { "5.15.133.1-microsoft-standard-WSL2", "5.15.133", "5.15" },
        { "5.15", "5.15.0", "5.15" },
        { "6", "6.0.0", "6.0" },
        { "", "0.0.0", "0" },
        { "linux", "0.0.0", "0" },
        { "4.19-rc1", "4.19.0", "4.19" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utlOsVersionFromRelease(c.release), c.version) << c.release;
        EXPECT_EQ(utlOsCurrentVersionFromRelease(c.release), c.current) << c.release;
    }
}

TEST(UtlMachineTest, OsVersionOfThisHost)
{
    const std::string v = utlGetOsVersion();
    EXPECT_NE(v.substr(0, 2), "0."); // a running kernel has a major number
    EXPECT_EQ(std::count(v.begin(), v.end(), '.'), 2);
    // The added dot makes the short form match whole parts: "6.1." begins "6.1.0" but not
    // "6.10.0".
    EXPECT_EQ(v.rfind(utlGetOsCurrentVersion() + ".", 0), 0u);
}

} // namespace
