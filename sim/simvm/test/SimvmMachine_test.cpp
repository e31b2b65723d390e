#include "simvm/SimvmMachine.h"

#include "xpl/Xerr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr uint64_t kRam = 16ull << 20;

// A PCI function that records what reaches it.
struct FakePci : SimvmPciDevice {
    struct Access {
        uint32_t bar;
        uint64_t offset;
        std::vector<uint8_t> bytes;
    };
    std::vector<Access> writes;
    int reads = 0;
    uint32_t config[64] = {};
    std::vector<std::pair<uint32_t, uint8_t*>> mapped;

    uint32_t configRead(uint32_t offset) override { return config[offset / 4]; }
    void configWrite(uint32_t offset, uint32_t value) override { config[offset / 4] = value; }
    int mmioRead(uint32_t, uint64_t offset, uint8_t* data, uint32_t length) override
    {
        ++reads;
        for (uint32_t i = 0; i < length; ++i)
            data[i] = static_cast<uint8_t>(offset + i);
        return 0;
    }
    int mmioWrite(uint32_t bar, uint64_t offset, const uint8_t* data, uint32_t length) override
    {
        writes.push_back({ bar, offset, std::vector<uint8_t>(data, data + length) });
        return 0;
    }
    void barMapped(uint32_t bar, uint8_t* host) override { mapped.emplace_back(bar, host); }
};

struct FakeIo : SimvmIoDevice {
    std::vector<std::pair<uint16_t, uint32_t>> writes;
    int ioRead(uint16_t port, uint32_t* value, uint32_t) override
    {
        *value = port;
        return 0;
    }
    int ioWrite(uint16_t port, uint32_t value, uint32_t) override
    {
        writes.emplace_back(port, value);
        return 0;
    }
};

SimvmVectorSet vectors(std::initializer_list<uint32_t> list)
{
    SimvmVectorSet s;
    for (uint32_t v : list)
        s[v] = true;
    return s;
}

TEST(SimvmMachine, RamMustBeWholePagesWithinTheLimit)
{
    for (uint64_t bad : { uint64_t { 0 }, uint64_t { 4095 }, uint64_t { 4097 }, SIMVM_MAX_RAM + 4096 }) {
        SimvmMachine m;
        EXPECT_EQ(m.init(bad), XERR_INVAL) << bad;
    }
    SimvmMachine m;
    ASSERT_EQ(m.init(kRam), 0);
    EXPECT_EQ(m.init(kRam), XERR_ALREADY);
    EXPECT_EQ(m.ramSize(), kRam);
    // All of it is addressable; one byte beyond is not.
    EXPECT_NE(m.guestPointer(0, kRam), nullptr);
    EXPECT_EQ(m.guestPointer(kRam - 1, 2), nullptr);
}

class SimvmPci : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(m.init(kRam), 0);
        ASSERT_EQ(m.addPci("a", &a, { { 0, true, 64 }, { 2, false, 3 * 4096 + 1 } }, &slotA), 0);
        ASSERT_EQ(m.addPci("b", &b, { { 0, true, 8192 } }, &slotB), 0);
    }
    SimvmMachine m;
    FakePci a, b;
    uint32_t slotA = 99, slotB = 99;
};

TEST_F(SimvmPci, BarsArePlacedLikeFirmwareWould)
{
    EXPECT_EQ(slotA, 0u);
    EXPECT_EQ(slotB, 1u);
    const auto& fns = m.pciFunctions();
    ASSERT_EQ(fns.size(), 2u);
    EXPECT_EQ(fns[0].vector, SIMVM_PCI_VECTOR_BASE);
    EXPECT_EQ(fns[1].vector, SIMVM_PCI_VECTOR_BASE + 1);
    std::vector<SimvmBarInfo> all;
    for (const auto& f : fns)
        all.insert(all.end(), f.bars.begin(), f.bars.end());
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(fns[0].bar(0)->size, 4096u); // 64 bytes take a page
    EXPECT_EQ(fns[0].bar(2)->size, 4u * 4096); // 3 pages and a byte take 4
    EXPECT_EQ(fns[0].bar(1), nullptr);
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_GE(all[i].gpa, SIMVM_MMIO_BASE);
        EXPECT_EQ(all[i].gpa % all[i].size, 0u) << "BAR aligned to its size";
        for (size_t j = i + 1; j < all.size(); ++j)
            EXPECT_TRUE(all[i].gpa + all[i].size <= all[j].gpa || all[j].gpa + all[j].size <= all[i].gpa);
    }
    // The shared BAR was mapped during addPci and is the guest's memory there.
    ASSERT_EQ(a.mapped.size(), 1u);
    EXPECT_EQ(a.mapped[0].first, 2u);
    EXPECT_EQ(a.mapped[0].second, m.guestPointer(fns[0].bar(2)->gpa, 16));
}

TEST_F(SimvmPci, RegisterAccessesReachTheDeviceByBarAndByAddress)
{
    const uint32_t v = 0x11223344;
    EXPECT_EQ(m.barWrite(slotA, 0, 8, &v, 4), 0);
    const uint64_t gpa = m.pciFunctions()[1].bar(0)->gpa;
    const uint16_t w = 0xBEEF;
    EXPECT_EQ(m.mmioWrite(gpa + 8190, &w, 2), 0);
    ASSERT_EQ(a.writes.size(), 1u);
    EXPECT_EQ(a.writes[0].offset, 8u);
    EXPECT_EQ(a.writes[0].bytes, (std::vector<uint8_t> { 0x44, 0x33, 0x22, 0x11 }));
    ASSERT_EQ(b.writes.size(), 1u);
    EXPECT_EQ(b.writes[0].offset, 8190u);

    uint8_t got[4] = {};
    EXPECT_EQ(m.mmioRead(gpa + 5, got, 4), 0);
    EXPECT_EQ(got[0], 5);
    EXPECT_EQ(got[3], 8);
    EXPECT_EQ(m.pciConfigRead(slotB, 0), 0u);
    m.pciConfigWrite(slotB, 0x45, 7); // dword-aligned
    EXPECT_EQ(b.config[0x44 / 4], 7u);
}

TEST_F(SimvmPci, HostileAccessesNeverReachTheDevice)
{
    uint8_t buf[8];
    struct Case {
        uint32_t slot, bar;
        uint64_t offset;
        uint32_t length;
        int rc;
    };
    const Case cases[] = {
        { 0, 0, 4095, 2, XERR_FAULT }, // straddles the end of the BAR
        { 0, 0, 4096, 1, XERR_FAULT }, // just past it
        { 0, 0, ~0ull - 2, 8, XERR_FAULT }, // offset + length wraps
        { 0, 0, 0, 0, XERR_FAULT }, // empty
        { 0, 1, 0, 4, XERR_NXIO }, // no BAR 1
        { 0, 6, 0, 4, XERR_NXIO }, { 7, 0, 0, 4, XERR_NXIO }, // no slot 7
    };
    for (const Case& c : cases) {
        std::memset(buf, 0, sizeof(buf));
        EXPECT_EQ(m.barRead(c.slot, c.bar, c.offset, buf, c.length), c.rc) << c.offset;
        if (c.length) {
            EXPECT_EQ(buf[0], 0xFF) << "a failed read gives all ones";
        }
        EXPECT_EQ(m.barWrite(c.slot, c.bar, c.offset, buf, c.length), c.rc) << c.offset;
    }
    EXPECT_EQ(a.reads, 0);
    EXPECT_TRUE(a.writes.empty());
    // Unbacked guest-physical addresses: between RAM and the BARs, and past them.
    EXPECT_EQ(m.mmioRead(kRam, buf, 4), XERR_FAULT);
    EXPECT_EQ(m.mmioWrite(SIMVM_MMIO_BASE - 4, buf, 4), XERR_FAULT);
    EXPECT_EQ(m.mmioRead(~0ull - 1, buf, 4), XERR_FAULT);
    EXPECT_EQ(m.pciConfigRead(5, 0), 0xFFFFFFFFu);
    EXPECT_EQ(m.pciConfigRead(0, 256), 0xFFFFFFFFu);
}

TEST_F(SimvmPci, SharedBarIsPlainMemory)
{
    const SimvmBarInfo* bar = m.pciFunctions()[0].bar(2);
    const char text[] = "hello";
    EXPECT_EQ(m.barWrite(slotA, 2, 100, text, sizeof(text)), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(a.mapped[0].second + 100), "hello");
    char back[6] = {};
    EXPECT_EQ(m.mmioRead(bar->gpa + 100, back, 6), 0);
    EXPECT_STREQ(back, "hello");
    EXPECT_TRUE(a.writes.empty());
}

TEST(SimvmMachine, AddPciRefusesBadBars)
{
    SimvmMachine m;
    FakePci d;
    EXPECT_EQ(m.addPci("early", &d, { { 0, true, 64 } }), XERR_INVAL) << "before init";
    ASSERT_EQ(m.init(kRam), 0);
    const std::vector<std::vector<SimvmBarSpec>> bad = {
        { { 0, true, 64 }, { 0, false, 4096 } }, // number twice
        { { 6, true, 64 } }, // no BAR 6
        { { 1, false, 0 } }, // empty
    };
    for (const auto& bars : bad)
        EXPECT_EQ(m.addPci("bad", &d, bars), XERR_INVAL);
    EXPECT_EQ(m.addPci("null", nullptr, {}), XERR_INVAL);
    EXPECT_TRUE(m.pciFunctions().empty());
}

TEST(SimvmMachine, IoRangesDispatchAndRefuseOverlaps)
{
    SimvmMachine m;
    ASSERT_EQ(m.init(kRam), 0);
    FakeIo serial, other;
    uint32_t vector = 0;
    ASSERT_EQ(m.addIo("serial", 0x3F8, 8, &serial, &vector), 0);
    EXPECT_EQ(vector, SIMVM_IO_VECTOR_BASE);
    EXPECT_EQ(m.addIo("overlap", 0x3FC, 8, &other), XERR_BUSY);
    EXPECT_EQ(m.addIo("wraps", 0xFFFF, 2, &other), XERR_INVAL);
    EXPECT_EQ(m.addIo("empty", 0x100, 0, &other), XERR_INVAL);
    ASSERT_EQ(m.addIo("adjacent", 0x400, 1, &other), 0);

    EXPECT_EQ(m.ioWrite(0x3F9, 0x41, 1), 0);
    EXPECT_EQ(m.ioWrite(0x400, 7, 4), 0);
    EXPECT_EQ(serial.writes, (std::vector<std::pair<uint16_t, uint32_t>> { { 0x3F9, 0x41 } }));
    EXPECT_EQ(other.writes.size(), 1u);
    uint32_t value = 0;
    EXPECT_EQ(m.ioRead(0x3FF, &value, 1), 0);
    EXPECT_EQ(value, 0x3FFu);
    EXPECT_EQ(m.ioRead(0x3F7, &value, 1), XERR_NXIO);
    EXPECT_EQ(value, 0xFFu);
    EXPECT_EQ(m.ioRead(0x3F7, &value, 4), XERR_NXIO);
    EXPECT_EQ(value, 0xFFFFFFFFu);
    EXPECT_EQ(m.ioRead(0x3F8, &value, 3), XERR_INVAL);
    EXPECT_EQ(m.ioWrite(0x3F8, 0, 8), XERR_INVAL);
    EXPECT_EQ(serial.writes.size(), 1u);
}

// A zeroed range reads zero in every view, whole pages and the ends of
// pages alike; the bytes beside it stay.
TEST(SimvmMachine, ZeroGuestClearsExactlyTheRangeInEveryView)
{
    SimvmMachine m;
    ASSERT_EQ(m.init(kRam), 0);
    FakePci d;
    ASSERT_EQ(m.addPci("d", &d, { { 1, false, 3 * 4096 } }), 0);
    const uint64_t barGpa = m.pciFunctions()[0].bar(1)->gpa;

    for (const uint64_t base : { uint64_t { 0x4000 }, barGpa }) {
        SCOPED_TRACE(base);
        uint8_t* guest = m.guestPointer(base, 3 * 4096);
        ASSERT_NE(guest, nullptr);
        std::memset(guest, 0xA5, 3 * 4096);
        auto* ap = static_cast<uint8_t*>(m.mapAperture(base, 3 * 4096));
        ASSERT_NE(ap, nullptr);
        // From byte 100 of the first page to byte 50 of the third.
        ASSERT_EQ(m.zeroGuest(base + 100, 2 * 4096 - 50), 0);
        for (size_t i = 0; i < 3 * 4096; ++i) {
            const uint8_t want = i >= 100 && i < 2 * 4096 + 50 ? 0 : 0xA5;
            ASSERT_EQ(guest[i], want) << i;
            ASSERT_EQ(ap[i], want) << i;
        }
        // A range inside one page.
        ASSERT_EQ(m.zeroGuest(base + 10, 5), 0);
        EXPECT_EQ(guest[9], 0xA5);
        EXPECT_EQ(guest[10], 0);
        EXPECT_EQ(guest[14], 0);
        EXPECT_EQ(guest[15], 0xA5);
        EXPECT_EQ(m.unmapAperture(ap), 0);
    }
    EXPECT_EQ(m.zeroGuest(kRam - 4096, 4097), XERR_FAULT);
}

TEST(SimvmMachine, ApertureIsAMappingOfItsOwnOverGuestMemory)
{
    SimvmMachine m;
    ASSERT_EQ(m.init(kRam), 0);
    FakePci d;
    ASSERT_EQ(m.addPci("d", &d, { { 1, false, 8192 } }), 0);

    uint8_t* guest = m.guestPointer(0x5000, 4096);
    std::memcpy(guest + 10, "abc", 4);
    auto* ap = static_cast<uint8_t*>(m.mapAperture(0x500A, 100)); // not page-aligned
    ASSERT_NE(ap, nullptr);
    EXPECT_NE(ap, guest + 10);
    EXPECT_STREQ(reinterpret_cast<char*>(ap), "abc");
    ap[1] = 'X'; // and back the other way
    EXPECT_EQ(guest[11], 'X');
    // Over a shared BAR too.
    const uint64_t barGpa = m.pciFunctions()[0].bar(1)->gpa;
    auto* bar = static_cast<uint8_t*>(m.mapAperture(barGpa + 4096, 4096));
    ASSERT_NE(bar, nullptr);
    bar[0] = 9;
    EXPECT_EQ(d.mapped[0].second[4096], 9);
    EXPECT_EQ(m.apertureCount(), 2u);

    EXPECT_EQ(m.unmapAperture(ap), 0);
    EXPECT_EQ(m.unmapAperture(ap), XERR_INVAL);
    EXPECT_EQ(m.unmapAperture(guest), XERR_INVAL);
    EXPECT_EQ(m.unmapAperture(bar), 0);
    EXPECT_EQ(m.apertureCount(), 0u);

    // Ranges no memory backs.
    EXPECT_EQ(m.mapAperture(kRam - 4096, 4097), nullptr); // runs past RAM
    EXPECT_EQ(m.mapAperture(kRam, 1), nullptr);
    EXPECT_EQ(m.mapAperture(0x1000, 0), nullptr);
    EXPECT_EQ(m.mapAperture(~0ull - 10, 100), nullptr);
    EXPECT_EQ(m.mapAperture(barGpa + 8000, 1000), nullptr); // past the BAR's end
}

TEST(SimvmMachine, AperturesAreBounded)
{
    SimvmMachine m;
    ASSERT_EQ(m.init(kRam), 0);
    std::vector<void*> live;
    for (size_t i = 0; i < SIMVM_MAX_APERTURES; ++i) {
        live.push_back(m.mapAperture(0, 16));
        ASSERT_NE(live.back(), nullptr);
    }
    EXPECT_EQ(m.mapAperture(0, 16), nullptr);
    EXPECT_EQ(m.unmapAperture(live.back()), 0);
    EXPECT_NE(m.mapAperture(0, 16), nullptr);
}

TEST(SimvmMachine, LevelEdgeAndMsiInterrupts)
{
    SimvmMachine m;
    SimvmVectorSet fired;
    // Level: pending while high, however often it is waited for.
    m.setLevel(40, true);
    EXPECT_EQ(m.waitInterrupt(vectors({ 40 }), 0ns, &fired), SimvmWait::Interrupt);
    EXPECT_EQ(fired, vectors({ 40 }));
    EXPECT_EQ(m.waitInterrupt(vectors({ 40 }), 0ns, &fired), SimvmWait::Interrupt);
    EXPECT_EQ(m.waitInterrupt(vectors({ 41 }), 1ms, &fired), SimvmWait::Timeout) << "not wanted";
    m.setLevel(40, false);
    m.setLevel(40, false);
    EXPECT_EQ(m.loweredCount(40), 1u);
    EXPECT_EQ(m.waitInterrupt(vectors({ 40 }), 1ms, &fired), SimvmWait::Timeout);

    // Edges are counted and consumed one a wait.
    m.raiseEdge(70);
    m.raiseEdge(70);
    m.setLevel(41, true);
    EXPECT_EQ(m.waitInterrupt(vectors({ 70, 41 }), 0ns, &fired), SimvmWait::Interrupt);
    EXPECT_EQ(fired, vectors({ 70, 41 }));
    EXPECT_EQ(m.waitInterrupt(vectors({ 70 }), 0ns, &fired), SimvmWait::Interrupt);
    EXPECT_EQ(m.waitInterrupt(vectors({ 70 }), 1ms, &fired), SimvmWait::Timeout);

    // An MSI's vector is its data's low byte; only the MSI window accepts one.
    m.sendMsi(SIMVM_MSI_ADDRESS | 0x1000, 0x4571);
    EXPECT_TRUE(m.vectorPending(0x71));
    m.sendMsi(0x1000, 0x72);
    m.sendMsi(SIMVM_MSI_ADDRESS + (1 << 20), 0x73);
    EXPECT_FALSE(m.vectorPending(0x72));
    EXPECT_FALSE(m.vectorPending(0x73));
    m.setLevel(SIMVM_VECTOR_COUNT, true); // ignored
}

TEST(SimvmMachine, InterruptWakesAWaitingGuestThread)
{
    SimvmMachine m;
    auto waiter = std::async(std::launch::async, [&] {
        SimvmVectorSet fired;
        return m.waitInterrupt(vectors({ 33 }), SIMVM_FOREVER, &fired);
    });
    EXPECT_EQ(waiter.wait_for(20ms), std::future_status::timeout);
    m.setLevel(33, true);
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), SimvmWait::Interrupt);
}

// A raise wakes every sleeping thread that wants its vector, more of them
// than a raise wakes after letting go of the lock included, and only those;
// the places they slept in serve later waits.
TEST(SimvmMachine, RaiseWakesEverySleeperThatWantsItsVector)
{
    SimvmMachine m;
    m.setHaltPoll(0ns); // straight to sleep
    auto wait = [&](SimvmVectorSet wanted) {
        return std::async(std::launch::async, [&m, wanted] {
            SimvmVectorSet fired;
            const SimvmWait w = m.waitInterrupt(wanted, 10s, &fired);
            return w == SimvmWait::Interrupt ? fired : SimvmVectorSet {};
        });
    };
    std::vector<std::future<SimvmVectorSet>> on50;
    for (int i = 0; i < 12; ++i)
        on50.push_back(wait(vectors({ 50 })));
    auto on51 = wait(vectors({ 51 }));
    auto onBoth = wait(vectors({ 50, 51 }));
    EXPECT_EQ(on51.wait_for(20ms), std::future_status::timeout);

    m.setLevel(50, true);
    for (auto& f : on50) {
        ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(f.get(), vectors({ 50 }));
    }
    ASSERT_EQ(onBoth.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(onBoth.get(), vectors({ 50 }));
    EXPECT_EQ(on51.wait_for(20ms), std::future_status::timeout) << "woken by a vector it does not want";
    m.setLevel(50, false);

    m.raiseEdge(51);
    ASSERT_EQ(on51.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(on51.get(), vectors({ 51 }));

    // Later waits, on the sleepers of the earlier ones: a raise still reaches them.
    auto again = wait(vectors({ 52 }));
    EXPECT_EQ(again.wait_for(20ms), std::future_status::timeout);
    m.sendMsi(SIMVM_MSI_ADDRESS, 52);
    ASSERT_EQ(again.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(again.get(), vectors({ 52 }));
}

// The halt poll's rule: an interrupt within the limit doubles the poll up to
// the limit, a late one (or none) takes an eighth off down to the start, so
// that a few late interrupts among soon ones leave the poll long.
TEST(SimvmMachine, HaltPollRule)
{
    constexpr int64_t start = SIMVM_HALT_POLL_START.count();
    constexpr int64_t limit = SIMVM_DEFAULT_HALT_POLL.count();
    const struct {
        int64_t poll;
        bool late;
        int64_t limit;
        int64_t next;
    } cases[] = {
        { start, false, limit, 2 * start }, { 160000, false, limit, limit }, // doubling stops at the limit
        { limit, false, limit, limit }, { limit, true, limit, 175000 }, { 24000, true, limit, 21000 },
        { 21000, true, limit, start }, // not below the start
        { start, true, limit, start }, { 150000, false, 1000, 1000 }, // a lowered limit caps at once
        { 0, false, limit, start }, // a poll never starts below the start
    };
    for (const auto& c : cases)
        EXPECT_EQ(simvmNextHaltPoll(c.poll, c.late, c.limit), c.next)
            << c.poll << (c.late ? " late" : " soon");

    // Three soon interrupts to one late one keep the poll at the limit; only a
    // run of late ones brings it down, and not to the start at once.
    int64_t poll = limit;
    for (int i = 0; i < 100; ++i)
        poll = simvmNextHaltPoll(poll, i % 4 == 0, limit);
    EXPECT_EQ(poll, limit);
    for (int i = 0; i < 4; ++i)
        poll = simvmNextHaltPoll(poll, true, limit);
    EXPECT_GT(poll, limit / 2);
    for (int i = 0; i < 30; ++i)
        poll = simvmNextHaltPoll(poll, true, limit);
    EXPECT_EQ(poll, start);
}

// A thread's halt poll doubles while each interrupt comes within the limit
// after it fell asleep, up to the limit, and shrinks when one comes later.
TEST(SimvmMachine, HaltPollGrowsWhileInterruptsComeSoonAndShrinksWhenLate)
{
    SimvmMachine m;
    m.setHaltPoll(10s); // every wake-up below comes within it
    std::vector<std::chrono::nanoseconds> polls;
    std::atomic<int> round { 0 };
    std::thread guest([&] {
        EXPECT_EQ(SimvmMachine::threadHaltPoll(), SIMVM_HALT_POLL_START);
        for (int i = 0; i < 4; ++i) {
            if (i == 3)
                m.setHaltPoll(1ns); // the next wake-up comes after the limit
            round.store(i + 1, std::memory_order_release);
            SimvmVectorSet fired;
            if (m.waitInterrupt(vectors({ 60 }), 20s, &fired) != SimvmWait::Interrupt)
                break;
            polls.push_back(SimvmMachine::threadHaltPoll());
        }
    });
    for (int i = 1; i <= 4; ++i) {
        // Raised only once the guest sleeps, so that its poll cannot catch it.
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while ((round.load(std::memory_order_acquire) < i || m.sleepingThreads() == 0)
            && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        m.raiseEdge(60);
    }
    guest.join();
    const auto start = SIMVM_HALT_POLL_START;
    EXPECT_EQ(polls, (std::vector<std::chrono::nanoseconds> { 2 * start, 4 * start, 8 * start, 7 * start }));
}

// A device raises, the guest takes it and answers, the device waits for the
// answer before it raises again: a raise that comes while the guest is on its
// way to sleep must still wake it. With and without halt polling.
TEST(SimvmMachine, PingPongNeverLosesAWakeUp)
{
    for (auto poll :
        { SIMVM_DEFAULT_HALT_POLL, std::chrono::nanoseconds(0), std::chrono::nanoseconds(300) }) {
        SimvmMachine m;
        m.setHaltPoll(poll);
        constexpr int kRounds = 3000;
        std::atomic<int> answered { 0 };
        auto guest = std::async(std::launch::async, [&] {
            for (int i = 0; i < kRounds; ++i) {
                SimvmVectorSet fired;
                if (m.waitInterrupt(vectors({ 60 }), 10s, &fired) != SimvmWait::Interrupt)
                    return i;
                answered.store(i + 1, std::memory_order_release);
            }
            return kRounds;
        });
        for (int i = 0; i < kRounds; ++i) {
            m.raiseEdge(60);
            const auto limit = std::chrono::steady_clock::now() + 10s;
            while (answered.load(std::memory_order_acquire) <= i && std::chrono::steady_clock::now() < limit)
                std::this_thread::yield();
            if (answered.load() <= i)
                break;
        }
        m.requestStop();
        ASSERT_EQ(guest.wait_for(20s), std::future_status::ready);
        EXPECT_EQ(guest.get(), kRounds) << "halt poll " << poll.count() << " ns";
    }
}

TEST(SimvmMachine, StopEndsEveryGuestThreadAndReportsTheEndCode)
{
    SimvmMachine m;
    ASSERT_EQ(m.init(kRam), 0);
    int hooks = 0;
    m.setFinishedHook([&] { ++hooks; });
    std::promise<void> secondRunning;
    m.setGuestMain([&](SimvmMachine& vm) {
        vm.startGuestThread([&](SimvmMachine& vm2) {
            secondRunning.set_value();
            SimvmVectorSet none;
            while (vm2.waitInterrupt(none, SIMVM_FOREVER, nullptr) != SimvmWait::Stopped) { }
            return 0;
        });
        SimvmVectorSet none;
        return vm.waitInterrupt(none, SIMVM_FOREVER, nullptr) == SimvmWait::Stopped ? 5 : 6;
    });
    ASSERT_EQ(m.start(), 0);
    EXPECT_EQ(m.start(), XERR_ALREADY);
    ASSERT_EQ(secondRunning.get_future().wait_for(10s), std::future_status::ready);
    m.requestStop();
    EXPECT_EQ(m.waitForFinish(), 5);
    EXPECT_EQ(hooks, 1);
    EXPECT_EQ(m.startGuestThread([](SimvmMachine&) { return 0; }), XERR_INVAL);
}

TEST(SimvmMachine, PowerOffCodeWinsOverTheMainResult)
{
    SimvmMachine m;
    ASSERT_EQ(m.init(kRam), 0);
    m.setGuestMain([](SimvmMachine& vm) {
        vm.powerOff(7);
        return 0;
    });
    ASSERT_EQ(m.start(), 0);
    EXPECT_EQ(m.waitForFinish(), 7);
}

TEST(SimvmMachine, WithoutAGuestTheMachineIdlesUntilStopped)
{
    SimvmMachine m;
    ASSERT_EQ(m.init(kRam), 0);
    ASSERT_EQ(m.start(), 0);
    auto finish = std::async(std::launch::async, [&] { return m.waitForFinish(); });
    EXPECT_EQ(finish.wait_for(20ms), std::future_status::timeout);
    m.requestStop();
    ASSERT_EQ(finish.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(finish.get(), 0);
}

} // namespace
