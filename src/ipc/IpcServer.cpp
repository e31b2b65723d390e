// The server side: one thread per endpoint accepts connections of the own
// user, assembles packets and hands each whole packet to the decode function.

#include "ipc/IpcServerThread.h"

#include "xpl/Xerr.h"
#include "xpl/Xlog.h"

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

namespace {

std::atomic<long> gAcceptedUid { -1 };

// One accepted connection and the packet being assembled on it.
struct IpcConnectionInfo {
    QLocalSocket* socket = nullptr;
    QByteArray buffer;
    uint32_t packetLen = 0; // 0 while the next header is awaited
    uint32_t outLen = 0;
    const std::string* serverName = nullptr;
};

uint32_t getU32(const char* p)
{
    const auto* u = reinterpret_cast<const uint8_t*>(p);
    return static_cast<uint32_t>(u[0]) | static_cast<uint32_t>(u[1]) << 8 | static_cast<uint32_t>(u[2]) << 16
        | static_cast<uint32_t>(u[3]) << 24;
}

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

// Only processes of the server's own user may talk to it.
bool peerAllowed(QLocalSocket* socket, const std::string& serverName)
{
    ucred cred {};
    socklen_t len = sizeof(cred);
    if (::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len)
        != 0) {
        XLOGW(XLOG_MOD_IPC, "{}: cannot read peer credentials on server {}: {}", "ipcHandleNewConnection",
            serverName, std::strerror(errno));
        return false;
    }
    const long accepted = gAcceptedUid.load();
    const uid_t want = accepted >= 0 ? static_cast<uid_t>(accepted) : ::geteuid();
    if (cred.uid != want) {
        XLOGW(XLOG_MOD_IPC, "{}: refusing connection of pid {} uid {} on server {}", "ipcHandleNewConnection",
            cred.pid, cred.uid, serverName);
        return false;
    }
    return true;
}

void callDecode(const IpcDecodeFn& decode, IpcConnectionInfo& info, void* out)
{
    try {
        decode(info.socket, reinterpret_cast<const uint8_t*>(info.buffer.constData()), info.packetLen, out,
            info.outLen);
    } catch (const std::exception& e) {
        XLOGE(XLOG_MOD_IPC, "{} for serverName {}, decodeFunction failed on opcode {}: {}", "ipcReadCommand",
            *info.serverName, getU32(info.buffer.constData()), e.what());
    }
}

void ipcReadCommand(IpcConnectionInfo& info, const IpcDecodeFn& decode)
{
    static const char* const fn = "ipcReadCommand";
    QLocalSocket* s = info.socket;
    const std::string& name = *info.serverName;
    XLOGD(XLOG_MOD_IPC, "{} called for info {}", fn, static_cast<void*>(&info));
    XLOGD(XLOG_MOD_IPC, "{} called for serverName {}", fn, name);
    for (;;) {
        if (info.packetLen == 0) {
            if (s->bytesAvailable() < IPC_HEADER_LEN)
                return;
            XLOGD(XLOG_MOD_IPC, "{} for serverName {}, bytesAvailable = {}", fn, name, s->bytesAvailable());
            info.buffer = s->read(IPC_HEADER_LEN);
            const uint32_t opcode = getU32(info.buffer.constData());
            info.packetLen = getU32(info.buffer.constData() + 4);
            info.outLen = getU32(info.buffer.constData() + 8);
            XLOGD(XLOG_MOD_IPC,
                "{} for serverName {}, packetLen = {}, buffer.size = {}, opcode = 0x{:x}, outLen = {}", fn,
                name, info.packetLen, info.buffer.size(), opcode, info.outLen);
            // A header that cannot start a valid packet loses the framing of
            // the whole connection: drop the connection, keep serving.
            if (info.packetLen < IPC_HEADER_LEN) {
                XLOGE(XLOG_MOD_IPC,
                    "{} for serverName {}, bytesToRead {} is negative, packetLen = {}, buffer size = {}", fn,
                    name, static_cast<int64_t>(info.packetLen) - info.buffer.size(), info.packetLen,
                    info.buffer.size());
                s->abort();
                return;
            }
            if (info.packetLen > IPC_MAX_PACKET_LEN || info.outLen > IPC_MAX_REPLY_LEN) {
                XLOGE(XLOG_MOD_IPC,
                    "{} for serverName {}, packet dropped: opcode = 0x{:x}, packetLen = {}, outLen = {}", fn,
                    name, opcode, info.packetLen, info.outLen);
                s->abort();
                return;
            }
        }
        const int64_t bytesToRead = static_cast<int64_t>(info.packetLen) - info.buffer.size();
        XLOGD(XLOG_MOD_IPC, "{} for serverName {}, bytesToRead = {}", fn, name, bytesToRead);
        if (bytesToRead > 0)
            info.buffer.append(s->read(bytesToRead));
        if (static_cast<uint32_t>(info.buffer.size()) != info.packetLen) {
            XLOGD(XLOG_MOD_IPC, "{} for serverName {}, bufferReadSize = {}, packetLen = {}", fn, name,
                info.buffer.size(), info.packetLen);
            return;
        }
        XLOGD(XLOG_MOD_IPC, "{} for serverName {}, calling decodeFunction", fn, name);
        if (info.outLen) {
            // Zeroed, so that a decoder that fills less never sends stale memory.
            std::vector<char> reply(info.outLen, 0);
            callDecode(decode, info, reply.data());
            s->write(reply.data(), static_cast<qint64>(reply.size()));
            s->flush();
        } else {
            callDecode(decode, info, nullptr);
        }
        info.packetLen = 0;
        info.outLen = 0;
        info.buffer.clear();
        if (s->bytesAvailable() == 0)
            return;
    }
}

void ipcHandleNewConnection(QLocalServer& server, IpcServerThread& thread)
{
    const std::string& name = thread.serverName;
    while (QLocalSocket* socket = server.nextPendingConnection()) {
        if (!peerAllowed(socket, name)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto info = std::make_shared<IpcConnectionInfo>();
        info->socket = socket;
        info->serverName = &thread.serverName;
        XLOGD(XLOG_MOD_IPC, "{} called for serverName {}, packetLen = {}", "IpcConnectionInfo", name,
            info->packetLen);
        XLOGD(XLOG_MOD_IPC, "{}: New connection received for server {}", "ipcHandleNewConnection", name);
        const IpcDecodeFn* decode = &thread.decodeFunction;
        // The connections own the record: it goes when the socket goes.
        QObject::connect(
            socket, &QLocalSocket::readyRead, socket, [info, decode] { ipcReadCommand(*info, *decode); },
            Qt::DirectConnection);
        QObject::connect(
            socket, &QLocalSocket::disconnected, socket,
            [socket, name] {
                XLOGD(XLOG_MOD_IPC, "{} called for serverName {} info {} bytes {} state {}",
                    "ipcDestroyConnection", name, static_cast<void*>(socket), socket->bytesAvailable(),
                    static_cast<int>(socket->state()));
                socket->deleteLater();
            },
            Qt::DirectConnection);
        QObject::connect(
            socket, &QLocalSocket::aboutToClose, socket,
            [socket] {
                XLOGD(XLOG_MOD_IPC, "{}:{} AboutToClose cleaning info {}", "ipcHandleNewConnection", __LINE__,
                    static_cast<void*>(socket));
            },
            Qt::DirectConnection);
        if (socket->bytesAvailable() > 0)
            ipcReadCommand(*info, *decode);
    }
}

} // namespace

IpcServerThread::IpcServerThread(const std::string& name, IpcDecodeFn decode)
    : serverName(name)
    , decodeFunction(std::move(decode))
{
    setObjectName(QStringLiteral("IpcServerThread"));
    XLOGD(XLOG_MOD_IPC, "IpcServerThread {} called for server: {}", "IpcServerThread", serverName);
}

IpcServerThread::~IpcServerThread()
{
    XLOGD(XLOG_MOD_IPC, "IpcServerThread {} called for server: {}", "~IpcServerThread", serverName);
}

void IpcServerThread::run()
{
    XLOGD(XLOG_MOD_IPC, "IpcServerThread {} called for server: {}", "run", serverName);
    const std::string path = ipcServerEndpointPath(serverName);
    QLocalServer server;
    server.setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(
        &server, &QLocalServer::newConnection, &server, [&] { ipcHandleNewConnection(server, *this); },
        Qt::DirectConnection);

    bool listening = false;
    if (path.empty()) {
        XLOGE(XLOG_MOD_IPC, "IpcServer Failed to listen on {}, error: {}({})", serverName,
            static_cast<int>(QAbstractSocket::HostNotFoundError), "invalid server name or no pipes folder");
    } else if (clearStaleSocket(path) == Existing::Live) {
        XLOGE(XLOG_MOD_IPC, "IpcServer Failed to listen on {}, error: {}({})", serverName,
            static_cast<int>(QAbstractSocket::AddressInUseError), "another server listens on it");
    } else if (!server.listen(QString::fromStdString(path))) {
        XLOGE(XLOG_MOD_IPC, "IpcServer Failed to listen on {}, error: {}({})", serverName,
            static_cast<int>(server.serverError()), server.errorString().toStdString());
    } else {
        listening = true;
    }
    if (!listening)
        XFATAL(XLOG_MOD_IPC);
    this->listening.release();
    exec();
    server.close();
}

int ipcServerInit(IpcServerThread** out, const std::string& name, IpcDecodeFn decodeFunction)
{
    XLOGD(XLOG_MOD_IPC, "{}: called with name = {}", "ipcServerInit", name);
    if (!out || !decodeFunction)
        return XERR_INVAL;
    auto* thread = new IpcServerThread(name, std::move(decodeFunction));
    *out = thread;
    thread->start(QThread::InheritPriority);
    if (!thread->listening.tryAcquire(1, ipcWaitMs()))
        XLOGW(XLOG_MOD_IPC, "{}: server {} not listening after {} ms", "ipcServerInit", name, ipcWaitMs());
    return 0;
}

int ipcServerFini(IpcServerThread** server)
{
    XLOGD(XLOG_MOD_IPC, "{} called", "ipcServerFini");
    if (!server || !*server)
        return 0;
    (*server)->quit();
    (*server)->wait();
    delete *server;
    *server = nullptr;
    return 0;
}

void ipcSetAcceptedPeerUidForTest(long uid) { gAcceptedUid.store(uid); }
