#pragma once
// What the boot-time data hands to the features that own its parts: the
// game onboardings and the gallery's cloud videos (the ad sets take theirs
// through plrAdsOnBootTimeData, the exit promotions through
// plrParseExitPromotionsData). Each is called on the
// cloud worker thread with the reply's part as it came; the owners post their GUI
// work to the GUI thread themselves. A value of the wrong form raises (the
// boot-time data logs the step's failure and goes on).
//
// Until the features arrive, each takes note of what it got (its size) in
// the log and keeps nothing.

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <string>

// The game onboardings of "game_onboardings".
void plrOnboardingSetFromBootTimeData(const boost::json::array& onboardings);
// The gallery's list of the account's cloud videos, from the start (empty
// handle) once the account settings are known.
void plrGetZintraVideoList(const std::string& channelHandle);
