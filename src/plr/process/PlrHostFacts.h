#pragma once
// Facts of the host in the player's log (operating system, architecture,
// free space, processor, graphics adapters) and the memory-optimisation level
// of the configuration store.
//
// The facts are written once a start, from a detached thread that main starts
// once the instance is known; the thread reads only the platform and logs.

#include <cstdint>
#include <filesystem>
#include <string>

// Starts the detached thread that runs plrLogSystemInfo; a thread that cannot
// be started is logged and the player goes on.
void plrStartHostFactsThread();

// The system lines ("System info: os_version", "os_arch", "available datadir
// disk space", "cpu"), then plrLogGpuInfo. A file-system or read error is
// logged and ends the lines; nothing escapes.
void plrLogSystemInfo();

// One line per graphics adapter of /sys/class/drm: "System info: gpu # date #
// version: <adapter> # <driver date> # <driver version> ".
void plrLogGpuInfo();
// The same over another folder laid out as /sys/class/drm (tests).
void plrLogGpuInfoFrom(const std::filesystem::path& drmDir);

// "Windows 11" for a version text "10.0.<build>" with a build above 21999,
// else the toolkit's readable product name of the running system.
std::string plrOsVersionName(const std::string& osVersion);

// The processor's name: the first "model name" of a /proc/cpuinfo text,
// trimmed; empty when it has none.
std::string plrCpuNameFromCpuinfo(const std::string& cpuinfo);

// The memory-optimisation level 0, 1 or 2 from the switches
// kbo.mem_pcd_enabled, kbo.mem_swap_enabled, kbo.mem_pcr_enabled and the
// limit kbo.mem_pcr_pclimit: 1 with all three switches off, 2 with swap and
// kbo.mem_pcr_enabled on, kbo.mem_pcd_enabled off and the limit 96, else 0.
int32_t plrGetMemoryOptimizationLevel();

// Writes the switches and limits of a level (0, 1 or 2) and commits; any other
// level writes nothing and still commits. Read back, each level gives itself.
void plrSetMemoryOptimizationLevel(int32_t level);
