// The server side: one thread per endpoint accepts connections of the own
// user, assembles packets and hands each whole packet to the decode function.
// The thread runs its own poll loop over the listening socket and the
// connections; nothing of it depends on an event loop.

#include "ipc/IpcServerThread.h"

#include "ipc/IpcPacket.h"
#include "xpl/Xerr.h"
#include "xpl/Xlog.h"
#include "xpl/XlogThin.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<long> gAcceptedUid { -1 };
thread_local const std::string* tServing = nullptr;

// Bytes read from a connection at a time.
constexpr size_t kReadChunk = 64 * 1024;

enum class Existing { None, Removed, Live };

// A socket file left by a process that ended without closing its server is
// removed; one that a live server answers on is left alone.
Existing clearStaleSocket(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return Existing::None;
    if (S_ISSOCK(st.st_mode)) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return Existing::None;
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
        const int err = errno;
        ::close(fd);
        if (rc == 0 || err == EAGAIN)
            return Existing::Live;
        if (err != ECONNREFUSED)
            return Existing::None;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        XLOGW(XLOG_MOD_IPC, "cannot remove stale socket {}: {}", path, std::strerror(errno));
        return Existing::None;
    }
    XLOGI(XLOG_MOD_IPC, "removed stale socket {}", path);
    return Existing::Removed;
}

// One accepted connection and the packet being assembled on it.
struct Connection {
    int fd = -1;
    IpcConnection peer;
    std::vector<uint8_t> in; // received bytes not decoded yet
    std::vector<uint8_t> out; // reply bytes the socket did not take yet
    size_t outPos = 0;
    bool proven = false; // it has sent a whole packet
    Clock::time_point progress; // accepted, or its last whole packet or reply
};

} // namespace

struct IpcServerLoop {
    IpcServerThread& owner;
    std::string path;
    ino_t inode = 0; // of the socket file this server made
    int listenFd = -1;
    int wakeFd = -1;
    std::thread thread;

    std::mutex startMutex;
    std::condition_variable started;
    bool listening = false;

    std::vector<std::unique_ptr<Connection>> conns;
    std::vector<uint8_t> readBuf = std::vector<uint8_t>(kReadChunk);
    // Accepting failed for want of resources: the listening socket rests
    // until retryAt. The failed attempts are counted until the backlog has
    // been emptied, for the log.
    bool acceptPaused = false;
    Clock::time_point retryAt;
    uint64_t failedAccepts = 0;
    uint64_t lastSerial = 0; // of the last connection accepted
    XlogLimit overLimit;
    XlogLimit refused;
    XlogLimit stalled;

    explicit IpcServerLoop(IpcServerThread& o)
        : owner(o)
    {
    }

    const std::string& name() const { return owner.serverName; }

    bool listen();
    void run();
    void acceptAll();
    bool admit(int fd);
    void drop(size_t index);
    bool readFrom(Connection& c);
    bool decodeBuffered(Connection& c, const uint8_t* data, size_t len, size_t& used);
    bool flushOut(Connection& c);
    void closeAll();
    bool stalling(const Connection& c) const { return !c.proven || !c.in.empty() || !c.out.empty(); }
    int closeStalled(Clock::time_point now);
    bool makeRoom();
};

bool IpcServerLoop::listen()
{
    path = ipcServerEndpointPath(name());
    const char* why = nullptr;
    int err = 0;
    if (path.empty()) {
        why = "invalid server name or no pipes folder";
        err = EINVAL;
    } else if (clearStaleSocket(path) == Existing::Live) {
        why = "another server listens on it";
        err = EADDRINUSE;
    } else {
        listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        struct stat st;
        if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0
            || ::chmod(path.c_str(), 0700) != 0 || ::listen(listenFd, SOMAXCONN) != 0
            || ::lstat(path.c_str(), &st) != 0) {
            err = errno;
            why = std::strerror(err);
        } else {
            inode = st.st_ino;
        }
    }
    if (why) {
        XLOGE(XLOG_MOD_IPC, "IpcServer Failed to listen on {}, error: {}({})", name(), err, why);
        return false;
    }
    return true;
}

// Only processes of the server's own user may talk to it; the peer is read
// once, when the connection is accepted.
bool IpcServerLoop::admit(int fd)
{
    ucred cred {};
    socklen_t len = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        XLOG_LIMITED(refused, XLOG_MOD_IPC, XLOG_LEVEL_W, "{}: cannot read peer credentials on server {}: {}",
            "ipcHandleNewConnection", name(), std::strerror(errno));
        return false;
    }
    const long accepted = gAcceptedUid.load();
    const uid_t want = accepted >= 0 ? static_cast<uid_t>(accepted) : ::geteuid();
    if (cred.uid != want) {
        XLOG_LIMITED(refused, XLOG_MOD_IPC, XLOG_LEVEL_W,
            "{}: refusing connection of pid {} uid {} on server {}", "ipcHandleNewConnection", cred.pid,
            cred.uid, name());
        return false;
    }
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->peer.serial = ++lastSerial;
    c->peer.pid = cred.pid;
    c->peer.uid = static_cast<long>(cred.uid);
    c->progress = Clock::now();
    XLOGD(XLOG_MOD_IPC, "{}: New connection received for server {} from pid {}", "ipcHandleNewConnection",
        name(), cred.pid);
    conns.push_back(std::move(c));
    return true;
}

void IpcServerLoop::acceptAll()
{
    static const char* const fn = "ipcHandleNewConnection";
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            const int err = errno;
            if (err == EINTR || err == ECONNABORTED)
                continue;
            if (err == EAGAIN || err == EWOULDBLOCK) {
                // The backlog is empty: whatever waited has been taken.
                if (failedAccepts) {
                    XLOGW(XLOG_MOD_IPC, "{}: server {} accepts connections again after {} failed attempts",
                        fn, name(), failedAccepts);
                    failedAccepts = 0;
                }
                return;
            }
            // Out of descriptors or memory: the endpoint stays; the pending
            // connections wait in the backlog until the next attempt.
            if (failedAccepts++ == 0)
                XLOGE(XLOG_MOD_IPC,
                    "{}: cannot accept a connection on server {}: {}({}); the endpoint stays and accepting "
                    "resumes once resources are free",
                    fn, name(), err, std::strerror(err));
            acceptPaused = true;
            retryAt = Clock::now() + std::chrono::milliseconds(IPC_ACCEPT_RETRY_MS);
            return;
        }
        if (conns.size() >= static_cast<size_t>(IPC_MAX_CONNECTIONS) && !makeRoom()) {
            ::close(fd);
            XLOG_LIMITED(overLimit, XLOG_MOD_IPC, XLOG_LEVEL_W,
                "{}: server {} holds its limit of {} connections; a new one is closed", fn, name(),
                IPC_MAX_CONNECTIONS);
            continue;
        }
        if (!admit(fd))
            ::close(fd);
    }
}

// At the limit: closes the oldest connection that has not sent a whole packet
// yet, so that a new peer is not locked out by connections that hold a slot
// without using it. False when every connection has.
bool IpcServerLoop::makeRoom()
{
    size_t oldest = conns.size();
    for (size_t k = 0; k < conns.size(); ++k)
        if (!conns[k]->proven && (oldest == conns.size() || conns[k]->progress < conns[oldest]->progress))
            oldest = k;
    if (oldest == conns.size())
        return false;
    XLOG_LIMITED(stalled, XLOG_MOD_IPC, XLOG_LEVEL_W,
        "{}: server {} holds its limit of {} connections; one that sent no packet is closed for a new one",
        "ipcHandleNewConnection", name(), IPC_MAX_CONNECTIONS);
    drop(oldest);
    return true;
}

// Closes every connection stalled for the stall bound; the time in ms until
// the next one would be due, or -1 when none is at risk.
int IpcServerLoop::closeStalled(Clock::time_point now)
{
    const auto bound = std::chrono::milliseconds(ipcStallMs());
    int next = -1;
    for (size_t k = conns.size(); k-- > 0;) {
        const Connection& c = *conns[k];
        if (!stalling(c))
            continue;
        const auto due = c.progress + bound;
        if (now >= due) {
            XLOG_LIMITED(stalled, XLOG_MOD_IPC, XLOG_LEVEL_W,
                "{}: server {} closes a connection of pid {} stalled for {} ms ({})", "ipcReadCommand",
                name(), c.peer.pid, bound.count(),
                !c.out.empty()      ? "its reply is not read"
                    : !c.in.empty() ? "inside a packet"
                                    : "nothing sent");
            drop(k);
            continue;
        }
        const int left = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
        next = next < 0 ? left : std::min(next, left);
    }
    return next;
}

void IpcServerLoop::drop(size_t index)
{
    XLOGD(
        XLOG_MOD_IPC, "{} called for serverName {} fd {}", "ipcDestroyConnection", name(), conns[index]->fd);
    ::close(conns[index]->fd);
    conns[index] = std::move(conns.back());
    conns.pop_back();
}

// Writes what is left of the connection's reply; false when the connection
// failed. Leaves the rest for the next POLLOUT when the socket is full.
bool IpcServerLoop::flushOut(Connection& c)
{
    while (c.outPos < c.out.size()) {
        const ssize_t n
            = ::send(c.fd, c.out.data() + c.outPos, c.out.size() - c.outPos, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.outPos += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return true;
        return false;
    }
    c.out.clear();
    c.outPos = 0;
    c.progress = Clock::now();
    return true;
}

// Decodes the whole packets at the front of data; used gets the bytes taken.
// Stops early while a reply waits to be written, so that a peer that does not
// read its replies cannot make the server buffer without bound. False when
// the connection is to be dropped.
bool IpcServerLoop::decodeBuffered(Connection& c, const uint8_t* data, size_t len, size_t& used)
{
    static const char* const fn = "ipcReadCommand";
    used = 0;
    while (len - used >= IPC_HEADER_LEN && c.out.empty()) {
        const uint8_t* p = data + used;
        const uint32_t opcode = ipc_detail::getU32(p);
        const uint32_t packetLen = ipc_detail::getU32(p + 4);
        const uint32_t outLen = ipc_detail::getU32(p + 8);
        // A header that cannot start a valid packet loses the framing of the
        // whole connection: drop the connection, keep serving.
        if (packetLen < IPC_HEADER_LEN) {
            XLOGE(XLOG_MOD_IPC,
                "{} for serverName {}, bytesToRead {} is negative, packetLen = {}, buffer size = {}", fn,
                name(), static_cast<int64_t>(packetLen) - IPC_HEADER_LEN, packetLen, IPC_HEADER_LEN);
            return false;
        }
        if (packetLen > IPC_MAX_PACKET_LEN || outLen > IPC_MAX_REPLY_LEN) {
            XLOGE(XLOG_MOD_IPC,
                "{} for serverName {}, packet dropped: opcode = 0x{:x}, packetLen = {}, outLen = {}", fn,
                name(), opcode, packetLen, outLen);
            return false;
        }
        if (len - used < packetLen)
            return true;
        XLOGD(XLOG_MOD_IPC, "{} for serverName {}, opcode = 0x{:x}, packetLen = {}, outLen = {}", fn, name(),
            opcode, packetLen, outLen);
        // Zeroed, so that a decoder that fills less never sends stale memory.
        if (outLen)
            c.out.assign(outLen, 0);
        try {
            owner.decodeFunction(&c.peer, p, packetLen, outLen ? c.out.data() : nullptr, outLen);
        } catch (const std::exception& e) {
            XLOGE(XLOG_MOD_IPC, "{} for serverName {}, decodeFunction failed on opcode {}: {}", fn, name(),
                opcode, e.what());
        }
        used += packetLen;
        c.proven = true;
        c.progress = Clock::now();
        if (outLen && !flushOut(c))
            return false;
    }
    return true;
}

// Reads what the connection has and decodes every whole packet; false when
// the connection ended or is to be dropped.
bool IpcServerLoop::readFrom(Connection& c)
{
    for (;;) {
        // Bytes already buffered first: they may wait behind a reply.
        if (!c.in.empty() && c.out.empty()) {
            size_t used = 0;
            if (!decodeBuffered(c, c.in.data(), c.in.size(), used))
                return false;
            c.in.erase(c.in.begin(), c.in.begin() + static_cast<long>(used));
        }
        if (!c.out.empty())
            return true; // reading resumes once the reply is out
        const ssize_t n = ::recv(c.fd, readBuf.data(), readBuf.size(), MSG_DONTWAIT);
        if (n == 0)
            return false;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN;
        }
        const auto got = static_cast<size_t>(n);
        size_t used = 0;
        if (c.in.empty()) {
            // The common case: whole packets straight from the read buffer.
            if (!decodeBuffered(c, readBuf.data(), got, used))
                return false;
            c.in.assign(readBuf.data() + used, readBuf.data() + got);
        } else {
            c.in.insert(c.in.end(), readBuf.data(), readBuf.data() + got);
            if (c.out.empty()) {
                if (!decodeBuffered(c, c.in.data(), c.in.size(), used))
                    return false;
                c.in.erase(c.in.begin(), c.in.begin() + static_cast<long>(used));
            }
        }
        if (c.in.empty() && c.in.capacity() > kReadChunk)
            std::vector<uint8_t>().swap(c.in); // a large packet's buffer is not kept
        if (got < readBuf.size())
            return true; // the socket is drained
    }
}

void IpcServerLoop::run()
{
    tServing = &owner.serverName;
    std::vector<pollfd> fds;
    for (;;) {
        const auto now = Clock::now();
        if (acceptPaused && now >= retryAt) {
            acceptPaused = false;
            acceptAll();
        }
        fds.clear();
        fds.push_back({ wakeFd, POLLIN, 0 });
        fds.push_back({ acceptPaused ? -1 : listenFd, POLLIN, 0 });
        int timeout = closeStalled(now);
        for (const auto& c : conns)
            fds.push_back({ c->fd, static_cast<short>(c->out.empty() ? POLLIN : POLLOUT), 0 });
        if (acceptPaused) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(retryAt - now).count();
            const int retry = left > 0 ? static_cast<int>(left) + 1 : 0;
            timeout = timeout < 0 ? retry : std::min(timeout, retry);
        }
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            XLOGE(XLOG_MOD_IPC, "IpcServer {}: poll failed: {}", name(), std::strerror(errno));
            std::this_thread::sleep_for(std::chrono::milliseconds(IPC_ACCEPT_RETRY_MS));
            continue;
        }
        if (fds[0].revents)
            break;
        // Connections first (the table changes below); from the back, so that
        // a dropped one's slot is taken by one already handled.
        for (size_t k = conns.size(); k-- > 0;) {
            const short ev = fds[k + 2].revents;
            if (!ev)
                continue;
            Connection& c = *conns[k];
            bool keep = true;
            if (ev & POLLOUT) {
                keep = flushOut(c);
                if (keep && c.out.empty())
                    keep = readFrom(c); // the packets that waited behind the reply
            } else if (ev & (POLLIN | POLLHUP | POLLERR)) {
                keep = readFrom(c);
            }
            if (!keep || (ev & POLLNVAL))
                drop(k);
        }
        if (fds[1].revents)
            acceptAll();
    }
    closeAll();
}

void IpcServerLoop::closeAll()
{
    for (const auto& c : conns)
        ::close(c->fd);
    conns.clear();
    if (listenFd >= 0) {
        ::close(listenFd);
        listenFd = -1;
        // Removed only while it is still this server's: a later server of the
        // same name may have taken the name over.
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && st.st_ino == inode)
            ::unlink(path.c_str());
    }
}

IpcServerThread::IpcServerThread(const std::string& name, IpcDecodeFn decode)
    : serverName(name)
    , decodeFunction(std::move(decode))
    , loop_(std::make_unique<IpcServerLoop>(*this))
{
    XLOGD(XLOG_MOD_IPC, "IpcServerThread {} called for server: {}", "IpcServerThread", serverName);
}

IpcServerThread::~IpcServerThread()
{
    stop();
    XLOGD(XLOG_MOD_IPC, "IpcServerThread {} called for server: {}", "~IpcServerThread", serverName);
}

bool IpcServerThread::start(int waitMs)
{
    IpcServerLoop& l = *loop_;
    l.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    l.thread = std::thread([&l] {
        pthread_setname_np(pthread_self(), "IpcServerThread");
        // Whatever this thread logs, a peer made it log, as often as the
        // peer likes (its packets, and the handlers they call at any depth):
        // every line is thinned by its site.
        const XlogThinThread outsiders;
        XLOGD(XLOG_MOD_IPC, "IpcServerThread {} called for server: {}", "run", l.name());
        if (l.wakeFd < 0 || !l.listen())
            XFATAL(XLOG_MOD_IPC);
        {
            std::lock_guard<std::mutex> lock(l.startMutex);
            l.listening = true;
        }
        l.started.notify_all();
        l.run();
    });
    std::unique_lock<std::mutex> lock(l.startMutex);
    return l.started.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return l.listening; });
}

void IpcServerThread::stop()
{
    IpcServerLoop& l = *loop_;
    if (!l.thread.joinable())
        return;
    const uint64_t one = 1;
    if (::write(l.wakeFd, &one, sizeof(one)) != sizeof(one))
        XLOGE(XLOG_MOD_IPC, "IpcServer {}: cannot wake the server thread: {}", serverName,
            std::strerror(errno));
    l.thread.join();
    ::close(l.wakeFd);
    l.wakeFd = -1;
}

const std::string* ipcServingEndpoint() { return tServing; }

int ipcServerInit(IpcServerThread** out, const std::string& name, IpcDecodeFn decodeFunction)
{
    XLOGD(XLOG_MOD_IPC, "{}: called with name = {}", "ipcServerInit", name);
    if (!out || !decodeFunction)
        return XERR_INVAL;
    auto* thread = new IpcServerThread(name, std::move(decodeFunction));
    *out = thread;
    if (!thread->start(ipcWaitMs()))
        XLOGW(XLOG_MOD_IPC, "{}: server {} not listening after {} ms", "ipcServerInit", name, ipcWaitMs());
    return 0;
}

int ipcServerFini(IpcServerThread** server)
{
    XLOGD(XLOG_MOD_IPC, "{} called", "ipcServerFini");
    if (!server || !*server)
        return 0;
    delete *server;
    *server = nullptr;
    return 0;
}

void ipcSetAcceptedPeerUidForTest(long uid) { gAcceptedUid.store(uid); }
