#pragma once
// The decoder of the player's IPC endpoint: player messages 2000 to 2033 from
// other processes (a second start, the multi-instance manager, other players).

#include "plr/process/PlrIpcClbk.h"

#include <cstdint>

struct IpcConnection;

// The decode function of the player's IPC server: player messages, then the
// instance-state message of the other players; true when one of them knew it.
bool plrDecodeAll(
    IpcConnection* connection, const uint8_t* packet, uint32_t length, void* reply, uint32_t replyLength);

// Player messages only. Every field is checked against the packet's length: a
// packet whose arguments overrun it, or leave bytes over, is refused with an
// error line.
bool plrDecode(
    IpcConnection* connection, const uint8_t* packet, uint32_t length, void* reply, uint32_t replyLength);

// The handler of each message (PlrIpcClbk.h), each member named after its
// function: the decoder calls the player's own unless a test hands it others.
#define PLR_DEC_HANDLER(name) decltype(&::name) name = ::name;
struct PlrDecHandlers {
    PLR_DEC_HANDLER(plrRequestShutdownClbk)
    PLR_DEC_HANDLER(plrBringToFrontClbk)
    PLR_DEC_HANDLER(plrEnableEcoModeClbk)
    PLR_DEC_HANDLER(plrMuteMediaClbk)
    PLR_DEC_HANDLER(plrResizeWindowClbk)
    PLR_DEC_HANDLER(plrLaunchAppStoreClbk)
    PLR_DEC_HANDLER(plrLaunchAppStoreSearchClbk)
    PLR_DEC_HANDLER(plrLaunchAppClbk)
    PLR_DEC_HANDLER(plrLaunchUrlClbk)
    PLR_DEC_HANDLER(plrUninstallAppClbk)
    PLR_DEC_HANDLER(plrInstallApkClbk)
    PLR_DEC_HANDLER(plrMnsSyncKeyEventClbk)
    PLR_DEC_HANDLER(plrMnsSyncMouseEventClbk)
    PLR_DEC_HANDLER(plrMnsSyncImeEventClbk)
    PLR_DEC_HANDLER(plrMnsSyncUiEventClbk)
    PLR_DEC_HANDLER(plrMnsSyncStartClbk)
    PLR_DEC_HANDLER(plrMnsSyncStopClbk)
    PLR_DEC_HANDLER(plrOnConfChangedClbk)
    PLR_DEC_HANDLER(plrMnsOnAnyMacroChangedClbk)
    PLR_DEC_HANDLER(plrMnsSyncPauseResumeClbk)
    PLR_DEC_HANDLER(plrMnsSyncUiVolumeEventClbk)
    PLR_DEC_HANDLER(plrMnsOnMacroLogsChangedClbk)
    PLR_DEC_HANDLER(plrLocaleChangedClbk)
    PLR_DEC_HANDLER(plrUpdateEffectClbk)
    PLR_DEC_HANDLER(plrAffiliateTrackingForPackageClbk)
    PLR_DEC_HANDLER(plrRefreshXcsClbk)
    PLR_DEC_HANDLER(plrEffectGetShareDataClbk)
    PLR_DEC_HANDLER(plrEnableClipwrightClbk)
    PLR_DEC_HANDLER(plrOnboardingOnDataChangedClbk)
    PLR_DEC_HANDLER(plrUpdateListOnShutdownClbk)
    PLR_DEC_HANDLER(plrMnsSyncTouchEventClbk)
    PLR_DEC_HANDLER(plrMnsSyncTabletEventClbk)
    PLR_DEC_HANDLER(plrOnZintraAccountSignedOutClbk)
};
#undef PLR_DEC_HANDLER

// The decoder calls these handlers from now on; null: the player's own. Not
// while a packet is being decoded.
void plrSetDecHandlersForTest(const PlrDecHandlers* handlers);
