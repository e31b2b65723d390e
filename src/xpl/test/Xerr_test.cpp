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
        // Every mapped row: callers tell these errors apart by their XERR.
        { 2, XERR_NOENT }, // ERROR_FILE_NOT_FOUND
        { 3, XERR_NOENT }, // ERROR_PATH_NOT_FOUND
        { 4, XERR_NFILE }, // ERROR_TOO_MANY_OPEN_FILES
        { 5, XERR_ACCES }, // ERROR_ACCESS_DENIED
        { 6, XERR_BADF }, // ERROR_INVALID_HANDLE
        { 8, XERR_NOMEM }, // ERROR_NOT_ENOUGH_MEMORY
        { 14, XERR_NOMEM }, // ERROR_OUTOFMEMORY
        { 18, XERR_NOENT }, // ERROR_NO_MORE_FILES
        { 19, XERR_ACCES }, // ERROR_WRITE_PROTECT
        { 21, XERR_IO }, // ERROR_NOT_READY
        { 38, XERR_NODATA }, // ERROR_HANDLE_EOF
        { 39, XERR_NOSPC }, // ERROR_HANDLE_DISK_FULL
        { 50, XERR_NOSYS }, // ERROR_NOT_SUPPORTED
        { 80, XERR_EXIST }, // ERROR_FILE_EXISTS
        { 87, XERR_INVAL }, // ERROR_INVALID_PARAMETER
        { 109, XERR_PIPE }, // ERROR_BROKEN_PIPE
        { 112, XERR_NOSPC }, // ERROR_DISK_FULL
        { 120, XERR_NOSYS }, // ERROR_CALL_NOT_IMPLEMENTED
        { 123, XERR_INVAL }, // ERROR_INVALID_NAME
        { 145, XERR_NOTEMPTY }, // ERROR_DIR_NOT_EMPTY
        { 161, XERR_NOENT }, // ERROR_BAD_PATHNAME
        { 170, XERR_BUSY }, // ERROR_BUSY
        { 183, XERR_ADDRINUSE }, // ERROR_ALREADY_EXISTS, not XERR_EXIST
        { 206, XERR_NAMETOOLONG }, // ERROR_FILENAME_EXCED_RANGE
        { 234, XERR_MSGSIZE }, // ERROR_MORE_DATA
        { 267, XERR_NOTDIR }, // ERROR_DIRECTORY
        { 288, XERR_PERM }, // ERROR_NOT_OWNER
        { 487, XERR_FAULT }, // ERROR_INVALID_ADDRESS
        { 997, XERR_ALREADY }, // ERROR_IO_PENDING
        { 998, XERR_FAULT }, // ERROR_NOACCESS
        { 1006, XERR_INVAL }, // ERROR_FILE_INVALID
        { 1117, XERR_IO }, // ERROR_IO_DEVICE
        { 1142, XERR_MLINK }, // ERROR_TOO_MANY_LINKS
        { 1392, XERR_IO }, // ERROR_FILE_CORRUPT
        { 1393, XERR_IO }, // ERROR_DISK_CORRUPT
        { 1460, XERR_TIMEDOUT }, // ERROR_TIMEOUT
        { 740, 100740 }, // ERROR_ELEVATION_REQUIRED: not mapped, told apart by its number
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
