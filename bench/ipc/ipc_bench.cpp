// Round trip of a two-way IPC message (12-byte packet, 8-byte reply, as the
// bring-to-front message) through the IPC client thread and a server thread,
// against the same bytes over plain Unix sockets in the same run:
//   - a ping-pong on one persistent connection (the floor of the transport),
//   - a connection per message (what the IPC layer does for every message).
// Also the one-way send (connect, write 12 bytes, disconnect).
//
// The endpoints live in a fresh temporary KBO_ROOT unless one is set.

#include "ipc/Ipc.h"
#include "ipc/IpcPacket.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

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
    static int argc = 1;
    static char arg0[] = "ipc_bench";
    static char* argv[] = { arg0, nullptr };
    new QCoreApplication(argc, argv);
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

// A plain Unix-socket server answering every 12-byte request with 8 bytes.
class RawServer {
public:
    explicit RawServer(const std::string& path)
        : path_(path)
    {
        ::unlink(path.c_str());
        lfd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        ::bind(lfd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        ::listen(lfd_, 64);
        thread_ = std::thread([this] {
            for (;;) {
                const int fd = ::accept(lfd_, nullptr, nullptr);
                if (fd < 0 || stop_)
                    break;
                uint8_t req[12];
                const uint8_t reply[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
                while (readFull(fd, req, sizeof(req)) && writeFull(fd, reply, sizeof(reply))) { }
                ::close(fd);
            }
        });
    }
    ~RawServer()
    {
        stop_ = true;
        const int fd = connectTo(path_); // wakes accept
        ::close(fd);
        thread_.join();
        ::close(lfd_);
        ::unlink(path_.c_str());
    }
    static int connectTo(const std::string& path)
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        return fd;
    }

private:
    std::string path_;
    int lfd_;
    std::atomic<bool> stop_ { false };
    std::thread thread_;
};

void BM_IpcTwoWayRoundTrip(benchmark::State& state)
{
    ensureEnv();
    IpcServerThread* server = nullptr;
    ipcServerInit(
        &server, "bench_two_way", [](QLocalSocket*, const uint8_t*, uint32_t, void* out, uint32_t n) {
            std::memset(out, 7, n);
            return true;
        });
    auto client = ipcClientCreate("bench_two_way");
    const auto pkt = ipcBuildPacket(2001, 8);
    uint8_t reply[8];
    for (auto _ : state) {
        if (ipcSendToServer(client.get(), pkt.data(), static_cast<int>(pkt.size()), false) != 0
            || ipcReadFromServer(client.get(), reply, 8) != 0) {
            state.SkipWithError("round trip failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    client.reset();
    ipcServerFini(&server);
}
BENCHMARK(BM_IpcTwoWayRoundTrip)->UseRealTime();

void BM_IpcOneWaySend(benchmark::State& state)
{
    ensureEnv();
    IpcServerThread* server = nullptr;
    ipcServerInit(&server, "bench_one_way",
        [](QLocalSocket*, const uint8_t*, uint32_t, void*, uint32_t) { return true; });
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

void BM_RawUnixPingPongPersistent(benchmark::State& state)
{
    ensureEnv();
    const std::string path = ipcEndpointPath("bench_raw_persistent");
    RawServer server(path);
    const int fd = RawServer::connectTo(path);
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
    RawServer server(path);
    const auto pkt = ipcBuildPacket(2001, 8);
    uint8_t reply[8];
    for (auto _ : state) {
        const int fd = RawServer::connectTo(path);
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

} // namespace
