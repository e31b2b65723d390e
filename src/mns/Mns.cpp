/*
 * Holds the shared state of macro recording, playback and instance mirroring behind one mutex, and
 * passes the player's input through it. Keys, mouse, touch, tablet, text and shake go to the input
 * engine first, UI and volume events to the player's handlers; then, under the mutex, the event
 * may be mirrored to driven instances and, for the kinds a macro keeps, recorded. Held presses are
 * remembered separately for recording and mirroring, so that a release follows its press. Handlers
 * and windows are fetched under the mutex but called outside it. mnsInitCore must run before
 * mnsStartCore, which uses the instance name it stores.
 */
#include "mns/Mns.h"

#include "conf/Conf.h"
#include "imap/Imap.h"
#include "ipc/Ipc.h"
#include "mns/MnsFace.h"
#include "mns/MnsGlobals.h"
#include "mns/MnsLog.h"
#include "mns/MnsMacroInfo.h"
#include "mns/MnsMacroViewModel.h"
#include "mns/MnsScheduleMacroListModel.h"
#include "mns/MnsShortcut.h"
#include "mns/MnsStore.h"
#include "mns/MnsSync.h"
#include "mns/MnsSyncSender.h"
#include "prpc/PlrRpc.h"
#include "ui/keys/UiInputTypes.h"
#include "ui/keys/UiKeyCodes.h"
#include "utl/UtlNames.h"
#include "xpl/Xerr.h"
#include "xpl/XfileRead.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"
#include "xpl/Xstr.h"

#include <QCoreApplication>
#include <QSortFilterProxyModel>
#include <QThread>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <utility>

MnsMacroScheduleGlobals& mnsGlobals()
{
    // Made on first use, once the data folder is known; never destroyed, since
    // detached threads may still log or play at exit.
    static MnsMacroScheduleGlobals* g = new MnsMacroScheduleGlobals;
    return *g;
}

// The returned shared pointer keeps the list alive for the caller even if the module drops its
// own. It is null until mnsInitCore has made the list.
std::shared_ptr<MnsMacroViewModel> mnsMacroList()
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.mutex);
    return g.macroViewModel;
}

const char* mnsMacroStateName(int state)
{
    // Indexed by the state's number, so the names must keep the order of MnsMacroState; 3 gives
    // playing. A state added at the end needs a name here and a new upper bound below.
    static constexpr const char* kNames[]
        = { "stopped", "recording", "recordingPaused", "playing", "playingPaused" };
    return state >= 0 && state <= MNS_MACRO_PLAYING_PAUSED ? kNames[state] : "";
}

int mnsInitCore(const std::string& instanceName, QObject* mainWindow)
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    {
        // The block ends the lock before the logging and folder work that follow.
        std::lock_guard lock(g.mutex);
        g.instanceName = instanceName;
        g.rootWindow = mainWindow;
    }
    XLOGD(XLOG_MOD_MNS, "{}: instance {}", "mnsInit", instanceName);
    // Saves killed midway leave their temporaries beside the macro files,
    // the metadata, the log and the schedules; they would pile up.
    if (const int stale = xfileRemoveStaleTemps(mnsMacroFolder().string(), { ".json" }))
        XLOGI(XLOG_MOD_MNS, "{}: {} temporaries of interrupted saves removed", "mnsInit", stale);
    // The list of macros from the macro folder; a file that does not load
    // leaves it empty (logged).
    auto list = std::make_shared<MnsMacroViewModel>();
    {
        std::lock_guard lock(g.mutex);
        g.macroViewModel = list;
    }
    // Filled after it is published and without the mutex held, so mnsMacroList may already return
    // the list while the folder is being read.
    list->populate();
    XLOGI(XLOG_MOD_MNS, "{}: {} macros and folders loaded from {}", "mnsInit", list->rowCount(),
        mnsMacroFolder().string());
    return 0;
}

void mnsStartCore()
{
    // The schedules (when the instance has a schedule file; their models go
    // to the windows' side) and the scheduler thread.
    mnsInitScheduler(mnsGlobals().instanceName);
    // This instance's extra data "Stopped" and the instance-state monitor's callback.
    mnsInitSync();
    // The activity log, whose model the windows' side shows.
    mnsLoadMacroLogs();
}

// The pointer is stored but not owned. Callers use it after the mutex is released, so the face
// must outlive their calls; null means no windows, and users of mnsFace check for it.
void mnsSetFace(MnsFace* face)
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.mutex);
    g.face = face;
}

MnsFace* mnsFace()
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.mutex);
    return g.face;
}

// ---- helpers of the module --------------------------------------------------------------------

bool mnsOnGuiThread()
{
    // False when there is no application object, as in a tool without Qt's event loop.
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void mnsQueueOnGui(std::function<void()> fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        XLOGE(XLOG_MOD_MNS, "{}: no application; dropped", __func__);
        return;
    }
    // Queued even when the caller is already on the GUI thread, so fn runs after this returns.
    // Whatever it captures must still be valid then. Qt drops the call if the application object
    // is destroyed first.
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void mnsInvokeRoot(const char* function, const QVariantList& args)
{
    QObject* root = nullptr;
    {
        // Only the pointer is read under the mutex. The call itself happens without it, so a
        // window function may come back into this module.
        MnsMacroScheduleGlobals& g = mnsGlobals();
        std::lock_guard lock(g.mutex);
        root = g.rootWindow;
    }
    if (!root) {
        XLOGD(XLOG_MOD_MNS, "{}: no window for {}", __func__, function);
        return;
    }
    // QML functions take their arguments as QVariant; from another thread the
    // call is queued to the window's.
    MnsFace* face = mnsFace();
    if (!face) {
        XLOGD(XLOG_MOD_MNS, "{}: no windows for {}", __func__, function);
        return;
    }
    if (!face->invoke(root, function, args))
        XLOGE(XLOG_MOD_MNS, "{}: the window has no function {} of {} arguments", __func__, function,
            args.size());
}

// The root's top bar (GUI thread); the root itself when it has none.
void mnsInvokeTopbar(const char* function, const QVariantList& args)
{
    QObject* root = nullptr;
    {
        MnsMacroScheduleGlobals& g = mnsGlobals();
        std::lock_guard lock(g.mutex);
        root = g.rootWindow;
    }
    // findChild searches the whole object tree below the root. With no root the pointer stays null
    // too, and mnsInvokeRoot then logs the missing window.
    QObject* topbar = root ? root->findChild<QObject*>(QLatin1String(kMnsTopbarName)) : nullptr;
    if (!topbar) {
        mnsInvokeRoot(function, args);
        return;
    }
    MnsFace* face = mnsFace();
    if (face && !face->invoke(topbar, function, args))
        XLOGE(XLOG_MOD_MNS, "{}: the top bar has no function {} of {} arguments", __func__, function,
            args.size());
}

// Turns one list entry into a forwarding function: the entry (f, "show", (int a), (a)) becomes
// void f(int a), which calls mnsInvokeRoot("show", { a }). The parentheses keep commas inside one
// macro argument, and UI_QML_UNPAREN removes them again for the argument list.
#define MNS_QML_DEFINE_ROOT(fn, name, params, args)                                                          \
    void fn params { mnsInvokeRoot(name, { UI_QML_UNPAREN args }); }
#define MNS_QML_DEFINE_TOPBAR(fn, name, params, args)                                                        \
    void fn params { mnsInvokeTopbar(name, { UI_QML_UNPAREN args }); }
MNS_QML_ROOT(MNS_QML_DEFINE_ROOT)
MNS_QML_TOPBAR(MNS_QML_DEFINE_TOPBAR)

int64_t mnsMonotonicUs()
{
    // The steady clock does not jump when the system time is set. Its zero point is arbitrary, so
    // only differences between two values mean something.
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string mnsDisplayName()
{
    // Before an instance is chosen (tools, tests) the module's own name serves.
    if (confGetInstance().empty()) {
        MnsMacroScheduleGlobals& g = mnsGlobals();
        std::lock_guard lock(g.mutex);
        return g.instanceName;
    }
    return confGetInstanceString("display_name");
}

// Returns a copy, so the caller can run the hooks without holding the mutex and is not affected by
// a later mnsSetPlayerHooks.
MnsPlayerHooks mnsPlayerHooks()
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.mutex);
    return g.player;
}

void mnsSetPlayerHooks(MnsPlayerHooks hooks)
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.mutex);
    g.player = std::move(hooks);
}

void mnsSetTimingForTest(const MnsTiming& timing)
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.mutex);
    g.timing = timing;
}

// ---- state ---------------------------------------------------------------------------------

bool mnsIsPlaybackActive()
{
    // A paused macro does not count here, but both ends of a sync do, the driving and the driven
    // one.
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.mutex);
    return g.macroState == MNS_MACRO_PLAYING || g.syncState == MNS_SYNC_SOURCE
        || g.syncState == MNS_SYNC_DRIVEN;
}

bool mnsIsSyncTarget()
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.mutex);
    return g.syncState == MNS_SYNC_DRIVEN;
}

// Wider than mnsIsPlaybackActive by a running recording. Neither paused state counts.
bool mnsIsInputActive()
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.mutex);
    return g.macroState == MNS_MACRO_RECORDING || g.macroState == MNS_MACRO_PLAYING
        || g.syncState == MNS_SYNC_SOURCE || g.syncState == MNS_SYNC_DRIVEN;
}

bool mnsIsMacroPlayingOrPaused()
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.mutex);
    return g.macroState == MNS_MACRO_PLAYING || g.macroState == MNS_MACRO_PLAYING_PAUSED;
}

MnsMacroState mnsGetMacroState()
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.mutex);
    return g.macroState;
}

// Milliseconds of recorded time, without the pauses that have ended. Started at 0, paused from
// 2000 to 5000, an event at 6000 gets 3000. The caller holds the mutex.
int64_t mnsRecordingTimestamp(const MnsMacroScheduleGlobals& g)
{
    const auto since = std::chrono::steady_clock::now() - g.recordingStart;
    return std::chrono::duration_cast<std::chrono::milliseconds>(since).count() - g.pausedMs;
}

void mnsBeginRecording()
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.mutex);
    g.macroState = MNS_MACRO_RECORDING;
    // Replaces, and so frees, a recording that nobody took.
    g.recording = std::make_unique<MnsMacro>();
    g.recordedHeld.clear(); // presses made before are not the recording's
    g.pausedMs = 0;
    g.recording->info.creationTime = QDateTime::currentDateTime();
    g.recordingStart = std::chrono::steady_clock::now();
}

void mnsPauseResumeRecording()
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.mutex);
    const auto now = std::chrono::steady_clock::now();
    if (g.macroState == MNS_MACRO_RECORDING) {
        // The macro holds no key across the pause.
        mnsRecordHeldReleases(g);
        g.macroState = MNS_MACRO_RECORDING_PAUSED;
        g.pausedAt = now;
    } else if (g.macroState == MNS_MACRO_RECORDING_PAUSED) {
        g.macroState = MNS_MACRO_RECORDING;
        // The pause is added only on resuming; a second pause adds to the first, so the macro's
        // time runs on without gaps.
        g.pausedMs += std::chrono::duration_cast<std::chrono::milliseconds>(now - g.pausedAt).count();
    }
}

// Stops any macro state, playback included, and hands the recording to the caller. The result is
// null when nothing was being recorded.
std::unique_ptr<MnsMacro> mnsTakeRecording()
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.mutex);
    XLOGI(XLOG_MOD_MNS, "{}, macroStateBeforeStop: {}", __func__, mnsMacroStateName(g.macroState));
    // Read before the state is overwritten below. After a pause the held list is already empty, so
    // no release is added twice.
    const bool recorded = g.macroState == MNS_MACRO_RECORDING || g.macroState == MNS_MACRO_RECORDING_PAUSED;
    if (recorded)
        mnsRecordHeldReleases(g);
    g.macroState = MNS_MACRO_STOPPED;
    // Wakes the threads waiting on the condition; the state they check is already stopped.
    g.condition.notify_all();
    return recorded ? std::move(g.recording) : nullptr;
}

// ---- mirroring -----------------------------------------------------------------------------

void mnsMirror(MnsMacroScheduleGlobals& g, const std::vector<uint8_t>& packet)
{
    // The caller holds the mutex, which keeps the client list from changing during the loop.
    for (const auto& client : g.syncClients)
        client->post(packet);
}

// For callers that do not hold the mutex. The packet comes as a function so that it is built only
// when a source has clients to send it to; it runs with the mutex held.
void mnsMirrorUnlocked(const std::function<std::vector<uint8_t>()>& packet)
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.mutex);
    if (g.syncState == MNS_SYNC_SOURCE && !g.syncClients.empty())
        mnsMirror(g, packet());
}

// ---- input entries -------------------------------------------------------------------------

namespace {

bool recordingNow(const MnsMacroScheduleGlobals& g)
{
    // The pointer is checked as well as the state because record dereferences it.
    return g.macroState == MNS_MACRO_RECORDING && g.recording;
}

bool mirroringNow(const MnsMacroScheduleGlobals& g)
{
    return g.syncState == MNS_SYNC_SOURCE && !g.syncClients.empty();
}

// Appends an event to the recording, stamped now.
void record(MnsMacroScheduleGlobals& g, std::unique_ptr<MnsInputEvent> event)
{
    // Stamped under the same mutex that guards the list, so events lie in the order of their
    // times.
    event->Timestamp = mnsRecordingTimestamp(g);
    g.recording->events.push_back(std::move(event));
}

// Steps 2 to 7 of every recording entry: under the mutex, mirror while a
// source and append the event while recording. mirror builds the packet and
// make the event only when they are used.
template <typename Mirror, typename Make> void recordAndMirror(Mirror&& mirror, Make&& make)
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.mutex);
    // Mirroring and recording share one lock, so driven instances and the macro get events from
    // several threads in the same order.
    if (mirroringNow(g))
        mnsMirror(g, mirror());
    if (recordingNow(g))
        record(g, make());
}

// Two decimals, cut in single precision: the floor of value * 100, over 100.
double cutToTwoDecimals(float value)
{
    // 12.349 becomes 1234.9, then 1234, then 12.34. Floor goes downwards, so -0.001 becomes -0.01.
    // Widened to double the result is still the nearest float, about 12.3400002.
    const float cut = std::floor(value * 100.0f) / 100.0f;
    return static_cast<double>(cut);
}

} // namespace

bool mnsOnKeyEvent(void*, int type, int code, uint16_t flags)
{
    imapHandleEventKey(type, code, flags);
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.mutex);
    // A press goes into the recording and to the driven instances while
    // they take input; a release only where its press went.
    const bool down = type == UI_KEY_DOWN;
    // For a release, erase both tests and clears the mark, and it runs before the client check, so
    // a mark does not survive the loss of the clients. A key pressed before mirroring began has no
    // mark, and its release stays here.
    if (down ? mirroringNow(g) : g.mirroredHeld.keys.erase(code) > 0 && !g.syncClients.empty()) {
        mnsMirror(g, plrMnsSyncKeyEventPacket(code, down));
        if (down)
            g.mirroredHeld.keys.insert(code);
    }
    // The same rule with the recording's own marks: a key may be held for the macro but not for
    // the driven instances, or the other way round.
    if (down ? recordingNow(g) : g.recordedHeld.keys.erase(code) > 0 && g.recording) {
        record(g, std::make_unique<MnsKeyEvent>(code, type));
        if (down)
            g.recordedHeld.keys.insert(code);
    }
    return false;
}

bool mnsOnMouseEvent(int type, const UiMousePoint& data, int delta)
{
    imapDispatchMouseEvent(type, data, delta);
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.mutex);
    // Tracked before the early return and whatever the state, so a drag begun before recording
    // started still has its moves recorded.
    if (type == UiMouseLeftDown)
        g.isLeftButtonDown = true;
    else if (type == UiMouseLeftUp)
        g.isLeftButtonDown = false;
    // Moves count only as left-button drags.
    if (type == UiMouseMove && !g.isLeftButtonDown)
        return false;
    // A button's press goes into the recording and to the driven instances
    // while they take input; its release only where the press went.
    const bool press = mnsIsMouseButtonDown(type);
    // Relies on each button's release type being its press type plus one; the held releases below
    // count on the same.
    const bool release = mnsIsMouseButtonDown(type - 1);
    const double x = cutToTwoDecimals(data.xPercent);
    const double y = cutToTwoDecimals(data.yPercent);
    // Moves and other events that are neither press nor release take the mirroringNow branch, as
    // presses do.
    if (release ? g.mirroredHeld.buttons.erase(type - 1) > 0 && !g.syncClients.empty() : mirroringNow(g)) {
        // Driven instances get the position as it came; only the macro gets the cut one.
        mnsMirror(g, plrMnsSyncMouseEventPacket(type, data.xPercent, data.yPercent, delta));
        if (press)
            g.mirroredHeld.buttons[type] = { data.xPercent, data.yPercent };
    }
    if (release ? g.recordedHeld.buttons.erase(type - 1) > 0 && g.recording : recordingNow(g)) {
        record(g, std::make_unique<MnsMouseEvent>(type, x, y, delta));
        if (press)
            g.recordedHeld.buttons[type] = { x, y };
    }
    return false;
}

void mnsRecordHeldReleases(MnsMacroScheduleGlobals& g)
{
    // Emptied first, even without a recording, so each press is ended at most once. The caller
    // holds the mutex.
    const MnsHeldPresses held = std::exchange(g.recordedHeld, {});
    if (!g.recording)
        return;
    for (const int code : held.keys)
        record(g, std::make_unique<MnsKeyEvent>(code, UI_KEY_UP));
    // The release is placed where the button went down, not where a drag had reached, since moves
    // do not update the point.
    for (const auto& [type, point] : held.buttons)
        record(g, std::make_unique<MnsMouseEvent>(type + 1, point.first, point.second, 0));
}

void mnsMirrorHeldReleases(MnsMacroScheduleGlobals& g)
{
    // Must be called while the clients are still in the list: with none left, the marks are
    // dropped and no release is sent.
    const MnsHeldPresses held = std::exchange(g.mirroredHeld, {});
    if (g.syncClients.empty())
        return;
    for (const int code : held.keys)
        mnsMirror(g, plrMnsSyncKeyEventPacket(code, false));
    for (const auto& [type, point] : held.buttons)
        mnsMirror(g, plrMnsSyncMouseEventPacket(type + 1, point.first, point.second, 0));
}

void mnsOnTouchEvent(const std::vector<ImapTouchEvent>& points)
{
    imapHandleEventMultiTouch(points);
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.mutex);
    // Touches are mirrored but not recorded. The points travel as raw bytes, 3 points as 3 times
    // the size of ImapTouchEvent, so both sides need the same layout of that struct.
    if (g.syncState == MNS_SYNC_SOURCE && !g.syncClients.empty())
        mnsMirror(g,
            plrMnsSyncTouchEventPacket(
                points.data(), static_cast<int>(points.size() * sizeof(ImapTouchEvent))));
}

void mnsOnTabletEvent(const ImapTouchEvent& point)
{
    imapHandleEventTouch(point);
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.mutex);
    if (g.syncState == MNS_SYNC_SOURCE && !g.syncClients.empty())
        mnsMirror(g, plrMnsSyncTabletEventPacket(&point, sizeof point));
}

int mnsRecordImeEvent(const std::string& text)
{
    // A refusal by the guest is logged and returned, yet the text is still mirrored and recorded
    // below.
    const int err = imapSendText(text);
    if (err != 0)
        XLOGW(XLOG_MOD_MNS, "{}: the guest did not take the text ({} bytes): err {}", __func__, text.size(),
            err);
    recordAndMirror([&] { return plrMnsSyncImeEventPacket(text.c_str()); },
        [&] { return std::make_unique<MnsImeEvent>(text); });
    return err;
}

void mnsSetUiHandlers(MnsUiHandlers handlers)
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.mutex);
    g.ui = std::move(handlers);
}

bool mnsApplyUiEvent(int code)
{
    std::function<void(int)> apply;
    {
        MnsMacroScheduleGlobals& g = mnsGlobals();
        std::lock_guard lock(g.mutex);
        // Copied under the mutex, so replacing the handlers meanwhile does not destroy the one
        // about to run.
        apply = g.ui.applyUiEvent;
    }
    if (!apply) {
        XLOGW(XLOG_MOD_MNS, "{}: {} dropped: the player set no handler", __func__, mnsUiEventName(code));
        return false;
    }
    // Outside the lock: the player's handler may come back here (a volume step).
    apply(code);
    return true;
}

bool mnsApplyVolume(bool mute, int level, int maxLevel)
{
    // Works as mnsApplyUiEvent does: copy the handler under the mutex, call it after. False means
    // that no handler was set and nothing changed.
    std::function<void(bool, int, int)> set;
    {
        MnsMacroScheduleGlobals& g = mnsGlobals();
        std::lock_guard lock(g.mutex);
        set = g.ui.setVolume;
    }
    if (!set) {
        XLOGW(XLOG_MOD_MNS, "{}: dropped: the player set no handler", __func__);
        return false;
    }
    set(mute, level, maxLevel);
    return true;
}

int mnsRecordUiEvent(const std::string& name)
{
    const int code = mnsUiEventCode(name);
    // The shake has an entry of its own; a name outside the player's buttons
    // is refused rather than played as the back key.
    if (code < 0 || code == MNS_UI_SHAKE) {
        XLOGE(XLOG_MOD_MNS, "{}: unknown UI event {}", __func__, xlogEscape(name));
        return XERR_INVAL;
    }
    // Applied first: an event that no handler took must not reach the macro or the driven
    // instances. The packet then carries the code, while the macro keeps the name.
    if (!mnsApplyUiEvent(code))
        return XERR_NODEV;
    recordAndMirror(
        [&] { return plrMnsSyncUiEventPacket(code); }, [&] { return std::make_unique<MnsUiEvent>(name); });
    return 0;
}

int mnsRecordUiVolumeSetEvent(bool muted, int level, int maxLevel)
{
    // Without a handler nothing is recorded or mirrored, the same rule as for the buttons.
    if (!mnsApplyVolume(muted, level, maxLevel))
        return XERR_NODEV;
    recordAndMirror([&] { return plrMnsSyncUiVolumeEventPacket(muted, level, maxLevel); },
        [&] { return std::make_unique<MnsUiVolumeSetEvent>(muted, level, maxLevel); });
    return 0;
}

int mnsRecordShakeEvent(int type)
{
    if (type != UI_KEY_DOWN && type != UI_KEY_UP)
        return XERR_INVAL;
    // The engine gets both press and release, though only the press is recorded.
    imapHandleEventKey(type, UI_KEY_SHAKE, 0);
    // One whole shake is recorded and mirrored, on the press.
    if (type == UI_KEY_DOWN)
        recordAndMirror([&] { return plrMnsSyncUiEventPacket(MNS_UI_SHAKE); },
            [&] { return std::make_unique<MnsUiEvent>(mnsUiEventName(MNS_UI_SHAKE)); });
    return 0;
}

void mnsRecordGamepadAnalogEvent(int packetNumber, int buttons, int leftTrigger, int rightTrigger,
    int leftStickX, int leftStickY, int rightStickX, int rightStickY)
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.mutex);
    // Analog input is only recorded here, neither passed to the engine nor mirrored, so outside a
    // running recording there is nothing to do.
    if (g.macroState != MNS_MACRO_RECORDING || !g.recording)
        return;
    auto e = std::make_unique<MnsGamepadAnalogEvent>();
    e->packetNumber = packetNumber;
    e->buttons = buttons;
    e->leftTrigger = leftTrigger;
    e->rightTrigger = rightTrigger;
    e->leftStickX = leftStickX;
    e->leftStickY = leftStickY;
    e->rightStickX = rightStickX;
    e->rightStickY = rightStickY;
    e->Timestamp = mnsRecordingTimestamp(g);
    g.recording->events.push_back(std::move(e));
}

void mnsResetForTest()
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    mnsResetSyncForTest();
    // These locals take over the old objects so that their destructors run at the end of the
    // function, after the mutex is released.
    std::unique_ptr<MnsMacro> recording;
    std::shared_ptr<MnsMacroViewModel> list;
    {
        list = std::move(g.macroViewModel);
        std::lock_guard lock(g.mutex);
        g.historyViewModel.reset();
        g.playing.reset();
        // Raised rather than set to zero, so the next playback does not reuse the number of an
        // earlier one.
        ++g.playbackNumber;
        g.runningMacroIndex = -1;
        g.isMetadataReloadPending = false;
        g.isLogReloadPending = false;
        g.retiredViewModel.reset();
        g.timing = {};
        g.rootWindow = nullptr;
        g.backend = nullptr;
        g.lastKeyDownEvent.reset();
        g.lastButtonDownEvent.reset();
        recording = std::move(g.recording);
        g.recordedHeld.clear();
        g.mirroredHeld.clear();
        g.drivenHeld.clear();
        g.macroState = MNS_MACRO_STOPPED;
        g.isLeftButtonDown = false;
        g.ui = {};
        g.player = {};
        g.macroViewModel.reset();
        g.eventsCache.clear();
        g.isMetadataUnreadable = false;
        g.nextMacroId = 1;
    }
    g.isEditingShortcut = false;
    g.editedShortcut.clear();
    g.macroWindowHandle.clear();
    g.macroWindowMargin = 0;
    mnsResetSchedulerForTest();
}

// The name is passed on but not stored: without a face it is dropped, and a face set later does
// not learn it from here.
void mnsSetSelfInstanceDisplayName(const QString& name)
{
    if (MnsFace* face = mnsFace())
        face->displayNameChanged(name);
}
