// JSON file output. Input: an array of 5000 objects of five members (ints,
// doubles, strings, a bool), about 600 KB of pretty text.
//
// - PrettyString vs Serialize: the fixed pretty layout against the library's
//   compact serializer on the same value (ratio = cost of the layout).
// - WriteToFile vs PlainWrite: the atomic replace (temporary file, fsync,
//   rename) against a plain open/truncate/write of the same text with the
//   same fsync (ratio = cost of the rename step).
#include "xpl/Xjson.h"

#include <benchmark/benchmark.h>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace json = boost::json;

namespace {

json::value makeDocument()
{
    json::array arr;
    for (int i = 0; i < 5000; ++i)
        arr.emplace_back(
            json::object { { "id", i }, { "x", i * 0.125 + 0.1 }, { "y", static_cast<double>(i) },
                { "name", "control " + std::to_string(i) }, { "on", i % 2 == 0 } });
    return arr;
}

const json::value& document()
{
    static const json::value doc = makeDocument();
    return doc;
}

std::string benchDir()
{
    // Never destroyed, so that the clean-up at exit can still read it.
    static const std::string* dir = [] {
        auto* tmpl = new std::string((std::filesystem::temp_directory_path() / "kbobench-XXXXXX").string());
        if (!mkdtemp(tmpl->data()))
            std::abort();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(benchDir(), ec);
        });
        return tmpl;
    }();
    return *dir;
}

void PrettyString(benchmark::State& state)
{
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text = xjsonPrettyString(document());
        bytes += text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(PrettyString);

void Serialize(benchmark::State& state)
{
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text = json::serialize(document());
        bytes += text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(Serialize);

void WriteToFile(benchmark::State& state)
{
    const std::string path = benchDir() + "/atomic.json";
    for (auto _ : state)
        xjsonWriteToFile(document(), path);
}
BENCHMARK(WriteToFile)->Unit(benchmark::kMillisecond);

void PlainWrite(benchmark::State& state)
{
    const std::string path = benchDir() + "/plain.json";
    for (auto _ : state) {
        const std::string text = xjsonPrettyString(document());
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            state.SkipWithError("write failed");
        fsync(fd);
        ::close(fd);
    }
}
BENCHMARK(PlainWrite)->Unit(benchmark::kMillisecond);

} // namespace
