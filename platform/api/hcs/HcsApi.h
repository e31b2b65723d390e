#pragma once
// The host compute, host compute network and device-host services as this
// program calls them: handle types, records, callbacks, result codes and the
// entry points that the Hyper-V back end looks up by name at run time in
// "ComputeCore.dll", "ComputeNetwork.dll" and "VmDeviceHost.dll" (on Linux
// <install>/libComputeCore.so, libComputeNetwork.so, libVmDeviceHost.so,
// built from sim/hcs over the simulated machine).
//
// Conventions of all three services:
// - results are 32-bit HRESULT values: 0 success, negative failure;
// - texts are UTF-16 (char16_t), zero-terminated; every text a service hands
//   back (operation results, properties, error records) belongs to the caller,
//   who releases it with hcsLocalFree;
// - handles are opaque; a handle the service does not know gives HCS_E_HANDLE.
//
// The entry points are declared here only so that their types can be named
// (HcsXxxFn); nothing links against them: the back end resolves them by name.

#include <cstdint>
#include <cstdlib>

// Names of the three libraries as the product loads them.
inline constexpr const char* HCS_COMPUTE_CORE_DLL = "ComputeCore.dll";
inline constexpr const char* HCS_COMPUTE_NETWORK_DLL = "ComputeNetwork.dll";
inline constexpr const char* HCS_DEVICE_HOST_DLL = "VmDeviceHost.dll";

using HcsResult = int32_t;
using HcsOperation = void*;
using HcsSystem = void*;
using HcnNetwork = void*;
using HcnEndpoint = void*;
using HdvHost = void*;
using HdvDevice = void*;

// A GUID in the system's layout (the same as UtlGuid).
struct HcsGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(HcsGuid) == 16);

// ---- Result codes ---------------------------------------------------------------

inline constexpr HcsResult HCS_S_OK = 0;
inline constexpr HcsResult HCS_E_FAIL = static_cast<HcsResult>(0x80004005);
inline constexpr HcsResult HCS_E_POINTER = static_cast<HcsResult>(0x80004003);
inline constexpr HcsResult HCS_E_HANDLE = static_cast<HcsResult>(0x80070006);
inline constexpr HcsResult HCS_E_OUTOFMEMORY = static_cast<HcsResult>(0x8007000E);
inline constexpr HcsResult HCS_E_INVALIDARG = static_cast<HcsResult>(0x80070057);
inline constexpr HcsResult HCS_E_ALREADY_EXISTS = static_cast<HcsResult>(0x800700B7);
inline constexpr HcsResult HCS_E_INVALID_STATE = static_cast<HcsResult>(0x80370105);
inline constexpr HcsResult HCS_E_SYSTEM_NOT_FOUND = static_cast<HcsResult>(0x8037010E);
inline constexpr HcsResult HCS_E_SYSTEM_ALREADY_EXISTS = static_cast<HcsResult>(0x8037010F);
inline constexpr HcsResult HCS_E_OPERATION_NOT_STARTED = static_cast<HcsResult>(0x80370115);
inline constexpr HcsResult HCS_E_OPERATION_ALREADY_STARTED = static_cast<HcsResult>(0x80370116);
inline constexpr HcsResult HCN_E_NETWORK_NOT_FOUND = static_cast<HcsResult>(0x803B0001);
inline constexpr HcsResult HCN_E_ENDPOINT_NOT_FOUND = static_cast<HcsResult>(0x803B0002);

// ---- Compute service ("ComputeCore.dll") -------------------------------------------

// Waits without a time limit.
inline constexpr uint32_t HCS_INFINITE = 0xFFFFFFFF;
// Every access right to a compute system.
inline constexpr uint32_t HCS_GENERIC_ALL = 0x10000000;
// Event callback options: plain system events.
inline constexpr uint32_t HCS_EVENT_OPTION_NONE = 0;

// Compute-system event types.
inline constexpr uint32_t HCS_EVENT_SYSTEM_EXITED = 0x00000001;
inline constexpr uint32_t HCS_EVENT_SYSTEM_CRASH_INITIATED = 0x00000002;
inline constexpr uint32_t HCS_EVENT_SERVICE_DISCONNECT = 0x02000000;

struct HcsEvent {
    uint32_t type;
    const char16_t* eventData; // a JSON text, or null
    HcsOperation operation; // null for system events
};

using HcsOperationCompletion = void (*)(HcsOperation operation, void* context);
// Runs on a thread of the compute service; never after the registration has
// been replaced or the system handle closed (both wait for a running call).
using HcsEventCallback = void (*)(HcsEvent* event, void* context);

// ---- Device-host service ("VmDeviceHost.dll") ------------------------------------------

inline constexpr uint32_t HDV_DEVICE_TYPE_PCI = 1;
inline constexpr uint32_t HDV_PCI_INTERFACE_VERSION_1 = 1;
// Probed BAR values handed to getDetails.
inline constexpr uint32_t HDV_PCI_BAR_COUNT = 6;

struct HdvPciPnpId {
    uint16_t vendorId;
    uint16_t deviceId;
    uint8_t revisionId;
    uint8_t progIf;
    uint8_t subClass;
    uint8_t baseClass;
    uint16_t subVendorId;
    uint16_t subSystemId;
};

// The callbacks of an emulated PCI device, in this order; each receives the
// device context given at creation.
struct HdvPciDeviceInterface {
    uint32_t version; // HDV_PCI_INTERFACE_VERSION_1
    HcsResult (*initialize)(void* context);
    void (*teardown)(void* context);
    HcsResult (*setConfiguration)(void* context, uint32_t valueCount, const char16_t* const* values);
    // probedBars: what each of the HDV_PCI_BAR_COUNT BARs reads after the
    // guest wrote all ones to it (0: no BAR).
    HcsResult (*getDetails)(
        void* context, HdvPciPnpId* pnpId, uint32_t probedBarsCount, uint32_t* probedBars);
    HcsResult (*start)(void* context);
    void (*stop)(void* context);
    HcsResult (*readConfigSpace)(void* context, uint32_t offset, uint32_t* value);
    HcsResult (*writeConfigSpace)(void* context, uint32_t offset, uint32_t value);
    HcsResult (*readInterceptedMemory)(
        void* context, uint32_t barIndex, uint64_t offset, uint64_t length, uint8_t* value);
    HcsResult (*writeInterceptedMemory)(
        void* context, uint32_t barIndex, uint64_t offset, uint64_t length, const uint8_t* value);
};

// Releases a text handed back by a service.
inline void hcsLocalFree(void* text) { std::free(text); }

// ---- Entry points ----------------------------------------------------------------------

extern "C" {
// "ComputeCore.dll"
HcsOperation HcsCreateOperation(const void* context, HcsOperationCompletion callback);
void HcsCloseOperation(HcsOperation operation);
HcsResult HcsWaitForOperationResult(HcsOperation operation, uint32_t timeoutMs, char16_t** resultDocument);
HcsResult HcsOpenComputeSystem(const char16_t* id, uint32_t requestedAccess, HcsSystem* computeSystem);
HcsResult HcsCreateComputeSystem(const char16_t* id, const char16_t* configuration, HcsOperation operation,
    const void* securityDescriptor, HcsSystem* computeSystem);
HcsResult HcsStartComputeSystem(HcsSystem computeSystem, HcsOperation operation, const char16_t* options);
HcsResult HcsTerminateComputeSystem(HcsSystem computeSystem, HcsOperation operation, const char16_t* options);
HcsResult HcsGetComputeSystemProperties(
    HcsSystem computeSystem, HcsOperation operation, const char16_t* propertyQuery);
HcsResult HcsSetComputeSystemCallback(
    HcsSystem computeSystem, uint32_t callbackOptions, const void* context, HcsEventCallback callback);
void HcsCloseComputeSystem(HcsSystem computeSystem);

// "ComputeNetwork.dll"
HcsResult HcnOpenNetwork(const HcsGuid* id, HcnNetwork* network, char16_t** errorRecord);
HcsResult HcnCreateNetwork(
    const HcsGuid* id, const char16_t* settings, HcnNetwork* network, char16_t** errorRecord);
HcsResult HcnQueryNetworkProperties(
    HcnNetwork network, const char16_t* query, char16_t** properties, char16_t** errorRecord);
HcsResult HcnCloseNetwork(HcnNetwork network);
HcsResult HcnDeleteEndpoint(const HcsGuid* id, char16_t** errorRecord);
HcsResult HcnCreateEndpoint(HcnNetwork network, const HcsGuid* id, const char16_t* settings,
    HcnEndpoint* endpoint, char16_t** errorRecord);
HcsResult HcnQueryEndpointProperties(
    HcnEndpoint endpoint, const char16_t* query, char16_t** properties, char16_t** errorRecord);
HcsResult HcnCloseEndpoint(HcnEndpoint endpoint);

// "VmDeviceHost.dll"
HcsResult HdvInitializeDeviceHost(HcsSystem computeSystem, HdvHost* deviceHost);
HcsResult HdvTeardownDeviceHost(HdvHost deviceHost);
HcsResult HdvCreateDeviceInstance(HdvHost deviceHost, uint32_t deviceType, const HcsGuid* deviceClassId,
    const HcsGuid* deviceInstanceId, const void* deviceInterface, void* deviceContext, HdvDevice* device);
HcsResult HdvCreateGuestMemoryAperture(HdvDevice device, uint64_t guestPhysicalAddress, uint32_t byteCount,
    int32_t writeProtected, void** mappedAddress);
HcsResult HdvDestroyGuestMemoryAperture(HdvDevice device, void* mappedAddress);
HcsResult HdvDeliverGuestInterrupt(HdvDevice device, uint64_t msiAddress, uint32_t msiData);
}

// Types of the entry points, for the pointers the back end resolves.
#define HCS_FN_TYPE(name) using name##Fn = decltype(&::name)
HCS_FN_TYPE(HcsCreateOperation);
HCS_FN_TYPE(HcsCloseOperation);
HCS_FN_TYPE(HcsWaitForOperationResult);
HCS_FN_TYPE(HcsOpenComputeSystem);
HCS_FN_TYPE(HcsCreateComputeSystem);
HCS_FN_TYPE(HcsStartComputeSystem);
HCS_FN_TYPE(HcsTerminateComputeSystem);
HCS_FN_TYPE(HcsGetComputeSystemProperties);
HCS_FN_TYPE(HcsSetComputeSystemCallback);
HCS_FN_TYPE(HcsCloseComputeSystem);
HCS_FN_TYPE(HcnOpenNetwork);
HCS_FN_TYPE(HcnCreateNetwork);
HCS_FN_TYPE(HcnQueryNetworkProperties);
HCS_FN_TYPE(HcnCloseNetwork);
HCS_FN_TYPE(HcnDeleteEndpoint);
HCS_FN_TYPE(HcnCreateEndpoint);
HCS_FN_TYPE(HcnQueryEndpointProperties);
HCS_FN_TYPE(HcnCloseEndpoint);
HCS_FN_TYPE(HdvInitializeDeviceHost);
HCS_FN_TYPE(HdvTeardownDeviceHost);
HCS_FN_TYPE(HdvCreateDeviceInstance);
HCS_FN_TYPE(HdvCreateGuestMemoryAperture);
HCS_FN_TYPE(HdvDestroyGuestMemoryAperture);
HCS_FN_TYPE(HdvDeliverGuestInterrupt);
#undef HCS_FN_TYPE
