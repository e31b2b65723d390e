// Fuzz target: the cloud's app-information reply as the install prompt (the
// launch-app cover window) reads it, any bytes.
//
// The input is the reply's body. The reader must either refuse it or give
// the texts the window shows and the two picture addresses, and give them
// again from the same bytes. A crash found here becomes a corpus entry
// (corpus/) and a regression test in src/ui/test.

#include "ui/UiLaunchAppWindow.h"

#include "testkit/KboFuzz.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (kboFuzzQuietLog(), true);
    (void)quiet;
    const std::string body(reinterpret_cast<const char*>(data), size);
    UiLaunchAppInfo info;
    if (!uiParseLaunchAppInfo(body, info))
        return 0;
    UiLaunchAppInfo again;
    if (!uiParseLaunchAppInfo(body, again) || again.title != info.title
        || again.localisedCategory != info.localisedCategory || again.category != info.category
        || again.bannerUrl != info.bannerUrl || again.iconUrl != info.iconUrl)
        __builtin_trap();
    return 0;
}
