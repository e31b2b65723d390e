// "ComputeCore.dll": the compute service's entry points, over libHcsSim.so.

#include "hcs/sim/HcsSimEntry.h"

// Exports the compute service's C entry points and forwards each call, arguments unchanged, to its
// hcsEntry counterpart in libHcsSim.so. No state is kept here, so a handle made through this
// library means the same to the network and device-host libraries and to the test controls. C
// linkage leaves the names unmangled for lookup by name; it also means a changed parameter list is
// not caught at link time.
#define HCS_EXPORT extern "C" __attribute__((visibility("default")))

HCS_EXPORT HcsOperation HcsCreateOperation(const void* context, HcsOperationCompletion callback)
{
    return hcsEntryCreateOperation(context, callback);
}

HCS_EXPORT void HcsCloseOperation(HcsOperation operation) { hcsEntryCloseOperation(operation); }

// The time-out is passed on but has no effect: operations are completed by the call that uses
// them, so the entry behind this returns at once.
HCS_EXPORT HcsResult HcsWaitForOperationResult(
    HcsOperation operation, uint32_t timeoutMs, char16_t** resultDocument)
{
    return hcsEntryWaitForOperationResult(operation, timeoutMs, resultDocument);
}

HCS_EXPORT HcsResult HcsOpenComputeSystem(
    const char16_t* id, uint32_t requestedAccess, HcsSystem* computeSystem)
{
    return hcsEntryOpenComputeSystem(id, requestedAccess, computeSystem);
}

HCS_EXPORT HcsResult HcsCreateComputeSystem(const char16_t* id, const char16_t* configuration,
    HcsOperation operation, const void* securityDescriptor, HcsSystem* computeSystem)
{
    return hcsEntryCreateComputeSystem(id, configuration, operation, securityDescriptor, computeSystem);
}

HCS_EXPORT HcsResult HcsStartComputeSystem(
    HcsSystem computeSystem, HcsOperation operation, const char16_t* options)
{
    return hcsEntryStartComputeSystem(computeSystem, operation, options);
}

HCS_EXPORT HcsResult HcsTerminateComputeSystem(
    HcsSystem computeSystem, HcsOperation operation, const char16_t* options)
{
    return hcsEntryTerminateComputeSystem(computeSystem, operation, options);
}

HCS_EXPORT HcsResult HcsGetComputeSystemProperties(
    HcsSystem computeSystem, HcsOperation operation, const char16_t* propertyQuery)
{
    return hcsEntryGetComputeSystemProperties(computeSystem, operation, propertyQuery);
}

HCS_EXPORT HcsResult HcsSetComputeSystemCallback(
    HcsSystem computeSystem, uint32_t callbackOptions, const void* context, HcsEventCallback callback)
{
    return hcsEntrySetComputeSystemCallback(computeSystem, callbackOptions, context, callback);
}

// Has no HcsSimCall value, like HcsCloseOperation, so a test cannot script a failure for it.
HCS_EXPORT void HcsCloseComputeSystem(HcsSystem computeSystem) { hcsEntryCloseComputeSystem(computeSystem); }
