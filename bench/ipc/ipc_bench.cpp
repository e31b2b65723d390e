// Local IPC against plain Unix sockets in the same run, with the 12-byte
// packets of the player's messages. Each IPC figure has a raw baseline that
// makes the same system calls' worth of work with the same wake-ups, so the
// ratio is the IPC layer's own overhead:
//
//   BM_IpcTwoWayRoundTrip: a two-way message with an 8-byte reply (as the
//     bring-to-front message) through an IpcClient and the IPC server thread.
//   BM_RawUnixPingPongPersistent, its baseline: the same bytes on one kept
//     connection; the client writes and blocks in read, a server thread
//     blocks in read and answers with a write. Two wake-ups a round trip and
//     nothing else: the floor of the transport.
//   BM_RawUnixConnectPerMessage: the same exchange with a connection per
//     message (socket, connect, write, read, close), as the IPC layer did
//     before it kept its connections.
//   BM_IpcOneWaySend: a one-way message through an IpcClient.
//   BM_RawUnixOneWaySend, its baseline: a write of the same 12 bytes on a
//     kept connection, a server thread draining them with 64 KiB reads as the
//     IPC server does.
//
// The endpoints live in a fresh temporary KBO_ROOT unless one is set.

#include "ipc/Ipc.h"
#include "ipc/IpcPacket.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

void ensureEnv()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    if (!std::getenv("KBO_ROOT")) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kbobench-XXXXXX").string();
        if (mkdtemp(tmpl.data()))
            setenv("KBO_ROOT", tmpl.c_str(), 1);
    }
}

bool readFull(int fd, void* buf, size_t n)
{
    auto* p = static_cast<char*>(buf);
    while (n) {
        const ssize_t got = ::read(fd, p, n);
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool writeFull(int fd, const void* buf, size_t n) { return ::write(fd, buf, n) == static_cast<ssize_t>(n); }

int connectTo(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    return fd;
}

// A plain Unix-socket server: one thread accepts and serves each connection
// with serve(fd) until it returns.
class RawServer {
public:
    RawServer(const std::string& path, std::function<void(int)> serve)
        : path_(path)
    {
        ::unlink(path.c_str());
        lfd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        ::bind(lfd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        ::listen(lfd_, 64);
        thread_ = std::thread([this, serve = std::move(serve)] {
            for (;;) {
                const int fd = ::accept(lfd_, nullptr, nullptr);
                if (fd < 0 || stop_)
                    break;
                serve(fd);
                ::close(fd);
            }
        });
    }
    ~RawServer()
    {
        stop_ = true;
        ::close(connectTo(path_)); // wakes accept
        thread_.join();
        ::close(lfd_);
        ::unlink(path_.c_str());
    }

private:
    std::string path_;
    int lfd_;
    std::atomic<bool> stop_ { false };
    std::thread thread_;
};

// Answers every 12-byte request with 8 bytes.
void servePingPong(int fd)
{
    uint8_t req[12];
    const uint8_t reply[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
    while (readFull(fd, req, sizeof(req)) && writeFull(fd, reply, sizeof(reply))) { }
}

// Drains whatever arrives.
void serveDrain(int fd)
{
    std::vector<uint8_t> buf(64 * 1024);
    while (::read(fd, buf.data(), buf.size()) > 0) { }
}

void BM_IpcTwoWayRoundTrip(benchmark::State& state)
{
    ensureEnv();
    IpcServerThread* server = nullptr;
    ipcServerInit(
        &server, "bench_two_way", [](IpcConnection*, const uint8_t*, uint32_t, void* out, uint32_t n) {
            std::memset(out, 7, n);
            return true;
        });
    auto client = ipcClientCreate("bench_two_way");
    const auto pkt = ipcBuildPacket(2001, 8);
    uint8_t reply[8];
    for (auto _ : state) {
        if (ipcCallServer(client.get(), pkt.data(), static_cast<int>(pkt.size()), reply, 8) != 0) {
            state.SkipWithError("round trip failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    client.reset();
    ipcServerFini(&server);
}
BENCHMARK(BM_IpcTwoWayRoundTrip)->UseRealTime();

void BM_RawUnixPingPongPersistent(benchmark::State& state)
{
    ensureEnv();
    const std::string path = ipcEndpointPath("bench_raw_persistent");
    RawServer server(path, servePingPong);
    const int fd = connectTo(path);
    const auto pkt = ipcBuildPacket(2001, 8);
    uint8_t reply[8];
    for (auto _ : state) {
        if (!writeFull(fd, pkt.data(), pkt.size()) || !readFull(fd, reply, 8)) {
            state.SkipWithError("raw round trip failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    ::close(fd);
}
BENCHMARK(BM_RawUnixPingPongPersistent)->UseRealTime();

void BM_RawUnixConnectPerMessage(benchmark::State& state)
{
    ensureEnv();
    const std::string path = ipcEndpointPath("bench_raw_connect");
    RawServer server(path, servePingPong);
    const auto pkt = ipcBuildPacket(2001, 8);
    uint8_t reply[8];
    for (auto _ : state) {
        const int fd = connectTo(path);
        const bool ok = writeFull(fd, pkt.data(), pkt.size()) && readFull(fd, reply, 8);
        ::close(fd);
        if (!ok) {
            state.SkipWithError("raw round trip failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_RawUnixConnectPerMessage)->UseRealTime();

void BM_IpcOneWaySend(benchmark::State& state)
{
    ensureEnv();
    IpcServerThread* server = nullptr;
    ipcServerInit(&server, "bench_one_way",
        [](IpcConnection*, const uint8_t*, uint32_t, void*, uint32_t) { return true; });
    auto client = ipcClientCreate("bench_one_way");
    const auto pkt = ipcBuildPacket(2017, 0);
    for (auto _ : state) {
        if (ipcSendToServer(client.get(), pkt.data(), static_cast<int>(pkt.size()), true) != 0) {
            state.SkipWithError("send failed");
            break;
        }
    }
    client.reset();
    ipcServerFini(&server);
}
BENCHMARK(BM_IpcOneWaySend)->UseRealTime();

void BM_RawUnixOneWaySend(benchmark::State& state)
{
    ensureEnv();
    const std::string path = ipcEndpointPath("bench_raw_one_way");
    RawServer server(path, serveDrain);
    const int fd = connectTo(path);
    const auto pkt = ipcBuildPacket(2017, 0);
    for (auto _ : state) {
        if (!writeFull(fd, pkt.data(), pkt.size())) {
            state.SkipWithError("raw send failed");
            break;
        }
    }
    ::close(fd);
}
BENCHMARK(BM_RawUnixOneWaySend)->UseRealTime();

} // namespace
