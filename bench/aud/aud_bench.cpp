// The audio device's two data paths and its recording copy.
//
//   AudPlaybackPeriods   the guest's driver on the simulated machine streams
//                        4096-byte periods (48 kHz, 16 bits, 2 channels) into a
//                        four-period ring, waiting for room as a guest does:
//                        doorbell, command copy, command thread, wave output
//                        (the simulated device, fast-forwarded: no real
//                        waiting), callback, playback thread, interrupt 7,
//                        acknowledge. Raw: the same periods through a
//                        four-slot ring between two threads, one memcpy in and
//                        one out, a mutex and condition variable each way.
//   AudRecordFeed        one 4800-byte period into the recording copy's
//                        10-second circular buffer (the mutex, the clock, the
//                        silence rule, the copy). Raw: memcpy of the period
//                        into a ring of the same size.
//
// The ratios to the raw mechanisms are the device's and the copy's overhead.

#include "aud/Aud.h"
#include "aud/AudRecord.h"

#include "simguest/Simguest.h"
#include "simguest/SimguestAudio.h"
#include "simvm_vmmgr/VmmgrMachineSim.h"
#include "wave/WaveSim.h"
#include "xpl/Xlog.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kPeriod = 4096;
constexpr int kPeriodsPerStep = 64;

int quietEnabled(int, int) { return 0; }
int quietWrite(int, int, const char*, const char*, int, const char*, ...) { return 0; }

void quiet()
{
    static const XlogFuncs funcs = { &quietEnabled, &quietWrite };
    static const bool done = (xlogLibInit(&funcs, ""), true);
    (void)done;
}

void AudPlaybackPeriods(benchmark::State& state)
{
    quiet();
    waveSetClock(std::make_shared<WaveManualClock>(WaveManualClock::FastForward));
    auto sim = std::make_shared<WaveSimDriver>();
    waveSetDriver(sim);
    {
        VmmgrMachineSim machine(VmmgrMachineSimConfig { 64, SimvmSharedRegions::Bars });
        Simguest guest(machine.engine());
        auto& audio = guest.addDriver<SimguestAudio>();
        audLibInit(machine);
        machine.start();
        if (!guest.waitBooted() || !guest.journal().waitFor("audio", "ready", SIMGUEST_WAIT)) {
            state.SkipWithError("the guest did not boot");
            return;
        }
        guest.run([&](Simguest&) {
            audio.playbackInit();
            audio.playbackConfig(SimguestAudioConfig {});
            audio.playbackStart();
        });
        const std::vector<uint8_t> period(kPeriod, 0x5A);
        bool ok = true;
        for (auto _ : state) {
            guest.run([&](Simguest& g) {
                for (int i = 0; i < kPeriodsPerStep; ++i)
                    ok = audio.playbackWrite(g, period) && ok;
            });
        }
        if (!ok)
            state.SkipWithError("the ring never had room");
        state.SetBytesProcessed(state.iterations() * kPeriodsPerStep * kPeriod);
    }
    waveSetDriver(nullptr);
    waveSetClock(nullptr);
}
BENCHMARK(AudPlaybackPeriods)->UseRealTime();

// Two threads and a four-slot ring: the producer copies a period in when a
// slot is free, the consumer copies it out and frees the slot.
void RawRingHandoff(benchmark::State& state)
{
    constexpr int kSlots = 4;
    std::vector<uint8_t> ring(kSlots * kPeriod), sink(kPeriod);
    const std::vector<uint8_t> period(kPeriod, 0x5A);
    std::mutex mutex;
    std::condition_variable filledCond, freeCond;
    int filled = 0;
    uint64_t written = 0, read = 0;
    bool done = false;
    std::thread consumer([&] {
        for (;;) {
            std::unique_lock lock(mutex);
            filledCond.wait(lock, [&] { return filled > 0 || done; });
            if (filled == 0)
                return;
            const size_t slot = read++ % kSlots;
            lock.unlock();
            std::memcpy(sink.data(), ring.data() + slot * kPeriod, kPeriod);
            benchmark::DoNotOptimize(sink.data());
            lock.lock();
            --filled;
            freeCond.notify_one();
        }
    });
    for (auto _ : state) {
        for (int i = 0; i < kPeriodsPerStep; ++i) {
            std::unique_lock lock(mutex);
            freeCond.wait(lock, [&] { return filled < kSlots; });
            const size_t slot = written++ % kSlots;
            lock.unlock();
            std::memcpy(ring.data() + slot * kPeriod, period.data(), kPeriod);
            lock.lock();
            ++filled;
            filledCond.notify_one();
        }
    }
    {
        std::lock_guard lock(mutex);
        done = true;
        filledCond.notify_one();
    }
    consumer.join();
    state.SetBytesProcessed(state.iterations() * kPeriodsPerStep * kPeriod);
}
BENCHMARK(RawRingHandoff)->UseRealTime();

void AudRecordFeed(benchmark::State& state)
{
    quiet();
    auto clock = std::make_shared<WaveManualClock>();
    waveSetClock(clock);
    audRecordSetFormat(48000, 16, 2, 192000);
    audRecordStart(10, "bench");
    const std::vector<uint8_t> period(4800, 0x5A);
    for (auto _ : state) {
        audRecordFeed(period.data(), 4800, 0);
        clock->advance(25'000'000); // the period's 25 ms
    }
    audRecordStop();
    waveSetClock(nullptr);
    state.SetBytesProcessed(state.iterations() * 4800);
}
BENCHMARK(AudRecordFeed);

void RawRingMemcpy(benchmark::State& state)
{
    std::vector<uint8_t> ring(10 * 192000);
    const std::vector<uint8_t> period(4800, 0x5A);
    size_t at = 0;
    for (auto _ : state) {
        const size_t first = std::min<size_t>(4800, ring.size() - at);
        std::memcpy(ring.data() + at, period.data(), first);
        std::memcpy(ring.data(), period.data() + first, 4800 - first);
        at = (at + 4800) % ring.size();
        benchmark::DoNotOptimize(ring.data());
    }
    state.SetBytesProcessed(state.iterations() * 4800);
}
BENCHMARK(RawRingMemcpy);

} // namespace
