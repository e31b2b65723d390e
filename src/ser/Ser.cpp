/*
 * Emulates the guest's console port as a device made of I/O ports. An access enters through
 * serPortRead or serPortWrite and goes to the one device object, whose base class holds it against
 * kRegisters and then calls readRegister or writeRegister, or logRefused when the table does not
 * allow it. Transmitted bytes gather in the state's line until a line feed or the size limit sends
 * them to the log. One mutex covers register accesses, snapshots and resets. serLibInit has to
 * attach the object to a machine before a guest can reach the port.
 */
#include "ser/Ser.h"

#include "vmmgr/Vmmgr.h"
#include "vmmgr/VmmgrPciDevice.h"
#include "xpl/Xerr.h"
#include "xpl/Xlog.h"

#include <fmt/format.h>

#include <mutex>

namespace {

// Every access is one byte wide.
constexpr VmmgrRegister kRegisters[] = {
    { "Data", SER_REG_DATA, 0, VMMGR_W1 },
    { "InterruptEnable", SER_REG_IER, VMMGR_W1, VMMGR_W1 },
    { "FifoControl", SER_REG_FCR, VMMGR_W1, VMMGR_W1 }, // read: interrupt identification
    { "LineControl", SER_REG_LCR, VMMGR_W1, VMMGR_W1 },
    { "ModemControl", SER_REG_MCR, 0, VMMGR_W1 },
    { "LineStatus", SER_REG_LSR, VMMGR_W1, 0 },
};

class SerDevice final : public VmmgrPciDevice {
public:
    SerDevice()
        : VmmgrPciDevice({ .kind = VmmgrDeviceKindIoPorts,
            .name = "kboserial",
            .description = "KestraBox Serial Device",
            .module = XLOG_MOD_SER,
            .ioBasePort = SER_BASE_PORT,
            .ioPortCount = SER_PORT_COUNT,
            .ioReadFn = &serPortRead,
            .ioWriteFn = &serPortWrite,
            .registers = kRegisters })
    {
    }

    SerState state()
    {
        // The copy is made under the lock, so ier, lcr, divisor and line in it belong to the same
        // moment.
        std::lock_guard lock(mMutex);
        return mState;
    }

protected:
    int readRegister(const VmmgrRegister& reg, uint64_t, uint32_t, uint64_t& value) override
    {
        std::lock_guard lock(mMutex);
        // Data and ModemControl have no read width in kRegisters, so only four offsets arrive here
        // and the default can stand for LineStatus.
        switch (reg.offset) {
        case SER_REG_IER:
            value = mState.ier;
            break;
        case SER_REG_FCR:
            value = 0; // no interrupt pending
            break;
        case SER_REG_LCR:
            value = mState.lcr;
            break;
        default: // SER_REG_LSR
            // transmit takes a byte at once, so the transmitter reads as empty every time and a
            // driver that polls this bit before sending does not wait.
            value = SER_LSR_THRE;
            break;
        }
        return XERR_SUCCESS;
    }

    int writeRegister(const VmmgrRegister& reg, uint64_t, uint32_t, uint64_t value) override
    {
        const uint8_t byte = static_cast<uint8_t>(value);
        std::lock_guard lock(mMutex);
        SerState& s = mState;
        // The last line control write decides what the first two ports mean: with DLAB set they
        // are the halves of the divisor, and neither the line nor ier changes.
        const bool dlab = (s.lcr & SER_LCR_DLAB) != 0;
        switch (reg.offset) {
        case SER_REG_DATA:
            if (dlab) {
                s.divisor = static_cast<uint16_t>((s.divisor & 0xFF00) | byte);
                XLOGI(XLOG_MOD_SER, "Serial divisor latch is now {:04x}", s.divisor);
            } else {
                transmit(byte);
            }
            break;
        case SER_REG_IER:
            if (dlab) {
                // Replaces the high half only: 0x1201 with byte 0x21 becomes 0x2101.
                s.divisor = static_cast<uint16_t>((s.divisor & 0x00FF) | (byte << 8));
                XLOGI(XLOG_MOD_SER, "Divisor latch is now {:04x}", s.divisor);
            } else {
                s.ier = byte;
                XLOGI(XLOG_MOD_SER, "IER = {:02x}", s.ier);
            }
            break;
        case SER_REG_FCR:
            // Logged but answered as a success, so it does not count as a guest error.
            XLOGI(XLOG_MOD_SER, "Cannot handle FIFO control {:02x}", byte);
            break;
        case SER_REG_LCR:
            s.lcr = byte;
            XLOGI(XLOG_MOD_SER, "Line control set to {:02x}", s.lcr);
            break;
        default: // SER_REG_MCR
            if (value != SER_MCR_ACCEPTED) {
                guestError(XLOG_LEVEL_I, "Cannot set modem control to 0x{:02x}", value);
                return VMMGR_REFUSED;
            }
            break;
        }
        return XERR_SUCCESS;
    }

    void logRefused(const VmmgrAccess& a) override
    {
        // Width refusals name the absolute port (0x3F8 + 5 is 03fd); the other two messages give
        // the offset, 0005.
        const uint32_t port = static_cast<uint32_t>(SER_BASE_PORT + a.offset) & 0xFFFF;
        if (a.why == VmmgrRefusal::Width) {
            if (a.write)
                XLOGW(XLOG_MOD_SER, "{}: Invalid port size: {:04x} {:08x} {}", "serPortWrite", port, a.value,
                    a.width);
            else
                XLOGW(XLOG_MOD_SER, "{}: Invalid port size: {:04x} {} {}", "serPortRead", port, a.data,
                    a.width);
        } else if (a.write) {
            XLOGI(XLOG_MOD_SER, "Cannot write to I/O port {:04x}", a.offset);
        } else {
            XLOGW(XLOG_MOD_SER, "{}: Cannot read from I/O register {:04x}", "serPortRead", a.offset);
        }
    }

    void onReset() override
    {
        std::lock_guard lock(mMutex);
        // A partial line is dropped without being logged, and DLAB is clear again, so the data
        // port transmits.
        mState = SerState {};
    }

private:
    // Mutex held. A line that never ends is logged in pieces, so that the
    // guest cannot grow it without bound.
    void transmit(uint8_t c)
    {
        if (c == '\r')
            return;
        mState.line.push_back(static_cast<char>(c));
        // The line feed stays in the logged text, while a piece cut at the limit has none: 2053
        // characters without a line feed give two pieces of 1024 and leave 5 waiting.
        if (c == '\n' || mState.line.size() >= SER_LINE_MAX) {
            XLOGI(XLOG_MOD_SER, "GUEST: {}", mState.line);
            mState.line.clear();
        }
    }

    std::mutex mMutex; // guards mState: console writes may come from any processor
    SerState mState;
};

// The process's serial port, which the record's callbacks reach. Never
// destroyed: the machine's threads may call it until the process ends.
SerDevice* const gSerial = new SerDevice;

} // namespace

void serLibInit(VmmgrMachine& machine) { gSerial->realize(machine); }

int serPortRead(uint16_t port, uint32_t* value, uint32_t size) { return gSerial->ioRead(port, value, size); }

int serPortWrite(uint16_t port, uint32_t value, uint32_t size) { return gSerial->ioWrite(port, value, size); }

SerState serGetState() { return gSerial->state(); }

uint64_t serGuestErrorCount() { return gSerial->guestErrorCount(); }
