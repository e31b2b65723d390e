#pragma once
// The serial port "kboserial": the part of a 16550 UART that a guest kernel's
// console driver uses, at the legacy I/O ports 0x3F8 to 0x3FF. It keeps the
// few register values a console driver reads back, collects the transmitted
// characters into lines and writes each finished line to the log under SER as
// "GUEST: <line>". It never receives data and never raises an interrupt.
//
//   serLibInit(machine);   // core service thread, before machine.start()
//
// The machine's threads then call serPortRead/serPortWrite, which reach the
// one serial port object of the process (vmmgr/VmmgrPciDevice.h).

#include <cstddef>
#include <cstdint>
#include <string>

class VmmgrMachine;

inline constexpr uint16_t SER_BASE_PORT = 0x3F8;
inline constexpr uint32_t SER_PORT_COUNT = 8;

// Register offsets from SER_BASE_PORT.
enum : uint16_t {
    SER_REG_DATA = 0, // write: transmit (DLAB clear) or divisor low byte (DLAB set)
    SER_REG_IER = 1, // interrupt enable (DLAB clear) or divisor high byte (DLAB set)
    SER_REG_FCR = 2, // write: FIFO control; read: interrupt identification
    SER_REG_LCR = 3, // line control
    SER_REG_MCR = 4, // modem control
    SER_REG_LSR = 5, // line status
};

inline constexpr uint8_t SER_LCR_DLAB = 0x80; // divisor-latch access bit
inline constexpr uint32_t SER_LSR_THRE = 0x20; // transmit holding register empty
inline constexpr uint32_t SER_MCR_ACCEPTED = 0x03; // DTR and RTS: the one modem control accepted

// A console line longer than this without a line feed is logged in pieces of
// this length, so that a guest that never ends its line cannot grow the
// buffer without bound.
inline constexpr size_t SER_LINE_MAX = 1024;

// Appends the device record (I/O ports 0x3F8 to 0x3FF) to the machine's list
// and starts from the power-on state (every register 0, no partial line).
void serLibInit(VmmgrMachine& machine);

// The record's port callbacks. Every access must be one byte wide; a refused
// access (another width, a port without that register, a modem control
// other than 0x03) reads all ones, changes nothing, is logged as a guest
// error (rate-limited) and answers 0 like any other (vmmgr/VmmgrPciDevice.h).
int serPortRead(uint16_t port, uint32_t* value, uint32_t size);
int serPortWrite(uint16_t port, uint32_t value, uint32_t size);

// ---- tests and diagnostics ---------------------------------------------------
struct SerState {
    uint8_t ier = 0;
    uint8_t lcr = 0;
    uint16_t divisor = 0;
    std::string line; // received since the last line feed
};
SerState serGetState();
// Refused accesses since serLibInit.
uint64_t serGuestErrorCount();
