// Fuzz target: the IPC server's framing against a hostile peer's bytes.
//
// One server runs for the whole process (its own thread, as in the player).
// Each input is one connection: the first byte names the size of the pieces
// (1 to 256 bytes) in which the rest is sent, each piece one write, the
// replies read as they come; then the peer ends its side and reads until
// the server closes. The server must hand the decode function whole
// packets only (the header's length its own, within the limits, a reply
// buffer of exactly the length asked for), answer each two-way packet with
// exactly its reply, and close the connection in the end: the peer gets
// every reply byte the decoded packets asked for and no other, and never
// waits for the close longer than the server's stall bound. A crash found
// here becomes a corpus entry (corpus/) and a regression test in
// src/ipc/test.

#include "ipc/Ipc.h"
#include "ipc/IpcPacket.h"

#include "testkit/KboFuzz.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr char kName[] = "fuzz_framing";
std::atomic<uint64_t> gReplyBytes { 0 }; // asked for by the packets decoded so far

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

bool decode(IpcConnection*, const uint8_t* data, uint32_t dataLen, void* outBuf, uint32_t outLen)
{
    if (dataLen < IPC_HEADER_LEN || dataLen > IPC_MAX_PACKET_LEN || le32(data + 4) != dataLen
        || le32(data + 8) != outLen || outLen > IPC_MAX_REPLY_LEN || (outLen > 0) != (outBuf != nullptr))
        __builtin_trap();
    // Every byte of the packet and of the reply buffer is there to touch.
    uint8_t sum = 0;
    for (uint32_t i = 0; i < dataLen; ++i)
        sum = static_cast<uint8_t>(sum + data[i]);
    if (outLen > 0)
        std::memset(outBuf, sum, outLen);
    gReplyBytes += outLen;
    return true;
}

bool setUp()
{
    kboFuzzQuietLog();
    kboFuzzTempRoot();
    IpcServerThread* server = nullptr;
    if (ipcServerInit(&server, kName, decode) != 0)
        __builtin_trap();
    return true; // the server runs as long as the process
}

int connectToServer()
{
    const std::string path = ipcEndpointPath(kName);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path))
        __builtin_trap();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0)
        __builtin_trap();
    return fd;
}

// Reads what has come (waiting up to waitMs for the first byte); the bytes
// read, or -1 once the server closed the connection.
long readReplies(int fd, int waitMs)
{
    pollfd p { fd, POLLIN, 0 };
    if (poll(&p, 1, waitMs) <= 0)
        return 0;
    long got = 0;
    char buffer[65536];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n > 0) {
            got += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return got;
        return got > 0 ? got : -1; // the end (or a reset): the next call says so
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = setUp();
    (void)ready;
    if (size == 0 || size > 256 * 1024)
        return 0;
    const size_t piece = 1 + data[0];
    const uint8_t* stream = data + 1;
    const size_t length = size - 1;
    const uint64_t askedBefore = gReplyBytes.load();
    const int fd = connectToServer();
    uint64_t received = 0;
    bool ended = false; // the server closed the connection
    bool refused = false; // a write failed: the server dropped the connection
    for (size_t at = 0; at < length && !ended && !refused;) {
        const ssize_t n = send(fd, stream + at, std::min(piece, length - at), MSG_NOSIGNAL | MSG_DONTWAIT);
        const bool full = n < 0 && errno == EAGAIN;
        if (n > 0)
            at += static_cast<size_t>(n);
        else if (n < 0 && !full && errno != EINTR)
            refused = true;
        const long got = readReplies(fd, full ? 10 : 0);
        if (got < 0)
            ended = true;
        else
            received += static_cast<uint64_t>(got);
    }
    shutdown(fd, SHUT_WR);
    // The server closes once it has read the end; a connection inside a
    // packet is closed at once, one that does not take its reply at the
    // stall bound. Its replies are read to the end.
    const int waitMs = 2 * IPC_STALL_MS + 5000;
    for (int waited = 0; !ended; waited += 100) {
        const long got = readReplies(fd, 100);
        if (got < 0)
            ended = true;
        else
            received += static_cast<uint64_t>(got);
        if (!ended && waited > waitMs)
            __builtin_trap(); // the server never closed the connection
    }
    close(fd);
    if (received != gReplyBytes.load() - askedBefore)
        __builtin_trap(); // a reply lost, cut or made up
    return 0;
}
