// What an image report that changes the detected game event costs the
// renderer's thread: the report goes to the input-mapping engine
// (imapSetTags), whose tag update runs the effects' detection over a
// package of 20 events, which draws an effect and queues code 1 (or code 2
// when the event goes) for the module's sender thread. Every report changes
// the event, so each one queues a message.
//
// - ArmedReport vs BareFrame: one such report against copying one bare
//   1280x720 RGBA frame, what the renderer stand-in hands over per frame
//   (ratio = the share of a frame's own cost that detection adds).
#include "effect/Effect.h"

#include "conf/Conf.h"
#include "imap/Imap.h"
#include "imap/seams/ImapGuest.h"
#include "testkit/KboFuzz.h"
#include "utl/UtlDirs.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kEvents = 20;
constexpr size_t kFrameBytes = size_t { 1280 } * 720 * 4;

class DropGuest final : public EffectGuest {
public:
    void effectControl(int, const std::string&, const std::string&) override { }
    void takeScreenshot() override { }
};

void setUp()
{
    static const bool done = [] {
        kboFuzzQuietLog();
        kboFuzzConfStore("Pie64");
        kboFuzzDataFolder(); // and the shared folder below it
        confSetBool("kbo.feature.clipwright", true);
        static DropGuest guest;
        effectSetGuest(&guest);
        static ImapDropGuest drop;
        imapSetGuest(&drop);
        imapInit();
        effectInit(nullptr);
        const fs::path effects = fs::path(utlGetSharedFolderDir()) / "Effects";
        fs::create_directories(effects / "com.bench.game");
        fs::create_directories(effects / "Resources" / "fx");
        std::string events = R"({"Events": [)";
        std::string table = "{";
        for (int i = 0; i < kEvents; ++i) {
            const std::string name = "Ev" + std::to_string(i);
            events += std::string(i ? "," : "") + R"({"Name": ")" + name + R"(", "EnableCondition": ")" + name
                + R"( && !Menu"})";
            table += std::string(i ? "," : "") + "\"" + name
                + R"(": {"Active": ["fx", "$Normal$"], "Candidate": ["fx"]})";
        }
        std::ofstream(effects / "com.bench.game" / "events.cfg") << events << "]}";
        std::ofstream(effects / "com.bench.game" / "effects.cfg") << table << "}";
        effectOnActivityDisplayed("com.bench.game", false);
        for (int i = 0; i < kEvents; ++i) {
            static std::vector<ImapImage> images(kEvents);
            images[static_cast<size_t>(i)].name = "Ev" + std::to_string(i);
            imapAddImageTag(images[static_cast<size_t>(i)]);
        }
        return true;
    }();
    (void)done;
}

void ArmedReport(benchmark::State& state)
{
    setUp();
    // The last event of the table, or none: every report changes the event.
    const std::set<std::string> shown { "Ev" + std::to_string(kEvents - 1) };
    const std::set<std::string> gone;
    bool on = false;
    for (auto _ : state) {
        on = !on;
        imapSetTags(on ? shown : gone);
        if ((state.iterations() & 127) == 0) {
            state.PauseTiming();
            effectWaitSent(); // the queue never fills
            state.ResumeTiming();
        }
    }
    effectWaitSent();
}
BENCHMARK(ArmedReport);

void BareFrame(benchmark::State& state)
{
    std::vector<uint8_t> from(kFrameBytes, 0x5A);
    std::vector<uint8_t> to(kFrameBytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kFrameBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BareFrame);

} // namespace
