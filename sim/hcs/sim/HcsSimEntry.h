/*
 * Declares the functions behind three services: compute systems, networks with their endpoints,
 * and emulated PCI devices. Objects are passed around as handles, and most calls report through an
 * HcsResult while results leave through pointer arguments. For devices the handles form a chain: a
 * system yields a device host, the host yields device instances, and an instance yields apertures
 * and interrupts. Instances must be created before the system starts, and interrupts are accepted
 * only while it runs. For networks, an endpoint is created through an open network handle.
 */
#pragma once
// The service entry points as libHcsSim.so implements them; the three
// service libraries (sim/hcs/services) export them under their own
// names. Contracts: hcs/HcsApi.h.

#include "hcs/HcsApi.h"

// Default visibility keeps these symbols exported even when the library is built with hidden
// visibility.
#define HCS_ENTRY __attribute__((visibility("default")))

// Compute service.
HCS_ENTRY HcsOperation hcsEntryCreateOperation(const void* context, HcsOperationCompletion callback);
HCS_ENTRY void hcsEntryCloseOperation(HcsOperation operation);
HCS_ENTRY HcsResult hcsEntryWaitForOperationResult(
    HcsOperation operation, uint32_t timeoutMs, char16_t** resultDocument);
HCS_ENTRY HcsResult hcsEntryOpenComputeSystem(
    const char16_t* id, uint32_t requestedAccess, HcsSystem* system);
HCS_ENTRY HcsResult hcsEntryCreateComputeSystem(const char16_t* id, const char16_t* configuration,
    HcsOperation operation, const void* securityDescriptor, HcsSystem* system);
HCS_ENTRY HcsResult hcsEntryStartComputeSystem(
    HcsSystem system, HcsOperation operation, const char16_t* options);
HCS_ENTRY HcsResult hcsEntryTerminateComputeSystem(
    HcsSystem system, HcsOperation operation, const char16_t* options);
HCS_ENTRY HcsResult hcsEntryGetComputeSystemProperties(
    HcsSystem system, HcsOperation operation, const char16_t* propertyQuery);
HCS_ENTRY HcsResult hcsEntrySetComputeSystemCallback(
    HcsSystem system, uint32_t callbackOptions, const void* context, HcsEventCallback callback);
HCS_ENTRY void hcsEntryCloseComputeSystem(HcsSystem system);

// Network service.
HCS_ENTRY HcsResult hcsEntryOpenNetwork(const HcsGuid* id, HcnNetwork* network, char16_t** errorRecord);
HCS_ENTRY HcsResult hcsEntryCreateNetwork(
    const HcsGuid* id, const char16_t* settings, HcnNetwork* network, char16_t** errorRecord);
// The query text is ignored: the answer is the full property document, or one prepared by a test.
HCS_ENTRY HcsResult hcsEntryQueryNetworkProperties(
    HcnNetwork network, const char16_t* query, char16_t** properties, char16_t** errorRecord);
// Closes the handle only; the network itself stays and can be opened again by its ID.
HCS_ENTRY HcsResult hcsEntryCloseNetwork(HcnNetwork network);
// Removes the endpoint by ID. Handles still open on it remain closable, but queries through them
// report that it is gone.
HCS_ENTRY HcsResult hcsEntryDeleteEndpoint(const HcsGuid* id, char16_t** errorRecord);
HCS_ENTRY HcsResult hcsEntryCreateEndpoint(HcnNetwork network, const HcsGuid* id, const char16_t* settings,
    HcnEndpoint* endpoint, char16_t** errorRecord);
HCS_ENTRY HcsResult hcsEntryQueryEndpointProperties(
    HcnEndpoint endpoint, const char16_t* query, char16_t** properties, char16_t** errorRecord);
HCS_ENTRY HcsResult hcsEntryCloseEndpoint(HcnEndpoint endpoint);

// Device-host service.
HCS_ENTRY HcsResult hcsEntryInitializeDeviceHost(HcsSystem system, HdvHost* deviceHost);
// Runs the stop and teardown callbacks of the host's devices before it returns.
HCS_ENTRY HcsResult hcsEntryTeardownDeviceHost(HdvHost deviceHost);
HCS_ENTRY HcsResult hcsEntryCreateDeviceInstance(HdvHost deviceHost, uint32_t deviceType,
    const HcsGuid* deviceClassId, const HcsGuid* deviceInstanceId, const void* deviceInterface,
    void* deviceContext, HdvDevice* device);
HCS_ENTRY HcsResult hcsEntryCreateGuestMemoryAperture(HdvDevice device, uint64_t guestPhysicalAddress,
    uint32_t byteCount, int32_t writeProtected, void** mappedAddress);
HCS_ENTRY HcsResult hcsEntryDestroyGuestMemoryAperture(HdvDevice device, void* mappedAddress);
HCS_ENTRY HcsResult hcsEntryDeliverGuestInterrupt(HdvDevice device, uint64_t msiAddress, uint32_t msiData);
