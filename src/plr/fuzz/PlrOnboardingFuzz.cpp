// Fuzz target: the onboardings' files and data, any bytes.
//
// The input is read as "Onboardings.json" (the shown counts and "do not
// show again" marks a hand edit or an older version may leave), and, when
// it is a JSON array, each element as one package object of the boot-time
// data's "game_onboardings", whose onboardings, pages, buttons and their
// actions the reader checks. A crash found here becomes a corpus entry
// (corpus-onboarding/) and a regression test in
// src/plr/test/PlrOnboarding_test.cpp.

#include "plr/eng/PlrOnboarding.h"

#include "PlrFuzzKit.h"
#include "xpl/Xjson.h"

#include <boost/json.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = plrFuzzProduct();
    (void)ready;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::shared_ptr<PlrOnboardingData>> metadata;
    plrOnboardingParseMetaData(text, metadata);

    boost::system::error_code ec;
    const boost::json::value doc = xjsonParse(text, ec);
    if (ec || !doc.is_array())
        return 0;
    for (const boost::json::value& package : doc.as_array()) {
        try {
            plrOnboardingReadPackage(package);
        } catch (const std::exception&) {
        }
    }
    return 0;
}
