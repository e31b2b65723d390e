/*
 * Applies the player's settings calls to a state held in memory and answers them. The constructor
 * subscribes to guest calls and posts each one back to the guest, where onCall picks the branch by
 * name. Apart from the volume, which reports its new state instead, the handled calls end in
 * complete with a status. Calls of other names are ignored without an answer.
 */
#include "simguest/SimguestSettings.h"

#include "simguest/SimguestGcall.h"
#include "simguest/SimguestHcall.h"
#include "simguest/SimguestSerial.h"

SimguestSettings::SimguestSettings(Simguest& guest, SimguestHcall& hcall, SimguestGcall& gcall)
    : mGuest(&guest)
    , mHcall(&hcall)
{
    // The handler keeps this object's address, so the object must live as long as calls can
    // arrive. The message is captured by value because the posted work runs later, when the
    // caller's reference may be gone.
    gcall.onCall([this](Simguest& g, const SimguestGcallMessage& call) {
        // After the guest's next request is open, as the apps driver does.
        g.post([this, call](Simguest&) { onCall(call); });
    });
}

void SimguestSettings::onCall(const SimguestGcallMessage& call)
{
    if (!call.valid)
        return;
    const auto status = [](bool applied) { return applied ? 0 : SIMGUEST_SETTINGS_FAILED; };
    if (call.name == "SetDeviceProfile") {
        const std::string pcode = call.textArg(0);
        // An empty code leaves both the profile and the carrier as they were, and the call is
        // still answered, with the failed status.
        if (!pcode.empty()) {
            mState.deviceProfile = pcode;
            mState.carrier = call.textArg(1);
        }
        complete(SimguestHcallOnSetDeviceProfileCompleted, call.name, pcode, status(!pcode.empty()));
    } else if (call.name == "SetCustomDeviceProfile") {
        const std::string profile = call.textArg(0) + "/" + call.textArg(1) + "/" + call.textArg(2);
        // The model alone decides: maker "a" and brand "b" without a model give "a/b/", which is
        // reported as failed and not stored.
        const bool applied = !call.textArg(2).empty();
        if (applied) {
            mState.deviceProfile = profile;
            mState.carrier = call.textArg(3);
        }
        complete(SimguestHcallOnSetDeviceProfileCompleted, call.name, profile, status(applied));
    } else if (call.name == "SetLocale") {
        const std::string locale = call.textArg(0);
        if (!locale.empty())
            mState.locale = locale;
        complete(SimguestHcallOnSetLocaleCompleted, call.name, locale, status(!locale.empty()));
    } else if (call.name == "RootDevice") {
        mState.rooted = call.intArg(0) != 0;
        // The argument is echoed as the number received, while the state keeps only on or off: 2
        // is stored as true and journaled as "2".
        complete(SimguestHcallOnRootDeviceCompleted, call.name, std::to_string(call.intArg(0)), 0);
    } else if (call.name == "EnableAdb") {
        mState.adb = call.intArg(0) != 0;
        complete(SimguestHcallOnEnableAdbCompleted, call.name, std::to_string(call.intArg(0)), 0);
    } else if (call.name == "EnableInputDebugging") {
        mState.showTouches = call.intArg(0) != 0;
        mState.showPointerLocation = call.intArg(1) != 0;
        // Added on every such call, even when the setting keeps its value, and before the
        // completion goes out.
        mGuest->journal().add({ "settings", "showTouches", "", mState.showTouches ? 1 : 0, {} });
        complete(SimguestHcallOnEnableInputDebuggingCompleted, call.name,
            std::to_string(call.intArg(0)) + " " + std::to_string(call.intArg(1)), 0);
    } else if (call.name == "SetVolume") {
        // Android's audio service applies the sound state and reports it,
        // as after a volume key.
        mState.muted = call.intArg(0) != 0;
        mState.volume = call.intArg(1);
        simguestConsolePrint(*mGuest,
            "audio: " + std::string(mState.muted ? "muted" : "sound on") + ", volume "
                + std::to_string(mState.volume));
        // The value here is the mute flag, not a status as in the entries that complete adds.
        mGuest->journal().add({ "settings", call.name, "", mState.muted ? 1 : 0, {} });
        mHcall->call(
            *mGuest, SimguestHcallMessage(SimguestHcallOnVolumeChanged).b(mState.muted).i(mState.volume));
    } else if (call.name == "ClearAppData") {
        const std::string packages = call.textArg(0);
        complete(SimguestHcallOnClearAppDataCompleted, call.name, packages, status(!packages.empty()));
    }
}

// Leaves the console line and the journal entry before calling the host, which gets only the
// status. A locale of "fr-FR" prints "settings: SetLocale fr-FR -> 0".
void SimguestSettings::complete(
    uint32_t hcallOp, const std::string& call, const std::string& argument, int32_t status)
{
    simguestConsolePrint(*mGuest, "settings: " + call + " " + argument + " -> " + std::to_string(status));
    mGuest->journal().add({ "settings", call, argument, status, {} });
    mHcall->call(*mGuest, SimguestHcallMessage(hcallOp).i(status));
}
