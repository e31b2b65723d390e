/*
 * Reads facts of the host from /proc/meminfo, CPUID and uname, and keeps the reading apart from
 * the interpretation: the functions that take text, registers or numbers touch no system state and
 * can be called with made-up input. The getters feed them live data and settle what happens when a
 * source fails, such as the assumed memory size or an empty kernel release. Only the two version
 * texts are stored, each in a function's static.
 */
#include "utl/UtlMachine.h"

#include "xpl/Xlog.h"

#include <sys/utsname.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define UTL_HAVE_CPUID 1
#endif

#if defined(__x86_64__)
// Describes the target of the build, not the processor it runs on. The extern declaration in the
// header gives this constant external linkage. utlDefaultRamMbFor compares the text with "amd64",
// so the spelling matters.
const char* const UTL_BUILD_ARCH = "amd64";
#elif defined(__aarch64__)
const char* const UTL_BUILD_ARCH = "arm64";
#elif defined(__i386__)
const char* const UTL_BUILD_ARCH = "x86";
#else
const char* const UTL_BUILD_ARCH = "unknown";
#endif

namespace {

std::string readMeminfo()
{
    std::ifstream in("/proc/meminfo");
    if (!in)
        return {};
    // Read to the end of the stream, because files under /proc report a size of 0.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int64_t meminfoMbOrFallback(std::string_view field)
{
    const int64_t mb = utlMeminfoFieldMb(readMeminfo(), field);
    if (mb < 0) {
        XLOGW(XLOG_MOD_UTL, "cannot read {} from /proc/meminfo, assuming {} MB", field, UTL_FALLBACK_RAM_MB);
        return UTL_FALLBACK_RAM_MB;
    }
    return mb;
}

// The kernel release ("6.1.0-13-amd64") split into its leading numbers.
struct ReleaseNumbers {
    std::array<unsigned long, 3> n = { 0, 0, 0 };
    int count = 0;
};

// Reads up to three numbers separated by dots and stops at the first other character:
// "6.1.0-13-amd64" gives 6, 1, 0, and "6.1-rc1" gives 6, 1 with count 2. Numbers not reached stay
// 0; count tells them from a real 0.
ReleaseNumbers parseRelease(std::string_view release)
{
    ReleaseNumbers r;
    const char* p = release.data();
    const char* end = p + release.size();
    while (r.count < 3 && p < end) {
        unsigned long v = 0;
        const auto [next, ec] = std::from_chars(p, end, v);
        if (ec != std::errc())
            break;
        r.n[r.count++] = v;
        if (next == end || *next != '.')
            break;
        p = next + 1;
    }
    return r;
}

std::string kernelRelease()
{
    struct utsname u;
    if (uname(&u) != 0) {
        XLOGW(XLOG_MOD_UTL, "uname failed: {}", std::strerror(errno));
        return {};
    }
    return u.release;
}

} // namespace

int64_t utlMeminfoFieldMb(std::string_view meminfo, std::string_view field)
{
    size_t pos = 0;
    while (pos < meminfo.size()) {
        size_t eol = meminfo.find('\n', pos);
        if (eol == std::string_view::npos)
            eol = meminfo.size();
        std::string_view line = meminfo.substr(pos, eol - pos);
        pos = eol + 1;
        // The length test keeps the index of the colon in range, and the colon makes the match
        // exact: "Mem" does not match "MemTotal:".
        if (line.size() <= field.size() || line.substr(0, field.size()) != field || line[field.size()] != ':')
            continue;
        line.remove_prefix(field.size() + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        uint64_t kb = 0;
        const auto [next, ec] = std::from_chars(line.data(), line.data() + line.size(), kb);
        if (ec != std::errc() || next == line.data())
            return -1;
        std::string_view unit(next, static_cast<size_t>(line.data() + line.size() - next));
        // The first line with the field decides; another unit, or text after it, makes the value
        // malformed.
        if (unit != " kB")
            return -1;
        // Rounds down: 16314444 kB gives 15932 MB.
        return static_cast<int64_t>(kb >> 10);
    }
    return -1;
}

int64_t utlGetMachineRamMb() { return meminfoMbOrFallback("MemTotal"); }

int64_t utlGetAvailableRamMb() { return meminfoMbOrFallback("MemAvailable"); }

// Each limit belongs to the step above it: the fallback of 4096 MB is not below 4096 and gives
// 1200 on "amd64", while 4095 gives 900. Other architectures never get more than 900.
int utlDefaultRamMbFor(int64_t hostRamMb, std::string_view arch)
{
    if (arch != "amd64")
        return hostRamMb < 3072 ? 600 : 900;
    if (hostRamMb < 3072)
        return 600;
    if (hostRamMb < 4096)
        return 900;
    if (hostRamMb < 5120)
        return 1200;
    if (hostRamMb < 6144)
        return 1500;
    if (hostRamMb < 8192)
        return 1800;
    return 2048;
}

int utlGetDefaultRamMb() { return utlDefaultRamMbFor(utlGetMachineRamMb(), UTL_BUILD_ARCH); }

int utlIsSsse3Supported()
{
#ifdef UTL_HAVE_CPUID
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // The highest basic leaf is 0 when CPUID is not available, and leaf 1 must not be asked then.
    if (__get_cpuid_max(0, nullptr) == 0)
        return 0;
    __cpuid(1, eax, ebx, ecx, edx);
    return (ecx & bit_SSSE3) ? 1 : 0;
#else
    return 0;
#endif
}

// "Microsoft Hv" arrives as "Micr" in EBX, "osof" in ECX and "t Hv" in EDX. The processor's own
// vendor text in leaf 0 uses another order, EBX, EDX, ECX.
std::string utlHypervisorVendorFromRegs(uint32_t ebx, uint32_t ecx, uint32_t edx)
{
    char bytes[12];
    std::memcpy(bytes, &ebx, 4);
    std::memcpy(bytes + 4, &ecx, 4);
    std::memcpy(bytes + 8, &edx, 4);
    // The signature fills all twelve bytes when it is twelve characters long
    // ("Microsoft Hv"), so the text ends at a zero byte or after the twelfth.
    size_t len = 0;
    while (len < sizeof(bytes) && bytes[len] != '\0')
        ++len;
    return std::string(bytes, len);
}

std::string utlGetHypervisorVendor()
{
#ifdef UTL_HAVE_CPUID
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return {};
    if (!(ecx & (1u << 31))) // hypervisor present
        return {};
    // The hypervisor leaves mean something only after the bit tested above. The checked
    // __get_cpuid does not serve here: it compares the leaf with the highest basic leaf, which is
    // far lower, and would refuse it.
    __cpuid(0x40000000, eax, ebx, ecx, edx);
    return utlHypervisorVendorFromRegs(ebx, ecx, edx);
#else
    return {};
#endif
}

std::string utlOsVersionFromRelease(std::string_view release)
{
    const ReleaseNumbers r = parseRelease(release);
    return std::to_string(r.n[0]) + "." + std::to_string(r.n[1]) + "." + std::to_string(r.n[2]);
}

std::string utlOsCurrentVersionFromRelease(std::string_view release)
{
    const ReleaseNumbers r = parseRelease(release);
    // Only a text without a leading number gives "0"; a lone "6" gives "6.0".
    if (r.count == 0)
        return "0";
    return std::to_string(r.n[0]) + "." + std::to_string(r.n[1]);
}

std::string utlGetOsVersion()
{
    // Set once, even with concurrent first calls. A failed uname is kept too, so the text then
    // stays "0.0.0" for the rest of the process.
    static const std::string version = utlOsVersionFromRelease(kernelRelease());
    return version;
}

std::string utlGetOsCurrentVersion()
{
    static const std::string version = utlOsCurrentVersionFromRelease(kernelRelease());
    return version;
}
