// The audio recording copy, fed as the playback path feeds it, on a clock the
// tests step.

#include "aud/AudRecord.h"
#include "aud/test/AudTestLog.h"

#include "testkit/KboTest.h"
#include "wave/WaveSim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

namespace fs = std::filesystem;

constexpr int64_t kMs = 1'000'000;
// 4800 bytes: 25 ms at 192000 bytes a second.
constexpr int kPeriod = 4800;

std::vector<uint8_t> bytes(size_t n, int seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(1 + (seed * 37 + i * 11) % 255); // never 0, so silence stands out
    return v;
}

std::vector<uint8_t> readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

uint32_t le32(const std::vector<uint8_t>& v, size_t at)
{
    return v[at] | (v[at + 1] << 8) | (v[at + 2] << 16) | (uint32_t { v[at + 3] } << 24);
}

class AudRecord : public testing::Test {
protected:
    void SetUp() override
    {
        clock = std::make_shared<WaveManualClock>();
        waveSetClock(clock);
        audRecordSetFormat(48000, 16, 2, 192000);
        dir = kboTestMakeDir("record");
        from = AudTestLog::mark();
    }
    void TearDown() override
    {
        audRecordStop();
        waveSetClock(nullptr);
    }
    // One period played: the clock moves by its duration, then it is fed.
    void play(const std::vector<uint8_t>& p, int filled = 0)
    {
        audRecordFeed(p.data(), static_cast<int>(p.size()), filled);
        clock->advance(static_cast<int64_t>(p.size()) * 1000 / 192 * 1000);
    }
    // Saves the buffer and returns the file's bytes.
    std::vector<uint8_t> save()
    {
        const fs::path p = dir / "copy.wav";
        fs::remove(p);
        audSaveRecordBuffer(p.string().c_str());
        return readFile(p);
    }
    static std::vector<uint8_t> data(const std::vector<uint8_t>& wav)
    {
        return wav.size() < 44 ? std::vector<uint8_t>() : std::vector<uint8_t>(wav.begin() + 44, wav.end());
    }

    std::shared_ptr<WaveManualClock> clock;
    fs::path dir;
    size_t from = 0;
};

TEST(AudWavHeader, IsTheCanonicalPcmHeader)
{
    const auto h = audWavHeader(44100, 16, 2, 1000);
    const uint8_t expected[44] = {
        'R', 'I', 'F', 'F', // chunk id
        0x0C, 0x04, 0x00, 0x00, // RIFF size: 1000 + 36
        'W', 'A', 'V', 'E', // format
        'f', 'm', 't', ' ', // sub-chunk id
        16, 0, 0, 0, // sub-chunk size
        1, 0, // PCM
        2, 0, // channels
        0x44, 0xAC, 0x00, 0x00, // 44100 Hz
        0x10, 0xB1, 0x02, 0x00, // 176400 bytes a second
        4, 0, // block align
        16, 0, // bits
        'd', 'a', 't', 'a', // sub-chunk id
        0xE8, 0x03, 0x00, 0x00, // data size: 1000
    };
    ASSERT_EQ(h.size(), sizeof expected);
    EXPECT_EQ(std::vector<uint8_t>(h.begin(), h.end()), std::vector<uint8_t>(expected, expected + 44));

    // The largest sizes do not wrap the RIFF size.
    const auto big = audWavHeader(48000, 16, 2, 0xFFFFFFFF);
    const std::vector<uint8_t> v(big.begin(), big.end());
    EXPECT_EQ(le32(v, 4), 0xFFFFFFFFu);
    EXPECT_EQ(le32(v, 40), 0xFFFFFFFFu - 36);
}

TEST(AudRecordFileName, IsTheRecordersName)
{
    EXPECT_EQ(audRecordFileName("Pie64"), "zq5-Pie64-qv-audio.wav");
    EXPECT_EQ(audRecordFileName(""), "zq5--qv-audio.wav");
}

TEST_F(AudRecord, ABufferThatNeverWrappedSavesWhatWasWritten)
{
    audRecordStart(1, "Pie64");
    const auto a = bytes(kPeriod, 1), b = bytes(kPeriod, 2);
    play(a);
    play(b);
    const std::vector<uint8_t> wav = save();
    ASSERT_EQ(wav.size(), 44u + 2 * kPeriod);
    const auto header = audWavHeader(48000, 16, 2, 2 * kPeriod);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), wav.begin()));
    std::vector<uint8_t> both = a;
    both.insert(both.end(), b.begin(), b.end());
    EXPECT_EQ(data(wav), both);
    EXPECT_EQ(AudTestLog::count("saveBufferToFile ok", from), 1u);
}

TEST_F(AudRecord, AFullBufferSavesItsLengthOldestFirst)
{
    // One second is 192000 bytes: 40 periods. 45 periods wrap it by 5.
    audRecordStart(1, "Pie64");
    std::vector<uint8_t> all;
    for (int i = 0; i < 45; ++i) {
        const auto p = bytes(kPeriod, i);
        all.insert(all.end(), p.begin(), p.end());
        play(p);
    }
    const std::vector<uint8_t> wav = save();
    ASSERT_EQ(wav.size(), 44u + 192000);
    EXPECT_EQ(le32(wav, 40), 192000u) << "the header's data size is the length";
    EXPECT_EQ(le32(wav, 4), 192000u + 36);
    EXPECT_EQ(data(wav), std::vector<uint8_t>(all.end() - 192000, all.end()))
        << "the last second, oldest first";

    // Saved again, the same: a save takes nothing away.
    EXPECT_EQ(data(save()), std::vector<uint8_t>(all.end() - 192000, all.end()));
}

TEST_F(AudRecord, AGapInTheSoundBecomesSilence)
{
    audRecordStart(10, "Pie64");
    const auto a = bytes(kPeriod, 1), b = bytes(kPeriod, 2);
    play(a); // at 25 ms
    clock->advance(2000 * kMs); // the guest is quiet for 2 s
    play(b);
    // At b the clock says 2025 ms: 388800 bytes, of which 4800 were a.
    const std::vector<uint8_t> d = data(save());
    ASSERT_EQ(d.size(), 4800u + 384000 + 4800);
    EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.begin() + 4800), a);
    EXPECT_TRUE(std::all_of(d.begin() + 4800, d.end() - 4800, [](uint8_t x) { return x == 0; }));
    EXPECT_EQ(std::vector<uint8_t>(d.end() - 4800, d.end()), b);
    EXPECT_EQ(AudTestLog::count("set audTruncateFile  len 384000", from), 1u);
    EXPECT_EQ(AudTestLog::count("set audTruncateFile ok  len 384000", from), 1u);
}

TEST_F(AudRecord, SilenceLongerThanTheBufferFillsIt)
{
    audRecordStart(1, "Pie64");
    play(bytes(kPeriod, 1));
    clock->advance(3000 * kMs); // three times the buffer
    const auto b = bytes(kPeriod, 2);
    play(b);
    const std::vector<uint8_t> d = data(save());
    ASSERT_EQ(d.size(), 192000u) << "the whole second, not just what follows the silence";
    EXPECT_TRUE(std::all_of(d.begin(), d.end() - kPeriod, [](uint8_t x) { return x == 0; }));
    EXPECT_EQ(std::vector<uint8_t>(d.end() - kPeriod, d.end()), b);
}

TEST_F(AudRecord, PeriodsCloserThanTheThresholdNeverInsertSilence)
{
    struct Case {
        int64_t pause; // between the end of one period and the next
        size_t silence; // bytes inserted
    };
    // The clock runs ahead by the pause, but below the threshold nothing is
    // inserted; at the threshold the whole lead becomes silence.
    const int64_t sinceLast = 25 * kMs; // the period itself
    const Case cases[] = {
        { 0, 0 },
        { 50 * kMs, 0 },
        { AUD_RECORD_GAP_THRESHOLD_NS - sinceLast - 1, 0 },
        { AUD_RECORD_GAP_THRESHOLD_NS - sinceLast, 75 * 192 },
        { 500 * kMs, 500 * 192 },
    };
    for (const Case& c : cases) {
        audRecordStart(10, "Pie64");
        play(bytes(kPeriod, 1));
        clock->advance(c.pause);
        play(bytes(kPeriod, 2));
        EXPECT_EQ(data(save()).size(), 2u * kPeriod + c.silence) << "pause " << c.pause << " ns";
        audRecordStop();
    }
}

TEST_F(AudRecord, APlaybackStopMakesThePauseSilenceBeforeThePendingPeriods)
{
    audRecordStart(10, "Pie64");
    play(bytes(kPeriod, 1)); // 25 ms
    audRecordPlaybackStopped();
    clock->advance(975 * kMs); // 1 s since the start
    // The first period after the stop, with two more waiting behind it: at
    // 1000 ms the copy should hold 192000 bytes; 4800 are written and three
    // periods follow, so 172800 bytes of silence go first.
    play(bytes(kPeriod, 2), 2);
    EXPECT_EQ(data(save()).size(), 4800u + 172800 + 4800);
    EXPECT_EQ(AudTestLog::count("set audTruncateFile  len 172800", from), 1u);
}

TEST_F(AudRecord, HoursOfCopyDoNotWrapItsCounters)
{
    // A copy that runs for four hours of silence and then plays on: the bytes
    // it accounts for pass 2^31, and the periods after must still line up
    // with the clock (no silence between them, none missing).
    audRecordStart(1, "Pie64");
    play(bytes(kPeriod, 1));
    clock->advance(4 * 3600 * 1000 * kMs);
    // Periods of 125 ms (24000 bytes), each fed 125 ms after the one before:
    // at or above the threshold, so each is checked against the clock.
    std::vector<uint8_t> last;
    for (int i = 0; i < 12; ++i) {
        const auto p = bytes(24000, 100 + i);
        audRecordFeed(p.data(), 24000, 0);
        clock->advance(125 * kMs);
        if (i >= 4)
            last.insert(last.end(), p.begin(), p.end());
    }
    EXPECT_EQ(data(save()), last) << "the buffer holds the last 8 periods, no silence between them";
    EXPECT_EQ(AudTestLog::count("set audTruncateFile", from), 2u) << "only the four hours were filled";
}

TEST_F(AudRecord, EmptyAndUnwritableSavesWriteNothing)
{
    audRecordStart(5, "Pie64");
    const fs::path p = dir / "empty.wav";
    audSaveRecordBuffer(p.string().c_str());
    EXPECT_FALSE(fs::exists(p));
    EXPECT_EQ(AudTestLog::count("[saveCircularBufferToFile] buffer is empty", from), 1u);

    play(bytes(kPeriod, 1));
    const fs::path blocker = dir / "file";
    std::ofstream(blocker) << "x";
    const std::string under = (blocker / "copy.wav").string(); // a file cannot hold one
    audSaveRecordBuffer(under.c_str());
    EXPECT_EQ(AudTestLog::count("Failed to open '" + under + "'. Err = 20", from), 1u);

    // After the stop the buffer is gone: a save finds it empty.
    audRecordStop();
    audSaveRecordBuffer(p.string().c_str());
    EXPECT_FALSE(fs::exists(p));
}

// Points the XDG Videos folder at a folder of the test's own.
class AudRecordDirect : public AudRecord {
protected:
    void SetUp() override
    {
        AudRecord::SetUp();
        const fs::path config = kboTestMakeDir("xdg");
        videos = kboTestMakeDir("Clips");
        std::ofstream(config / "user-dirs.dirs") << "XDG_VIDEOS_DIR=\"" << videos.string() << "\"\n";
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    }
    void TearDown() override
    {
        AudRecord::TearDown();
        unsetenv("XDG_CONFIG_HOME");
    }
    fs::path videos;
};

TEST_F(AudRecordDirect, ADirectCopyGoesToTheVideosFolderWithItsSizesAtTheStop)
{
    audRecordStart(0, "Pie64");
    const fs::path file = videos / "zq5-Pie64-qv-audio.wav";
    EXPECT_FALSE(fs::exists(file)) << "opened at the first period, not before";
    clock->advance(100 * kMs); // the recorder started before the guest played
    const auto a = bytes(kPeriod, 1), b = bytes(kPeriod, 2);
    play(a);
    ASSERT_TRUE(fs::exists(file));
    play(b);
    audSaveRecordBuffer((dir / "no.wav").string().c_str());
    EXPECT_FALSE(fs::exists(dir / "no.wav")) << "a save does nothing in direct mode";
    audRecordStop();

    const std::vector<uint8_t> wav = readFile(file);
    // 100 ms before the first period: 19200 bytes less the period itself.
    ASSERT_EQ(wav.size(), 44u + 14400 + 4800 + 4800);
    const auto header = audWavHeader(48000, 16, 2, 14400 + 9600);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), wav.begin())) << "sizes brought up to date";
    const std::vector<uint8_t> d = data(wav);
    EXPECT_TRUE(std::all_of(d.begin(), d.begin() + 14400, [](uint8_t x) { return x == 0; }));
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 14400, d.begin() + 19200), a);
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 19200, d.end()), b);
}

TEST_F(AudRecordDirect, AFileThatCannotBeOpenedLeavesTheCopyRunning)
{
    fs::remove_all(videos);
    std::ofstream(videos) << "a file where the folder should be";
    audRecordStart(0, "Pie64");
    play(bytes(kPeriod, 1));
    EXPECT_EQ(
        AudTestLog::count("Failed to open '" + (videos / "zq5-Pie64-qv-audio.wav").string() + "'", from), 1u);
    play(bytes(kPeriod, 2));
    audRecordStop();
}

// Both copies make their file anew: a leftover of the name is replaced, a
// link there is never followed, and what it leads to keeps its bytes.
TEST_F(AudRecordDirect, ACopysFileIsMadeAnewAndNeverThroughALink)
{
    const fs::path user = dir / "user.wav";
    const fs::path direct = videos / "zq5-Pie64-qv-audio.wav";
    const fs::path saved = dir / "moment.wav";
    for (const bool link : { false, true }) {
        SCOPED_TRACE(link);
        for (const fs::path& p : { direct, saved }) {
            fs::remove(p);
            if (link)
                fs::create_symlink(user, p);
            else
                std::ofstream(p) << "leftover";
        }
        std::ofstream(user) << "the user's";
        const size_t mark = AudTestLog::mark();

        audRecordStart(0, "Pie64");
        play(bytes(kPeriod, 1));
        audRecordStop();
        audRecordStart(5, "Pie64");
        play(bytes(kPeriod, 2));
        audSaveRecordBuffer(saved.string().c_str());
        audRecordStop();

        std::ifstream in(user);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's");
        for (const fs::path& p : { direct, saved }) {
            EXPECT_EQ(fs::is_symlink(p), link) << p;
            if (!link) {
                EXPECT_EQ(readFile(p).size(), 44u + kPeriod) << p;
            }
            EXPECT_EQ(AudTestLog::count("'" + p.string() + "' is a link or no file", mark), link ? 1u : 0u);
        }
    }
}

TEST_F(AudRecordDirect, StartFeedSaveAndStopAreSafeAgainstEachOther)
{
    clock->setMode(WaveManualClock::FastForward);
    std::atomic<bool> done { false };
    std::thread feeder([&] {
        const auto p = bytes(kPeriod, 3);
        while (!done) {
            audRecordFeed(p.data(), kPeriod, 1);
            clock->advance(25 * kMs);
        }
    });
    std::thread recorder([&] {
        for (int i = 0; i < 200; ++i) {
            audRecordStart(i % 3, "Pie64"); // 0: a direct file
            audSaveRecordBuffer((dir / "race.wav").string().c_str());
            audRecordStop();
        }
    });
    recorder.join();
    done = true;
    feeder.join();
    // Whatever came before, a new copy works.
    audRecordStart(1, "Pie64");
    const auto p = bytes(kPeriod, 9);
    play(p);
    EXPECT_EQ(data(save()), p);
}

} // namespace
