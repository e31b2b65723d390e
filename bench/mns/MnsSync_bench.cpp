// One key event mirrored to a driven instance, until that instance's IPC
// server has decoded it, against a raw Unix-socket send of the same bytes
// until a reading thread has them:
//
//   SyncKeyReachesPeer     mnsOnKeyEvent on a sync source with one target:
//                          the engine's key handler, the mirror packet
//                          (message 2011, 20 bytes) queued to the target's
//                          sending thread, its write through an IpcClient,
//                          the peer's IPC server thread reading and decoding
//                          it; the loop waits for the peer's count each time
//   RawKeyReachesReader    its baseline: a write of the same 20 bytes on a
//                          kept Unix-socket connection, a thread reading
//                          exactly one packet at a time and counting it
//
// Both wait for the same atomic count (C++20 wait/notify), so each figure is
// one event's full trip; the first over the second is the sync's cost. The
// endpoints live in a fresh temporary KBO_ROOT unless one is set.

#include "MnsBenchEngine.h"
#include "conf/Conf.h"
#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/languages/ImapExpr.h"
#include "imap/seams/ImapGuest.h"
#include "ipc/Ipc.h"
#include "mns/Mns.h"
#include "mns/MnsSync.h"
#include "prpc/PlrRpc.h"
#include "ui/keys/UiInputTypes.h"
#include "ui/keys/UiKeyCodes.h"
#include "utl/UtlNames.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

namespace {

// The process's application object (the sync queues its window work to it;
// nothing runs its loop here), a private root folder for the endpoints and
// an empty configuration.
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
    // A configuration with the peer instance only (sync peers are configured
    // instances; the sync's start statistic reads the cloud address).
    const std::string conf = std::string(std::getenv("KBO_ROOT")) + "/kestrabox.conf";
    if (FILE* f = std::fopen(conf.c_str(), "a")) {
        std::fputs("kbo.instance.BenchPeer64.dpi=\"240\"\n", f);
        std::fclose(f);
    }
    confInit(conf, false, false);
    static int argc = 1;
    static char name[] = "mns_bench";
    static char* argv[] = { name, nullptr };
    static QCoreApplication app(argc, argv);
}

// Waits until count has passed seen.
void awaitCount(std::atomic<uint64_t>& count, uint64_t seen)
{
    for (uint64_t now = count.load(); now <= seen; now = count.load())
        count.wait(now);
}

void SyncKeyReachesPeer(benchmark::State& state)
{
    ensureEnv();
    const int a = mnsBenchSetUpEngine();
    mnsResetForTest();
    static std::atomic<uint64_t> keys { 0 };
    IpcServerThread* peer = nullptr;
    ipcServerInit(&peer, utlObjectName("plr_BenchPeer64"),
        [](IpcConnection*, const uint8_t* data, uint32_t, void*, uint32_t) {
            int32_t opcode = 0;
            std::memcpy(&opcode, data, sizeof opcode);
            if (opcode == PLR_RPC_MNS_SYNC_KEY_EVENT) {
                keys.fetch_add(1);
                keys.notify_one();
            }
            return true;
        });
    mnsOnInstanceStateChanged("BenchPeer64", 2, "Stopped");
    mnsStartSync(std::vector<std::string> { "BenchPeer64" });
    int type = UI_KEY_DOWN;
    for (auto _ : state) {
        const uint64_t seen = keys.load();
        mnsOnKeyEvent(nullptr, type, a, 0);
        awaitCount(keys, seen);
        type = type == UI_KEY_DOWN ? UI_KEY_UP : UI_KEY_DOWN;
    }
    mnsStopSync();
    ipcServerFini(&peer);
    mnsResetForTest();
}
BENCHMARK(SyncKeyReachesPeer)->UseRealTime();

void RawKeyReachesReader(benchmark::State& state)
{
    ensureEnv();
    const std::vector<uint8_t> packet = plrMnsSyncKeyEventPacket(uiKeyNameToCode("A"), true);
    const std::string path = ipcEndpointPath("bench_raw_key");
    ::unlink(path.c_str());
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    const int lfd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::listen(lfd, 4);
    std::atomic<uint64_t> got { 0 };
    std::thread reader([&] {
        const int fd = ::accept(lfd, nullptr, nullptr);
        std::vector<uint8_t> buf(packet.size());
        for (;;) {
            size_t have = 0;
            while (have < buf.size()) {
                const ssize_t n = ::read(fd, buf.data() + have, buf.size() - have);
                if (n <= 0) {
                    ::close(fd);
                    return;
                }
                have += static_cast<size_t>(n);
            }
            got.fetch_add(1);
            got.notify_one();
        }
    });
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    for (auto _ : state) {
        const uint64_t seen = got.load();
        if (::write(fd, packet.data(), packet.size()) != static_cast<ssize_t>(packet.size())) {
            state.SkipWithError("raw send failed");
            break;
        }
        awaitCount(got, seen);
    }
    ::close(fd);
    reader.join();
    ::close(lfd);
    ::unlink(path.c_str());
}
BENCHMARK(RawKeyReachesReader)->UseRealTime();

} // namespace
