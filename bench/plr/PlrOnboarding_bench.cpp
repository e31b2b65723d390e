// The onboarding's detection callback at the end of a frame, as image
// detection calls it on the renderer's thread (imgdReportFound of source 1).
// One iteration is one frame's call.
//
//   BM_OnboardingNothingFound   the ids of an empty frame: the choice runs
//                               and finds no onboarding eligible
//   BM_OnboardingFound          both smart images found with a third that the
//                               condition excludes: the choice, the
//                               condition's tree and its evaluation (false:
//                               nothing is posted)
//   BM_OnboardingWindowOpen     a window is open: the callback returns at once
//   BM_BareCallback             a callback that does nothing, the floor

#include "plr/eng/PlrOnboarding.h"

#include "imap/languages/ImapExpr.h"
#include "imgd/Imgd.h"

#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <set>
#include <string>

namespace {

namespace json = boost::json;

void setUp()
{
    static const bool done = [] {
        plrOnboardingResetForTest();
        imapInitExprRanks(); // the player's input mapping does it at start-up
        const json::value packages = json::parse(R"([{"package_name":"com.bench.game",
            "do_not_show_onboardings":false,"order_behaviour":"circular","onboardings":[
            {"onboarding_id":"o","show_multiple_instances":true,"launch_delay_seconds":0,
             "app_version_rule":{"version":"0","rule":"GreaterOrEqualTo"},
             "trigger_data":{"gamepad_connected":"any","enable_condition":"door && gate && !boss",
               "start_day_from_app_install":0,"end_day_from_app_install":100,"max_show_count":1000000,
               "max_session_count":1000000,"from_product_version":"1.0","to_product_version":"99.0",
               "smart_images":[
                 {"ImageId":"door","ImageType":"t","TextureCRC":"0x1","TextureIndex":0,"VertexIndex":0,
                  "TextureCoord":[0.0],"VertexRect":[0.0]},
                 {"ImageId":"gate","ImageType":"t","TextureCRC":"0x2","TextureIndex":0,"VertexIndex":0,
                  "TextureCoord":[0.0],"VertexRect":[0.0]}],
               "scheme_rules":[],"country":[]},
             "images":[]}]}])");
        plrOnboardingParseFromJson(packages.as_array());
        return true;
    }();
    (void)done;
}

void BM_OnboardingNothingFound(benchmark::State& state)
{
    setUp();
    const std::set<std::string> found;
    for (auto _ : state)
        benchmark::DoNotOptimize(imgdReportFound(IMGD_SOURCE_ONBOARDING, found));
}
BENCHMARK(BM_OnboardingNothingFound);

void BM_OnboardingFound(benchmark::State& state)
{
    setUp();
    const std::set<std::string> found { "door", "gate", "boss" };
    for (auto _ : state)
        benchmark::DoNotOptimize(imgdReportFound(IMGD_SOURCE_ONBOARDING, found));
}
BENCHMARK(BM_OnboardingFound);

void BM_OnboardingWindowOpen(benchmark::State& state)
{
    setUp();
    plrOnboardingGlobals().windowOpen = true;
    const std::set<std::string> found { "door", "gate" };
    for (auto _ : state)
        benchmark::DoNotOptimize(imgdReportFound(IMGD_SOURCE_ONBOARDING, found));
    plrOnboardingGlobals().windowOpen = false;
}
BENCHMARK(BM_OnboardingWindowOpen);

void BM_BareCallback(benchmark::State& state)
{
    imgdUpdateTrackedImageInfo(
        {}, "com.bench.bare", [](const std::set<std::string>&, const std::string&) {}, 7);
    const std::set<std::string> found { "door", "gate" };
    for (auto _ : state)
        benchmark::DoNotOptimize(imgdReportFound(7, found));
}
BENCHMARK(BM_BareCallback);

} // namespace
