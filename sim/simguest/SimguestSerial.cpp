/*
 * Drives the guest's serial console by polling. Probing claims the port and programs the line,
 * then boot prints the stored lines through simguestConsolePrint. That function looks the port up
 * from the guest on each call, so other drivers can print without holding this one.
 */
#include "simguest/SimguestSerial.h"

namespace {

enum : uint16_t {
    RegData = 0, // transmit; divisor low byte with DLAB
    RegIer = 1, // interrupt enable; divisor high byte with DLAB
    RegFcr = 2,
    RegLcr = 3,
    RegMcr = 4,
    RegLsr = 5,
};
constexpr uint32_t kLcrDlab = 0x80;
constexpr uint32_t kLcr8N1 = 0x03;
constexpr uint32_t kFcrEnableAndClear = 0x07;
constexpr uint32_t kMcrDtrRts = 0x03;
constexpr uint32_t kLsrThre = 0x20;
// The line rate is 115200 divided by this number; 12 would give 9600.
constexpr uint16_t kDivisor115200 = 1;

SimguestIo* consolePort(Simguest& guest)
{
    for (SimguestIo& io : guest.ioDevices()) {
        if (io.base() == SIMGUEST_SERIAL_PORT && io.count() >= 8)
            return &io;
    }
    return nullptr;
}

// The wait is bounded, so a port that never reports empty slows printing but cannot hang the
// guest.
void putChar(SimguestIo& io, char c)
{
    for (int i = 0; i < SIMGUEST_SERIAL_POLLS; ++i) {
        if (io.in(SIMGUEST_SERIAL_PORT + RegLsr) & kLsrThre)
            break;
    }
    io.out(SIMGUEST_SERIAL_PORT + RegData, static_cast<uint8_t>(c));
}

} // namespace

std::vector<std::string> simguestBootConsoleLines()
{
    return {
        "simguest: booting",
        "simguest: console on ttyS0 (16550 at 0x3f8, 115200 8N1)",
    };
}

SimguestSerial::SimguestSerial(std::vector<std::string> bootLines)
    : mBootLines(std::move(bootLines))
{
}

bool SimguestSerial::probeIo(Simguest&, SimguestIo& io)
{
    if (io.base() != SIMGUEST_SERIAL_PORT || io.count() < 8)
        return false;
    const uint16_t p = SIMGUEST_SERIAL_PORT;
    // While DLAB is set, the next two writes reach the divisor. Writing 8N1 clears it, and must
    // come before the interrupt write, whose 0 would otherwise land in the divisor's high byte.
    io.out(p + RegLcr, kLcrDlab);
    io.out(p + RegData, kDivisor115200 & 0xFF);
    io.out(p + RegIer, kDivisor115200 >> 8);
    io.out(p + RegLcr, kLcr8N1);
    io.out(p + RegIer, 0); // polled: no interrupts
    io.out(p + RegFcr, kFcrEnableAndClear);
    io.out(p + RegMcr, kMcrDtrRts);
    return true;
}

void SimguestSerial::onBoot(Simguest& guest)
{
    for (const std::string& line : mBootLines)
        simguestConsolePrint(guest, line);
}

bool simguestConsolePrint(Simguest& guest, std::string_view text)
{
    SimguestIo* io = consolePort(guest);
    if (!io)
        return false;
    // "a\nb\n" prints two lines, "a\n\n" prints "a" and a blank one, and empty text prints one
    // blank line.
    for (;;) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        for (char c : line)
            putChar(*io, c);
        putChar(*io, '\r');
        putChar(*io, '\n');
        guest.journal().add({ "serial", "line", std::string(line), 0, {} });
        if (end == std::string_view::npos || end + 1 == text.size())
            return true;
        text.remove_prefix(end + 1);
    }
}
