/*
 * Checks the wave layer against simulated devices whose time comes from a clock the tests step by
 * hand. The fixture installs a new clock and driver for each test and takes them out afterwards.
 * Streams report through Events::callback, which collects messages under a mutex for the tests to
 * count and wait on. A timed test queues blocks, waits until the device sleeps on the clock,
 * advances it and then waits for the message; advancing before the device sleeps could leave the
 * step out of the block's time.
 */
#include "wave/Wave.h"
#include "wave/WaveSim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The clock counts in nanoseconds; this is one millisecond.
constexpr int64_t kMs = 1'000'000;
// 48000 Hz, 16 bits, 2 channels: 192 bytes a millisecond.
const WaveFormat kCd = wavePcmFormat(48000, 16, 2);
// 10 ms at 192 bytes each.
constexpr uint32_t kTenMs = 1920;

// What the callback of a stream received.
struct Events {
    // Guards list, which the stream's callbacks fill while the test reads it.
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<std::pair<uint32_t, WaveHeader*>> list;

    static void callback(void*, uint32_t message, uintptr_t instance, uintptr_t param1, uintptr_t)
    {
        // The instance value given at open has to be the address of an Events that outlives the
        // stream.
        auto* self = reinterpret_cast<Events*>(instance);
        std::lock_guard lock(self->mutex);
        self->list.emplace_back(message, reinterpret_cast<WaveHeader*>(param1));
        self->cond.notify_all();
    }
    // The headers returned with message, in order.
    std::vector<WaveHeader*> with(uint32_t message)
    {
        // The result is a copy made under the lock, so the test can look through it while further
        // messages arrive.
        std::lock_guard lock(mutex);
        std::vector<WaveHeader*> r;
        for (auto& [m, h] : list)
            if (m == message)
                r.push_back(h);
        return r;
    }
    // Counts from the start of the test, not from the last call: after three returned blocks,
    // waiting for one more means a count of 4. Gives false after 10 s of real time.
    bool waitFor(uint32_t message, size_t count)
    {
        std::unique_lock lock(mutex);
        return cond.wait_for(lock, 10s, [&] {
            size_t n = 0;
            for (auto& e : list)
                n += e.first == message;
            return n >= count;
        });
    }
};

// The clock and the driver belong to the whole layer, so what one test installs would reach the
// next if TearDown did not remove it.
class WaveTest : public testing::Test {
protected:
    void SetUp() override
    {
        clock = std::make_shared<WaveManualClock>();
        waveSetClock(clock);
        // The tests rely on two outputs, which makes id 2 the first bad one, and on the second
        // being the default that the mapper picks.
        sim = std::make_shared<WaveSimDriver>(WaveSimOptions { 2, 1, 1 << 20, 1, 0 });
        waveSetDriver(sim);
    }
    void TearDown() override
    {
        // Checked while the driver is still installed. A test has to close each stream it opens.
        EXPECT_EQ(waveOpenStreamCount(), 0) << "a test left a stream open";
        waveSetDriver(nullptr);
        waveSetClock(nullptr);
    }
    // Waits until a paced device sleeps on the stepped clock.
    void waitSleeping()
    {
        // Polls in real time, for about 10 s at most, as the stepped clock stands still meanwhile.
        for (int i = 0; i < 10000 && clock->sleepers() == 0; ++i)
            std::this_thread::sleep_for(1ms);
        ASSERT_GT(clock->sleepers(), 0);
    }

    std::shared_ptr<WaveManualClock> clock;
    std::shared_ptr<WaveSimDriver> sim;
    Events events;
};

// Since 7 is odd, the bytes run through all 256 values before they repeat. Seed 1 gives 1, 8, 15
// and seed 2 gives 2, 9, 16, so swapped or shifted blocks compare unequal.
std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

TEST(WaveFormat, OnlyConsistentPcmIsAccepted)
{
    EXPECT_EQ(waveCheckFormat(kCd), WAVE_OK);
    EXPECT_EQ(kCd.blockAlign, 4);
    EXPECT_EQ(kCd.avgBytesPerSec, 192000u);
    EXPECT_EQ(waveCheckFormat(wavePcmFormat(8000, 8, 1)), WAVE_OK);
    // The widest format tried: 8 channels of 4 bytes make a frame of 32 bytes and 12288000 bytes a
    // second.
    EXPECT_EQ(waveCheckFormat(wavePcmFormat(384000, 32, 8)), WAVE_OK);
    struct Case {
        const char* what;
        WaveFormat format;
    };
    // This format and the next two each spoil one field of a valid format, so a refusal can only
    // come from that field.
    WaveFormat skewed = kCd;
    skewed.avgBytesPerSec += 1;
    WaveFormat badAlign = kCd;
    badAlign.blockAlign = 3;
    WaveFormat notPcm = kCd;
    notPcm.formatTag = 3;
    // Two channels of 12 bits would still make whole frames of 3 bytes; the sample size alone has
    // to be refused.
    const Case bad[] = {
        { "no channels", wavePcmFormat(48000, 16, 0) },
        { "too many channels", wavePcmFormat(48000, 16, 9) },
        { "12 bits", wavePcmFormat(48000, 12, 2) },
        { "no bits", wavePcmFormat(48000, 0, 2) },
        { "rate 0", wavePcmFormat(0, 16, 2) },
        { "rate above the limit", wavePcmFormat(WAVE_MAX_RATE + 1, 16, 2) },
        { "byte rate disagrees", skewed },
        { "block align disagrees", badAlign },
        { "not PCM", notPcm },
    };
    for (const Case& c : bad)
        EXPECT_EQ(waveCheckFormat(c.format), WAVE_ERR_BADFORMAT) << c.what;
}

// Two blocks of 10 ms are stepped through as 9, 1 and 10 ms, to catch a block that comes back
// early, late or out of turn.
TEST_F(WaveTest, PlaybackConsumesEachBlockInItsTimeAndReturnsThemInOrder)
{
    WaveOutHandle out = nullptr;
    ASSERT_EQ(waveOutOpen(&out, 0, &kCd, &Events::callback, reinterpret_cast<uintptr_t>(&events),
                  WAVE_CALLBACK_FUNCTION),
        WAVE_OK);
    // There is no wait here: the open message has to have arrived by the time waveOutOpen returns.
    ASSERT_EQ(events.with(WAVE_WOM_OPEN).size(), 1u);
    std::vector<uint8_t> a = pattern(kTenMs, 1), b = pattern(kTenMs, 2);
    WaveHeader ha { a.data(), kTenMs }, hb { b.data(), kTenMs };
    ASSERT_EQ(waveOutPrepareHeader(out, &ha, sizeof ha), WAVE_OK);
    ASSERT_EQ(waveOutPrepareHeader(out, &hb, sizeof hb), WAVE_OK);
    ASSERT_EQ(waveOutWrite(out, &ha, sizeof ha), WAVE_OK);
    ASSERT_EQ(waveOutWrite(out, &hb, sizeof hb), WAVE_OK);
    EXPECT_TRUE(hb.flags & WAVE_WHDR_INQUEUE);

    // Nothing is done before its time has passed.
    waitSleeping();
    clock->advance(9 * kMs);
    // A message that must not come cannot be waited for, so the device's thread gets some real
    // time in which it could wrongly send one.
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(events.with(WAVE_WOM_DONE).empty());
    clock->advance(1 * kMs);
    ASSERT_TRUE(events.waitFor(WAVE_WOM_DONE, 1));
    EXPECT_EQ(events.with(WAVE_WOM_DONE)[0], &ha);
    EXPECT_EQ(sim->output(0).bytesPlayed(), kTenMs);
    // The second follows the first back to back.
    waitSleeping();
    // Taken only once the device sleeps again, so that the 10 ms count for the second block.
    clock->advance(10 * kMs);
    ASSERT_TRUE(events.waitFor(WAVE_WOM_DONE, 2));
    EXPECT_EQ(events.with(WAVE_WOM_DONE)[1], &hb);
    // Compared as a whole, which also proves that the queued flag is gone.
    EXPECT_EQ(hb.flags, WAVE_WHDR_PREPARED | WAVE_WHDR_DONE);

    std::vector<uint8_t> both = a;
    both.insert(both.end(), b.begin(), b.end());
    EXPECT_EQ(sim->output(0).played(), both) << "the blocks reach the device in place and in order";
    EXPECT_EQ(sim->output(0).lastFormat().avgBytesPerSec, 192000u);
    EXPECT_EQ(waveOutUnprepareHeader(out, &ha, sizeof ha), WAVE_OK);
    // Close succeeds although hb is still prepared; only a block still in the queue holds it up.
    EXPECT_EQ(waveOutClose(out), WAVE_OK);
    EXPECT_EQ(events.with(WAVE_WOM_CLOSE).size(), 1u);
    EXPECT_EQ(sim->output(0).openNow(), 0);
}

TEST_F(WaveTest, ResetReturnsEveryQueuedBlockBeforeItReturns)
{
    WaveOutHandle out = nullptr;
    ASSERT_EQ(waveOutOpen(&out, 0, &kCd, &Events::callback, reinterpret_cast<uintptr_t>(&events),
                  WAVE_CALLBACK_FUNCTION),
        WAVE_OK);
    // The clock is not moved before the reset, so none of these blocks can come back by being
    // played.
    std::vector<uint8_t> data(3 * kTenMs, 0x55);
    WaveHeader h[3];
    for (int i = 0; i < 3; ++i) {
        h[i].data = data.data() + i * kTenMs;
        h[i].bufferLength = kTenMs;
        ASSERT_EQ(waveOutPrepareHeader(out, &h[i], sizeof(WaveHeader)), WAVE_OK);
        ASSERT_EQ(waveOutWrite(out, &h[i], sizeof(WaveHeader)), WAVE_OK);
    }
    // With the device asleep in the first block, the reset below has to interrupt a block in
    // progress as well as drop the waiting ones.
    waitSleeping();
    // The two refused calls must leave the queue as it was: all three blocks still come back from
    // the reset.
    EXPECT_EQ(waveOutClose(out), WAVE_ERR_STILLPLAYING);
    EXPECT_EQ(waveOutUnprepareHeader(out, &h[0], sizeof(WaveHeader)), WAVE_ERR_STILLPLAYING);

    ASSERT_EQ(waveOutReset(out), WAVE_OK);
    // Read without waiting, as the callbacks have to be over when waveOutReset returns.
    const std::vector<WaveHeader*> done = events.with(WAVE_WOM_DONE);
    ASSERT_EQ(done.size(), 3u);
    EXPECT_EQ(done[0], &h[0]);
    EXPECT_EQ(done[2], &h[2]);
    EXPECT_EQ(h[1].flags, WAVE_WHDR_PREPARED | WAVE_WHDR_DONE);
    EXPECT_EQ(sim->output(0).bytesPlayed(), 0u) << "a reset block is not heard";

    // The stream plays on after a reset.
    ASSERT_EQ(waveOutWrite(out, &h[0], sizeof(WaveHeader)), WAVE_OK);
    // The block was queued again without another prepare call, since the reset left its prepared
    // flag set.
    waitSleeping();
    clock->advance(10 * kMs);
    // Three from the reset and one that was played.
    ASSERT_TRUE(events.waitFor(WAVE_WOM_DONE, 4));
    EXPECT_EQ(sim->output(0).bytesPlayed(), kTenMs);

    ASSERT_EQ(waveOutClose(out), WAVE_OK);
    EXPECT_EQ(waveOutWrite(out, &h[0], sizeof(WaveHeader)), WAVE_ERR_INVALHANDLE) << "closed";
    EXPECT_EQ(waveOutReset(out), WAVE_ERR_INVALHANDLE);
    EXPECT_EQ(waveOutClose(out), WAVE_ERR_INVALHANDLE);
}

TEST_F(WaveTest, CallsAreCheckedBeforeTheyAct)
{
    WaveOutHandle out = nullptr;
    // The two outputs have ids 0 and 1.
    EXPECT_EQ(waveOutOpen(&out, 2, &kCd, &Events::callback, 0, WAVE_CALLBACK_FUNCTION), WAVE_ERR_BADDEVICEID);
    const WaveFormat bad = wavePcmFormat(48000, 12, 2);
    EXPECT_EQ(waveOutOpen(&out, 0, &bad, &Events::callback, 0, WAVE_CALLBACK_FUNCTION), WAVE_ERR_BADFORMAT);
    // The function callback type needs a function. The next call has none either, but its unknown
    // flag is what gets reported.
    EXPECT_EQ(waveOutOpen(&out, 0, &kCd, nullptr, 0, WAVE_CALLBACK_FUNCTION), WAVE_ERR_INVALPARAM);
    EXPECT_EQ(waveOutOpen(&out, 0, &kCd, nullptr, 0, 0x12345), WAVE_ERR_INVALFLAG);
    EXPECT_EQ(waveOutOpen(nullptr, 0, &kCd, nullptr, 0, WAVE_CALLBACK_NULL), WAVE_ERR_INVALPARAM);
    // None of the refused opens may leave a stream behind.
    EXPECT_EQ(waveOpenStreamCount(), 0);

    // The mapper is the driver's default device (here the second).
    ASSERT_EQ(waveOutOpen(&out, WAVE_MAPPER, &kCd, nullptr, 0, WAVE_CALLBACK_NULL), WAVE_OK);
    EXPECT_EQ(sim->output(1).openNow(), 1);
    uint8_t byte = 0;
    WaveHeader h { &byte, 1 };
    EXPECT_EQ(waveOutWrite(out, &h, sizeof h), WAVE_ERR_UNPREPARED);
    // The same unprepared header now gives another error, so the size is checked before the flags.
    EXPECT_EQ(waveOutWrite(out, &h, sizeof h - 1), WAVE_ERR_INVALPARAM);
    WaveHeader empty {};
    // A header without data or length cannot be prepared.
    EXPECT_EQ(waveOutPrepareHeader(out, &empty, sizeof empty), WAVE_ERR_INVALPARAM);
    EXPECT_EQ(waveOutWrite(reinterpret_cast<WaveOutHandle>(uintptr_t { 999999 }), &h, sizeof h),
        WAVE_ERR_INVALHANDLE);

    // A device that goes away refuses the next block; it cannot be opened again.
    ASSERT_EQ(waveOutPrepareHeader(out, &h, sizeof h), WAVE_OK);
    // The header is prepared first, so that the refused write below can only be due to the device.
    sim->output(1).setUnplugged(true);
    EXPECT_EQ(waveOutWrite(out, &h, sizeof h), WAVE_ERR_NODRIVER);
    WaveOutHandle again = nullptr;
    EXPECT_EQ(waveOutOpen(&again, 1, &kCd, nullptr, 0, WAVE_CALLBACK_NULL), WAVE_ERR_BADDEVICEID);
    // A stream can still be closed after its device has gone.
    EXPECT_EQ(waveOutClose(out), WAVE_OK);

    // An input handle is no output handle.
    WaveInHandle in = nullptr;
    ASSERT_EQ(waveInOpen(&in, 0, &kCd, nullptr, 0, WAVE_CALLBACK_NULL), WAVE_OK);
    // The cast gets past the compiler, so the layer has to tell the directions apart itself. The
    // input stream has to survive this for its own close.
    EXPECT_EQ(waveOutClose(reinterpret_cast<WaveOutHandle>(in)), WAVE_ERR_INVALHANDLE);
    EXPECT_EQ(waveInClose(in), WAVE_OK);
}

TEST_F(WaveTest, CaptureFillsQueuedBlocksFromTheSourceWhileStarted)
{
    // Each byte follows from its offset in the stream. As 1920 % 251 is 163, the second block
    // starts at 163 and not at 0, so a repeated block would be noticed.
    sim->input(0).setSource([](uint64_t offset, uint8_t* data, uint32_t length) {
        for (uint32_t i = 0; i < length; ++i)
            data[i] = static_cast<uint8_t>((offset + i) % 251);
    });
    WaveInHandle in = nullptr;
    ASSERT_EQ(waveInOpen(&in, 0, &kCd, &Events::callback, reinterpret_cast<uintptr_t>(&events),
                  WAVE_CALLBACK_FUNCTION),
        WAVE_OK);
    // The fill marks bytes not yet recorded. The first byte of the third block would be 3840 % 251
    // = 75, which differs from 0xEE.
    std::vector<uint8_t> ring(3 * kTenMs, 0xEE);
    WaveHeader h[3];
    for (int i = 0; i < 3; ++i) {
        h[i].data = ring.data() + i * kTenMs;
        h[i].bufferLength = kTenMs;
        ASSERT_EQ(waveInPrepareHeader(in, &h[i], sizeof(WaveHeader)), WAVE_OK);
        ASSERT_EQ(waveInAddBuffer(in, &h[i], sizeof(WaveHeader)), WAVE_OK);
    }
    // Not started: nothing is filled however much time passes.
    clock->advance(100 * kMs);
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(events.with(WAVE_WIM_DATA).empty());

    // The 100 ms that passed before the start are not made up: 20 ms from here fill exactly two
    // blocks.
    ASSERT_EQ(waveInStart(in), WAVE_OK);
    waitSleeping();
    clock->advance(20 * kMs);
    ASSERT_TRUE(events.waitFor(WAVE_WIM_DATA, 2));
    EXPECT_EQ(h[0].bytesRecorded, kTenMs);
    for (uint32_t i = 0; i < 2 * kTenMs; ++i)
        ASSERT_EQ(ring[i], i % 251) << "byte " << i;
    EXPECT_EQ(ring[2 * kTenMs], 0xEE) << "the third is not filled yet";

    // Stop hands back the block being filled (empty here); reset the rest.
    waitSleeping();
    ASSERT_EQ(waveInStop(in), WAVE_OK);
    // No time passed in the third block, so it comes back with nothing recorded, and before
    // waveInStop returns.
    ASSERT_EQ(events.with(WAVE_WIM_DATA).size(), 3u);
    EXPECT_EQ(h[2].bytesRecorded, 0u);
    // A block queued while the stream is stopped stays there until the reset returns it as the
    // fourth.
    ASSERT_EQ(waveInAddBuffer(in, &h[0], sizeof(WaveHeader)), WAVE_OK);
    ASSERT_EQ(waveInReset(in), WAVE_OK);
    EXPECT_EQ(events.with(WAVE_WIM_DATA).size(), 4u);
    EXPECT_EQ(waveInClose(in), WAVE_OK);
    // Blocks handed back empty add nothing to the device's count.
    EXPECT_EQ(sim->input(0).bytesCaptured(), 2 * kTenMs);
}

TEST_F(WaveTest, DeviceNamesAreCutAtACharacterBoundary)
{
    // 30 ASCII bytes and a two-byte character do not fit 31 bytes.
    struct Named : WaveSimDriver {
        std::vector<WaveDeviceInfo> devices(WaveDirection) override
        {
            // 33 bytes in all. A plain cut after 31 would keep the first byte of the two-byte
            // character, so the whole character has to go and 30 remain.
            return { { std::string(30, 'a') + "\xC3\xA9" + "z", 2 } };
        }
    };
    // Takes the place of the fixture's driver; TearDown removes whichever is installed.
    waveSetDriver(std::make_shared<Named>());
    WaveCaps caps;
    ASSERT_EQ(waveOutGetDevCaps(0, &caps), WAVE_OK);
    EXPECT_EQ(std::string(caps.name), std::string(30, 'a'));
    EXPECT_EQ(waveOutGetDevCaps(1, &caps), WAVE_ERR_BADDEVICEID);
    EXPECT_EQ(waveOutGetNumDevs(), 1u);
    EXPECT_EQ(waveInGetDevCaps(WAVE_MAPPER, nullptr), WAVE_ERR_INVALPARAM);
}

TEST_F(WaveTest, SimulatedDevicesTakeTheNamesGiven)
{
    // Two names for three outputs: the one without a name falls back to a default that counts from
    // 1, so id 2 becomes number 3.
    waveSetDriver(std::make_shared<WaveSimDriver>(
        WaveSimOptions { .outputs = 3, .inputs = 1, .outputNames = { "Desk Speakers", "USB Headset" } }));
    WaveCaps caps;
    const char* expected[] = { "Desk Speakers", "USB Headset", "Simulated Speakers 3" };
    for (uint32_t id = 0; id < 3; ++id) {
        ASSERT_EQ(waveOutGetDevCaps(id, &caps), WAVE_OK);
        EXPECT_STREQ(caps.name, expected[id]);
    }
    ASSERT_EQ(waveInGetDevCaps(0, &caps), WAVE_OK);
    EXPECT_STREQ(caps.name, "Simulated Microphone");
}

TEST_F(WaveTest, FastForwardRunsTheDeviceAsFastAsItIsFed)
{
    // In this mode the device's own waits move the clock, so the test never advances it.
    clock->setMode(WaveManualClock::FastForward);
    WaveOutHandle out = nullptr;
    ASSERT_EQ(waveOutOpen(&out, 0, &kCd, &Events::callback, reinterpret_cast<uintptr_t>(&events),
                  WAVE_CALLBACK_FUNCTION),
        WAVE_OK);
    const int64_t before = clock->nowNs();
    std::vector<uint8_t> second(192000, 1);
    WaveHeader h { second.data(), 192000 };
    ASSERT_EQ(waveOutPrepareHeader(out, &h, sizeof h), WAVE_OK);
    ASSERT_EQ(waveOutWrite(out, &h, sizeof h), WAVE_OK);
    ASSERT_TRUE(events.waitFor(WAVE_WOM_DONE, 1));
    // 192000 bytes at 192000 bytes a second are exactly 1000000000 ns, with no rounding to allow
    // for.
    EXPECT_EQ(clock->nowNs() - before, 1000 * kMs) << "one second of sound moved the clock by one second";
    EXPECT_EQ(waveOutClose(out), WAVE_OK);
}

} // namespace
