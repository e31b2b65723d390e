// The product's tools on their facts: the space the data-disk optimisation
// asks for.
#include "plr/window/PlrTools.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrTools_test {

namespace {

constexpr uint64_t kMiB = uint64_t(1) << 20;
constexpr uint64_t kGiB = uint64_t(1) << 30;

TEST(PlrTools, TheOptimisationNeedsTheLargestImagesDisksAndAFifthOfThemPerImage)
{
    const struct {
        const char* what;
        std::vector<std::string> images;
        std::map<std::string, uint64_t> disks;
        int expected;
    } cases[] = {
        { "no image", {}, { { "Pie64", 10 * kGiB } }, 0 },
        { "no disks", { "Pie64" }, {}, 0 },
        { "one image, one instance", { "Pie64" }, { { "Pie64", 10 * kGiB } }, 12288 },
        // An image holds every instance whose name begins with it.
        { "an image's instances add up", { "Pie64" },
            { { "Pie64", 10 * kGiB }, { "Pie64_1", 2 * kGiB }, { "Rvc64", 50 * kGiB } }, 14745 },
        // The largest image's total, plus a fifth of it for each image.
        { "the largest of two images", { "Pie64", "Rvc64" },
            { { "Pie64", 12 * kGiB }, { "Rvc64", 20 * kGiB } }, 28672 },
        { "an image without instances still counts", { "Pie64", "Nougat32" }, { { "Pie64", 10 * kGiB } },
            14336 },
        { "a name that only contains the image is not its", { "Pie64" }, { { "Rvc64_Pie64", 10 * kGiB } },
            0 },
        // Whole MiB, rounded down.
        { "below a MiB", { "Pie64" }, { { "Pie64", 5 * kMiB / 6 } }, 0 },
        { "a MiB and a fifth", { "Pie64" }, { { "Pie64", kMiB } }, 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(plrDiskOptimizationSpaceMiB(c.images, c.disks), c.expected) << c.what;
}

} // namespace

} // namespace PlrTools_test
