#pragma once
// Game effects: the host side of the guest's effect player. The host decides
// from a package's effect files (effect/EffectRes.h) and the game events it
// detects on screen which effect the guest plays, and tells the guest
// through the effect-control guest call 1025 (an int code and two texts);
// the guest reports its effect activity through host call 47 (code, name,
// data), handed here by the player (effectOnEffectControl).
//
// Codes to the guest (EffectCode) and the ones the guest sends (100, 102)
// are below. Every operation that sends a code asks the gate
// (effectIsEnabled) with the package in front first and sends nothing when it
// is closed; the screenshot request is not gated.
//
// Threads: no caller ever waits for the guest. Detection runs under the
// input-mapping engine's lock on the renderer's thread, the other entry
// points on the host-call worker, the GUI thread or the message handlers;
// every message to the guest goes, in order, into the queue of the module's
// sender thread (at most EFFECT_SEND_QUEUE_MAX waiting: a further one is
// dropped with a log line), which hands it to the guest seam (EffectGuest,
// by default the guest-call service). One recursive module lock guards the
// package in front, the event table, the event playing and the share
// fields; detection takes it inside the engine's lock, and nothing that
// holds it takes the engine's lock.
//
// Secrets: the token of codes 10 never reaches a log line; "cs_user.cfg" is
// written owner-only (0600) and put in place by rename.

#include "imap/records/ImapTypes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Codes the host sends (guest call 1025: code, first text, second text).
enum EffectCode : int {
    EFFECT_CODE_PLAY = 1, // effect id, event name
    EFFECT_CODE_STOP = 2,
    EFFECT_CODE_LOOP_OPTIONS = 3, // name, options text
    EFFECT_CODE_4 = 4, // effects changed
    EFFECT_CODE_PACKAGE = 5, // package whose effect tables were loaded
    EFFECT_CODE_6 = 6,
    EFFECT_CODE_7 = 7, // an effect was deleted
    EFFECT_CODE_8 = 8,
    EFFECT_CODE_9 = 9, // a text
    EFFECT_CODE_ACCOUNT = 10, // user id, token
    EFFECT_CODE_ANSWER = 11, // the answer to the guest's code 100
    EFFECT_CODE_12 = 12, // never sent by the host of itself
    EFFECT_CODE_SHARE = 13, // share id, package
};
// Codes the guest sends (host call 47).
inline constexpr int EFFECT_GUEST_QUERY = 100;
inline constexpr int EFFECT_GUEST_UPGRADED = 102;

// Messages the sender thread may hold while the guest takes none.
inline constexpr size_t EFFECT_SEND_QUEUE_MAX = 256;

// The id in an active list that the draw avoids when it has a neighbour.
inline constexpr const char* EFFECT_NORMAL_ID = "$Normal$";

// What the module asks of the player.
class EffectHost {
public:
    virtual ~EffectHost() = default;
    // The key-mapping manager reloads the package's scheme and applies it
    // again (which hands the effect images to image detection anew).
    // Host-call worker, module lock not held.
    virtual void reloadScheme(const std::string& package) = 0;
    // The colour filter and the texture map take the package anew after an
    // upgrade of its effects.
    virtual void reloadGraphics(const std::string& package) = 0;
    // Shows the toast "Effects have been updated" on the GUI thread (queued).
    virtual void showUpgradeFinished() = 0;
};

// Where the messages go: called on the module's sender thread, one at a
// time and in the order they were queued.
class EffectGuest {
public:
    virtual ~EffectGuest() = default;
    // Guest call 1025.
    virtual void effectControl(int code, const std::string& first, const std::string& second) = 0;
    // Guest call 1009.
    virtual void takeScreenshot() = 0;
};
// Puts a guest seam in place (not owned); null restores the guest-call service.
void effectSetGuest(EffectGuest* guest);
// Waits until every message queued so far has been handed to the guest seam.
void effectWaitSent();

// ---- the gate and start-up ----------------------------------------------------------

// Whether codes may go to the guest for package: "kbo.feature.clipwright" is
// on and the last share request did not switch the package off (share id "0").
bool effectIsEnabled(const std::string& package);
// Start-up, once the player is ready (host-call worker): remembers the
// host (not owned; null for none), takes the shared folder, reads the
// sibling launcher's version and hooks detection into the input-mapping
// engine's tag update. 0.
int effectInit(EffectHost* host);
// Copies the sibling launcher's "version" to "kbo.launcher_version".
void initLauncherVersion();

// ---- the player's calls ---------------------------------------------------------------

// The package in front (host-call worker): for a new package, or with force,
// the effect stops, the package's event table is loaded and code 5 tells the
// guest. 0; -1 (nothing loaded or sent) while the gate is closed.
int effectOnActivityDisplayed(const std::string& package, bool force);
// The main window's focus: activation sends code 10 with empty texts.
void effectOnWindowActivate(bool active);
// The update check: writes "cs_user.cfg" ({"uid", "token"}) into the shared
// folder, then sends code 10 with both. XERR code of a failed write (logged;
// then nothing is sent).
int effectCheckUpdate(const std::string& userId, const std::string& token);
// A refreshed account: the account record takes it (the user's effect
// folder follows it) and code 10 goes to the guest.
void effectOnAccountRefresh(const std::string& userId, const std::string& token);
// A share request: remembers share id and package (they steer the file
// lookup and the gate) and sends code 13 with both.
void effectGetShareData(const std::string& shareId, const std::string& package);
// Host call 47 of the guest: 100 is answered with code 11; 102 (the guest
// upgraded the effects) reloads the package in front everywhere and shows
// the toast unless the package is on its first launch.
void effectOnEffectControl(int code, const std::string& name, const std::string& data);

// ---- edits and sends ------------------------------------------------------------------

// A user-made effect for an event: edits the files (EffectRes), then codes 4
// and 5. The resource layer's code.
int effectCreate(const std::string& package, const std::string& eventName, const std::string& effectId,
    const std::string& effectName, int frameInterval);
// Codes 4 and 7, then the files lose the effect; code 5 when that worked.
int effectDelete(const std::string& package, const std::string& eventName, const std::string& effectId);
// The package in front again: code 5, the effect forgotten, its tables reloaded. 0.
int effectReloadCfg();
// Code 1 with the id (and no event), or code 2 without one.
void effectPlay(const std::optional<std::string>& effectId);
void effectStop();
void effectSendControl(int code, const std::string& first, const std::string& second);
void effectSendPackageCode(const std::string& package);
void effectSendCurrentPackageCode();
// Code 3 with the name and the options text EFFECT_LOOP_OPTIONS.
void effectSendLoopOptions(const std::string& name);
void effectSendCode4();
void effectSendCode6();
void effectSendCode7();
void effectSendCode8();
void effectSendCode9(const std::string& text);
void effectSendCode11();
// The options text of code 3.
inline constexpr const char* EFFECT_LOOP_OPTIONS = "{\n    \"LoopCount\" : -1\n}\n";

// ---- screenshots ----------------------------------------------------------------------

// "kbo.media_folder", else the Pictures folder + "/KestraBox".
std::string effectGetMediaFolder();
// Creates the media folder when missing, then asks the guest for a
// screenshot (guest call 1009, not gated).
void effectTakeScreenshot();
// Whether the shared folder has effect files for package (shipped or user).
bool effectHasPackageFolder(const std::string& package);

// ---- detection ------------------------------------------------------------------------

// The engine's new set of active tags (its lock held): starts the effect of
// a newly detected event once, stops it when no event is detected any more,
// or asks for a screenshot. 0.
int effectUpdateDetectedInfo(const ImapTagSet& tags);
// Draws an id of list: 2 for an empty list, else 0 and id. The module's own
// generator, seeded with the time in seconds (two draws in one second agree).
int effectPickActiveEffect(const std::vector<std::string>& list, std::string& id);
// The draw for a given seed.
int effectPickActiveEffect(const std::vector<std::string>& list, std::string& id, uint64_t seed);
// The entry at index, moved off EFFECT_NORMAL_ID to a neighbour where the
// list has one (the one before first, then the one after).
std::string effectPickAt(const std::vector<std::string>& list, size_t index);

// ---- state (tests) --------------------------------------------------------------------

// The package in front and the name of the event playing ("" for none).
std::string effectCurrentPackage();
std::string effectCurrentEventName();
// Forgets package, table, event, share fields and host; the sender's queue
// is waited for first.
void effectResetForTest();
