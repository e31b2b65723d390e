/*
 * Checks that generated UUIDs survive the trip to text and back, and that malformed text is
 * refused. The two parsers differ on bad input: utlTryStringToUuid returns false, while
 * utlStringToUuid aborts the process.
 */
#include "utl/UtlUuid.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace {

TEST(UtlUuid, UuidTextRoundTrip)
{
    UtlGuid a, b;
    utlGenerateUuid(a);
    utlGenerateUuid(b);
    EXPECT_NE(a, b);
    const std::string text = utlUuidToString(a);
    // Has to stop the test on failure, because positions 14 and 19 are indexed next. In the
    // 8-4-4-4-12 layout they are the first digits of the third and fourth groups.
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4'); // version 4
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos); // RFC 4122 variant
    for (char c : text)
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-') << text;
    UtlGuid back;
    EXPECT_EQ(utlStringToUuid(back, text), a);

    UtlGuid fixed;
    // Mixed case is accepted on input, and the text written back is all lower case.
    utlStringToUuid(fixed, "01234567-89AB-cdef-0123-456789ABCDEF");
    EXPECT_EQ(fixed.data1, 0x01234567u);
    EXPECT_EQ(fixed.data2, 0x89ab);
    EXPECT_EQ(fixed.data3, 0xcdef);
    EXPECT_EQ(fixed.data4[0], 0x01);
    EXPECT_EQ(fixed.data4[7], 0xef);
    EXPECT_EQ(utlUuidToString(fixed), "01234567-89ab-cdef-0123-456789abcdef");
}

TEST(UtlUuid, MalformedUuidText)
{
    for (const char* bad :
        { "", "01234567-89ab-cdef-0123-456789abcde", "{01234567-89ab-cdef-0123-456789abcdef}",
            "01234567-89ab-cdef-0123_456789abcdef", "0123456g-89ab-cdef-0123-456789abcdef",
            "01234567-89ab-cdef-0123-456789abcdef0", "0123456789ab-cdef-0123-456789abcdef--" }) {
        UtlGuid g;
        // A marker value: a refused parse must leave the output as it was.
        g.data1 = 7;
        EXPECT_FALSE(utlTryStringToUuid(bad, g)) << bad;
        EXPECT_EQ(g.data1, 7u) << bad;
    }
    // The threadsafe style runs the test binary afresh for the death test instead of continuing in
    // a forked copy.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    UtlGuid g;
    EXPECT_EXIT(utlStringToUuid(g, "nope"), testing::KilledBySignal(SIGABRT), "");
}

} // namespace
