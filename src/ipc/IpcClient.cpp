// The client side: each client keeps one connection to its server and uses it
// on the calling thread under the client's mutex. Every wait is a poll
// bounded by ipcWaitMs().

#include "ipc/IpcServerThread.h"

#include "xpl/Xerr.h"
#include "xpl/Xlog.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

// IpcClient names this struct a friend, so the free functions below reach its private state
// through it. The accessors return references: callers change the client itself, not a copy. Apart
// from the destructor, the code that touches fd or replyPending runs with the client's mutex held,
// and functions ending in Locked expect the caller to have taken it.
struct IpcClientAccess {
    static std::mutex& mutex(IpcClient& c) { return c.mutex_; }
    static int& fd(IpcClient& c) { return c.fd_; }
    static bool& replyPending(IpcClient& c) { return c.replyPending_; }
};

namespace {

using Access = IpcClientAccess;
using Clock = std::chrono::steady_clock;

// Resets the descriptor and the pending-reply flag together, so a pending reply never outlives the
// connection it was due on. Does no harm when there is no connection, and takes no lock itself.
void closeConnection(IpcClient& c)
{
    int& fd = Access::fd(c);
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    Access::replyPending(c) = false;
}

// Waits up to ms for events on fd; false when they did not come in time.
bool waitFor(int fd, short events, int ms)
{
    // The deadline is fixed once, so signals that interrupt poll do not lengthen the wait: with ms
    // = 5000 and a signal after 2000 ms, the next poll gets about 3000.
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        pollfd p { fd, events, 0 };
        const int n = ::poll(&p, 1, ms);
        // poll also returns a positive count for an error or hang-up that was not asked for. That
        // counts as ready here, and the caller's next send or recv then meets the actual
        // condition.
        if (n > 0)
            return true;
        if (n == 0 || errno != EINTR)
            return false;
        ms = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        // A negative time-out would make poll wait without end, so it must not reach the next
        // round. A remainder of 0 still gives one last check that does not block.
        if (ms < 0)
            return false;
    }
}

// Connects to the endpoint; -1 with errno set when that fails. A server whose
// backlog is full is waited for up to waitMs (the socket's send time-out
// bounds the connect of a Unix stream socket).
int connectTo(const std::string& path, int waitMs)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    timeval tv {};
    tv.tv_sec = waitMs / 1000;
    // The remainder goes in as microseconds: 1250 ms becomes 1 s and 250000 us. The option stays
    // on the socket, but later sends pass MSG_DONTWAIT, so it bounds just the connect.
    tv.tv_usec = (waitMs % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // close may overwrite errno, and both callers choose their log level or their retry from
        // it, so the connect error is kept across the call.
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// The calls a server thread must not make: a message to its own endpoint
// would wait for the one thread that has to answer it.
bool onOwnServerThread(const char* fn, const IpcClient& c)
{
    // Just a client of the very endpoint being served is refused; with a null result or another
    // name the call goes on.
    const std::string* serving = ipcServingEndpoint();
    if (!serving || *serving != c.serverName)
        return false;
    XLOGE(XLOG_MOD_IPC, "{} called on the server thread of {} itself", fn, c.serverName);
    return true;
}

// Expects a client without a connection, since storing the new descriptor over an open one would
// leak it. On failure fd stays -1, so a later send tries again.
int connectLocked(IpcClient& c, const char* fn)
{
    const std::string& name = c.serverName;
    const std::string path = ipcEndpointPath(name);
    if (path.empty()) {
        XLOGW(XLOG_MOD_IPC, "{}: invalid server name: {}", fn, name);
        return -1;
    }
    XLOGD(XLOG_MOD_IPC, "{}: connecting to server: {}", fn, name);
    const int fd = connectTo(path, ipcWaitMs());
    if (fd < 0) {
        const int err = errno;
        // With a send time-out set, a Unix connect reports EAGAIN when the backlog stayed full. A
        // server is then there but not accepting, which deserves a warning; other errors are
        // logged at debug level.
        if (err == EAGAIN || err == ETIMEDOUT)
            XLOGW(XLOG_MOD_IPC, "{}: cannot connect to server: {}, socket error: {}({})", fn, name, err,
                std::strerror(err));
        else
            // No server: the endpoint does not exist or nobody listens on it.
            XLOGD(XLOG_MOD_IPC, "{}: Socket in unconnected state, server: {}, socket error: {}({})", fn, name,
                err, std::strerror(err));
        return -1;
    }
    Access::fd(c) = fd;
    return 0;
}

// Arguments are checked before the connection is touched, so a refused call leaves it as it was.
// Once writing has begun, the call ends either with the whole packet sent and the connection kept,
// or with the connection closed.
int sendLocked(IpcClient& c, const void* buf, int len, bool oneWay)
{
    static const char* const fn = "ipcSendToServer";
    const auto start = Clock::now();
    const std::string& name = c.serverName;
    if (len <= 0 || !buf) {
        XLOGW(XLOG_MOD_IPC, "{} called with invalid data size {} for server {}", fn, len, name);
        return -1;
    }
    if (static_cast<uint32_t>(len) > IPC_MAX_PACKET_LEN) {
        XLOGW(XLOG_MOD_IPC, "{} called with data size {} above the limit {} for server {}", fn, len,
            IPC_MAX_PACKET_LEN, name);
        return -1;
    }
    if (onOwnServerThread(fn, c))
        return -1;
    if (Access::replyPending(c)) {
        // Its reply may still come and would be taken for the next one.
        XLOGW(XLOG_MOD_IPC, "{}: the reply of the last message to server {} was never read; reconnecting", fn,
            name);
        closeConnection(c);
    }
    // This must stay a reference: closeConnection and connectLocked replace the descriptor inside
    // the loop, and the next send has to use the new one.
    int& fd = Access::fd(c);
    bool fresh = false;
    if (fd < 0) {
        if (connectLocked(c, fn) != 0)
            return -1;
        fresh = true;
    }

    const int waitMs = ipcWaitMs();
    const char* p = static_cast<const char*>(buf);
    int sent = 0;
    int result = -1;
    while (sent < len) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
        // which by default ends the process. MSG_DONTWAIT turns a full socket buffer into EAGAIN,
        // so the waiting happens in waitFor with its bound.
        const ssize_t n = ::send(fd, p + sent, static_cast<size_t>(len - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            // A send may take just part of the data: of 300 bytes with 200 taken, the next round
            // sends the last 100 from p + 200.
            sent += static_cast<int>(n);
            continue;
        }
        const int err = errno;
        if (err == EINTR)
            continue;
        if (err == EAGAIN) {
            // Each wait is bounded on its own; a reader that keeps taking
            // bytes keeps the send going.
            if (waitFor(fd, POLLOUT, waitMs))
                continue;
            XLOGW(XLOG_MOD_IPC,
                "{}: ERROR: writing data of size {} to server {} failed: no room within {} ms", fn,
                len - sent, name, waitMs);
            break;
        }
        // Both conditions matter. After a partial write, the rest would reach a new connection as
        // the start of a packet; and fresh allows a single reconnect, so a server that keeps
        // dropping connections cannot hold the loop.
        if (sent == 0 && !fresh) {
            // The kept connection had ended (the server closed it or
            // restarted); nothing of this packet went out.
            XLOGD(XLOG_MOD_IPC, "{}: connection to server {} ended ({}); reconnecting", fn, name,
                std::strerror(err));
            closeConnection(c);
            if (connectLocked(c, fn) != 0)
                return -1;
            fresh = true;
            continue;
        }
        XLOGW(XLOG_MOD_IPC, "{}: ERROR: writing data of size {} to server {} failed: {}", fn, len - sent,
            name, std::strerror(err));
        break;
    }
    if (sent == len) {
        result = 0;
        // Set once the last byte is out. It lets readLocked wait for a reply, and makes the next
        // send drop the connection if nobody read it.
        Access::replyPending(c) = !oneWay;
        XLOGD(XLOG_MOD_IPC, "{}: total data of size {} written successfully for server {}", fn, len, name);
    } else {
        // Part of a packet may have gone out: the connection's framing is lost.
        closeConnection(c);
    }
    // The time covers connecting and waiting for room as well as writing, so a slow server start
    // or a full buffer shows up here too.
    const auto took = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
    if (took > IPC_SLOW_SEND_NS)
        XLOGW(XLOG_MOD_IPC, "{}: function took {} nsecs, err = {}, data size = {}, server = {}", fn, took,
            result, len, name);
    return result;
}

// Shared by readLocked and ipcCallServer, so a bad reply buffer given to either is logged under
// ipcReadFromServer. Lengths of 0 or less are refused before the cast to unsigned, where a
// negative one would turn into a huge value.
bool replyArgsValid(const IpcClient& c, const void* buf, int len)
{
    static const char* const fn = "ipcReadFromServer";
    if (len <= 0 || !buf) {
        XLOGE(XLOG_MOD_IPC, "{} called with invalid out data size {} for server {}", fn, len, c.serverName);
        return false;
    }
    if (static_cast<uint32_t>(len) > IPC_MAX_REPLY_LEN) {
        XLOGE(XLOG_MOD_IPC, "{} called with out data size {} above the limit {} for server {}", fn, len,
            IPC_MAX_REPLY_LEN, c.serverName);
        return false;
    }
    return true;
}

int readLocked(IpcClient& c, void* buf, int len)
{
    static const char* const fn = "ipcReadFromServer";
    const std::string& name = c.serverName;
    if (!replyArgsValid(c, buf, len))
        return -1;
    if (onOwnServerThread(fn, c))
        return -1;
    const int fd = Access::fd(c);
    // A read after a one-way send fails here at once instead of waiting out the time-out for a
    // reply that was not asked for.
    if (fd < 0 || !Access::replyPending(c)) {
        XLOGE(XLOG_MOD_IPC, "{}: Unconnected state : {}", fn, name);
        return -1;
    }
    const int waitMs = ipcWaitMs();
    char* p = static_cast<char*>(buf);
    int got = 0;
    bool ended = false;
    // Each round gets the full waitMs again, so a reply that arrives in pieces may take longer in
    // total. A time-out, an end of file or a hard error leaves got below len, which closes the
    // connection below.
    while (got < len && !ended) {
        if (!waitFor(fd, POLLIN, waitMs))
            break;
        const ssize_t n = ::recv(fd, p + got, static_cast<size_t>(len - got), MSG_DONTWAIT);
        if (n > 0)
            got += static_cast<int>(n);
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            ended = true;
    }
    if (got < len) {
        if (got == 0)
            XLOGE(XLOG_MOD_IPC, "{}: Unable to read from server: {}", fn, name);
        else
            XLOGE(XLOG_MOD_IPC, "{}: short reply of {} of {} bytes from server: {}", fn, got, len, name);
        closeConnection(c);
        return -1;
    }
    Access::replyPending(c) = false;
    return 0;
}

bool checkClient(const char* fn, IpcClient* client)
{
    if (client)
        return true;
    XLOGW(XLOG_MOD_IPC, "{} called without a client", fn);
    return false;
}

} // namespace

IpcClient::~IpcClient()
{
    XLOGD(XLOG_MOD_IPC, "{} called for server: {}", "~IpcClient", serverName);
    closeConnection(*this);
}

std::unique_ptr<IpcClient> ipcClientCreate(const std::string& name)
{
    auto client = std::make_unique<IpcClient>();
    // The result can be ignored, as the client is not null. The name is not checked here: an
    // invalid one shows up at the first connect.
    ipcClientInit(client.get(), name);
    return client;
}

int ipcClientInit(IpcClient* client, const std::string& serverName)
{
    XLOGD(XLOG_MOD_IPC, "{} called for server: {}", "ipcClientInit", serverName);
    if (!client)
        return XERR_INVAL;
    std::lock_guard<std::mutex> lock(Access::mutex(*client));
    // Initialising again with the same name keeps the open connection and any reply still due on
    // it.
    if (client->serverName != serverName)
        closeConnection(*client);
    client->serverName = serverName;
    return 0;
}

int ipcSendToServer(IpcClient* client, const void* buf, int len, bool oneWay)
{
    if (!checkClient("ipcSendToServer", client))
        return -1;
    std::lock_guard<std::mutex> lock(Access::mutex(*client));
    return sendLocked(*client, buf, len, oneWay);
}

int ipcReadFromServer(IpcClient* client, void* buf, int len)
{
    if (!checkClient("ipcReadFromServer", client))
        return -1;
    std::lock_guard<std::mutex> lock(Access::mutex(*client));
    return readLocked(*client, buf, len);
}

// One lock spans both halves, so no other thread can send or read in between. It uses the Locked
// helpers because the public functions would lock the same non-recursive mutex again. A result of
// -2 means the whole packet was written, so the server may have acted on it and repeating the
// message could do so twice.
int ipcCallServer(IpcClient* client, const void* buf, int len, void* reply, int replyLen)
{
    if (!checkClient("ipcCallServer", client))
        return -1;
    std::lock_guard<std::mutex> lock(Access::mutex(*client));
    if (!replyArgsValid(*client, reply, replyLen))
        return -1; // checked first: nothing is sent that cannot be answered
    if (sendLocked(*client, buf, len, false) != 0)
        return -1;
    return readLocked(*client, reply, replyLen) == 0 ? 0 : -2;
}

int ipcDisconnectFromServer(IpcClient* client)
{
    if (!client)
        return 0;
    std::lock_guard<std::mutex> lock(Access::mutex(*client));
    XLOGD(XLOG_MOD_IPC, "{} called for server: {}", "ipcDisconnectFromServer", client->serverName);
    closeConnection(*client);
    return 0;
}

int ipcClientWaitForServer(IpcClient* client, int timeoutMs, const std::function<bool()>& stillWanted)
{
    static const char* const fn = "ipcClientWaitForServer";
    if (!checkClient(fn, client))
        return -1;
    std::lock_guard<std::mutex> lock(Access::mutex(*client));
    // An existing descriptor counts as connected without a test. If the server has closed it
    // meanwhile, the next send notices and reconnects.
    if (Access::fd(*client) >= 0)
        return 0;
    const std::string path = ipcEndpointPath(client->serverName);
    if (path.empty()) {
        XLOGW(XLOG_MOD_IPC, "{}: invalid server name: {}", fn, client->serverName);
        return -1;
    }
    if (onOwnServerThread(fn, *client))
        return -1;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int fd = connectTo(path, ipcWaitMs());
        if (fd >= 0) {
            Access::fd(*client) = fd;
            return 0;
        }
        // No endpoint yet, or one not listening yet (or a stale one that the
        // server removes as it starts); a full backlog is waited for too.
        const int err = errno;
        if (err != ENOENT && err != ECONNREFUSED && err != EAGAIN && err != ETIMEDOUT) {
            XLOGW(XLOG_MOD_IPC, "{}: cannot connect to server {}: {}", fn, client->serverName,
                std::strerror(err));
            return -1;
        }
        // The bound is checked after a try, so a timeoutMs of 0 still makes one attempt.
        if (Clock::now() >= end)
            return XERR_TIMEDOUT;
        // Runs with the client's mutex held, so stillWanted must not call back into this client.
        // Other threads' calls on it also wait until this function returns, the sleeps included.
        if (stillWanted && !stillWanted())
            return XERR_CANCELED;
        std::this_thread::sleep_for(std::chrono::milliseconds(IPC_SERVER_POLL_MS));
    }
}
