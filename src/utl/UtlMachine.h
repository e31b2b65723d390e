#pragma once
// Facts of the host machine: memory, processor and operating system.
//
// Memory comes from /proc/meminfo, the processor facts from CPUID and the
// operating-system version from uname. Memory and CPUID are asked afresh on
// every call; the version texts are read once per process.

#include <cstdint>
#include <string>
#include <string_view>

// Architecture text of this build: "amd64" on x86-64.
extern const char* const UTL_BUILD_ARCH;

// Memory assumed when the system cannot tell, in MB.
inline constexpr int64_t UTL_FALLBACK_RAM_MB = 4096;

// Total and available physical memory in whole MB; 4096 when unknown.
int64_t utlGetMachineRamMb();
int64_t utlGetAvailableRamMb();

// Guest memory in MB that a new instance gets by default on this host.
int utlGetDefaultRamMb();

// The default guest memory for a host of hostRamMb MB and a build of the
// given architecture text (the rule behind utlGetDefaultRamMb).
int utlDefaultRamMbFor(int64_t hostRamMb, std::string_view arch);

// The value of a "/proc/meminfo" line ("MemTotal:  16314444 kB") in whole MB;
// -1 when the field is missing or malformed.
int64_t utlMeminfoFieldMb(std::string_view meminfo, std::string_view field);

// 1 when the processor offers SSSE3, else 0.
int utlIsSsse3Supported();

// Vendor text of the hypervisor the process runs under; empty on bare metal.
std::string utlGetHypervisorVendor();

// The vendor text held in the three signature registers of CPUID leaf
// 0x40000000: their twelve bytes in the order EBX, ECX, EDX, up to the first
// zero byte.
std::string utlHypervisorVendorFromRegs(uint32_t ebx, uint32_t ecx, uint32_t edx);

// Vendor text of Microsoft's hypervisor, the one that selects Hyper-V.
inline constexpr std::string_view UTL_HYPERV_VENDOR = "Microsoft Hv";

// True only for exactly "Microsoft Hv": a longer or shorter text that begins
// the same way is another hypervisor.
inline bool utlIsHypervVendor(std::string_view vendor) { return vendor == UTL_HYPERV_VENDOR; }

// The operating-system version, "major.minor.build" (the kernel's release
// numbers); "0.0.0" when they cannot be read.
std::string utlGetOsVersion();

// The short version text, "major.minor"; "0" when unknown.
std::string utlGetOsCurrentVersion();

// "major.minor.build" from a kernel release text such as "6.1.0-13-amd64";
// missing numbers read as 0.
std::string utlOsVersionFromRelease(std::string_view release);

// "major.minor" from a kernel release text; "0" when it holds no number.
std::string utlOsCurrentVersionFromRelease(std::string_view release);
