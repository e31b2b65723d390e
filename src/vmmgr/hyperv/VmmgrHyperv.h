#pragma once
// The Hyper-V back end: the machine runs on the host compute service, gets a
// NAT endpoint with the guest's adb port forwarded from the network service,
// and this process emulates its PCI devices through the device-host service.
// The three services are looked up at run time ("ComputeCore.dll",
// "ComputeNetwork.dll", "VmDeviceHost.dll"), so the player also starts where
// they are absent; openMachine then throws VmmgrHypervisorInitFailed.
//
// A machine is described by Engine/<instance>/HypervVm.json under the data
// directory; start fills in what depends on the instance and the host,
// rewrites the file (atomically), and hands the documents to the services.
//
//   vmmgrHypervRegister();                     // before VmmgrHypervisor::init
//   VmmgrHypervisor::init();                   // binds the services
//   auto machine = hv->openMachine("Pie64");   // reads HypervVm.json
//   ... devices append their records ...
//   machine->start();                          // network, endpoint, compute system, devices, serial reader
//   machine->waitForFinish();                  // until the system exits or the service goes away
//
// Threads: openMachine, start and waitForFinish on the player's core service
// thread; the device callbacks on the device-host service's threads; the
// event callback on a compute-service thread; the serial pipe reader on a
// detached thread of its own for the rest of the process.

#include "hcs/HcsApi.h"
#include "vmmgr/Vmmgr.h"

#include <boost/json/fwd.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

// The compute-system id and Owner of an instance's machine: instance + "_vyn".
inline constexpr const char* VMMGR_HYPERV_ID_SUFFIX = "_vyn";
// The guest port whose host port becomes the instance's adb port.
inline constexpr int VMMGR_HYPERV_ADB_PORT = 5555;
// Serial pipe lines longer than this are logged in pieces of this length
// (well inside the logger's longest line).
inline constexpr size_t VMMGR_HYPERV_MAX_SERIAL_LINE = 1024;

// Loads the three service libraries and resolves their entry points; the
// back end is available only when every one of them is there. Never throws.
void vmmgrHypervInit();
// Nothing to release: the libraries stay loaded.
void vmmgrHypervFini();
bool vmmgrHypervAvailable();
// Registers this back end ("hyperv") with vmmgr; 0 or an XERR.
int vmmgrHypervRegister();

// Instance files (under the data directory's Engine folder). Failures are
// the file system's errors ("copy", "remove_all", ...) or the JSON library's;
// an instance name that is not one plain folder name is refused with an
// invalid-argument file-system error.
// Engine/HypervVm.json copied to Engine/<instance>/ with a new EndpointId.
void vmmgrHypervCreateInstanceForNewImage(const std::string& instance);
// Engine/<source>/HypervVm.json copied to Engine/<target>/ with a new EndpointId.
void vmmgrHypervCloneInstance(const std::string& source, const std::string& target);
// Removes Engine/<instance> with everything in it.
void vmmgrHypervDeleteInstance(const std::string& instance);

class VmmgrHypervisorHyperv : public VmmgrHypervisor {
public:
    std::string name() const override;
    // A machine holding the instance's parsed HypervVm.json; nothing is
    // contacted yet. VmmgrHypervisorInitFailed without the services,
    // VmmgrMachineOpenFailed when the file cannot be read as a JSON object.
    std::unique_ptr<VmmgrMachine> openMachine(std::string instanceName) override;
};

// Counts the compute system's end down once; waitForFinish waits for 0.
class VmmgrHypervLatch {
public:
    void countDown();
    void wait();
    bool done();

private:
    std::mutex mMutex;
    std::condition_variable mCond;
    int mCount = 1;
};

class VmmgrMachineHyperv : public VmmgrMachine {
public:
    VmmgrMachineHyperv(boost::json::value document, std::string instanceName);
    // Tears the device host down, then closes the compute system, the
    // endpoint and the network (each only when open). A running compute
    // system keeps running; the next start of the instance terminates it.
    ~VmmgrMachineHyperv() override;

    // Throws VmmgrMachineStartFailed, VmmgrMachineStartOpenNetworkFailed, or
    // the JSON library's error for a member of HypervVm.json that is missing
    // or of another type.
    void start() override;
    void stop() override { }
    void resume() override { }
    // 0 once the compute system has exited or the compute service has gone.
    int32_t waitForFinish() override;
    // level 0: nothing; otherwise one MSI with the address and data the
    // guest programmed into the device's MSI capability.
    void deliverInterrupt(uint64_t deviceIndex, int32_t level) override;
    void* createGuestMemoryAperture(
        uint64_t deviceIndex, uint64_t guestPhysicalAddress, uint32_t byteCount) override;
    void destroyGuestMemoryAperture(uint64_t deviceIndex, void* hostAddress) override;
    int32_t configVDNoFlush(bool) override { return 0; }

    const boost::json::value& document() const { return *mDocument; }
    const std::string& instanceName() const { return mInstanceName; }
    // instance + "_vyn".
    std::string computeSystemId() const;

private:
    void configureMachineJson();
    void configureHcnNetwork();
    void configureHcnEndpoint();
    void configureHcsSystem();
    void configureHdvHost();
    void createDeviceInstance(VmmgrDevice& device, HdvHost host, const std::string& classId);
    void startHcsSystem();
    // The record of deviceIndex with a device-host handle, or null (logged).
    VmmgrDevice* deviceFor(uint64_t deviceIndex, const char* step);

    std::unique_ptr<boost::json::value> mDocument;
    std::string mInstanceName;
    HcnNetwork mNetwork = nullptr;
    HcnEndpoint mEndpoint = nullptr;
    HcsSystem mSystem = nullptr;
    HdvHost mHost = nullptr;
    // The event callback's context, registered with the compute system as
    // soon as it exists; outlives the registration (the handle is closed
    // first in the destructor).
    VmmgrHypervLatch mLatch;
};

// The compute-system event callback: "system exited" and "service
// disconnected" count the latch (context) down; other events are ignored.
void vmmgrHypervOnSystemEvent(HcsEvent* event, void* context);
