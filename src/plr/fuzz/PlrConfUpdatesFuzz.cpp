// Fuzz target: the cloud's start-up replies, the configuration updates
// ("/qv_suite/get_conf_updates") and the default device profile's code
// ("/api/getcacode"), any bytes.
//
// The updates' reader must refuse the reply or give the members; those are
// set as the handler sets them (only keys the store knows; line breaks
// taken out) and dropped again instead of committed, so that every input
// meets the same store and nothing is written.
// The code's handler runs as it is. A crash found here becomes a corpus
// entry (corpus-conf-updates/) and a regression test in
// src/plr/test/PlrCloudReplies_test.cpp.

#include "plr/process/PlrCloudReplies.h"

#include "PlrFuzzKit.h"

#include "conf/Conf.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = plrFuzzProduct();
    (void)ready;
    const std::string body(reinterpret_cast<const char*>(data), size);
    std::vector<std::pair<std::string, std::string>> values;
    if (plrReadCloudConfUpdates(body, values)) {
        for (const auto& [key, value] : values)
            confSetStringUnsafe(key, value);
        confDiscard();
    }
    plrOnCaCodeReceived(0, body);
    return 0;
}
