#include "xpl/Xerr.h"

#include <gtest/gtest.h>

namespace {

class XerrTest : public testing::Test {
protected:
    void SetUp() override { xerrInit(); }
};

TEST_F(XerrTest, FromWin32)
{
    const struct {
        int win32;
        int expected;
    } cases[] = {
        { 2, XERR_NOENT }, // ERROR_FILE_NOT_FOUND
        { 3, XERR_NOENT }, // ERROR_PATH_NOT_FOUND
        { 80, XERR_EXIST }, // ERROR_FILE_EXISTS
        { 183, XERR_ADDRINUSE }, // ERROR_ALREADY_EXISTS, not XERR_EXIST
        { 997, XERR_ALREADY }, // ERROR_IO_PENDING
        { 1460, XERR_TIMEDOUT }, // ERROR_TIMEOUT
        { 16000, 116000 }, // last table slot, unmapped
        { 16001, 116001 }, // past the table
        { 0, 100000 }, // no error code never reads as success
        { -5, 99995 }, // negative codes are offset too
        { 1, 100001 }, // unmapped small code
    };
    for (const auto& c : cases)
        EXPECT_EQ(xerrFromWin32(c.win32), c.expected) << "win32 " << c.win32;
}

TEST_F(XerrTest, ToString)
{
    const struct {
        int code;
        const char* name;
    } cases[] = {
        { 0, "XERR_SUCCESS" },
        { -1, "XERR_FAILURE" },
        { 2, "XERR_NOENT" },
        { 22, "XERR_INVAL" },
        { 40, "XERR_LOOP" },
        { 41, "NOTDEFINED: 41" },
        { 42, "XERR_NOMSG" },
        { 58, "NOTDEFINED: 58" },
        { 133, "XERR_HWPOISON" },
        { 134, "NOTDEFINED: 134" },
        { -2, "NOTDEFINED: -2" },
        { 100002, "NOTDEFINED: 100002" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(xerrToString(c.code), c.name) << "code " << c.code;
}

} // namespace
