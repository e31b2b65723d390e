#include "csm/Csm.h"

#include "conf/Conf.h"
#include "csm/client/CsmRpc.h"
#include "ipc/Ipc.h"
#include "ipc/IpcPacket.h"
#include "utl/UtlNames.h"
#include "xpl/Xerr.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"
#include "xpl/XlogThin.h"
#include "xpl/Xmutex.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// One other instance.
struct CsmPeer {
    std::string name;
    int state = CSM_STATE_RUNNING;
    std::string extraData; // the last state message's
    XmutexNamed statusMutex;
    // Shared with send jobs still queued, so that the poll may replace it
    // while a job that holds the old one has not run yet.
    std::shared_ptr<IpcClient> client;
};

// The one monitor record of the process; everything guarded by mutex.
struct CsmMonitor {
    std::vector<std::unique_ptr<CsmPeer>> peers;
    std::string ownName;
    int ownState = CSM_STATE_STARTING;
    std::string extraData = "Stopped";
    std::recursive_mutex mutex;
    CsmStateClbk callback;
    bool started = false;
    bool exiting = false; // the process is ending: the poll stops
    // The configuration file as the monitor last read it: a state message of
    // an instance not configured then reloads it only when it changed since.
    std::string confStamp;
    // Messages of instances that cannot become peers.
    XlogLimit ignored;
};

// Never destroyed: the detached monitor thread may still run while the
// process ends.
CsmMonitor& monitor()
{
    static CsmMonitor* m = new CsmMonitor;
    return *m;
}

// Runs at exit, before the statics the poll uses are destroyed: waits for a
// poll in progress and keeps later ones from starting.
void stopPollingAtExit()
{
    std::lock_guard<std::recursive_mutex> lock(monitor().mutex);
    monitor().exiting = true;
}

std::atomic<int> gPollMs { CSM_POLL_INTERVAL_MS };

std::shared_ptr<IpcClient> newClient(const std::string& instance)
{
    return std::shared_ptr<IpcClient>(ipcClientCreate(utlObjectName("plr_" + instance)));
}

// Whether another thread or process holds the status mutex; a failed test
// counts as held.
bool statusHeld(CsmPeer& peer)
{
    if (!peer.statusMutex.try_lock())
        return true;
    peer.statusMutex.unlock();
    return false;
}

// What tells one version of the configuration file from another: a commit
// replaces the file (a new inode), an edit changes its size or time.
std::string confFileStamp()
{
    struct stat st;
    const std::string path = confGetPath();
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return {};
    return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":"
        + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// Whether instance is configured; the configuration is read again (once per
// change of the file) for an instance created after it was last read.
bool configured(CsmMonitor& m, const std::string& instance)
{
    if (confGetInstanceNames().count(instance))
        return true;
    std::string stamp = confFileStamp();
    if (stamp.empty() || stamp == m.confStamp)
        return false;
    m.confStamp = std::move(stamp);
    confReload();
    return confGetInstanceNames().count(instance) > 0;
}

std::unique_ptr<CsmPeer> createPeer(const std::string& name)
{
    auto peer = std::make_unique<CsmPeer>();
    peer->name = name;
    peer->client = newClient(name);
    peer->statusMutex.init(utlGlobalObjectName("plr_" + name + "_status"));
    peer->state = statusHeld(*peer) ? CSM_STATE_RUNNING : CSM_STATE_STOPPED;
    return peer;
}

// Sends the own state to one peer from the application's thread: at once when
// the caller is that thread, else queued there. state: the state to send, or
// none for the own state as it is when the job runs. The own name and extra
// text are always read when the job runs.
void queueSend(std::shared_ptr<IpcClient> client, std::optional<int> state)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        XLOGE(XLOG_MOD_CSM, "{}: no application object, state message not sent", "csmSendState");
        return;
    }
    QMetaObject::invokeMethod(
        app,
        [client = std::move(client), state] {
            CsmMonitor& m = monitor();
            std::string name, extra;
            int sendState;
            {
                std::lock_guard<std::recursive_mutex> lock(m.mutex);
                name = m.ownName;
                extra = m.extraData;
                sendState = state.value_or(m.ownState);
            }
            csmOnInstanceStateChangedRpc(client.get(), name.c_str(), sendState, extra.c_str());
        },
        Qt::AutoConnection);
}

void pollOnce()
{
    CsmMonitor& m = monitor();
    std::lock_guard<std::recursive_mutex> lock(m.mutex);
    if (m.exiting)
        return;
    for (auto& peer : m.peers) {
        const bool held = statusHeld(*peer);
        if (held && peer->state == CSM_STATE_STOPPED) {
            peer->state = CSM_STATE_RUNNING;
            peer->client = newClient(peer->name);
            if (m.callback)
                m.callback(peer->name, CSM_STATE_RUNNING, m.extraData);
        } else if (!held && peer->state != CSM_STATE_STOPPED) {
            peer->state = CSM_STATE_STOPPED;
            if (m.callback)
                m.callback(peer->name, CSM_STATE_STOPPED, m.extraData);
        }
    }
}

void monitorThread()
{
    bool announce;
    int state;
    {
        std::lock_guard<std::recursive_mutex> lock(monitor().mutex);
        announce = !monitor().ownName.empty();
        state = monitor().ownState;
    }
    // Starting, or the state the player reported before its monitor started
    // (a guest that boots faster than the player's modules start).
    if (announce)
        csmBroadcastState(state, {});
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(gPollMs.load()));
        pollOnce();
    }
}

} // namespace

int csmInit(const std::string& ownName)
{
    CsmMonitor& m = monitor();
    {
        std::lock_guard<std::recursive_mutex> lock(m.mutex);
        if (m.started) {
            XLOGE(XLOG_MOD_CSM, "{}: already started for {}", __func__, m.ownName);
            return XERR_ALREADY;
        }
        m.started = true;
        m.ownName = ownName;
        m.confStamp = confFileStamp();
        for (const std::string& name : confGetInstanceNames()) {
            if (name == ownName)
                continue;
            if (m.peers.size() >= CSM_MAX_PEERS) {
                XLOGE(XLOG_MOD_CSM, "{}: more than {} configured instances; the others are not followed",
                    __func__, CSM_MAX_PEERS);
                break;
            }
            m.peers.push_back(createPeer(name));
        }
    }
    std::atexit(stopPollingAtExit);
    // The thread serves the process until it ends.
    std::thread(monitorThread).detach();
    return 0;
}

void csmBroadcastState(int state, std::vector<std::string> skip)
{
    CsmMonitor& m = monitor();
    std::lock_guard<std::recursive_mutex> lock(m.mutex);
    m.ownState = state;
    for (auto& peer : m.peers) {
        if (peer->state == CSM_STATE_STOPPED)
            continue;
        if (state == CSM_STATE_STOPPING && std::find(skip.begin(), skip.end(), peer->name) != skip.end())
            continue;
        queueSend(peer->client, state);
    }
}

std::vector<CsmInstanceState> csmGetInstanceStates()
{
    CsmMonitor& m = monitor();
    std::lock_guard<std::recursive_mutex> lock(m.mutex);
    std::vector<CsmInstanceState> out;
    out.reserve(m.peers.size());
    for (const auto& peer : m.peers)
        out.push_back({ peer->name, peer->state });
    return out;
}

void csmSetStateCallback(CsmStateClbk callback)
{
    CsmMonitor& m = monitor();
    std::lock_guard<std::recursive_mutex> lock(m.mutex);
    m.callback = std::move(callback);
    // What a callback set after the peers' first messages would have missed
    // (a player's answers to its start may come before its modules set it).
    if (m.callback) {
        for (const auto& peer : m.peers)
            m.callback(peer->name, peer->state, peer->extraData);
    }
}

void csmSetExtraData(const std::string& text)
{
    CsmMonitor& m = monitor();
    std::lock_guard<std::recursive_mutex> lock(m.mutex);
    m.extraData = text;
}

bool csmDecode(IpcConnection*, const uint8_t* data, uint32_t dataLen, void*, uint32_t)
{
    static const char* const fn = "csmDecode";
    if (!data || dataLen < 8) {
        XLOGE(XLOG_MOD_CSM, "{}: invalid bufferLen: {}", fn, dataLen);
        return false;
    }
    const uint32_t opcode = data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
    if (opcode != CSM_RPC_INSTANCE_STATE) {
        XLOGE(XLOG_MOD_CSM, "{}: invalid opcode: {}", fn, opcode);
        return false;
    }
    // Every field is read only after it was found inside the packet.
    IpcPacketReader reader(data, dataLen);
    const char* name = nullptr;
    const char* extra = nullptr;
    uint32_t nameLen = 0, extraLen = 0;
    int32_t state = 0;
    if (!reader.readString(name, nameLen) || !reader.readInt(state) || !reader.readString(extra, extraLen)
        || !reader.atEnd()) {
        XLOGE(XLOG_MOD_CSM, "{}: malformed state message of {} bytes, field at offset {}", fn, dataLen,
            reader.offset());
        return false;
    }
    XLOGD(XLOG_MOD_CSM, "csmOnInstanceStateChanged ({}({}), {}, {}({}))", static_cast<const void*>(name),
        nameLen + 1, state, static_cast<const void*>(extra), extraLen + 1);
    csmOnInstanceStateChangedClbk(name, state, extra);
    XLOGD(XLOG_MOD_CSM, "csmOnInstanceStateChanged returning");
    return true;
}

void csmOnInstanceStateChangedClbk(const char* name, int state, const char* extraData)
{
    static const char* const fn = "csmOnInstanceStateChangedClbk";
    const std::string instance = name ? name : "";
    const std::string extra = extraData ? extraData : "";
    CsmMonitor& m = monitor();
    std::lock_guard<std::recursive_mutex> lock(m.mutex);
    auto it
        = std::find_if(m.peers.begin(), m.peers.end(), [&](const auto& p) { return p->name == instance; });
    if (it == m.peers.end()) {
        // Only configured instances become peers: each costs a lock file, its
        // descriptor and a client for good, and any process of the user can
        // name any text here.
        const char* why = nullptr;
        if (instance.empty())
            why = "names no instance";
        else if (instance == m.ownName)
            why = "names this instance";
        else if (!configured(m, instance))
            why = "names an instance that is not configured";
        else if (m.peers.size() >= CSM_MAX_PEERS)
            why = "would exceed the instances followed";
        if (why) {
            XLOG_LIMITED(m.ignored, XLOG_MOD_CSM, XLOG_LEVEL_W,
                "{}: ignoring a state message that {}: instance = {}, state = {}", fn, why,
                xlogEscapeCut(instance), state);
            return;
        }
        // An instance created after this player started.
        m.peers.push_back(createPeer(instance));
        it = std::prev(m.peers.end());
    }
    XLOGI(XLOG_MOD_CSM, "{}: instance = {}, state = {}, extraData = {}", fn, xlogEscapeCut(instance), state,
        xlogEscapeCut(extra));
    CsmPeer& peer = **it;
    if (!m.ownName.empty() && (peer.state == CSM_STATE_RUNNING || peer.state == CSM_STATE_STOPPED))
        queueSend(peer.client, std::nullopt);
    peer.state = state;
    peer.extraData = extra;
    if (m.callback)
        m.callback(instance, state, extra);
}

void csmSetPollIntervalMs(int ms) { gPollMs.store(ms > 0 ? ms : CSM_POLL_INTERVAL_MS); }
