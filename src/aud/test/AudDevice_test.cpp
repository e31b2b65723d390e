// The audio device driven from outside exactly as the guest's driver drives
// it: the simulated guest's audio driver on a simulated machine, the
// simulated sound system on a clock the tests control.

#include "aud/Aud.h"
#include "aud/AudRecord.h"
#include "aud/AudSlab.h"
#include "aud/test/AudTestLog.h"

#include "simguest/Simguest.h"
#include "simguest/SimguestAudio.h"
#include "simvm_vmmgr/VmmgrMachineSim.h"
#include "testkit/KboTest.h"
#include "testkit/XplThinClock.h"
#include "wave/WaveSim.h"
#include "xpl/Xerr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

namespace {

using namespace std::chrono_literals;

[[maybe_unused]] testing::Environment* const gLog = testing::AddGlobalTestEnvironment(new AudTestLog);

// 48000 Hz, 16 bits, 2 channels; four periods of 4096 bytes (21.3 ms each).
const SimguestAudioConfig kCd {};

std::vector<uint8_t> period(uint32_t size, int seed)
{
    std::vector<uint8_t> p(size);
    for (uint32_t i = 0; i < size; ++i)
        p[i] = static_cast<uint8_t>(seed * 31 + i * 7);
    return p;
}

std::vector<uint8_t> concat(const std::vector<std::vector<uint8_t>>& parts)
{
    std::vector<uint8_t> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

class AudOnMachine : public testing::Test {
protected:
    void SetUp() override
    {
        clock = std::make_shared<WaveManualClock>(WaveManualClock::FastForward);
        waveSetClock(clock);
        // Two devices each way; the system's default is the first.
        sim = std::make_shared<WaveSimDriver>(WaveSimOptions { 2, 2, 1 << 20, 0, 0 });
        waveSetDriver(sim);
        audSetDrainTimeout(2s);
        audPlaybackSetDeviceId(-1);
        audCaptureSetDeviceId(-1);
        from = AudTestLog::mark();
    }

    void TearDown() override
    {
        shutdown();
        EXPECT_EQ(waveOpenStreamCount(), 0) << "teardown closes the wave devices";
        audRecordStop();
        waveSetDriver(nullptr);
        waveSetClock(nullptr);
    }

    void boot(VmmgrMachineSimConfig config = {})
    {
        machine = std::make_unique<VmmgrMachineSim>(config);
        guest = std::make_unique<Simguest>(machine->engine());
        drv = &guest->addDriver<SimguestAudio>();
        audLibInit(*machine);
        machine->start();
        ASSERT_TRUE(guest->waitBooted());
        ASSERT_TRUE(guest->journal().waitFor("audio", "ready", SIMGUEST_WAIT));
    }

    // The guest first, then the machine, which tears the device down.
    void shutdown()
    {
        guest.reset();
        machine.reset();
    }

    // A step on the guest thread; returns once the device has handled the
    // commands it sent.
    void step(const std::function<void(Simguest&, SimguestAudio&)>& fn)
    {
        ASSERT_TRUE(guest->run([&](Simguest& g) { fn(g, *drv); }));
        ASSERT_TRUE(audSync());
    }

    // Waits until the guest has seen playbackCount reach count, in an
    // interrupt journalled at position from or later.
    bool waitPlayed(int64_t count, size_t from = 0)
    {
        return guest->journal()
            .waitFor([count](const SimguestEvent& e) { return e.kind == "played" && e.value >= count; },
                SIMGUEST_WAIT, from)
            .has_value();
    }
    bool waitCaptured(int64_t count)
    {
        return guest->journal()
            .waitFor([count](const SimguestEvent& e) { return e.kind == "captured" && e.value >= count; },
                SIMGUEST_WAIT)
            .has_value();
    }
    static bool waitUntil(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + SIMGUEST_WAIT;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    bool waitLog(const std::string& text) { return AudTestLog::waitFor(text, from); }
    size_t logged(const std::string& text) { return AudTestLog::count(text, from); }

    std::shared_ptr<WaveManualClock> clock;
    std::shared_ptr<WaveSimDriver> sim;
    std::unique_ptr<VmmgrMachineSim> machine;
    std::unique_ptr<Simguest> guest;
    SimguestAudio* drv = nullptr;
    size_t from = 0;
};

TEST_F(AudOnMachine, PlaybackPlaysTheGuestsPeriodsAndRaisesReason7ForEach)
{
    boot();
    std::vector<std::vector<uint8_t>> periods;
    for (int i = 0; i < 10; ++i)
        periods.push_back(period(4096, i));
    step([&](Simguest& g, SimguestAudio& a) {
        a.playbackInit();
        a.playbackConfig(kCd);
        a.playbackStart();
        for (const auto& p : periods)
            ASSERT_TRUE(a.playbackWrite(g, p)) << "the ring never had room";
    });
    ASSERT_TRUE(waitPlayed(10));
    EXPECT_EQ(sim->output(0).played(), concat(periods)) << "every period reached the speaker once, in order";
    const WaveFormat f = sim->output(0).lastFormat();
    EXPECT_EQ(f.samplesPerSec, 48000u);
    EXPECT_EQ(f.bitsPerSample, 16);
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(sim->output(0).volume(), 0xFFFFFFFFu) << "opened at full volume";
    EXPECT_EQ(drv->sharedWord(SIMGUEST_AUDIO_REASON), 7u);
    EXPECT_EQ(guest->journal().count("audio", "irq"), 0u) << "no interrupt of another reason";
    EXPECT_TRUE(waitLog("PlaybackStarted"));

    // The same format again reopens nothing but restarts the count; another
    // format reopens the device.
    step([](Simguest&, SimguestAudio& a) { a.playbackConfig(kCd); });
    EXPECT_EQ(sim->output(0).opens(), 1);
    EXPECT_EQ(drv->sharedWord(SIMGUEST_AUDIO_PLAYBACK_COUNT), 0u);
    step([](Simguest&, SimguestAudio& a) {
        a.playbackStop();
        SimguestAudioConfig c = kCd;
        c.rate = 44100;
        c.bytesPerSecond = 176400;
        a.playbackConfig(c);
    });
    EXPECT_EQ(sim->output(0).opens(), 2);
    EXPECT_EQ(sim->output(0).openNow(), 1);
    EXPECT_EQ(sim->output(0).lastFormat().samplesPerSec, 44100u);
    EXPECT_EQ(logged("Playback config changed - reopen device with new config"), 1u);

    const AudSnapshot s = audSnapshot();
    EXPECT_EQ(s.playbackState, AudStopped);
    EXPECT_EQ(s.playbackOutstanding, 0);
    EXPECT_EQ(s.slabFree, static_cast<int>(AudSlab::kBlocks)) << "every header and command copy came back";
}

TEST_F(AudOnMachine, CaptureFillsTheGuestsRingAndRaisesReason13)
{
    // The microphone hears its own byte offsets: every period is told apart.
    const auto microphone = [](uint64_t o) { return static_cast<uint8_t>((o / 4) >> (8 * (o % 4))); };
    sim->input(0).setSource([microphone](uint64_t offset, uint8_t* data, uint32_t length) {
        for (uint32_t i = 0; i < length; ++i)
            data[i] = microphone(offset + i);
    });
    boot();
    // Eight periods in the ring, so that the guest never reads a slot being filled.
    SimguestAudioConfig c = kCd;
    c.periodSize = 2048;
    step([&](Simguest&, SimguestAudio& a) {
        a.captureInit();
        a.captureConfig(c);
        a.captureStart();
    });
    ASSERT_TRUE(waitCaptured(12));
    std::vector<uint8_t> got;
    step([&](Simguest&, SimguestAudio& a) {
        a.captureStop();
        got = a.captured();
    });
    ASSERT_GE(got.size(), 12u * 2048);
    ASSERT_EQ(got.size() % 2048, 0u);
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], microphone(i)) << "byte " << i << " of the microphone's stream";
    EXPECT_EQ(guest->journal().count("audio", "irq"), 0u);
    EXPECT_EQ(sim->input(0).lastFormat().avgBytesPerSec, 192000u);
    EXPECT_TRUE(waitLog("CaptureStarted"));
    EXPECT_TRUE(waitLog("CaptureStopped"));
    const AudSnapshot s = audSnapshot();
    EXPECT_EQ(s.captureState, AudStopped);
    EXPECT_EQ(s.captureQueued, 0);
    EXPECT_EQ(s.slabFree, static_cast<int>(AudSlab::kBlocks));
}

TEST_F(AudOnMachine, AStreamIntoAFullRingDropsTheOldestPeriod)
{
    boot();
    std::vector<std::vector<uint8_t>> periods;
    for (int i = 0; i < 5; ++i)
        periods.push_back(period(4096, 100 + i));
    // Not started: the ring fills; the fifth period overwrites the first.
    step([&](Simguest& g, SimguestAudio& a) {
        a.playbackInit();
        a.playbackConfig(kCd);
        for (const auto& p : periods)
            a.playbackWrite(g, p, false);
    });
    EXPECT_EQ(logged("Dropping playback data: offset 0, size 4096"), 1u);
    EXPECT_EQ(audSnapshot().playbackFilled, 4);
    step([](Simguest&, SimguestAudio& a) { a.playbackStart(); });
    ASSERT_TRUE(waitPlayed(4));
    EXPECT_EQ(sim->output(0).played(), concat({ periods[1], periods[2], periods[3], periods[4] }))
        << "the oldest went, the rest play from where it was";
}

TEST_F(AudOnMachine, AStopDropsThePeriodsStillInTheRing)
{
    boot();
    // Not started: two periods wait in the ring when the stop comes.
    step([&](Simguest& g, SimguestAudio& a) {
        a.playbackInit();
        a.playbackConfig(kCd);
        a.playbackWrite(g, period(4096, 1), false);
        a.playbackWrite(g, period(4096, 2), false);
    });
    EXPECT_EQ(audSnapshot().playbackFilled, 2);
    step([](Simguest&, SimguestAudio& a) { a.playbackStop(); });
    EXPECT_EQ(audSnapshot().playbackFilled, 0);
    // The next start plays only what comes after it.
    const std::vector<uint8_t> fresh = period(4096, 3);
    step([&](Simguest& g, SimguestAudio& a) {
        a.playbackStart();
        a.playbackWrite(g, fresh, false);
    });
    ASSERT_TRUE(waitPlayed(1));
    EXPECT_EQ(sim->output(0).played(), fresh);
}

TEST_F(AudOnMachine, UnknownAndMalformedCommandsAreRefusedAndTheDeviceGoesOn)
{
    boot();
    int read = 0, narrowAddress = 0;
    step([&](Simguest&, SimguestAudio& a) {
        a.playbackInit();
        const uint8_t junk[48] = {};
        a.rawCommand(99, 0, nullptr, 0);
        a.rawCommand(2, 0, nullptr, 0); // exists, does nothing
        a.rawCommand(9, 0, nullptr, 0);
        a.rawCommand(SIMGUEST_AUDIO_PLAYBACK_CONFIG, 24, junk, 24);
        a.rawCommand(SIMGUEST_AUDIO_PLAYBACK_STREAM, 4, junk, 4);
        a.rawCommand(SIMGUEST_AUDIO_CAPTURE_CONFIG, 0, nullptr, 0);
        a.rawCommand(SIMGUEST_AUDIO_PLAYBACK_START, 49, junk, 48); // a copy of 65 bytes
        a.rawCommand(SIMGUEST_AUDIO_PLAYBACK_START, 0xFFFFFFF0u, junk, 0); // length + 16 wraps 32 bits
        uint32_t v = 0;
        read = a.pci()->read(0, 0, &v, 4);
        a.pci()->write<uint32_t>(0, 0x10, 1);
        narrowAddress = a.pci()->write<uint32_t>(0, SIMGUEST_AUDIO_SHARED_ADDRESS, 0x1000);
    });
    EXPECT_EQ(logged("Unknown command 99"), 1u);
    EXPECT_EQ(logged("Unknown command"), 1u) << "2 and 9 are quietly ignored";
    EXPECT_EQ(logged("bad command params. cmd = 3 len = 24"), 1u);
    EXPECT_EQ(logged("bad command params. cmd = 6 len = 4"), 1u);
    EXPECT_EQ(logged("bad command params. cmd = 10 len = 0"), 1u);
    EXPECT_EQ(logged("cannot allocate 65 bytes"), 1u);
    EXPECT_EQ(logged("cannot allocate 4294967296 bytes"), 1u);
    EXPECT_EQ(read, 0) << "refused: all ones, answered 0";
    EXPECT_EQ(logged("audPciRead: Unexpected read. Offset 0"), 1u);
    EXPECT_EQ(logged("audPciWrite: Cannot write IOMEM. Unknown offset 16"), 1u);
    EXPECT_EQ(narrowAddress, 0);
    EXPECT_EQ(logged("audPciWrite: write of 4 bytes at offset 32 refused"), 1u);
    EXPECT_FALSE(audSnapshot().playbackOpen) << "the short config changed nothing";
    EXPECT_EQ(audSnapshot().playbackState, AudStopped) << "the oversized starts were dropped";

    // The device still works.
    step([&](Simguest& g, SimguestAudio& a) {
        a.playbackConfig(kCd);
        a.playbackStart();
        a.playbackWrite(g, period(4096, 1));
    });
    EXPECT_TRUE(waitPlayed(1));
    EXPECT_EQ(audSnapshot().slabFree, static_cast<int>(AudSlab::kBlocks));
}

TEST_F(AudOnMachine, MalformedGuestSizesAreRefusedBeforeUse)
{
    boot();
    struct Case {
        const char* what;
        SimguestAudioConfig config;
    };
    auto with = [](auto change) {
        SimguestAudioConfig c = kCd;
        change(c);
        return c;
    };
    const Case bad[] = {
        { "buffer 0", with([](auto& c) { c.bufferSize = 0; }) },
        { "negative buffer", with([](auto& c) { c.bufferSize = -4096; }) },
        { "buffer beyond the ring", with([](auto& c) { c.bufferSize = 0x20000 + 4096; }) },
        { "period 0 (no division by zero)", with([](auto& c) { c.periodSize = 0; }) },
        { "negative period", with([](auto& c) { c.periodSize = -1; }) },
        { "period beyond the buffer", with([](auto& c) { c.periodSize = 32768; }) },
        { "period that does not divide the buffer", with([](auto& c) { c.periodSize = 3000; }) },
        { "no byte rate", with([](auto& c) { c.bytesPerSecond = 0; }) },
        { "byte rate out of range", with([](auto& c) { c.bytesPerSecond = 0x7FFFFFFF; }) },
        { "12 bits", with([](auto& c) { c.bits = 12; }) },
        { "no channels", with([](auto& c) { c.channels = 0; }) },
        { "rate 0", with([](auto& c) { c.rate = 0; }) },
    };
    step([](Simguest&, SimguestAudio& a) {
        a.playbackInit();
        a.captureInit();
    });
    const int captureOpens = sim->input(0).opens();
    // Each case in a window of the thinning of its own, so that no guest
    // error of these is left out of the log.
    XplThinClock thin;
    for (const Case& c : bad) {
        XplThinClock::nextWindow();
        const size_t mark = AudTestLog::mark();
        step([&](Simguest&, SimguestAudio& a) {
            a.playbackConfig(c.config);
            a.captureConfig(c.config);
        });
        EXPECT_EQ(AudTestLog::count("audPlaybackConfig: config refused", mark), 1u) << c.what;
        EXPECT_EQ(AudTestLog::count("audCaptureConfig: config refused", mark), 1u) << c.what;
    }
    EXPECT_EQ(sim->output(0).opens(), 0) << "no refused config opened the output";
    EXPECT_EQ(sim->input(0).opens(), captureOpens) << "nor reopened the input";

    // Streams and starts before a config are refused, as are stream sizes
    // outside the buffer.
    XplThinClock::nextWindow();
    step([&](Simguest&, SimguestAudio& a) {
        const int32_t size[2] = { 4096, 0 };
        a.command(SIMGUEST_AUDIO_PLAYBACK_STREAM, size, sizeof size);
        a.captureStart();
    });
    EXPECT_EQ(logged("audPlaybackStream: stream before a config was taken"), 1u);
    EXPECT_EQ(logged("audCaptureStart: start before a config was taken"), 1u);
    step([&](Simguest&, SimguestAudio& a) {
        a.playbackConfig(kCd);
        for (int32_t n : { 0, -1, 16384 + 1, INT32_MIN }) {
            const int32_t size[2] = { n, 0 };
            a.command(SIMGUEST_AUDIO_PLAYBACK_STREAM, size, sizeof size);
        }
    });
    EXPECT_EQ(logged("stream of"), 4u);
    EXPECT_EQ(audSnapshot().playbackFilled, 0);

    // A stream that does not match the period is taken but never read past the ring.
    SimguestAudioConfig whole = kCd;
    whole.bufferSize = 0x20000;
    whole.periodSize = 0x10000;
    whole.rate = 384000; // a period of 0x10000 bytes lasts 43 ms
    whole.bytesPerSecond = 384000 * 4;
    XplThinClock::nextWindow();
    step([&](Simguest&, SimguestAudio& a) {
        a.playbackConfig(whole);
        for (int32_t n : { 0x10000, 0x10000, 0x8000 }) { // the third fills past the end: the oldest goes
            const int32_t size[2] = { n, 0 };
            a.command(SIMGUEST_AUDIO_PLAYBACK_STREAM, size, sizeof size);
        }
        a.playbackStart();
    });
    EXPECT_EQ(logged("buffer size 32768 does not match pcm_period_size 65536"), 1u);
    ASSERT_TRUE(waitPlayed(2));
    EXPECT_EQ(sim->output(0).bytesPlayed(), 0x10000u + 0x8000u)
        << "the period at offset 0x18000 is cut at the ring's end";
}

TEST_F(AudOnMachine, AWriteFailureMovesPlaybackOntoTheSystemsDefaultDevice)
{
    audPlaybackSetDeviceId(1);
    boot();
    step([&](Simguest& g, SimguestAudio& a) {
        a.playbackInit();
        a.playbackConfig(kCd);
        a.playbackStart();
        a.playbackWrite(g, period(4096, 1));
    });
    ASSERT_TRUE(waitPlayed(1));
    EXPECT_EQ(sim->output(1).bytesPlayed(), 4096u) << "the chosen device plays";
    EXPECT_EQ(sim->output(0).opens(), 0);

    // The chosen device goes away: the next period fails and is lost, and
    // the device goes over to the default one.
    sim->output(1).setUnplugged(true);
    step([&](Simguest& g, SimguestAudio& a) { a.playbackWrite(g, period(4096, 2), false); });
    EXPECT_EQ(logged("waveOutWrite failed. Err = 6"), 1u);
    AudSnapshot s = audSnapshot();
    EXPECT_EQ(s.playbackDeviceId, 0xFFFFFFFFu) << "the wave mapper";
    EXPECT_TRUE(s.playbackOpen);
    EXPECT_EQ(sim->output(1).openNow(), 0) << "the old device was let go";
    EXPECT_EQ(sim->output(0).openNow(), 1);
    EXPECT_EQ(s.slabFree, static_cast<int>(AudSlab::kBlocks)) << "the failed header came back";

    const std::vector<uint8_t> third = period(4096, 3);
    const size_t mark = guest->journal().size();
    step([&](Simguest& g, SimguestAudio& a) { a.playbackWrite(g, third, false); });
    ASSERT_TRUE(waitPlayed(1, mark)) << "the count starts again on the new device";
    EXPECT_EQ(sim->output(0).played(), third);
    EXPECT_EQ(sim->output(1).bytesPlayed(), 4096u);
}

TEST_F(AudOnMachine, ACaptureQueueingFailureMovesCaptureOntoTheSystemsDefaultDevice)
{
    audCaptureSetDeviceId(1);
    boot();
    step([&](Simguest&, SimguestAudio& a) {
        a.captureInit();
        a.captureConfig(kCd);
    });
    EXPECT_EQ(sim->input(1).openNow(), 1) << "the chosen device";
    // Gone before the start: the start fails and closes it.
    sim->input(1).setUnplugged(true);
    step([&](Simguest&, SimguestAudio& a) { a.captureStart(); });
    EXPECT_EQ(logged("waveInStart failed. Err = 6"), 1u);
    EXPECT_FALSE(audSnapshot().captureOpen);

    // The user picks the default device; the guest sets capture up again.
    audCaptureSetDeviceId(-1);
    step([&](Simguest&, SimguestAudio& a) {
        a.captureConfig(kCd);
        a.captureStart();
    });
    ASSERT_TRUE(waitCaptured(4));

    // The user picks the second device while capturing; it goes away: queueing
    // on it fails, and capture goes over to the default device and starts afresh.
    sim->input(1).setUnplugged(false);
    audCaptureSetDeviceId(1);
    ASSERT_TRUE(audSync());
    EXPECT_EQ(audSnapshot().captureDeviceId, 1u);
    EXPECT_EQ(sim->input(1).openNow(), 1);
    sim->input(1).setUnplugged(true);
    ASSERT_TRUE(waitLog("waveInAddBuffer failed. Err = 6"));
    ASSERT_TRUE(waitUntil([] { return audSnapshot().captureDeviceId == 0xFFFFFFFFu; }));
    const AudSnapshot s = audSnapshot();
    EXPECT_TRUE(s.captureOpen);
    EXPECT_EQ(s.captureState, AudRunning);
    EXPECT_EQ(sim->input(1).openNow(), 0);
    const uint64_t before = sim->input(0).bytesCaptured();
    EXPECT_TRUE(waitUntil([&] { return sim->input(0).bytesCaptured() > before; })) << "capture goes on";
    step([&](Simguest&, SimguestAudio& a) { a.captureStop(); });
    EXPECT_EQ(audSnapshot().slabFree, static_cast<int>(AudSlab::kBlocks));
}

TEST_F(AudOnMachine, AStopTakesBackBlocksTheDeviceNeverReturns)
{
    clock->setMode(WaveManualClock::Stepped); // the device never plays on its own
    audSetDrainTimeout(50ms);
    boot();
    step([&](Simguest& g, SimguestAudio& a) {
        a.playbackInit();
        a.playbackConfig(kCd);
        a.playbackStart();
        a.playbackWrite(g, period(4096, 1), false);
        a.playbackWrite(g, period(4096, 2), false);
    });
    EXPECT_EQ(audSnapshot().playbackOutstanding, 2);
    step([](Simguest&, SimguestAudio& a) { a.playbackStop(); });
    const AudSnapshot s = audSnapshot();
    EXPECT_EQ(s.playbackState, AudStopped);
    EXPECT_EQ(s.playbackOutstanding, 0);
    EXPECT_EQ(s.slabFree, static_cast<int>(AudSlab::kBlocks));
    EXPECT_EQ(logged("PlaybackStopped"), 1u);
    EXPECT_EQ(sim->output(0).bytesPlayed(), 0u);
}

TEST_F(AudOnMachine, TheShellsStopWaitsForThePlaybackToStop)
{
    boot();
    step([&](Simguest& g, SimguestAudio& a) {
        a.playbackInit();
        a.playbackConfig(kCd);
        a.playbackStart();
        a.playbackWrite(g, period(4096, 1));
    });
    audPlaybackStop();
    EXPECT_EQ(logged("PlaybackStopped"), 1u) << "done before it returned";
    EXPECT_EQ(audSnapshot().playbackState, AudStopped);
}

TEST_F(AudOnMachine, TheDeviceMovesToANewSharedAddressAndToASecondMachine)
{
    boot();
    auto play = [&](int seed) {
        const std::vector<uint8_t> p = period(4096, seed);
        const size_t mark = guest->journal().size();
        step([&](Simguest& g, SimguestAudio& a) {
            a.playbackInit();
            a.playbackConfig(kCd);
            a.playbackStart();
            a.playbackWrite(g, p);
        });
        ASSERT_TRUE(waitPlayed(1, mark));
        const std::vector<uint8_t> played = sim->output(0).played();
        ASSERT_GE(played.size(), 4096u);
        EXPECT_EQ(std::vector<uint8_t>(played.end() - 4096, played.end()), p);
    };
    play(1);
    EXPECT_EQ(machine->engine().apertureCount(), 1u);

    // A driver loaded again hands over other memory: the device quiesces,
    // lets the old mapping go and works on the new memory.
    SimguestBuffer other;
    step([&](Simguest& g, SimguestAudio& a) {
        other = g.memory().alloc(SIMGUEST_AUDIO_SHARED_SIZE);
        a.useSharedMemory(other);
    });
    EXPECT_EQ(machine->engine().apertureCount(), 1u) << "the old mapping is gone";
    EXPECT_EQ(sim->output(0).openNow(), 0) << "the output went with the old memory";
    EXPECT_EQ(audSnapshot().playbackState, AudStopped);
    play(2);
    // The same address again changes nothing.
    step([&](Simguest&, SimguestAudio& a) {
        a.pci()->write<uint64_t>(0, SIMGUEST_AUDIO_SHARED_ADDRESS, other.gpa);
    });
    EXPECT_EQ(sim->output(0).openNow(), 1);
    EXPECT_EQ(audSnapshot().playbackState, AudRunning);

    // A second machine in the same process (its memory shared as BARs) gets
    // a device that starts clean.
    shutdown();
    EXPECT_FALSE(audSnapshot().sharedMapped);
    boot({ 256, SimvmSharedRegions::Bars });
    EXPECT_EQ(guest->journal().waitFor("audio", "ready", SIMGUEST_WAIT)->text, "bars");
    play(3);
}

// Doorbell and InterruptAck take 4 or 8 bytes, SharedAddress 8; any other
// width is refused as a guest error and does nothing. Every write answers 0.
TEST_F(AudOnMachine, EveryRegisterAtEveryWidth)
{
    boot();
    for (uint32_t width : { 1u, 2u, 4u, 8u }) {
        SCOPED_TRACE(testing::Message() << width << " bytes");
        const bool word = width == 4 || width == 8;
        const uint64_t errors = audGuestErrorCount();
        const size_t unknown = logged("Unknown command 99");
        SimguestBuffer other;
        step([&](Simguest& g, SimguestAudio& a) {
            const uint32_t header[3] = { 99, 0, 0 };
            std::memcpy(a.shared() + SIMGUEST_AUDIO_COMMAND, header, sizeof header);
            const uint64_t one = 1;
            EXPECT_EQ(a.pci()->write(0, SIMGUEST_AUDIO_DOORBELL, &one, width), 0);
            EXPECT_EQ(a.pci()->write(0, SIMGUEST_AUDIO_INTERRUPT_ACK, &one, width), 0);
            other = g.memory().alloc(SIMGUEST_AUDIO_SHARED_SIZE);
            EXPECT_EQ(a.pci()->write(0, SIMGUEST_AUDIO_SHARED_ADDRESS, &other.gpa, width), 0);
            if (width == 8)
                a.useSharedMemory(other); // the driver follows the device there
        });
        EXPECT_EQ(logged("Unknown command 99"), unknown + (word ? 1 : 0)) << "the doorbell";
        const uint64_t refused = (word ? 0 : 2) + (width == 8 ? 0 : 1);
        const uint64_t unknownCommands = word ? 1 : 0;
        EXPECT_EQ(audGuestErrorCount(), errors + refused + unknownCommands);
        EXPECT_EQ(machine->engine().apertureCount(), 1u) << "one shared memory at a time";
    }
}

// The device loads and updates 32-bit counters in the shared memory: an
// address that would put them across a cache line is refused before
// anything changes, and the device goes on with the memory it has.
TEST_F(AudOnMachine, AnUnalignedSharedAddressIsRefused)
{
    boot();
    SimguestBuffer other;
    const uint64_t errors = audGuestErrorCount();
    step([&](Simguest& g, SimguestAudio& a) {
        a.playbackInit();
        a.playbackConfig(kCd);
        a.playbackStart();
        other = g.memory().alloc(SIMGUEST_AUDIO_SHARED_SIZE + 4096);
        for (uint64_t misalign : { 1, 2, 3, 6, 0x3E })
            EXPECT_EQ(a.pci()->write<uint64_t>(0, SIMGUEST_AUDIO_SHARED_ADDRESS, other.gpa + misalign), 0);
    });
    EXPECT_EQ(audGuestErrorCount(), errors + 5);
    EXPECT_EQ(logged("not aligned to 4 bytes"), 5u);
    EXPECT_EQ(machine->engine().apertureCount(), 1u) << "no second mapping";
    EXPECT_EQ(audSnapshot().playbackState, AudRunning) << "not quiesced: nothing changed";
    const std::vector<uint8_t> p = period(4096, 3);
    step([&](Simguest& g, SimguestAudio& a) { a.playbackWrite(g, p); });
    ASSERT_TRUE(waitPlayed(1));
    const std::vector<uint8_t> played = sim->output(0).played();
    ASSERT_GE(played.size(), 4096u);
    EXPECT_EQ(std::vector<uint8_t>(played.end() - 4096, played.end()), p) << "from the memory it had";
}

TEST_F(AudOnMachine, TheRecordingCopyTakesWhatTheGuestPlays)
{
    boot();
    audRecordStart(10, "Pie64");
    std::vector<std::vector<uint8_t>> periods;
    // As many as the ring holds: fed back to back, closer than the gap threshold.
    for (int i = 0; i < 4; ++i)
        periods.push_back(period(4096, 50 + i));
    step([&](Simguest& g, SimguestAudio& a) {
        a.playbackInit();
        a.playbackConfig(kCd);
        a.playbackStart();
        for (const auto& p : periods)
            a.playbackWrite(g, p);
    });
    ASSERT_TRUE(waitPlayed(4));
    const std::string path = (kboTestMakeDir("moments") / "m.wav").string();
    audSaveRecordBuffer(path.c_str());
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(file.size(), 44u + 4 * 4096);
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 44), [] {
        auto h = audWavHeader(48000, 16, 2, 4 * 4096);
        return std::vector<uint8_t>(h.begin(), h.end());
    }());
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 44, file.end()), concat(periods));
}

// A guest that writes anything anywhere: random commands with random
// lengths and payloads, acknowledges, stray registers, other addresses, while
// the player changes devices. Nothing crashes, nothing leaks, and the device
// works afterwards.
TEST_F(AudOnMachine, AHostileGuestCannotBreakTheDevice)
{
    boot();
    std::atomic<bool> done { false };
    std::thread settings([&] {
        for (int i = 0; !done; ++i) {
            audPlaybackSetDeviceId(i % 3 - 1);
            audCaptureSetDeviceId((i + 1) % 3 - 1);
            std::this_thread::sleep_for(1ms);
        }
    });
    bool finished = false;
    SimguestBuffer home;
    step([&](Simguest& g, SimguestAudio& a) {
        std::mt19937 gen(20240611);
        auto rng = [&gen] { return static_cast<uint32_t>(gen()); };
        home = g.memory().alloc(SIMGUEST_AUDIO_SHARED_SIZE);
        a.useSharedMemory(home);
        uint8_t* block = home.host + SIMGUEST_AUDIO_COMMAND;
        const uint64_t strayOffsets[] = { 0x00, 0x08, 0x10, 0x18, 0x28, 0x30, 0x3C };
        for (int i = 0; i < 20000; ++i) {
            const uint32_t pick = rng() % 1000;
            if (pick < 850) {
                // Mostly the lengths the commands take, and a config that is
                // right but for a field or two, so that the deep paths run too.
                const uint32_t lengths[] = { 0, 8, 28, 28, rng() % 56, rng() };
                const uint32_t words[3] = { rng() % 14, rng(), lengths[rng() % 6] };
                std::memcpy(block, words, sizeof words);
                int32_t payload[12] = { 48000, 16, 2, 16384, 4096, 192000, 4 };
                if (rng() % 3 == 0)
                    payload[0] = static_cast<int32_t>(4096u << (rng() % 5)) - static_cast<int32_t>(rng() % 2);
                for (int n = rng() % 3; n > 0; --n) {
                    const int32_t near[] = { 0, -1, 1, 4095, 4096, 16384, 0x20000, 0x20001, INT32_MAX,
                        INT32_MIN, static_cast<int32_t>(rng()) };
                    payload[rng() % 7] = near[rng() % 11];
                }
                std::memcpy(block + 12, payload, sizeof payload);
                a.pci()->write<uint32_t>(0, SIMGUEST_AUDIO_DOORBELL, 1);
            } else if (pick < 950) {
                a.pci()->write<uint32_t>(0, SIMGUEST_AUDIO_INTERRUPT_ACK, 1);
            } else if (pick < 985) {
                uint8_t bytes[8];
                for (auto& b : bytes)
                    b = static_cast<uint8_t>(rng());
                a.pci()->write(0, strayOffsets[rng() % 7], bytes, 1u << (rng() % 4));
            } else if (pick < 990) {
                // Somewhere else, mapped or not, then home again.
                a.pci()->write<uint64_t>(
                    0, SIMGUEST_AUDIO_SHARED_ADDRESS, (uint64_t { rng() } << 16) | rng());
                a.pci()->write<uint64_t>(0, SIMGUEST_AUDIO_SHARED_ADDRESS, home.gpa);
            } else {
                uint32_t v;
                a.pci()->read(0, rng() % 0x48, &v, 4);
            }
        }
        finished = true;
    });
    done = true;
    settings.join();
    EXPECT_TRUE(finished);
    // A fresh start on the same memory plays as it should.
    audPlaybackSetDeviceId(-1);
    const std::vector<uint8_t> p = period(4096, 77);
    step([&](Simguest& g, SimguestAudio& a) {
        a.playbackStop();
        a.captureStop();
        a.playbackInit();
        a.playbackConfig(kCd);
        a.playbackStart();
        ASSERT_TRUE(a.playbackWrite(g, p, false));
    });
    EXPECT_TRUE(waitUntil([&] {
        const auto played = sim->output(0).played();
        return played.size() >= 4096 && std::equal(p.begin(), p.end(), played.end() - 4096);
    }));
    shutdown();
    EXPECT_EQ(audSnapshot().slabFree, static_cast<int>(AudSlab::kBlocks)) << "no block leaked";
}

TEST(AudSlab, HandsOutItsBlocksOnceAndOnlyItsOwn)
{
    AudSlab slab;
    EXPECT_EQ(slab.alloc(1), nullptr) << "before init";
    ASSERT_TRUE(slab.init());
    const size_t from = AudTestLog::mark();
    std::vector<void*> blocks;
    for (size_t i = 0; i < AudSlab::kBlocks; ++i) {
        void* b = slab.alloc(i % 2 ? 64 : 1);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % AudSlab::kBlockSize, 0u);
        blocks.push_back(b);
    }
    EXPECT_EQ(slab.alloc(16), nullptr) << "exhausted";
    EXPECT_EQ(slab.freeCount(), 0);
    EXPECT_EQ(slab.alloc(0), nullptr);
    EXPECT_EQ(slab.alloc(65), nullptr);
    EXPECT_EQ(AudTestLog::count("cannot allocate 65 bytes", from), 1u);

    slab.free(blocks[5]);
    slab.free(blocks[5]); // twice
    int outside = 0;
    slab.free(&outside);
    slab.free(static_cast<uint8_t*>(blocks[7]) + 8);
    EXPECT_EQ(AudTestLog::count("is no block in use", from), 3u);
    EXPECT_EQ(slab.freeCount(), 1);
    EXPECT_EQ(slab.alloc(64), blocks[5]) << "the freed block, once";
    EXPECT_EQ(slab.alloc(64), nullptr);
}

} // namespace
