#include "inp/Inp.h"

#include "vmsg/Vmsg.h"
#include "xpl/Xerr.h"

#include <atomic>
#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "records are written in host byte order");

namespace {

std::atomic<int> gCid { -1 };

void put32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, 4); }

// Takes the channel's buffer, lets fill write the record into it and hands it
// to the guest. -1 when there is no buffer, or the device went down before
// the record could be announced.
template <typename Fill> int sendRecord(Fill&& fill)
{
    const int cid = gCid.load(std::memory_order_relaxed);
    uint8_t* buffer = vmsgGetSendBuffer(cid);
    if (!buffer)
        return XERR_FAILURE;
    fill(buffer);
    // A late acknowledge (XERR_TIMEDOUT) only delays the news: the interrupt
    // is owed and raised at the guest's next acknowledge.
    const int rc = vmsgSendBuffer(cid, buffer);
    return rc == XERR_SUCCESS || rc == XERR_TIMEDOUT ? XERR_SUCCESS : XERR_FAILURE;
}

int sendKeyByte(uint8_t code)
{
    return sendRecord([code](uint8_t* b) { inpWriteKeyRecord(b, code); });
}

} // namespace

int inpLibInit()
{
    vmsgRegisterService(vmsgTag("inp"), 1, 0, INP_BUFFER_SIZE, &inpOnConnect, nullptr);
    return XERR_SUCCESS;
}

void inpOnConnect(int cid) { gCid.store(cid); }

int inpChannel() { return gCid.load(); }

int inpScancodeBytes(uint32_t scancode, bool down, uint8_t (&bytes)[4])
{
    const uint32_t code = down ? scancode : scancode | 0x80;
    int n = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const uint8_t byte = static_cast<uint8_t>(code >> shift);
        // A zero byte is no part of the scancode; a key-up of scancode 0
        // carries only the release bit and is sent as such.
        if (byte != 0)
            bytes[n++] = byte;
    }
    return n;
}

uint32_t inpWriteKeyRecord(uint8_t* out, uint8_t code)
{
    put32(out, InpRecordKey);
    put32(out + 4, code);
    return INP_KEY_RECORD_SIZE;
}

uint32_t inpWriteTextRecord(uint8_t* out, std::string_view text)
{
    put32(out, InpRecordText);
    put32(out + 4, static_cast<uint32_t>(text.size()));
    // The buffer holds the previous record: the whole field is written.
    std::memset(out + 8, 0, INP_TEXT_FIELD);
    std::memcpy(out + 8, text.data(), text.size());
    return INP_TEXT_RECORD_SIZE;
}

uint32_t inpWriteTouchRecord(uint8_t* out, const int32_t (&points)[2 * INP_TOUCH_SLOTS])
{
    put32(out, InpRecordTouch);
    std::memcpy(out + 4, points, sizeof(points));
    return INP_TOUCH_RECORD_SIZE;
}

uint32_t inpWriteGamepadRecord(uint8_t* out, int kind, int code, int value, int padIndex)
{
    put32(out, InpRecordGamepad);
    put32(out + 4, static_cast<uint32_t>(kind));
    put32(out + 8, static_cast<uint32_t>(code));
    put32(out + 12, static_cast<uint32_t>(value));
    put32(out + 16, static_cast<uint32_t>(padIndex));
    return INP_GAMEPAD_RECORD_SIZE;
}

int inpSendKeyScancode(uint32_t scancode, bool down)
{
    uint8_t bytes[4];
    const int n = inpScancodeBytes(scancode, down, bytes);
    for (int i = 0; i < n; ++i)
        if (sendKeyByte(bytes[i]) != XERR_SUCCESS)
            return XERR_FAILURE;
    return XERR_SUCCESS;
}

int inpSendText(std::string_view text)
{
    if (text.size() > INP_TEXT_MAX)
        return XERR_OVERFLOW;
    return sendRecord([text](uint8_t* b) { inpWriteTextRecord(b, text); });
}

int inpSendTouchPoints(const int32_t (&points)[2 * INP_TOUCH_SLOTS])
{
    return sendRecord([&points](uint8_t* b) { inpWriteTouchRecord(b, points); });
}

int inpSendTouchPoints(const InpTouchPoint (&slots)[INP_TOUCH_SLOTS])
{
    static_assert(sizeof(InpTouchPoint) == 8);
    return sendRecord([&slots](uint8_t* b) {
        put32(b, InpRecordTouch);
        for (int i = 0; i < INP_TOUCH_SLOTS; ++i) {
            put32(b + 4 + 8 * i, static_cast<uint32_t>(slots[i].x));
            put32(b + 8 + 8 * i, static_cast<uint32_t>(slots[i].y));
        }
    });
}

int inpSendGamepadEvent(int kind, int code, int value, int padIndex)
{
    return sendRecord([=](uint8_t* b) { inpWriteGamepadRecord(b, kind, code, value, padIndex); });
}

int inpSendShutdown()
{
    return sendRecord([](uint8_t* b) {
        put32(b, InpRecordShutdown);
        put32(b + 4, 0);
    });
}

void inpResetForTest() { gCid.store(-1); }
