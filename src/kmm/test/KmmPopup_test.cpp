// The application-thread queue and the smart-scroll request without an
// overlay.

#include "kmm/KmmPopup.h"

#include "testkit/XplTestLog.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using Ints = std::vector<int32_t>;

TEST(KmmPopup, TasksRunThroughThePosterWithCopiesOfTheirArguments)
{
    XplTestLog log;
    std::vector<std::function<void()>> queued;
    kmmSetAppPoster([&](std::function<void()> fn) { queued.push_back(std::move(fn)); });
    Ints indices { 0, 2, 3 };
    Ints seen;
    int32_t seenPosition = -1;
    kmmRunOnAppThread(
        [&](const Ints& i, int32_t p) {
            seen = i;
            seenPosition = p;
        },
        indices, 1);
    indices.clear(); // the queued task keeps its own copy
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_TRUE(seen.empty()); // nothing runs before the application thread does
    queued[0]();
    EXPECT_EQ(seen, (Ints { 0, 2, 3 }));
    EXPECT_EQ(seenPosition, 1);

    kmmRunOnAppThread(kmmShowSmartScrollPopup, { 0, 2, 3, 5, 7, 8 }, 5);
    queued[1]();
    EXPECT_TRUE(
        log.contains("KMM I: fShowSmartScrollPopup: no overlay: entries [0, 2, 3, 5, 7, 8], position 5"));

    kmmSetAppPoster({});
    kmmRunOnAppThread(kmmShowSmartScrollPopup, { 1 }, 0); // dropped
    EXPECT_EQ(queued.size(), 2u);
}

} // namespace
