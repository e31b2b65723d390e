/*
 * Plays one recorded or merged macro at a time on its own detached thread and logs its start,
 * pauses and end. Starting a playback gives it a number and a copy of the macro list, so later
 * edits do not reach it. The playback thread then caches the events, may start a second thread as
 * its timer, and repeats runs that descend through merged steps down to single events. Both
 * threads sleep in one wait function on the shared mutex and condition. Pause, stop and takeover
 * are seen there, by comparing the shared state and number with the playback's own. Whoever
 * changes that state must notify the condition, or a sleeper notices only when its time is up.
 */
#include "mns/MnsPlayback.h"

#include "cld/Cld.h"
#include "conf/Conf.h"
#include "imap/Imap.h"
#include "mns/Mns.h"
#include "mns/MnsGlobals.h"
#include "mns/MnsMacroOps.h"
#include "mns/MnsMacroViewModel.h"
#include "mns/MnsQtText.h"
#include "mns/MnsStore.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <QVariant>

#include <chrono>
#include <cmath>
#include <system_error>
#include <thread>

namespace {

// The shortest run of a repeated macro.
constexpr int64_t kMinRunMs = 20;

int64_t nowMs()
{
    // Wall-clock time, used for the log entries; waits and due times are measured with
    // mnsMonotonicUs instead.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// An activity-log entry of the playback; the caller does not hold the mutex.
void logEntry(const QString& name, int status, bool success = true)
{
    mnsLogMacroEvent(nowMs(), mnsU8(name), mnsDisplayName(), status, success, false);
}

// The same while holding the macro mutex: it is let go for the write, which
// asks the instance-state monitor.
void logEntryLocked(std::unique_lock<std::mutex>& lock, const QString& name, int status)
{
    // The state can change while the mutex is let go, so a caller must check it again afterwards.
    // mnsInterruptibleWait does so through the predicate of its wait and by going round its loop.
    lock.unlock();
    logEntry(name, status);
    lock.lock();
}

// The caller holds the mutex. A paused playback counts as not playing here, so callers first wait
// out a pause with mnsInterruptibleWait; without that a pause would end the run like a stop.
bool playing(const MnsPlayback& pb)
{
    const MnsMacroScheduleGlobals& g = mnsGlobals();
    return g.playbackNumber == pb.number && g.macroState == MNS_MACRO_PLAYING;
}

// A due time in microseconds from the run's start: the time stamp over the
// acceleration, cut to whole milliseconds.
int64_t dueUs(int64_t timestampMs, double acceleration, int64_t usPerMs)
{
    // A time stamp of 1001 at acceleration 2.0 gives 500.5, cut to 500, then multiplied by
    // usPerMs. Each event is computed from the run's start, so the cut parts do not add up over a
    // long macro.
    const double ms = std::trunc(static_cast<double>(timestampMs) / acceleration);
    return static_cast<int64_t>(ms) * usPerMs;
}

bool playSingle(MnsPlayback& pb, const QString& playingName, const QString& name, double acceleration);

bool playMerged(MnsPlayback& pb, const QString& playingName, const MnsMacroInfo& info,
    const std::vector<MnsMergeConfigration>& steps, double acceleration);

// One name of a merged step: the row of that name, its own steps or its events.
void playStepMacro(MnsPlayback& pb, const QString& playingName, const QString& name, double acceleration)
{
    // The lookup uses the snapshot taken when playback began, so a macro renamed or deleted since
    // then is still found under its old name.
    const MnsMacroSnapshot::Row* row = pb.list ? pb.list->find(name) : nullptr;
    if (!row || row->isFolder || !row->info) {
        XLOGE(XLOG_MOD_MNS, "mnsPlayMergedMacro: no macro {}; it plays nothing", xlogEscape(mnsU8(name)));
        return;
    }
    const QString key = row->name.toCaseFolded();
    // expanding holds the merged macros on the current path only, as each is erased once its steps
    // are done. If A runs B and B runs A, the inner A is left out, but A may run B twice in a row.
    // Without this check such a loop would recurse without end.
    if (pb.expanding.count(key)) {
        XLOGE(XLOG_MOD_MNS, "mnsPlayMergedMacro: {} runs itself; left out there", xlogEscape(mnsU8(name)));
        return;
    }
    if (row->merges.empty()) {
        playSingle(pb, playingName, name, acceleration); // the events are cached under this spelling
        return;
    }
    pb.expanding.insert(key);
    playMerged(pb, playingName, *row->info, row->merges, acceleration);
    pb.expanding.erase(key);
}

// Returns false when the playback was stopped before an event, true when the list was gone
// through. A stop during the last event still gives true, so the playback thread checks the state
// once more after each run.
bool playSingle(MnsPlayback& pb, const QString& playingName, const QString& name, double acceleration)
{
    // Named once a change: a merged macro may run a short macro thousands of times.
    if (pb.shownDependent != name || pb.shownDependent.isNull()) {
        pb.shownDependent = name;
        mnsRootTopbarMacroControlNameUpdate(playingName, name);
    }
    const MnsEventList& events = pb.events[name];
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::unique_lock lock(g.mutex);
    const int64_t usPerMs = g.timing.usPerEventMs;
    // Due times count from start, which moves by the length of every pause. After a pause of 4
    // seconds the events that follow are due 4 seconds later and keep their distances instead of
    // firing in a burst.
    int64_t start = mnsMonotonicUs();
    for (const std::unique_ptr<MnsInputEvent>& event : events) {
        const int64_t due = start + dueUs(event->Timestamp, acceleration, usPerMs);
        // A pause is waited out also when the event is already due.
        start += mnsInterruptibleWait(pb, playingName, lock, due - mnsMonotonicUs());
        if (!playing(pb))
            return false;
        // The mutex is let go while the event plays, so a pause or stop can be set meanwhile; the
        // next round's wait and check pick it up.
        lock.unlock();
        event->play(false);
        lock.lock();
    }
    return true;
}

// Each step runs its macros in turn for its number of passes, then waits its delay, also after the
// last step. Accelerations multiply on the way down: 2.0 here and 1.5 in the step play the events
// at 3.0. The acceleration in a nested macro's own settings is not applied.
bool playMerged(MnsPlayback& pb, const QString& playingName, const MnsMacroInfo& info,
    const std::vector<MnsMergeConfigration>& steps, double acceleration)
{
    if (steps.empty())
        return playSingle(pb, playingName, info.name, acceleration);
    MnsMacroScheduleGlobals& g = mnsGlobals();
    for (const MnsMergeConfigration& step : steps) {
        for (int pass = 1;; ++pass) {
            // The result of a single macro is not looked at here. After a stop the remaining names
            // play no event, since playSingle checks the state before each one, and the check
            // after the pass ends the run.
            for (const QString& name : step.macrosToRun)
                playStepMacro(pb, playingName, name, acceleration * step.acceleration);
            std::unique_lock lock(g.mutex);
            // The interval lies between passes only: with loopIterations 3 it is waited after
            // passes 1 and 2. A value of 0 or less still gives one pass.
            if (pass >= step.loopIterations)
                break;
            // A wait of 0 sleeps only while paused, which makes the check that follows mean
            // stopped rather than paused.
            mnsInterruptibleWait(pb, playingName, lock, 0);
            if (!playing(pb))
                return false;
            mnsInterruptibleWait(pb, playingName, lock, step.loopInterval * g.timing.usPerSecond);
        }
        std::unique_lock lock(g.mutex);
        mnsInterruptibleWait(pb, playingName, lock, 0);
        if (!playing(pb))
            return false;
        mnsInterruptibleWait(pb, playingName, lock, step.delayNextScript * g.timing.usPerSecond);
    }
    return true;
}

// The key and button the playback left pressed are let go; the engine is
// called without the mutex.
void releaseHeldInput(std::unique_lock<std::mutex>& lock)
{
    // Both events are moved out under the mutex, so a second call finds nothing left to release.
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::unique_ptr<MnsKeyEvent> key = std::move(g.lastKeyDownEvent);
    std::unique_ptr<MnsMouseEvent> button = std::move(g.lastButtonDownEvent);
    lock.unlock();
    if (key && key->kind == 1)
        imapHandleEventKey(2, key->keyCode, 0);
    if (button && mnsIsMouseButtonDown(button->type))
        imapHandleEventMouse(
            0, button->type + 1, static_cast<float>(button->X), static_cast<float>(button->Y), button->delta);
    lock.lock();
}

// Ends the playback after its loop time or restarts the player, whichever setting comes first. The
// waits leave out paused time. Stopping means setting the state; the playback thread sees it and
// does the end steps itself.
void timerThread(std::shared_ptr<MnsPlayback> pb)
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::unique_lock lock(g.mutex);
    const MnsMacroInfo& info = pb->info;
    const int64_t loopUs = int64_t { info.loopTime } * g.timing.usPerSecond;
    const int64_t restartUs = int64_t { info.restartPlayerAfterMinutes } * g.timing.usPerMinute;
    const bool tillTime = info.loopType == 1;
    // With a loopTime of 3600 and a restart after 60 minutes both sides are equal, so the macro
    // just ends; with 5400 the player restarts first. The 64-bit casts matter, as 36 minutes times
    // 60'000'000 already exceeds a 32-bit int.
    if (tillTime
        && (!info.isRestartPlayer
            || int64_t { info.loopTime } * 1'000'000
                <= int64_t { info.restartPlayerAfterMinutes } * 60'000'000)) {
        mnsInterruptibleWait(*pb, pb->name, lock, loopUs);
    } else if (info.isRestartPlayer) {
        mnsInterruptibleWait(*pb, pb->name, lock, restartUs);
        // The wait also returns early when the playback was stopped or replaced, and then the
        // player must not be restarted.
        if (playing(*pb)) {
            const MnsPlayerHooks hooks = g.player;
            // Set before the mutex is let go, so that the playback thread, should it end during
            // the restart, does not open the macro manager window.
            pb->restarted = true;
            lock.unlock();
            XLOGI(XLOG_MOD_MNS, "{}: restarting the player after {} minutes of {}", __func__,
                info.restartPlayerAfterMinutes, xlogEscape(mnsU8(pb->name)));
            if (hooks.restartPlayer)
                hooks.restartPlayer();
            else
                XLOGW(XLOG_MOD_MNS, "{}: the player set no restart; not restarted", __func__);
            lock.lock();
        }
    }
    if (playing(*pb)) {
        g.macroState = MNS_MACRO_STOPPED;
        g.condition.notify_all();
    }
}

// Runs the whole life of one playback. The shared pointer keeps the playback's data alive for this
// thread and the timer, whichever ends last.
void playbackThread(std::shared_ptr<MnsPlayback> pb)
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    const QString& name = pb->name;
    const MnsMacroInfo& info = pb->info;
    logEntry(name, MNS_LOG_STARTED);
    const MnsPlayerHooks hooks = mnsPlayerHooks();
    if (hooks.playbackChanged)
        hooks.playbackChanged(true);
    // The rows belong to the GUI thread: the rank changes there.
    mnsQueueOnGui([rowName = info.name] {
        if (const std::shared_ptr<MnsMacroViewModel> list = mnsMacroList())
            if (const MnsMacroInfoPtr row = list->rowAt(list->indexOfName(rowName)))
                mnsTouchMacroRecency(*row);
    });
    mnsRootTopbarMacroControlVisibility(true, false, info.loopType == 1);
    {
        std::lock_guard lock(g.mutex);
        // A newer playback may have begun already; its held key and button must stay recorded for
        // its own release.
        if (g.playbackNumber == pb->number) {
            g.lastKeyDownEvent.reset();
            g.lastButtonDownEvent.reset();
        }
    }
    // Loaded before the timer starts, so the loading does not use up the loop time.
    mnsCacheMacroEvents(info.name, pb->events);
    if (info.loopType == 1 || info.isRestartPlayer) {
        try {
            std::thread(timerThread, pb).detach();
        } catch (const std::system_error& e) {
            // Without the timer the macro plays on, but nothing ends it at its loop time or
            // restarts the player.
            XLOGE(XLOG_MOD_MNS, "{}: no timer thread: {}", __func__, e.what());
        }
    }
    std::vector<MnsMergeConfigration> steps;
    if (const MnsMacroSnapshot::Row* row = pb->list->find(info.name))
        steps = row->merges;

    std::unique_lock lock(g.mutex);
    int runs = 0;
    bool completed = false;
    for (;;) {
        const int64_t runStart = mnsMonotonicUs();
        lock.unlock();
        if (info.loopType != 1)
            mnsRootTopbarMacroControlIterationUpdate(runs + 1);
        if (steps.empty()) {
            completed = playSingle(*pb, name, info.name, info.acceleration);
        } else {
            // Seeded afresh for each run with the macro itself, so a step that leads back to it is
            // left out.
            pb->expanding = { info.name.toCaseFolded() };
            completed = playMerged(*pb, name, info, steps, info.acceleration);
        }
        lock.lock();
        ++runs;
        // Paused between two runs: the playback waits rather than ending.
        mnsInterruptibleWait(*pb, name, lock, 0);
        if (!playing(*pb)) {
            // A stop after the last event still counts as a finished run only
            // when no further run was due.
            completed = completed && info.loopType == 0 && runs >= info.loopNumber;
            break;
        }
        // A loopNumber of 3 ends after the third run, without waiting the interval again; 0 still
        // plays once. Other loop types go on until the state changes, so a macro ended by its
        // timer is logged as stopped, not finished.
        if (info.loopType == 0 && runs >= info.loopNumber)
            break;
        // Runs of a macro without events (or all at its start) would follow
        // each other at once and flood the window with updates: each lasts
        // at least kMinRunMs.
        int64_t waitUs = int64_t { info.loopInterval } * g.timing.usPerSecond;
        // A run that took 5 of the 20 event milliseconds waits for the other 15. One that took
        // longer gives a negative wait, which returns at once unless paused.
        if (waitUs == 0)
            waitUs = runStart + kMinRunMs * g.timing.usPerEventMs - mnsMonotonicUs();
        mnsInterruptibleWait(*pb, name, lock, waitUs);
        if (!playing(*pb)) {
            completed = false;
            break;
        }
    }

    // The end steps.
    const bool mine = g.playbackNumber == pb->number;
    // Once the state is stopped another playback can start before this thread gets here. The
    // shared state and held input then belong to the newer number and are left alone.
    if (!completed && mine)
        releaseHeldInput(lock);
    if (mine) {
        g.macroState = MNS_MACRO_STOPPED;
        g.runningMacroIndex = -1;
        g.playing.reset();
    }
    g.eventsCache.clear();
    const bool reloadPending = g.isMetadataReloadPending;
    lock.unlock();
    g.condition.notify_all(); // the timer ends with its playback
    logEntry(name, completed ? MNS_LOG_FINISHED : MNS_LOG_STOPPED);
    if (hooks.playbackChanged)
        hooks.playbackChanged(false);
    mnsRootTopbarMacroControlVisibility(false, false, false);
    XLOGI(XLOG_MOD_MNS, "{} playback thread stopped, macroName: {}, isMetaDataDirty: {}",
        "mnsMacroPlaybackThread", xlogEscape(mnsU8(name)), reloadPending);
    if (reloadPending) {
        mnsOnMetaDataModified(&info);
    } else {
        // The new recency order is stored.
        mnsQueueOnGui([] {
            const std::shared_ptr<MnsMacroViewModel> list = mnsMacroList();
            if (!list)
                return;
            // The save is made from the all-macros tab with the search cleared; the user's tab is
            // shown again afterwards.
            const int tab = list->tabIndex();
            list->switchTab(0, true);
            list->searchString("");
            mnsSaveToMacroMetaData(nullptr);
            if (tab != 0)
                list->switchTab(tab, true);
        });
    }
    if (!info.isDoNotShowOnFinish && !pb->restarted)
        mnsRootOpenMacroManagerWindow();
}

const char* sourceText(int source)
{
    switch (source) {
    case 0:
        return "manual";
    case 1:
        return "schedule";
    default:
        return "";
    }
}

} // namespace

// Unlike playing, this is also true while paused. It turns false on a stop or as soon as a newer
// playback takes the number. The caller holds the mutex.
bool mnsPlaybackAlive(const MnsPlayback& pb)
{
    const MnsMacroScheduleGlobals& g = mnsGlobals();
    return g.playbackNumber == pb.number
        && (g.macroState == MNS_MACRO_PLAYING || g.macroState == MNS_MACRO_PLAYING_PAUSED);
}

// Waits remainingUs of unpaused time and returns how long it was paused, in microseconds. The
// caller holds the lock, which is let go while sleeping and logging. On return the playback is
// either playing or over, never paused.
int64_t mnsInterruptibleWait(
    MnsPlayback& pb, const QString& name, std::unique_lock<std::mutex>& lock, int64_t remainingUs)
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    int64_t paused = 0;
    for (;;) {
        // A pause, also one that began before this wait, is waited out first:
        // the wait goes on afterwards with the time it had left.
        if (mnsPlaybackAlive(pb) && g.macroState == MNS_MACRO_PLAYING_PAUSED) {
            logEntryLocked(lock, name, MNS_LOG_PAUSED);
            const int64_t t2 = mnsMonotonicUs();
            g.condition.wait(
                lock, [&] { return !mnsPlaybackAlive(pb) || g.macroState != MNS_MACRO_PLAYING_PAUSED; });
            paused += mnsMonotonicUs() - t2;
            if (playing(pb))
                logEntryLocked(lock, name, MNS_LOG_STARTED);
            continue;
        }
        if (!mnsPlaybackAlive(pb) || remainingUs <= 0)
            return paused;
        const int64_t t0 = mnsMonotonicUs();
        g.condition.wait_for(lock, std::chrono::microseconds(remainingUs));
        // Any notification or spurious wake-up ends wait_for early, so only the time really slept
        // is taken off and the loop waits for the rest.
        remainingUs -= mnsMonotonicUs() - t0;
    }
}

void mnsPlayMacro(const std::string& name, int source)
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    const QString qname = QString::fromStdString(name);
    std::unique_lock lock(g.mutex);
    // A paused macro also refuses a new one; the refusal goes into the activity log as a failure.
    if (g.macroState != MNS_MACRO_STOPPED) {
        lock.unlock();
        XLOGI(XLOG_MOD_MNS, "{}: {} refused: the macro state is {}", __func__, xlogEscape(name),
            mnsMacroStateName(g.macroState));
        logEntry(qname, MNS_LOG_FAILED, false);
        return;
    }
    const std::shared_ptr<const MnsMacroSnapshot> list
        = g.macroViewModel ? g.macroViewModel->snapshot() : std::make_shared<MnsMacroSnapshot>();
    const MnsMacroSnapshot::Row* row = list->find(qname);
    if (!row || row->isFolder || !row->info) {
        lock.unlock();
        XLOGE(XLOG_MOD_MNS, "{}: no macro {}; nothing played", __func__, xlogEscape(name));
        return;
    }
    auto pb = std::make_shared<MnsPlayback>();
    // Raising the number makes threads of earlier playbacks find themselves no longer alive, even
    // though the state is about to say playing again.
    pb->number = ++g.playbackNumber;
    // The caller's spelling is kept for the log and top bar, while the copied info has the row's
    // own, which may differ in letter case.
    pb->name = qname;
    pb->info = *row->info;
    pb->list = list;
    g.runningMacroIndex = static_cast<int>(row - list->rows.data());
    g.macroState = MNS_MACRO_PLAYING;
    g.playing = pb;
    try {
        std::thread(playbackThread, pb).detach();
    } catch (const std::system_error& e) {
        // The state was set before the thread existed, so it is put back here; otherwise every
        // later macro would be refused.
        g.macroState = MNS_MACRO_STOPPED;
        g.runningMacroIndex = -1;
        g.playing.reset();
        lock.unlock();
        XLOGE(XLOG_MOD_MNS, "{}: no playback thread: {}", __func__, e.what());
        return;
    }
    // Copied under the mutex but called after it is let go, so the player's code does not run
    // while holding it.
    const std::function<std::string()> package = g.player.currentPackage;
    lock.unlock();
    cldSendMacroPlayStats(name, confGetInstance(), package ? package() : std::string(), sourceText(source));
}

// True means that a startup macro is configured, not that it plays: mnsPlayMacro may still refuse
// it or not find it.
bool mnsPlayStartupMacro()
{
    const std::string name = confGetString("kbo.startup_macro");
    if (name.empty())
        return false;
    mnsPlayMacro(name, 0);
    return true;
}

void mnsOnHomeScreenDisplayed()
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    bool stop = false;
    {
        std::lock_guard lock(g.mutex);
        // A paused macro is stopped too. The decision is made under the mutex and the stop called
        // after its release.
        stop = (g.macroState == MNS_MACRO_PLAYING || g.macroState == MNS_MACRO_PLAYING_PAUSED) && g.playing
            && g.playing->info.stopOnHome;
    }
    if (stop) {
        XLOGI(XLOG_MOD_MNS, "{}: the home screen stops the macro", __func__);
        mnsRootStopMacro();
    }
}

void mnsStopAndCloseWindow()
{
    // Child objects are looked up on the GUI thread, where they live.
    mnsQueueOnGui([] {
        MnsMacroScheduleGlobals& g = mnsGlobals();
        QObject* root = nullptr;
        bool running = false;
        {
            std::lock_guard lock(g.mutex);
            root = g.rootWindow;
            running = g.macroState != MNS_MACRO_STOPPED;
        }
        // The state is read when the queued call runs, not when it was queued. The window is
        // closed even if no macro is running.
        if (running && root)
            mnsTopbarStopMacro();
        mnsRootDestroyMacroManagerWindow();
    });
}
