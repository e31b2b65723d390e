/*
 * Independent helpers for copying folder trees, encoding and parsing text, making identifiers and
 * reading small files. The folder copy is the only one with several stages: utlCopyRecursive
 * resolves and checks both paths and creates the target, then copyTree walks the source one folder
 * at a time. Copy problems are logged and returned as a code, the bit-list parser throws, and the
 * file reader returns an empty string. No mutable state is kept between calls.
 */
#include "utl/UtlMisc.h"

#include "xpl/Xfile.h"
#include "xpl/Xlog.h"

#include <QByteArray>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Looks only at the last path component, so a visible entry below a hidden folder does not count
// as hidden.
bool isHidden(const fs::path& p)
{
    const std::string name = p.filename().string();
    return !name.empty() && name[0] == '.';
}

// True when inner is outer or lies below it.
bool isWithin(const fs::path& inner, const fs::path& outer)
{
    // Compares whole components rather than text, so "/a/bc" is not taken to lie within "/a/b"
    // although the string begins with it.
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty())
            continue; // trailing separator
        if (i == inner.end() || *i != *o)
            return false;
    }
    return true;
}

// Copies one folder level and calls itself for each subfolder; target must already exist. The
// level is listed completely before anything is written. A failed entry makes the result -1, but
// its siblings are still copied.
int copyTree(const fs::path& source, const fs::path& target)
{
    std::error_code ec;
    std::vector<fs::directory_entry> dirs;
    std::vector<fs::directory_entry> files;
    for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
        if (isHidden(it->path()))
            continue;
        // A separate error code, because the loop condition tests ec and one unreadable entry
        // would otherwise end the listing.
        std::error_code sec;
        // Does not follow links, so a link to a folder lands among the files and is copied as a
        // link. Following it could recurse without end when it points back up the tree.
        const fs::file_status st = it->symlink_status(sec);
        if (sec)
            continue;
        if (fs::is_directory(st))
            dirs.push_back(*it);
        else if (fs::is_regular_file(st) || fs::is_symlink(st))
            files.push_back(*it);
        // sockets, pipes and devices are not copied
    }
    if (ec) {
        XLOGW(XLOG_MOD_UTL, "{}: cannot list {}: {}", "utlCopyRecursive", source.string(), ec.message());
        return -1;
    }

    int result = 0;
    for (const auto& d : dirs) {
        const fs::path sub = target / d.path().filename();
        std::error_code mec;
        // An existing folder is no error here, which is what lets the copy merge into it.
        fs::create_directories(sub, mec);
        if (mec || !fs::is_directory(sub)) {
            XLOGW(XLOG_MOD_UTL, "{}: Failed to create dir = {}", "utlCopyRecursive", sub.string());
            result = -1;
            continue;
        }
        if (copyTree(d.path(), sub) != 0)
            result = -1;
    }
    for (const auto& f : files) {
        const fs::path to = target / f.path().filename();
        std::error_code cec;
        if (f.is_symlink(cec))
            fs::copy_symlink(f.path(), to, cec);
        else if (const int err = xfileCopy(f.path().string(), to.string(), { .followSource = false });
                 err != 0)
            cec = std::error_code(err, std::generic_category());
        if (cec) {
            XLOGW(XLOG_MOD_UTL, "{}: Failed to copy file = {}", "utlCopyRecursive",
                f.path().filename().string());
            result = -1;
        }
    }
    return result;
}

} // namespace

int utlCopyRecursive(const std::string& source, const std::string& target)
{
    std::error_code ec;
    if (!fs::is_directory(source, ec)) {
        XLOGW(XLOG_MOD_UTL, "{}: source dir {} doesn't exist", "utlCopyRecursive", source);
        return 0;
    }
    const fs::path src = fs::canonical(source, ec);
    // The target may not exist yet, which weakly_canonical allows. Links and ".." have to be
    // resolved on both sides for the component comparison to hold. Copying "/a" into "/a/b" must
    // be refused, because the walk would keep finding the folders it has just created.
    const fs::path dst = fs::weakly_canonical(target, ec);
    if (ec || isWithin(dst, src)) {
        XLOGW(
            XLOG_MOD_UTL, "{}: target dir {} lies inside source dir {}", "utlCopyRecursive", target, source);
        return -1;
    }
    fs::create_directories(dst, ec);
    if (!fs::is_directory(dst)) {
        XLOGW(XLOG_MOD_UTL, "{}: Failed to create dir = {}", "utlCopyRecursive", target);
        return -1;
    }
    return copyTree(src, dst);
}

std::string utlUrlEncode(const std::string& text)
{
    // fromRawData does not copy, so the array is valid only while text lives; it is used up within
    // this expression. For example "a b/c" becomes "a%20b%2Fc".
    return QByteArray::fromRawData(text.data(), static_cast<int>(text.size()))
        .toPercentEncoding()
        .toStdString();
}

// For "1,a,z" the pieces are 1, 10 and 35, so bits 1, 10 and 35 are set and the mask is 2 + 1024 +
// 34359738368 = 34359739394. Numbers wrap at 64: "1s" is 36 + 28 = 64 and sets bit 0.
uint64_t utlParseBitList(const std::string& text)
{
    uint64_t mask = 0;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        const std::string piece
            = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const char* begin = piece.c_str();
        char* end = nullptr;
        // strtoull does not clear errno on success, so an older ERANGE would otherwise look like
        // an overflow of this piece.
        errno = 0;
        const unsigned long long v = std::strtoull(begin, &end, 36);
        if (end == begin)
            throw std::invalid_argument("invalid stoull argument");
        if (errno == ERANGE)
            throw std::out_of_range("stoull argument out of range");
        mask |= uint64_t(1) << (v % 64);
        if (comma == std::string::npos)
            break;
        // After a trailing comma start equals the text's length, which substr accepts; the empty
        // piece then throws on the next pass.
        start = comma + 1;
    }
    return mask;
}

const std::vector<std::string>& utlGetReservedFileNames()
{
    // Built once on first use, so the returned reference stays valid for later calls.
    static const std::vector<std::string> names = {
        "AUX",
        "COM1",
        "COM2",
        "COM3",
        "COM4",
        "COM5",
        "COM6",
        "COM7",
        "COM8",
        "COM9",
        "CON",
        "LPT1",
        "LPT2",
        "LPT3",
        "LPT4",
        "LPT5",
        "LPT6",
        "LPT7",
        "LPT8",
        "LPT9",
        "PRN",
        "NUL",
    };
    return names;
}

std::string utlGenerateRandomHexId()
{
    // A newly seeded generator per call needs no locking between threads. The length of the result
    // varies, up to 16 digits.
    std::random_device rd;
    std::mt19937_64 gen(rd());
    return fmt::format("{:x}", gen());
}

// The upper end is always excluded: with low 5 and high 8, the value 8 fails, and 5 passes only
// with includeLow.
bool utlIsInRange(int value, int low, int high, bool includeLow)
{
    return (includeLow ? low <= value : low < value) && value < high;
}

std::string utlReadSmallFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream ss;
    // Reads to the end of the stream instead of asking for the size first, because /proc entries
    // report a size of 0.
    ss << in.rdbuf();
    return ss.str();
}
