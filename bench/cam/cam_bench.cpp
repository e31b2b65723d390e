// The camera device's picture conversion: one 1280 x 720 BGRA picture
// (3686400 bytes) to YUYV 4:2:2 (1843200 bytes), against a plain memcpy of
// the 3686400 input bytes, the least any per-picture pass over it costs.
// The ratio of the two times is the figure to watch.

#include "cam/CamConvert.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 720;
constexpr size_t kInBytes = size_t { kWidth } * kHeight * 4;
constexpr size_t kOutBytes = size_t { kWidth } * kHeight * 2;

std::vector<uint8_t> picture()
{
    std::vector<uint8_t> p(kInBytes);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<uint8_t>(i * 31 + (i >> 12));
    return p;
}

void BM_ConvertBgraToYuyv1280x720(benchmark::State& state)
{
    const auto in = picture();
    std::vector<uint8_t> out(kOutBytes);
    for (auto _ : state) {
        camConvertFrame(in.data(), kWidth * 4, kWidth, kHeight, out.data(), false);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kInBytes));
}
BENCHMARK(BM_ConvertBgraToYuyv1280x720);

void BM_MemcpyOf1280x720Bgra(benchmark::State& state)
{
    const auto in = picture();
    std::vector<uint8_t> out(kInBytes);
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), kInBytes);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kInBytes));
}
BENCHMARK(BM_MemcpyOf1280x720Bgra);

} // namespace
