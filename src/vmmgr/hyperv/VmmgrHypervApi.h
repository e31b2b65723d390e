#pragma once
// Internal: the service entry points of the Hyper-V back end, resolved by
// vmmgrHypervInit, and the pieces its source files share.

#include "hcs/HcsApi.h"

#include <string>

struct VmmgrHypervApi {
    HcsCreateOperationFn createOperation = nullptr;
    HcsCloseOperationFn closeOperation = nullptr;
    HcsWaitForOperationResultFn waitForOperationResult = nullptr;
    HcsOpenComputeSystemFn openComputeSystem = nullptr;
    HcsCreateComputeSystemFn createComputeSystem = nullptr;
    HcsStartComputeSystemFn startComputeSystem = nullptr;
    HcsTerminateComputeSystemFn terminateComputeSystem = nullptr;
    HcsGetComputeSystemPropertiesFn getComputeSystemProperties = nullptr;
    HcsSetComputeSystemCallbackFn setComputeSystemCallback = nullptr;
    HcsCloseComputeSystemFn closeComputeSystem = nullptr;
    HcnOpenNetworkFn openNetwork = nullptr;
    HcnCreateNetworkFn createNetwork = nullptr;
    HcnQueryNetworkPropertiesFn queryNetworkProperties = nullptr;
    HcnCloseNetworkFn closeNetwork = nullptr;
    HcnDeleteEndpointFn deleteEndpoint = nullptr;
    HcnCreateEndpointFn createEndpoint = nullptr;
    HcnQueryEndpointPropertiesFn queryEndpointProperties = nullptr;
    HcnCloseEndpointFn closeEndpoint = nullptr;
    HdvInitializeDeviceHostFn initializeDeviceHost = nullptr;
    HdvTeardownDeviceHostFn teardownDeviceHost = nullptr;
    HdvCreateDeviceInstanceFn createDeviceInstance = nullptr;
    HdvCreateGuestMemoryApertureFn createGuestMemoryAperture = nullptr;
    HdvDestroyGuestMemoryApertureFn destroyGuestMemoryAperture = nullptr;
    HdvDeliverGuestInterruptFn deliverGuestInterrupt = nullptr;
};

// The resolved entry points; complete whenever vmmgrHypervAvailable().
const VmmgrHypervApi& vmmgrHypervApi();

// A text handed back by a service, released when it goes.
class VmmgrHypervText {
public:
    VmmgrHypervText() = default;
    ~VmmgrHypervText() { hcsLocalFree(mText); }
    VmmgrHypervText(const VmmgrHypervText&) = delete;
    VmmgrHypervText& operator=(const VmmgrHypervText&) = delete;
    // For the service's out parameter; releases what it held.
    char16_t** out()
    {
        reset();
        return &mText;
    }
    void reset()
    {
        hcsLocalFree(mText);
        mText = nullptr;
    }
    // UTF-8; empty when there is none.
    std::string utf8() const;

private:
    char16_t* mText = nullptr;
};

// The serial pipe reader's thread body: logs every line of the pipe as
// "[GUEST]: line" until the pipe ends or fails.
void vmmgrHypervSerialReader(std::string pipeName);
