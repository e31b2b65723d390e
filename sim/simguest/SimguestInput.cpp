/*
 * Turns the records that arrive on the "inp" channel into console lines and journal entries.
 * onBoot installs the handler and opens the channel; received then takes one record at a time,
 * prints the line describe makes of it and adds an entry whose data is the record cut to its
 * type's size. touches goes the other way and reads the slots back out of such an entry.
 */
#include "simguest/SimguestInput.h"

#include "simguest/SimguestSerial.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t kKey = 0, kText = 1, kTouch = 2, kGamepad = 3, kShutdown = 4;
constexpr uint32_t kTextField = 128;

// Copies the bytes because a field in a byte buffer need not be aligned for an int32_t. A field
// that does not fit whole in the data reads as 0, so callers may ask for one past the end.
int32_t word(const std::vector<uint8_t>& data, size_t offset)
{
    int32_t v = 0;
    if (offset + 4 <= data.size())
        std::memcpy(&v, data.data() + offset, 4);
    return v;
}

std::vector<uint8_t> head(const std::vector<uint8_t>& data, size_t size)
{
    return std::vector<uint8_t>(
        data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min(size, data.size())));
}

} // namespace

SimguestInput::SimguestInput(SimguestVmsg& vmsg, SimguestInputConfig config)
    : mVmsg(&vmsg)
    , mConfig(config)
{
}

void SimguestInput::onBoot(Simguest& guest)
{
    // Installed before connect, so that a record finds its handler as soon as the channel exists.
    // The lambda holds this: the driver has to outlive its use by the messaging device.
    mVmsg->setHandler(
        "inp", [this](Simguest& g, SimguestVmsg&, const SimguestVmsgEvent& e) { received(g, e); });
    mCid = mVmsg->connect(guest, "inp");
    if (mCid >= 0)
        guest.journal().add({ "input", "connected", "", mCid, {} });
}

std::array<std::pair<int32_t, int32_t>, SIMGUEST_INPUT_SLOTS> SimguestInput::touches(
    const SimguestEvent& event)
{
    std::array<std::pair<int32_t, int32_t>, SIMGUEST_INPUT_SLOTS> slots;
    slots.fill({ SIMGUEST_INPUT_FREE, SIMGUEST_INPUT_FREE });
    if (event.kind != "touch")
        return slots;
    // A slot takes 8 bytes after the type: slot 3 has x at 28 and y at 32, and slot 15 ends at
    // 132, the size received keeps.
    for (int i = 0; i < SIMGUEST_INPUT_SLOTS; ++i)
        slots[i] = { word(event.data, 4 + 8 * i), word(event.data, 8 + 8 * i) };
    return slots;
}

std::string SimguestInput::describe(const std::vector<uint8_t>& d)
{
    const uint32_t type = static_cast<uint32_t>(word(d, 0));
    switch (type) {
    case kKey:
        return fmt::format("input: key {:#04x}", d.size() > 4 ? d[4] : 0);
    case kText:
        return fmt::format(
            "input: text of {} bytes", std::min(static_cast<uint32_t>(word(d, 4)), kTextField));
    case kTouch: {
        std::string line = "input: touch";
        for (int i = 0; i < SIMGUEST_INPUT_SLOTS; ++i) {
            const int32_t x = word(d, 4 + 8 * i);
            const int32_t y = word(d, 8 + 8 * i);
            if (x != SIMGUEST_INPUT_FREE || y != SIMGUEST_INPUT_FREE)
                line += fmt::format(" {}:({},{})", i, x, y);
        }
        // 12 is the length of "input: touch": the line has not grown, so no slot was touched.
        return line.size() == 12 ? line + " none" : line;
    }
    case kGamepad:
        return fmt::format("input: gamepad {} {} {} {}", word(d, 4), word(d, 8), word(d, 12), word(d, 16));
    case kShutdown:
        return "input: shutdown";
    default:
        return fmt::format("input: record of unknown type {}", type);
    }
}

void SimguestInput::received(Simguest& guest, const SimguestVmsgEvent& event)
{
    if (event.isReply || event.cid != mCid || !event.data)
        return;
    const std::vector<uint8_t>& d = *event.data;
    if (mConfig.printRecords)
        simguestConsolePrint(guest, describe(d));
    const uint32_t type = static_cast<uint32_t>(word(d, 0));
    switch (type) {
    case kKey:
        guest.journal().add({ "input", "key", "", d.size() > 4 ? d[4] : 0, head(d, 8) });
        break;
    case kText: {
        // The length comes from the host: the guest reads no further than the field.
        const uint32_t length = std::min(static_cast<uint32_t>(word(d, 4)), kTextField);
        // The cast makes a negative length a huge one, which the limit cuts to 128. Data shorter
        // than the length gives an empty text, not a partial one.
        std::string text(reinterpret_cast<const char*>(d.data() + 8), d.size() >= 8 + length ? length : 0);
        // The value is the length as sent: 200 is journalled as 200 beside a text of 128 bytes.
        guest.journal().add({ "input", "text", std::move(text), word(d, 4), head(d, 136) });
        break;
    }
    case kTouch: {
        int touched = 0;
        for (int i = 0; i < SIMGUEST_INPUT_SLOTS; ++i)
            if (word(d, 4 + 8 * i) != SIMGUEST_INPUT_FREE || word(d, 8 + 8 * i) != SIMGUEST_INPUT_FREE)
                ++touched;
        guest.journal().add({ "input", "touch", "", touched, head(d, 132) });
        break;
    }
    case kGamepad:
        guest.journal().add({ "input", "gamepad",
            std::to_string(word(d, 4)) + " " + std::to_string(word(d, 8)) + " " + std::to_string(word(d, 12))
                + " " + std::to_string(word(d, 16)),
            word(d, 4), head(d, 20) });
        break;
    case kShutdown:
        // Journalled before the power-off, so that the entry is there when the guest ends.
        guest.journal().add({ "input", "shutdown", "", 0, head(d, 8) });
        if (mConfig.powerOffOnShutdown)
            guest.powerOff(mConfig.shutdownCode);
        break;
    default:
        guest.journal().add({ "input", "unknown", "", type, head(d, 8) });
        break;
    }
}
