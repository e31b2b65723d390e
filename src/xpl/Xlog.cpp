// Default logger: one line a message, written by the logging thread itself
// with one write() on a handle opened for appending, so lines of different
// threads never mix. The log file handle and the identity text are replaced
// while other threads write; both live in a SwapCell (below) so that a line
// uses either the old or the new value whole and the old handle is closed
// only after the last write through it has finished.
#include "xpl/Xlog.h"

#include "xpl/Xerr.h"
#include "xpl/Xfile.h"
#include "xpl/XlogEscape.h"
#include "xpl/XlogThin.h"
#include "xpl/Xstr.h"
#include "xpl/Xtime.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unistd.h>

#include <fmt/format.h>

namespace {

constexpr int kBufferSize = 4096;
// The head and the message are each formatted so that they end at index
// kLineMax at the latest, leaving room for the new line and the zero.
constexpr int kBound = XLOG_LINE_MAX + 1;

const char* const kTags[XLOG_MOD_COUNT] = {
#define XLOG_MODULE_TAG(tag) #tag,
    XLOG_MODULES(XLOG_MODULE_TAG)
#undef XLOG_MODULE_TAG
};
const uint8_t kTagLengths[XLOG_MOD_COUNT] = {
#define XLOG_MODULE_TAG_LENGTH(tag) sizeof(#tag) - 1,
    XLOG_MODULES(XLOG_MODULE_TAG_LENGTH)
#undef XLOG_MODULE_TAG_LENGTH
};
constexpr int kLevelCount = 5;
const char* const kLetters[kLevelCount] = { "E", "W", "I", "D", "V" };
const char* const kBuiltInLevels = "*:I XMEM:D";

// A value that any thread reads without a lock while one updater at a time
// replaces it. There are two slots; a reader registers in the current slot
// and re-checks that it is still current before it uses the value. An update
// fills the spare slot, makes it current and then waits until the readers of
// the old slot have left, so the old value it hands back is unused.
template <typename T> class SwapCell {
public:
    constexpr explicit SwapCell(T initial)
        : values_ { initial, initial }
    {
    }

    template <typename F> auto read(F&& use)
    {
        for (;;) {
            const int slot = current_.load();
            users_[slot].count.fetch_add(1);
            if (current_.load() == slot) {
                auto result = use(values_[slot].load());
                users_[slot].count.fetch_sub(1);
                return result;
            }
            users_[slot].count.fetch_sub(1);
        }
    }

    // Callers serialise exchanges.
    T exchange(T value)
    {
        const int old = current_.load();
        const int spare = 1 - old;
        values_[spare].store(value);
        current_.store(spare);
        for (int spins = 0; users_[old].count.load() != 0; ++spins) {
            if (spins < 64)
                sched_yield();
            else
                usleep(100);
        }
        return values_[old].load();
    }

private:
    struct alignas(64) Users {
        std::atomic<int> count { 0 };
    };
    std::atomic<T> values_[2];
    std::atomic<int> current_ { 0 };
    Users users_[2];
};

// Module levels: 0 ("E") for every module until the logger is initialised.
std::atomic<int> gLevels[XLOG_MOD_COUNT];
std::atomic<bool> gShowFile { false };
std::atomic<bool> gShowFunction { false };
std::atomic<bool> gShowLine { false };
// The zone suffix ("+HHMM"/"-HHMM"), packed into one word with its length in
// the last byte, so that readers never see half of it; empty until the logger
// is initialised.
std::atomic<uint64_t> gZoneSuffix { 0 };

constinit SwapCell<int> gFile { XFILE_INVALID_HANDLE };
constinit SwapCell<const std::string*> gIdent { nullptr }; // null: empty text
std::atomic<unsigned> gIdentGeneration { 1 }; // bumped after each change of gIdent

XlogFuncs gFuncs = { xlogIsEnabled, xlogWrite };

// Rotation and path state; allocated once and never freed, so the detached
// rotation thread may run until the process ends.
struct Control {
    std::mutex mutex; // guards the fields below and serialises file exchanges
    std::string path;
    int64_t intervalMs = XLOG_ROTATION_INTERVAL_MS;
    unsigned intervalGeneration = 0;
    bool threadStarted = false;
    std::condition_variable wake;
    std::mutex identMutex; // serialises identity exchanges
};

Control& control()
{
    static Control* c = new Control;
    return *c;
}

// The log file's size as this process wrote it: the size it had when it was
// opened, and every line written to it since. A line that takes it to
// XLOG_ROTATION_SIZE rotates the file at once (rotateFromWriter), so that a
// flood of lines cannot grow the log by gigabytes between the rotation
// thread's checks.
std::atomic<int64_t> gFileBytes { 0 };

// Set while this thread holds control().mutex: a line it writes meanwhile
// (a failed flush or close) leaves the rotation alone.
thread_local bool tHoldsControl = false;

// control().mutex, taken (or, with std::try_to_lock, tried), and marked as
// held by this thread.
class ControlLock {
public:
    ControlLock()
        : lock_(control().mutex)
    {
        tHoldsControl = true;
    }
    explicit ControlLock(std::try_to_lock_t)
        : lock_(control().mutex, std::try_to_lock)
    {
        tHoldsControl = lock_.owns_lock();
    }
    ~ControlLock()
    {
        if (lock_.owns_lock())
            tHoldsControl = false;
    }
    ControlLock(const ControlLock&) = delete;
    ControlLock& operator=(const ControlLock&) = delete;

    bool held() const { return lock_.owns_lock(); }
    std::unique_lock<std::mutex>& lock() { return lock_; }

private:
    std::unique_lock<std::mutex> lock_;
};

// Process and thread ids of the calling thread as a line shows them
// (" <pid> <tid> ", each padded to five), cached; a fork makes every thread of
// the child format them again.
std::atomic<unsigned> gForkGeneration { 1 };
struct ThreadIds {
    unsigned generation = 0;
    int length = 0;
    char text[48] = {};
};
thread_local ThreadIds tIds;

const ThreadIds& threadIds()
{
    ThreadIds& t = tIds;
    const unsigned generation = gForkGeneration.load(std::memory_order_acquire);
    if (t.generation != generation) {
        static const bool registered
            = pthread_atfork(nullptr, nullptr, [] { gForkGeneration.fetch_add(1); }) == 0;
        (void)registered;
        const auto r = fmt::format_to_n(t.text, sizeof(t.text) - 1, " {:<5} {:<5} ",
            static_cast<int>(getpid()), static_cast<long>(gettid()));
        t.length = static_cast<int>(std::min(r.size, sizeof(t.text) - 1));
        t.generation = generation;
    }
    return t;
}

// "%Y-%m-%d %H:%M:%S" of the current local second, formatted once a second
// per thread.
struct SecondText {
    int64_t localSec = INT64_MIN;
    size_t length = 0;
    char text[32] = {};
};
thread_local SecondText tSecond;

// Room for a time stamp and its zero.
constexpr size_t kStampSize = sizeof(SecondText::text) + 16;

// Writes the time stamp ("2024-03-01 12:34:56.789+0100") and a zero into out
// (kStampSize bytes); its length. Only the milliseconds are formatted on each
// call: the second's text is the thread's, the zone suffix the logger's.
int formatStamp(char* out)
{
    const int64_t now = xtimeNowUs();
    int64_t sec = now / 1000000;
    int64_t sub = now % 1000000;
    if (sub < 0) {
        sub += 1000000;
        --sec;
    }
    SecondText& second = tSecond;
    if (second.localSec != sec) {
        second.length
            = xtimeStrftime(second.text, sizeof(second.text), "%Y-%m-%d %H:%M:%S", xtimeSecToUs(sec));
        second.localSec = sec;
    }
    char* p = out;
    memcpy(p, second.text, second.length);
    p += second.length;
    const int ms = static_cast<int>(sub / 1000);
    *p++ = '.';
    *p++ = static_cast<char>('0' + ms / 100);
    *p++ = static_cast<char>('0' + ms / 10 % 10);
    *p++ = static_cast<char>('0' + ms % 10);
    const uint64_t packed = gZoneSuffix.load(std::memory_order_relaxed);
    char zone[8];
    memcpy(zone, &packed, 8);
    const size_t zoneLength = std::min<size_t>(static_cast<uint8_t>(zone[7]), 7);
    memcpy(p, zone, zoneLength);
    p += zoneLength;
    *p = 0;
    return static_cast<int>(p - out);
}

const char* baseName(const char* path)
{
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/')
            base = p + 1;
    return base;
}

// "virtual void ns::Cls::fn(int) const" -> "ns::Cls::fn": the qualified name
// inside a compiler's pretty function text; a plain name stays as it is.
std::string qualifiedName(const char* pretty)
{
    const std::string_view text(pretty ? pretty : "");
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '(' && depth == 0 && text.substr(i).rfind("(anonymous namespace)", 0) != 0)
            return std::string(text.substr(start, i - start));
        if (c == '<' || c == '(')
            ++depth;
        else if ((c == '>' || c == ')') && depth > 0)
            --depth;
        else if (c == ' ' && depth == 0)
            start = i + 1;
    }
    return std::string(text.substr(start));
}

const char* tagOf(int module) { return static_cast<unsigned>(module) < XLOG_MOD_COUNT ? kTags[module] : "?"; }

const char* letterOf(int level) { return static_cast<unsigned>(level) < kLevelCount ? kLetters[level] : "?"; }

// Appends to a line of length n, keeping it within the bound.
void appendBounded(char* buffer, int& n, const char* format, ...) __attribute__((format(printf, 3, 4)));
void appendBounded(char* buffer, int& n, const char* format, ...)
{
    if (n >= XLOG_LINE_MAX)
        return;
    va_list args;
    va_start(args, format);
    const int r = vsnprintf(buffer + n, static_cast<size_t>(kBound - n + 1), format, args);
    va_end(args);
    if (r < 0)
        buffer[n] = 0;
    else
        n = r >= kBound - n ? XLOG_LINE_MAX : n + r;
}

// Makes fd the log file handle for path and closes the previous handle once
// no write uses it any more. Called with control().mutex held.
int exchangeFile(const std::string& path, int fd)
{
    control().path = path;
    int64_t size = 0;
    if (fd != XFILE_INVALID_HANDLE) {
        XfileHandle h = fd;
        if (xfileGetSize(&h, &size) != 0)
            size = 0;
    }
    gFileBytes.store(size, std::memory_order_relaxed);
    XfileHandle old = gFile.exchange(fd);
    return old == XFILE_INVALID_HANDLE ? 0 : xfileClose(&old);
}

// Rotates the log file when it has reached XLOG_ROTATION_SIZE (the rotation
// thread's check, and a writer's); control().mutex held. The error of closing
// the old handle in *closeError.
bool rotateHeld(int* closeError)
{
    const std::string path = control().path;
    if (path.empty())
        return false;
    int64_t size = 0;
    if (xfileGetSizeByPath(path, &size) != 0)
        size = 0;
    if (size < XLOG_ROTATION_SIZE) {
        // Smaller than the lines written make it (another process moved the
        // file away): its own size from now on.
        gFileBytes.store(size, std::memory_order_relaxed);
        return false;
    }
    // Lines written from here to the exchange land in the ".1" file.
    xfileMove(path + ".1", path + ".2");
    xfileMove(path, path + ".1");
    XfileHandle fd;
    if (xfileOpen(&fd, path, XFILE_MODE_APPEND) != 0)
        XFATAL(XLOG_MOD_XLOG);
    *closeError = exchangeFile(path, fd);
    return true;
}

void logCloseError(int err)
{
    if (err)
        XLOGE(XLOG_MOD_XLOG, "xfileClose failed, err = {} [{}]", err, xerrToString(err));
}

// A line took the file to its rotation size: it is rotated now, by this
// writer, unless another thread holds the logger's lock (a rotation or a
// change of path under way: the next line over the size tries again).
__attribute__((noinline)) void rotateFromWriter()
{
    if (tHoldsControl)
        return;
    int err = 0;
    {
        ControlLock lock(std::try_to_lock);
        if (!lock.held() || !rotateHeld(&err))
            return;
    }
    logCloseError(err);
}

void rotationLoop()
{
    Control& c = control();
    for (;;) {
        xlogRotateCheck();
        ControlLock lock;
        const unsigned generation = c.intervalGeneration;
        c.wake.wait_for(lock.lock(), std::chrono::milliseconds(c.intervalMs),
            [&] { return c.intervalGeneration != generation; });
    }
}

} // namespace

XlogFuncs& xlogGetFuncs() { return gFuncs; }

int xlogLibInit(const XlogFuncs* external, const std::string& path)
{
    if (external) {
        gFuncs = *external;
        XLOGD(XLOG_MOD_XLOG, "xlog inited using logger");
        return 0;
    }
    if (!path.empty()) {
        XfileHandle fd;
        const int err = xfileOpen(&fd, path, XFILE_MODE_APPEND);
        if (err) {
            XLOGE(XLOG_MOD_XLOG, "cannot open log file {}, err = {} [{}]", path, err, xerrToString(err));
            XFATAL(XLOG_MOD_XLOG);
        }
        const ControlLock lock;
        exchangeFile(path, fd);
    }
    for (auto& level : gLevels)
        level.store(XLOG_LEVEL_I, std::memory_order_relaxed);
    xlogSetLevels(kBuiltInLevels);

    // Zone suffix from the local and UTC time of one moment; an offset of
    // zero is written with the minus sign.
    const int64_t local = xtimeNowUs();
    const int64_t utc = xtimeLocalToUtc(local);
    char text[8] = {};
    const bool ahead = local - utc >= 1;
    text[0] = ahead ? '+' : '-';
    const size_t hours = xtimeStrftime(text + 1, sizeof(text) - 1, "%H%M", ahead ? local - utc : utc - local);
    text[7] = static_cast<char>(1 + std::min<size_t>(hours, 6));
    uint64_t packed = 0;
    memcpy(&packed, text, 8);
    gZoneSuffix.store(packed, std::memory_order_relaxed);

    XLOGD(XLOG_MOD_XLOG, "xlog lib init done.");
    return 0;
}

void xlogRotationThreadInit()
{
    Control& c = control();
    const ControlLock lock;
    if (c.threadStarted)
        return;
    std::thread(rotationLoop).detach();
    c.threadStarted = true;
}

void xlogSetRotationIntervalMs(int64_t milliseconds)
{
    Control& c = control();
    {
        const ControlLock lock;
        c.intervalMs = milliseconds > 0 ? milliseconds : 1;
        ++c.intervalGeneration;
    }
    c.wake.notify_all();
}

bool xlogRotateCheck()
{
    int err = 0;
    {
        ControlLock lock;
        if (!rotateHeld(&err))
            return false;
    }
    logCloseError(err);
    return true;
}

int xlogSetLevels(const std::string& spec)
{
    XLOGD(XLOG_MOD_XLOG, "Change log levels with: {}", spec);
    for (const std::string& item : xstrSplit(spec, " ")) {
        const std::vector<std::string> parts = xstrSplit(item, ":");
        if (parts.size() != 2)
            return XERR_INVAL;
        // Only the first character of the level part counts, case-sensitively.
        int level = -1;
        for (int l = 0; l < kLevelCount; ++l) {
            if (parts[1].c_str()[0] == kLetters[l][0]) {
                level = l;
                break;
            }
        }
        if (level < 0)
            return XERR_INVAL;
        const bool all = parts[0] == "*";
        for (int m = 0; m < XLOG_MOD_COUNT; ++m)
            if (all || parts[0] == kTags[m])
                gLevels[m].store(level, std::memory_order_relaxed);
    }
    return 0;
}

void xlogSetIdent(const std::string& text)
{
    std::lock_guard lock(control().identMutex);
    const std::string* old = gIdent.exchange(text.empty() ? nullptr : new std::string(text));
    gIdentGeneration.fetch_add(1, std::memory_order_release);
    delete old;
}

int xlogSetPath(const std::string& path)
{
    if (path.empty())
        return 0;
    XfileHandle fd;
    const int err = xfileOpen(&fd, path, XFILE_MODE_APPEND);
    if (err)
        return err;
    const ControlLock lock;
    exchangeFile(path, fd);
    return 0;
}

void xlogCloseFile()
{
    const ControlLock lock;
    exchangeFile(std::string(), XFILE_INVALID_HANDLE);
}

void xlogSetOptions(bool showFile, bool showFunction, bool showLine)
{
    gShowFile.store(showFile, std::memory_order_relaxed);
    gShowFunction.store(showFunction, std::memory_order_relaxed);
    gShowLine.store(showLine, std::memory_order_relaxed);
}

int xlogFormatTime(char* buffer, int size)
{
    char stamp[kStampSize];
    formatStamp(stamp);
    return xstrSnprintf(buffer, size > 0 ? static_cast<size_t>(size) : 0, "%s", stamp);
}

int xlogIsEnabled(int module, int level)
{
    if (static_cast<unsigned>(module) >= XLOG_MOD_COUNT)
        return 0;
    return gLevels[module].load(std::memory_order_relaxed) >= level;
}

namespace {

// The identity text as this thread last copied it; a change of the text
// (gIdentGeneration) makes every thread copy it again. A text too long for the
// copy is read from gIdent on every line.
struct IdentCopy {
    unsigned generation = 0;
    bool fits = true;
    size_t length = 0;
    char text[192];
};
thread_local IdentCopy tIdent;

template <typename F> void withIdent(F&& use)
{
    IdentCopy& c = tIdent;
    const unsigned generation = gIdentGeneration.load(std::memory_order_acquire);
    if (c.generation != generation) {
        gIdent.read([&](const std::string* ident) {
            c.fits = !ident || ident->size() <= sizeof(c.text);
            c.length = c.fits && ident ? ident->size() : 0;
            if (c.length > 0)
                memcpy(c.text, ident->data(), c.length);
            return 0;
        });
        c.generation = generation;
    }
    if (c.fits) {
        use(std::string_view(c.text, c.length));
        return;
    }
    gIdent.read([&](const std::string* ident) {
        use(ident ? std::string_view(*ident) : std::string_view());
        return 0;
    });
}

// Appends the file, function and line when shown.
int formatOptions(char* buffer, int n, const char* file, const char* function, int line)
{
    if (gShowFile.load(std::memory_order_relaxed))
        appendBounded(buffer, n, "%s ", baseName(file ? file : ""));
    if (gShowFunction.load(std::memory_order_relaxed))
        appendBounded(buffer, n, "%s ", function ? function : "");
    if (gShowLine.load(std::memory_order_relaxed))
        appendBounded(buffer, n, "%d | ", line);
    return n;
}

// Writes the head of a line ("<stamp> <pid> <tid> <TAG> <ident> <L>: ", and
// file, function and line when shown) into buffer (kBufferSize bytes); its
// length, at most XLOG_LINE_MAX. Copied together from cached pieces, with no
// format to parse: the head is most of what a line costs besides its write().
int formatHead(char* buffer, int level, int module, const char* file, const char* function, int line)
{
    // The fields before the identity take fewer than 128 characters.
    size_t n = static_cast<size_t>(formatStamp(buffer));
    const ThreadIds& ids = threadIds();
    memcpy(buffer + n, ids.text, static_cast<size_t>(ids.length));
    n += static_cast<size_t>(ids.length);
    const bool known = static_cast<unsigned>(module) < XLOG_MOD_COUNT;
    const char* tag = known ? kTags[module] : "?";
    const size_t tagLength = known ? kTagLengths[module] : 1;
    memcpy(buffer + n, tag, tagLength);
    n += tagLength;
    for (size_t k = tagLength; k < 6; ++k)
        buffer[n++] = ' ';
    buffer[n++] = ' ';

    // A head longer than a line is cut like a message.
    size_t whole = n;
    const auto append = [&](std::string_view text) {
        constexpr auto bound = static_cast<size_t>(kBound);
        const size_t k = n < bound ? std::min(text.size(), bound - n) : 0;
        memcpy(buffer + n, text.data(), k);
        n += k;
        whole += text.size();
    };
    withIdent(append);
    const char tail[] = { ' ', letterOf(level)[0], ':', ' ' };
    append(std::string_view(tail, sizeof(tail)));
    n = whole >= static_cast<size_t>(kBound) ? static_cast<size_t>(XLOG_LINE_MAX) : whole;
    buffer[n] = 0;
    return formatOptions(buffer, static_cast<int>(n), file, function, line);
}

// The messages most lines carry, "{}" fields (and "{{", "}}") of integers,
// truth values, characters and strings, written as fmt writes them but
// without fmt's parsing of the format string: the first room characters into
// out, and the whole message's length into size. False, with out left in any
// state, for anything else (a field with options such as "{:>8}" or "{:x}",
// a number with a fraction, a pointer, a type of the caller's), which fmt
// then formats.
bool formatPlain(char* out, size_t room, fmt::string_view format, const fmt::format_args& args, size_t* size)
{
    size_t n = 0;
    const auto put = [&](const char* text, size_t length) {
        if (n < room)
            memcpy(out + n, text, std::min(length, room - n));
        n += length;
    };
    int next = 0;
    const char* p = format.data();
    const char* const end = p + format.size();
    while (p < end) {
        // The next brace, found by memchr (which looks at many bytes at a time).
        const auto* open = static_cast<const char*>(memchr(p, '{', static_cast<size_t>(end - p)));
        const char* text = open ? open : end;
        const auto* close = static_cast<const char*>(memchr(p, '}', static_cast<size_t>(text - p)));
        const char* brace = close ? close : text;
        put(p, static_cast<size_t>(brace - p));
        if (brace == end)
            break;
        if (brace + 1 < end && brace[1] == brace[0]) { // "{{" or "}}"
            put(brace, 1);
            p = brace + 2;
            continue;
        }
        if (*brace == '}' || brace + 1 == end || brace[1] != '}')
            return false;
        bool plain = true;
        fmt::visit_format_arg(
            [&](auto value) {
                using T = decltype(value);
                if constexpr (std::is_same_v<T, bool>) {
                    put(value ? "true" : "false", value ? 4 : 5);
                } else if constexpr (std::is_same_v<T, char>) {
                    put(&value, 1);
                } else if constexpr (
                    std::is_same_v<T,
                        int> || std::is_same_v<T, unsigned> || std::is_same_v<T, long long> || std::is_same_v<T, unsigned long long>) {
                    const fmt::format_int text(value);
                    put(text.data(), text.size());
                } else if constexpr (std::is_same_v<T, const char*>) {
                    if (value)
                        put(value, strlen(value));
                    else
                        plain = false;
                } else if constexpr (std::is_same_v<T, fmt::string_view>) {
                    put(value.data(), value.size());
                } else {
                    plain = false;
                }
            },
            args.get(next++));
        if (!plain)
            return false;
        p = brace + 2;
    }
    *size = n;
    return true;
}

// The line of length n, whose message starts at head, from its first control
// on (at first), made one line: a zero byte ends the message, as it ends a
// "%s" argument; a line feed that ends it is the line's own end; every other
// control (xlogEscape's list but the tab, a zero byte of the head too) is
// written as its escape, a backslash as it is. The line then keeps its first
// XLOG_LINE_MAX characters, never part of an escape. Its new length, without
// the line's own end.
__attribute__((noinline)) int escapeLine(char* buffer, int head, int n, size_t first)
{
    const size_t message = std::max(first, static_cast<size_t>(head));
    const auto* zero
        = static_cast<const char*>(memchr(buffer + message, 0, static_cast<size_t>(n) - message));
    size_t end = zero ? static_cast<size_t>(zero - buffer) : static_cast<size_t>(n);
    if (end > first && buffer[end - 1] == '\n')
        --end;
    char rest[kBufferSize];
    const std::string_view text(rest, end - first);
    memcpy(rest, buffer + first, text.size());
    constexpr auto kMax = static_cast<size_t>(XLOG_LINE_MAX);
    size_t out = first;
    for (size_t p = 0; p < text.size();) {
        size_t control = xlogControlLength(text, p, true);
        if (control == 0) {
            const size_t run = xlogFindControl(text.substr(p), true);
            const size_t kept = std::min(run, kMax - out);
            memcpy(buffer + out, rest + p, kept);
            out += kept;
            p += run;
            if (kept < run)
                break;
            continue;
        }
        for (; control > 0 && out + 4 <= kMax; --control, ++p, out += 4)
            xlogEscapeByte(buffer + out, static_cast<unsigned char>(text[p]));
        if (control > 0)
            break;
    }
    return static_cast<int>(out);
}

// Ends the line of length n, whose message starts at head, with its line
// feed, made one line (escapeLine), and writes it to the log file (stdout
// without one); the byte count written.
int writeLine(char* buffer, int head, int n)
{
    const size_t first = xlogFindControl(std::string_view(buffer, static_cast<size_t>(n)), true);
    if (first < static_cast<size_t>(n))
        n = escapeLine(buffer, head, n, first);
    buffer[n++] = '\n';
    buffer[n] = 0;

    constexpr int kUseStdout = INT_MIN;
    const int written = gFile.read([&](int fd) {
        if (fd == XFILE_INVALID_HANDLE)
            return kUseStdout;
        XfileHandle handle = fd;
        int64_t count = 0;
        return xfileWrite(&handle, buffer, n, &count) == 0 ? static_cast<int>(count) : 0;
    });
    if (written != kUseStdout) {
        if (gFileBytes.fetch_add(written, std::memory_order_relaxed) + written >= XLOG_ROTATION_SIZE)
            rotateFromWriter();
        return written;
    }
    return static_cast<int>(fwrite(buffer, 1, static_cast<size_t>(n), stdout));
}

// A log line leaves errno as it found it: callers log a failure and then
// hand errno on to theirs.
class KeepErrno {
public:
    KeepErrno()
        : mErrno(errno)
    {
    }
    ~KeepErrno() { errno = mErrno; }
    KeepErrno(const KeepErrno&) = delete;
    KeepErrno& operator=(const KeepErrno&) = delete;

private:
    const int mErrno;
};

} // namespace

int xlogWrite(
    int level, int module, const char* file, const char* function, int line, const char* format, ...)
{
    const KeepErrno keep;
    char buffer[kBufferSize];
    const int head = formatHead(buffer, level, module, file, function, line);
    int n = head;
    if (n < XLOG_LINE_MAX) {
        va_list args;
        va_start(args, format);
        const int r = vsnprintf(buffer + n, static_cast<size_t>(kBound - n + 1), format, args);
        va_end(args);
        if (r >= kBound - n)
            n = XLOG_LINE_MAX; // cut
        else if (r > 0)
            n += r;
        // r < 0: a message that cannot be formatted is left out.
    }
    return writeLine(buffer, head, n);
}

void xlogWriteV(int level, int module, const char* file, const char* function, int line,
    fmt::string_view format, fmt::format_args args)
{
    const KeepErrno keep;
    // A line of a thread that serves outsiders: thinned by its site.
    if (xlogThinThreadOn()) {
        xlogThinSiteWriteV({ module, level, file, function, line }, format, args);
        return;
    }
    const XlogFuncs& funcs = xlogGetFuncs();
    if (funcs.write == xlogWrite) {
        // The default logger: the message is formatted straight into the
        // line, once, not into a text that a "%s" then copies again.
        char buffer[kBufferSize];
        const int head = formatHead(buffer, level, module, file, function, line);
        int n = head;
        if (n < XLOG_LINE_MAX) {
            const size_t room = static_cast<size_t>(kBound - n);
            size_t size = 0;
            if (!formatPlain(buffer + n, room, format, args, &size))
                size = fmt::vformat_to_n(buffer + n, room, format, args).size;
            // (A zero byte in it ends it: writeLine.)
            n = size >= room ? XLOG_LINE_MAX : n + static_cast<int>(size); // cut
        }
        writeLine(buffer, head, n);
        return;
    }
    fmt::memory_buffer text;
    fmt::vformat_to(fmt::appender(text), format, args);
    text.push_back('\0');
    funcs.write(level, module, file, function, line, "%s", text.data());
}

const char* xlogModuleTag(int module) { return tagOf(module); }

int xlogModuleLevel(int module)
{
    return static_cast<unsigned>(module) < XLOG_MOD_COUNT ? gLevels[module].load(std::memory_order_relaxed)
                                                          : 0;
}

void xlogFatal(int module, const char* file, int line, const char* function)
{
    const std::string name = qualifiedName(function);
    xlogGetFuncs().write(XLOG_LEVEL_E, module, file, name.c_str(), line, "FATAL: DEBUG BREAK: %s:%d %s()",
        file, line, name.c_str());
    fflush(stdout);
    abort();
}

void xlogException(int module, const char* file, int line, const char* function)
{
    if (xlogGetFuncs().isEnabled(module, XLOG_LEVEL_E))
        xlogGetFuncs().write(
            XLOG_LEVEL_E, module, file, function, line, "EXCEPTION: %s:%d %s()", file, line, function);
}
