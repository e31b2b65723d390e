// The messaging device on the simulated machine, driven by the simulated
// guest's driver (sim/simguest/SimguestVmsg) exactly as the guest does.

#include "vmsg/Vmsg.h"

#include "simguest/Simguest.h"
#include "simguest/SimguestVmsg.h"
#include "simvm_vmmgr/VmmgrMachineSim.h"
#include "testkit/XplTestLog.h"
#include "xpl/Xerr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The guest driver keeps its own copy of the register map: both sides agree.
static_assert(SIMGUEST_VMSG_VENDOR_ID == VMSG_VENDOR_ID && SIMGUEST_VMSG_DEVICE_ID == VMSG_DEVICE_ID);
// Every comparison here is a compile-time constant, so moving a register in one map but not the
// other stops the build. Without it the driver would write to the wrong offset, and the tests
// would fail later with puzzling refused accesses.
static_assert(SIMGUEST_VMSG_APERTURE_SIZE == VmsgRegApertureSize
    && SIMGUEST_VMSG_APERTURE_ADDRESS == VmsgRegApertureAddress
    && SIMGUEST_VMSG_CHANNEL_COUNT == VmsgRegChannelCount && SIMGUEST_VMSG_CONNECT == VmsgRegConnect
    && SIMGUEST_VMSG_DISCONNECT == VmsgRegDisconnect && SIMGUEST_VMSG_INTERRUPT_ACK == VmsgRegInterruptAck
    && SIMGUEST_VMSG_REQUEST == VmsgRegRequest && SIMGUEST_VMSG_RELEASE == VmsgRegRelease);
// The driver reads the connect result from these header words by its own offsets. If two words
// swapped on one side only, it would still find plausible numbers there, such as a response offset
// in place of a request offset.
static_assert(SIMGUEST_VMSG_HDR_CHANNEL_COUNT == VmsgHdrChannelCount
    && SIMGUEST_VMSG_HDR_CONNECTED_CID == VmsgHdrConnectedCid
    && SIMGUEST_VMSG_HDR_REQUEST_OFFSET == VmsgHdrRequestOffset
    && SIMGUEST_VMSG_HDR_RESPONSE_OFFSET == VmsgHdrResponseOffset
    && SIMGUEST_VMSG_HDR_REQUEST_SIZE == VmsgHdrRequestSize
    && SIMGUEST_VMSG_HDR_RESPONSE_SIZE == VmsgHdrResponseSize
    && SIMGUEST_VMSG_HDR_ENTRY_OFFSET == VmsgHdrEntryOffset
    && SIMGUEST_VMSG_HDR_RAISED_CID == VmsgHdrRaisedCid);
static_assert(SIMGUEST_VMSG_ENTRY_STATUS == VmsgEntryStatus
    && SIMGUEST_VMSG_ENTRY_REQUEST_LENGTH == VmsgEntryRequestLength
    && SIMGUEST_VMSG_ENTRY_RESPONSE_LENGTH == VmsgEntryResponseLength);
static_assert(SIMGUEST_VMSG_DONE == VmsgStatusDone && SIMGUEST_VMSG_PENDING == VmsgStatusPending
    && SIMGUEST_VMSG_ERROR == VmsgStatusError);

// Characters go in from the lowest byte up: 'i' 0x69, 'n' 0x6E and 'p' 0x70 give 0x00706E69. A
// three-letter tag leaves the top byte zero, and that zero is where vmsgTagText stops.
static_assert(vmsgTag("hcal") == 0x6C616368 && vmsgTag("gcal") == 0x6C616367 && vmsgTag("inp") == 0x00706E69);

// The example: "inp" (1 channel, 0 and 4096 bytes), "hcal" (2, 0x4000 and
// 0x4000), "gcal" (1, 4096 and 4096): cids 0 "inp", 1 and 2 "hcal", 3 "gcal".
constexpr int kInp = 0, kHcal1 = 1, kHcal2 = 2, kGcal = 3;
// The sum is header 4096, table 4096 (48 bytes rounded up), "inp" 0 + 4096, "hcal" 2 x (16384 +
// 16384) and "gcal" 4096 + 4096, which makes 86016 or 0x15000. Changing a size in
// Services::registerAll changes this value and the offsets the layout tests expect.
constexpr uint64_t kExampleAperture = 0x15000;
// An "hcal" request whose first byte is this is answered Error.
constexpr uint8_t kFailRequest = 0xEE;

// A device added before the messaging device, as the player adds others first.
int otherRead(uint64_t, uint8_t* data, uint32_t length)
{
    std::memset(data, 0, length);
    return 0;
}
int otherWrite(uint64_t, const uint8_t*, uint32_t) { return 0; }
// Takes index 0 in the machine's device list, so the messaging device lands at index 1. A device
// that wrongly assumed it was first would be noticed.
VmmgrDevice otherRecord()
{
    VmmgrDevice d;
    d.name = "kboother";
    // The low half is the same vendor id as the messaging device's, while the high half, the
    // device id, differs. A guest looking for the messaging device therefore has to compare both
    // halves.
    d.configSpace[0] = 0x7E57B574;
    d.regions = { { 0, 1, 64, nullptr, nullptr } };
    d.pciReadFn = &otherRead;
    d.pciWriteFn = &otherWrite;
    return d;
}

// Host-side stand-ins of the three services.
struct Services {
    // Indexed by cid, with room for the example's four channels only. A service registered ahead
    // of these shifts their cids up, which would make "gcal" cid 4, so a test that uses
    // registerFirst must not connect "gcal". The counters are atomic because the callbacks run on
    // the machine's thread while the test reads them from its own.
    std::atomic<int> connects[4] = {};
    std::atomic<int> hcalRequests { 0 };
    std::atomic<uint32_t> lastLength { 0 };
    // Points into the aperture's "gcal" response buffer. The handler stores it on the callback
    // thread and the completing thread loads it later, so it is null until a first "gcal" request
    // has arrived.
    std::atomic<uint8_t*> gcalResponse { nullptr };

    // The order of the three calls fixes the cids that kInp to kGcal name. The callbacks capture
    // this object's address, so it has to outlive the machine that can call them.
    void registerAll()
    {
        vmsgRegisterService(
            vmsgTag("inp"), 1, 0, 4096, [this](int cid) { ++connects[cid]; }, nullptr);
        // Answers at once: each request byte plus one, its length in the entry.
        vmsgRegisterService(
            vmsgTag("hcal"), 2, 0x4000, 0x4000, [this](int cid) { ++connects[cid]; },
            [this](int, uint8_t* request, uint32_t length, uint8_t* response, uint32_t* responseLength) {
                // Counted before the status is chosen, so a request answered Error still counts. A
                // request the device itself refuses never gets here, and the malformed-input test
                // relies on that difference.
                ++hcalRequests;
                lastLength = length;
                // The length is tested first because an empty request has no first byte to look
                // at. On this path the response and its length word stay as they were.
                if (length > 0 && request[0] == kFailRequest)
                    return int { VmsgStatusError };
                // The device has checked length against the 0x4000 request size, and the response
                // buffer is equally large, so the index stays inside both. The sum is cut to a
                // byte: 0xFE becomes 0xFF, and 0xFF would become 0.
                for (uint32_t i = 0; i < length; ++i)
                    response[i] = static_cast<uint8_t>(request[i] + 1);
                *responseLength = length;
                // Both returns are written as int because a lambda without a declared return type
                // needs the same type from each of them.
                return int { VmsgStatusDone };
            });
        // Leaves every request open for the host to complete, keeping its
        // response buffer to write the answer into.
        vmsgRegisterService(
            vmsgTag("gcal"), 1, 4096, 4096, [this](int cid) { ++connects[cid]; },
            [this](int, uint8_t*, uint32_t, uint8_t* response, uint32_t*) {
                // Stored before Pending is returned, so a test that sees the entry pending can
                // already fetch the pointer.
                gcalResponse = response;
                return int { VmsgStatusPending };
            });
    }
};

// Keeps the guest thread busy in a step, so that it takes no interrupt and
// acknowledges nothing, until released.
class GuestHold {
public:
    // Posts a step that blocks the guest thread on mGo and returns once that step has begun, so
    // the test knows the guest is held. The "entered" promise is shared because the step may still
    // start after this constructor has given up waiting, and the shared future keeps the closure
    // copyable.
    explicit GuestHold(Simguest& guest)
    {
        auto entered = std::make_shared<std::promise<void>>();
        auto inside = entered->get_future();
        guest.post([entered, go = mGo.get_future().share()](Simguest&) {
            entered->set_value();
            go.wait();
        });
        inside.wait_for(SIMGUEST_WAIT);
    }
    // Frees the guest on every way out of the scope, including an ASSERT that returns from the
    // test early.
    ~GuestHold() { release(); }
    void release()
    {
        // A promise may be set only once; a second set_value throws. The flag lets a test release
        // by hand and the destructor run afterwards. It is a plain bool, so release must be called
        // from the thread that owns the object.
        if (!mReleased)
            mGo.set_value();
        mReleased = true;
    }

private:
    std::promise<void> mGo;
    bool mReleased = false;
};

// Fixture that puts the device, the example services and the simulated guest together. A test
// calls boot first, acts as the guest through guest->run and as the host through the vmsg
// functions, then checks the guest's journal, the header words and the Services counters. TearDown
// takes it apart again, guest first.
class VmsgTest : public testing::Test {
protected:
    void TearDown() override
    {
        // The guest stops before the machine tears the device down.
        guest.reset();
        machine.reset();
    }

    // Builds everything in the order the device needs: driver and devices first, then services and
    // layout, and only then the start. An empty connect list lets the driver hand over the
    // aperture but leaves every channel free for the test to connect. The ASSERT inside returns
    // from boot alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
    void boot(SimvmSharedRegions mode = SimvmSharedRegions::GuestMemory,
        std::vector<std::string> connect = { "inp", "hcal", "hcal", "gcal" }, bool withDriver = true)
    {
        machine = std::make_unique<VmmgrMachineSim>(VmmgrMachineSimConfig { 64, mode });
        guest = std::make_unique<Simguest>(machine->engine());
        if (withDriver)
            drv = &guest->addDriver<SimguestVmsg>(SimguestVmsgConfig { std::move(connect) });
        machine->addDevice(otherRecord());
        // Has to come before any registration, since it forgets the services of the previous test.
        // Registering earlier would lose them, and the layout would come out too small.
        vmsgSetMachine(machine.get());
        if (registerFirst)
            registerFirst();
        services.registerAll();
        vmsgInitRegisteredServices();
        machine->start();
        ASSERT_TRUE(guest->waitBooted());
    }

    // One host-to-guest message on a channel: a 4-byte value.
    int send(int cid, uint32_t value)
    {
        // Can block for as long as the guest wait while the previous message is unreleased. A null
        // buffer is reported as XERR_FAILURE, which tells it apart from the XERR_TIMEDOUT of a
        // message that was handed over but whose interrupt is still owed.
        uint8_t* buffer = vmsgGetSendBuffer(cid);
        if (!buffer)
            return XERR_FAILURE;
        std::memcpy(buffer, &value, 4);
        return vmsgSendBuffer(cid, buffer);
    }

    uint32_t messageValue(const SimguestEvent& e)
    {
        // Data shorter than four bytes reads as 0, so tests send values other than 0 to be able to
        // recognise their message.
        uint32_t v = 0;
        if (e.data.size() >= 4)
            std::memcpy(&v, e.data.data(), 4);
        return v;
    }

    std::optional<SimguestEvent> waitVmsg(const std::string& kind, int64_t cid, size_t from = 0)
    {
        // The search starts at journal index from. Tests take the journal's size before they act
        // and pass it here, otherwise an older event of the same kind and cid would satisfy the
        // wait at once.
        return guest->journal().waitFor(
            [&](const SimguestEvent& e) { return e.source == "vmsg" && e.kind == kind && e.value == cid; },
            SIMGUEST_WAIT, from);
    }

    // The vmsg events of one kind, in order.
    std::vector<SimguestEvent> vmsgEvents(const std::string& kind)
    {
        std::vector<SimguestEvent> out;
        for (SimguestEvent& e : guest->journal().snapshot())
            if (e.source == "vmsg" && e.kind == kind)
                out.push_back(std::move(e));
        return out;
    }

    uint32_t entryStatus(int cid)
    {
        // headerWord takes a byte offset from the aperture's start, so it reaches the channel
        // table too. For cid 3 that is 4096 + 12 x 3 + 0 = 4132.
        return drv->headerWord(VMSG_CHANNEL_TABLE_OFFSET + VMSG_CHANNEL_ENTRY_SIZE * cid + VmsgEntryStatus);
    }

    // Declared ahead of the machine and the guest, so it is destroyed after them; the registered
    // callbacks point into it.
    Services services;
    std::function<void()> registerFirst; // services registered before the example's
    std::unique_ptr<VmmgrMachineSim> machine;
    std::unique_ptr<Simguest> guest;
    // Comes from the guest's addDriver and must not be used after guest.reset(). It stays null
    // when boot ran without a driver.
    SimguestVmsg* drv = nullptr;
};

// ---- layout -------------------------------------------------------------------------

TEST(VmsgLayout, ApertureSizeFollowsTheRegisteredServices)
{
    struct Case {
        const char* what;
        std::vector<VmsgService> services;
        uint64_t apertureSize;
        uint32_t channels;
    };
    // Each size follows from header, rounded table and rounded buffers. With no services the table
    // rounds to zero pages, so 4096 remains. 341 entries would take 4092 bytes and still fit one
    // table page, which is why the case uses 342. The largest case has a page-aligned request, so
    // nothing is added by rounding and the total meets the limit exactly.
    const Case cases[] = {
        { "no services: the header page only", {}, 4096, 0 },
        { "the example",
            { { vmsgTag("inp"), 1, 0, 4096, {}, {} }, { vmsgTag("hcal"), 2, 0x4000, 0x4000, {}, {} },
                { vmsgTag("gcal"), 1, 4096, 4096, {}, {} } },
            kExampleAperture, 4 },
        // header 4096 + table roundup4k(12) + request roundup4k(1) + response roundup4k(1)
        { "one byte each way", { { vmsgTag("x"), 1, 1, 1, {}, {} } }, 4 * 4096, 1 },
        // 342 entries of 12 bytes take 4104 bytes: a second table page
        { "a table over one page", { { vmsgTag("many"), 342, 0, 0, {}, {} } }, 3 * 4096, 342 },
        { "exactly the largest aperture", { { vmsgTag("big"), 1, 0x2000000 - 3 * 4096, 4096, {}, {} } },
            0x2000000, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new machine for each case, never started: laying out the aperture and appending the
        // record need no running guest. The device list therefore holds just the two records
        // checked below.
        VmmgrMachineSim machine;
        machine.addDevice(otherRecord());
        vmsgSetMachine(&machine);
        for (const VmsgService& s : c.services)
            vmsgRegisterService(s.tag, s.channelCount, s.requestSize, s.responseSize, {}, {});
        vmsgInitRegisteredServices();
        EXPECT_EQ(vmsgApertureSize(), c.apertureSize);
        EXPECT_EQ(vmsgChannelCount(), c.channels);
        ASSERT_EQ(vmsgDeviceIndex(), 1) << "the list's size minus one";
        // An ASSERT, because the next line indexes the second record.
        ASSERT_EQ(machine.devices.size(), 2u);
        const VmmgrDevice& record = machine.devices[1];
        EXPECT_EQ(record.name, "kbovmsg");
        EXPECT_EQ(record.description, "KestraBox Virtual Messaging Device");
        // The device id 0x1000 sits in the high half and the vendor id 0xB574 in the low half. The
        // literal also checks how VMSG_PCI_ID is put together.
        EXPECT_EQ(record.configSpace[0], 0x1000B574u);
        EXPECT_EQ(record.configSpace[1], 0u);
        ASSERT_EQ(record.regions.size(), 2u);
        // Region 0 is the register block: its accesses are intercepted and it has no host address
        // slot. Region 1 is the aperture: plain memory that is not intercepted, as large as the
        // layout, with a slot for its host address.
        EXPECT_EQ(record.regions[0].intercepted, 1u);
        EXPECT_EQ(record.regions[0].size, 64u);
        EXPECT_EQ(record.regions[0].hostAddressSlot, nullptr);
        EXPECT_EQ(record.regions[1].number, 1u);
        EXPECT_EQ(record.regions[1].intercepted, 0u);
        EXPECT_EQ(record.regions[1].size, c.apertureSize);
        EXPECT_NE(record.regions[1].hostAddressSlot, nullptr);
        EXPECT_EQ(record.pciReadFn, &vmsgPciRead);
        EXPECT_EQ(record.pciWriteFn, &vmsgPciWrite);
        EXPECT_EQ(record.pciTeardownFn, &vmsgTeardown);
    }
}

TEST(VmsgTagText, StopsAtTheFirstZeroByte)
{
    EXPECT_EQ(vmsgTagText(0x00706E69), "inp");
    EXPECT_EQ(vmsgTagText(0x6C616368), "hcal");
    EXPECT_EQ(vmsgTagText(0), "");
    // In memory order the bytes are 0x42, 0x41, 0x00, 0x41. The text ends at the zero, so the last
    // 'A' is dropped although it is not zero itself.
    EXPECT_EQ(vmsgTagText(0x41004142), "BA");
}

TEST_F(VmsgTest, TheGuestFindsTheExampleServicesAtTheirLaidOutBuffers)
{
    XplTestLog log;
    ASSERT_NO_FATAL_FAILURE(boot(SimvmSharedRegions::GuestMemory, {}));
    EXPECT_EQ(drv->apertureSize(), kExampleAperture);
    EXPECT_EQ(drv->channelCount(), 4u) << "header word 0 after the ChannelCount write";

    struct Expected {
        const char* service;
        SimguestVmsg::ConnectWords words; // cid, request, response, sizes, entry
    };
    // Buffers begin at 8192, after the header and table pages. "inp" has no request bytes, so both
    // its offsets are 8192, and its response ends at 12288. Each "hcal" channel takes 32768 bytes:
    // 12288 to 45056, then 45056 to 77824. The entries lie 12 bytes apart from 4096 on.
    const Expected expected[] = {
        { "inp", { 0, 8192, 8192, 0, 4096, 4096 } },
        { "hcal", { 1, 12288, 28672, 0x4000, 0x4000, 4108 } },
        { "hcal", { 2, 45056, 61440, 0x4000, 0x4000, 4120 } },
        { "gcal", { 3, 77824, 81920, 4096, 4096, 4132 } },
    };
    std::vector<SimguestVmsg::ConnectWords> got;
    uint32_t readAt4 = 0, readAt0Narrow = 0;
    // run carries out the step on the guest's thread and comes back when it is done, so the locals
    // captured by reference can be read afterwards without a lock.
    ASSERT_TRUE(guest->run([&](Simguest& g) {
        for (const Expected& e : expected) {
            drv->connect(g, e.service);
            // Copied after every connect, because the header has room for one connect result and
            // the next connect overwrites it.
            got.push_back(drv->lastConnect());
        }
        // Taken as the upper half of an 8-byte register, offset 4 would give 0. The device answers
        // with the low bytes instead, so the guest gets 0x15000 here as well.
        readAt4 = drv->pci()->read<uint32_t>(0, 4);
        readAt0Narrow = drv->pci()->read<uint16_t>(0, 0);
    }));
    ASSERT_EQ(got.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].service);
        const auto& w = got[i];
        const auto& e = expected[i].words;
        EXPECT_EQ(w.cid, e.cid);
        EXPECT_EQ(w.requestOffset, e.requestOffset);
        EXPECT_EQ(w.responseOffset, e.responseOffset);
        EXPECT_EQ(w.requestSize, e.requestSize);
        EXPECT_EQ(w.responseSize, e.responseSize);
        EXPECT_EQ(w.entryOffset, e.entryOffset);
        // The expected rows are in cid order, so i is also the cid.
        EXPECT_EQ(services.connects[i], 1);
    }
    EXPECT_EQ(readAt4, kExampleAperture) << "a read at offset 4 reads the register from its start";
    EXPECT_EQ(readAt0Narrow, kExampleAperture & 0xFFFF);

    const auto lines = XplTestLog::texts(XLOG_MOD_VMSG);
    auto has = [&](const std::string& text) {
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(has(": service inp, cid 0 connected"));
    EXPECT_TRUE(has(": service gcal, cid 3 connected"));
}

TEST_F(VmsgTest, AResponseBufferStartsOnThePageAfterAnOddSizedRequest)
{
    // Registered before the example services: cid 0, its buffers right after
    // the header page and the one table page.
    registerFirst = [] { vmsgRegisterService(vmsgTag("odd"), 1, 100, 50, {}, {}); };
    ASSERT_NO_FATAL_FAILURE(boot(SimvmSharedRegions::GuestMemory, {}));
    SimguestVmsg::ConnectWords w {};
    ASSERT_TRUE(guest->run([&](Simguest& g) {
        drv->connect(g, "odd");
        w = drv->lastConnect();
    }));
    EXPECT_EQ(w.cid, 0u);
    // The 100-byte request is rounded up to a page, which puts the response at 12288, while the
    // header still reports the plain sizes 100 and 50. The four example channels only lengthen the
    // table to 60 bytes, still one page.
    EXPECT_EQ(w.requestOffset, 8192u);
    EXPECT_EQ(w.responseOffset, 8192u + 4096u);
    EXPECT_EQ(w.requestSize, 100u);
    EXPECT_EQ(w.responseSize, 50u);

    // The host writes its messages where the header told the guest to look.
    const size_t mark = guest->journal().size();
    EXPECT_EQ(send(0, 0x0DD0FF5E), 0);
    auto message = waitVmsg("message", 0, mark);
    ASSERT_TRUE(message);
    EXPECT_EQ(messageValue(*message), 0x0DD0FF5Eu);
}

TEST_F(VmsgTest, AConnectBeyondTheServicesChannelsIsRefused)
{
    XplTestLog log;
    ASSERT_NO_FATAL_FAILURE(boot(SimvmSharedRegions::GuestMemory, {}));
    int first = 0, second = 0, third = 0, again = 0, unknown = 0;
    uint32_t headerAfterRefusal = 0;
    ASSERT_TRUE(guest->run([&](Simguest& g) {
        first = drv->connect(g, "hcal");
        second = drv->connect(g, "hcal");
        third = drv->connect(g, "hcal");
        // Read in the same step, before the next connect writes the word again. A stale 2 here
        // would make the guest believe it owned the second channel twice.
        headerAfterRefusal = drv->headerWord(VmsgHdrConnectedCid);
        unknown = drv->connect(g, "nope");
        // Frees cid 1 while cid 2 stays connected, so the next connect has exactly one channel to
        // choose.
        drv->disconnect(g, kHcal1);
        again = drv->connect(g, "hcal");
    }));
    EXPECT_EQ(first, kHcal1);
    EXPECT_EQ(second, kHcal2);
    EXPECT_EQ(third, -1);
    EXPECT_EQ(headerAfterRefusal, VMSG_NO_CID) << "not the previous connect's cid";
    EXPECT_EQ(unknown, -1);
    EXPECT_EQ(again, kHcal1) << "the lowest free cid of the service";
    EXPECT_EQ(services.connects[kHcal1], 2);
    EXPECT_EQ(services.connects[kHcal2], 1);
    // The third "hcal" and the unknown tag. The disconnect and the reconnect after it are valid
    // and add nothing.
    EXPECT_EQ(vmsgGuestErrorCount(), 2u);

    int errors = 0;
    bool disconnected = false;
    for (const XplLogLine& l : XplTestLog::lines()) {
        if (l.module != XLOG_MOD_VMSG)
            continue;
        // The whole text is compared, service name included, so the refusal of "nope" is not
        // counted and exactly one line must match.
        if (l.level == XLOG_LEVEL_E && l.text == "vmsgConnect: Unable to allocate cid for service hcal")
            ++errors;
        if (l.text.find(": service hcal, cid 1 disconnected") != std::string::npos)
            disconnected = true;
    }
    EXPECT_EQ(errors, 1);
    EXPECT_TRUE(disconnected);
}

// ---- requests, replies and messages --------------------------------------------------

class VmsgRoundTrip : public VmsgTest, public testing::WithParamInterface<SimvmSharedRegions> { };

// Runs once with the aperture in guest memory that the device maps, and once with the machine's
// own BAR. The device's answers must be the same; only the text of the driver's ready event
// differs.
TEST_P(VmsgRoundTrip, RequestsRepliesAndMessagesReachTheirSides)
{
    ASSERT_NO_FATAL_FAILURE(boot(GetParam()));
    auto ready = guest->journal().waitFor("vmsg", "ready", SIMGUEST_WAIT);
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->text, GetParam() == SimvmSharedRegions::Bars ? "bars" : "memory");
    EXPECT_EQ(services.connects[kGcal], 1);

    // A request answered at once, and one answered Error.
    const uint8_t request[] = { 1, 2, 3, 0xFE };
    SimguestVmsgReply done, failed;
    const uint8_t failing[] = { kFailRequest };
    ASSERT_TRUE(guest->run([&](Simguest& g) {
        done = drv->request(g, kHcal2, request, sizeof request);
        failed = drv->request(g, kHcal1, failing, 1);
    }));
    EXPECT_EQ(done.status, VmsgStatusDone);
    EXPECT_EQ(done.responseLength, 4u);
    // The reply carries the whole response buffer rather than just the four answered bytes;
    // responseLength says how many of them count.
    ASSERT_EQ(done.data.size(), 0x4000u);
    EXPECT_EQ(done.data[0], 2);
    EXPECT_EQ(done.data[2], 4);
    EXPECT_EQ(done.data[3], 0xFF);
    EXPECT_EQ(failed.status, VmsgStatusError);
    EXPECT_EQ(services.lastLength, 1u);

    // A pending request, completed by the host from another thread.
    const size_t mark = guest->journal().size();
    const uint8_t open[] = { 9 };
    bool isOpen = false;
    ASSERT_TRUE(guest->run([&](Simguest& g) { isOpen = drv->open(g, kGcal, open, 1, false); }));
    ASSERT_TRUE(isOpen);
    // The handler runs during the guest's write to the Request register, so the entry already
    // reads Pending when the step is over.
    EXPECT_EQ(entryStatus(kGcal), uint32_t { VmsgStatusPending });
    // A separate thread, because a completion must not come from the callback thread that runs the
    // handlers. It is joined at once, so the answer is complete before the test looks for the
    // reply.
    std::thread([&] {
        uint8_t* response = services.gcalResponse;
        ASSERT_NE(response, nullptr);
        // The answer has to be in the buffer before vmsgCompleteRequest stores the status and
        // raises the interrupt; after that the guest may read it at any moment.
        std::memcpy(response, "gcal", 4);
        EXPECT_EQ(vmsgCompleteRequest(kGcal, VmsgStatusDone), 0);
    }).join();
    auto reply = waitVmsg("reply", kGcal, mark);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, "gcal");
    EXPECT_EQ(std::string(reply->data.begin(), reply->data.begin() + 4), "gcal");
    EXPECT_EQ(entryStatus(kGcal), uint32_t { VmsgStatusDone });

    // The next one completed Error: the guest reads that status.
    const size_t markError = guest->journal().size();
    ASSERT_TRUE(guest->run([&](Simguest& g) { isOpen = drv->open(g, kGcal, open, 1, false); }));
    ASSERT_TRUE(isOpen);
    std::thread([&] { EXPECT_EQ(vmsgCompleteRequest(kGcal, VmsgStatusError), 0); }).join();
    ASSERT_TRUE(waitVmsg("failed", kGcal, markError));
    EXPECT_EQ(entryStatus(kGcal), uint32_t { VmsgStatusError });

    // A message from the host, read by the guest, which releases the buffer.
    EXPECT_EQ(send(kInp, 0x11223344), 0);
    auto message = waitVmsg("message", kInp, mark);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text, "inp");
    EXPECT_EQ(message->data.size(), 4096u);
    EXPECT_EQ(messageValue(*message), 0x11223344u);
    // This also shows that the guest released the first message: until it does, vmsgGetSendBuffer
    // blocks, and it would end in a null buffer.
    EXPECT_EQ(send(kInp, 0x55), 0) << "released, so the next message goes out";
    ASSERT_TRUE(guest->journal().waitFor(
        [&](const SimguestEvent& e) { return e.kind == "message" && messageValue(e) == 0x55; }, SIMGUEST_WAIT,
        mark));

    // The Request register takes the cid with any width.
    const int before = services.hcalRequests;
    ASSERT_TRUE(guest->run([&](Simguest&) {
        drv->pci()->write<uint8_t>(0, VmsgRegRequest, kHcal1);
        drv->pci()->write<uint16_t>(0, VmsgRegRequest, kHcal1);
        drv->pci()->write<uint64_t>(0, VmsgRegRequest, kHcal1);
    }));
    // The handler counts before it picks a status, so the three writes add three whatever the
    // channel's request buffer holds at this point.
    EXPECT_EQ(services.hcalRequests, before + 3);
    // The request answered Error above is not among the guest errors: a handler's refusal is an
    // ordinary answer, and only what the device itself refuses is counted.
    EXPECT_EQ(vmsgGuestErrorCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(ApertureModes, VmsgRoundTrip,
    testing::Values(SimvmSharedRegions::GuestMemory, SimvmSharedRegions::Bars),
    [](const testing::TestParamInfo<SimvmSharedRegions>& info) {
        // The text becomes part of the test's name, so it must be unique for each value and made
        // of letters, digits or underscores.
        return info.param == SimvmSharedRegions::Bars ? std::string("Bars") : std::string("GuestMemory");
    });

// ---- the interrupt and its acknowledge ------------------------------------------------

TEST_F(VmsgTest, ASecondInterruptWaitsForTheAcknowledgeOfTheFirst)
{
    ASSERT_NO_FATAL_FAILURE(boot());
    bool isOpen = false;
    ASSERT_TRUE(guest->run([&](Simguest& g) { isOpen = drv->open(g, kGcal, "x", 1, false); }));
    ASSERT_TRUE(isOpen);
    const size_t mark = guest->journal().size();

    GuestHold hold(*guest);
    EXPECT_EQ(vmsgCompleteRequest(kGcal, VmsgStatusDone), 0) << "no interrupt outstanding: raised at once";
    EXPECT_EQ(drv->headerWord(VmsgHdrRaisedCid), uint32_t { kGcal });
    // launch::async forces a real thread. With the default policy the call could be deferred, and
    // wait_for would report that instead of a timeout.
    auto second = std::async(std::launch::async, [&] { return send(kInp, 7); });
    EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout) << "the guest has not acknowledged";
    // The waiting sender must leave the word alone. Writing its own cid early would make the
    // guest, which has not yet looked, miss the "gcal" completion.
    EXPECT_EQ(drv->headerWord(VmsgHdrRaisedCid), uint32_t { kGcal });

    hold.release();
    EXPECT_EQ(second.get(), 0);
    ASSERT_TRUE(waitVmsg("message", kInp, mark));
    // The guest saw the first channel, acknowledged, then saw the second.
    std::vector<int64_t> irqs;
    for (const SimguestEvent& e : guest->journal().snapshot())
        if (e.kind == "irq")
            irqs.push_back(e.value);
    // Other interrupts may have come earlier, so only the last two are compared.
    ASSERT_GE(irqs.size(), 2u);
    EXPECT_EQ(irqs[irqs.size() - 2], kGcal);
    EXPECT_EQ(irqs.back(), kInp);
    // An empty step: once it has run, the guest is past the work that logged the message, and the
    // header can be checked for the acknowledge.
    ASSERT_TRUE(guest->run([](Simguest&) {}));
    EXPECT_EQ(drv->headerWord(VmsgHdrRaisedCid), VMSG_NO_CID) << "acknowledged";
    EXPECT_FALSE(machine->engine().vectorPending(drv->pci()->vector()));
}

// ---- the send buffer's hand-over --------------------------------------------------------

TEST_F(VmsgTest, ASenderWaitsUntilTheGuestReleasesTheBuffer)
{
    ASSERT_NO_FATAL_FAILURE(boot(SimvmSharedRegions::GuestMemory, { "inp", "hcal", "hcal" }));
    EXPECT_EQ(vmsgGetSendBuffer(kGcal), nullptr) << "never connected: null at once";
    EXPECT_EQ(vmsgGetSendBuffer(-1), nullptr);
    EXPECT_EQ(vmsgGetSendBuffer(4), nullptr);

    // From here on the guest still reads messages on this channel but keeps the buffer until the
    // test releases it.
    ASSERT_TRUE(guest->run([&](Simguest&) { drv->holdReleases(kInp, true); }));
    EXPECT_EQ(send(kInp, 1), 0);
    ASSERT_TRUE(waitVmsg("message", kInp));

    auto next = std::async(std::launch::async, [&] { return send(kInp, 2); });
    EXPECT_EQ(next.wait_for(50ms), std::future_status::timeout) << "the first message is not released";
    // Releases the first message only. The hold stays on, so the second message keeps the buffer
    // busy too, and the sender further down finds something to wait for.
    ASSERT_TRUE(guest->run([&](Simguest& g) { drv->release(g, kInp); }));
    EXPECT_EQ(next.get(), 0);
    auto m2 = guest->journal().waitFor(
        [&](const SimguestEvent& e) { return e.kind == "message" && messageValue(e) == 2; }, SIMGUEST_WAIT);
    ASSERT_TRUE(m2);

    // A Disconnect lets a waiting sender go empty-handed.
    auto blocked = std::async(std::launch::async, [] { return vmsgGetSendBuffer(kInp); });
    EXPECT_EQ(blocked.wait_for(50ms), std::future_status::timeout);
    ASSERT_TRUE(guest->run([&](Simguest& g) { drv->disconnect(g, kInp); }));
    EXPECT_EQ(blocked.get(), nullptr);
    EXPECT_EQ(vmsgGetSendBuffer(kInp), nullptr);
}

TEST_F(VmsgTest, AReleaseBeforeTheMessageIsAnnouncedIsIgnored)
{
    ASSERT_NO_FATAL_FAILURE(boot());
    uint8_t* buffer = vmsgGetSendBuffer(kInp);
    ASSERT_NE(buffer, nullptr);
    // The guest gives the buffer back while the host still writes into it.
    ASSERT_TRUE(guest->run([&](Simguest& g) { drv->release(g, kInp); }));
    // The release is refused because the buffer was claimed but not announced. If it counted, the
    // second sender would get the same memory while the first is still writing to it, and the two
    // messages would mix.
    EXPECT_EQ(vmsgGuestErrorCount(), 1u);
    auto second = std::async(std::launch::async, [] { return vmsgGetSendBuffer(kInp); });
    EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout) << "still the first sender's";
    const uint32_t value = 0xABCD;
    std::memcpy(buffer, &value, 4);
    EXPECT_EQ(vmsgSendBuffer(kInp, buffer), 0);
    // The guest reads and releases it; the second sender gets the buffer.
    uint8_t* next = second.get();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(vmsgSendBuffer(kInp, next), 0);
    ASSERT_TRUE(guest->journal().waitFor(
        [&](const SimguestEvent& e) { return e.kind == "message" && messageValue(e) == 0xABCD; },
        SIMGUEST_WAIT));
}

// ---- a guest that does not answer ----------------------------------------------------------

TEST_F(VmsgTest, AStuckGuestHoldsNoSenderPastTheGuestWait)
{
    ASSERT_NO_FATAL_FAILURE(boot());
    vmsgSetGuestWait(30ms);
    bool isOpen = false;
    ASSERT_TRUE(guest->run([&](Simguest& g) { isOpen = drv->open(g, kGcal, "x", 1, false); }));
    ASSERT_TRUE(isOpen);
    const size_t mark = guest->journal().size();
    {
        // The block limits the hold: its destructor at the closing brace lets the guest go on, and
        // the checks after it depend on that.
        GuestHold hold(*guest);
        // The interrupt: raised, then the next raiser gives up after the wait
        // and the one after it does not wait at all; both stay owed.
        EXPECT_EQ(vmsgCompleteRequest(kGcal, VmsgStatusDone), 0);
        EXPECT_EQ(vmsgRaiseInterrupt(kHcal1), XERR_TIMEDOUT);
        EXPECT_EQ(vmsgRaiseInterrupt(kHcal2), XERR_TIMEDOUT);
        // The "gcal" interrupt is the one outstanding; those for cids 1 and 2 are owed. The
        // message on "inp" below makes it three, while the two failed requests for a buffer raise
        // nothing and add nothing.
        EXPECT_EQ(vmsgOwedInterrupts(), 2u);
        // The send buffer: the first message is never released (the guest is
        // held), so the next sender gives up, and so do later ones.
        EXPECT_EQ(send(kInp, 1), XERR_TIMEDOUT) << "taken, but its interrupt is owed too";
        EXPECT_EQ(vmsgGetSendBuffer(kInp), nullptr);
        EXPECT_EQ(vmsgGetSendBuffer(kInp), nullptr);
        EXPECT_EQ(vmsgOwedInterrupts(), 3u);
    }
    // Once the guest answers again, every owed interrupt reaches it, one per
    // acknowledge, and the channel's buffer is free again.
    ASSERT_TRUE(waitVmsg("reply", kGcal, mark));
    ASSERT_TRUE(waitVmsg("message", kInp, mark));
    // Nothing was sent or answered on the "hcal" channels, so the bare interrupt event is the only
    // sign that the owed one arrived.
    ASSERT_TRUE(waitVmsg("irq", kHcal1, mark));
    ASSERT_TRUE(waitVmsg("irq", kHcal2, mark));
    ASSERT_TRUE(guest->run([](Simguest&) {}));
    EXPECT_EQ(vmsgOwedInterrupts(), 0u);
    // Back to a long wait, so that a slow test machine does not turn the next send into a
    // time-out.
    vmsgSetGuestWait(SIMGUEST_WAIT);
    EXPECT_EQ(send(kInp, 2), 0);
    ASSERT_TRUE(guest->journal().waitFor(
        [&](const SimguestEvent& e) { return e.kind == "message" && messageValue(e) == 2; }, SIMGUEST_WAIT));
}

// ---- malformed guest input --------------------------------------------------------------------

TEST_F(VmsgTest, MalformedGuestInputFailsAloneAndTheDeviceKeepsWorking)
{
    ASSERT_NO_FATAL_FAILURE(boot(SimvmSharedRegions::GuestMemory, { "inp", "hcal", "gcal" }));
    // cid 2 (the second "hcal" channel) stays unconnected.
    constexpr int kUnconnected = kHcal2;
    const uint64_t apertureBefore = drv->apertureSize();

    struct Case {
        const char* what;
        std::function<void(Simguest&, SimguestVmsg&)> access;
        // Stays -1 where the access names no existing channel, since there is then no table entry
        // to mark. Cid 4 has no entry; the unconnected cid 2 has one and must read Error.
        int statusCid = -1; // the entry that must read Error afterwards
    };
    // The width of the register access is the size of the value's type, which is why the cases
    // spell it out: uint16_t makes a 2-byte write and uint64_t an 8-byte one.
    auto write = [](uint64_t offset, auto value) {
        return [offset, value](Simguest&, SimguestVmsg& d) { d.pci()->write(0, offset, value); };
    };
    auto oversized = [](uint32_t length) {
        return [length](Simguest& g, SimguestVmsg& d) {
            const std::vector<uint8_t> bytes(0x4000, 1);
            d.request(g, kHcal1, bytes.data(), length);
        };
    };
    const Case cases[] = {
        { "Request on cid -1", write(VmsgRegRequest, uint32_t { 0xFFFFFFFF }) },
        { "Request on cid 4, one past the last", write(VmsgRegRequest, uint32_t { 4 }) },
        { "Request on cid 0x7FFFFFFF", write(VmsgRegRequest, uint32_t { 0x7FFFFFFF }) },
        { "Disconnect of cid 99", write(VmsgRegDisconnect, uint32_t { 99 }) },
        { "Release of cid -5", write(VmsgRegRelease, uint32_t(-5)) },
        { "Request on an unconnected channel", write(VmsgRegRequest, uint32_t { kUnconnected }),
            kUnconnected },
        { "Request on a service without requests", write(VmsgRegRequest, uint32_t { kInp }), kInp },
        { "Request one byte longer than its buffer", oversized(0x4001), kHcal1 },
        { "Request of 4 GiB", oversized(0xFFFFFFFF), kHcal1 },
        { "write to ApertureSize", write(VmsgRegApertureSize, uint64_t { 1 }) },
        { "write between registers", write(0x0C, uint32_t { 1 }) },
        { "write past the register block", write(0x40, uint32_t { 1 }) },
        { "write far into the BAR", write(0xFF8, uint64_t { 1 }) },
        { "ChannelCount of 8 bytes", write(VmsgRegChannelCount, uint64_t { 0 }) },
        { "Connect of 2 bytes", write(VmsgRegConnect, uint16_t { 0x6E69 }) },
        { "Connect to a tag no service has", write(VmsgRegConnect, uint32_t { 0x41414141 }) },
        { "a second ApertureAddress", write(VmsgRegApertureAddress, uint64_t { 0x100000 }) },
        { "a write of 3 bytes",
            [](Simguest&, SimguestVmsg& d) {
                // No integer type is three bytes wide, so this case passes a raw buffer. The cid
                // in it would be a valid 1; the width alone is wrong.
                const uint8_t bytes[3] = { 1, 0, 0 };
                d.pci()->write(0, VmsgRegRequest, bytes, 3);
            } },
        { "a read past ApertureSize",
            [](Simguest&, SimguestVmsg& d) { EXPECT_EQ(d.pci()->read<uint32_t>(0, 8), 0xFFFFFFFFu); } },
        { "a read of 16 bytes",
            [](Simguest&, SimguestVmsg& d) {
                uint8_t bytes[16] = {};
                d.pci()->read(0, 0, bytes, 16);
                // A refused read hands the guest all ones. The first and the last byte are checked
                // to see that the fill covers the full 16.
                EXPECT_EQ(bytes[0], 0xFF);
                EXPECT_EQ(bytes[15], 0xFF);
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken again for each case, so an access that counted twice, or not at all, is blamed on
        // the right row.
        const uint64_t errors = vmsgGuestErrorCount();
        const int requests = services.hcalRequests;
        ASSERT_TRUE(guest->run([&](Simguest& g) { c.access(g, *drv); }));
        EXPECT_EQ(vmsgGuestErrorCount(), errors + 1) << "counted as one guest error";
        EXPECT_EQ(services.hcalRequests, requests) << "no handler saw it";
        if (c.statusCid >= 0) {
            EXPECT_EQ(entryStatus(c.statusCid), uint32_t { VmsgStatusError });
        }
    }

    // The device still serves the guest as before.
    EXPECT_EQ(vmsgApertureSize(), apertureBefore);
    SimguestVmsgReply reply;
    const uint8_t request[] = { 41 };
    ASSERT_TRUE(guest->run([&](Simguest& g) { reply = drv->request(g, kHcal1, request, 1); }));
    EXPECT_EQ(reply.status, VmsgStatusDone);
    EXPECT_EQ(reply.data[0], 42);
    EXPECT_EQ(send(kInp, 5), 0);
    EXPECT_TRUE(guest->journal().waitFor(
        [&](const SimguestEvent& e) { return e.kind == "message" && messageValue(e) == 5; }, SIMGUEST_WAIT));
}

// Every access answers 0. ApertureSize reads at any width (the size's low
// bytes); ChannelCount and Connect take exactly 4 bytes; a cid register
// takes any width as a 32-bit signed cid (the low half of 8 bytes).
TEST_F(VmsgTest, EveryRegisterAtEveryWidth)
{
    ASSERT_NO_FATAL_FAILURE(boot(SimvmSharedRegions::GuestMemory, {}));
    auto write = [&](uint64_t offset, uint32_t width, uint64_t value) {
        int rc = -1;
        // Only the first width bytes of value are sent; in little-endian order these are its low
        // bytes.
        EXPECT_TRUE(guest->run([&](Simguest&) { rc = drv->pci()->write(0, offset, &value, width); }));
        return rc;
    };
    uint32_t* channelCountWord = reinterpret_cast<uint32_t*>(drv->aperture() + VmsgHdrChannelCount);
    int cid = -1;
    // Cid 1 is connected for the Request writes, and cid 2 stays free so that an accepted Connect
    // has a channel to take.
    ASSERT_TRUE(guest->run([&](Simguest& g) { cid = drv->connect(g, "hcal"); }));
    ASSERT_EQ(cid, kHcal1);
    for (uint32_t width : { 1u, 2u, 4u, 8u }) {
        SCOPED_TRACE(testing::Message() << width << " bytes");
        const uint64_t errors = vmsgGuestErrorCount();
        uint64_t size = 0;
        ASSERT_TRUE(guest->run([&](Simguest&) { EXPECT_EQ(drv->pci()->read(0, 0, &size, width), 0); }));
        // For 0x15000 the expected values are 0 at one byte, 0x5000 at two and 0x15000 at four.
        // Eight bytes are handled apart, because shifting a 64-bit value by 64 is undefined. size
        // starts at 0, so bytes the read does not fill cannot spoil the comparison.
        EXPECT_EQ(
            size, width == 8 ? kExampleAperture : kExampleAperture & ((uint64_t { 1 } << (8 * width)) - 1));

        *channelCountWord = 0xDEAD;
        EXPECT_EQ(write(VmsgRegChannelCount, width, 0), 0);
        // The marker 0xDEAD survives a refused write. An accepted one stores the channel count, 4,
        // and ignores the 0 the guest wrote.
        EXPECT_EQ(*channelCountWord, width == 4 ? 4u : 0xDEADu);
        const int hcal2Connects = services.connects[kHcal2];
        EXPECT_EQ(write(VmsgRegConnect, width, vmsgTag("hcal")), 0);
        EXPECT_EQ(services.connects[kHcal2], hcal2Connects + (width == 4 ? 1 : 0));
        if (width == 4) {
            // Gives cid 2 back, so that the 8-byte pass again has a free channel that a wrongly
            // accepted Connect would take.
            EXPECT_EQ(write(VmsgRegDisconnect, 4, kHcal2), 0);
        }
        EXPECT_EQ(vmsgGuestErrorCount(), errors + (width == 4 ? 0 : 2)) << "ChannelCount and Connect";

        const int requests = services.hcalRequests;
        // The low half is cid 1 and the high half all ones. At 8 bytes the device must drop the
        // high half; taken whole, the number would be no valid cid.
        EXPECT_EQ(write(VmsgRegRequest, width, 0xFFFFFFFF00000000 | kHcal1), 0);
        EXPECT_EQ(services.hcalRequests, requests + 1) << "cid 1 at every width";
    }
}

TEST_F(VmsgTest, RegistersBeforeTheApertureTouchNoMemory)
{
    // No driver: the guest programs the device by hand and never maps the aperture.
    ASSERT_NO_FATAL_FAILURE(boot(SimvmSharedRegions::GuestMemory, {}, false));
    ASSERT_TRUE(guest->run([](Simguest& g) {
        SimguestPci* pci = g.findPci(VMSG_VENDOR_ID, VMSG_DEVICE_ID);
        ASSERT_NE(pci, nullptr);
        // The address is refused, so the device still has no aperture, and each later write that
        // needs one has to fail without touching memory.
        pci->write<uint64_t>(0, VmsgRegApertureAddress, 1ull << 50); // no guest memory there
        pci->write<uint32_t>(0, VmsgRegChannelCount, 0);
        pci->write<uint32_t>(0, VmsgRegConnect, vmsgTag("hcal"));
        pci->write<uint32_t>(0, VmsgRegRequest, kHcal1);
        pci->write<uint32_t>(0, VmsgRegInterruptAck, 1);
        pci->write<uint32_t>(0, VmsgRegRelease, kHcal1);
    }));
    // The acknowledge and the release are not counted, although there is no interrupt outstanding
    // and no message to release.
    EXPECT_EQ(vmsgGuestErrorCount(), 4u) << "ApertureAddress, ChannelCount, Connect, Request";
    EXPECT_EQ(vmsgGetSendBuffer(kInp), nullptr);
    EXPECT_EQ(vmsgRaiseInterrupt(kInp), XERR_NODEV);
    EXPECT_EQ(services.connects[kHcal1], 0);
}

// ---- several senders ------------------------------------------------------------------------------

TEST_F(VmsgTest, ConcurrentSendersLoseNothingAndKeepTheirOrder)
{
    ASSERT_NO_FATAL_FAILURE(boot());
    constexpr uint32_t kPerThread = 300;
    // Two input threads and a guest-call sender at once.
    auto sender = [&](uint32_t thread) {
        // The value holds the thread in its upper 16 bits and the running number in the lower:
        // thread 2, message 5 is 0x20005. kPerThread must stay below 65536, or the number would
        // run into the thread.
        for (uint32_t i = 0; i < kPerThread; ++i)
            ASSERT_EQ(send(kInp, thread << 16 | i), 0);
    };
    std::atomic<int> completions { 0 };
    ASSERT_TRUE(guest->run([&](Simguest& g) {
        // Installed in the same step that opens the first request and before it, so no reply can
        // arrive uncounted.
        drv->setHandler("gcal", [&](Simguest&, SimguestVmsg&, const SimguestVmsgEvent& e) {
            if (e.isReply)
                ++completions;
        });
        drv->open(g, kGcal, "x", 1, true);
    }));
    // Polls with a deadline, so a lost completion fails the test instead of hanging it. The waits
    // cover conditions that leave no journal event of their own to wait for.
    auto spinUntil = [](auto done) {
        const auto deadline = std::chrono::steady_clock::now() + SIMGUEST_WAIT;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
        return true;
    };
    std::thread a(sender, 1), b(sender, 2);
    std::thread c([&] {
        for (int i = 0; i < 50; ++i) {
            // The guest reopens the request after each answer.
            ASSERT_TRUE(spinUntil([&] { return entryStatus(kGcal) == uint32_t { VmsgStatusPending }; }));
            ASSERT_EQ(vmsgCompleteRequest(kGcal, VmsgStatusDone), 0);
            // Waits until the guest has handled answer i before the next round, so each completion
            // belongs to one request and the total comes to exactly 50.
            ASSERT_TRUE(spinUntil([&] { return completions > i; }));
        }
    });
    a.join();
    b.join();
    c.join();

    // Either thread may finish last, so the last message of both is awaited before the journal is
    // examined.
    ASSERT_TRUE(guest->journal().waitFor(
        [&](const SimguestEvent& e) {
            return e.kind == "message" && messageValue(e) == (2u << 16 | (kPerThread - 1));
        },
        SIMGUEST_WAIT));
    ASSERT_TRUE(guest->journal().waitFor(
        [&](const SimguestEvent& e) {
            return e.kind == "message" && messageValue(e) == (1u << 16 | (kPerThread - 1));
        },
        SIMGUEST_WAIT));
    // Indexed by the thread number 1 or 2; slot 0 is unused. The assertion on thread below keeps
    // the index in range.
    uint32_t next[3] = { 0, 0, 0 };
    for (const SimguestEvent& e : vmsgEvents("message")) {
        const uint32_t v = messageValue(e);
        const uint32_t thread = v >> 16;
        ASSERT_TRUE(thread == 1 || thread == 2) << e.text << " cid " << e.value << " value " << v;
        EXPECT_EQ(v & 0xFFFF, next[thread]) << "each thread's messages arrive once and in order";
        // Continues from the value just seen rather than from the expected one, so a single gap
        // reports one failure and not one for every message after it.
        next[thread] = (v & 0xFFFF) + 1;
    }
    EXPECT_EQ(next[1], kPerThread);
    EXPECT_EQ(next[2], kPerThread);
    EXPECT_EQ(completions, 50);
    EXPECT_EQ(vmsgGuestErrorCount(), 0u);
}

// ---- teardown ---------------------------------------------------------------------------------------

TEST_F(VmsgTest, TeardownWakesWaitingSendersAndUnmapsTheAperture)
{
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_TRUE(guest->run([&](Simguest&) { drv->holdReleases(kInp, true); }));
    EXPECT_EQ(send(kInp, 1), 0);
    ASSERT_TRUE(waitVmsg("message", kInp));
    // In this mode the device maps the aperture itself, so it is the one that must unmap it. The
    // count has to be 1 first for the 0 after teardown to mean anything.
    EXPECT_EQ(machine->engine().apertureCount(), 1u);
    auto blocked = std::async(std::launch::async, [] { return vmsgGetSendBuffer(kInp); });
    EXPECT_EQ(blocked.wait_for(50ms), std::future_status::timeout);

    // The guest is stopped first, so no release from it can wake the sender; only the teardown
    // can.
    guest.reset();
    // The fixture destroys the machine afterwards, which tears the device down a second time, so a
    // repeated teardown has to be harmless.
    vmsgTeardown(); // as the machine's destructor does
    EXPECT_EQ(blocked.get(), nullptr);
    EXPECT_EQ(machine->engine().apertureCount(), 0u);
    EXPECT_EQ(vmsgGetSendBuffer(kInp), nullptr);
    EXPECT_EQ(vmsgRaiseInterrupt(kInp), XERR_NODEV);
}

TEST_F(VmsgTest, TeardownLeavesAMachineMappedBarAlone)
{
    ASSERT_NO_FATAL_FAILURE(boot(SimvmSharedRegions::Bars));
    EXPECT_EQ(send(kInp, 1), 0);
    ASSERT_TRUE(waitVmsg("message", kInp));
    EXPECT_EQ(machine->engine().apertureCount(), 0u) << "the BAR is the machine's, no aperture of the device";
    // Capture begins here, so only lines logged while guest and machine are taken down are
    // searched for errors, such as a failed attempt to unmap memory the device never mapped.
    XplTestLog log;
    guest.reset();
    machine.reset();
    for (const XplLogLine& l : XplTestLog::lines())
        EXPECT_NE(l.level, XLOG_LEVEL_E) << l.text;
}

// ---- programming errors of the host side --------------------------------------------------------------

// Runs fn in the death-test child with the log on standard error, where the
// death test looks for the fatal line.
template <typename Fn> void withLogOnStderr(Fn fn)
{
    // The log object must live while fn runs, because it does the echoing. fn is expected to end
    // the process, so control does not normally come back here.
    XplTestLog log(XplTestLogEcho::all);
    fn();
}

TEST(VmsgDeathTest, HostProgrammingErrorsAreFatal)
{
    // In this style the child process runs the test again from its beginning up to the statement
    // under test, so the set-up above each EXPECT_DEATH is repeated there and must not depend on
    // earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    VmmgrMachineSim machine;
    vmsgSetMachine(&machine);
    vmsgRegisterService(vmsgTag("gcal"), 1, 4096, 4096, {}, {});
    vmsgInitRegisteredServices();
    // The channel was never connected and the machine never started, yet the call must still stop:
    // passing Pending is an error of the caller whatever state the device is in.
    EXPECT_DEATH(withLogOnStderr([] { vmsgCompleteRequest(0, VmsgStatusPending); }),
        "FATAL: DEBUG BREAK: .*Vmsg.cpp:[0-9]+ .*vmsgCompleteRequest");

    struct Case {
        const char* what;
        uint32_t channels, requestSize;
    };
    // The first request, 0x1FFD001 bytes, rounds up by almost a page and brings the total to
    // 0x2001000. In the second, request and response of one channel add up to exactly 2^32; in
    // 32-bit arithmetic that is 0, and the layout would seem to need only 8192 bytes.
    const Case cases[] = {
        { "one byte over the largest aperture", 1, 0x2000000 - 3 * 4096 + 1 },
        { "sizes that wrap 32 bits", 2, 0xFFFFF000 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the service of the previous case, so each layout is judged alone. The fatal call
        // happens in the child process only, and the parent goes on to the next case.
        vmsgSetMachine(&machine);
        vmsgRegisterService(vmsgTag("big"), c.channels, c.requestSize, 4096, {}, {});
        EXPECT_DEATH(withLogOnStderr([] { vmsgInitRegisteredServices(); }),
            "FATAL: DEBUG BREAK: .*Vmsg.cpp:[0-9]+ .*vmsgInitRegisteredServices");
    }
}

} // namespace
