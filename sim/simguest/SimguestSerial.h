#pragma once
// The guest's console driver for the 16550 serial port at 0x3F8 ("kboserial"),
// written as a kernel's early console is: it programs the line (divisor,
// 8N1, FIFOs, DTR and RTS) and writes each character once the transmitter
// is empty, a line end as CR LF.
//
//   guest.addDriver<SimguestSerial>();                  // boot lines on the console
//   simguestConsolePrint(g, "init: starting services"); // any driver, guest thread
//
// Journal (source "serial"):
//   "line": text = one console line as printed, without its line end.

#include "simguest/Simguest.h"

#include <string>
#include <string_view>
#include <vector>

inline constexpr uint16_t SIMGUEST_SERIAL_PORT = 0x3F8;
// Line-status polls before a character is written anyway (the transmitter
// never drains on a broken port).
inline constexpr int SIMGUEST_SERIAL_POLLS = 1000;

// The lines the simulated guest prints on its console while it boots.
std::vector<std::string> simguestBootConsoleLines();

class SimguestSerial : public SimguestDriver {
public:
    explicit SimguestSerial(std::vector<std::string> bootLines = simguestBootConsoleLines());
    const char* name() const override { return "serial"; }
    // Claims the port range at SIMGUEST_SERIAL_PORT and programs the line.
    bool probeIo(Simguest& guest, SimguestIo& io) override;
    // Prints the boot lines.
    void onBoot(Simguest& guest) override;

private:
    std::vector<std::string> mBootLines;
};

// Prints text on the guest's console, each "\n"-separated piece as one line
// (a final line end is implied), and journals each line. Guest thread only.
// False when the guest has no serial port.
bool simguestConsolePrint(Simguest& guest, std::string_view text);
