#pragma once
// The boot-time data: once a process, while the machine boots, the player
// asks the cloud ("/qv_suite/get_boot_time_data") for what it drives in this
// run and hands each part of the reply to its owner (eng/PlrBootTimeHandovers.h):
// the ad sets, the game onboardings, the exit promotions, the account
// service's settings (an encrypted block, into the moments' settings,
// eng/PlrMomentsGlobals.h) and, for the player holding "plrDisplayAds", the
// package titles of the banner pages. Each step of the reply fails alone
// with its E line; the others still run.
//
//   plrGetBootTimeDataAsync("Pie64");   // plrUiInit, GUI thread: returns at once
//
// The request runs on a detached thread, which then starts the app-image
// preference (plrInitAppImagePreference); both reply handlers run on the
// cloud worker. The block's passphrase is a setting of ours: HKLM
// UTL_PRODUCT_REG_KEY "BootTimeDataPassphrase", default
// PLR_BOOT_TIME_PASSPHRASE. Neither it nor the decrypted text is logged.

#include <QDate>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct AppcAppInfo;

inline constexpr char PLR_BOOT_TIME_PASSPHRASE_VALUE[] = "BootTimeDataPassphrase";
inline constexpr char PLR_BOOT_TIME_PASSPHRASE[] = "3e9c1f57-a0b2-4d68-9c31-7f5e2a8b0d46";

void plrGetBootTimeDataAsync(const std::string& instanceName);
// The worker thread's body: the request, then the app-image preference.
void plrGetBootTimeDataThreadProc();
// Builds the request's items and asks the cloud.
void plrGetBootTimeData();
// The reply handlers (cloud worker).
void plrOnBootTimeData(int status, const std::string& body);
void plrOnAppPackageCustomInfo(int status, const std::string& body);

// The request's items.
// [{"package":"label"},...] in the map's order, as JSON strings; "[]" when empty.
std::string plrBootTimeInstalledApps(const std::map<std::string, AppcAppInfo>& apps);
// Whole days from the "dd/MM/yyyy" date to today; 0 when it does not parse.
int64_t plrBootTimeDaysSinceInstall(const std::string& installDate, const QDate& today);

// The account block: Base64 of a 16-byte IV and AES-256-CBC (PKCS #7) of
// the plaintext, keyed by the SHA-256 of the passphrase. Throws when it does
// not decrypt (shorter than 16 bytes, not whole blocks, bad padding).
std::string plrDecryptBootTimeField(const std::string& base64, const std::string& passphrase);

// The sign-in page's address from the account block's template: in member
// order, every "_" + member name (compared without regard to case) in the
// template's own text becomes the member's value. A value is put in once and
// never searched again, so a value that names another member stays as it
// is. Empty (logged) when the result would exceed PLR_LOGIN_URL_MAX_BYTES.
inline constexpr size_t PLR_LOGIN_URL_MAX_BYTES = 8192;
// The account block's parameters ("url_params") put into the template: the
// first this many, in member order.
inline constexpr size_t PLR_LOGIN_URL_MAX_PARAMS = 64;
std::string plrExpandLoginUrl(
    const std::string& loginUrl, const std::vector<std::pair<std::string, std::string>>& params);

// The display title of a package from the package custom information; empty when none.
std::string plrPackageDisplayTitle(const std::string& package);
