/*
 * Exercises the wave layer on the host's real sound devices, and skips or expects the simulated
 * device where there are none. The driver in use is state of the whole process, so a test that
 * installs one clears it again at its end. The application object, once made, stays for the rest
 * of the run, which matters to the test that needs it absent. The two block tests follow one path:
 * open a stream, prepare and queue a block, wait for the callback to signal it, then reset and
 * close.
 */
#include "wave/WaveSim.h"
#include "wave/qt/WaveQt.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The player's application object, which the driver's audio thread needs.
void ensureApplication()
{
    // Qt keeps references to argc and argv for as long as the application object lives, so they
    // are static. The object is made on the first call only and never deleted.
    static int argc = 1;
    static char name[] = "wave_qt_test";
    static char* argv[] = { name, nullptr };
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
}

TEST(WaveQt, NoDriverBeforeTheApplicationObjectExists)
{
    // The object made by ensureApplication() cannot be taken back, so with another test order this
    // case cannot be set up.
    if (QCoreApplication::instance())
        GTEST_SKIP() << "another test made the application object first";
    EXPECT_EQ(waveQtCreateDriver(), nullptr);
}

TEST(WaveQt, TheHostsDevicesAreUsedOnlyWhenOneCanPlay)
{
    ensureApplication();
    auto sim = std::make_shared<WaveSimDriver>();
    waveSetDriver(sim);
    // A driver made directly shows whether the host can play, and so gives the expected answer of
    // waveUseHostDevices().
    std::shared_ptr<WaveDriver> host = waveQtCreateDriver();
    const bool used = waveUseHostDevices();
    EXPECT_EQ(used, host != nullptr);
    EXPECT_EQ(waveUseHostDevices(), used) << "decided once";
    if (host) {
        const std::vector<WaveDeviceInfo> outs = host->devices(WaveDirection::Out);
        ASSERT_FALSE(outs.empty());
        for (const WaveDeviceInfo& d : outs)
            EXPECT_FALSE(d.name.empty());
        // The default device is an index into the list, so it has to be below its size.
        EXPECT_LT(host->defaultDevice(WaveDirection::Out), outs.size());
        EXPECT_NE(waveDriver(), sim);
    } else {
        // Without a sound server the layer keeps answering from the simulated device.
        EXPECT_EQ(waveDriver(), sim);
        EXPECT_EQ(waveOutGetNumDevs(), 1u);
    }
    waveSetDriver(nullptr);
}

TEST(WaveQt, TheEnvironmentKeepsTheSimulatedDevice)
{
    ensureApplication();
    auto sim = std::make_shared<WaveSimDriver>();
    waveSetDriver(sim);
    setenv("KBO_WAVE_DRIVER", "simulated", 1);
    EXPECT_FALSE(waveUseHostDevices());
    // Removed right after the call, so that later tests in the process do not inherit it.
    unsetenv("KBO_WAVE_DRIVER");
    EXPECT_EQ(waveDriver(), sim);
    waveSetDriver(nullptr);
}

// Plays 50 ms of silence on the host's default device, where there is one.
TEST(WaveQt, ABlockPlaysOnTheHostsDefaultDevice)
{
    ensureApplication();
    std::shared_ptr<WaveDriver> host = waveQtCreateDriver();
    if (!host)
        GTEST_SKIP() << "no host sound device";
    waveSetDriver(host);
    // Lives on the test's stack and is reached through the instance value, so the stream has to be
    // closed before the function ends.
    struct Done {
        std::mutex mutex;
        std::condition_variable cond;
        int count = 0;
    } done;
    // Captures nothing, so it converts to a plain function pointer. Messages other than the
    // finished block are ignored, which keeps count equal to the number of blocks done.
    auto callback = [](void*, uint32_t message, uintptr_t instance, uintptr_t, uintptr_t) {
        if (message != WAVE_WOM_DONE)
            return;
        auto* d = reinterpret_cast<Done*>(instance);
        std::lock_guard lock(d->mutex);
        ++d->count;
        d->cond.notify_all();
    };
    const WaveFormat f = wavePcmFormat(48000, 16, 2);
    WaveOutHandle out = nullptr;
    ASSERT_EQ(waveOutOpen(&out, WAVE_MAPPER, &f, callback, reinterpret_cast<uintptr_t>(&done),
                  WAVE_CALLBACK_FUNCTION),
        WAVE_OK);
    // 48000 frames of 4 bytes are 192000 bytes a second, so 9600 bytes last 50 ms.
    std::vector<uint8_t> silence(9600);
    WaveHeader h { silence.data(), static_cast<uint32_t>(silence.size()) };
    ASSERT_EQ(waveOutPrepareHeader(out, &h, sizeof h), WAVE_OK);
    ASSERT_EQ(waveOutWrite(out, &h, sizeof h), WAVE_OK);
    {
        std::unique_lock lock(done.mutex);
        // The condition is tested before the first wait, so a block that finished earlier is not
        // missed. The 10 s are only an upper limit.
        EXPECT_TRUE(done.cond.wait_for(lock, 10s, [&] { return done.count == 1; }));
    }
    // Reset comes before close, since close refuses while blocks are queued.
    EXPECT_EQ(waveOutReset(out), WAVE_OK);
    EXPECT_EQ(waveOutClose(out), WAVE_OK);
    waveSetDriver(nullptr);
}

// Fills 50 ms from the host's default input device, where there is one.
TEST(WaveQt, ABlockIsFilledFromTheHostsDefaultInput)
{
    ensureApplication();
    std::shared_ptr<WaveDriver> host = waveQtCreateDriver();
    if (!host || host->devices(WaveDirection::In).empty())
        GTEST_SKIP() << "no host capture device";
    waveSetDriver(host);
    struct Done {
        std::mutex mutex;
        std::condition_variable cond;
        uint32_t recorded = 0;
        int count = 0;
    } done;
    auto callback = [](void*, uint32_t message, uintptr_t instance, uintptr_t param1, uintptr_t) {
        if (message != WAVE_WIM_DATA)
            return;
        auto* d = reinterpret_cast<Done*>(instance);
        std::lock_guard lock(d->mutex);
        // For this message param1 is the header. The count of recorded bytes is copied under the
        // mutex that the test holds when it reads it.
        d->recorded = reinterpret_cast<WaveHeader*>(param1)->bytesRecorded;
        ++d->count;
        d->cond.notify_all();
    };
    const WaveFormat f = wavePcmFormat(48000, 16, 2);
    WaveInHandle in = nullptr;
    ASSERT_EQ(waveInOpen(
                  &in, WAVE_MAPPER, &f, callback, reinterpret_cast<uintptr_t>(&done), WAVE_CALLBACK_FUNCTION),
        WAVE_OK);
    std::vector<uint8_t> block(9600, 0xAA);
    WaveHeader h { block.data(), static_cast<uint32_t>(block.size()) };
    ASSERT_EQ(waveInPrepareHeader(in, &h, sizeof h), WAVE_OK);
    ASSERT_EQ(waveInAddBuffer(in, &h, sizeof h), WAVE_OK);
    ASSERT_EQ(waveInStart(in), WAVE_OK);
    {
        std::unique_lock lock(done.mutex);
        EXPECT_TRUE(done.cond.wait_for(lock, 10s, [&] { return done.count == 1; }));
        // A block returned while the stream runs has to be full, not partly recorded.
        EXPECT_EQ(done.recorded, block.size());
    }
    EXPECT_EQ(waveInReset(in), WAVE_OK);
    EXPECT_EQ(waveInClose(in), WAVE_OK);
    waveSetDriver(nullptr);
}

} // namespace
