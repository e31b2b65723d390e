// The runtime's device module (libQV-Vdes-Service.so): takes the player's
// device list (vmmgrVboxPdmInit) and, when the runtime powers the machine up,
// puts those devices on the simulated machine as the runtime's PCI functions
// and port ranges: shared-memory regions become BARs that the module maps,
// storing the host address in each region's slot and calling its mappedFn.

#include "krel/KrelPdm.h"
#include "krel/VmmgrVboxPdm.h"
#include "simvm/SimvmDeviceList.h"

#include "xpl/Xerr.h"
#include "xpl/Xlog.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <shared_mutex>

#define PDM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex gMutex; // guards the fields below
const XlogFuncs* gProcessLog = nullptr; // the player's live pair
std::vector<VmmgrDevice>* gDevices = nullptr;
std::unique_ptr<SimvmDeviceList> gList; // while a machine runs

// Interrupts run on device threads without gMutex; they hold this shared,
// the power-down takes it exclusively before the devices go away.
std::shared_mutex gLineMutex;

// The module's log lines go to the player's logger (through its live pair,
// so that a pair installed later is followed).
int forwardIsEnabled(int module, int level)
{
    const XlogFuncs* f = gProcessLog;
    return f ? f->isEnabled(module, level) : 0;
}

__attribute__((format(printf, 6, 7))) int forwardWrite(
    int level, int module, const char* file, const char* function, int line, const char* format, ...)
{
    const XlogFuncs* f = gProcessLog;
    if (!f)
        return 0;
    char text[4096];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof(text), format, ap);
    va_end(ap);
    return f->write(level, module, file, function, line, "%s", text);
}

const XlogFuncs kForward = { forwardIsEnabled, forwardWrite };

void deliver(void* handle, int32_t level, int64_t, void*)
{
    std::shared_lock lock(gLineMutex);
    if (gList)
        SimvmDeviceList::setLineByHandle(handle, level);
}

void clearHandles()
{
    if (gDevices) {
        for (VmmgrDevice& d : *gDevices)
            d.handle = nullptr;
    }
}

} // namespace

PDM_EXPORT int vmmgrVboxPdmInit(
    const XlogFuncs* log, std::vector<VmmgrDevice>* devices, VmmgrVboxInterruptFn* interruptSlot)
{
    std::lock_guard lock(gMutex);
    if (log) {
        gProcessLog = log;
        xlogLibInit(&kForward, "");
    }
    if (!devices || !interruptSlot) {
        XLOGE(XLOG_MOD_VMMGR, "vmmgrVboxPdmInit: no device list or interrupt slot");
        return XERR_INVAL;
    }
    if (gList) {
        XLOGE(XLOG_MOD_VMMGR, "vmmgrVboxPdmInit: a machine with the previous device list still runs");
        return XERR_BUSY;
    }
    gDevices = devices;
    *interruptSlot = &deliver;
    XLOGI(XLOG_MOD_VMMGR, "vmmgrVboxPdmInit: {} devices", devices->size());
    return XERR_SUCCESS;
}

PDM_EXPORT int krelPdmConstruct(const KrelPdmHost* host)
{
    std::lock_guard lock(gMutex);
    if (!host || host->version != KREL_PDM_VERSION || !host->machine)
        return XERR_INVAL;
    if (!gDevices) {
        XLOGW(XLOG_MOD_VMMGR, "krelPdmConstruct: {} has no device list; it runs without devices",
            host->machineName ? host->machineName : "");
        return XERR_SUCCESS;
    }
    auto list = std::make_unique<SimvmDeviceList>();
    const int rc = list->attach(*host->machine, *gDevices, SimvmSharedRegions::Bars);
    if (rc != 0) {
        XLOGE(XLOG_MOD_VMMGR, "krelPdmConstruct: the device list cannot be built: err {}", rc);
        clearHandles();
        return rc;
    }
    std::unique_lock lines(gLineMutex);
    gList = std::move(list);
    XLOGI(XLOG_MOD_VMMGR, "krelPdmConstruct: {} devices on {}", gDevices->size(),
        host->machineName ? host->machineName : "");
    return XERR_SUCCESS;
}

PDM_EXPORT void krelPdmDestruct()
{
    std::lock_guard lock(gMutex);
    std::unique_ptr<SimvmDeviceList> list;
    {
        std::unique_lock lines(gLineMutex);
        list = std::move(gList);
    }
    if (!list)
        return;
    list->teardown();
    clearHandles();
    XLOGI(XLOG_MOD_VMMGR, "krelPdmDestruct: devices torn down");
}
