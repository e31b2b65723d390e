/*
 * Runs one instance's machine through its session: start applies the stored configuration, loads
 * the driver and device module and powers the machine up, falling back once to raw mode when the
 * error text allows it. waitForFinish then blocks in the event loop while another thread may call
 * stop. start also has the device module set up the device table and interrupt entry that
 * deliverInterrupt uses. The object owns the session, which is null after a failed reopen, so the
 * methods used after start check for that.
 */
#include "vmmgr/vbox/VmmgrMachineVbox.h"

#include "vmmgr/vbox/VmmgrGlue.h"

#include "conf/Conf.h"
#include "utl/UtlImageTraits.h"
#include "utl/UtlMachine.h"
#include "utl/UtlServices.h"
#include "xpl/Xerr.h"
#include "xpl/Xlib.h"
#include "xpl/Xlog.h"

#include <cstring>

namespace {

constexpr unsigned kErrTextSize = 511; // the buffers are one byte longer

bool has(const char* text, const char* part) { return std::strstr(text, part) != nullptr; }

} // namespace

// Takes over vm; the destructor closes it, or start does before its raw-mode retry.
VmmgrMachineVbox::VmmgrMachineVbox(std::string name, VmmgrGlueVm* vm)
    : instanceName(std::move(name))
    , glueVm(vm)
{
}

VmmgrMachineVbox::~VmmgrMachineVbox()
{
    if (glueVm)
        vmmgrGlueCloseVm(glueVm);
}

// Raw mode means running without hardware virtualization: it is neither forced nor enabled, and
// the guest gets one CPU whatever is stored, so cpus = 4 becomes 1. The raw-mode retry calls this
// again because it works on a newly opened session.
void VmmgrMachineVbox::configureMachine(bool rawMode)
{
    const int32_t cpus = confGetInstanceI32("cpus");
    const int32_t ram = confGetInstanceI32("ram");
    XLOGI(XLOG_MOD_VMMGR, "Trying to start, raw mode = {}", rawMode);
    if (vmmgrGlueSetHMForced(glueVm, !rawMode) != 0)
        VMMGR_THROW(VmmgrMachineConfigurationFailed);
    const unsigned cpuCount = rawMode ? 1u : static_cast<unsigned>(cpus);
    if (vmmgrGlueSetCPUCount(glueVm, cpuCount) != 0)
        VMMGR_THROW(VmmgrMachineConfigurationFailed);
    if (vmmgrGlueSetMemorySize(glueVm, static_cast<unsigned>(ram)) != 0)
        VMMGR_THROW(VmmgrMachineConfigurationFailed);
    XLOGI(XLOG_MOD_VMMGR, "Successfully set CPU {} and RAM {} MBs", cpuCount, ram);
    if (vmmgrGlueSetHwVirt(glueVm, !rawMode) != 0)
        VMMGR_THROW(VmmgrMachineConfigurationFailed);

    const bool remoteAccess = confGetBool("kbo.enable_adb_remote_access");
    const int32_t adbPort = confGetInstanceI32("status.adb_port");
    // The stored port is taken to its low 16 bits, as the runtime's field holds it.
    const VmmgrGluePortRule rule { static_cast<uint16_t>(adbPort), VMMGR_VBOX_GUEST_ADB_PORT };
    if (vmmgrGlueAddForwardPort(glueVm, &rule, 1, remoteAccess) != 0)
        VMMGR_THROW(VmmgrMachineConfigurationFailed);
    XLOGI(XLOG_MOD_VMMGR, "NAT forwarding applied up with remoteAccess {} adb hostPort {}", remoteAccess,
        adbPort);
    // The result is not checked: page fusion only saves memory, and the machine can start without
    // it.
    vmmgrGlueEnablePageFusion(glueVm, confGetBool("kbo.enable_mem_dedup"));

    // The runtime's NAT network as the guest sees it; start commits these.
    confSetString("kbo.dns_server2", "10.0.2.3");
    confSetInstanceString("status.ip_guest_addr", "10.0.2.15");
    confSetInstanceString("status.ip_gateway_addr", "10.0.2.2");
    confSetInstanceI64("status.ip_addr_prefix_len", 24);
}

void VmmgrMachineVbox::start()
{
    // Tested before anything is configured, so a refused start changes no settings.
    const bool forceRaw = confGetBool("kbo.force_raw_mode");
    const bool is64Bit = UtlAndroidImageTraits::get(instanceName).is64Bit;
    if (forceRaw && is64Bit) {
        XLOGE(XLOG_MOD_VMMGR, "Raw mode not supported for 64 bit guest instance");
        VMMGR_THROW(VmmgrMachineStartFailedNeedsPlusMode);
    }
    configureMachine(forceRaw);
    // The runtime needs its kernel driver to power up a machine, so a failure here ends the start
    // early with its own exception.
    if (utlLoadDriver(UTL_KREL_DRIVER_SERVICE) != 0)
        VMMGR_THROW(VmmgrMachineDriverLoadFailed);
    const bool ssse3 = utlIsSsse3Supported() != 0;
    confSetBool("kbo.status.ssse3_available", ssse3);
    XLOGI(XLOG_MOD_VMMGR, "SSSE3 supported = {}", ssse3);
    confSetBool("kbo.status.raw_mode", forceRaw);
    confCommit();

    // The device module is loaded once and never unloaded.
    static Xlib module(VMMGR_VBOX_PDM_LIBRARY);
    auto pdmInit = reinterpret_cast<VmmgrVboxPdmInitFn>(module.resolve(VMMGR_VBOX_PDM_INIT));
    if (!pdmInit) {
        XLOGE(XLOG_MOD_VMMGR, "Unable to load {} or find pdm init function", VMMGR_VBOX_PDM_LIBRARY);
        VMMGR_THROW(VmmgrMachineStartFailed);
    }
    // Gives the module the log functions and the addresses of devices and interruptFn, before the
    // machine can run and raise interrupts. The raw-mode retry does not repeat this call.
    if (pdmInit(&xlogGetFuncs(), &devices, &interruptFn) != 0)
        VMMGR_THROW(VmmgrMachineStartFailed);

    // Zeroed and one byte longer than the size passed on, so the text stays terminated even when
    // all 511 bytes are used.
    char errText[kErrTextSize + 1] = {};
    if (vmmgrGlueStartVm(glueVm, errText, kErrTextSize) == 0)
        return;
    XLOGW(XLOG_MOD_VMMGR, "GlueStartVM failed, forceRawMode {} errStr: {}", forceRaw, errText);
    // Tested first, because a damaged disk would fail in raw mode too.
    if (has(errText, "VERR_VD_IMAGE_CORRUPTED"))
        VMMGR_THROW(VmmgrDataDiskCorrupted);
    // These two codes mean the processor has no hardware virtualization at all. The list below
    // covers a processor that has it but cannot use it now, mostly because the firmware turned it
    // off. VERR_SVM_DISABLED, for example, gives cpuHvm true and biosHvm false.
    const bool cpuHvm = !has(errText, "VERR_VMX_NO_VMX") && !has(errText, "VERR_SVM_NO_SVM");
    bool biosHvm = true;
    for (const char* off :
        { "VERR_VMX_MSR_VMXON_DISABLED", "VERR_SVM_DISABLED", "VERR_VMX_MSR_ALL_VMX_DISABLED",
            "VERR_VMX_MSR_VMX_DISABLED", "VERR_VMX_INVALID_VXMON_PTR", "VERR_VMX_IN_VMX_ROOT_MODE" }) {
        if (has(errText, off))
            biosHvm = false;
    }
    XLOGI(XLOG_MOD_VMMGR, "CpuHvm = {}, BiosHvm = {}", cpuHvm, biosHvm);
    // This attempt was already in raw mode, so there is nothing left to fall back to.
    if (forceRaw)
        VMMGR_THROW(VmmgrMachineStartFailed);
    if (is64Bit) {
        // Raw mode is no way out for a 64-bit guest.
        XLOGE(XLOG_MOD_VMMGR, "Raw mode not supported for 64 bit guest instance");
        // The processor could run the guest if the firmware allowed it, so the caller gets a
        // different exception than for a plain failure.
        if (cpuHvm && !biosHvm) {
            confSetBool("kbo.status.raw_mode", true);
            confCommit();
            VMMGR_THROW(VmmgrMachineStartFailedNeedsPlusMode);
        }
        VMMGR_THROW(VmmgrMachineStartFailed);
    }
    // Raw mode needs the same driver and a supported processor, so a retry would fail in the same
    // way.
    if (has(errText, "VERR_UNSUPPORTED_CPU") || has(errText, "VERR_VM_DRIVER_NOT_INSTALLED")) {
        XLOGE(XLOG_MOD_VMMGR, "CPU not supported or driver not loaded or vhd corrupted");
        VMMGR_THROW(VmmgrMachineStartFailed);
    }

    // Raw-mode fall-back, once, on a fresh session.
    vmmgrGlueCloseVm(glueVm);
    // Cleared at once so that the destructor cannot close the old session a second time if the
    // reopen fails.
    glueVm = nullptr;
    if (vmmgrGlueOpenVm(instanceName.c_str(), &glueVm) != 0) {
        glueVm = nullptr;
        XLOGE(XLOG_MOD_VMMGR, "{}: GlueOpenVm failed when retrying with fall back to raw mode", "start");
        VMMGR_THROW(VmmgrMachineStartFailed);
    }
    configureMachine(true);
    confSetBool("kbo.status.raw_mode", true);
    confCommit();
    // Checked only on this fall-back path; a start with raw mode forced by configuration does not
    // come here.
    if (confGetBool("kbo.raw_incompatible_cpu")) {
        XLOGI(XLOG_MOD_VMMGR, "{}: Incompatible cpu in raw mode", "start");
        VMMGR_THROW(VmmgrMachineStartFailedForAmdCpu);
    }
    char retryText[kErrTextSize + 1] = {};
    if (vmmgrGlueStartVm(glueVm, retryText, kErrTextSize) == 0)
        return;
    XLOGE(XLOG_MOD_VMMGR, "{}: vmmgrGlueStartVm failed when retrying with fall back to raw mode, errStr {}",
        "start", retryText);
    VMMGR_THROW(VmmgrMachineStartFailed);
}

// A missing session and a failed power-down are reported alike. The machine's end itself is seen
// by waitForFinish.
void VmmgrMachineVbox::stop()
{
    if (!glueVm || vmmgrGluePowerDownMachine(glueVm) != 0)
        VMMGR_THROW(VmmgrMachineStopFailed);
}

void VmmgrMachineVbox::resume()
{
    if (glueVm)
        vmmgrGlueResumeMachine(glueVm);
}

// Blocks until the machine ends. Power-off, low host memory and a full disk are normal results for
// the caller to handle; an aborted machine, a broken loop or a missing session throws.
int32_t VmmgrMachineVbox::waitForFinish()
{
    const int result = glueVm ? vmmgrGlueEventLoop(glueVm) : -1;
    if (result == 0 || result == XERR_NOMEM || result == XERR_NOSPC)
        return result;
    VMMGR_THROW(VmmgrMachineWaitFailed);
}

void VmmgrMachineVbox::deliverInterrupt(uint64_t deviceIndex, int32_t level)
{
    // Read once, so the entry that is tested is the one that is called. It is null until start has
    // set up the device module.
    const VmmgrVboxInterruptFn fn = interruptFn;
    if (!fn || deviceIndex >= devices.size()) {
        XLOGE(XLOG_MOD_VMMGR, "deliverInterrupt: no interrupt entry or device index {} of {}", deviceIndex,
            devices.size());
        return;
    }
    fn(devices[deviceIndex].handle, level, level, this);
}

// This back end offers no guest memory aperture: callers get null, and there is nothing to
// destroy.
void* VmmgrMachineVbox::createGuestMemoryAperture(uint64_t, uint64_t, uint32_t) { return nullptr; }

void VmmgrMachineVbox::destroyGuestMemoryAperture(uint64_t, void*) { }

// Without a session the answer is -1, the same as for a failure in the glue.
int32_t VmmgrMachineVbox::configVDNoFlush(bool enable)
{
    return glueVm ? vmmgrGlueConfigVDNoFlush(glueVm, enable ? 1 : 0) : -1;
}
