/*
 * Checks the serial port at two levels. The SerTest cases play the guest themselves: they call the
 * port callbacks on a machine that is never started and compare the answers, the state snapshot
 * and the captured SER log lines. The SerOnMachine cases start a simulated machine and let a guest
 * console driver do the port accesses. The device object is shared by the whole process, so each
 * case that uses it calls serLibInit first to begin from the power-on state.
 */
#include "ser/Ser.h"

#include "simguest/Simguest.h"
#include "simguest/SimguestSerial.h"
#include "simvm_vmmgr/VmmgrMachineSim.h"
#include "testkit/XplTestLog.h"
#include "testkit/XplThinClock.h"
#include "vmmgr/VmmgrPciDevice.h"
#include "xpl/Xerr.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr uint16_t kBase = SER_BASE_PORT;

// The SER lines of the capturing log.
class SerLog : public testing::Test {
protected:
    // The lines of the SER tag, in order.
    std::vector<std::string> serLines() const
    {
        // Picks by the tag at the start of the formatted line, so lines other modules write to the
        // same log do not disturb the counts.
        std::vector<std::string> out;
        for (const std::string& l : log.formatted()) {
            if (l.rfind("SER ", 0) == 0)
                out.push_back(l);
        }
        return out;
    }

    XplTestLog log;
};

// The port on a machine that is not started: the test is the guest.
class SerTest : public SerLog {
protected:
    // Attaching the device again also restarts the refusal count, which lets a case expect an
    // exact number.
    void SetUp() override { serLibInit(machine); }

    VmmgrMachineSim machine;
};

// One read and its expected outcome. The logged text is only the start of the line, because a
// width refusal goes on with the data and the width.
struct ReadCase {
    uint16_t offset;
    uint32_t size;
    int rc;
    uint32_t value;
    const char* logged; // expected line, or null
};

TEST_F(SerTest, ReadsFollowTheRegisterTable)
{
    // Gives line control and interrupt enable different non-zero values, so that a read of the
    // wrong register shows. 0x1B leaves DLAB clear, so the next write reaches ier and not the
    // divisor.
    ASSERT_EQ(serPortWrite(kBase + SER_REG_LCR, 0x1B, 1), 0);
    ASSERT_EQ(serPortWrite(kBase + SER_REG_IER, 0x05, 1), 0);
    const ReadCase cases[] = {
        { SER_REG_IER, 1, 0, 0x05, nullptr },
        { SER_REG_FCR, 1, 0, 0, nullptr }, // no interrupt pending
        { SER_REG_LCR, 1, 0, 0x1B, nullptr },
        { SER_REG_LSR, 1, 0, 0x20, nullptr }, // transmitter empty
        // Refused: all ones, answered 0.
        { SER_REG_LSR, 2, 0, 0xFFFFFFFF, "SER W: serPortRead: Invalid port size: 03fd" },
        { SER_REG_IER, 4, 0, 0xFFFFFFFF, "SER W: serPortRead: Invalid port size: 03f9" },
        { SER_REG_DATA, 1, 0, 0xFFFFFFFF, "SER W: serPortRead: Cannot read from I/O register 0000" },
        { SER_REG_MCR, 1, 0, 0xFFFFFFFF, "SER W: serPortRead: Cannot read from I/O register 0004" },
        { 6, 1, 0, 0xFFFFFFFF, "SER W: serPortRead: Cannot read from I/O register 0006" },
        { 7, 1, 0, 0xFFFFFFFF, "SER W: serPortRead: Cannot read from I/O register 0007" },
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " size " << c.size);
        // The log keeps growing through the loop, so each case is judged by the lines it adds.
        const size_t before = serLines().size();
        // A non-zero filler in all four bytes: a read that stored just the low byte would leave
        // 0xDEADBE05 instead of 0x05.
        uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(serPortRead(kBase + c.offset, &value, c.size), c.rc);
        EXPECT_EQ(value, c.value) << "the whole 32-bit value is written";
        const auto lines = serLines();
        if (c.logged) {
            ASSERT_EQ(lines.size(), before + 1);
            EXPECT_EQ(lines.back().rfind(c.logged, 0), 0u) << lines.back();
        } else {
            EXPECT_EQ(lines.size(), before);
        }
    }
}

// One write and its expected outcome; here the logged text is the complete line.
struct WriteCase {
    uint16_t offset;
    uint32_t value;
    uint32_t size;
    int rc;
    const char* logged;
};

TEST_F(SerTest, WritesFollowTheRegisterTable)
{
    // The order matters: the line control case writes 0x03, which keeps DLAB clear, so the
    // interrupt enable case after it sets ier.
    const WriteCase cases[] = {
        { SER_REG_MCR, 0x03, 1, 0, nullptr }, // DTR and RTS: accepted silently
        { SER_REG_MCR, 0x0B, 1, 0, "SER I: Cannot set modem control to 0x0b" }, // refused
        { SER_REG_FCR, 0xC7, 1, 0, "SER I: Cannot handle FIFO control c7" },
        { SER_REG_LCR, 0x03, 1, 0, "SER I: Line control set to 03" },
        { SER_REG_IER, 0x02, 1, 0, "SER I: IER = 02" },
        { SER_REG_LSR, 0x00, 1, 0, "SER I: Cannot write to I/O port 0005" }, // refused
        { 6, 0x00, 1, 0, "SER I: Cannot write to I/O port 0006" },
        { 7, 0x00, 1, 0, "SER I: Cannot write to I/O port 0007" },
        { SER_REG_DATA, 0x41, 2, 0, "SER W: serPortWrite: Invalid port size: 03f8 00000041 2" },
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " value " << c.value);
        const size_t before = serLines().size();
        EXPECT_EQ(serPortWrite(kBase + c.offset, c.value, c.size), c.rc);
        const auto lines = serLines();
        if (c.logged) {
            ASSERT_EQ(lines.size(), before + 1);
            EXPECT_EQ(lines.back(), c.logged);
        } else {
            EXPECT_EQ(lines.size(), before);
        }
    }
    EXPECT_EQ(serGetState().ier, 0x02);
    EXPECT_EQ(serGetState().line, "") << "the refused 2-byte write transmitted nothing";
    // The five are modem control 0x0B, the writes at offsets 5, 6 and 7, and the 2-byte data
    // write. The FIFO control write is logged too but accepted, so it is not among them.
    EXPECT_EQ(serGuestErrorCount(), 5u);
}

TEST_F(SerTest, TheDivisorLatchTakesTheDataAndIerPortsOnlyWhileDlabIsSet)
{
    // 0x80 is the DLAB bit alone; from here on the data and interrupt enable ports address the
    // divisor.
    ASSERT_EQ(serPortWrite(kBase + SER_REG_LCR, 0x80, 1), 0);
    ASSERT_EQ(serPortWrite(kBase + SER_REG_DATA, 0x01, 1), 0);
    ASSERT_EQ(serPortWrite(kBase + SER_REG_IER, 0x00, 1), 0);
    SerState s = serGetState();
    EXPECT_EQ(s.divisor, 0x0001);
    EXPECT_EQ(s.line, "");
    EXPECT_TRUE(log.contains("SER I: Serial divisor latch is now 0001"));
    EXPECT_TRUE(log.contains("SER I: Divisor latch is now 0001"));

    // Each byte replaces only its own half.
    ASSERT_EQ(serPortWrite(kBase + SER_REG_IER, 0x12, 1), 0);
    EXPECT_EQ(serGetState().divisor, 0x1201);
    ASSERT_EQ(serPortWrite(kBase + SER_REG_IER, 0x21, 1), 0);
    EXPECT_EQ(serGetState().divisor, 0x2101);
    // The low half changes under a high half that is already set: 0x2101 becomes 0x2102.
    ASSERT_EQ(serPortWrite(kBase + SER_REG_DATA, 0x02, 1), 0);
    EXPECT_EQ(serGetState().divisor, 0x2102);

    // DLAB clear: the same writes transmit a character and set the interrupt enable.
    ASSERT_EQ(serPortWrite(kBase + SER_REG_LCR, 0x03, 1), 0);
    ASSERT_EQ(serPortWrite(kBase + SER_REG_IER, 0x07, 1), 0);
    ASSERT_EQ(serPortWrite(kBase + SER_REG_DATA, 0x01, 1), 0);
    // Ends on 0x00 after 0x07, so the ier check proves that the second write arrived, and the
    // divisor's high byte 0x21 proves that neither went to the latch.
    ASSERT_EQ(serPortWrite(kBase + SER_REG_IER, 0x00, 1), 0);
    s = serGetState();
    EXPECT_EQ(s.divisor, 0x2102);
    EXPECT_EQ(s.ier, 0);
    EXPECT_EQ(s.line, "\x01");
}

TEST_F(SerTest, ALineFeedLogsTheLineWithoutItsCarriageReturn)
{
    // Four bytes are sent but three are logged: the carriage return is skipped, and the line feed
    // both ends the line and stays in it.
    for (char c : std::string("ok\r\n"))
        ASSERT_EQ(serPortWrite(kBase, static_cast<uint8_t>(c), 1), 0);
    for (char c : std::string("rest"))
        ASSERT_EQ(serPortWrite(kBase, static_cast<uint8_t>(c), 1), 0);
    const auto lines = serLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "SER I: GUEST: ok\n");
    EXPECT_EQ(serGetState().line, "rest") << "a partial line waits for its line feed";
}

TEST_F(SerTest, ALineWithoutEndIsLoggedInBoundedPieces)
{
    // 2 * 1024 + 5 = 2053 characters: two full pieces are logged and five characters stay in the
    // buffer.
    for (size_t i = 0; i < SER_LINE_MAX * 2 + 5; ++i)
        ASSERT_EQ(serPortWrite(kBase, 'x', 1), 0);
    const auto lines = serLines();
    ASSERT_EQ(lines.size(), 2u);
    // No line feed at the end, since the piece was cut by its length.
    EXPECT_EQ(lines[0], "SER I: GUEST: " + std::string(SER_LINE_MAX, 'x'));
    EXPECT_EQ(serGetState().line, std::string(5, 'x'));
}

// Of each window, the first refusals are logged and the rest counted; the
// count comes when the window is over, and the next window logs again.
TEST_F(SerTest, RefusedAccessesStopFloodingTheLog)
{
    // Puts the log's thinning windows under the test's control, so the refusals below fall into
    // one window however long the loop takes.
    XplThinClock clock;
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(serPortWrite(kBase + 7, 0, 1), 0);
    EXPECT_EQ(serLines().size(), XLOG_THIN_LINES);
    // The counter takes in every refusal, including those whose log line was left out.
    EXPECT_EQ(serGuestErrorCount(), 5000u);

    XplThinClock::nextWindow();
    ASSERT_EQ(serPortWrite(kBase + 7, 0, 1), 0);
    const auto lines = serLines();
    // Two lines join the first window's: the summary of what was left out, then the new refusal.
    // With 4980 of 5000 left out, the first window logged 20.
    ASSERT_EQ(lines.size(), XLOG_THIN_LINES + 2);
    EXPECT_EQ(lines[XLOG_THIN_LINES], "SER W: \u2026 4980 similar lines left out");
    EXPECT_EQ(lines.back(), lines.front());
}

TEST_F(SerTest, AResetComesBackToThePowerOnState)
{
    // Makes every field non-zero before the reset, and the order is what does it: DLAB on, 0x01
    // and 0x02 into the divisor (0x0201), DLAB off, then 0x05 into ier and one character into the
    // line.
    for (const auto& [offset, value] : { std::pair { SER_REG_LCR, 0x80 }, { SER_REG_DATA, 0x01 },
             { SER_REG_IER, 0x02 }, { SER_REG_LCR, 0x03 }, { SER_REG_IER, 0x05 }, { SER_REG_DATA, 'x' } })
        ASSERT_EQ(serPortWrite(kBase + offset, value, 1), 0);
    ASSERT_EQ(serGetState().divisor, 0x0201);
    vmmgrResetDevices(machine);
    const SerState s = serGetState();
    EXPECT_EQ(s.ier, 0);
    EXPECT_EQ(s.lcr, 0);
    EXPECT_EQ(s.divisor, 0);
    EXPECT_EQ(s.line, "") << "the partial line is gone";
}

// ---- on the machine, with the guest's console driver ----------------------------

class SerOnMachine : public SerLog {
protected:
    VmmgrMachineSim machine;
    // Built on the machine's engine, so it must be declared after the machine.
    Simguest guest { machine.engine() };
};

TEST_F(SerOnMachine, TheGuestsConsoleLinesReachTheLog)
{
    guest.addDriver<SimguestSerial>(std::vector<std::string> { "Booting the guest", "init: second line" });
    // The device has to be in the machine's list before start(), or the guest's driver finds no
    // port.
    serLibInit(machine);
    ASSERT_EQ(machine.devices.size(), 1u);
    EXPECT_EQ(machine.devices[0].name, "kboserial");
    EXPECT_EQ(machine.devices[0].description, "KestraBox Serial Device");
    EXPECT_EQ(machine.devices[0].kind, VmmgrDeviceKindIoPorts);
    EXPECT_EQ(machine.devices[0].ioBasePort, 0x3F8u);
    EXPECT_EQ(machine.devices[0].ioPortCount, 8u);
    machine.start();
    ASSERT_TRUE(guest.waitBooted());

    // The driver programmed the line as a console driver does: 115200 8N1.
    const SerState s = serGetState();
    // The latch still holds 1 although ier is 0 and DLAB is clear: the driver set the divisor
    // first and then switched the ports back.
    EXPECT_EQ(s.divisor, 1);
    EXPECT_EQ(s.lcr, 0x03);
    EXPECT_EQ(s.ier, 0);

    // The text has no line feed at its end, yet "two" is expected as a finished line below: the
    // guest's print ends the last line itself.
    ASSERT_TRUE(guest.run([](Simguest& g) { EXPECT_TRUE(simguestConsolePrint(g, "one\ntwo")); }));
    std::vector<std::string> guestLines;
    for (const std::string& l : serLines()) {
        // Leaves out the SER lines about the divisor, line control and interrupt enable. The
        // prefix is 14 characters long, which is where substr starts.
        if (l.rfind("SER I: GUEST: ", 0) == 0)
            guestLines.push_back(l.substr(14));
    }
    const std::vector<std::string> expected
        = { "Booting the guest\n", "init: second line\n", "one\n", "two\n" };
    EXPECT_EQ(guestLines, expected);
    // Two lines from boot and two from the print; the journal holds their text without the line
    // feed.
    EXPECT_EQ(guest.journal().count("serial", "line"), 4u);
    EXPECT_EQ(guest.journal().snapshot().back().text, "two");
}

// serLibInit is not called here, so the machine has no serial device. The guest must still boot,
// and its print must report failure.
TEST_F(SerOnMachine, AGuestWithoutTheSerialPortHasNoConsole)
{
    guest.addDriver<SimguestSerial>();
    machine.start();
    ASSERT_TRUE(guest.waitBooted());
    // Starts as true, so the false expected below can only come from the print call.
    bool printed = true;
    ASSERT_TRUE(guest.run([&](Simguest& g) { printed = simguestConsolePrint(g, "lost"); }));
    EXPECT_FALSE(printed);
    EXPECT_EQ(guest.journal().count("serial", "line"), 0u);
}

} // namespace
