#pragma once
// The host's graphics adapters, from /sys/class/drm. Logs under "UTL"; any
// thread.

#include <filesystem>
#include <string>
#include <vector>

// One card of /sys/class/drm ("card<N>"; connectors and render nodes are
// not adapters).
struct UtlGpuAdapter {
    std::string card; // "card0"
    unsigned long vendor = 0; // PCI ids; 0 for a card without them (virtual)
    unsigned long device = 0;
    bool hasPciIds = false;
    std::string driver; // the kernel driver, the card's name when unknown
    // The driver module's own version ("module/version"); empty for a driver
    // built with the kernel, which carries no version of its own.
    std::string driverVersion;
    // "<driver> (<vendor>:<device>)", just the driver without PCI ids.
    std::string description;
};

// Every card of a folder laid out as /sys/class/drm, in card-number order;
// empty when the folder is missing or unreadable (logged).
std::vector<UtlGpuAdapter> utlListGpusFrom(const std::filesystem::path& drmDir);
std::vector<UtlGpuAdapter> utlListGpus();

// Whether the adapter is the basic display adapter (vendor 0x1414, device
// 0x8c), which renders nothing itself.
bool utlIsBasicDisplayAdapter(const UtlGpuAdapter& adapter);

// The description of the first graphics adapter of /sys/class/drm that is
// not the basic display adapter, such as "i915 (8086:3e92)". Empty when
// there is none.
std::string utlGetPrimaryGpu();

// The same over another folder laid out as /sys/class/drm (tests).
std::string utlGetPrimaryGpuFrom(const std::filesystem::path& drmDir);
