#pragma once
// The onboarding's statistics event: tag "game_onboarding", event_type,
// onboarding_id and onboarding_action, posted with the player's query set
// to the cloud's miscellaneous statistics. Fire and forget.

#include <string>

void plrOnboardingSendStats(
    const std::string& eventType, const std::string& onboardingId, const std::string& action);
