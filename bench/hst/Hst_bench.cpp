// Stream throughput through the graphics pipe, against a plain memory copy of
// the same bytes in the same run.
//
// - GuestToHost: the guest writes messages of the given size into one
//   channel (a small slot, 256 KiB) and a host thread takes each whole message
//   (peek of its header, recv of all of it), as the renderer reads a frame;
//   every 64 messages a SYNC round trip makes sure the host has taken them.
// - RoundTrip: the guest writes a message and reads the host's copy of it
//   back (ECHO), the pattern of a call with an answer.
// - MemcpyOnce / MemcpyTwice: memcpy of the same number of bytes, once (what
//   a one-way transfer must at least do) and twice (a round trip).
// Each runs in the plain slot mode and in the page-ring mode, on the
// simulated machine with the guest's own driver (platform/simguest).
// Bytes/s are in the report; the ratio to the memcpy line of the same size is
// the figure.

#include "gr/Gr.h"
#include "hst/Hst.h"
#include "hst/HstSocketHost.h"
#include "renderer/RendererStream.h"
#include "simguest/Simguest.h"
#include "simguest/SimguestPipe.h"
#include "simvm/vmmgr/VmmgrMachineSim.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kSinkOp = 100; // a message the host takes without an answer
constexpr int kSyncEvery = 64;

// The host side: every stream on a thread that takes whole messages,
// answering ECHO and SYNC.
void serve(HstSocketHost* s)
{
    int rc = s->handshake();
    uint32_t messages = 0;
    while (rc == 0) {
        const void* p = nullptr;
        if ((rc = s->peek(RND_HEADER_SIZE, &p)) != 0)
            break;
        uint32_t op, size;
        rndReadHeader(p, &op, &size);
        if (size < RND_HEADER_SIZE || size > RND_MAX_MESSAGE
            || (rc = s->recv(static_cast<int>(size), &p)) != 0)
            break;
        ++messages;
        if (op == RND_OP_ECHO) {
            void* out = s->alloc(static_cast<int>(size));
            if (out)
                std::memmove(out, p, size);
        } else if (op == RND_OP_SYNC) {
            const auto answer = RndWriter(RND_OP_SYNC).u32(0).u32(messages).u64(0).finish();
            s->allocCopy(answer.data(), static_cast<int>(answer.size()));
        }
        benchmark::DoNotOptimize(p);
    }
    s->close();
}

bool hostReady() { return true; }
int hostAccept(HstSocketHost* s)
{
    std::thread(serve, s).detach();
    return 0;
}

// A booted machine with the pipe, and one open channel.
struct Pipe {
    explicit Pipe(bool hpp)
    {
        GrApi* api = grGetApi();
        api->isReady = &hostReady;
        api->acceptStream = &hostAccept;
        machine = std::make_unique<VmmgrMachineSim>();
        guest = std::make_unique<Simguest>(machine->engine());
        pipe = &guest->addDriver<SimguestPipe>();
        hstLibInit(*machine);
        machine->start();
        guest->waitBooted();
        channel = pipe->open("bench", hpp);
    }
    ~Pipe()
    {
        channel.reset();
        guest.reset();
        machine.reset();
        *grGetApi() = GrApi {};
    }
    std::unique_ptr<VmmgrMachineSim> machine;
    std::unique_ptr<Simguest> guest;
    SimguestPipe* pipe = nullptr;
    std::unique_ptr<SimguestPipeChannel> channel;
};

std::vector<uint8_t> message(uint32_t op, size_t size)
{
    std::vector<uint8_t> payload(size - RND_HEADER_SIZE, 0x5A);
    return RndWriter(op).bytes(payload.data(), payload.size()).finish();
}

void GuestToHost(benchmark::State& state, bool hpp)
{
    const size_t size = static_cast<size_t>(state.range(0));
    Pipe p(hpp);
    if (!p.channel) {
        state.SkipWithError("no channel");
        return;
    }
    const auto msg = message(kSinkOp, size);
    const auto sync = RndWriter(RND_OP_SYNC).u32(1).finish();
    std::vector<uint8_t> answer;
    int n = 0;
    for (auto _ : state) {
        if (p.channel->write(msg.data(), msg.size()) != 0) {
            state.SkipWithError("write failed");
            break;
        }
        if (++n % kSyncEvery == 0)
            p.channel->call(sync, &answer);
    }
    p.channel->call(sync, &answer);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void RoundTrip(benchmark::State& state, bool hpp)
{
    const size_t size = static_cast<size_t>(state.range(0));
    Pipe p(hpp);
    if (!p.channel) {
        state.SkipWithError("no channel");
        return;
    }
    const auto msg = message(RND_OP_ECHO, size);
    std::vector<uint8_t> answer;
    for (auto _ : state) {
        if (p.channel->call(msg, &answer) != 0 || answer.size() != size) {
            state.SkipWithError("echo failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void Memcpy(benchmark::State& state, int copies)
{
    const size_t size = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> a(size, 0x5A), b(size), c(size);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), size);
        if (copies == 2)
            std::memcpy(c.data(), b.data(), size);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void sizes(benchmark::internal::Benchmark* b) { b->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime(); }

BENCHMARK_CAPTURE(Memcpy, Once, 1)->Apply(sizes);
BENCHMARK_CAPTURE(GuestToHost, Plain, false)->Apply(sizes);
BENCHMARK_CAPTURE(GuestToHost, PageRing, true)->Apply(sizes);
BENCHMARK_CAPTURE(Memcpy, Twice, 2)->Apply(sizes);
BENCHMARK_CAPTURE(RoundTrip, Plain, false)->Apply(sizes);
BENCHMARK_CAPTURE(RoundTrip, PageRing, true)->Apply(sizes);

} // namespace
