#pragma once
// The chat service's presence library ("discord_game_sdk.dll", on Linux
// <install>/libdiscord_game_sdk.so), loaded by the player with Xlib and
// entered through DiscordCreate. Only what rich presence uses is declared:
// the core (run callbacks, activity manager, destroy) and the activity
// manager (update, clear). The layout is ours; the library and the player
// are built from this one header.

#include <cstdint>

extern "C" {

// Text fields of an activity: at most 127 bytes and a terminating zero.
inline constexpr int DISCORD_TEXT_SIZE = 128;

struct DiscordActivityAssets {
    char largeImage[DISCORD_TEXT_SIZE];
    char largeText[DISCORD_TEXT_SIZE];
    char smallImage[DISCORD_TEXT_SIZE];
    char smallText[DISCORD_TEXT_SIZE];
};

struct DiscordActivityTimestamps {
    int64_t start; // seconds or milliseconds since 1970, as the caller counts
    int64_t end;
};

// Activity type 0 is "playing".
struct DiscordActivity {
    int32_t type;
    char details[DISCORD_TEXT_SIZE];
    char state[DISCORD_TEXT_SIZE];
    DiscordActivityAssets assets;
    DiscordActivityTimestamps timestamps;
};

// Called from runCallbacks with the result of a request (0 success).
using DiscordResultCallback = void (*)(void* data, int32_t result);

struct DiscordActivityManager {
    void (*updateActivity)(DiscordActivityManager* self, const DiscordActivity* activity, void* data,
        DiscordResultCallback callback);
    // callback may be null.
    void (*clearActivity)(DiscordActivityManager* self, void* data, DiscordResultCallback callback);
};

struct DiscordCore {
    void (*destroy)(DiscordCore* self);
    // Delivers the completions of earlier requests; 0, or the link's error.
    int32_t (*runCallbacks)(DiscordCore* self);
    DiscordActivityManager* (*getActivityManager)(DiscordCore* self);
};

// Creation flag 1: the core is made whether the chat client runs or not.
inline constexpr uint64_t DISCORD_CREATE_NO_REQUIRE_CLIENT = 1;
inline constexpr uint32_t DISCORD_VERSION = 2;

struct DiscordCreateParams {
    int64_t clientId; // the application registered with the chat service
    uint64_t flags;
};

// 0 and *core set, or an error and no core.
using DiscordCreateFn = int32_t (*)(uint32_t version, const DiscordCreateParams* params, DiscordCore** core);
inline constexpr char DISCORD_CREATE[] = "DiscordCreate";
}
