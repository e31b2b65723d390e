/*
 * Builds host call messages, sends them over the "hcal" channels and reads typed values back out
 * of the replies. A SimguestHcallMessage grows argument by argument while its length word follows;
 * call journals it and callRaw passes it to the messaging driver. onBoot fills mCids, which turns
 * a channel index into a cid, and may post bootCalls to run later. bootCalls strings the single
 * calls together into a start-up sequence and journals how it went.
 */
#include "simguest/SimguestHcall.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Indexed by opcode, with a filler at 0 because opcodes begin at 1. The order has to follow
// SimguestHcallOp: entry 5 is GetTimeInfo, as SimguestHcallGetTimeInfo is 5.
constexpr std::array<const char*, 57> kNames = { "?", "GetProps", "InitInputDebuggingStatus", "InitImeStatus",
    "InitVolume", "GetTimeInfo", "SyncInstalledApps", "OnOrientationChanged", "OnImeChanged",
    "OnTextEditModeChanged", "OnActivityDisplayed", "OnScreenshotSaved", "OnLocaleChanged", "OnAppInstalled",
    "OnAppUninstalled", "ExportFiles", "StartImportFiles", "StartExportFiles", "SetClipboardText",
    "OnVolumeChanged", "OnGoogleLoginCompleted", "OnKestraboxLoginCompleted", "SetAppConfigDbParams",
    "GoogleAccountListUpdated", "IsAppLaunchAllowed", "OnCursorLocationChanged", "OpenUrl",
    "CreateDesktopShortcut", "SetGoogleAdId", "LaunchKbx", "OnVibrate", "AvailableZintraAccounts",
    "OnZintraAccountAdded", "OnZintraAccountRemoved", "OnSetDeviceProfileCompleted", "OnSetLocaleCompleted",
    "OnRootDeviceCompleted", "OnEnableInputDebuggingCompleted", "OnInstallApkCompleted",
    "OnUninstallAppCompleted", "OnLaunchActivityCompleted", "OnEnableAdbCompleted", "OnClearAppDataCompleted",
    "OnImportFilesCompleted", "OnAppNotificationReceived", "SetUsageStatsUpdateInterval",
    "OnConsoleModeStateChanged", "ClipwrightEffectControl", "OnAffiliateTrackingCompleted",
    "OnStopAppCompleted", "SetMouseAction", "UpdateQuestRules", "OnDifferentImagePkgClicked",
    "OnWalletMessage", "OnCustomAppOrientationCompleted", "ScreenRecordingStarted", "ConfigVDNoFlush" };

void append32(std::vector<uint8_t>& out, uint32_t value)
{
    uint8_t b[4];
    std::memcpy(b, &value, 4);
    out.insert(out.end(), b, b + 4);
}

} // namespace

const char* simguestHcallName(uint32_t opcode) { return opcode < kNames.size() ? kNames[opcode] : "?"; }

// ---- the message ---------------------------------------------------------------------

SimguestHcallMessage::SimguestHcallMessage(uint32_t opcode)
    : mOpcode(opcode)
{
    append32(mBytes, opcode);
    append32(mBytes, 8);
}

// Patches the length word at offset 4 after the append, so bytes() is a consistent message between
// arguments. The three words of GetTimeInfo take the length from 8 to 12, 16 and 20.
SimguestHcallMessage& SimguestHcallMessage::u32(uint32_t value)
{
    append32(mBytes, value);
    const uint32_t length = static_cast<uint32_t>(mBytes.size());
    std::memcpy(mBytes.data() + 4, &length, 4);
    return *this;
}

SimguestHcallMessage& SimguestHcallMessage::raw(const void* data, size_t length)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    mBytes.insert(mBytes.end(), bytes, bytes + length);
    const uint32_t total = static_cast<uint32_t>(mBytes.size());
    std::memcpy(mBytes.data() + 4, &total, 4);
    return *this;
}

SimguestHcallMessage& SimguestHcallMessage::i(int32_t value) { return u32(static_cast<uint32_t>(value)); }
SimguestHcallMessage& SimguestHcallMessage::b(bool value) { return u32(value ? 1 : 0); }
SimguestHcallMessage& SimguestHcallMessage::o(uint32_t capacity) { return u32(capacity); }

// The count covers the NUL. "hi" adds the count 3, two letters and a NUL, 7 bytes in all, so a
// word that follows may start unaligned; append32 copies bytes and does not mind.
SimguestHcallMessage& SimguestHcallMessage::s(std::string_view text)
{
    u32(static_cast<uint32_t>(text.size() + 1));
    const char nul = 0;
    raw(text.data(), text.size());
    return raw(&nul, 1);
}

// ---- the driver ----------------------------------------------------------------------

SimguestHcall::SimguestHcall(SimguestVmsg& vmsg, SimguestHcallConfig config)
    : mVmsg(&vmsg)
    , mConfig(config)
{
}

void SimguestHcall::onBoot(Simguest& guest)
{
    // Stops at the first refusal, so mCids has no gaps and channel 0 is the first that connected.
    for (int i = 0; i < mConfig.channels; ++i) {
        const int cid = mVmsg->connect(guest, "hcal");
        if (cid < 0)
            break;
        mCids.push_back(cid);
        guest.journal().add({ "hcall", "connected", "", cid, {} });
    }
    // After every driver's boot, from the guest's loop.
    if (mConfig.bootAtStart && !mCids.empty())
        guest.post([this](Simguest& g) { bootCalls(g, *mConfig.bootAtStart); });
}

// Gives -1 for a channel that was not connected; callRaw hands that on as the cid of its request.
int SimguestHcall::cid(int channel) const
{
    return channel >= 0 && static_cast<size_t>(channel) < mCids.size() ? mCids[static_cast<size_t>(channel)]
                                                                       : -1;
}

SimguestVmsgReply SimguestHcall::callRaw(Simguest& guest, const void* data, uint32_t length, int channel)
{
    return mVmsg->request(guest, cid(channel), data, length);
}

SimguestVmsgReply SimguestHcall::call(Simguest& guest, const SimguestHcallMessage& message, int channel)
{
    // Journalled before the request goes out, so the entry is there even when the call then fails.
    guest.journal().add(
        { "hcall", "sent", simguestHcallName(message.opcode()), message.opcode(), message.bytes() });
    return callRaw(guest, message.bytes().data(), static_cast<uint32_t>(message.bytes().size()), channel);
}

int32_t SimguestHcall::replyInt(const SimguestVmsgReply& reply, size_t offset)
{
    int32_t value = 0;
    // The first test keeps the unsigned subtraction from wrapping. In an 8-byte reply offset 4 is
    // readable, while offset 6 leaves 2 bytes and gives 0.
    if (offset <= reply.data.size() && reply.data.size() - offset >= 4)
        std::memcpy(&value, reply.data.data() + offset, 4);
    return value;
}

// The capacity goes out twice, as the size of the text buffer and as the len argument, and it
// fixes where the results lie: with 1024, outLen is at 1024 and the result at 1028. The text is
// filled in for result 0; after SIMGUEST_HCALL_TOO_SMALL, outLen tells the caller what size to ask
// for.
SimguestHcall::Props SimguestHcall::getProps(Simguest& guest, uint32_t capacity)
{
    // props (capacity), len, outLen (4 bytes): the result follows at capacity + 4.
    const SimguestVmsgReply reply = call(guest,
        SimguestHcallMessage(SimguestHcallGetProps).o(capacity).i(static_cast<int32_t>(capacity)).o(4));
    Props props;
    props.status = reply.status;
    if (reply.status != SIMGUEST_VMSG_DONE)
        return props;
    props.outLen = replyInt(reply, capacity);
    props.result = replyInt(reply, size_t { capacity } + 4);
    if (props.result == 0 && capacity <= reply.data.size()) {
        const char* text = reinterpret_cast<const char*>(reply.data.data());
        // strnlen stops at capacity, so a text without a NUL cannot run on into outLen.
        props.text.assign(text, strnlen(text, capacity));
    }
    return props;
}

SimguestHcall::TimeInfo SimguestHcall::getTimeInfo(Simguest& guest, uint32_t zoneCapacity)
{
    // msecs (8 bytes), tzbuf (zoneCapacity), tzlen: the result at 8 + zoneCapacity.
    const SimguestVmsgReply reply = call(guest,
        SimguestHcallMessage(SimguestHcallGetTimeInfo)
            .o(8)
            .o(zoneCapacity)
            .i(static_cast<int32_t>(zoneCapacity)));
    TimeInfo info;
    info.status = reply.status;
    // A reply too short for the time and the zone, 72 bytes with a zone capacity of 64, leaves
    // result at -1.
    if (reply.status != SIMGUEST_VMSG_DONE || reply.data.size() < 8 + size_t { zoneCapacity })
        return info;
    std::memcpy(&info.msecs, reply.data.data(), 8);
    const char* zone = reinterpret_cast<const char*>(reply.data.data() + 8);
    info.zone.assign(zone, strnlen(zone, zoneCapacity));
    info.result = replyInt(reply, 8 + size_t { zoneCapacity });
    return info;
}

// A failed call does not stop the sequence: ok remembers it and the later calls still go out. A
// call counts as good when it was answered Done; the result value is checked for GetProps alone.
bool SimguestHcall::bootCalls(Simguest& guest, const SimguestBootCalls& calls)
{
    bool ok = true;
    auto done = [&](const SimguestVmsgReply& r) { ok = ok && r.status == SIMGUEST_VMSG_DONE; };

    // The room left for the properties: the reply also holds outLen and the result.
    constexpr uint32_t kMaxProps = SIMGUEST_HCALL_BUFFER_SIZE - 8;
    Props props = getProps(guest, std::min(calls.propsCapacity, kMaxProps));
    // One retry with the size the host asked for, if that is positive and within 16384 - 8 =
    // 16376. The sign is tested first because a negative outLen would turn huge in the cast. A
    // second refusal is not retried and makes ok false.
    if (props.status == SIMGUEST_VMSG_DONE && props.result == SIMGUEST_HCALL_TOO_SMALL && props.outLen > 0
        && static_cast<uint32_t>(props.outLen) <= kMaxProps)
        props = getProps(guest, static_cast<uint32_t>(props.outLen));
    guest.journal().add({ "hcall", "props", props.text, props.result, {} });
    ok = ok && props.status == SIMGUEST_VMSG_DONE && props.result == 0;

    // The call stands to the left of "&& ok" so that it is made even when ok is already false.
    ok = getTimeInfo(guest, calls.timeZoneCapacity).status == SIMGUEST_VMSG_DONE && ok;
    done(call(guest, SimguestHcallMessage(SimguestHcallInitImeStatus).s(calls.imeName)));
    done(call(guest,
        SimguestHcallMessage(SimguestHcallInitVolume).b(calls.mute).i(calls.volume).i(calls.maxVolume)));
    done(call(guest,
        SimguestHcallMessage(SimguestHcallInitInputDebuggingStatus)
            .b(calls.showTouches)
            .b(calls.showPointerLocation)));
    // SimguestHome::onInput looks for this source and kind to learn whether fingers are drawn.
    guest.journal().add({ "hcall", "showTouches", "", calls.showTouches ? 1 : 0, {} });
    if (calls.sendVdNoFlush)
        done(call(guest, SimguestHcallMessage(SimguestHcallConfigVDNoFlush).b(calls.vdNoFlush)));
    if (calls.beforeHome)
        calls.beforeHome(guest);
    if (guest.halting()) {
        // Shut down (or stopped) on the way: there is no home screen to show.
        guest.journal().add({ "hcall", "booted", "", 0, {} });
        return false;
    }
    if (!calls.homePackage.empty())
        done(call(guest,
            SimguestHcallMessage(SimguestHcallOnActivityDisplayed)
                .s(calls.homePackage)
                .s(calls.homeActivity)
                .s("")));
    if (calls.orientationAfterHome >= 0)
        done(call(
            guest, SimguestHcallMessage(SimguestHcallOnOrientationChanged).i(calls.orientationAfterHome)));
    if (calls.afterHome)
        calls.afterHome(guest);
    guest.journal().add({ "hcall", "booted", "", ok ? 1 : 0, {} });
    return ok;
}
