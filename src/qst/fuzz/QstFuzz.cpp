// Fuzz target: the quest JSON as the guest sends it (host call 51), any
// bytes.
//
// The input is the call's text, parsed as the host-call decoder parses it
// (nesting at most 32 deep; text that is no JSON is the null the reader
// gets then). Whatever the reader keeps is then used: each rule's package
// comes to the front, is clicked and stays a long while on a clock of the
// target's own, another app follows, and the checks run, reports included
// (they go to no cloud; they read a configuration store of the target's
// own). Every input starts from nothing. A crash found here
// becomes a corpus entry (corpus/) and a regression test in src/qst/test.

#include "qst/Qst.h"

#include "testkit/KboFuzz.h"
#include "xpl/Xjson.h"

#include <boost/json.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

std::atomic<int64_t> gNowNs { 0 };

void setUp()
{
    kboFuzzQuietLog();
    kboFuzzConfStore("Pie64"); // the reports read the identity's settings
    qstSetClockForTest([] { return gNowNs.load(); });
    // The check thread stays asleep: the target runs the checks itself.
    qstSetPeriodForTest(std::chrono::hours(24));
}

void advance(int64_t seconds) { gNowNs += seconds * 1'000'000'000; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = (setUp(), true);
    (void)ready;
    qstResetForTest();
    gNowNs = 1'000'000'000; // each input's clock starts anew (days of it would overflow in time)
    boost::json::parse_options options;
    options.max_depth = 32;
    boost::system::error_code ec;
    const boost::json::value quest
        = xjsonParse(std::string_view(reinterpret_cast<const char*>(data), size), ec, options);
    qstReadQuest(ec ? boost::json::value() : quest);

    // The packages the text names, whatever the reader made of them.
    const boost::json::object* q = nullptr;
    if (!ec && quest.is_object())
        if (const boost::json::value* v = quest.as_object().if_contains("quest"))
            q = v->if_object();
    const boost::json::array* details = nullptr;
    if (q)
        if (const boost::json::value* v = q->if_contains("details"))
            details = v->if_array();
    if (details) {
        int n = 0;
        for (const boost::json::value& rule : *details) {
            if (++n > 16)
                break;
            const boost::json::value* package
                = rule.is_object() ? rule.as_object().if_contains("app_pkg") : nullptr;
            const std::string name
                = package && package->is_string() ? std::string(package->as_string()) : "*";
            qstOnPackageSwitched(name);
            for (int i = 0; i < 3; ++i)
                qstUpdateClickForPackage(name);
            advance(3600);
            qstUpdate();
        }
    }
    qstOnPackageSwitched("com.example.other");
    advance(86400);
    qstUpdate();
    qstGetTotalUsageTime();
    return 0;
}
