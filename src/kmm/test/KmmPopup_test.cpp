// The smart-scroll popup's window and the application-thread queue.

#include "kmm/KmmPopup.h"

#include "testkit/XplTestLog.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using Ints = std::vector<int32_t>;

TEST(KmmPopup, WindowKeepsTwoNeighboursOnEachSide)
{
    struct Case {
        Ints indices;
        int32_t position;
        Ints window;
        int32_t selected;
    };
    const Case cases[] = {
        { { 0, 1, 2, 3, 4, 5, 6 }, 3, { 1, 2, 3, 4, 5 }, 2 },
        { { 0, 1, 2, 3, 4, 5, 6 }, 0, { 0, 1, 2 }, 0 },
        { { 0, 1, 2, 3, 4, 5, 6 }, 6, { 4, 5, 6 }, 2 },
        { { 4, 9 }, 1, { 4, 9 }, 1 },
        { { 4, 9 }, 2, {}, -1 },
        { {}, 0, {}, -1 },
        { { 4 }, -1, {}, -1 },
    };
    for (const Case& c : cases) {
        const KmmSmartScrollWindow w = kmmSmartScrollWindow(c.indices, c.position);
        EXPECT_EQ(w.indices, c.window) << c.position;
        EXPECT_EQ(w.selected, c.selected) << c.position;
    }
}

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
    EXPECT_TRUE(log.contains("KMM I: fShowSmartScrollPopup: entries [5, 7, 8], selected 2"));

    kmmSetAppPoster({});
    kmmRunOnAppThread(kmmShowSmartScrollPopup, { 1 }, 0); // dropped
    EXPECT_EQ(queued.size(), 2u);
}

} // namespace
