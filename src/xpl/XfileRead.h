#pragma once
// The one reader of the product's own files: schemes, macro files, their
// logs and schedules, and every other file the player reads whole. A file
// that another process or the user put there may be anything, so the reader
// takes only what it can finish:
// - a regular file only: it is opened without blocking (a FIFO or a device
//   never holds up the open) and checked with fstat before a byte is read;
// - a symbolic link only when its target lies in the link's own folder or
//   below it (a link to /dev/zero or to another user's file is refused);
// - at most a named number of bytes (XFILE_READ_MAX_BYTES unless the caller
//   names its own cap); a larger file is refused, not cut.
// Nothing here throws or logs: the caller logs the reason text under its own
// tag, and decides whether the file goes aside (xfileKeepAside).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The largest file read when the caller names no cap of its own.
inline constexpr int64_t XFILE_READ_MAX_BYTES = 16 << 20;

// Reads the whole file at path into out (emptied first). 0; XERR_NOENT when
// nothing is there (also a dangling link); XERR_LOOP for a link out of its
// folder; XERR_INVAL for anything but a regular file; XERR_FBIG for a file
// larger than maxBytes; else the errno of the failed open or read. why, when
// given, gets a short reason for a log line ("not a regular file", ...).
int xfileReadRegular(const std::string& path, std::string* out, int64_t maxBytes = XFILE_READ_MAX_BYTES,
    std::string* why = nullptr);

// Reads a file line by line through a buffer of a fixed size: however long
// a line of the file is, no more than maxLine of its bytes are ever held, so
// that a file of any size costs the reader the same memory.
//
//     XfileLineReader reader(4096);
//     if (reader.open(path) == 0)
//         while (reader.next() == XfileLineReader::Line) ... reader.line() ...
class XfileLineReader {
public:
    enum Result {
        Line, // line(): the line without its LF, at most maxLine bytes
        Long, // a line of more than maxLine bytes: skipped unread, length() counts it
        End, // the file has ended
        Error, // a read failed: error()
    };
    explicit XfileLineReader(size_t maxLine);
    ~XfileLineReader();
    XfileLineReader(const XfileLineReader&) = delete;
    XfileLineReader& operator=(const XfileLineReader&) = delete;

    // Opens path: a regular file only (a link followed), a FIFO or a device
    // refused without blocking (XERR_INVAL). 0 or the open's XERR.
    int open(const std::string& path);
    // The next line; after End or Error, the same again.
    Result next();
    // The line of the last Line, valid until the next call.
    std::string_view line() const { return line_; }
    // The length of the last line in bytes, without its LF.
    uint64_t length() const { return length_; }
    int error() const { return error_; }

private:
    // Reads more after the bytes kept; false at the end or on an error.
    bool fill();

    size_t maxLine_;
    int fd_ = -1;
    size_t capacity_; // of buffer_, which is never cleared (only what a read filled is looked at)
    std::unique_ptr<char[]> buffer_;
    size_t begin_ = 0, end_ = 0; // the bytes read and not handed out yet
    bool ended_ = false;
    int error_ = 0;
    std::string_view line_;
    uint64_t length_ = 0;
};

// Whether path may be used as a file or folder below base, where a shared
// folder's contents may be anything: 0 when path lies strictly below base
// and neither it nor any folder between them is a symbolic link (a part not
// there yet ends the walk: 0); XERR_PERM when base is empty or path is not
// below it ("..", base itself); XERR_LOOP for a link on the way; else the
// errno of a failed lstat.
int xfileCheckBelow(const std::string& base, const std::string& path);

// Keeps an unusable file for the user: renames it to "<path>.bad-<local time
// yyyyMMddTHHmmssmmm>" (a link itself, never its target). 0 and the new path
// in aside, or the rename's errno.
int xfileKeepAside(const std::string& path, std::string* aside = nullptr);

// A temporary of a save that may still be at it is younger than this.
inline constexpr int XFILE_STALE_TEMP_AGE_S = 600;

// Removes what saves killed midway left in folder (not below it), for files
// whose names end in one of endings (".json", ".cfg"): xjsonWriteToFile's
// ".<name>.tmp<pid>-<n>" whose process is gone, and QSaveFile's
// "<name>.XXXXXX" (six letters or digits) last written more than
// minAgeSeconds ago, since a save of another running process may be at it.
// Regular files only; never a link. The number removed.
int xfileRemoveStaleTemps(const std::string& folder, const std::vector<std::string>& endings,
    int minAgeSeconds = XFILE_STALE_TEMP_AGE_S);
