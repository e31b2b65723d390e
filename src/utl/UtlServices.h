#pragma once
// Driver services: the service table $KBO_ROOT/run/services.json (see
// docs/platform-layers.md) stands for the service control manager; starting
// a service marks it running and records a host action. Logs under "UTL";
// any thread (the table is locked across processes).

#include <filesystem>
#include <string>

// The product runtime's kernel-driver service, started before each power-up.
inline constexpr const char* UTL_KREL_DRIVER_SERVICE = "kestraboxdrv_vyn";

// Starts the named service of the service table; 0 when it runs afterwards
// (also when it was running already), else the XERR of the Windows error the
// start failed with (1060 for an unknown service, 1065 for a damaged table).
int utlLoadDriver(const std::string& serviceName);

// The service table file.
std::filesystem::path utlServiceTablePath();
