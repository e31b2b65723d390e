#pragma once
// Small player services that several paths share (player messages, host
// calls, the command line, the first "Ready"): each hands host state or a
// request to the guest, or starts the sibling app. Any thread unless a line
// says otherwise; guest calls wait until the guest takes them.

#include <string>

struct PlrLaunchRecord;

// Mutes or unmutes the guest's sound when its state differs from mute. Runs
// after the host calls queued so far (the guest's volume state is theirs).
void plrSetMuteState(bool mute);
// The guest's volume from another instance: level of maxLevel steps,
// rescaled to the guest's own maximum when that differs.
void plrSetGuestVolume(bool mute, int level, int maxLevel);
// That level on the guest's scale of guestMax steps: level / maxLevel of it,
// truncated, within 0..guestMax; unchanged when the scales agree or no
// maximum is given.
int plrScaleGuestVolume(int level, int maxLevel, int guestMax);
// Eco mode (the side bar's switch and the shortcut): only while the player
// is "Ready", eco mode on at "eco_mode_max_fps" of the instance or off
// (plrEnableEcoMode); the window learns the state ("fToggleEcoMode").
void plrToggleEcoMode(bool enable);
// Eco mode on: an unmuted guest is muted, "eco_mode_max_fps" := fps
// (committed) and the guest is capped at fps. Off: the guest's sound from
// before eco mode comes back and the cap is "max_fps" (fps is ignored).
// The guest calls keep their order on the host-call worker.
void plrEnableEcoMode(bool enable, int fps);

// Opens the app's page in a guest app store unless the requirement rules of
// the package stop an install (trigger "1": their dialog instead).
void plrLaunchAppStore(const std::string& store, const std::string& package, const std::string& extras,
    const std::string& source, bool promptAllowed);

// Starts the sibling cloud-gaming app (its program is the sibling product's
// registry value "run") with argument, "-cloudgames" when it is empty. True
// when the program exists, also when it could not be started (logged).
bool plrLaunchKbx(const std::string& argument);

// The app-click statistics of a package that came to the front, with its
// cached label and version and how it was launched.
void plrSendAppClickStats(const std::string& package, const PlrLaunchRecord& record);

// The host clipboard's text (its first 4000 characters, at most 4000 bytes
// of UTF-8) to the guest. The text is read on the GUI thread.
void plrSyncClipboardToGuest();
// While "Ready": whether native gamepad mode is on, to the guest (0 without
// a gamepad; else 1 unless "kbo.enable_native_gamepad" is 0).
void plrApplyNativeGamepadSetting();
// Hands the sibling product's stored accounts (registry value "xcs") to the
// guest, then asks the guest for its own list.
void plrRefreshZintraAccount();
