#pragma once
// The guest side of the host calls: the guest's requests to the player on
// the messaging device's service "hcal" (two channels, 0x4000-byte buffers),
// sent through the messaging driver (SimguestVmsg).
//
// A call is one request: u32 opcode, u32 length (the message's total length,
// which the host does not read), then the arguments packed without padding:
//   i  i32;  b  a 4-byte slot whose first byte is 0 or 1;
//   s  u32 count (length + 1), the text and a NUL;
//   o  u32 capacity of an output buffer that lies in the reply.
// The answer is in the channel's response buffer: an i32 result at offset 0
// for most calls, one byte for IsAppLaunchAllowed, and for GetProps and
// GetTimeInfo the output buffers back to back from 0 with the result after
// them.
//
// Tests make the guest send any call (SimguestHcallMessage, call) and read
// the answer; bootCalls sends what a booting Android sends (at boot with
// SimguestHcallConfig::bootAtStart).
//
// Journal (source "hcall"):
//   "connected"  a channel; value: its cid
//   "sent"       a call; text: its name ("GetProps"), value: opcode, data: the message
//   "props"      bootCalls received the properties; text: the property text, value: result
//   "booted"     bootCalls has sent every start-up call; value: 1, or 0 when one failed
// The answers themselves are the messaging driver's "reply" and "failed" entries.
//
// The driver keeps its own copy of the opcodes: it is the other side of the wire.

#include "simguest/Simguest.h"
#include "simguest/SimguestVmsg.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr uint32_t SIMGUEST_HCALL_BUFFER_SIZE = 0x4000;
// Answers GetProps when the buffer is too small (with the needed count).
inline constexpr int32_t SIMGUEST_HCALL_TOO_SMALL = 27;

enum SimguestHcallOp : uint32_t {
    SimguestHcallGetProps = 1,
    SimguestHcallInitInputDebuggingStatus = 2,
    SimguestHcallInitImeStatus = 3,
    SimguestHcallInitVolume = 4,
    SimguestHcallGetTimeInfo = 5,
    SimguestHcallSyncInstalledApps = 6,
    SimguestHcallOnOrientationChanged = 7,
    SimguestHcallOnImeChanged = 8,
    SimguestHcallOnTextEditModeChanged = 9,
    SimguestHcallOnActivityDisplayed = 10,
    SimguestHcallOnScreenshotSaved = 11,
    SimguestHcallOnLocaleChanged = 12,
    SimguestHcallOnAppInstalled = 13,
    SimguestHcallOnAppUninstalled = 14,
    SimguestHcallExportFiles = 15,
    SimguestHcallStartImportFiles = 16,
    SimguestHcallStartExportFiles = 17,
    SimguestHcallSetClipboardText = 18,
    SimguestHcallOnVolumeChanged = 19,
    SimguestHcallOnGoogleLoginCompleted = 20,
    SimguestHcallOnKestraboxLoginCompleted = 21,
    SimguestHcallSetAppConfigDbParams = 22,
    SimguestHcallGoogleAccountListUpdated = 23,
    SimguestHcallIsAppLaunchAllowed = 24,
    SimguestHcallOnCursorLocationChanged = 25,
    SimguestHcallOpenUrl = 26,
    SimguestHcallCreateDesktopShortcut = 27,
    SimguestHcallSetGoogleAdId = 28,
    SimguestHcallLaunchKbx = 29,
    SimguestHcallOnVibrate = 30,
    SimguestHcallAvailableZintraAccounts = 31,
    SimguestHcallOnZintraAccountAdded = 32,
    SimguestHcallOnZintraAccountRemoved = 33,
    SimguestHcallOnSetDeviceProfileCompleted = 34,
    SimguestHcallOnSetLocaleCompleted = 35,
    SimguestHcallOnRootDeviceCompleted = 36,
    SimguestHcallOnEnableInputDebuggingCompleted = 37,
    SimguestHcallOnInstallApkCompleted = 38,
    SimguestHcallOnUninstallAppCompleted = 39,
    SimguestHcallOnLaunchActivityCompleted = 40,
    SimguestHcallOnEnableAdbCompleted = 41,
    SimguestHcallOnClearAppDataCompleted = 42,
    SimguestHcallOnImportFilesCompleted = 43,
    SimguestHcallOnAppNotificationReceived = 44,
    SimguestHcallSetUsageStatsUpdateInterval = 45,
    SimguestHcallOnConsoleModeStateChanged = 46,
    SimguestHcallClipwrightEffectControl = 47,
    SimguestHcallOnAffiliateTrackingCompleted = 48,
    SimguestHcallOnStopAppCompleted = 49,
    SimguestHcallSetMouseAction = 50,
    SimguestHcallUpdateQuestRules = 51,
    SimguestHcallOnDifferentImagePkgClicked = 52,
    SimguestHcallOnWalletMessage = 53,
    SimguestHcallOnCustomAppOrientationCompleted = 54,
    SimguestHcallScreenRecordingStarted = 55,
    SimguestHcallConfigVDNoFlush = 56,
};

// The call's name without prefix ("GetProps"); "?" outside 1..56.
const char* simguestHcallName(uint32_t opcode);

// One host call as the guest writes it.
class SimguestHcallMessage {
public:
    explicit SimguestHcallMessage(uint32_t opcode);
    SimguestHcallMessage& i(int32_t value);
    SimguestHcallMessage& b(bool value);
    SimguestHcallMessage& s(std::string_view text);
    SimguestHcallMessage& o(uint32_t capacity);
    // Any word or bytes (a misbehaving guest, for tests).
    SimguestHcallMessage& u32(uint32_t value);
    SimguestHcallMessage& raw(const void* data, size_t length);

    uint32_t opcode() const { return mOpcode; }
    // The message; its length word is kept up to date.
    const std::vector<uint8_t>& bytes() const { return mBytes; }

private:
    uint32_t mOpcode;
    std::vector<uint8_t> mBytes;
};

// The calls a booting Android sends, in this order: GetProps (again with the
// needed size when the first buffer was too small), GetTimeInfo,
// InitImeStatus, InitVolume, InitInputDebuggingStatus, ConfigVDNoFlush (when
// asked), then OnActivityDisplayed of the home screen (when one is named) and
// OnOrientationChanged (when asked).
struct SimguestBootCalls {
    uint32_t propsCapacity = 1024; // the first GetProps buffer
    uint32_t timeZoneCapacity = 64;
    std::string imeName = "com.android.inputmethod.latin/.LatinIME";
    bool mute = false;
    int32_t volume = 8;
    int32_t maxVolume = 15;
    bool showTouches = false;
    bool showPointerLocation = false;
    bool sendVdNoFlush = false;
    bool vdNoFlush = false;
    std::string homePackage = "com.kestrabox.launcher";
    std::string homeActivity = "com.kestrabox.launcher.HomeActivity";
    // Sent right before the home screen's OnActivityDisplayed (the installed
    // apps' report).
    std::function<void(Simguest&)> beforeHome;
    // Sent after the home screen when set: an OnOrientationChanged (0 to 3),
    // as a game that turns the display does.
    int32_t orientationAfterHome = -1;
    // Sent last (what an app does once the guest is up).
    std::function<void(Simguest&)> afterHome;
};

struct SimguestHcallConfig {
    int channels = 2; // "hcal" channels connected at boot
    // Sends these start-up calls as soon as the guest has booted, as Android does.
    std::optional<SimguestBootCalls> bootAtStart;
};

class SimguestHcall : public SimguestDriver {
public:
    explicit SimguestHcall(SimguestVmsg& vmsg, SimguestHcallConfig config = {});

    const char* name() const override { return "hcall"; }
    void onBoot(Simguest& guest) override;

    // ---- steps (guest thread) ---------------------------------------------------
    // Sends the call on the channel-th "hcal" channel and returns the answer
    // (status -1 when that channel is not connected).
    SimguestVmsgReply call(Simguest& guest, const SimguestHcallMessage& message, int channel = 0);
    // A request of length bytes whatever they hold (only the buffer's worth copied).
    SimguestVmsgReply callRaw(Simguest& guest, const void* data, uint32_t length, int channel = 0);

    struct Props {
        int status = -1; // the request's status (0 Done, 2 Error)
        int32_t result = -1; // 0, or 27 when the buffer was too small
        int32_t outLen = 0; // bytes written or needed, NUL included
        std::string text; // the property text without its NUL
    };
    Props getProps(Simguest& guest, uint32_t capacity);

    struct TimeInfo {
        int status = -1;
        int32_t result = -1;
        int64_t msecs = 0;
        std::string zone;
    };
    TimeInfo getTimeInfo(Simguest& guest, uint32_t zoneCapacity = 64);

    // The start-up calls (SimguestBootCalls); true when each was answered Done.
    bool bootCalls(Simguest& guest, const SimguestBootCalls& calls = {});

    // cid of the channel-th connected channel, -1 when none.
    int cid(int channel = 0) const;

    // The i32 at offset of an answer (0 outside it).
    static int32_t replyInt(const SimguestVmsgReply& reply, size_t offset);

private:
    SimguestVmsg* mVmsg;
    SimguestHcallConfig mConfig;
    std::vector<int> mCids;
};
