// Loading a large scheme file against a bare Boost.JSON parse of its bytes.
//
// The file: 40 schemes of the sample scheme of every control type
// (src/kmm/test/data), about 1 MB in the written layout.
//
//   JsonParse      boost::json::parse of the file's text
//   KmmCfgLoad     the same parse, then kmmCfgFromJson: the strict reader
//                  and the 24 control wrappers with their records
//   KmmCfgWrite    kmmCfgToJson and the written layout's text
//
// The first two give the reader's cost on top of the parse as a ratio.

#include "kmm/KmmCfg.h"
#include "kmm/KmmControl.h"
#include "xpl/Xjson.h"

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <filesystem>
#include <string>

namespace {

const std::string& largeFile()
{
    static const std::string text = [] {
        const std::filesystem::path sample = std::filesystem::path(KBO_SOURCE_DIR) / "src" / "kmm" / "test"
            / "data" / "com.example.full.cfg";
        boost::json::value root = xjsonReadFromFile(sample.string());
        boost::json::array& schemes = root.at("ControlSchemes").as_array();
        const boost::json::value all = schemes.at(1);
        for (int i = 0; i < 40; ++i)
            schemes.push_back(all);
        return xjsonPrettyString(root);
    }();
    return text;
}

void jsonParse(benchmark::State& state)
{
    const std::string& text = largeFile();
    for (auto _ : state)
        benchmark::DoNotOptimize(boost::json::parse(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(jsonParse)->Name("JsonParse")->Unit(benchmark::kMillisecond);

void cfgLoad(benchmark::State& state)
{
    const std::string& text = largeFile();
    for (auto _ : state)
        benchmark::DoNotOptimize(kmmCfgFromJson("com.example.full", boost::json::parse(text)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(cfgLoad)->Name("KmmCfgLoad")->Unit(benchmark::kMillisecond);

void cfgWrite(benchmark::State& state)
{
    const KmmCfg cfg = kmmCfgFromJson("com.example.full", boost::json::parse(largeFile()));
    for (auto _ : state)
        benchmark::DoNotOptimize(xjsonPrettyString(kmmCfgToJson(cfg)));
}
BENCHMARK(cfgWrite)->Name("KmmCfgWrite")->Unit(benchmark::kMillisecond);

} // namespace
