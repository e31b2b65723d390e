#pragma once
// Input sync across instances: this player drives other running instances
// with its own input (a source), or follows the instance that drives it.
//
// Roles (MnsSyncState, under the macro mutex): 0 none, 1 a paused source,
// 2 a source mirroring its input to every target, 3 driven by another
// instance. Every player keeps a table of the other ready instances and their
// roles, learnt from the instance-state monitor (mnsOnInstanceStateChanged,
// its callback) and from the sync messages; the idle ones are offered in the
// "Sync operations" window through "mnsSyncViewModel" (mns/qml/MnsSyncViewModel.h).
//
// Messages, one way, to the player endpoint "plr_" + instance: 2015 start
// (source, targets joined by one blank), 2016 stop (source), 2019 pause or
// resume (to the source), and the mirrored input 2011 to 2014, 2020, 2031 and
// 2032. Sends never wait for the peer: each goes to a sending thread of that
// peer, in order. The player's IPC handlers call the mnsOnSync* entries.
//
// The extra data this player tells the monitor ("Stopped", "Source", or the
// source's name), the main window's functions and the offered list are
// changed on the GUI thread, queued in the order the entries decided them,
// after the macro mutex is released: the monitor calls in holding its own
// mutex, so the two never wait on each other.

#include "mns/Mns.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class QVariant;

// ---- The user's side (GUI thread) -------------------------------------------------

// "Start sync" with the ticked instances (a list of names): this instance
// becomes the source; every running peer is told (2015), each running target
// gets a sender of its own (a thread while it has messages to send). Ignored while this instance is driven or
// already a source (logged).
void mnsStartSync(const QVariant& targets);
void mnsStartSync(const std::vector<std::string>& targets);
// "Stop syncing": every peer is told (2016) and the targets' senders go.
void mnsStopSync();
// The top bar's pause button and message 2019: a source pauses or resumes;
// nothing in the other roles.
void mnsOnSyncPauseResume();
// The shortcut "kbo.shortcut.play_pause_sync_operations": a driven instance
// asks its source (2019), a source pauses or resumes itself.
void mnsOnSyncPauseResumeShortcut();
// The configuration changed (message 2017): the offered instances read their
// display names again.
void mnsRefreshSyncInstances();

// ---- Messages of other players (IPC server thread) ---------------------------------

// 2015: source drives the instances of targets (names joined by one blank;
// empty parts match nothing). Refused (logged, nothing changes) when a name
// is not a plain instance name, when the source is not a peer the monitor
// reported ready (nothing would ever end a sync it started), and when it
// names this instance while this one is a source or driven by another
// source. A target that is not a configured instance becomes no peer.
void mnsOnSyncStart(const std::string& source, const std::string& targets);
// 2016: source ended its sync.
void mnsOnSyncStop(const std::string& source);

// The mirrored input of the instance that drives this one: handed to the
// engine or the player only while this instance is driven, and only when it
// is well formed; otherwise refused with a rate-limited line. True when the
// event was handed on.
bool mnsOnSyncKeyInput(int key, bool down); // 2011 (the player's key codes)
bool mnsOnSyncMouseInput(int type, double xPercent, double yPercent, int delta); // 2012
bool mnsOnSyncImeInput(const std::string& text); // 2013
bool mnsOnSyncUiInput(int code); // 2014 (MnsUiEventCode)
bool mnsOnSyncVolumeInput(bool mute, int level, int maxLevel); // 2020
// 2031: whole 16-byte touch records, one to MNS_SYNC_MAX_TOUCH_RECORDS.
bool mnsOnSyncTouchInput(const uint8_t* bytes, size_t length);
// 2032: exactly one 16-byte record.
bool mnsOnSyncTabletInput(const uint8_t* bytes, size_t length);

// Sync peers are configured instances: a 2015 names targets that are, and
// this instance keeps at most this many peers (as many as the monitor follows).
inline constexpr size_t MNS_SYNC_MAX_PEERS = 256;

inline constexpr size_t MNS_SYNC_TOUCH_RECORD_LEN = 16;
inline constexpr size_t MNS_SYNC_MAX_TOUCH_RECORDS = 16;

// ---- The instance-state monitor --------------------------------------------------

// The monitor's state callback (registered by mnsInit): state 2 (ready)
// enters or updates the peer from its extra data (offered only while idle); any other state takes a
// known peer out, and ends this instance's sync when that peer was its source
// or its last target.
void mnsOnInstanceStateChanged(const std::string& name, int state, const std::string& extraData);
// This instance's part when the player of name is gone (called by the above).
void mnsUpdateSelfStateOnInstanceStopped(const std::string& name);

// ---- Queries ------------------------------------------------------------------

// A name another player may give for an instance: 1 to 64 letters, digits,
// "_", "-" or ".", not starting with ".".
bool mnsIsPlainInstanceName(const std::string& name);

struct MnsSyncPeerInfo {
    std::string name;
    int role = 0; // 0 idle, 2 source, 3 driven
    std::string source; // the driving instance while role is 3
    bool operator==(const MnsSyncPeerInfo&) const = default;
};
struct MnsSyncStatus {
    MnsSyncState state = MNS_SYNC_NONE;
    std::string source; // while driven
    std::vector<std::string> targets; // while a source: the instances with a sender
    std::vector<MnsSyncPeerInfo> peers; // in name order
};
MnsSyncStatus mnsGetSyncState();
