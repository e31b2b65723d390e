#pragma once
// The cloud's replies to the start-up's two requests (cloud client worker
// thread): configuration updates into the store, and the default device
// profile's code into PlrGlobals.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Reply of cldGetConfUpdatesAsync: {"properties": {key: "value", ...}}.
// Nothing on a network error. Every member is checked before any is set: one
// that is not a string leaves the store as it was (logged); otherwise all
// are set (confSetStringUnsafe) and committed, also when there are none.
// Only the keys the cloud decides are set: the campaign ("kbo.campaign_name",
// "kbo.campaign_hash"), the region ("kbo.country", "kbo.locale" when it is
// a locale name) and the feature switches ("kbo.feature." and a name) but
// root access and the moments' automatic upload. Any other key (folders,
// identities, accounts and tokens, access, addresses, logging, window
// settings, every instance's keys) is skipped with a W line.
void plrOnCloudConfUpdates(int32_t error, const std::string& body);
// Its reading step: the members as key and value in the reply's order; false
// (logged, values empty) when the reply is refused as a whole.
bool plrReadCloudConfUpdates(
    const std::string& body, std::vector<std::pair<std::string, std::string>>& values);

// Reply of cldGetCaCodeAsync: {"success": bool, "p_code": "code"}. A string
// "p_code" becomes the default device profile (also with "success" false,
// which is logged); anything else is logged and changes nothing.
void plrOnCaCodeReceived(int32_t error, const std::string& body);

// The default device profile's code from the cloud; empty until it came.
// Any thread.
std::string plrGetDefaultDeviceProfile();
