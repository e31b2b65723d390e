// The input channel on the simulated machine: records go out through the
// messaging device and the simulated guest's input driver
// (sim/simguest/SimguestInput) reads them as the guest does.

#include "inp/Inp.h"

#include "simguest/Simguest.h"
#include "simguest/SimguestInput.h"
#include "simguest/SimguestVmsg.h"
#include "simvm_vmmgr/VmmgrMachineSim.h"
#include "vmsg/Vmsg.h"
#include "xpl/Xerr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Both sides of the wire agree.
static_assert(SIMGUEST_INPUT_SLOTS == INP_TOUCH_SLOTS && SIMGUEST_INPUT_FREE == INP_TOUCH_FREE);

void le32(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes keyRecord(uint8_t code)
{
    Bytes b;
    le32(b, 0); // type Key
    b.push_back(code); // one byte of the scancode
    b.insert(b.end(), 3, 0); // padding
    return b;
}

Bytes textRecord(const std::string& text)
{
    Bytes b;
    le32(b, 1); // type Text
    le32(b, static_cast<uint32_t>(text.size())); // length
    b.insert(b.end(), text.begin(), text.end()); // the text
    b.resize(136, 0); // the rest of the 128-byte field
    return b;
}

class InpTest : public testing::Test {
protected:
    void SetUp() override
    {
        vmsgSetMachine(nullptr); // a device of no machine, no services
        inpResetForTest();
    }
    void TearDown() override
    {
        guest.reset();
        machine.reset();
        vmsgSetMachine(nullptr); // a device of no machine, no services
        inpResetForTest();
    }

    void boot()
    {
        machine = std::make_unique<VmmgrMachineSim>(
            VmmgrMachineSimConfig { 64, SimvmSharedRegions::GuestMemory });
        guest = std::make_unique<Simguest>(machine->engine());
        vmsgDrv = &guest->addDriver<SimguestVmsg>();
        input = &guest->addDriver<SimguestInput>(*vmsgDrv);
        vmsgSetMachine(machine.get());
        ASSERT_EQ(inpLibInit(), 0);
        vmsgInitRegisteredServices();
        machine->start();
        ASSERT_TRUE(guest->waitBooted());
        ASSERT_EQ(inpChannel(), input->cid());
        ASSERT_GE(inpChannel(), 0);
    }

    // The input records that reached the guest from position from on.
    std::vector<SimguestEvent> records(size_t from = 0)
    {
        std::vector<SimguestEvent> out;
        for (SimguestEvent& e : guest->journal().snapshot(from))
            if (e.source == "input" && e.kind != "connected")
                out.push_back(std::move(e));
        return out;
    }

    // Waits until count records have arrived since from.
    bool waitRecords(size_t count, size_t from)
    {
        size_t seen = 0;
        return guest->journal()
            .waitFor(
                [&](const SimguestEvent& e) {
                    if (e.source == "input" && e.kind != "connected")
                        ++seen;
                    return seen == count;
                },
                SIMGUEST_WAIT, from)
            .has_value();
    }

    std::unique_ptr<VmmgrMachineSim> machine;
    std::unique_ptr<Simguest> guest;
    SimguestVmsg* vmsgDrv = nullptr;
    SimguestInput* input = nullptr;
};

TEST(InpNotConnected, EverySenderFailsAtOnce)
{
    vmsgSetMachine(nullptr); // a device of no machine, no services
    inpResetForTest();
    EXPECT_EQ(inpChannel(), -1);
    const int32_t points[32] = {};
    EXPECT_EQ(inpSendKeyScancode(0x1E, true), XERR_FAILURE);
    EXPECT_EQ(inpSendText("a"), XERR_FAILURE);
    EXPECT_EQ(inpSendTouchPoints(points), XERR_FAILURE);
    EXPECT_EQ(inpSendGamepadEvent(0, 1, 2, 0), XERR_FAILURE);
    EXPECT_EQ(inpSendShutdown(), XERR_FAILURE);
    // Refused for its size before the channel is even asked.
    EXPECT_EQ(inpSendText(std::string(126, 'x')), XERR_OVERFLOW);
    // A key that is no byte at all needs no channel.
    EXPECT_EQ(inpSendKeyScancode(0, true), XERR_SUCCESS);
}

TEST_F(InpTest, RecordsReachTheGuestByteForByte)
{
    ASSERT_NO_FATAL_FAILURE(boot());

    InpTouchPoint slots[INP_TOUCH_SLOTS];
    slots[0] = { 100, 200 };
    slots[15] = { 32767, 0 };
    Bytes touchTwo;
    le32(touchTwo, 2); // type Touch
    for (int i = 0; i < INP_TOUCH_SLOTS; ++i) {
        le32(touchTwo, static_cast<uint32_t>(slots[i].x)); // x of slot i
        le32(touchTwo, static_cast<uint32_t>(slots[i].y)); // y of slot i
    }
    const int32_t allFree[32] = { INP_TOUCH_FREE, INP_TOUCH_FREE, INP_TOUCH_FREE, INP_TOUCH_FREE,
        INP_TOUCH_FREE, INP_TOUCH_FREE, INP_TOUCH_FREE, INP_TOUCH_FREE, INP_TOUCH_FREE, INP_TOUCH_FREE,
        INP_TOUCH_FREE, INP_TOUCH_FREE, INP_TOUCH_FREE, INP_TOUCH_FREE, INP_TOUCH_FREE, INP_TOUCH_FREE,
        INP_TOUCH_FREE, INP_TOUCH_FREE, INP_TOUCH_FREE, INP_TOUCH_FREE, INP_TOUCH_FREE, INP_TOUCH_FREE,
        INP_TOUCH_FREE, INP_TOUCH_FREE, INP_TOUCH_FREE, INP_TOUCH_FREE, INP_TOUCH_FREE, INP_TOUCH_FREE,
        INP_TOUCH_FREE, INP_TOUCH_FREE, INP_TOUCH_FREE, INP_TOUCH_FREE };
    Bytes touchFree;
    le32(touchFree, 2); // type Touch
    for (int i = 0; i < 32; ++i)
        le32(touchFree, 0x7FFFFFFF); // every slot free

    Bytes gamepad;
    le32(gamepad, 3); // type Gamepad
    le32(gamepad, 2); // kind: gamepad mode
    le32(gamepad, 0); // code
    le32(gamepad, 1); // value
    le32(gamepad, 3); // padIndex
    Bytes negative;
    le32(negative, 3); // type Gamepad
    le32(negative, 1); // kind: an axis
    le32(negative, 0x01); // code
    le32(negative, static_cast<uint32_t>(-32768)); // value, two's complement
    le32(negative, 0); // padIndex

    const std::string t125(125, 'q');
    struct Case {
        const char* what;
        std::function<int()> send;
        int result;
        std::vector<Bytes> expected;
    };
    // In order on one channel: later records overwrite the buffer of earlier
    // ones, so a short text after a long one checks the zero-filled field.
    const Case cases[] = {
        { "key down", [] { return inpSendKeyScancode(0x1E, true); }, 0, { keyRecord(0x1E) } },
        { "key up carries the release bit", [] { return inpSendKeyScancode(0x1E, false); }, 0,
            { keyRecord(0x9E) } },
        { "prefixed key down", [] { return inpSendKeyScancode(0xE048, true); }, 0,
            { keyRecord(0xE0), keyRecord(0x48) } },
        { "prefixed key up: only the lowest byte gets the bit",
            [] { return inpSendKeyScancode(0xE048, false); }, 0, { keyRecord(0xE0), keyRecord(0xC8) } },
        { "scancode 0 down sends nothing", [] { return inpSendKeyScancode(0, true); }, 0, {} },
        { "125 bytes of text", [&] { return inpSendText(t125); }, 0, { textRecord(t125) } },
        { "a short text after it", [] { return inpSendText("hello"); }, 0, { textRecord("hello") } },
        { "empty text", [] { return inpSendText(""); }, 0, { textRecord("") } },
        { "126 bytes are refused", [] { return inpSendText(std::string(126, 'x')); }, XERR_OVERFLOW, {} },
        { "touch slots", [&] { return inpSendTouchPoints(slots); }, 0, { touchTwo } },
        { "every slot free", [&] { return inpSendTouchPoints(allFree); }, 0, { touchFree } },
        { "gamepad mode", [] { return inpSendGamepadEvent(2, 0, 1, 3); }, 0, { gamepad } },
        { "gamepad axis", [] { return inpSendGamepadEvent(1, 1, -32768, 0); }, 0, { negative } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t from = guest->journal().size();
        ASSERT_EQ(c.send(), c.result);
        if (!c.expected.empty()) {
            ASSERT_TRUE(waitRecords(c.expected.size(), from));
        }
        // A marker record proves that nothing else came before it.
        ASSERT_EQ(inpSendKeyScancode(0x7F, true), 0);
        ASSERT_TRUE(waitRecords(c.expected.size() + 1, from));
        auto got = records(from);
        ASSERT_EQ(got.size(), c.expected.size() + 1);
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(got[i].data.size(), c.expected[i].size()) << "record " << i;
            EXPECT_EQ(got[i].data, c.expected[i]) << "record " << i;
        }
        EXPECT_EQ(got.back().data, keyRecord(0x7F));
    }

    const auto text = records();
    auto it
        = std::find_if(text.begin(), text.end(), [](const SimguestEvent& e) { return e.text == "hello"; });
    ASSERT_NE(it, text.end());
    EXPECT_EQ(it->value, 5);
    auto touch
        = std::find_if(text.begin(), text.end(), [](const SimguestEvent& e) { return e.kind == "touch"; });
    ASSERT_NE(touch, text.end());
    const auto points = SimguestInput::touches(*touch);
    EXPECT_EQ(points[0], std::make_pair(100, 200));
    EXPECT_EQ(points[1], std::make_pair(INP_TOUCH_FREE, INP_TOUCH_FREE));
    EXPECT_EQ(points[15], std::make_pair(32767, 0));
}

TEST_F(InpTest, TheNextRecordWaitsUntilTheGuestReleasesThePrevious)
{
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_TRUE(guest->run([&](Simguest&) { vmsgDrv->holdReleases(input->cid(), true); }));
    const size_t from = guest->journal().size();
    ASSERT_EQ(inpSendKeyScancode(0x10, true), 0);
    ASSERT_TRUE(waitRecords(1, from));

    auto second = std::async(std::launch::async, [] { return inpSendKeyScancode(0x11, true); });
    // The second sender cannot have the buffer while the guest holds it.
    EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
    EXPECT_EQ(records(from).size(), 1u);

    ASSERT_TRUE(guest->run([&](Simguest& g) {
        vmsgDrv->holdReleases(input->cid(), false);
        vmsgDrv->release(g, input->cid());
    }));
    ASSERT_EQ(second.get(), 0);
    ASSERT_TRUE(waitRecords(2, from));
    const auto got = records(from);
    EXPECT_EQ(got[0].data, keyRecord(0x10));
    EXPECT_EQ(got[1].data, keyRecord(0x11));
}

TEST_F(InpTest, ADisconnectedChannelRefusesRecords)
{
    ASSERT_NO_FATAL_FAILURE(boot());
    const int cid = inpChannel();
    ASSERT_TRUE(guest->run([&](Simguest& g) { vmsgDrv->disconnect(g, cid); }));
    EXPECT_EQ(inpSendKeyScancode(0x1E, true), XERR_FAILURE);
    EXPECT_EQ(inpSendText("x"), XERR_FAILURE);
    EXPECT_EQ(inpChannel(), cid) << "the cid is kept; the device refuses it";
}

TEST_F(InpTest, TheShutdownRecordPowersTheGuestOff)
{
    ASSERT_NO_FATAL_FAILURE(boot());
    const size_t from = guest->journal().size();
    ASSERT_EQ(inpSendShutdown(), 0);
    auto e = guest->journal().waitFor("input", "shutdown", SIMGUEST_WAIT, from);
    ASSERT_TRUE(e.has_value());
    Bytes expected;
    le32(expected, 4); // type Shutdown
    le32(expected, 0); // no payload
    EXPECT_EQ(e->data, expected);
    EXPECT_EQ(machine->waitForFinish(), 0);
}

} // namespace
