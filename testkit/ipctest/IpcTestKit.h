#pragma once
// Test helpers for the IPC modules.
//
// ipcTestEnsureApp() gives the test process the Qt application object that the
// IPC client thread needs; IpcCapture is an in-process endpoint that records
// every packet; IpcPeer runs the peer program (testkit/ipcpeer) as another
// process and reads its output lines; IpcLogCapture records log lines.

#include "ipc/Ipc.h"
#include "testkit/XplTestLog.h"

#include <QProcess>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Creates the QCoreApplication once; call from the main thread.
void ipcTestEnsureApp();

// A fresh endpoint name, unique in this test process ("kbotest_<stem>_<n>").
std::string ipcTestName(const std::string& stem);

// Lower-case hex of bytes, no separators.
std::string ipcTestHex(const void* data, size_t len);
inline std::string ipcTestHex(const std::vector<uint8_t>& v) { return ipcTestHex(v.data(), v.size()); }

// Runs the Qt event loop of the calling (main) thread until pred holds or
// timeoutMs has passed; returns pred().
bool ipcTestPump(const std::function<bool()>& pred, int timeoutMs = 10000);

// One packet as the decode function saw it.
struct IpcCapturedPacket {
    std::vector<uint8_t> bytes;
    uint32_t outLen = 0;
    bool replyBufferNull = false;
    bool onServerThread = false; // not the thread that created the capture
    uint64_t connection = 0; // the connection's serial on the server
};

// An in-process endpoint that records packets and answers two-way ones with
// the first outLen bytes of reply (zeros past its end).
class IpcCapture {
public:
    explicit IpcCapture(const std::string& name, std::vector<uint8_t> reply = {});
    ~IpcCapture();
    IpcCapture(const IpcCapture&) = delete;
    IpcCapture& operator=(const IpcCapture&) = delete;

    // Waits until at least n packets arrived.
    bool waitForPackets(size_t n, int timeoutMs = 10000);
    std::vector<IpcCapturedPacket> packets() const;
    size_t count() const;

    const std::string name;

private:
    bool decode(uint64_t connection, const uint8_t* data, uint32_t len, void* out, uint32_t outLen);

    std::vector<uint8_t> reply_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<IpcCapturedPacket> packets_;
    void* creator_;
    IpcServerThread* server_ = nullptr;
};

// The peer program as a child process: lines of its standard output are
// collected; commands go to its standard input.
class IpcPeer {
public:
    explicit IpcPeer(const std::vector<std::string>& args);
    ~IpcPeer();
    IpcPeer(const IpcPeer&) = delete;
    IpcPeer& operator=(const IpcPeer&) = delete;

    // Waits for the next line (after the last one matched) that starts with
    // prefix; the whole line goes to *line.
    bool waitForLine(const std::string& prefix, std::string* line = nullptr, int timeoutMs = 10000);
    // Every line so far that starts with prefix.
    std::vector<std::string> linesWith(const std::string& prefix);
    void send(const std::string& command);
    // Ends the process at once (SIGKILL), leaving its files behind.
    void kill();
    // Sends "quit" and waits for the exit.
    bool quit(int timeoutMs = 10000);
    // Everything the peer wrote to its standard error so far.
    std::string errorText();
    qint64 pid() const { return proc_.processId(); }

private:
    void collect();

    QProcess proc_;
    std::string partial_;
    std::string err_;
    std::vector<std::string> lines_;
    size_t cursor_ = 0;
};

// A plain Unix socket connected to an endpoint, for raw bytes and floods.
class IpcRawSocket {
public:
    explicit IpcRawSocket(const std::string& name);
    ~IpcRawSocket();
    IpcRawSocket(const IpcRawSocket&) = delete;
    IpcRawSocket& operator=(const IpcRawSocket&) = delete;

    bool connected() const { return connected_; }
    bool write(const std::vector<uint8_t>& bytes);
    // Reads up to n bytes within timeoutMs; stops early at the end of stream
    // (*eof set then).
    std::vector<uint8_t> read(size_t n, int timeoutMs = 10000, bool* eof = nullptr);
    // Whether the server has ended the connection by now (no waiting).
    bool ended() const;

private:
    int fd_ = -1;
    bool connected_ = false;
};

// Sends log lines of levels E to I to standard error from now on (death
// tests match their output there).
void ipcTestLogToStderr();

// Records every log line (all levels) while it lives, through XplTestLog;
// the lines read "TAG: text".
class IpcLogCapture {
public:
    std::vector<std::string> lines() const;
    bool contains(const std::string& text) const;

private:
    XplTestLog m_log;
};
