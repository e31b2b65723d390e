// The page-ring mode: batches the host publishes, the statuses each side
// sets while it waits for the other, and a header the guest has spoiled.
#include "HstTestUtil.h"

#include <cstring>

namespace {

bool eventually(const std::function<bool()>& pred)
{
    const auto deadline = std::chrono::steady_clock::now() + SIMGUEST_WAIT;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// The header as the test reads it from the guest's side of the slot.
struct Header {
    uint8_t* slot;
    uint8_t byte(uint32_t offset) const
    {
        return std::atomic_ref<uint8_t>(slot[offset]).load(std::memory_order_acquire);
    }
    uint32_t word(uint32_t offset) const
    {
        return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(slot + offset))
            .load(std::memory_order_acquire);
    }
    void setByte(uint32_t offset, uint8_t v) const
    {
        std::atomic_ref<uint8_t>(slot[offset]).store(v, std::memory_order_release);
    }
    void setWord(uint32_t offset, uint32_t v) const
    {
        std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(slot + offset))
            .store(v, std::memory_order_release);
    }
    bool ready() const { return byte(HST_HPP_READY) != 0; }
    uint8_t hostStatus() const { return byte(HST_HPP_HOST_STATUS); }
    uint8_t guestStatus() const { return byte(HST_HPP_GUEST_STATUS); }
    uint32_t pageTotal() const { return word(HST_HPP_PAGE_TOTAL); }
    uint32_t pageLength(uint32_t page) const { return word(HST_HPP_PAGE_LENGTHS + 4 * page); }
};

// One page-ring channel whose host side the test drives.
class HppChannel : public testing::Test {
protected:
    void open(bool big = false)
    {
        bench.start();
        ASSERT_TRUE(bench.openDriven("ring", true, big, &ch, &s));
        ASSERT_TRUE(ch->hpp());
        header.slot = ch->slot();
        pages = (ch->slotSize() - HST_HPP_HEADER_SIZE) / HST_HPP_PAGE;
    }
    void TearDown() override
    {
        if (s)
            s->close();
        ch.reset();
    }
    // The host flushes data on a thread of its own (it waits for the guest).
    std::future<int> flushAsync(const std::vector<std::vector<uint8_t>>& pieces)
    {
        for (const auto& p : pieces) {
            void* out = s->alloc(static_cast<int>(p.size()));
            EXPECT_NE(out, nullptr);
            if (out)
                std::memcpy(out, p.data(), p.size());
        }
        return std::async(std::launch::async, [this] { return s->flush(); });
    }

    void checkOneRing()
    {
        const auto data = hstPattern(size_t { pages } * HST_HPP_PAGE, pages);
        // The flush returns once its last batch is published, before the
        // guest has taken it.
        ASSERT_EQ(flushAsync({ data }).get(), 0);
        EXPECT_TRUE(header.ready());
        EXPECT_EQ(header.pageTotal(), pages);
        EXPECT_EQ(header.hostStatus(), 0) << "the last batch";
        EXPECT_EQ(header.pageLength(pages - 1), uint32_t { HST_HPP_PAGE });
        std::vector<uint8_t> got(data.size());
        ASSERT_EQ(ch->read(got.data(), got.size()), 0);
        EXPECT_TRUE(got == data);
        EXPECT_FALSE(header.ready());
    }

    HstBench bench;
    HstSocketHost* s = nullptr;
    std::unique_ptr<SimguestPipeChannel> ch;
    Header header { nullptr };
    uint32_t pages = 0;
};

TEST_F(HppChannel, ExactlyOneSmallRingIsOneBatch)
{
    open(false);
    EXPECT_EQ(pages, 62u);
    checkOneRing();
}

TEST_F(HppChannel, ExactlyOneBigRingIsOneBatch)
{
    open(true);
    EXPECT_EQ(pages, 1022u);
    checkOneRing();
}

TEST_F(HppChannel, OneByteMoreIsAFullBatchThenOneByte)
{
    open();
    const auto data = hstPattern(size_t { pages } * HST_HPP_PAGE + 1, 2);
    auto flushed = flushAsync({ data });
    ASSERT_TRUE(eventually([&] { return header.ready(); }));
    EXPECT_EQ(header.pageTotal(), pages);
    EXPECT_EQ(header.hostStatus(), 3) << "more follows";
    EXPECT_EQ(header.pageLength(pages - 1), uint32_t { HST_HPP_PAGE });
    std::vector<uint8_t> got(data.size());
    ASSERT_EQ(ch->read(got.data(), data.size() - 1), 0);
    // The guest took the batch and rang: the host publishes the rest.
    ASSERT_TRUE(eventually([&] { return header.ready(); }));
    EXPECT_EQ(header.pageTotal(), 1u);
    EXPECT_TRUE(header.hostStatus() == 0 || header.hostStatus() == 2) << int(header.hostStatus());
    EXPECT_EQ(header.pageLength(0), 1u);
    ASSERT_EQ(ch->read(got.data() + data.size() - 1, 1), 0);
    EXPECT_TRUE(got == data);
    EXPECT_EQ(flushed.get(), 0);
}

TEST_F(HppChannel, AllocationsThatOverflowTheRingMoveToTheSendBuffer)
{
    open();
    const auto first = hstPattern(100, 3);
    const auto second = hstPattern(size_t { pages } * HST_HPP_PAGE, 4);
    auto flushed = flushAsync({ first, second });
    std::vector<uint8_t> got(first.size() + second.size());
    ASSERT_EQ(ch->read(got.data(), got.size()), 0);
    EXPECT_EQ(std::memcmp(got.data(), first.data(), first.size()), 0);
    EXPECT_EQ(std::memcmp(got.data() + first.size(), second.data(), second.size()), 0);
    EXPECT_EQ(flushed.get(), 0);
}

TEST_F(HppChannel, AGuestWaitingForRoomIsWokenByTheRead)
{
    open();
    const auto data = hstPattern(size_t { pages } * HST_HPP_PAGE * 2 + 5, 5);
    const size_t irqsBefore = bench.irqs(ch->cid());
    auto written = bench.onGuest([&] { return ch->write(data.data(), data.size()); });
    // The ring fills; the guest says it waits for room.
    ASSERT_TRUE(eventually([&] { return header.guestStatus() == 2; }));
    const void* p = nullptr;
    ASSERT_EQ(s->recv(static_cast<int>(data.size()), &p), 0);
    EXPECT_EQ(std::memcmp(p, data.data(), data.size()), 0);
    EXPECT_EQ(written.get(), 0);
    EXPECT_GT(bench.irqs(ch->cid()), irqsBefore) << "woken by an interrupt";
    EXPECT_NE(header.guestStatus(), 2) << "reset by the host when it answered";
}

TEST_F(HppChannel, AGuestWaitingForDataIsWokenByTheFlush)
{
    open();
    const auto data = hstPattern(10, 6);
    std::vector<uint8_t> got(10);
    auto read = bench.onGuest([&] { return ch->read(got.data(), got.size()); });
    ASSERT_TRUE(eventually([&] { return header.guestStatus() == 3; }));
    auto flushed = flushAsync({ data });
    EXPECT_EQ(read.get(), 0);
    EXPECT_TRUE(got == data);
    EXPECT_EQ(flushed.get(), 0);
}

// The host answers and waits for the guest's next message. The guest takes
// the answer from a host asleep and rings for it; that is no news to a
// stream waiting for the next message, which sleeps through it and wakes
// once, for the message.
TEST_F(HppChannel, TheGuestsTakeOfAnAnswerLeavesTheStreamAsleepForTheNextMessage)
{
    open();
    const auto answer = hstPattern(100, 7);
    const auto next = hstPattern(16, 8);
    std::atomic<pid_t> tid { 0 };
    auto stream = hstAnswerAndWait(s, answer, static_cast<int>(next.size()), &tid);
    const auto asleep = [&] { return tid != 0 && hstThreadState(tid) == 'S'; };
    ASSERT_TRUE(eventually(asleep));
    EXPECT_EQ(header.hostStatus(), 2);
    uint64_t doorbells = 0;
    s->getStats(nullptr, nullptr, &doorbells); // counts from here
    std::vector<uint8_t> got(answer.size());
    ASSERT_EQ(ch->read(got.data(), got.size()), 0);
    EXPECT_TRUE(got == answer);
    s->getStats(nullptr, nullptr, &doorbells);
    EXPECT_EQ(doorbells, 1u) << "the guest rings when it takes the answer from a host asleep";
    // Asleep again, had the doorbell woken it.
    ASSERT_TRUE(eventually(asleep));
    ASSERT_EQ(ch->write(next.data(), next.size()), 0);
    EXPECT_EQ(stream.get(), 1);
}

TEST_F(HppChannel, GuestCloseWaitsForTheHostToLetGo)
{
    open();
    std::atomic<bool> hostClosed { false };
    auto closed = bench.onGuest([&] {
        const int rc = ch->close();
        return rc == 0 && hostClosed.load();
    });
    // The guest's close has woken the host's read with the end of the channel.
    const void* p = nullptr;
    EXPECT_EQ(s->peek(8, &p), XERR_CONNRESET);
    std::this_thread::sleep_for(20ms);
    hostClosed = true;
    s->close();
    s = nullptr;
    EXPECT_TRUE(closed.get()) << "the guest's close returned only after the host's";
}

// The host may take the ring's lock as soon as it has readied the ring (its
// stream's first read takes it to go to sleep): a guest that looks at the
// lock byte after the handshake's last interrupt finds it free or held, and
// either is a ready ring.
TEST(HppOpen, TheRingIsReadyWhileTheHostHoldsItsLock)
{
    std::atomic<int> irqs { 0 };
    uint8_t* region = nullptr;
    HstBench bench(SimvmSharedRegions::Bars);
    bench.start();
    SimguestPci* pci = bench.guest->findPci(0x1AF4, 0x10F0);
    ASSERT_NE(pci, nullptr);
    region = pci->sharedMemory(1);
    // The channel's second interrupt, the handshake's last, finds the lock
    // held before the guest has counted it.
    bench.guest->journal().listen([&](const SimguestEvent& e) {
        if (e.source == "pipe" && e.kind == "irq" && ++irqs == 2)
            std::atomic_ref<uint8_t>(region[size_t(e.value + 1) * HST_SMALL_SLOT + HST_HPP_LOCK])
                .store(HST_HPP_HELD, std::memory_order_release);
    });
    std::unique_ptr<SimguestPipeChannel> ch;
    HstSocketHost* s = nullptr;
    ASSERT_TRUE(bench.openDriven("ring", true, false, &ch, &s));
    EXPECT_TRUE(ch->hpp());
    // The host lets go, and the ring carries the guest's bytes.
    std::atomic_ref<uint8_t>(ch->slot()[HST_HPP_LOCK]).store(HST_HPP_FREE, std::memory_order_release);
    const auto data = hstPattern(3 * HST_HPP_PAGE + 5, 7);
    ASSERT_EQ(ch->write(data.data(), data.size()), 0);
    const void* got = nullptr;
    ASSERT_EQ(s->recv(static_cast<int>(data.size()), &got), 0);
    EXPECT_EQ(std::memcmp(got, data.data(), data.size()), 0);
    s->close();
    ch.reset();
}

// A header the guest has spoiled ends that channel (its stream returns 104)
// and nothing else.
TEST(HppGuestInput, SpoiledHeadersCloseTheChannel)
{
    XplTestLog log;
    HstBench bench;
    bench.start();
    const struct {
        const char* what;
        std::function<void(Header&, SimguestPipeChannel&)> spoil;
        bool hostWrites; // the host meets it while flushing rather than reading
        const char* message;
    } cases[] = {
        { "lock byte", [](Header& h, SimguestPipeChannel&) { h.setByte(HST_HPP_LOCK, 0x13); }, false,
            "hppPipeLock(40): Unexpected condition. lock old value 0x13." },
        { "page length",
            [](Header& h, SimguestPipeChannel&) {
                h.setWord(HST_HPP_PAGE_LENGTHS, 5000);
                h.setWord(HST_HPP_PAGE_TOTAL, 1);
            },
            false, "page of 5000 bytes" },
        { "page total", [](Header& h, SimguestPipeChannel&) { h.setWord(HST_HPP_PAGE_TOTAL, 1000); }, false,
            "1000 pages published in a ring of 62" },
        { "guest status during a flush",
            [](Header& h, SimguestPipeChannel&) { h.setByte(HST_HPP_GUEST_STATUS, 2); }, true,
            "hppFlush(387): Unexpected condition. guest status 2." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<SimguestPipeChannel> ch;
        HstSocketHost* s = nullptr;
        ASSERT_TRUE(bench.openDriven("bad", true, false, &ch, &s));
        Header h { ch->slot() };
        c.spoil(h, *ch);
        ch->command(HST_CMD_WAKE, 0);
        int rc;
        if (c.hostWrites) {
            s->allocCopy("x", 1);
            rc = s->flush();
        } else {
            const void* p = nullptr;
            rc = s->peek(8, &p);
        }
        EXPECT_EQ(rc, XERR_CONNRESET);
        EXPECT_TRUE(log.contains(c.message));
        s->close();
        ch->abandon();
    }
    // The device goes on serving other channels.
    auto fresh = bench.openEcho("after", true);
    ASSERT_NE(fresh, nullptr);
    std::vector<uint8_t> answer;
    const auto message = hstEchoMessage(1000, 7);
    EXPECT_EQ(fresh->call(message, &answer), 0);
    EXPECT_TRUE(answer == message);
}

} // namespace
