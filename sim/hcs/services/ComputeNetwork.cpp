// "ComputeNetwork.dll": the network service's entry points, over libHcsSim.so.

#include "hcs/sim/HcsSimEntry.h"

// Exports the network service's C entry points and forwards each call, arguments unchanged, to its
// hcsEntry counterpart in libHcsSim.so. Networks, endpoints and their handles live in that shared
// library, so what is created here is visible to controls such as hcsSimNetworkExists and is
// forgotten by hcsSimReset.
#define HCS_EXPORT extern "C" __attribute__((visibility("default")))

HCS_EXPORT HcsResult HcnOpenNetwork(const HcsGuid* id, HcnNetwork* network, char16_t** errorRecord)
{
    return hcsEntryOpenNetwork(id, network, errorRecord);
}

HCS_EXPORT HcsResult HcnCreateNetwork(
    const HcsGuid* id, const char16_t* settings, HcnNetwork* network, char16_t** errorRecord)
{
    return hcsEntryCreateNetwork(id, settings, network, errorRecord);
}

HCS_EXPORT HcsResult HcnQueryNetworkProperties(
    HcnNetwork network, const char16_t* query, char16_t** properties, char16_t** errorRecord)
{
    return hcsEntryQueryNetworkProperties(network, query, properties, errorRecord);
}

// Neither this nor HcnCloseEndpoint has an HcsSimCall value, so hcsSimFailNext cannot make them
// fail.
HCS_EXPORT HcsResult HcnCloseNetwork(HcnNetwork network) { return hcsEntryCloseNetwork(network); }

HCS_EXPORT HcsResult HcnDeleteEndpoint(const HcsGuid* id, char16_t** errorRecord)
{
    return hcsEntryDeleteEndpoint(id, errorRecord);
}

HCS_EXPORT HcsResult HcnCreateEndpoint(HcnNetwork network, const HcsGuid* id, const char16_t* settings,
    HcnEndpoint* endpoint, char16_t** errorRecord)
{
    return hcsEntryCreateEndpoint(network, id, settings, endpoint, errorRecord);
}

HCS_EXPORT HcsResult HcnQueryEndpointProperties(
    HcnEndpoint endpoint, const char16_t* query, char16_t** properties, char16_t** errorRecord)
{
    return hcsEntryQueryEndpointProperties(endpoint, query, properties, errorRecord);
}

HCS_EXPORT HcsResult HcnCloseEndpoint(HcnEndpoint endpoint) { return hcsEntryCloseEndpoint(endpoint); }
