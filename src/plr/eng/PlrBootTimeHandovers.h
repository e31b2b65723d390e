#pragma once
// What the boot-time data hands to the gallery: the list of the account's
// cloud videos (the other parts go to their owners: plrAdsOnBootTimeData,
// plrParseExitPromotionsData, plrOnboardingSetFromBootTimeData). Called on
// the cloud worker thread.

#include <string>

// The gallery's list of the account's cloud videos, from the start (empty
// handle) once the account settings are known.
void plrGetZintraVideoList(const std::string& channelHandle);
