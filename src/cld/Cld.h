#pragma once
// The cloud client: one worker thread that runs every request of the player
// for the product cloud, in arrival order.
//
// This build has the worker and the calls the player's start-up and shutdown
// make, but no cloud endpoint: every request is answered on the worker with
// CLD_NET_HOST_NOT_FOUND and an empty body, and statistics records are
// dropped (logged at "D"). The requests, the reply decoding and the senders
// replace these answers once the cloud client is built.
//
//   cldInit(instance, warmup);            // module start-up, GUI thread
//   cldGetConfUpdatesAsync([](int err, const std::string& body) { ... });
//   cldDeinit();                          // after the event loop

#include <array>
#include <chrono>
#include <functional>
#include <string>

// A request's answer, once, on the worker thread: the network error (0
// success; the numbering of Qt's QNetworkReply::NetworkError) and the body.
using CldReplyFn = std::function<void(int networkError, const std::string& body)>;

// QNetworkReply::HostNotFoundError: no cloud host to ask.
inline constexpr int CLD_NET_HOST_NOT_FOUND = 3;

// How long cldDeinit waits for the requests still queued.
inline constexpr std::chrono::milliseconds CLD_DEINIT_WAIT { 1000 };

// Starts the worker thread for the instance; 0, or an XERR code when the
// thread cannot be started. A second call while it runs changes nothing.
int cldInit(const std::string& instanceName, bool warmup);
// Waits up to CLD_DEINIT_WAIT for the queued requests, then stops the worker
// (requests still queued are dropped, logged). Safe without cldInit.
void cldDeinit();
// Whether the worker runs.
bool cldIsRunning();

// Configuration updates for this instance; reply as above.
void cldGetConfUpdatesAsync(CldReplyFn reply);
// The default device-profile code of an image; reply as above.
void cldGetCaCodeAsync(const std::string& imageName, CldReplyFn reply);
// The machine's public addresses, as the address echo services see them;
// left unchanged when they cannot be asked.
void cldGetIpv4(std::string& address);
void cldGetIpv6(std::string& address);

// Statistics records, fire and forget.
void cldSendClientBootStats(
    const std::string& operation, int glMode, int glRenderMode, const std::string& extra);
void cldSendEngineBootStats(
    const std::string& operation, const std::string& argument, const std::string& status);
void cldSendPopupStats(const std::string& popupType, const std::string& eventType, const std::string& package,
    const std::string& address, const std::string& extra);
// An app came to the front: its label, package and version code, and how it
// was launched (the launch record's source, and whether another process
// asked for the launch).
void cldSendAppClickStats(const std::string& label, const std::string& package, int versionCode,
    const std::string& source, bool fromIpc);
// The first gamepad button of a package: the package ("Home" for the home
// screen), the pad's kind ("XBox", "PlayStation") and its name.
void cldSendGamepadStats(const std::string& package, const std::string& padKind, const std::string& padName);
// A click on the quest app's icon ("zq5_quest_topbar_icon_clicked", ...).
void cldSendQuestButtonClickedStats(const std::string& eventName);
// The package is left out of the record when empty.
void cldSendMiscStats(
    const std::string& package, const std::string& tag, const std::array<std::string, 8>& fields);
