#pragma once
// The module's one state record and its sender, shared by Effect.cpp,
// EffectRes.cpp and EffectDetect.cpp.

#include "effect/Effect.h"
#include "effect/EffectRes.h"

#include <filesystem>
#include <mutex>
#include <string>

struct EffectState {
    // Guards every field below. Recursive: the entry points that hold it
    // call the resource layer, which takes it again for the share fields.
    // Detection takes it inside the input-mapping engine's lock; nothing that
    // holds it takes the engine's lock.
    std::recursive_mutex lock;
    std::string currentPackage;
    std::filesystem::path sharedFolder; // set by effectInit
    std::filesystem::path effectsFolder; // sharedFolder / "Effects"
    const EffectEvent* currentEvent = nullptr; // into events; none while no effect plays
    EffectEventTable events;
    EffectHost* host = nullptr;
    std::string shareId;
    std::string sharePackage;
};

// Made at first use and never destroyed (the sender thread outlives main).
EffectState& effectState();

// The shared folder: the one effectInit took, else the player's folder now.
std::filesystem::path effectSharedFolder();

// Queues one message for the sender thread; the gate was asked by the caller.
void effectQueueControl(int code, const std::string& first, const std::string& second);
void effectQueueScreenshot();
