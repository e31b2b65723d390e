#pragma once
// The simulated Android's settings that the player changes through guest
// calls, answered as the image's settings service answers them: each change
// is applied and reported with its completion host call, status 0, or
// SIMGUEST_SETTINGS_FAILED when the request names nothing to apply.
//
//   SetDeviceProfile(pcode, caSelector)        OnSetDeviceProfileCompleted
//   SetCustomDeviceProfile(maker, brand, model, caSelector)
//                                              OnSetDeviceProfileCompleted
//   SetLocale(locale)                          OnSetLocaleCompleted
//   RootDevice(enable)                         OnRootDeviceCompleted
//   EnableAdb(enable)                          OnEnableAdbCompleted
//   EnableInputDebugging(touches, pointer)     OnEnableInputDebuggingCompleted
//   ClearAppData(packages)                     OnClearAppDataCompleted
//
// Failed: an empty profile code (or model), locale or package list.
// Console lines: "settings: NAME ARGUMENT -> STATUS".
// Journal (source "settings"): the call's name as kind, text: its first
// argument, value: the status; and "showTouches" (value 0 or 1) when input
// debugging changes the "show touches" setting, which the home screen draws.

#include "simguest/Simguest.h"

#include <cstdint>
#include <string>

class SimguestGcall;
class SimguestHcall;
struct SimguestGcallMessage;

inline constexpr int32_t SIMGUEST_SETTINGS_FAILED = 1;

// What the guest's settings hold now (guest thread).
struct SimguestSettingsState {
    std::string deviceProfile; // the profile code, or "maker/brand/model"
    std::string carrier;
    std::string locale = "en-US";
    bool rooted = false;
    bool adb = false;
    bool showTouches = false;
    bool showPointerLocation = false;
    bool muted = false;
    int32_t volume = 8; // of 15, as the boot's InitVolume reports it
};

// A driver of no device: added after the hcall and gcall drivers.
class SimguestSettings : public SimguestDriver {
public:
    SimguestSettings(Simguest& guest, SimguestHcall& hcall, SimguestGcall& gcall);

    const char* name() const override { return "settings"; }

    // Guest thread (Simguest::run).
    const SimguestSettingsState& state() const { return mState; }

private:
    void onCall(const SimguestGcallMessage& call);
    // Sends the completion and reports it.
    void complete(uint32_t hcallOp, const std::string& call, const std::string& argument, int32_t status);

    Simguest* mGuest;
    SimguestHcall* mHcall;
    SimguestSettingsState mState;
};
