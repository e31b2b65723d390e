#pragma once
// Rich presence: the app in front shown as the user's activity in the chat
// client, through the chat service's presence library
// ("discord_game_sdk.dll", discord/DiscordApi.h), while the global setting
// "kbo.enable_discord_integration" is on.
//
// One process-wide state under one recursive mutex: the setting as last
// read, the library's core (none while off) and the time it was made, which
// every activity shows as its start, so the elapsed time runs on across app
// switches. A detached callback thread runs the library's callbacks once a
// second and, once the setting is off, clears the activity, destroys the
// core and ends.

#include "discord/DiscordApi.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// Reads the setting; when it is on and no core exists, makes the core and
// starts the callback thread ("Failed to instantiate Discord!" when the
// library is missing or refuses). When it is off, a running thread shuts the
// core down within its period. Any thread.
void dcrdInit();

// The activity of the package, when a core exists; else nothing. Any thread.
void dcrdUpdateActivity(const std::string& package);

// Whether a core exists.
bool dcrdIsActive();

// The activity shown for a package whose cached label is label (empty when
// it is not cached): the Play Store, the lobby for the home screen and the
// system apps (a name holding "com.android" or "com.kestrabox"), else the
// app. Texts longer than 127 bytes are cut on a whole UTF-8 character.
DiscordActivity dcrdMakeActivity(const std::string& package, const std::string& label, int64_t startMs);

// The callback thread's period (1000 ms); tests shorten it, and 0 puts it back.
void dcrdSetPeriodForTest(int ms);
// Tests: the callback thread hands each wait (the time from the release of
// its lock to its next pass) to wait in place of sleeping; nullptr sleeps again.
void dcrdSetWaitForTest(std::function<void(std::chrono::milliseconds)> wait);
