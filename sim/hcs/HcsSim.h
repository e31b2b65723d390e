#pragma once
// The compute-service stand-in (libHcsSim.so): the state behind
// libComputeCore.so, libComputeNetwork.so and libVmDeviceHost.so, and its
// test controls. One instance a process: the three service libraries and a
// test that links this library share it.
//
// What the services do here (see sim/hcs/README.md for the documents):
// - compute systems: HcsCreateComputeSystem builds a simulated machine
//   (sim/simvm) with the document's memory and a 16550-style serial port
//   at 0x3F8 whose output goes to the document's first ComPorts named pipe
//   (a FIFO, hcs/HcsPipe.h); HcsStartComputeSystem puts the device-host's
//   devices on it and starts the guest (see HcsSimGuestFactory); the guest
//   ending, or HcsTerminateComputeSystem, stops it and sends the event
//   "system exited".
//   A stopped system is gone by id (a new one of that id may be created).
//   Operations complete within the call; closing a system's handle leaves
//   the system running.
// - networks and endpoints: kept by id for the process; an endpoint's
//   properties answer its document with the address, gateway, prefix length
//   and DNS servers of its network, and a free host port for every "NAT"
//   policy whose ExternalPort is 0.
// - device host: each PCI device instance becomes a PCI function of the
//   machine at start; the guest's configuration-space and BAR accesses call
//   the device's callbacks; HdvDeliverGuestInterrupt is an MSI on the
//   machine; apertures map guest RAM.
//
// Test controls run on any thread. Call hcsSimReset between tests: it stops
// every machine (joining guest threads) and forgets everything.

#include "hcs/HcsApi.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class SimvmMachine;

#define HCS_SIM_EXPORT __attribute__((visibility("default")))

// The entry points a test can script.
enum class HcsSimCall {
    HcsCreateOperation,
    HcsWaitForOperationResult,
    HcsOpenComputeSystem,
    HcsCreateComputeSystem,
    HcsStartComputeSystem,
    HcsTerminateComputeSystem,
    HcsGetComputeSystemProperties,
    HcsSetComputeSystemCallback,
    HcnOpenNetwork,
    HcnCreateNetwork,
    HcnQueryNetworkProperties,
    HcnDeleteEndpoint,
    HcnCreateEndpoint,
    HcnQueryEndpointProperties,
    HdvInitializeDeviceHost,
    HdvCreateDeviceInstance,
    HdvCreateGuestMemoryAperture,
    HdvDestroyGuestMemoryAperture,
    HdvDeliverGuestInterrupt,
};

// Whether a scripted failure is returned by the call itself or, for the
// calls that take an operation, by the operation's result (the call then
// succeeds and HcsWaitForOperationResult returns the failure).
enum class HcsSimFailAt { Call, Completion };

// Builds the guest program of a machine as it starts: called after the
// devices are on engine and before the guest runs. The returned object is
// kept until the machine is stopped and joined (e.g. a Simguest). Without a
// factory the guest is the Android image's: a Simguest with the console,
// camera, graphics pipe and messaging device drivers (sim/simguest).
using HcsSimGuestFactory
    = std::function<std::shared_ptr<void>(SimvmMachine& engine, const std::string& systemId)>;

struct HcsSimDeviceInfo {
    std::string instanceId; // UUID text
    void* context = nullptr; // the context given at creation
    HdvDevice handle = nullptr;
    bool live = false; // not torn down
    bool onMachine = false; // a PCI function of the machine (after start)
    uint32_t slot = 0; // its PCI slot when on the machine
    size_t apertures = 0; // live apertures it created
    HdvPciPnpId pnp {}; // the identity it reported when the machine started
    uint32_t probedBars[HDV_PCI_BAR_COUNT] {}; // its BAR probe, as reported then
};

struct HcsSimMsi {
    uint64_t address = 0;
    uint32_t data = 0;
};

// ---- Whole state ----------------------------------------------------------------------
HCS_SIM_EXPORT void hcsSimReset();
// Every call that reached the services, in order: "<entry point> <argument>"
// (the system id, the network, endpoint or device UUID), e.g.
// "HcsTerminateComputeSystem Pie64_vyn".
HCS_SIM_EXPORT std::vector<std::string> hcsSimJournal();

// ---- Scripting ---------------------------------------------------------------------------
// The next call of that entry point fails with result (queued: several
// calls fail in turn). HcsCreateOperation fails by returning null.
// errorText becomes the error record's or result document's "Error" text.
HCS_SIM_EXPORT void hcsSimFailNext(HcsSimCall call, HcsResult result, HcsSimFailAt at = HcsSimFailAt::Call,
    const std::string& errorText = {});
// The next answer of a properties query (HcnQueryNetworkProperties,
// HcnQueryEndpointProperties, HcsGetComputeSystemProperties) is text, as it
// stands.
HCS_SIM_EXPORT void hcsSimSetNextAnswer(HcsSimCall call, const std::string& text);
HCS_SIM_EXPORT void hcsSimSetGuestFactory(HcsSimGuestFactory factory);

// ---- Compute systems ----------------------------------------------------------------------
// The state of the live system of that id: "Created", "Running", or "" when
// there is none (never created, or stopped).
HCS_SIM_EXPORT std::string hcsSimSystemState(const std::string& id);
// The document the live system was created from (compact JSON), or "".
HCS_SIM_EXPORT std::string hcsSimSystemDocument(const std::string& id);
// The machine of the live system, or null.
HCS_SIM_EXPORT SimvmMachine* hcsSimEngine(const std::string& id);
// Queues an event for the handles of the live system of that id; false when
// there is none. Delivery is asynchronous, on the service's event thread.
HCS_SIM_EXPORT bool hcsSimRaiseEvent(const std::string& id, uint32_t type, const std::string& eventData);
// Waits until every queued event has been delivered (bounded by timeoutMs);
// false on time-out.
HCS_SIM_EXPORT bool hcsSimDrainEvents(int timeoutMs);
// The guest powers the machine off (as the guest's own shutdown does).
HCS_SIM_EXPORT bool hcsSimPowerOff(const std::string& id, int code);

// ---- Networks -----------------------------------------------------------------------------
HCS_SIM_EXPORT bool hcsSimNetworkExists(const std::string& id);
HCS_SIM_EXPORT bool hcsSimEndpointExists(const std::string& id);
// A network or endpoint as if left by an earlier run; XERR-style 0 or 22.
HCS_SIM_EXPORT int hcsSimAddNetwork(const std::string& id, const std::string& document);
HCS_SIM_EXPORT int hcsSimAddEndpoint(
    const std::string& networkId, const std::string& id, const std::string& document);

// ---- Device host ------------------------------------------------------------------------
// The device instances created on the system's device hosts, in creation order.
HCS_SIM_EXPORT std::vector<HcsSimDeviceInfo> hcsSimDevices(const std::string& id);
// The MSIs delivered to the system's devices, in order: the latest
// HCS_SIM_MSI_RECORD of them.
inline constexpr size_t HCS_SIM_MSI_RECORD = 4096;
HCS_SIM_EXPORT std::vector<HcsSimMsi> hcsSimMsis(const std::string& id);
// Calls a live device's intercepted-memory callback as the service does on a
// guest access; its result, or HCS_E_HANDLE for a device without callbacks.
HCS_SIM_EXPORT HcsResult hcsSimInterceptedAccess(
    HdvDevice device, bool write, uint32_t barIndex, uint64_t offset, uint64_t length, uint8_t* data);
