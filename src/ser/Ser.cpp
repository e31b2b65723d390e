#include "ser/Ser.h"

#include "vmmgr/Vmmgr.h"
#include "xpl/Xerr.h"
#include "xpl/Xlog.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>

namespace {

struct SerDevice {
    std::mutex mutex; // guards state: console writes may come from any processor
    SerState state;
    std::atomic<uint32_t> guestErrors { 0 };
};

SerDevice& serDevice()
{
    static SerDevice device;
    return device;
}

// Refused accesses are logged for the first 32, then once in every 1024, so
// that a guest hammering a port cannot flood the log.
bool serLogGuestError()
{
    const uint32_t n = serDevice().guestErrors.fetch_add(1, std::memory_order_relaxed);
    return n < 32 || n % 1024 == 0;
}

// Called with the mutex held.
void serTransmit(SerState& s, uint8_t c)
{
    if (c == '\r')
        return;
    s.line.push_back(static_cast<char>(c));
    if (c == '\n' || s.line.size() >= SER_LINE_MAX) {
        XLOGI(XLOG_MOD_SER, "GUEST: {}", s.line);
        s.line.clear();
    }
}

} // namespace

void serLibInit(VmmgrMachine& machine)
{
    VmmgrDevice d;
    d.kind = VmmgrDeviceKindIoPorts;
    d.name = "kboserial";
    d.description = "KestraBox Serial Device";
    d.ioBasePort = SER_BASE_PORT;
    d.ioPortCount = SER_PORT_COUNT;
    d.ioReadFn = &serPortRead;
    d.ioWriteFn = &serPortWrite;
    machine.addDevice(d);
}

int serPortRead(uint16_t port, uint32_t* value, uint32_t size)
{
    if (size != 1 || !value) {
        if (serLogGuestError())
            XLOGW(XLOG_MOD_SER, "{}: Invalid port size: {:04x} {} {}", "serPortRead", port, fmt::ptr(value),
                size);
        return XERR_INVAL;
    }
    const uint32_t offset = static_cast<uint32_t>(port) - SER_BASE_PORT;
    SerDevice& dev = serDevice();
    std::lock_guard lock(dev.mutex);
    switch (offset) {
    case SER_REG_IER:
        *value = dev.state.ier;
        return XERR_SUCCESS;
    case SER_REG_FCR:
        *value = 0; // no interrupt pending
        return XERR_SUCCESS;
    case SER_REG_LCR:
        *value = dev.state.lcr;
        return XERR_SUCCESS;
    case SER_REG_LSR:
        *value = SER_LSR_THRE;
        return XERR_SUCCESS;
    default:
        if (serLogGuestError())
            XLOGW(XLOG_MOD_SER, "{}: Cannot read from I/O register {:04x}", "serPortRead", offset);
        return XERR_INVAL;
    }
}

int serPortWrite(uint16_t port, uint32_t value, uint32_t size)
{
    if (size != 1) {
        if (serLogGuestError())
            XLOGW(XLOG_MOD_SER, "{}: Invalid port size: {:04x} {:08x} {}", "serPortWrite", port, value, size);
        return XERR_INVAL;
    }
    const uint8_t byte = static_cast<uint8_t>(value);
    const uint32_t offset = static_cast<uint32_t>(port) - SER_BASE_PORT;
    SerDevice& dev = serDevice();
    std::lock_guard lock(dev.mutex);
    SerState& s = dev.state;
    const bool dlab = (s.lcr & SER_LCR_DLAB) != 0;
    switch (offset) {
    case SER_REG_DATA:
        if (dlab) {
            s.divisor = static_cast<uint16_t>((s.divisor & 0xFF00) | byte);
            XLOGI(XLOG_MOD_SER, "Serial divisor latch is now {:04x}", s.divisor);
        } else {
            serTransmit(s, byte);
        }
        return XERR_SUCCESS;
    case SER_REG_IER:
        if (dlab) {
            s.divisor = static_cast<uint16_t>((s.divisor & 0x00FF) | (byte << 8));
            XLOGI(XLOG_MOD_SER, "Divisor latch is now {:04x}", s.divisor);
        } else {
            s.ier = byte;
            XLOGI(XLOG_MOD_SER, "IER = {:02x}", s.ier);
        }
        return XERR_SUCCESS;
    case SER_REG_FCR:
        XLOGI(XLOG_MOD_SER, "Cannot handle FIFO control {:02x}", byte);
        return XERR_SUCCESS;
    case SER_REG_LCR:
        s.lcr = byte;
        XLOGI(XLOG_MOD_SER, "Line control set to {:02x}", s.lcr);
        return XERR_SUCCESS;
    case SER_REG_MCR:
        if (value == SER_MCR_ACCEPTED)
            return XERR_SUCCESS;
        if (serLogGuestError())
            XLOGI(XLOG_MOD_SER, "Cannot set modem control to 0x{:02x}", value);
        return XERR_INVAL;
    default:
        if (serLogGuestError())
            XLOGI(XLOG_MOD_SER, "Cannot write to I/O port {:04x}", offset);
        return XERR_INVAL;
    }
}

SerState serGetState()
{
    SerDevice& dev = serDevice();
    std::lock_guard lock(dev.mutex);
    return dev.state;
}

void serReset()
{
    SerDevice& dev = serDevice();
    std::lock_guard lock(dev.mutex);
    dev.state = SerState {};
    dev.guestErrors = 0;
}
