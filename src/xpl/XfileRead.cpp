/*
 * Reads regular files whole under a size cap or line by line through a fixed buffer, checks that a
 * path stays below a folder, renames bad files and deletes leftover temporaries. xfileReadRegular
 * first settles which path a link may lead to, then opens it and checks the descriptor, so type
 * and size are those of the file actually read. XfileLineReader keeps its unread bytes between
 * begin_ and end_: next takes lines out of that window, and fill moves the rest to the front and
 * reads more. open must succeed before next can give lines.
 */
#include "xpl/XfileRead.h"

#include "xpl/Xerr.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void xfrSetWhy(std::string* why, std::string text)
{
    if (why)
        *why = std::move(text);
}

// Hands err back so that a caller can set the reason and return in one statement; errno must be
// read before other calls change it.
int xfrFailed(std::string* why, int err)
{
    xfrSetWhy(why, std::strerror(err));
    return err;
}

// "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".", the current folder.
std::string xfrFolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Empty on failure, with realpath's errno still in place for the caller to read.
std::string xfrRealPath(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return {};
    std::string out(resolved);
    std::free(resolved);
    return out;
}

// The path to open: the file itself, or the target of a link that stays in
// the link's folder. 0 or an XERR.
int xfrPathToOpen(const std::string& path, std::string& target, std::string* why)
{
    struct stat st { };
    if (::lstat(path.c_str(), &st) != 0)
        return xfrFailed(why, errno);
    if (!S_ISLNK(st.st_mode)) {
        target = path;
        return 0;
    }
    target = xfrRealPath(path);
    if (target.empty())
        return xfrFailed(why, errno == ENOENT ? XERR_NOENT : errno);
    // The folder is resolved too: target has every link on its way resolved, so an unresolved
    // folder prefix might not match it.
    const std::string folder = xfrRealPath(xfrFolderOf(path));
    if (folder.empty())
        return xfrFailed(why, errno);
    // The closing slash keeps "/data/ab" from passing as something below "/data/a".
    const std::string prefix = folder == "/" ? folder : folder + "/";
    if (target.compare(0, prefix.size(), prefix) != 0) {
        xfrSetWhy(why, "a link out of its folder");
        return XERR_LOOP;
    }
    return 0;
}

} // namespace

int xfileReadRegular(const std::string& path, std::string* out, int64_t maxBytes, std::string* why)
{
    out->clear();
    std::string target;
    if (const int rc = xfrPathToOpen(path, target, why))
        return rc;
    // O_NONBLOCK: the open of a FIFO without a writer returns at once; the
    // type check below then refuses it. O_NOFOLLOW: a link put in place
    // after the check above is refused, not followed.
    const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP) {
            xfrSetWhy(why, "a link out of its folder");
            return XERR_LOOP;
        }
        return xfrFailed(why, err);
    }
    // Asked of the descriptor, not the path, so that a file swapped in under the name meanwhile
    // cannot change the answer.
    struct stat st { };
    int rc = 0;
    if (::fstat(fd, &st) != 0) {
        rc = xfrFailed(why, errno);
    } else if (!S_ISREG(st.st_mode)) {
        xfrSetWhy(why, "not a regular file");
        rc = XERR_INVAL;
    } else if (st.st_size > maxBytes) {
        xfrSetWhy(why, fmt::format("{} bytes, more than the {} bytes allowed", st.st_size, maxBytes));
        rc = XERR_FBIG;
    } else {
        // Only a hint for the allocation: the loop reads until read returns 0, whatever size was
        // reported.
        out->reserve(static_cast<size_t>(st.st_size));
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                rc = xfrFailed(why, errno);
                break;
            }
            if (n == 0)
                break;
            // A file that grows while it is read is held to the cap as well.
            if (static_cast<int64_t>(out->size()) + n > maxBytes) {
                xfrSetWhy(why, fmt::format("more than the {} bytes allowed", maxBytes));
                rc = XERR_FBIG;
                break;
            }
            out->append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    // A failure midway leaves no partial content with the caller.
    if (rc != 0)
        out->clear();
    return rc;
}

int xfileCheckBelow(const std::string& baseText, const std::string& pathText)
{
    const std::filesystem::path base = std::filesystem::path(baseText).lexically_normal();
    const std::filesystem::path rel
        = std::filesystem::path(pathText).lexically_normal().lexically_relative(base);
    // Both paths are normalised by text alone: with base "/a", "/a/b/../c" leaves "c", "/b" leaves
    // "../b" and "/a" leaves ".". An absolute path against a relative one leaves nothing and is
    // refused too.
    if (baseText.empty() || rel.empty() || *rel.begin() == ".." || *rel.begin() == ".")
        return XERR_PERM;
    // The walk starts with the first part below base, so base itself may be a link.
    std::filesystem::path at = base;
    for (const std::filesystem::path& part : rel) {
        at /= part;
        struct stat st;
        if (::lstat(at.c_str(), &st) != 0)
            return errno == ENOENT ? 0 : errno;
        if (S_ISLNK(st.st_mode))
            return XERR_LOOP;
    }
    return 0;
}

int xfileKeepAside(const std::string& path, std::string* aside)
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis
        = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local {};
    ::localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &local);
    // The milliseconds are padded to three digits, 7 becoming "007", so that the names sort by
    // time. The new name stays in the same folder, which keeps this a plain rename.
    const std::string to = fmt::format("{}.bad-{}{:03}", path, stamp, millis);
    if (::rename(path.c_str(), to.c_str()) != 0)
        return errno;
    if (aside)
        *aside = to;
    return 0;
}

namespace {

bool xfrEndsWithOneOf(const std::string& name, const std::vector<std::string>& endings)
{
    // The name must be longer than the ending: ".json" alone does not match ".json".
    for (const std::string& e : endings)
        if (name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0)
            return true;
    return false;
}

bool xfrAllDigits(const std::string& text)
{
    return !text.empty()
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ".<name>.tmp<pid>-<n>": the pid of its writer, or 0 when it is none.
long xfrJsonTempPid(const std::string& file, const std::vector<std::string>& endings)
{
    // Traced for ".a.json.tmp123-4": tmp is 7 and dash 14, so the pid is the 3 characters from 11,
    // "123", and the name before it is "a.json".
    if (file.size() < 2 || file[0] != '.')
        return 0;
    const size_t tmp = file.rfind(".tmp");
    const size_t dash = file.rfind('-');
    if (tmp == std::string::npos || dash == std::string::npos || dash < tmp)
        return 0;
    const std::string pid = file.substr(tmp + 4, dash - tmp - 4);
    // At most nine digits keep the number within both long and pid_t, so stol cannot throw.
    if (!xfrAllDigits(pid) || !xfrAllDigits(file.substr(dash + 1))
        || !xfrEndsWithOneOf(file.substr(1, tmp - 1), endings) || pid.size() > 9)
        return 0;
    return std::stol(pid);
}

// "<name>.XXXXXX" of a file of one of the endings.
bool xfrIsSaveFileTemp(const std::string& file, const std::vector<std::string>& endings)
{
    // Eight is the shortest fit: one character, the dot and six more. In "a.json.Ab12Cd" the dot
    // is at 13 - 7 = 6.
    if (file.size() < 8 || file[file.size() - 7] != '.')
        return false;
    const std::string tail = file.substr(file.size() - 6);
    return std::all_of(tail.begin(), tail.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c));
    }) && xfrEndsWithOneOf(file.substr(0, file.size() - 7), endings);
}

} // namespace

int xfileRemoveStaleTemps(
    const std::string& folder, const std::vector<std::string>& endings, int minAgeSeconds)
{
    std::error_code ec;
    int removed = 0;
    const auto now = std::filesystem::file_time_type::clock::now();
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        // is_regular_file follows links, so a link to a regular file has to be ruled out
        // separately.
        if (!entry.is_regular_file(ec) || entry.is_symlink(ec))
            continue;
        const std::string file = entry.path().filename().string();
        bool stale = false;
        if (const long pid = xfrJsonTempPid(file, endings)) {
            // Signal 0 sends nothing and only tests for the process. EPERM means that it exists
            // under another user, so only ESRCH makes the file stale.
            stale = ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
        } else if (xfrIsSaveFileTemp(file, endings)) {
            const auto written = entry.last_write_time(ec);
            stale = !ec && now - written > std::chrono::seconds(minAgeSeconds);
        }
        if (stale && std::filesystem::remove(entry.path(), ec))
            ++removed;
    }
    return removed;
}

// ---- XfileLineReader -----------------------------------------------------------------

namespace {

// What a read asks for at least: lines far shorter than the limit cost one
// read for many of them.
constexpr size_t kLineChunk = 16 * 1024;

} // namespace

// Room for a full line, its LF and one chunk: 4096 gives 4096 + 1 + 16384 = 20481 bytes. As next
// calls fill with at most maxLine_ bytes kept, read is never asked for 0 bytes, whose result would
// look like the end of the file.
XfileLineReader::XfileLineReader(size_t maxLine)
    : maxLine_(maxLine)
    , capacity_(maxLine + 1 + kLineChunk)
    , buffer_(std::make_unique_for_overwrite<char[]>(capacity_))
{
}

XfileLineReader::~XfileLineReader()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int XfileLineReader::open(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat st { };
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (S_ISDIR(st.st_mode))
        err = XERR_ISDIR;
    else if (!S_ISREG(st.st_mode))
        err = XERR_INVAL;
    if (err != 0) {
        ::close(fd);
        return err;
    }
    // The old file is closed only now, so a failed open leaves the reader on it at its old
    // position.
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
    begin_ = end_ = 0;
    ended_ = false;
    error_ = 0;
    return 0;
}

// Both the end and an error stick until the next successful open; a reader without a file reports
// XERR_BADF.
bool XfileLineReader::fill()
{
    if (ended_ || error_ != 0 || fd_ < 0) {
        if (fd_ < 0 && error_ == 0)
            error_ = XERR_BADF;
        return false;
    }
    if (begin_ > 0) {
        // What is left moves to the front: the buffer never grows.
        std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_.get() + end_, capacity_ - end_);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error_ = errno;
            return false;
        }
        if (n == 0) {
            ended_ = true;
            return false;
        }
        end_ += static_cast<size_t>(n);
        return true;
    }
}

// Searches the window for an LF and refills until one turns up. The view in line_ points into the
// buffer, which the next fill may shift, hence its short life.
XfileLineReader::Result XfileLineReader::next()
{
    line_ = {};
    length_ = 0;
    bool skipping = false; // in a line too long to hold: its bytes are only counted
    for (;;) {
        const char* start = buffer_.get() + begin_;
        const auto* nl = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
        if (nl) {
            const auto len = static_cast<size_t>(nl - start);
            length_ += len;
            begin_ += len + 1;
            // The buffer holds more than maxLine_ bytes, so a line can be complete in it and still
            // be too long.
            if (skipping || len > maxLine_)
                return Long;
            line_ = std::string_view(start, len);
            return Line;
        }
        // The bytes are counted and dropped to make room; the search then goes on for the LF that
        // ends this line.
        if (end_ - begin_ > maxLine_) {
            // No line end within the limit: the line is too long to hold.
            skipping = true;
            length_ += end_ - begin_;
            begin_ = end_;
        }
        if (!fill()) {
            if (error_ != 0)
                return Error;
            // The last line of a file that does not end with a line end.
            const size_t len = end_ - begin_;
            // Nothing left after the last LF is the end, not an empty line. A long line whose
            // bytes were all dropped already must still be reported once.
            if (len == 0)
                return skipping ? Long : End;
            length_ += len;
            line_ = skipping ? std::string_view() : std::string_view(buffer_.get() + begin_, len);
            begin_ = end_;
            return skipping ? Long : Line;
        }
    }
}
