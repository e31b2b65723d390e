#include "xpl/Xsem.h"

#include "xpl/Xerr.h"
#include "xpl/Xlog.h"
#include "xpl/Xmutex.h"
#include "xpl/Xroot.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

// The slots this process holds, by the semaphore's stem: (slot, open file).
// Units belong to the process, so the table outlives every object.
struct HeldTable {
    std::mutex m;
    std::unordered_map<std::string, std::vector<std::pair<uint32_t, int>>> held;
};

HeldTable& heldTable()
{
    static HeldTable* t = new HeldTable; // never destroyed: units stay until the process ends
    return *t;
}

constexpr size_t kCountTextMax = 16;

// Reads the count file's text: decimal digits, an optional line end. False for
// anything else or a count above the maximum.
bool parseCount(const std::string& text, uint32_t* count)
{
    std::string_view t = text;
    if (!t.empty() && t.back() == '\n')
        t.remove_suffix(1);
    if (t.empty() || t.size() > 3)
        return false;
    uint32_t value = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (ec != std::errc() || end != t.data() + t.size() || value > XSEM_MAX_COUNT)
        return false;
    *count = value;
    return true;
}

int flockRetry(int fd, int op)
{
    while (flock(fd, op) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

} // namespace

int XsemNamed::create(const std::string& name, uint32_t count) { return openFile(name, true, count); }

int XsemNamed::open(const std::string& name) { return openFile(name, false, 0); }

void XsemNamed::close()
{
    mStem.clear();
    mName.clear();
    mCount = 0;
}

int XsemNamed::openFile(const std::string& name, bool createIt, uint32_t count)
{
    close();
    if (name.empty() || name.size() > XMUTEX_MAX_NAME || name.find('\0') != std::string::npos
        || (createIt && count > XSEM_MAX_COUNT)) {
        XLOGE(XLOG_MOD_XMUTEX, "semaphore '{}': invalid name or count {}", name, count);
        return XERR_INVAL;
    }
    const std::filesystem::path dir = xplRunSubDir("sems");
    if (dir.empty())
        return XERR_NOENT; // logged by the root's layer
    const std::string stem = (dir / xmutexFileStem(name)).string();
    const std::string path = stem + ".sem";
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (createIt ? O_CREAT : 0), 0600);
    if (fd < 0) {
        const int err = errno;
        if (err != ENOENT || createIt)
            XLOGE(XLOG_MOD_XMUTEX, "semaphore '{}': cannot open {}: {}", name, path, err);
        return err;
    }
    // The creator writes the count under an exclusive lock; openers read it
    // under a shared one, so they never see half of it.
    int err = flockRetry(fd, createIt ? LOCK_EX : LOCK_SH);
    std::string text;
    if (err == 0) {
        char buf[kCountTextMax];
        const ssize_t n = ::pread(fd, buf, sizeof(buf), 0);
        if (n < 0)
            err = errno;
        else
            text.assign(buf, static_cast<size_t>(n));
    }
    uint32_t value = 0;
    if (err == 0 && text.empty()) {
        if (createIt) {
            text = std::to_string(count) + "\n";
            if (::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
                err = errno ? errno : XERR_IO;
        } else {
            // Its creator ended before it wrote the count: as good as absent.
            err = XERR_NOENT;
        }
    }
    if (err == 0 && !parseCount(text, &value)) {
        XLOGE(XLOG_MOD_XMUTEX, "semaphore '{}': {} holds no count", name, path);
        err = XERR_BADMSG;
    }
    ::close(fd); // also gives up the lock
    if (err != 0)
        return err;
    mStem = stem;
    mName = name;
    mCount = value;
    return 0;
}

std::string XsemNamed::slotPath(uint32_t k) const { return mStem + "." + std::to_string(k) + ".slot"; }

bool XsemNamed::tryWait()
{
    if (!isOpen())
        return false;
    HeldTable& t = heldTable();
    std::lock_guard lock(t.m);
    auto& mine = t.held[mStem];
    for (uint32_t k = 0; k < mCount; ++k) {
        bool held = false;
        for (const auto& [slot, fd] : mine)
            held = held || slot == k;
        if (held)
            continue;
        const std::string path = slotPath(k);
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            XLOGE(XLOG_MOD_XMUTEX, "semaphore '{}': cannot open {}: {}", mName, path, errno);
            continue;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            mine.emplace_back(k, fd);
            return true;
        }
        if (errno != EWOULDBLOCK)
            XLOGE(XLOG_MOD_XMUTEX, "semaphore '{}': cannot lock {}: {}", mName, path, errno);
        ::close(fd);
    }
    return false;
}

int XsemNamed::post()
{
    if (!isOpen())
        return XERR_BADF;
    HeldTable& t = heldTable();
    std::lock_guard lock(t.m);
    auto it = t.held.find(mStem);
    if (it == t.held.end() || it->second.empty()) {
        XLOGE(XLOG_MOD_XMUTEX, "semaphore '{}': post without a unit held", mName);
        return XERR_PERM;
    }
    const int fd = it->second.back().second;
    it->second.pop_back();
    ::close(fd); // the lock goes with the last descriptor of the open file
    return 0;
}

uint32_t XsemNamed::heldCount() const
{
    if (!isOpen())
        return 0;
    HeldTable& t = heldTable();
    std::lock_guard lock(t.m);
    auto it = t.held.find(mStem);
    return it == t.held.end() ? 0 : static_cast<uint32_t>(it->second.size());
}
