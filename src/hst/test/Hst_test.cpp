// The graphics pipe through its registers, as the guest's driver drives it:
// the device record, channels, the handshake, plain-mode transfers, the
// lifecycle of a stream and what the device does with hostile input.
#include "HstTestUtil.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <unistd.h>

// Its own namespace: the test files of a binary compile as one unit.
namespace Hst_test {

namespace {

constexpr int32_t kUnanswered = 0x7FFFFFFF;

// Waits (bounded) until pred holds.
bool eventually(const std::function<bool()>& pred)
{
    const auto deadline = std::chrono::steady_clock::now() + SIMGUEST_WAIT;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The 256-byte handshake text.
std::vector<uint8_t> infoBlock(const std::string& text)
{
    std::vector<uint8_t> block(256, 0);
    std::memcpy(block.data(), text.data(), std::min<size_t>(text.size(), 256));
    return block;
}

TEST(HstDevice, RecordAsTheMachineReadsIt)
{
    HstBench bench;
    const VmmgrDevice& d = bench.machine->devices.back();
    EXPECT_EQ(d.kind, VmmgrDeviceKindPci);
    EXPECT_EQ(d.name, "kbopgaipc");
    EXPECT_EQ(d.description, "KestraBox HST Device");
    EXPECT_EQ(d.configSpace[0], 0x10F01AF4u);
    for (size_t i = 1; i < VMMGR_CONFIG_DWORDS; ++i)
        EXPECT_EQ(d.configSpace[i], 0u) << i;
    ASSERT_EQ(d.regions.size(), 3u);
    EXPECT_EQ(d.regions[0].number, 0u);
    EXPECT_EQ(d.regions[0].intercepted, 1u);
    EXPECT_EQ(d.regions[0].size, 64u);
    EXPECT_EQ(d.regions[0].hostAddressSlot, nullptr);
    // Region 1 holds the control area's 256 KiB and the 127 small slots after it.
    EXPECT_EQ(d.regions[1].number, 1u);
    EXPECT_EQ(d.regions[1].intercepted, 0u);
    EXPECT_EQ(d.regions[1].size, 0x2000000u);
    EXPECT_EQ(d.regions[1].mappedFn, &hstSetShmemAddress);
    EXPECT_EQ(d.regions[2].number, 2u);
    EXPECT_EQ(d.regions[2].size, 0x2000000u);
    EXPECT_EQ(d.regions[2].mappedFn, &hstSetShmemAddress);
    EXPECT_EQ(d.pciReadFn, &hstPciRead);
    EXPECT_EQ(d.pciWriteFn, &hstPciWrite);
    EXPECT_EQ(d.pciTeardownFn, &hstTeardown);
}

TEST(HstDevice, RegistersAreWriteOnlyAndWidthChecked)
{
    XplTestLog log;
    HstBench bench;
    bench.start();
    SimguestPci& pci = *bench.pipe->pci();
    // Refused accesses read all ones and answer 0 (the device base's rule).
    uint32_t value = 0;
    EXPECT_EQ(pci.read(0, 0x00, &value, 4), 0);
    EXPECT_EQ(value, 0xFFFFFFFFu);
    EXPECT_TRUE(log.contains("HST W: hstPciRead: Unexpected read. Offset 0"));
    // An offset outside the map is logged and changes nothing.
    EXPECT_EQ(pci.write<uint32_t>(0, 0x30, 1), 0);
    EXPECT_TRUE(log.contains("HST E: hstPciWrite: Cannot write IOMEM. Unknown offset 48"));
    // Widths: 32-bit registers take 4 bytes, address registers 8; the
    // others are refused and change nothing.
    const size_t apertures = bench.machine->engine().apertureCount();
    EXPECT_EQ(pci.write<uint16_t>(0, HST_REG_DOORBELL, 1), 0);
    EXPECT_EQ(pci.write<uint64_t>(0, HST_REG_INTERRUPT_ACK, 1), 0);
    EXPECT_EQ(pci.write<uint32_t>(0, HST_REG_CONTROL_ADDRESS, 0x123000), 0);
    EXPECT_EQ(bench.machine->engine().apertureCount(), apertures) << "nothing was mapped";
    EXPECT_TRUE(log.contains("HST E: hst: 2-byte write of a register at 0x0 refused"));
}

// Every register write answers 0 (an open the renderer refuses aside); a
// write of another width than the register's is refused (logged as a guest
// error) and does nothing.
TEST(HstDevice, WritesOfEveryWidthAnswer0AndActOnlyAtTheirRegistersWidth)
{
    XplTestLog log;
    HstBench bench;
    bench.start();
    SimguestPipe& pipe = *bench.pipe;
    SimguestPci& pci = *pipe.pci();
    uint8_t* control = pipe.control();
    auto entry = [&](int cid, int word) { return reinterpret_cast<int32_t*>(control + cid * 16 + word * 4); };
    auto word0 = [&] {
        int32_t v;
        std::memcpy(&v, control, 4);
        return v;
    };
    auto setWord0 = [&](int32_t v) { std::memcpy(control, &v, 4); };
    auto write = [&](uint64_t offset, uint32_t width, uint64_t value) {
        return pci.write(0, offset, &value, width);
    };
    SimguestBuffer small = bench.guest->memory().alloc(HST_SMALL_SLOT);
    SimguestBuffer big = bench.guest->memory().alloc(HST_BIG_SLOT);
    for (uint32_t width : { 1u, 2u, 4u, 8u }) {
        SCOPED_TRACE(testing::Message() << width << " bytes");
        // Doorbell (4 bytes): a close of cid 50, which is not open, is answered -1.
        *entry(50, 0) = HST_CMD_CLOSE;
        *entry(50, 2) = kUnanswered;
        EXPECT_EQ(write(HST_REG_DOORBELL, width, 50), 0);
        EXPECT_EQ(*entry(50, 2), width == 4 ? -1 : kUnanswered);
        // InterruptAck (4 bytes).
        EXPECT_EQ(write(HST_REG_INTERRUPT_ACK, width, 100 + width), 0);
        EXPECT_EQ(log.contains("Interrupt acknowledged for cid " + std::to_string(100 + width)), width == 4);
        // The slot addresses (8 bytes) take the cid in control word 0 and answer -1 there.
        setWord0(60);
        EXPECT_EQ(write(HST_REG_SMALL_SLOT_ADDRESS, width, small.gpa), 0);
        EXPECT_EQ(word0(), width == 8 ? -1 : 60);
        setWord0(130);
        EXPECT_EQ(write(HST_REG_BIG_SLOT_ADDRESS, width, big.gpa), 0);
        EXPECT_EQ(word0(), width == 8 ? -1 : 130);
    }
    // ControlAddress (8 bytes): the device fills the new area with 0xFF.
    for (uint32_t width : { 1u, 2u, 4u, 8u }) {
        SCOPED_TRACE(testing::Message() << width << " bytes");
        SimguestBuffer area = bench.guest->memory().alloc(HST_CONTROL_SIZE);
        EXPECT_EQ(write(HST_REG_CONTROL_ADDRESS, width, area.gpa), 0);
        EXPECT_EQ(area.host[100], width == 8 ? 0xFF : 0);
    }
    EXPECT_TRUE(log.contains("hst: 2-byte write of a register at 0x18 refused"));
}

TEST(HstDevice, ControlAreaAndSlotRegisters)
{
    HstBench bench;
    bench.start();
    SimguestPipe& pipe = *bench.pipe;
    uint8_t* control = pipe.control();
    ASSERT_NE(control, nullptr);
    // Mapped by the guest's driver at boot: the host filled it with 0xFF.
    uint32_t raised;
    std::memcpy(&raised, control + HST_RAISED_CID_OFFSET, 4);
    EXPECT_EQ(raised, 0xFFFFFFFFu);
    int32_t entry[4];
    std::memcpy(entry, control + 40 * HST_ENTRY_SIZE, 16);
    EXPECT_EQ(entry[0], -1);

    SimguestBuffer small = bench.guest->memory().alloc(HST_SMALL_SLOT);
    SimguestBuffer big = bench.guest->memory().alloc(HST_BIG_SLOT);
    ASSERT_TRUE(small && big);
    const struct {
        int32_t cid;
        uint64_t reg;
        uint64_t gpa;
        bool taken;
    } cases[] = {
        { 5, HST_REG_SMALL_SLOT_ADDRESS, small.gpa, true },
        { 126, HST_REG_SMALL_SLOT_ADDRESS, small.gpa, true },
        { 127, HST_REG_SMALL_SLOT_ADDRESS, small.gpa, false }, // a big cid through the small register
        { -1, HST_REG_SMALL_SLOT_ADDRESS, small.gpa, false },
        { 127, HST_REG_BIG_SLOT_ADDRESS, big.gpa, true }, { 134, HST_REG_BIG_SLOT_ADDRESS, big.gpa, true },
        { 126, HST_REG_BIG_SLOT_ADDRESS, big.gpa, false }, { 135, HST_REG_BIG_SLOT_ADDRESS, big.gpa, false },
        { 7, HST_REG_SMALL_SLOT_ADDRESS, uint64_t { 1 } << 45, false }, // no memory there
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cid);
        std::memcpy(control, &c.cid, 4);
        EXPECT_EQ(pipe.pci()->write<uint64_t>(0, c.reg, c.gpa), 0);
        int32_t word0;
        std::memcpy(&word0, control, 4);
        EXPECT_EQ(word0, c.taken ? -1 : c.cid);
    }
}

// Round trips of 10 bytes and of more than a slot, in each mode, on both
// ways the hypervisors hand the device its memory.
struct RoundTripCase {
    bool hpp;
    SimvmSharedRegions regions;
    bool big;
};

class HstRoundTrip : public testing::TestWithParam<RoundTripCase> { };

TEST_P(HstRoundTrip, OpenHandshakeEchoClose)
{
    const RoundTripCase c = GetParam();
    HstBench bench(c.regions);
    bench.start();
    HstEcho* echo = nullptr;
    auto ch = bench.openEcho("com.example.game", c.hpp, c.big, &echo);
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(ch->hpp(), c.hpp);
    EXPECT_EQ(ch->cid() >= 127, c.big);
    const size_t slot = c.big ? HST_BIG_SLOT : HST_SMALL_SLOT;

    const size_t sizes[] = { 10, 1u << 20, slot * 2 + 3 };
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        const auto message = hstEchoMessage(size, static_cast<uint32_t>(size));
        std::vector<uint8_t> answer;
        ASSERT_EQ(ch->call(message, &answer), 0);
        EXPECT_TRUE(answer == message);
    }
    EXPECT_EQ(ch->close(), 0);
    bench.shutdown();
    EXPECT_EQ(echo->handshake, 0);
    // The text keeps its first four fields.
    EXPECT_EQ(echo->info.rfind("com.example.game (pid ", 0), 0u) << echo->info;
    ASSERT_GT(echo->info.size(), 3u);
    EXPECT_EQ(echo->info.substr(echo->info.size() - 3), ") 1")
        << "version kept, mode flag cut: " << echo->info;
    EXPECT_EQ(echo->messages, 3);
    EXPECT_EQ(echo->end, XERR_CONNRESET) << "the guest's close ends the host's read";
    EXPECT_EQ(hstLiveStreams(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, HstRoundTrip,
    testing::Values(RoundTripCase { false, SimvmSharedRegions::GuestMemory, false },
        RoundTripCase { true, SimvmSharedRegions::GuestMemory, false },
        RoundTripCase { false, SimvmSharedRegions::Bars, false },
        RoundTripCase { true, SimvmSharedRegions::Bars, false },
        RoundTripCase { false, SimvmSharedRegions::GuestMemory, true },
        RoundTripCase { true, SimvmSharedRegions::Bars, true }),
    [](const testing::TestParamInfo<RoundTripCase>& i) {
        return std::string(i.param.hpp ? "Hpp" : "Plain")
            + (i.param.regions == SimvmSharedRegions::Bars ? "Bars" : "GuestMemory")
            + (i.param.big ? "Big" : "Small");
    });

TEST(HstChannel, LastSmallSlotOfTheRegionIsUsable)
{
    // Small slot i lies at (i + 1) x 256 KiB of region 1: the last one ends
    // exactly at the region's end.
    HstBench bench(SimvmSharedRegions::Bars);
    bench.start();
    auto opened = bench.onGuest([&] { return bench.pipe->openRaw(126); });
    HstEcho* echo = bench.echoNext();
    auto ch = opened.get();
    ASSERT_NE(ch, nullptr);
    ASSERT_EQ(ch->write(infoBlock("last (pid 1, tid 1) 1 0").data(), 256), 0);
    const auto message = hstEchoMessage(HST_SMALL_SLOT, 126);
    std::vector<uint8_t> answer;
    ASSERT_EQ(ch->call(message, &answer), 0);
    EXPECT_TRUE(answer == message);
    ch.reset();
    bench.shutdown();
    EXPECT_EQ(echo->info, "last (pid 1, tid 1) 1");
}

TEST(HstChannel, HandshakeTexts)
{
    XplTestLog log;
    const struct {
        std::string text;
        std::string info;
        bool hpp;
        bool warned;
    } cases[] = {
        { "app (pid 12, tid 34) 1 1", "app (pid 12, tid 34) 1", true, false },
        { "app (pid 12, tid 34) 1 0", "app (pid 12, tid 34) 1", false, false },
        { "app", "app", false, true },
        { "app (pid 12, tid 34)", "app (pid 12, tid 34)", false, true },
        // No terminating zero in the 256 bytes: the text is cut at 255.
        { std::string(300, 'x'), std::string(255, 'x'), false, true },
    };
    HstBench bench;
    bench.start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        auto opened = bench.onGuest([&] { return bench.pipe->openRaw(60); });
        HstSocketHost* s = bench.host.next();
        ASSERT_NE(s, nullptr);
        auto ch = opened.get();
        ASSERT_NE(ch, nullptr);
        const size_t irqsBefore = bench.irqs(60);
        auto handshake = std::async(std::launch::async, [s] { return s->handshake(); });
        ASSERT_EQ(ch->write(infoBlock(c.text).data(), 256), 0);
        ASSERT_EQ(handshake.get(), 0);
        EXPECT_EQ(std::string(s->getInfo()), c.info);
        EXPECT_EQ(log.contains("HST W: HST socket info is " + c.info.substr(0, 20)), c.warned);
        if (c.hpp) {
            // The ring is ready: the header zeroed, the lock free, one more interrupt.
            EXPECT_TRUE(bench.waitIrqs(60, irqsBefore + 2));
            EXPECT_EQ(ch->slot()[0], HST_HPP_FREE);
            EXPECT_EQ(ch->slot()[HST_HPP_READY], 0);
            EXPECT_TRUE(log.contains("HST I: Enable HPP for app"));
        }
        s->close();
        EXPECT_EQ(ch->close(), XERR_CONNRESET) << "the host had closed first";
    }
}

TEST(HstChannel, PeekWithZeroTimeoutHandsTheSlotOverAndTimesOut)
{
    HstBench bench;
    bench.start();
    std::unique_ptr<SimguestPipeChannel> ch;
    HstSocketHost* s = nullptr;
    ASSERT_TRUE(bench.openDriven("t", false, false, &ch, &s));
    // The guest has acted on every interrupt so far, so all are journalled.
    const size_t before = bench.irqs(ch->cid());
    const void* p = nullptr;
    EXPECT_EQ(s->peekTimed(8, &p, 0), XERR_TIMEDOUT);
    ASSERT_TRUE(bench.waitIrqs(ch->cid(), before + 1)) << "the slot went to the guest";
    // The guest holds the slot now: its write completes the next peek, and
    // the doorbell hands the next turn over at once.
    const auto message = RndWriter(RND_OP_SYNC).u32(7).finish();
    ASSERT_EQ(ch->write(message.data(), message.size()), 0);
    ASSERT_EQ(s->peek(static_cast<int>(message.size()), &p), 0);
    EXPECT_EQ(std::memcmp(p, message.data(), message.size()), 0);
    ASSERT_TRUE(bench.waitIrqs(ch->cid(), before + 2));
    // So the guest's next write needs nothing of the host, and its turn came
    // from the doorbell, not from a second raise of the peek.
    ASSERT_EQ(ch->write(message.data(), message.size()), 0);
    ASSERT_TRUE(bench.waitIrqs(ch->cid(), before + 3));
    EXPECT_EQ(bench.irqs(ch->cid()), before + 3) << "one interrupt a turn";
    ASSERT_EQ(s->recv(static_cast<int>(message.size()), &p), 0);
    ASSERT_EQ(s->peek(static_cast<int>(message.size()), &p), 0);
    EXPECT_EQ(std::memcmp(p, message.data(), message.size()), 0);
    s->close();
}

// A guest that sends a few bytes now and then never fills the peek: each
// piece woke it, and each wake-up began its whole time-out again, so it
// waited as long as the guest kept sending. Its time-out counts from the
// call.
TEST(HstChannel, ATimedPeekTimesOutWhileTheGuestTricklesBytes)
{
    HstBench bench;
    bench.start();
    std::unique_ptr<SimguestPipeChannel> ch;
    HstSocketHost* s = nullptr;
    ASSERT_TRUE(bench.openDriven("t", false, false, &ch, &s));
    std::atomic<bool> done { false };
    std::atomic<int> sent { 0 };
    std::thread guest([&] {
        const uint8_t piece[8] = {};
        // 8 bytes every 20 ms: 4,096 take 10 s, far past the 100 ms time-out.
        while (!done && ch->write(piece, sizeof piece) == 0) {
            sent += static_cast<int>(sizeof piece);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const void* p = nullptr;
    const int rc = s->peekTimed(4096, &p, 100 * 1000);
    done = true;
    s->close();
    guest.join();
    EXPECT_EQ(rc, XERR_TIMEDOUT) << sent << " bytes sent meanwhile";
}

// The guest takes output longer than the slot in read turns that the
// doorbell answers at once, a piece each. A stream waiting meanwhile for the
// guest's next message is not woken by them (it would look, find nothing,
// and wait again), only by the last piece, which ends the output.
TEST(HstChannel, ReadTurnsAnsweredAtOnceLeaveTheWaitingStreamAsleep)
{
    constexpr int kPieces = 4;
    HstBench bench;
    bench.start();
    std::unique_ptr<SimguestPipeChannel> ch;
    HstSocketHost* s = nullptr;
    ASSERT_TRUE(bench.openDriven("t", false, false, &ch, &s));
    const auto output = hstPattern(kPieces * size_t { HST_SMALL_SLOT }, 5);
    std::atomic<pid_t> tid { 0 };
    auto stream = hstAnswerAndWait(s, output, RND_HEADER_SIZE, &tid);
    // Each piece waits until the stream sleeps (again, had the piece woken it).
    auto asleep = [&] { return tid != 0 && hstThreadState(tid) == 'S'; };
    std::vector<uint8_t> got(output.size());
    for (int i = 0; i < kPieces; ++i) {
        ASSERT_TRUE(eventually(asleep)) << i;
        ASSERT_EQ(ch->read(got.data() + size_t { HST_SMALL_SLOT } * i, HST_SMALL_SLOT), 0) << i;
    }
    EXPECT_TRUE(got == output);
    ASSERT_TRUE(eventually(asleep));
    const auto next = RndWriter(RND_OP_SYNC).u32(1).finish();
    ASSERT_EQ(ch->write(next.data(), next.size()), 0);
    // Asleep before the first piece and after the last.
    EXPECT_LE(stream.get(), 2);
    s->close();
}

// The guest writes size bytes at once while the host reads them in pieces
// of at most piece bytes; every byte arrives, in order.
void guestWritesAheadAndHostReadsInPieces(size_t size, uint32_t seed, size_t piece)
{
    HstBench bench;
    bench.start();
    std::unique_ptr<SimguestPipeChannel> ch;
    HstSocketHost* s = nullptr;
    ASSERT_TRUE(bench.openDriven("t", false, false, &ch, &s));
    const auto data = hstPattern(size, seed);
    auto written = bench.onGuest([&] { return ch->write(data.data(), data.size()); });
    std::vector<uint8_t> got;
    for (size_t off = 0; off < data.size();) {
        const int n = static_cast<int>(std::min(piece, data.size() - off));
        const void* p = nullptr;
        ASSERT_EQ(s->recv(n, &p), 0) << off;
        got.insert(got.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
        off += static_cast<size_t>(n);
    }
    EXPECT_EQ(written.get(), 0);
    EXPECT_TRUE(got == data);
    s->close();
}

// The guest writes ahead of a host that does not read: the doorbell takes
// what fits the stream's buffer, the rest waits in the slot until the
// stream makes room, and the host gets every byte in order.
TEST(HstChannel, AGuestWritingAheadOfTheHostLosesNothing)
{
    guestWritesAheadAndHostReadsInPieces(3 * size_t { HST_SMALL_SLOT } + 5, 11, 100000);
}

// A guest far ahead of the host: the stream's buffer grows as the guest
// runs ahead and, at its largest, still runs out of room; the host reads
// in pieces that leave bytes behind (moved to the buffer's start) or that
// ask for more than the buffer holds (grown with the bytes in it).
class HstFarAhead : public ::testing::TestWithParam<int> { };

TEST_P(HstFarAhead, GuestBytesArriveWhole)
{
    guestWritesAheadAndHostReadsInPieces(7 * size_t { HST_SMALL_SLOT } + 3, 23, size_t(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(ReadPieces, HstFarAhead, ::testing::Values(4093, 3 * HST_SMALL_SLOT + 1, 2 << 20));

// Channels used at once from several guest threads: a doorbell that hands a
// turn over while another channel's interrupt is unacknowledged raises it
// right after that acknowledge, and each channel gets its own answers.
TEST(HstChannel, ChannelsUsedAtOnceEachGetTheirOwnAnswers)
{
    HstBench bench(SimvmSharedRegions::GuestMemory, { .homeScreen = false, .journalIrqs = false });
    bench.start();
    constexpr int kChannels = 4;
    std::vector<std::unique_ptr<SimguestPipeChannel>> channels;
    for (int i = 0; i < kChannels; ++i) {
        channels.push_back(bench.openEcho("c" + std::to_string(i), false));
        ASSERT_NE(channels.back(), nullptr);
    }
    std::vector<std::future<int>> runs;
    for (int i = 0; i < kChannels; ++i) {
        runs.push_back(bench.onGuest([&, i] {
            for (int k = 0; k < 30; ++k) {
                // Mostly small calls, now and then one of more than a slot.
                const size_t size = k % 10 == 9 ? HST_SMALL_SLOT + 100 : 16 + 97 * size_t(k + i);
                const auto message = hstEchoMessage(size, static_cast<uint32_t>(100 * i + k));
                std::vector<uint8_t> answer;
                if (channels[size_t(i)]->call(message, &answer) != 0 || answer != message)
                    return k + 1;
            }
            return 0;
        }));
    }
    for (int i = 0; i < kChannels; ++i)
        EXPECT_EQ(runs[size_t(i)].get(), 0) << "channel " << i << " failed at that call";
}

TEST(HstChannel, StatsCountBytesAndResetDoorbells)
{
    HstBench bench;
    bench.start();
    std::unique_ptr<SimguestPipeChannel> ch;
    HstSocketHost* s = nullptr;
    ASSERT_TRUE(bench.openDriven("t", false, false, &ch, &s));
    uint64_t sent0 = 0, received0 = 0, bells0 = 0;
    ASSERT_EQ(s->getStats(&sent0, &received0, &bells0), 0);
    EXPECT_GE(bells0, 2u) << "open and handshake";
    uint64_t bells = 99;
    s->getStats(nullptr, nullptr, &bells);
    EXPECT_EQ(bells, 0u) << "reading the doorbells resets them";

    const auto message = hstEchoMessage(100, 1);
    auto written = bench.onGuest([&] { return ch->write(message.data(), message.size()); });
    const void* p = nullptr;
    ASSERT_EQ(s->recv(100, &p), 0);
    ASSERT_EQ(written.get(), 0);
    ASSERT_EQ(s->allocCopy(p, 100), 0);
    uint64_t sent = 0, received = 0;
    s->getStats(&sent, &received, &bells);
    EXPECT_EQ(sent, sent0 + 100);
    EXPECT_EQ(received, received0 + 100);
    EXPECT_GE(bells, 1u);
    s->close();
}

TEST(HstChannel, HostCloseIsTheEndForTheGuest)
{
    for (bool hpp : { false, true }) {
        SCOPED_TRACE(hpp);
        HstBench bench;
        bench.start();
        std::unique_ptr<SimguestPipeChannel> ch;
        HstSocketHost* s = nullptr;
        ASSERT_TRUE(bench.openDriven("t", hpp, false, &ch, &s));
        s->close();
        EXPECT_TRUE(eventually([] { return hstLiveStreams() == 0; }));
        uint8_t b = 0;
        EXPECT_EQ(ch->read(&b, 1), XERR_CONNRESET);
        EXPECT_EQ(ch->write(&b, 1), XERR_CONNRESET);
        EXPECT_TRUE(ch->ended());
        EXPECT_EQ(ch->close(), XERR_CONNRESET);
        // The channel is free again.
        HstEcho* echo = nullptr;
        auto again = bench.openEcho("t2", hpp, false, &echo);
        ASSERT_NE(again, nullptr);
        std::vector<uint8_t> answer;
        EXPECT_EQ(again->call(hstEchoMessage(10, 3), &answer), 0);
    }
}

TEST(HstChannel, RefusedAndUnreadyRenderers)
{
    XplTestLog log;
    HstBench bench;
    bench.start();
    bench.host.acceptResult = 5;
    int error = 0;
    auto refused = bench.onGuest([&] { return bench.pipe->open("t", false, false, &error); }).get();
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(error, XERR_CONNREFUSED);
    EXPECT_EQ(hstLiveStreams(), 0);
    EXPECT_TRUE(log.contains("the renderer refused the stream"));

    bench.host.acceptResult = 0;
    bench.host.ready = false;
    auto unready = bench.onGuest([&] { return bench.pipe->open("t", false, false, &error); }).get();
    EXPECT_EQ(unready, nullptr);
    EXPECT_EQ(error, XERR_CONNREFUSED);
    EXPECT_TRUE(log.contains("no renderer took streams in time"));
    EXPECT_EQ(bench.host.accepted, 0);
}

// A player that stops before its graphics started ends the guest's wait for
// a renderer: the open fails at once, and the log tells it without an error.
TEST(HstChannel, AStopEndsTheWaitForARendererWithoutAnError)
{
    XplTestLog log;
    HstBench bench;
    HstTimings t = hstGetTimings();
    t.rendererLimit = std::chrono::minutes(10);
    hstSetTimings(t);
    bench.start();
    bench.host.ready = false;
    int error = 0;
    auto open = bench.onGuest([&] { return bench.pipe->open("t", false, false, &error); });
    hstEndRendererWaits();
    ASSERT_EQ(open.wait_for(SIMGUEST_WAIT), std::future_status::ready);
    EXPECT_EQ(open.get(), nullptr);
    EXPECT_EQ(error, XERR_CONNREFUSED);
    EXPECT_TRUE(log.contains("no renderer will come"));
    for (const XplLogLine& l : log.lines())
        EXPECT_NE(l.level, XLOG_LEVEL_E) << l.text;
}

TEST(HstChannel, TeardownEndsStreamsTheGuestLeftOpen)
{
    for (bool hpp : { false, true }) {
        SCOPED_TRACE(hpp);
        HstBench bench;
        bench.start();
        HstEcho* echo = nullptr;
        auto ch = bench.openEcho("t", hpp, false, &echo);
        ASSERT_NE(ch, nullptr);
        ch->abandon();
        ch.reset();
        const size_t apertures = bench.machine->engine().apertureCount();
        EXPECT_GE(apertures, 2u) << "control area and one slot";
        bench.shutdown();
        EXPECT_EQ(echo->end, XERR_CONNRESET);
        EXPECT_EQ(hstLiveStreams(), 0);
    }
}

TEST(HstGuestInput, CommandsOutsideTheTableChangeNothing)
{
    XplTestLog log;
    HstBench bench;
    bench.start();
    auto ch = bench.onGuest([&] { return bench.pipe->openRaw(20); });
    HstSocketHost* s = bench.host.next();
    ASSERT_NE(s, nullptr);
    auto channel = ch.get();
    ASSERT_NE(channel, nullptr);
    for (int32_t command : { 0, 5, 7, -3 }) {
        SCOPED_TRACE(command);
        channel->setEntryWord(1, 1234);
        EXPECT_EQ(channel->command(command, 0), kUnanswered);
        EXPECT_EQ(channel->entryWord(0), command);
        EXPECT_EQ(channel->entryWord(1), 1234);
        EXPECT_TRUE(log.contains("hstDoorbell: Unknown command " + std::to_string(command) + " for cid 20"));
    }
    // The three data commands are one to the host.
    for (int32_t command : { HST_CMD_WRITE, HST_CMD_READ, HST_CMD_WAKE })
        EXPECT_EQ(channel->command(command, 0), 0) << command;
    s->close();
}

TEST(HstGuestInput, HostileRequestsFailOnlyTheirChannel)
{
    XplTestLog log;
    HstBench bench;
    bench.start();
    SimguestPipe& pipe = *bench.pipe;
    SimguestPci& pci = *pipe.pci();
    uint8_t* control = pipe.control();
    auto entry = [&](int cid, int word) { return reinterpret_cast<int32_t*>(control + cid * 16 + word * 4); };

    // Doorbells for channels that do not exist.
    for (int32_t cid : { -1, 135, 100000, INT32_MIN }) {
        EXPECT_EQ(pci.write<uint32_t>(0, HST_REG_DOORBELL, static_cast<uint32_t>(cid)), 0);
        EXPECT_TRUE(log.contains("doorbell for cid " + std::to_string(cid))) << cid;
    }
    // Data and close commands for a channel that is not open.
    *entry(90, 0) = HST_CMD_WRITE;
    *entry(90, 2) = kUnanswered;
    pci.write<uint32_t>(0, HST_REG_DOORBELL, 90);
    EXPECT_EQ(*entry(90, 2), -1);
    *entry(90, 0) = HST_CMD_CLOSE;
    pci.write<uint32_t>(0, HST_REG_DOORBELL, 90);
    EXPECT_EQ(*entry(90, 2), -1);
    // An open of a channel whose slot was never given: refused (answered 0).
    *entry(91, 0) = HST_CMD_OPEN;
    EXPECT_EQ(pci.write<uint32_t>(0, HST_REG_DOORBELL, 91), 0);
    EXPECT_EQ(*entry(91, 2), -1);
    EXPECT_EQ(bench.host.accepted, 0);

    // An open channel: a second open, a moved slot and a moved control area
    // are refused.
    std::unique_ptr<SimguestPipeChannel> ch;
    HstSocketHost* s = nullptr;
    ASSERT_TRUE(bench.openDriven("t", false, false, &ch, &s));
    const int cid = ch->cid();
    EXPECT_EQ(ch->command(HST_CMD_OPEN, 0), -1);
    SimguestBuffer other = bench.guest->memory().alloc(HST_SMALL_SLOT);
    std::memcpy(control, &cid, 4);
    pci.write<uint64_t>(0, HST_REG_SMALL_SLOT_ADDRESS, other.gpa);
    int32_t word0;
    std::memcpy(&word0, control, 4);
    EXPECT_EQ(word0, cid) << "the slot of an open channel stays";
    pci.write<uint64_t>(0, HST_REG_CONTROL_ADDRESS, other.gpa);
    EXPECT_EQ(pipe.control(), control);
    EXPECT_TRUE(log.contains("control area moved while channels are open"));

    // A length beyond the slot, and a negative one, end the channel.
    for (int32_t length : { HST_SMALL_SLOT + 1, -1 }) {
        SCOPED_TRACE(length);
        if (!ch) {
            ASSERT_TRUE(bench.openDriven("t", false, false, &ch, &s));
        }
        const int id = ch->cid();
        const size_t before = bench.irqs(id);
        auto peeked = std::async(std::launch::async, [s] {
            const void* p;
            return s->peek(8, &p);
        });
        // The host hands the slot over for its read; the guest answers with the bad length.
        EXPECT_TRUE(eventually([&] { return bench.irqs(id) > before; }));
        EXPECT_EQ(ch->command(HST_CMD_WRITE, length), -1);
        EXPECT_EQ(peeked.get(), XERR_CONNRESET);
        EXPECT_TRUE(log.contains("cid " + std::to_string(id) + ": data length " + std::to_string(length)));
        s->close();
        ch->abandon();
        ch.reset();
    }
    // The device still serves: a fresh channel works.
    auto fresh = bench.openEcho("after", false);
    ASSERT_NE(fresh, nullptr);
    std::vector<uint8_t> answer;
    EXPECT_EQ(fresh->call(hstEchoMessage(10, 9), &answer), 0);
}

} // namespace

} // namespace Hst_test
