/*
 * Keeps the state of a sync, in which one instance's input drives others, for both ends.
 * mnsStartSync and mnsStopSync make this instance a source and end that, sending packets to the
 * running peers; the handlers for other players' messages change the same state from the driven
 * side and pass mirrored input on only while this instance is driven. The instance monitor's
 * callback keeps the table of peers that starts and sends rely on. State, peers, clients and held
 * input sit in the shared globals under one mutex, and effects on the GUI are queued so that they
 * run without it.
 */
#include "mns/MnsSync.h"

#include "cld/Cld.h"
#include "conf/Conf.h"
#include "csm/Csm.h"
#include "imap/Imap.h"
#include "mns/MnsFace.h"
#include "mns/MnsGlobals.h"
#include "mns/MnsSyncSender.h"
#include "prpc/PlrRpc.h"
#include "ui/keys/UiInputTypes.h"
#include "ui/keys/UiKeyCodes.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"
#include "xpl/XlogThin.h"

#include <QVariant>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <utility>

namespace {

// The synthetic pointer of the driving instance's mouse.
constexpr int kDrivenSource = 1;

// Sync messages and input this instance did not take: another process can
// send them as often as it likes.
#define MNS_SYNC_REFUSED(...) XLOG_THIN(XLOG_MOD_MNS, XLOG_LEVEL_W, __VA_ARGS__)

// Counted in bytes: a name of 64 passes, one of 65 does not.
constexpr size_t kMaxInstanceNameLen = 64;

// ---- effects on the GUI thread ------------------------------------------------------------
// Queued while the macro mutex is held, so that they run in the order the
// entries decided them; they run without it.

void queueUi(std::function<void()> call) { mnsQueueOnGui(std::move(call)); }

// The extra data tells other instances this one's part in a sync: "Stopped", "Source" or, when
// driven, the name of its source. mnsOnInstanceStateChanged reads these same three forms.
void queueExtraData(std::string text)
{
    mnsQueueOnGui([text = std::move(text)] { csmSetExtraData(text); });
}

// The peer's row of the offered list: added or removed only when that
// changes whether it is listed, so that repeated reports list nobody twice.
void offer(MnsMacroScheduleGlobals& g, const std::string& name, bool listed)
{
    // A name without a row is ignored, so setPeer has to have added the peer first. offered
    // changes at once under the mutex, while the face hears of it later and may be gone by then.
    auto it = g.syncPeers.find(name);
    if (it == g.syncPeers.end() || it->second.offered == listed)
        return;
    MnsSyncPeer& peer = it->second;
    peer.offered = listed;
    mnsQueueOnGui([n = QString::fromStdString(name), listed] {
        if (MnsFace* face = mnsFace())
            face->syncPeerOffered(n, listed);
    });
}

// Sets a peer's role; a new peer only below MNS_SYNC_MAX_PEERS (false, logged).
bool setPeer(MnsMacroScheduleGlobals& g, const std::string& name, int role, const std::string& source)
{
    // Role 0 takes no part in a sync, 2 drives others, and 3 is driven by the peer or instance
    // named in source. The limit concerns new names only, so changing a known peer's role cannot
    // fail.
    auto it = g.syncPeers.find(name);
    if (it == g.syncPeers.end()) {
        if (g.syncPeers.size() >= MNS_SYNC_MAX_PEERS) {
            MNS_SYNC_REFUSED(
                "{}: refused: {} would be more than {} sync peers", "setPeer", name, MNS_SYNC_MAX_PEERS);
            return false;
        }
        it = g.syncPeers.emplace(name, MnsSyncPeer {}).first;
    }
    it->second.role = role;
    // Any role but 3 clears the source, so a freed peer is no longer found by a search for those
    // its old source drives.
    it->second.source = role == 3 ? source : std::string();
    return true;
}

// Ends this instance's part in a sync, whether driven or source; the caller holds the macro mutex.
// syncClients and the roles of the peers are left as they are, so callers that need them changed
// do that themselves.
void leaveSync(MnsMacroScheduleGlobals& g)
{
    // What the driving instance still held here is let go (on the GUI
    // thread, without the macro mutex).
    if (!g.drivenHeld.empty())
        mnsQueueOnGui([held = std::exchange(g.drivenHeld, {})] {
            // The exchange emptied drivenHeld when the call was queued, so a second end of the
            // sync releases nothing twice.
            for (const int code : held.keys)
                imapHandleEventKey(UI_KEY_UP, code, 0);
            // The map's keys are press types, and a release is the press type plus one, the
            // pairing noteDrivenButton uses too. The button is let go where it was pressed.
            for (const auto& [type, point] : held.buttons)
                imapHandleEventMouse(kDrivenSource, type + 1, static_cast<float>(point.first),
                    static_cast<float>(point.second), 0);
        });
    g.mirroredHeld.clear(); // no instance is driven any more
    g.syncState = MNS_SYNC_NONE;
    g.syncSource.clear();
    queueUi([] { mnsRootUpdateSyncUiState(false, false); });
    queueExtraData("Stopped");
}

// The peer's sender, made on its first message: every message to one peer
// goes through it, so a stop never overtakes the start or the input before it.
std::shared_ptr<MnsSyncSender> senderOf(MnsSyncPeer& peer, const std::string& name)
{
    // The sender stays in the peer's row after a sync ends, and syncClients shares the same object
    // while this instance drives the peer.
    if (!peer.sender)
        peer.sender = std::make_shared<MnsSyncSender>(name);
    return peer.sender;
}

// Only a running peer is sent to: a sender (and its thread) for a player
// that is not there would only wait for it.
void sendTo(MnsMacroScheduleGlobals& g, const std::string& name, std::vector<uint8_t> packet)
{
    // A packet for an unknown or stopped peer is dropped without a log line.
    auto it = g.syncPeers.find(name);
    if (it != g.syncPeers.end() && it->second.running)
        senderOf(it->second, name)->post(std::move(packet));
}

// Gives the first answer and the log line for every input handler. The state may change as soon as
// the mutex is released, so the key and mouse handlers ask again when they note the press.
bool drivenNow(const char* what)
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.mutex);
    if (g.syncState == MNS_SYNC_DRIVEN)
        return true;
    MNS_SYNC_REFUSED("{}: refused: this instance is not driven by another", what);
    return false;
}

// The driving instance's presses here, kept until their releases (the
// sync's end lets go of the rest); false once this instance is no longer
// driven.
bool noteDrivenKey(int code, bool down)
{
    // The state test and the note share one lock: a sync that ends later finds the press in
    // drivenHeld, and one that ended before makes this return false.
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.mutex);
    if (g.syncState != MNS_SYNC_DRIVEN)
        return false;
    if (down)
        g.drivenHeld.keys.insert(code);
    else
        g.drivenHeld.keys.erase(code);
    return true;
}

// The position is kept for a press only, because leaveSync needs it to release the button there. A
// release type is one above its press, so it erases the entry of type - 1. A type that is neither
// changes nothing and still returns true.
bool noteDrivenButton(int type, double x, double y)
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.mutex);
    if (g.syncState != MNS_SYNC_DRIVEN)
        return false;
    if (mnsIsMouseButtonDown(type))
        g.drivenHeld.buttons[type] = { x, y };
    else if (mnsIsMouseButtonDown(type - 1))
        g.drivenHeld.buttons.erase(type - 1);
    return true;
}

// Both ends belong to the range: 0 and 100 pass, while -0.1, 100.1, infinity and NaN do not.
bool finitePercent(double v) { return std::isfinite(v) && v >= 0.0 && v <= 100.0; }

// The locked half of mnsUpdateSelfStateOnInstanceStopped.
void selfStateOnInstanceStopped(MnsMacroScheduleGlobals& g, const std::string& name)
{
    // A driven instance ends its sync only when its own source goes; the loss of any other peer
    // leaves it driven.
    if (g.syncState == MNS_SYNC_DRIVEN && g.syncSource == name) {
        XLOGI(XLOG_MOD_MNS, "{}: the source {} is gone", "mnsUpdateSelfStateOnInstanceStopped", name);
        leaveSync(g);
        return;
    }
    if (g.syncState != MNS_SYNC_SOURCE && g.syncState != MNS_SYNC_PAUSED)
        return;
    auto it = std::find_if(g.syncClients.begin(), g.syncClients.end(),
        [&](const std::shared_ptr<MnsSyncSender>& c) { return c->instance() == name; });
    if (it != g.syncClients.end()) {
        const std::string endpoint = "plr_" + name;
        XLOGI(XLOG_MOD_MNS, "Before erasing {}", endpoint);
        g.syncClients.erase(it);
        XLOGI(XLOG_MOD_MNS, "After erasing {}", endpoint);
        offer(g, name, false);
    }
    // A source whose last client is gone ends its sync, while one with clients left goes on
    // driving them.
    if (g.syncClients.empty())
        leaveSync(g);
}

} // namespace

// Accepts ASCII letters, digits, "_", "-" and ".", but no "." at the start. Blanks are refused,
// which matters because a blank separates the names in a start message.
bool mnsIsPlainInstanceName(const std::string& name)
{
    if (name.empty() || name.size() > kMaxInstanceNameLen || name[0] == '.')
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
            || c == '-' || c == '.';
    });
}

// ---- start-up ----------------------------------------------------------------------------------

void mnsInitSync()
{
    // "Stopped" is what other instances read as free to be offered as a target.
    csmSetExtraData("Stopped");
    csmSetStateCallback(mnsOnInstanceStateChanged);
}

void mnsResetSyncForTest()
{
    xlogThinReset(); // each test sees its first refusals
    MnsMacroScheduleGlobals& g = mnsGlobals();
    // Declared before the lock, so they are destroyed after it is released; senders whose last
    // reference is held here then go without the macro mutex.
    std::vector<std::shared_ptr<MnsSyncSender>> clients;
    std::map<std::string, MnsSyncPeer> peers;
    std::lock_guard lock(g.mutex);
    g.syncState = MNS_SYNC_NONE;
    g.syncSource.clear();
    peers = std::move(g.syncPeers);
    g.syncPeers.clear();
    clients = std::move(g.syncClients);
    g.syncClients.clear();
    g.syncViewModel.reset();
}

// ---- the user's side --------------------------------------------------------------------------

void mnsStartSync(const QVariant& targets)
{
    std::vector<std::string> names;
    for (const QString& name : targets.toStringList())
        names.push_back(name.toStdString());
    mnsStartSync(names);
}

// Makes this instance the source and tells every running peer, not just the targets, so that the
// others can take the source and its targets off their lists too. Targets that are not running are
// passed over and get no client. It works only from MNS_SYNC_NONE: a source, paused or not, and a
// driven instance are refused.
void mnsStartSync(const std::vector<std::string>& targets)
{
    std::string joined;
    std::string commaJoined;
    for (const std::string& t : targets) {
        // The targets "A1" and "B2" become "A1 B2" for the packet and "A1,B2" for the statistics.
        joined += (joined.empty() ? "" : " ") + t;
        commaJoined += (commaJoined.empty() ? "" : ",") + t;
    }
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::function<std::string()> currentPackage;
    std::string own;
    {
        std::lock_guard lock(g.mutex);
        if (g.syncState != MNS_SYNC_NONE) {
            XLOGW(XLOG_MOD_MNS, "{}: refused in sync state {}", __func__, static_cast<int>(g.syncState));
            return;
        }
        own = g.instanceName;
        // Set under the same lock as the test above, so two starts at once cannot both pass.
        g.syncState = MNS_SYNC_SOURCE;
        g.mirroredHeld.clear();
        queueExtraData("Source");
        queueUi([] { mnsRootUpdateSyncUiState(true, true); });
        for (auto& [name, peer] : g.syncPeers) {
            if (!peer.running)
                continue;
            std::shared_ptr<MnsSyncSender> sender = senderOf(peer, name);
            // Posted before the sender joins syncClients, so the start is ahead of any input
            // mirrored to that client.
            sender->post(plrMnsSyncStartPacket(own.c_str(), joined.c_str()));
            if (std::find(targets.begin(), targets.end(), name) == targets.end())
                continue;
            // The name is in the table already, so setPeer inserts nothing and the loop over
            // syncPeers stays valid.
            setPeer(g, name, 3, own);
            g.syncClients.push_back(std::move(sender));
        }
        XLOGI(XLOG_MOD_MNS, "{}: {} drives {} of {} targets", __func__, own, g.syncClients.size(),
            targets.size());
        // Only copied here; the function is called after the block, when the mutex is free.
        currentPackage = g.player.currentPackage;
    }
    cldSendSyncStats(currentPackage ? currentPackage() : std::string(), confGetInstance(), commaJoined);
}

void mnsStopSync()
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.mutex);
    if (g.syncState != MNS_SYNC_SOURCE && g.syncState != MNS_SYNC_PAUSED) {
        XLOGD(XLOG_MOD_MNS, "{}: not a source", __func__);
        return;
    }
    // The driven instances let go of what they hold before they stop.
    mnsMirrorHeldReleases(g);
    // leaveSync empties mirroredHeld, so it has to come after the releases have been mirrored.
    leaveSync(g);
    // Every running peer had the start, so every one gets the stop. Through each peer's one sender
    // it arrives after the input posted before it.
    for (auto& [name, peer] : g.syncPeers) {
        sendTo(g, name, plrMnsSyncStopPacket(g.instanceName.c_str()));
        if (peer.role == 3 && peer.source == g.instanceName)
            setPeer(g, name, 0, {});
    }
    g.syncClients.clear();
    XLOGI(XLOG_MOD_MNS, "{}: stopped", __func__);
}

// Switches a source between active and paused. The clients and the peers' roles stay, so resuming
// needs no new start; in any other state nothing happens.
void mnsOnSyncPauseResume()
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.mutex);
    if (g.syncState != MNS_SYNC_SOURCE && g.syncState != MNS_SYNC_PAUSED)
        return;
    g.syncState = g.syncState == MNS_SYNC_SOURCE ? MNS_SYNC_PAUSED : MNS_SYNC_SOURCE;
    XLOGI(XLOG_MOD_MNS, "{}: {}", __func__, g.syncState == MNS_SYNC_PAUSED ? "paused" : "resumed");
    queueUi([] { mnsRootPauseResumeSync(); });
}

void mnsOnSyncPauseResumeShortcut()
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    {
        std::lock_guard lock(g.mutex);
        // A driven instance does not pause by itself: it asks its source, which holds the state
        // for the whole sync.
        if (g.syncState == MNS_SYNC_DRIVEN) {
            sendTo(g, g.syncSource, plrMnsSyncPauseResumePacket());
            return;
        }
    }
    // Called after the block has given the mutex back, since mnsOnSyncPauseResume locks it again.
    // That function tests the state anew, so a change in between does no harm.
    mnsOnSyncPauseResume();
}

void mnsRefreshSyncInstances()
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.mutex);
    // Queued like the offers, so the face refreshes its names after the list changes decided
    // earlier.
    mnsQueueOnGui([] {
        if (MnsFace* face = mnsFace())
            face->syncNamesChanged();
    });
}

// ---- messages of other players -----------------------------------------------------------

void mnsOnSyncStart(const std::string& source, const std::string& targets)
{
    // The targets, split at every blank; empty parts name nobody.
    std::vector<std::string> names;
    // "A1  B2" with two blanks gives "A1", "" and "B2", and an empty text gives one empty part;
    // the loop always adds at least one.
    for (size_t start = 0;;) {
        const size_t end = targets.find(' ', start);
        names.push_back(targets.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // One malformed name refuses the whole message, so no part of it reaches the state. Empty
    // parts are let through here and skipped later.
    const bool plain = mnsIsPlainInstanceName(source)
        && std::all_of(names.begin(), names.end(),
            [](const std::string& n) { return n.empty() || mnsIsPlainInstanceName(n); });
    if (!plain) {
        MNS_SYNC_REFUSED("{}: refused: not instance names: {} {}", __func__, xlogEscapeCut(source),
            xlogEscapeCut(targets));
        return;
    }
    // Read before the macro mutex: the configuration has a lock of its own.
    const std::set<std::string> configured = confGetInstanceNames();
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.mutex);
    const std::string& own = g.instanceName;
    if (source == own) {
        MNS_SYNC_REFUSED("{}: refused: a start in this instance's own name", __func__);
        return;
    }
    // The source must have been reported ready by the monitor. A start that comes earlier is
    // refused, and the peer's role then follows from the extra data in its next report.
    const auto known = g.syncPeers.find(source);
    if (known == g.syncPeers.end() || !known->second.running) {
        MNS_SYNC_REFUSED("{}: refused: the source {} is not a running instance", __func__, source);
        return;
    }
    if (std::find(names.begin(), names.end(), own) != names.end()) {
        // A source cannot be driven at the same time, and a driven instance keeps its first
        // source. A repeated start from that same source passes and sets the same state again.
        if (g.syncState == MNS_SYNC_SOURCE || g.syncState == MNS_SYNC_PAUSED
            || (g.syncState == MNS_SYNC_DRIVEN && g.syncSource != source)) {
            MNS_SYNC_REFUSED("{}: refused: {} names this instance while it is {}", __func__, source,
                g.syncState == MNS_SYNC_DRIVEN ? "driven by " + g.syncSource : std::string("a source"));
            return;
        }
        XLOGI(XLOG_MOD_MNS, "{}: driven by {}", __func__, source);
        g.syncState = MNS_SYNC_DRIVEN;
        g.syncSource = source;
        queueExtraData(source);
        mnsQueueOnGui([] { imapEnableKeyMapping(true); });
        queueUi([] { mnsRootUpdateSyncUiState(true, false); });
        queueUi([] { mnsRootCloseSyncWindow(); });
    }
    // Reached also when this instance is not a target: it still notes who drives whom, so that
    // busy instances are not offered.
    setPeer(g, source, 2, {});
    offer(g, source, false);
    for (const std::string& name : names) {
        if (name.empty() || name == own)
            continue;
        if (!g.syncPeers.count(name) && !configured.count(name))
            continue; // no instance of this machine: no peer
        // When the table is full the peer is not added, and there is then no row to take off the
        // list.
        if (setPeer(g, name, 3, source))
            offer(g, name, false);
    }
}

void mnsOnSyncStop(const std::string& source)
{
    if (!mnsIsPlainInstanceName(source)) {
        MNS_SYNC_REFUSED("{}: refused: not an instance name: {}", __func__, xlogEscapeCut(source));
        return;
    }
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.mutex);
    if (source == g.instanceName) {
        MNS_SYNC_REFUSED("{}: refused: a stop in this instance's own name", __func__);
        return;
    }
    // A stop from an instance other than the current source leaves this one driven; only the table
    // below changes.
    if (g.syncState == MNS_SYNC_DRIVEN && g.syncSource == source) {
        XLOGI(XLOG_MOD_MNS, "{}: {} ended the sync", __func__, source);
        leaveSync(g);
    }
    setPeer(g, source, 0, {});
    offer(g, source, true);
    // The peers this source drove are free again and return to the list. setPeer only changes rows
    // that exist, so the loop stays valid.
    for (auto& [name, peer] : g.syncPeers) {
        if (peer.role == 3 && peer.source == source) {
            setPeer(g, name, 0, {});
            offer(g, name, true);
        }
    }
}

// ---- the mirrored input ------------------------------------------------------------------

bool mnsOnSyncKeyInput(int key, bool down)
{
    if (!drivenNow(__func__))
        return false;
    // The engine keeps every key held: only the player's own key codes.
    if (key <= UI_KEY_UNDEFINED || key >= UI_KEY_COUNT) {
        MNS_SYNC_REFUSED("{}: refused: key code {}", __func__, key);
        return false;
    }
    // Noted before it is handed on, so drivenHeld knows each press the engine gets from here. A
    // sync that ended in between counts as handled, not as bad input.
    if (!noteDrivenKey(key, down))
        return true; // the sync ended meanwhile
    imapHandleEventKey(down ? 1 : 2, key, 0);
    return true;
}

bool mnsOnSyncMouseInput(int type, double xPercent, double yPercent, int delta)
{
    if (!drivenNow(__func__))
        return false;
    // NaN and infinite positions fail finitePercent, so neither the kept press positions nor the
    // engine ever sees them.
    if (type < UiMouseMove || type > UiMouseWheel || !finitePercent(xPercent) || !finitePercent(yPercent)) {
        MNS_SYNC_REFUSED("{}: refused: mouse event {} at {}, {}", __func__, type, xPercent, yPercent);
        return false;
    }
    if (!noteDrivenButton(type, xPercent, yPercent))
        return true; // the sync ended meanwhile
    imapHandleEventMouse(
        kDrivenSource, type, static_cast<float>(xPercent), static_cast<float>(yPercent), delta);
    return true;
}

bool mnsOnSyncImeInput(const std::string& text)
{
    if (!drivenNow(__func__))
        return false;
    // Text has no release, so nothing is noted for the end of the sync.
    return imapSendText(text) == 0;
}

bool mnsOnSyncUiInput(int code)
{
    if (!drivenNow(__func__))
        return false;
    // The accepted codes run from MNS_UI_BACK to MNS_UI_SHAKE, both included. The last one goes to
    // the engine directly, the others to mnsApplyUiEvent, whose answer is passed back.
    if (code < MNS_UI_BACK || code > MNS_UI_SHAKE) {
        MNS_SYNC_REFUSED("{}: refused: UI event {}", __func__, code);
        return false;
    }
    if (code == MNS_UI_SHAKE) {
        imapShake();
        return true;
    }
    return mnsApplyUiEvent(code);
}

bool mnsOnSyncVolumeInput(bool mute, int level, int maxLevel)
{
    if (!drivenNow(__func__))
        return false;
    // The level is relative to the sender's own maximum, so both are checked together: 0 of 15 and
    // 15 of 15 pass, 16 of 15 and 0 of 0 do not.
    if (maxLevel <= 0 || level < 0 || level > maxLevel) {
        MNS_SYNC_REFUSED("{}: refused: volume {} of {}", __func__, level, maxLevel);
        return false;
    }
    return mnsApplyVolume(mute, level, maxLevel);
}

namespace {

// Whole records with finite positions and known phases, or nothing.
bool touchRecords(const uint8_t* bytes, size_t length, std::vector<ImapTouchEvent>& out)
{
    // The bytes are copied straight into the structs, so the build stops if the struct's size and
    // the record length of the message drift apart.
    static_assert(sizeof(ImapTouchEvent) == MNS_SYNC_TOUCH_RECORD_LEN);
    if (!bytes || length == 0 || length % MNS_SYNC_TOUCH_RECORD_LEN != 0
        || length / MNS_SYNC_TOUCH_RECORD_LEN > MNS_SYNC_MAX_TOUCH_RECORDS)
        return false;
    out.resize(length / MNS_SYNC_TOUCH_RECORD_LEN);
    // A copy instead of a cast, because bytes need not be aligned for ImapTouchEvent.
    std::memcpy(out.data(), bytes, length);
    // One bad record refuses the whole batch. out is filled by then, so callers must not use it
    // after false.
    return std::all_of(out.begin(), out.end(), [](const ImapTouchEvent& t) {
        return std::isfinite(t.x) && std::isfinite(t.y) && t.phase >= IMAP_TOUCH_PRESSED
            && t.phase <= IMAP_TOUCH_STATIONARY;
    });
}

} // namespace

bool mnsOnSyncTouchInput(const uint8_t* bytes, size_t length)
{
    if (!drivenNow(__func__))
        return false;
    std::vector<ImapTouchEvent> points;
    if (!touchRecords(bytes, length, points)) {
        MNS_SYNC_REFUSED("{}: refused: {} bytes are not whole touch records", __func__, length);
        return false;
    }
    imapHandleEventMultiTouch(points);
    return true;
}

bool mnsOnSyncTabletInput(const uint8_t* bytes, size_t length)
{
    if (!drivenNow(__func__))
        return false;
    std::vector<ImapTouchEvent> point;
    // The length is tested first: one whole record is required, which also guarantees that
    // point[0] exists.
    if (length != MNS_SYNC_TOUCH_RECORD_LEN || !touchRecords(bytes, length, point)) {
        MNS_SYNC_REFUSED("{}: refused: {} bytes are not one pen record", __func__, length);
        return false;
    }
    imapHandleEventTouch(point[0]);
    return true;
}

// ---- the instance-state monitor ----------------------------------------------------------

void mnsOnInstanceStateChanged(const std::string& name, int state, const std::string& extraData)
{
    if (!mnsIsPlainInstanceName(name)) {
        MNS_SYNC_REFUSED("{}: refused: not an instance name: {}", __func__, xlogEscapeCut(name));
        return;
    }
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.mutex);
    if (name == g.instanceName)
        return;
    // A ready report adds the peer or updates its role from the extra data; any other state is
    // treated as the instance having left.
    if (state == CSM_STATE_READY) {
        if (!g.syncPeers.count(name) && !setPeer(g, name, 0, {}))
            return;
        g.syncPeers[name].running = true;
        // "Stopped" and "Source" would themselves pass as plain instance names, so they have to be
        // compared before the name test.
        if (extraData == "Stopped") {
            setPeer(g, name, 0, {});
            offer(g, name, true);
        } else if (extraData == "Source") {
            setPeer(g, name, 2, {});
            offer(g, name, false); // a start that did not reach this instance
        } else if (mnsIsPlainInstanceName(extraData)) {
            setPeer(g, name, 3, extraData);
            offer(g, name, false);
        } else {
            MNS_SYNC_REFUSED("{}: refused: {} is driven by {}", __func__, name, xlogEscapeCut(extraData));
        }
        return;
    }
    auto it = g.syncPeers.find(name);
    if (it == g.syncPeers.end())
        return;
    // Runs while the peer's row still exists, because it may take the peer off the offered list
    // and offer needs the row for that.
    selfStateOnInstanceStopped(g, name);
    // A copy, since the row is erased below while its role and source are still needed. It is
    // taken after the call above, so offered is up to date.
    const MnsSyncPeer gone = it->second;
    if (gone.offered)
        offer(g, name, false);
    g.syncPeers.erase(name);
    XLOGI(XLOG_MOD_MNS, "{}: {} left (state {}, role {})", __func__, name, state, gone.role);
    // When a source leaves, the peers it drove are free again and can be offered.
    if (gone.role == 2) {
        for (auto& [peerName, peer] : g.syncPeers) {
            if (peer.role == 3 && peer.source == name) {
                setPeer(g, peerName, 0, {});
                offer(g, peerName, true);
            }
        }
    } else if (gone.role == 3) {
        const std::string& s = gone.source;
        // A source is taken to be done once no remaining peer names it. If S drives A and B, the
        // loss of A changes nothing, as B still names S; when B goes too, S is set to role 0 and
        // offered. This instance itself is left out, and nothing is concluded while it is driven.
        const bool stillDrives = std::any_of(g.syncPeers.begin(), g.syncPeers.end(),
            [&](const auto& entry) { return entry.second.source == s; });
        if (s != g.instanceName && !stillDrives && g.syncState != MNS_SYNC_DRIVEN) {
            setPeer(g, s, 0, {});
            offer(g, s, true);
        }
    }
}

// Takes the mutex around the shared half. mnsOnInstanceStateChanged calls that half directly,
// because it holds the mutex already.
void mnsUpdateSelfStateOnInstanceStopped(const std::string& name)
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.mutex);
    selfStateOnInstanceStopped(g, name);
}

// Copies everything under one lock, so state, source, targets and peers belong to the same moment
// and can be read afterwards without it.
MnsSyncStatus mnsGetSyncState()
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.mutex);
    MnsSyncStatus s;
    s.state = g.syncState;
    s.source = g.syncSource;
    for (const auto& client : g.syncClients)
        s.targets.push_back(client->instance());
    for (const auto& [name, peer] : g.syncPeers)
        s.peers.push_back({ name, peer.role, peer.source });
    return s;
}
