/*
 * Gives IPC tests both ends of a connection. A server inside the test process records each packet
 * it is handed and fills in a canned reply, while a child ipcpeer process is driven by command
 * lines on its standard input and answers with lines on its standard output. A raw Unix socket
 * sends and reads bytes without the packet layer, and captured log lines can be searched. Waits on
 * the child run the Qt event loop of the calling thread, whereas the wait for recorded packets
 * blocks on a condition variable without running events.
 */
#include "ipctest/IpcTestKit.h"

#include "testkit/KboTest.h"
#include "xpl/Xlog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

void ipcTestEnsureApp()
{
    // QCoreApplication keeps references to argc and argv, so both must outlive this call.
    static int argc = 1;
    static char arg0[] = "kbotest";
    static char* argv[] = { arg0, nullptr };
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv); // lives until the process ends
}

std::string ipcTestName(const std::string& stem)
{
    static std::atomic<int> n { 0 };
    // The process id separates test processes running side by side and the counter separates calls
    // within one, so stem "a" in process 70 gives kbotest_a_70_1, then kbotest_a_70_2.
    return "kbotest_" + stem + "_" + std::to_string(::getpid()) + "_" + std::to_string(++n);
}

std::string ipcTestHex(const void* data, size_t len)
{
    static const char* const digits = "0123456789abcdef";
    const auto* p = static_cast<const uint8_t*>(data);
    std::string s;
    s.reserve(len * 2);
    for (size_t k = 0; k < len; ++k) {
        s += digits[p[k] >> 4];
        s += digits[p[k] & 15];
    }
    return s;
}

bool ipcTestPump(const std::function<bool()>& pred, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        // The predicate is tried before the clock is looked at and once more after the time is up,
        // so a condition met during the last round still counts, even with a timeout of 0.
        if (t.elapsed() > timeoutMs)
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents returns at once when nothing is pending; the sleep keeps the loop from
        // spinning.
        QThread::msleep(2);
    }
    return true;
}

// ---- IpcCapture

IpcCapture::IpcCapture(const std::string& n, std::vector<uint8_t> reply)
    : name(n)
    , reply_(std::move(reply))
    , creator_(QThread::currentThread())
{
    ipcTestEnsureApp();
    ipcServerInit(&server_, name,
        [this](IpcConnection* c, const uint8_t* data, uint32_t len, void* out, uint32_t outLen) {
            return decode(c->serial, data, len, out, outLen);
        });
}

// The handler captures this, so the server is ended before the members it writes to are destroyed.
IpcCapture::~IpcCapture() { ipcServerFini(&server_); }

bool IpcCapture::decode(uint64_t connection, const uint8_t* data, uint32_t len, void* out, uint32_t outLen)
{
    IpcCapturedPacket p;
    p.connection = connection;
    p.bytes.assign(data, data + len);
    p.outLen = outLen;
    p.replyBufferNull = out == nullptr;
    p.onServerThread = QThread::currentThread() != creator_;
    if (out) {
        auto* o = static_cast<uint8_t*>(out);
        // Copies no more than the shorter of the two lengths: with outLen 8 and a 3-byte reply,
        // bytes 3 to 7 stay as the caller left them.
        for (uint32_t k = 0; k < outLen && k < reply_.size(); ++k)
            o[k] = reply_[k];
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        packets_.push_back(std::move(p));
    }
    cv_.notify_all();
    return true;
}

bool IpcCapture::waitForPackets(size_t n, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return packets_.size() >= n; });
}

std::vector<IpcCapturedPacket> IpcCapture::packets() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
}

size_t IpcCapture::count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_.size();
}

// ---- IpcPeer

IpcPeer::IpcPeer(const std::vector<std::string>& args)
{
    ipcTestEnsureApp();
    QStringList list;
    for (const auto& a : args)
        list << QString::fromStdString(a);
    proc_.setProgram(QString::fromStdString((kboTestInstallDir() / "ipcpeer").string()));
    proc_.setArguments(list);
    // Keeps the peer's log lines on standard error out of the line protocol on standard output.
    proc_.setProcessChannelMode(QProcess::SeparateChannels);
    proc_.start();
    if (!proc_.waitForStarted(10000))
        ADD_FAILURE() << "ipcpeer did not start: " << proc_.errorString().toStdString();
}

IpcPeer::~IpcPeer()
{
    // Asks the peer to quit first and kills it only if it is still running after 5 seconds.
    if (proc_.state() != QProcess::NotRunning && !quit(5000))
        kill();
}

void IpcPeer::collect()
{
    partial_ += proc_.readAllStandardOutput().toStdString();
    size_t nl;
    // A read may end in the middle of a line: "SENT 0\nPK" yields one line and leaves "PK" in
    // partial_ until the rest arrives.
    while ((nl = partial_.find('\n')) != std::string::npos) {
        lines_.push_back(partial_.substr(0, nl));
        partial_.erase(0, nl + 1);
    }
}

bool IpcPeer::waitForLine(const std::string& prefix, std::string* line, int timeoutMs)
{
    bool found = ipcTestPump(
        [&] {
            collect();
            for (size_t k = cursor_; k < lines_.size(); ++k) {
                if (lines_[k].rfind(prefix, 0) == 0) {
                    if (line)
                        *line = lines_[k];
                    // Lines before the match are passed over too. After READY, PKT, SENT, a wait
                    // for "SENT" moves the cursor to 3, so a later wait cannot find that PKT,
                    // though linesWith still does. A failed wait leaves the cursor alone.
                    cursor_ = k + 1;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    if (!found)
        ADD_FAILURE() << "no line \"" << prefix << "\" from ipcpeer; stderr:\n" << errorText();
    return found;
}

std::vector<std::string> IpcPeer::linesWith(const std::string& prefix)
{
    collect();
    std::vector<std::string> out;
    for (const auto& l : lines_)
        if (l.rfind(prefix, 0) == 0)
            out.push_back(l);
    return out;
}

void IpcPeer::send(const std::string& command)
{
    proc_.write((command + "\n").c_str());
    proc_.waitForBytesWritten(5000);
}

void IpcPeer::kill()
{
    proc_.kill();
    proc_.waitForFinished(10000);
}

bool IpcPeer::quit(int timeoutMs)
{
    send("quit");
    return ipcTestPump([&] { return proc_.state() == QProcess::NotRunning; }, timeoutMs);
}

std::string IpcPeer::errorText()
{
    err_ += proc_.readAllStandardError().toStdString();
    return err_;
}

// ---- IpcRawSocket

IpcRawSocket::IpcRawSocket(const std::string& name)
{
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const std::string path = ipcEndpointPath(name);
    // The strict size check leaves room for the terminating zero copied below; on this early
    // return the destructor still closes an open descriptor.
    if (fd_ < 0 || path.empty() || path.size() >= sizeof(addr.sun_path))
        return;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
}

IpcRawSocket::~IpcRawSocket()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool IpcRawSocket::write(const std::vector<uint8_t>& b)
{
    // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE,
    // which would end the test process.
    return ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
}

std::vector<uint8_t> IpcRawSocket::read(size_t n, int timeoutMs, bool* eof)
{
    std::vector<uint8_t> out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < n) {
        // The remaining time is worked out anew each round, so timeoutMs bounds the whole read and
        // not each chunk.
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p { fd_, POLLIN, 0 };
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        uint8_t buf[256];
        // Never takes more than is still wanted, so later bytes stay in the socket: for n = 300
        // the reads ask for 256 and then, if those all came, 44.
        const ssize_t got = ::read(fd_, buf, std::min(sizeof(buf), n - out.size()));
        if (got <= 0) {
            // Set on a read error as well as at the end of the stream; a timeout leaves *eof
            // untouched, so the caller initializes it.
            if (eof)
                *eof = true;
            break;
        }
        out.insert(out.end(), buf, buf + got);
    }
    return out;
}

bool IpcRawSocket::ended() const
{
    pollfd p { fd_, POLLIN, 0 };
    if (::poll(&p, 1, 0) <= 0)
        return false;
    uint8_t b;
    // Peeking leaves the data in place for read. Unread bytes give 1 and an error gives -1, so
    // only an orderly close with nothing left to read counts as ended.
    return ::recv(fd_, &b, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// ---- IpcLogCapture

namespace {
int stderrEnabled(int, int level) { return level <= XLOG_LEVEL_I; }

int stderrWrite(int, int module, const char*, const char*, int, const char* format, ...)
{
    char buf[4096];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof(buf), format, ap);
    va_end(ap);
    return std::fprintf(stderr, "%s: %s\n", xlogModuleTag(module), buf);
}
} // namespace

// Replaces the log functions for the whole process; nothing here puts the earlier ones back.
void ipcTestLogToStderr() { xlogGetFuncs() = XlogFuncs { stderrEnabled, stderrWrite }; }

std::vector<std::string> IpcLogCapture::lines() const
{
    std::vector<std::string> out;
    for (const XplLogLine& l : XplTestLog::lines())
        out.push_back(std::string(xlogModuleTag(l.module)) + ": " + l.text);
    return out;
}

bool IpcLogCapture::contains(const std::string& text) const
{
    // Searches the text with its module tag in front, so "tag: message" can be matched as one
    // string.
    for (const auto& l : lines())
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}
