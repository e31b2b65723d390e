// Fuzz target: the boot promotions' cloud reply ("/zq3/promotions") and
// their cache file "Promotions.json", any bytes.
//
// The input is handed to the reply's handler (for the app the player starts
// for) and read as the cache file's text. The promotions' state is made
// once, as the player's start makes it; the bundles a reply brings wait for
// images that never come (the cloud client does not run), an empty one
// clears the promotions. Every click action a bundle holds is parsed on the
// way. A crash found here becomes a corpus entry (corpus-promotions/) and a
// regression test in src/plr/test/PlrPromotions_test.cpp.

#include "plr/eng/EngHost.h"
#include "plr/eng/PlrPromotions.h"

#include "PlrFuzzKit.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        plrFuzzProduct();
        // The start's detached worker (the cached bundle, then the cloud)
        // could outlive the last input and read the module's state while
        // the exit destroys it; with no host it is not started. The cache
        // file's parse is fed every input below.
        EngHost* const player = &engHost();
        engSetHost(nullptr);
        plrPromotionsInit("Pie64");
        engSetHost(player);
        return true;
    }();
    (void)ready;
    const std::string text(reinterpret_cast<const char*>(data), size);
    plrOnPromotionsReply("com.kestrabox.neonracer", 0, text);
    plrParsePromotionBundleFile(text);
    return 0;
}
