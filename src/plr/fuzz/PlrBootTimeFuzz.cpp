// Fuzz target: the boot-time data reply ("/qv_suite/get_boot_time_data")
// and the package titles' reply ("/qv_suite/app_package_custom_info") as a
// hostile or broken cloud sends them, any bytes.
//
// The input goes to both reply handlers as their body, and to the account
// block's decryption as its Base64 text. The handlers run for real in a
// product of their own (PlrFuzzKit.h): each part of the reply goes to its
// owner (the onboardings' parse, the exit promotions, the ad sets, the
// account settings); the onboardings' parse thread is waited for, so that
// inputs do not pile up. A crash found here becomes a corpus entry
// (corpus-boot-time/) and a regression test in
// src/plr/test/PlrBootTimeData_test.cpp.

#include "plr/eng/PlrBootTimeData.h"
#include "plr/eng/PlrInterstitialAds.h"
#include "plr/eng/PlrOnboarding.h"

#include "PlrFuzzKit.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = plrFuzzProduct();
    (void)ready;
    const std::string body(reinterpret_cast<const char*>(data), size);
    plrOnBootTimeData(0, body);
    if (!plrOnboardingWaitParsed(10000))
        std::abort(); // a parse that does not end
    plrOnAppPackageCustomInfo(0, body);
    try {
        plrDecryptBootTimeField(body, PLR_BOOT_TIME_PASSPHRASE);
    } catch (const std::exception&) {
    }
    plrAdsResetForTest();
    return 0;
}
