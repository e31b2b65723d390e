#pragma once
// Macro playback (internal to src/mns): one detached thread a played macro
// runs its loops and plays each event when it is due (its time divided by the
// acceleration), on the monotonic clock in microseconds; a timer thread of its
// own ends a "TillTime" playback or restarts the player. Every wait sleeps on
// the macro condition, so a stop, pause or resume wakes it at once.
//
// One playback owns the macro state from mnsPlayMacro to its end steps. A
// playback stopped by the user may still be in its end steps when the next
// one starts: each has a number, and a playback whose number is no longer the
// module's leaves the state and the held input to the new one.

#include "mns/MnsEvent.h"
#include "mns/MnsMacroInfo.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>

struct MnsMacroSnapshot;

struct MnsPlayback {
    uint64_t number = 0;
    QString name; // as asked
    MnsMacroInfo info; // the settings when the play began
    std::shared_ptr<const MnsMacroSnapshot> list; // the rows when the play began
    std::map<QString, MnsEventList> events; // each plain macro's events, read once
    std::atomic<bool> restarted = false; // the timer restarted the player
    std::set<QString> expanding; // merged macros being played (letter case folded)
    QString shownDependent; // the macro the top bar last named (playback thread)
};

// Waits up to remainingUs on the macro condition (the lock is released while
// waiting); a pause in between is waited out (logged "Paused", then "Started"
// on resume) and not counted. Returns the time spent paused, in microseconds.
// Returns early when the playback was stopped.
int64_t mnsInterruptibleWait(
    MnsPlayback& playback, const QString& name, std::unique_lock<std::mutex>& lock, int64_t remainingUs);

// True while this playback owns the macro state and it plays or is paused.
// Caller holds the macro mutex.
bool mnsPlaybackAlive(const MnsPlayback& playback);
