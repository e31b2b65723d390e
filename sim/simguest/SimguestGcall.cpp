/*
 * Plays the guest's end of the "gcal" channel: it keeps a request open, decodes the host's answer
 * against a table of argument shapes and hands well-formed calls to the handlers. onBoot connects
 * and opens the first request; from then on received runs the cycle of parsing, journalling,
 * handling and reopening. mOpen tells whether a request is outstanding and mCid which channel the
 * answers belong to, so openRequest gives false until onBoot has connected.
 */
#include "simguest/SimguestGcall.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

struct CallShape {
    const char* name;
    const char* args; // i integer, s text
};

// Indexed by opcode minus SIMGUEST_GCALL_FIRST, so the order is part of the wire format: SetLocale
// at index 2 is opcode 1002. A row too few would leave null pointers at the end, which parse would
// dereference.
constexpr std::array<CallShape, SIMGUEST_GCALL_LAST - SIMGUEST_GCALL_FIRST + 1> kCalls = { {
    { "SetDeviceProfile", "ss" },
    { "SetCustomDeviceProfile", "ssss" },
    { "SetLocale", "s" },
    { "RootDevice", "i" },
    { "EnableInputDebugging", "ii" },
    { "SetPreferredOrientation", "i" },
    { "SetMaxFps", "i" },
    { "InstallApk", "sss" },
    { "UninstallApp", "s" },
    { "TakeScreenshot", "" },
    { "LaunchActivity", "sss" },
    { "LaunchUrl", "s" },
    { "ImportFiles", "s" },
    { "ExportFiles", "s" },
    { "EnableAdb", "i" },
    { "EnableNativeMouse", "ii" },
    { "SetClipboardText", "s" },
    { "ClearAppData", "s" },
    { "LaunchAppStore", "ssss" },
    { "SendAccelerometerData", "iii" },
    { "SendMouseData", "iiii" },
    { "SynchronizeTime", "" },
    { "SetVolume", "ii" },
    { "LaunchAppStoreSearch", "ss" },
    { "SetGamepadState", "i" },
    { "ClipwrightEffectControl", "iss" },
    { "AffiliateTrackingForPackage", "sss" },
    { "GetZintraAccounts", "i" },
    { "AddZintraAccount", "s" },
    { "RemoveZintraAccount", "s" },
    { "EnableSignInPopup", "i" },
    { "EnableClickSound", "i" },
    { "StopApp", "s" },
    { "showNativeMousePointer", "i" },
    { "SetDifferentImagesPkg", "s" },
    { "SetCustomAppOrientation", "s" },
    { "SetAirplaneMode", "i" },
    { "StartRecording", "i" },
} };

uint32_t load32(const uint8_t* at)
{
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

// What the guest's open request carries: nothing the host reads.
constexpr uint32_t kOpenRequest = 0;

} // namespace

int32_t SimguestGcallMessage::intArg(size_t i) const
{
    return i < args.size() && std::holds_alternative<int32_t>(args[i]) ? std::get<int32_t>(args[i]) : 0;
}

std::string SimguestGcallMessage::textArg(size_t i) const
{
    return i < args.size() && std::holds_alternative<std::string>(args[i]) ? std::get<std::string>(args[i])
                                                                           : std::string();
}

const char* SimguestGcall::callName(uint32_t opcode)
{
    return opcode >= SIMGUEST_GCALL_FIRST && opcode <= SIMGUEST_GCALL_LAST
        ? kCalls[opcode - SIMGUEST_GCALL_FIRST].name
        : "?";
}

// Walks the arguments by the shape string and checks the room left before it reads. SetLocale with
// "en" has length 15: 8 for the header, 4 for the count 3, then two letters and a NUL. On an early
// return valid stays false, but the fields read so far remain for the "bad" journal entry.
SimguestGcallMessage SimguestGcall::parse(const std::vector<uint8_t>& data)
{
    SimguestGcallMessage m;
    if (data.size() < 8)
        return m;
    m.opcode = load32(data.data());
    m.length = load32(data.data() + 4);
    m.name = callName(m.opcode);
    if (m.opcode < SIMGUEST_GCALL_FIRST || m.opcode > SIMGUEST_GCALL_LAST || m.length < 8
        || m.length > data.size())
        return m;
    uint32_t pos = 8;
    for (const char* k = kCalls[m.opcode - SIMGUEST_GCALL_FIRST].args; *k; ++k) {
        if (m.length - pos < 4)
            return m;
        const uint32_t word = load32(data.data() + pos);
        pos += 4;
        if (*k == 'i') {
            m.args.emplace_back(static_cast<int32_t>(word));
            continue;
        }
        // A text: count bytes ending in its NUL.
        if (word == 0 || word > m.length - pos || data[pos + word - 1] != 0)
            return m;
        // The count includes the NUL, which stays out of the string; an empty text has count 1.
        m.args.emplace_back(std::string(reinterpret_cast<const char*>(data.data() + pos), word - 1));
        pos += word;
    }
    // Bytes left over after the last argument make a call invalid too: TakeScreenshot must have
    // length 8 exactly.
    m.valid = pos == m.length;
    return m;
}

SimguestGcall::SimguestGcall(SimguestVmsg& vmsg, SimguestGcallConfig config)
    : mVmsg(&vmsg)
    , mConfig(config)
{
}

void SimguestGcall::onBoot(Simguest& guest)
{
    mVmsg->setHandler(
        "gcal", [this](Simguest& g, SimguestVmsg&, const SimguestVmsgEvent& e) { received(g, e); });
    mCid = mVmsg->connect(guest, "gcal");
    if (mCid < 0)
        return;
    guest.journal().add({ "gcall", "connected", "", mCid, {} });
    if (mConfig.openAtBoot)
        openRequest(guest);
}

bool SimguestGcall::openRequest(Simguest& guest)
{
    if (mCid < 0)
        return false;
    if (mOpen)
        return true;
    // Reopened here, not by the messaging driver, so that tests can hold it.
    mOpen = mVmsg->open(guest, mCid, &kOpenRequest, sizeof(kOpenRequest), false);
    return mOpen;
}

void SimguestGcall::received(Simguest& guest, const SimguestVmsgEvent& event)
{
    if (!event.isReply || event.cid != mCid || !event.data)
        return;
    // The answer has used up the request. Clearing this before the handlers run lets one of them
    // call openRequest itself; the reopening below then finds a request open and sends no second
    // one.
    mOpen = false;
    const std::vector<uint8_t>& buffer = *event.data;
    SimguestGcallMessage message = parse(buffer);
    if (message.valid) {
        // The response buffer may be longer than the message; parse has checked that length lies
        // within it.
        std::vector<uint8_t> bytes(buffer.begin(), buffer.begin() + message.length);
        guest.journal().add({ "gcall", "call", message.name, message.opcode, std::move(bytes) });
        for (const SimguestGcallHandler& handler : mHandlers)
            handler(guest, message);
    } else {
        guest.journal().add({ "gcall", "bad", message.name, message.length, buffer });
    }
    if (mConfig.autoReopen)
        openRequest(guest);
}
