/*
 * Names error codes and turns Windows error numbers into XERR codes. Two compact tables are spread
 * by xerrInit into arrays indexed by the code, so that a lookup is a bounds check and a read. An
 * empty slot, null or 0, means no entry, and the lookups then fall back to a text with the number
 * or to an offset from XERR_WIN32_BASE. xerrInit has to run first: before it the arrays are empty,
 * and even a listed code takes the fallback.
 */
#include "xpl/Xerr.h"

#include <array>
#include <string_view>

namespace {

// Size of gNames, so one more than the highest code it can hold. A code in kNames must stay below
// it, because xerrInit doesn't check the index.
constexpr int kNameCount = 1012;
// Highest Windows code with a slot of its own, itself included, hence the + 1 in the size of
// gWin32.
constexpr int kWin32Max = 16000;

struct NamedCode {
    int code;
    const char* name;
};

// The numbers are those of Linux errno, which lets Xfile.cpp return errno as it is. 41 and 58 have
// no row, so they print as NOTDEFINED. The order of rows is free, as each is stored by its code.
constexpr NamedCode kNames[] = {
    { 0, "XERR_SUCCESS" },
    { 1, "XERR_PERM" },
    { 2, "XERR_NOENT" },
    { 3, "XERR_SRCH" },
    { 4, "XERR_INTR" },
    { 5, "XERR_IO" },
    { 6, "XERR_NXIO" },
    { 7, "XERR_2BIG" },
    { 8, "XERR_NOEXEC" },
    { 9, "XERR_BADF" },
    { 10, "XERR_CHILD" },
    { 11, "XERR_AGAIN" },
    { 12, "XERR_NOMEM" },
    { 13, "XERR_ACCES" },
    { 14, "XERR_FAULT" },
    { 15, "XERR_NOTBLK" },
    { 16, "XERR_BUSY" },
    { 17, "XERR_EXIST" },
    { 18, "XERR_XDEV" },
    { 19, "XERR_NODEV" },
    { 20, "XERR_NOTDIR" },
    { 21, "XERR_ISDIR" },
    { 22, "XERR_INVAL" },
    { 23, "XERR_NFILE" },
    { 24, "XERR_MFILE" },
    { 25, "XERR_NOTTY" },
    { 26, "XERR_TXTBSY" },
    { 27, "XERR_FBIG" },
    { 28, "XERR_NOSPC" },
    { 29, "XERR_SPIPE" },
    { 30, "XERR_ROFS" },
    { 31, "XERR_MLINK" },
    { 32, "XERR_PIPE" },
    { 33, "XERR_DOM" },
    { 34, "XERR_RANGE" },
    { 35, "XERR_DEADLK" },
    { 36, "XERR_NAMETOOLONG" },
    { 37, "XERR_NOLCK" },
    { 38, "XERR_NOSYS" },
    { 39, "XERR_NOTEMPTY" },
    { 40, "XERR_LOOP" },
    { 42, "XERR_NOMSG" },
    { 43, "XERR_IDRM" },
    { 44, "XERR_CHRNG" },
    { 45, "XERR_L2NSYNC" },
    { 46, "XERR_L3HLT" },
    { 47, "XERR_L3RST" },
    { 48, "XERR_LNRNG" },
    { 49, "XERR_UNATCH" },
    { 50, "XERR_NOCSI" },
    { 51, "XERR_L2HLT" },
    { 52, "XERR_BADE" },
    { 53, "XERR_BADR" },
    { 54, "XERR_XFULL" },
    { 55, "XERR_NOANO" },
    { 56, "XERR_BADRQC" },
    { 57, "XERR_BADSLT" },
    { 59, "XERR_BFONT" },
    { 60, "XERR_NOSTR" },
    { 61, "XERR_NODATA" },
    { 62, "XERR_TIME" },
    { 63, "XERR_NOSR" },
    { 64, "XERR_NONET" },
    { 65, "XERR_NOPKG" },
    { 66, "XERR_REMOTE" },
    { 67, "XERR_NOLINK" },
    { 68, "XERR_ADV" },
    { 69, "XERR_SRMNT" },
    { 70, "XERR_COMM" },
    { 71, "XERR_PROTO" },
    { 72, "XERR_MULTIHOP" },
    { 73, "XERR_DOTDOT" },
    { 74, "XERR_BADMSG" },
    { 75, "XERR_OVERFLOW" },
    { 76, "XERR_NOTUNIQ" },
    { 77, "XERR_BADFD" },
    { 78, "XERR_REMCHG" },
    { 79, "XERR_LIBACC" },
    { 80, "XERR_LIBBAD" },
    { 81, "XERR_LIBSCN" },
    { 82, "XERR_LIBMAX" },
    { 83, "XERR_LIBEXEC" },
    { 84, "XERR_ILSEQ" },
    { 85, "XERR_RESTART" },
    { 86, "XERR_STRPIPE" },
    { 87, "XERR_USERS" },
    { 88, "XERR_NOTSOCK" },
    { 89, "XERR_DESTADDRREQ" },
    { 90, "XERR_MSGSIZE" },
    { 91, "XERR_PROTOTYPE" },
    { 92, "XERR_NOPROTOOPT" },
    { 93, "XERR_PROTONOSUPPORT" },
    { 94, "XERR_SOCKTNOSUPPORT" },
    { 95, "XERR_OPNOTSUPP" },
    { 96, "XERR_PFNOSUPPORT" },
    { 97, "XERR_AFNOSUPPORT" },
    { 98, "XERR_ADDRINUSE" },
    { 99, "XERR_ADDRNOTAVAIL" },
    { 100, "XERR_NETDOWN" },
    { 101, "XERR_NETUNREACH" },
    { 102, "XERR_NETRESET" },
    { 103, "XERR_CONNABORTED" },
    { 104, "XERR_CONNRESET" },
    { 105, "XERR_NOBUFS" },
    { 106, "XERR_ISCONN" },
    { 107, "XERR_NOTCONN" },
    { 108, "XERR_SHUTDOWN" },
    { 109, "XERR_TOOMANYREFS" },
    { 110, "XERR_TIMEDOUT" },
    { 111, "XERR_CONNREFUSED" },
    { 112, "XERR_HOSTDOWN" },
    { 113, "XERR_HOSTUNREACH" },
    { 114, "XERR_ALREADY" },
    { 115, "XERR_INPROGRESS" },
    { 116, "XERR_STALE" },
    { 117, "XERR_UCLEAN" },
    { 118, "XERR_NOTNAM" },
    { 119, "XERR_NAVAIL" },
    { 120, "XERR_ISNAM" },
    { 121, "XERR_REMOTEIO" },
    { 122, "XERR_DQUOT" },
    { 123, "XERR_NOMEDIUM" },
    { 124, "XERR_MEDIUMTYPE" },
    { 125, "XERR_CANCELED" },
    { 126, "XERR_NOKEY" },
    { 127, "XERR_KEYEXPIRED" },
    { 128, "XERR_KEYREVOKED" },
    { 129, "XERR_KEYREJECTED" },
    { 130, "XERR_OWNERDEAD" },
    { 131, "XERR_NOTRECOVERABLE" },
    { 132, "XERR_RFKILL" },
    { 133, "XERR_HWPOISON" },
};

// One Windows error and its XERR code. xerr must not be 0, since 0 in gWin32 means no row. Several
// Windows errors may share a code, as 2 and 3 both give XERR_NOENT, so the mapping can't be
// reversed.
struct Win32Row {
    int win32;
    int xerr;
};

// Windows errors with a meaning of their own; every other one keeps its number.
constexpr Win32Row kWin32Map[] = {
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
    { 183, XERR_ADDRINUSE }, // ERROR_ALREADY_EXISTS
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
};

// Null where a code has no name; the pointers refer to string literals and are never freed.
std::array<const char*, kNameCount> gNames {};
std::array<int, kWin32Max + 1> gWin32 {};

} // namespace

// Writes the shared arrays without a lock, so it should finish before other threads look codes up.
// A second run stores the same values again.
int xerrInit()
{
    for (const NamedCode& n : kNames)
        gNames[n.code] = n.name;
    for (const Win32Row& r : kWin32Map)
        gWin32[r.win32] = r.xerr;
    return XERR_SUCCESS;
}

// 5 finds XERR_ACCES (13) in its slot. A code without a row, a negative one or one above kWin32Max
// gives XERR_WIN32_BASE plus the code; 0 has no row either and gives the base itself.
int xerrFromWin32(int code)
{
    if (code >= 0 && code <= kWin32Max && gWin32[code] != 0)
        return gWin32[code];
    // 32-bit wrap-around as the numbering is defined, without signed overflow.
    return static_cast<int>(static_cast<unsigned>(code) + static_cast<unsigned>(XERR_WIN32_BASE));
}

std::string xerrToString(int code)
{
    // Tested by itself because kNames has no row for it.
    if (code == XERR_FAILURE)
        return "XERR_FAILURE";
    // The range is tested before the index, and the null test keeps a gap from reaching
    // std::string, which can't be built from a null pointer. 41 thus becomes "NOTDEFINED: 41".
    if (code >= 0 && code < kNameCount && gNames[code])
        return gNames[code];
    return "NOTDEFINED: " + std::to_string(code);
}
