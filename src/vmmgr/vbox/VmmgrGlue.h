#pragma once
// The glue over the Krel runtime's C interface (krel/KrelCapi.h): the one
// place of the program that calls the runtime. C-style functions, each
// returning an int (0 success, -1 or an XERR code on failure) and logging
// its own failures under VMMGR; nothing throws.
//
// Client and threads: vmmgrGlueInit/vmmgrGlueTerm run on the player's core
// service thread and set the process-wide client; any other thread that
// uses the glue first calls vmmgrGlueThreadInit (and vmmgrGlueThreadFini).
// The runtime's objects may be used from several threads at once: the event
// loop blocks one thread while another powers the machine down.

#include "krel/KrelCapi.h"

#include <chrono>
#include <cstdint>

// One open machine session.
struct VmmgrGlueVm {
    IConsole* console; // power, events, the disk-flush switch
    IMachine* machine; // the session's mutable machine
    ISession* session; // holds the machine locked for running it here
};

// One NAT port forward (TCP).
struct VmmgrGluePortRule {
    uint16_t hostPort;
    uint16_t guestPort;
};
static_assert(sizeof(VmmgrGluePortRule) == 4);

// The runtime's registered machines.
struct VmmgrGlueVmListIterator {
    IMachine** machines;
    uint32_t count;
    int32_t index; // -1 before the first entry
};

// ---- the binding's loader ------------------------------------------------------------
// Loads "VBoxCAPI.dll" from the folder named by VBOX_APP_HOME (only from
// there when it is set; else from the install directory), takes its function
// table for interface version KREL_CAPI_VERSION and accepts it when its major
// version matches and its minor version is at least ours. 0 or -1.
int vmmgrGlueLoaderInit();
// Forgets the function table (the library stays loaded).
void vmmgrGlueLoaderTerm();
// The loaded table, or null.
const KrelCapiFunctions* vmmgrGlueFunctions();

// ---- client and threads ----------------------------------------------------------------
int vmmgrGlueInit();
// Does nothing unless the client and the VirtualBox object exist.
void vmmgrGlueTerm();
int vmmgrGlueThreadInit();
void vmmgrGlueThreadFini();
// Runs the install directory's "QV-ComRegistrar.exe -reg" elevated and waits.
int vmmgrGlueRunComRegistrar();

// ---- machines ----------------------------------------------------------------------------
// 0; XERR_NOMEDIUM when the runtime knows no machine of that name; -1 otherwise.
int vmmgrGlueOpenVm(const char* name, VmmgrGlueVm** vm);
// Unlocks the session and frees the record; null does nothing.
void vmmgrGlueCloseVm(VmmgrGlueVm* vm);
int vmmgrGlueRegisterVmByFileName(const char* path);
int vmmgrGlueDeleteInstance(const char* name);
int vmmgrGlueInitVmListIterator(VmmgrGlueVmListIterator** iterator);
// 0 with the next machine's name (a new copy from xstrDup, or null for an
// empty entry); XERR_NOENT at the end; XERR_ACCES for an inaccessible machine.
int vmmgrGlueVmListNext(VmmgrGlueVmListIterator* iterator, char** name);
void vmmgrGlueFreeVmListIterator(VmmgrGlueVmListIterator* iterator);

// ---- settings (0 or -1) ---------------------------------------------------------------------
int vmmgrGlueSetCPUCount(VmmgrGlueVm* vm, unsigned count);
int vmmgrGlueSetMemorySize(VmmgrGlueVm* vm, unsigned mb);
int vmmgrGlueSetHwVirt(VmmgrGlueVm* vm, int enabled);
int vmmgrGlueSetHMForced(VmmgrGlueVm* vm, int force);
int vmmgrGlueEnablePageFusion(VmmgrGlueVm* vm, int enable);
int vmmgrGlueConfigVDNoFlush(VmmgrGlueVm* vm, uint8_t enable);
int vmmgrGlueAddForwardPort(
    VmmgrGlueVm* vm, const VmmgrGluePortRule* rules, unsigned count, int remoteAccess);
int vmmgrGlueSaveSettings(VmmgrGlueVm* vm);

// ---- power and events ---------------------------------------------------------------------------
// 0, or -1 with the runtime's error text copied into errText (at most size
// bytes; size 0 leaves the buffer alone).
int vmmgrGlueStartVm(VmmgrGlueVm* vm, char* errText, unsigned size);
int vmmgrGluePowerDownMachine(VmmgrGlueVm* vm);
// A power-down request that does not wait: the runtime's result code.
int vmmgrGluePowerDownNoWait(VmmgrGlueVm* vm);
void vmmgrGlueResumeMachine(VmmgrGlueVm* vm);
// Waits for the machine's console events until one ends the loop: 0 when the
// machine was powered off, XERR_NOSPC ("DevAHCI_DISKFULL"), XERR_NOMEM
// ("HostMemoryLow"), XERR_IO when the machine was aborted or got stuck, -1
// when the loop cannot run or the runtime keeps failing to hand out events.
int vmmgrGlueEventLoop(VmmgrGlueVm* vm);
// 0 nothing to report, XERR_AGAIN unreadable (the loop goes on),
// XERR_SHUTDOWN powered off, XERR_NOMEM, XERR_NOSPC, XERR_IO.
int vmmgrGlueProcessEvent(IEvent* event);
int vmmgrWaitForCompletion(IProgress* progress);
void vmmgrPrintDetailedErrorInfo(int code);
// "PoweredOff", "Running", ... ("no idea" for unknown states).
const char* vmmgrGlueMachineStateName(uint32_t state);

// Fetches of an event in a row that fail or bring nothing before the loop
// gives up with -1, and the pause between them (tests shorten it).
inline constexpr int VMMGR_GLUE_EVENT_FETCH_LIMIT = 50;
void vmmgrGlueSetEventRetryDelay(std::chrono::milliseconds delay);

// ---- disks (the data disk is the hard disk at "SATA" port 1, device 0) ---------------------------
int vmmgrGlueSetId(const char* path);
int vmmgrGlueCreateNewVmSwitchMedium(
    const char* machineFile, const char* vmName, const char* oldDisk, const char* newDisk);
int vmmgrGlueAttachDataDisk(VmmgrGlueVm* vm, const char* path);
int vmmgrGlueDetachDataDisk(VmmgrGlueVm* vm);
// A new copy from xstrDup (freed with xmemFree), or null.
char* vmmgrGlueGetVmDataDiskName(VmmgrGlueVm* vm);
