// The client side: one client thread per process owns every client socket;
// callers hand each operation to it and wait.

#include "ipc/Ipc.h"

#include "xpl/Xerr.h"
#include "xpl/Xlog.h"

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QMetaObject>
#include <QThread>

#include <mutex>

namespace {

class IpcClientThread : public QThread {
public:
    IpcClientThread() { setObjectName(QStringLiteral("IpcClientThread")); }
    ~IpcClientThread() override { XLOGD(XLOG_MOD_IPC, "{} called", "~IpcClientThread"); }

protected:
    void run() override
    {
        XLOGD(XLOG_MOD_IPC, "{}: IpcClientThread run method called", "run");
        exec();
    }
};

std::once_flag gClientThreadOnce;
// Created once, started, and never stopped or deleted: it serves the process
// until the end.
IpcClientThread* gClientThread = nullptr;

std::string socketName(const QLocalSocket* s) { return s->serverName().toStdString(); }

int socketError(const QLocalSocket* s) { return static_cast<int>(s->error()); }

// Runs op on the client thread while the caller waits.
template <typename Op> int runOnClientThread(const char* function, IpcClient* client, Op op)
{
    if (!client || !client->socket) {
        XLOGW(XLOG_MOD_IPC, "{} called without an initialised client", function);
        return -1;
    }
    if (QThread::currentThread() == gClientThread) {
        XLOGE(XLOG_MOD_IPC, "{} called on the IPC client thread for server {}", function, client->serverName);
        return -1;
    }
    int result = -1;
    QMetaObject::invokeMethod(
        client->socket, [&] { result = op(); }, Qt::BlockingQueuedConnection);
    return result;
}

// Drops reply bytes nobody read, so that they are never taken for the reply
// of a later message on the same connection.
void dropUnread(QLocalSocket* s, const std::string& name)
{
    if (const qint64 n = s->bytesAvailable(); n > 0) {
        XLOGW(XLOG_MOD_IPC, "{}: dropping {} unread bytes from server {}", "ipcSendToServer", n, name);
        s->readAll();
    }
}

int doSend(IpcClient* client, const void* buf, int len, bool disconnectAfter)
{
    static const char* const fn = "ipcSendToServer";
    QElapsedTimer timer;
    timer.start();
    const std::string& name = client->serverName;
    if (len <= 0 || !buf) {
        XLOGW(XLOG_MOD_IPC, "{} called with invalid data size {} for server {}", fn, len, name);
        return -1;
    }
    if (static_cast<uint32_t>(len) > IPC_MAX_PACKET_LEN) {
        XLOGW(XLOG_MOD_IPC, "{} called with data size {} above the limit {} for server {}", fn, len,
            IPC_MAX_PACKET_LEN, name);
        return -1;
    }
    const std::string path = ipcEndpointPath(name);
    if (path.empty()) {
        XLOGW(XLOG_MOD_IPC, "{}: invalid server name: {}", fn, name);
        return -1;
    }
    const QString qpath = QString::fromStdString(path);
    QLocalSocket* s = client->socket;
    const int waitMs = ipcWaitMs();
    int result = -1;

    XLOGD(XLOG_MOD_IPC, "{}: check if we are already connected to server: {}", fn, name);
    if (s->state() == QLocalSocket::ConnectedState && s->serverName() != qpath) {
        XLOGW(XLOG_MOD_IPC, "{}: disconnecting from server: {}, orig server: {}", fn, path, socketName(s));
        ipcDisconnectFromServer(s);
    }
    if (s->state() == QLocalSocket::ConnectedState) {
        dropUnread(s, name);
    } else {
        if (s->state() != QLocalSocket::UnconnectedState)
            s->abort();
        XLOGD(XLOG_MOD_IPC, "{}: connecting to server: {}", fn, name);
        s->connectToServer(qpath, QIODevice::ReadWrite);
    }

    if (s->state() == QLocalSocket::UnconnectedState) {
        XLOGD(XLOG_MOD_IPC, "{}: Socket in unconnected state, server: {}, socket error: {}({})", fn, name,
            socketError(s), s->errorString().toStdString());
    } else if (!s->waitForConnected(waitMs)) {
        XLOGW(XLOG_MOD_IPC, "{}: cannot connect to server: {}, socket error: {}({})", fn, name,
            socketError(s), s->errorString().toStdString());
        s->abort();
    } else {
        XLOGD(XLOG_MOD_IPC, "{}: successfully connected to server: {}, send data of size {}", fn, name, len);
        const char* p = static_cast<const char*>(buf);
        qint64 sent = 0;
        bool failed = false;
        while (sent < len && !failed) {
            XLOGD(XLOG_MOD_IPC, "{}: writing data of size {} to server {}", fn, len - sent, name);
            const qint64 written = s->write(p + sent, len - sent);
            if (written < 0) {
                XLOGW(XLOG_MOD_IPC, "{}: ERROR: writing data of size {} to server {} failed", fn, len - sent,
                    name);
                failed = true;
                break;
            }
            s->flush();
            // Each wait is bounded on its own; a reader that keeps taking
            // bytes keeps the send going.
            while (s->bytesToWrite() > 0) {
                if (!s->waitForBytesWritten(waitMs)) {
                    XLOGW(XLOG_MOD_IPC, "{}: ERROR: writing data of size {} to server {} failed, state: {}",
                        fn, len - sent, name, static_cast<int>(s->state()));
                    failed = true;
                    break;
                }
            }
            if (!failed)
                sent += written;
        }
        if (!failed) {
            result = 0;
            XLOGD(
                XLOG_MOD_IPC, "{}: total data of size {} written successfully for server {}", fn, len, name);
        } else {
            // Part of a packet went out: the connection's framing is lost.
            s->abort();
        }
    }

    if (disconnectAfter)
        ipcDisconnectFromServer(s);

    const uint64_t took = static_cast<uint64_t>(timer.nsecsElapsed());
    if (took > IPC_SLOW_SEND_NS)
        XLOGW(XLOG_MOD_IPC, "{}: function took {} nsecs, err = {}, data size = {}, server = {}", fn, took,
            result, len, name);
    return result;
}

int doRead(IpcClient* client, void* buf, int len)
{
    static const char* const fn = "ipcReadFromServer";
    const std::string& name = client->serverName;
    QLocalSocket* s = client->socket;
    if (len <= 0 || !buf) {
        XLOGE(XLOG_MOD_IPC, "{} called with invalid out data size {} for server {}", fn, len, name);
        return -1;
    }
    if (static_cast<uint32_t>(len) > IPC_MAX_REPLY_LEN) {
        XLOGE(XLOG_MOD_IPC, "{} called with out data size {} above the limit {} for server {}", fn, len,
            IPC_MAX_REPLY_LEN, name);
        return -1;
    }
    if (s->state() != QLocalSocket::ConnectedState && s->bytesAvailable() == 0) {
        XLOGE(XLOG_MOD_IPC, "{}: Unconnected state : {}", fn, name);
        return -1;
    }
    XLOGD(XLOG_MOD_IPC, "{}: check if we are already connected to server: {}", fn, name);
    const std::string path = ipcEndpointPath(name);
    // A server that answered and hung up leaves its reply readable on a
    // socket that no longer knows the server's name.
    if (s->state() == QLocalSocket::ConnectedState && s->serverName() != QString::fromStdString(path)) {
        XLOGE(XLOG_MOD_IPC, "{}: server mismatch, server: {}, orig server: {}", fn, path, socketName(s));
        return -1;
    }
    char* p = static_cast<char*>(buf);
    qint64 got = 0;
    while (got < len) {
        if (s->bytesAvailable() == 0 && !s->waitForReadyRead(ipcWaitMs()))
            break;
        const qint64 n = s->read(p + got, len - got);
        if (n < 0)
            break;
        got += n;
    }
    if (got < len) {
        if (got == 0)
            XLOGE(XLOG_MOD_IPC, "{}: Unable to read from server: {}", fn, name);
        else
            XLOGE(XLOG_MOD_IPC, "{}: short reply of {} of {} bytes from server: {}", fn, got, len, name);
        // A late reply must not be read as the answer to the next message.
        s->abort();
        return -1;
    }
    ipcDisconnectFromServer(s);
    return 0;
}

} // namespace

IpcClient::~IpcClient()
{
    XLOGD(XLOG_MOD_IPC, "{} called for server: {}", "~IpcClient", serverName);
    if (socket)
        socket->deleteLater();
    socket = nullptr;
    serverName.clear();
}

std::unique_ptr<IpcClient> ipcClientCreate(const std::string& name)
{
    auto client = std::make_unique<IpcClient>();
    ipcClientInit(client.get(), name);
    return client;
}

int ipcClientInit(IpcClient* client, const std::string& serverName)
{
    XLOGD(XLOG_MOD_IPC, "{} called for server: {}", "ipcClientInit", serverName);
    if (!client)
        return XERR_INVAL;
    qRegisterMetaType<QLocalSocket::LocalSocketError>("QLocalSocket::LocalSocketError");
    if (client->socket)
        client->socket->deleteLater();
    client->serverName = serverName;
    std::call_once(gClientThreadOnce, [] {
        XLOGD(XLOG_MOD_IPC, "{}: creating ipcClientThread, thread = {}", "ipcClientInit",
            static_cast<void*>(QThread::currentThread()));
        gClientThread = new IpcClientThread;
        gClientThread->start(QThread::InheritPriority);
    });
    auto* socket = new QLocalSocket;
    socket->moveToThread(gClientThread);
    client->socket = socket;
    return 0;
}

int ipcSendToServer(IpcClient* client, const void* buf, int len, bool disconnectAfter)
{
    return runOnClientThread(
        "ipcSendToServer", client, [=] { return doSend(client, buf, len, disconnectAfter); });
}

int ipcReadFromServer(IpcClient* client, void* buf, int len)
{
    return runOnClientThread("ipcReadFromServer", client, [=] { return doRead(client, buf, len); });
}

int ipcDisconnectFromServer(QLocalSocket* s)
{
    static const char* const fn = "ipcDisconnectFromServer";
    if (!s || s->state() == QLocalSocket::UnconnectedState)
        return 0;
    const std::string name = socketName(s);
    XLOGD(XLOG_MOD_IPC, "{} called for server: {}", fn, name);
    XLOGD(XLOG_MOD_IPC, "Before disconnectFromServer serverName: {} toWrite: {} state: {}", name,
        s->bytesToWrite(), static_cast<int>(s->state()));
    s->disconnectFromServer();
    XLOGD(XLOG_MOD_IPC, "After disconnectFromServer serverName: {} toWrite: {} state: {}", name,
        s->bytesToWrite(), static_cast<int>(s->state()));
    if (s->state() != QLocalSocket::UnconnectedState && !s->waitForDisconnected(ipcWaitMs())) {
        XLOGW(XLOG_MOD_IPC, "{}: cannot disconnect from server: {}, socket error: {}({})", fn, name,
            socketError(s), s->errorString().toStdString());
        return -1;
    }
    return 0;
}
