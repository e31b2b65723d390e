#pragma once
// The host's graphics adapters, from /sys/class/drm. Logs under "UTL"; any
// thread.

#include <filesystem>
#include <string>

// The description of the first graphics adapter of /sys/class/drm that is
// not the basic display adapter (vendor 0x1414, device 0x8c): the driver name
// and the PCI ids, such as "i915 (8086:3e92)". Empty when there is none.
std::string utlGetPrimaryGpu();

// The same over another folder laid out as /sys/class/drm (tests).
std::string utlGetPrimaryGpuFrom(const std::filesystem::path& drmDir);
