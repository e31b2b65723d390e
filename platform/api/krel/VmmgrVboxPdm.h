#pragma once
// The runtime's device module ("QV-Vdes-Service.dll"): the library the
// runtime loads into the player process as its device plug-in, and to which
// the runtime back end hands the machine's device list before the power-up.
//
// vmmgrVboxPdmInit (log functions, device list, interrupt slot) -> int:
// - log: the process's logger pair (the address of xlogGetFuncs()), so that
//   the module logs into the process's log;
// - devices: the machine's device list itself (VmmgrMachine::devices). The
//   module reads the records in place; when the runtime powers the machine
//   up it writes each record's handle, serves the callbacks and, for each
//   shared-memory region it maps, stores the host address into the region's
//   slot and calls its mappedFn;
// - interruptSlot: the module stores its interrupt entry there;
// - result: 0 when the module accepted the list.

#include "vmdev/VmmgrDevice.h"

#include <cstdint>
#include <vector>

// The logger pair (xpl/Xlog.h), passed by address only.
struct XlogFuncs;

// The module's interrupt entry: the device record's handle, the level (0
// lowers, non-zero raises), the level again as a 64-bit value, and the
// address of the machine object that delivers it.
using VmmgrVboxInterruptFn = void (*)(void* handle, int32_t level, int64_t levelAgain, void* machine);

using VmmgrVboxPdmInitFn
    = int (*)(const XlogFuncs* log, std::vector<VmmgrDevice>* devices, VmmgrVboxInterruptFn* interruptSlot);

inline constexpr const char* VMMGR_VBOX_PDM_LIBRARY = "QV-Vdes-Service.dll";
inline constexpr const char* VMMGR_VBOX_PDM_INIT = "vmmgrVboxPdmInit";
