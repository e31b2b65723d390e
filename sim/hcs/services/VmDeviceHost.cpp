// "VmDeviceHost.dll": the device-host service's entry points, over libHcsSim.so.

#include "hcs/sim/HcsSimEntry.h"

// Exports the device-host service's C entry points and forwards each call, arguments unchanged, to
// its hcsEntry counterpart in libHcsSim.so. The system handle taken by HdvInitializeDeviceHost
// comes from the compute library; it resolves because both libraries work on the one state in
// libHcsSim.so.
#define HCS_EXPORT extern "C" __attribute__((visibility("default")))

HCS_EXPORT HcsResult HdvInitializeDeviceHost(HcsSystem computeSystem, HdvHost* deviceHost)
{
    return hcsEntryInitializeDeviceHost(computeSystem, deviceHost);
}

// Has no HcsSimCall value, so hcsSimFailNext cannot script a failure for it.
HCS_EXPORT HcsResult HdvTeardownDeviceHost(HdvHost deviceHost)
{
    return hcsEntryTeardownDeviceHost(deviceHost);
}

HCS_EXPORT HcsResult HdvCreateDeviceInstance(HdvHost deviceHost, uint32_t deviceType,
    const HcsGuid* deviceClassId, const HcsGuid* deviceInstanceId, const void* deviceInterface,
    void* deviceContext, HdvDevice* device)
{
    return hcsEntryCreateDeviceInstance(
        deviceHost, deviceType, deviceClassId, deviceInstanceId, deviceInterface, deviceContext, device);
}

HCS_EXPORT HcsResult HdvCreateGuestMemoryAperture(HdvDevice device, uint64_t guestPhysicalAddress,
    uint32_t byteCount, int32_t writeProtected, void** mappedAddress)
{
    return hcsEntryCreateGuestMemoryAperture(
        device, guestPhysicalAddress, byteCount, writeProtected, mappedAddress);
}

HCS_EXPORT HcsResult HdvDestroyGuestMemoryAperture(HdvDevice device, void* mappedAddress)
{
    return hcsEntryDestroyGuestMemoryAperture(device, mappedAddress);
}

HCS_EXPORT HcsResult HdvDeliverGuestInterrupt(HdvDevice device, uint64_t msiAddress, uint32_t msiData)
{
    return hcsEntryDeliverGuestInterrupt(device, msiAddress, msiData);
}
