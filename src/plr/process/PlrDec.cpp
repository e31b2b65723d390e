#include "plr/process/PlrDec.h"

#include "plr/process/PlrIpcClbk.h"

#include "csm/Csm.h"
#include "ipc/IpcPacket.h"
#include "prpc/PlrRpc.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace {

const PlrDecHandlers kPlayerHandlers;
std::atomic<const PlrDecHandlers*> gHandlers { &kPlayerHandlers };

// The arguments as a log line may show them: the token of 2023 is a secret.
std::string shownArgs(uint32_t opcode, std::vector<IpcArg> args)
{
    if (opcode == PLR_RPC_UPDATE_EFFECT && args.size() == 2)
        args[1].bytes = "***";
    return ipcFormatArgs(args);
}

} // namespace

void plrSetDecHandlersForTest(const PlrDecHandlers* handlers)
{
    gHandlers = handlers ? handlers : &kPlayerHandlers;
}

bool plrDecode(IpcConnection*, const uint8_t* packet, uint32_t length, void* reply, uint32_t replyLength)
{
    if (static_cast<int32_t>(length) < 8) {
        XLOGE(XLOG_MOD_PLR, "{}: invalid bufferLen: {}", "plrDecode", static_cast<int32_t>(length));
        return false;
    }
    int32_t opcode;
    std::memcpy(&opcode, packet, sizeof(opcode));
    const auto op = static_cast<uint32_t>(opcode);
    const char* name = plrRpcName(op);
    const char* signature = plrRpcSignature(op);
    if (!name || !signature) {
        XLOGE(XLOG_MOD_PLR, "{}: invalid opcode: {}", "plrDecode", opcode);
        return false;
    }
    std::vector<IpcArg> args;
    std::string error;
    if (ipcUnpackArgs(packet, length, signature, args, &error) != 0) {
        XLOGE(XLOG_MOD_PLR, "{}: malformed {} packet: {}", "plrDecode", name, error);
        return false;
    }
    XLOGD(XLOG_MOD_PLR, "{} {}", name, shownArgs(op, args));

    // Texts reach the handlers as zero-terminated texts, blocks as bytes.
    auto t = [&](size_t i) { return args[i].bytes.c_str(); };
    auto f = [&](size_t i) { return (args[i].i & 0xFF) != 0; }; // only the first byte counts
    auto n = [&](size_t i) { return args[i].i; };
    auto blk = [&](size_t i) { return reinterpret_cast<const uint8_t*>(args[i].bytes.data()); };
    auto blkLen = [&](size_t i) { return static_cast<uint32_t>(args[i].bytes.size()); };
    const PlrDecHandlers& h = *gHandlers.load();
    switch (op) {
    case PLR_RPC_REQUEST_SHUTDOWN:
        h.plrRequestShutdownClbk(f(0));
        break;
    case PLR_RPC_BRING_TO_FRONT: {
        if (!reply || replyLength < PLR_BRING_TO_FRONT_REPLY_LEN) {
            XLOGE(XLOG_MOD_PLR, "{}: {} wants {} reply bytes, got room for {}", "plrDecode", name,
                PLR_BRING_TO_FRONT_REPLY_LEN, replyLength);
            return false;
        }
        const uint64_t handle = h.plrBringToFrontClbk();
        std::memcpy(reply, &handle, sizeof(handle));
        XLOGD(XLOG_MOD_PLR, "{} returning ({})", name, handle);
        return true;
    }
    case PLR_RPC_ENABLE_ECO_MODE:
        h.plrEnableEcoModeClbk(f(0));
        break;
    case PLR_RPC_MUTE_MEDIA:
        h.plrMuteMediaClbk(f(0));
        break;
    case PLR_RPC_RESIZE_WINDOW:
        h.plrResizeWindowClbk(n(0), n(1), n(2), n(3));
        break;
    case PLR_RPC_LAUNCH_APP_STORE:
        h.plrLaunchAppStoreClbk(t(0), t(1), t(2), t(3));
        break;
    case PLR_RPC_LAUNCH_APP_STORE_SEARCH:
        h.plrLaunchAppStoreSearchClbk(t(0), t(1));
        break;
    case PLR_RPC_LAUNCH_APP:
        h.plrLaunchAppClbk(t(0), t(1));
        break;
    case PLR_RPC_LAUNCH_URL:
        h.plrLaunchUrlClbk(t(0));
        break;
    case PLR_RPC_UNINSTALL_APP:
        h.plrUninstallAppClbk(t(0));
        break;
    case PLR_RPC_INSTALL_APK:
        h.plrInstallApkClbk(t(0), f(1), t(2), t(3));
        break;
    case PLR_RPC_MNS_SYNC_KEY_EVENT:
        h.plrMnsSyncKeyEventClbk(n(0), f(1));
        break;
    case PLR_RPC_MNS_SYNC_MOUSE_EVENT:
        h.plrMnsSyncMouseEventClbk(n(0), args[1].d, args[2].d, n(3));
        break;
    case PLR_RPC_MNS_SYNC_IME_EVENT:
        h.plrMnsSyncImeEventClbk(t(0));
        break;
    case PLR_RPC_MNS_SYNC_UI_EVENT:
        h.plrMnsSyncUiEventClbk(n(0));
        break;
    case PLR_RPC_MNS_SYNC_START:
        h.plrMnsSyncStartClbk(t(0), t(1));
        break;
    case PLR_RPC_MNS_SYNC_STOP:
        h.plrMnsSyncStopClbk(t(0));
        break;
    case PLR_RPC_ON_CONF_CHANGED:
        h.plrOnConfChangedClbk();
        break;
    case PLR_RPC_MNS_ON_ANY_MACRO_CHANGED:
        h.plrMnsOnAnyMacroChangedClbk();
        break;
    case PLR_RPC_MNS_SYNC_PAUSE_RESUME:
        h.plrMnsSyncPauseResumeClbk();
        break;
    case PLR_RPC_MNS_SYNC_UI_VOLUME_EVENT:
        h.plrMnsSyncUiVolumeEventClbk(f(0), n(1), n(2));
        break;
    case PLR_RPC_MNS_ON_MACRO_LOGS_CHANGED:
        h.plrMnsOnMacroLogsChangedClbk();
        break;
    case PLR_RPC_LOCALE_CHANGED:
        h.plrLocaleChangedClbk(t(0));
        break;
    case PLR_RPC_UPDATE_EFFECT:
        h.plrUpdateEffectClbk(t(0), t(1));
        break;
    case PLR_RPC_AFFILIATE_TRACKING_FOR_PACKAGE:
        h.plrAffiliateTrackingForPackageClbk(t(0), t(1), t(2));
        break;
    case PLR_RPC_REFRESH_XCS:
        h.plrRefreshXcsClbk();
        break;
    case PLR_RPC_EFFECT_GET_SHARE_DATA:
        h.plrEffectGetShareDataClbk(t(0), t(1));
        break;
    case PLR_RPC_ENABLE_CLIPWRIGHT:
        h.plrEnableClipwrightClbk(f(0));
        break;
    case PLR_RPC_ONBOARDING_ON_DATA_CHANGED:
        h.plrOnboardingOnDataChangedClbk();
        break;
    case PLR_RPC_UPDATE_LIST_ON_SHUTDOWN:
        h.plrUpdateListOnShutdownClbk(t(0));
        break;
    case PLR_RPC_MNS_SYNC_TOUCH_EVENT:
        h.plrMnsSyncTouchEventClbk(blk(0), blkLen(0));
        break;
    case PLR_RPC_MNS_SYNC_TABLET_EVENT:
        if (blkLen(0) < PLR_TOUCH_RECORD_LEN) {
            XLOGE(
                XLOG_MOD_PLR, "{}: {} block of {} bytes holds no touch record", "plrDecode", name, blkLen(0));
            return false;
        }
        h.plrMnsSyncTabletEventClbk(blk(0), blkLen(0));
        break;
    case PLR_RPC_ON_ZINTRA_ACCOUNT_SIGNED_OUT:
        h.plrOnZintraAccountSignedOutClbk();
        break;
    default:
        // Every opcode with a signature has its case above.
        XLOGE(XLOG_MOD_PLR, "{}: invalid opcode: {}", "plrDecode", opcode);
        return false;
    }
    XLOGD(XLOG_MOD_PLR, "{} returning", name);
    return true;
}

bool plrDecodeAll(
    IpcConnection* connection, const uint8_t* packet, uint32_t length, void* reply, uint32_t replyLength)
{
    if (plrDecode(connection, packet, length, reply, replyLength))
        return true;
    if (csmDecode(connection, packet, length, reply, replyLength))
        return true;
    int32_t opcode = 0;
    if (length >= sizeof(opcode))
        std::memcpy(&opcode, packet, sizeof(opcode));
    XLOGE(XLOG_MOD_PLR, "{}: invalid opcode : {}", "plrDecodeAll", opcode);
    return false;
}
