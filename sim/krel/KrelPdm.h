#pragma once
// How the runtime stand-in (libVBoxCAPI.so) meets a device module: the
// plug-in interface between the runtime and "QV-Vdes-Service.dll"
// (libQV-Vdes-Service.so).
//
// A machine file names its device modules (Hardware/DeviceModules/DeviceModule
// "path"). At power-up the runtime builds the machine's guest memory, loads
// each module from that path (it stays loaded) and calls its construct entry
// with the machine; the module puts its devices on the machine. At power-down,
// after the guest has stopped, the runtime calls the destruct entry.
//
// The product side of the module (what the player hands it) is
// vmmgrVboxPdmInit, see vmmgr/vbox/VmmgrMachineVbox.h.

#include <cstdint>

class SimvmMachine;

inline constexpr uint32_t KREL_PDM_VERSION = 1;

struct KrelPdmHost {
    uint32_t version; // KREL_PDM_VERSION
    SimvmMachine* machine; // built (guest memory), not started
    const char* machineName;
};

// 0, or an XERR code that fails the power-up.
using KrelPdmConstructFn = int (*)(const KrelPdmHost* host);
using KrelPdmDestructFn = void (*)();

inline constexpr const char* KREL_PDM_CONSTRUCT = "krelPdmConstruct";
inline constexpr const char* KREL_PDM_DESTRUCT = "krelPdmDestruct";
