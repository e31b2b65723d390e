#include "xpl/Xmutex.h"

#include "xpl/Xerr.h"
#include "xpl/Xlog.h"
#include "xpl/Xroot.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

// One named mutex as this process sees it, shared by every XmutexNamed of the
// same name: the open lock file and which thread owns it how many times.
struct XmutexEntry {
    std::string key; // lock file path; empty for an unnamed mutex
    std::string name;
    int fd = -1; // lock file, open for the entry's whole life

    std::mutex m; // guards owner and count
    std::condition_variable cv;
    std::thread::id owner; // no thread: free in this process
    int count = 0; // takes by owner; 0 while the owner still waits for the file lock

    ~XmutexEntry();
};

namespace {

constexpr size_t kMaxPlainFileName = 200;
constexpr size_t kCutFileName = 160;

// Name -> entry, so that objects of one name share the entry and thus exclude
// each other between threads (flock alone would not: it is per open file).
struct EntryTable {
    std::mutex m;
    std::unordered_map<std::string, std::weak_ptr<XmutexEntry>> entries;
};

EntryTable& table()
{
    static EntryTable* t = new EntryTable; // never destroyed: entries may die during exit
    return *t;
}

// The entries the current thread owns; whatever it still owns when it ends is
// abandoned to the next taker, as the holder's death does between processes.
struct ThreadOwned {
    std::vector<std::pair<XmutexEntry*, std::weak_ptr<XmutexEntry>>> held;
    ~ThreadOwned();
};

thread_local ThreadOwned tOwned;

void rememberOwned(const std::shared_ptr<XmutexEntry>& e) { tOwned.held.emplace_back(e.get(), e); }

void forgetOwned(XmutexEntry* e)
{
    auto& held = tOwned.held;
    held.erase(
        std::remove_if(held.begin(), held.end(), [e](const auto& p) { return p.first == e; }), held.end());
}

ThreadOwned::~ThreadOwned()
{
    const auto me = std::this_thread::get_id();
    for (auto& p : held) {
        std::shared_ptr<XmutexEntry> e = p.second.lock();
        if (!e)
            continue;
        std::lock_guard<std::mutex> lk(e->m);
        if (e->owner != me)
            continue;
        if (e->fd >= 0)
            flock(e->fd, LOCK_UN);
        e->owner = std::thread::id();
        e->count = 0;
        e->cv.notify_all();
        XLOGD(XLOG_MOD_XMUTEX, "mutex '{}' abandoned by an ending thread", e->name);
    }
    held.clear();
}

uint64_t fnv1a64(const std::string& s)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

bool keepChar(unsigned char c, size_t pos)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
        || (c == '.' && pos > 0);
}

void logCreateFailure(const std::string& name, int err)
{
    XLOGE(XLOG_MOD_XMUTEX, "Failed to create mutex '{}'. Error = {}", name, err);
}

} // namespace

XmutexEntry::~XmutexEntry()
{
    if (fd >= 0)
        close(fd);
    if (key.empty())
        return;
    EntryTable& t = table();
    std::lock_guard<std::mutex> lk(t.m);
    auto it = t.entries.find(key);
    if (it != t.entries.end() && it->second.expired())
        t.entries.erase(it);
}

std::string xmutexLockFileName(const std::string& name) { return xmutexFileStem(name) + ".lock"; }

std::string xmutexFileStem(const std::string& name)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size() + 8);
    for (size_t i = 0; i < name.size(); i++) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (keepChar(c, i)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    if (out.size() > kMaxPlainFileName) {
        size_t cut = kCutFileName;
        // Never cut inside a "%XX" triple.
        if (out[cut - 1] == '%')
            cut -= 1;
        else if (out[cut - 2] == '%')
            cut -= 2;
        out.resize(cut);
        out += '~';
        const uint64_t h = fnv1a64(name);
        for (int shift = 60; shift >= 0; shift -= 4)
            out += kHex[(h >> shift) & 15];
    }
    return out;
}

XmutexNamed::XmutexNamed() = default;

XmutexNamed::~XmutexNamed() = default;

int XmutexNamed::init(const std::string& name)
{
    // Let go of a previous name only when this function returns, outside the table lock.
    std::shared_ptr<XmutexEntry> previous = std::move(entry_);
    entry_.reset();

    if (name.size() > XMUTEX_MAX_NAME || name.find('\0') != std::string::npos) {
        logCreateFailure(name, XERR_NAMETOOLONG);
        return -1;
    }
    if (name.empty()) {
        // An unnamed mutex: nothing to share, it serves this object alone.
        entry_ = std::make_shared<XmutexEntry>();
        return 0;
    }
    const std::filesystem::path dir = xplRunSubDir("locks");
    if (dir.empty()) {
        logCreateFailure(name, XERR_NOENT);
        return -1;
    }
    const std::string key = (dir / xmutexLockFileName(name)).string();
    EntryTable& t = table();
    {
        std::lock_guard<std::mutex> lk(t.m);
        auto it = t.entries.find(key);
        if (it != t.entries.end()) {
            entry_ = it->second.lock();
            if (entry_)
                return 0;
        }
    }
    const int fd = open(key.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        logCreateFailure(name, errno);
        return -1;
    }
    auto fresh = std::make_shared<XmutexEntry>();
    fresh->key = key;
    fresh->name = name;
    fresh->fd = fd;
    {
        std::lock_guard<std::mutex> lk(t.m);
        std::weak_ptr<XmutexEntry>& slot = t.entries[key];
        entry_ = slot.lock(); // another thread may have opened it meanwhile
        if (!entry_) {
            slot = fresh;
            entry_ = fresh;
        }
    }
    return 0;
}

void XmutexNamed::lock()
{
    if (!entry_) {
        XLOGE(XLOG_MOD_XMUTEX, "{}: Error in taking lock, GetLastError: {}", "lock", XERR_BADF);
        XFATAL(XLOG_MOD_XMUTEX);
    }
    XmutexEntry& e = *entry_;
    const auto me = std::this_thread::get_id();
    std::unique_lock<std::mutex> lk(e.m);
    if (e.owner == me) {
        e.count++;
        return;
    }
    e.cv.wait(lk, [&e] { return e.owner == std::thread::id(); });
    e.owner = me; // claims the mutex in this process while the file lock is awaited
    e.count = 0;
    if (e.fd >= 0) {
        lk.unlock();
        int rc = 0;
        while (flock(e.fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                rc = errno;
                break;
            }
        }
        lk.lock();
        if (rc != 0) {
            e.owner = std::thread::id();
            e.cv.notify_all();
            lk.unlock();
            XLOGE(XLOG_MOD_XMUTEX, "{}: Error in taking lock, GetLastError: {}", "lock", rc);
            XFATAL(XLOG_MOD_XMUTEX);
        }
    }
    e.count = 1;
    rememberOwned(entry_);
}

bool XmutexNamed::try_lock()
{
    if (!entry_) {
        XLOGE(XLOG_MOD_XMUTEX, "{}: Error in try_lock, GetLastError: {}", "try_lock", XERR_BADF);
        return false;
    }
    XmutexEntry& e = *entry_;
    const auto me = std::this_thread::get_id();
    std::lock_guard<std::mutex> lk(e.m);
    if (e.owner == me && e.count > 0) {
        e.count++;
        return true;
    }
    if (e.owner != std::thread::id())
        return false;
    if (e.fd >= 0 && flock(e.fd, LOCK_EX | LOCK_NB) != 0) {
        const int rc = errno;
        if (rc != EWOULDBLOCK)
            XLOGE(XLOG_MOD_XMUTEX, "{}: Error in try_lock, GetLastError: {}", "try_lock", rc);
        return false;
    }
    e.owner = me;
    e.count = 1;
    rememberOwned(entry_);
    return true;
}

void XmutexNamed::unlock()
{
    if (!entry_) {
        XLOGE(XLOG_MOD_XMUTEX, "{}: Error in unlocking, GetLastError: {}", "unlock", XERR_BADF);
        XFATAL(XLOG_MOD_XMUTEX);
    }
    XmutexEntry& e = *entry_;
    std::unique_lock<std::mutex> lk(e.m);
    if (e.owner != std::this_thread::get_id() || e.count == 0) {
        lk.unlock();
        XLOGE(XLOG_MOD_XMUTEX, "{}: Error in unlocking, GetLastError: {}", "unlock", XERR_PERM);
        XFATAL(XLOG_MOD_XMUTEX);
    }
    if (--e.count > 0)
        return;
    if (e.fd >= 0 && flock(e.fd, LOCK_UN) != 0) {
        const int rc = errno;
        lk.unlock();
        XLOGE(XLOG_MOD_XMUTEX, "{}: Error in unlocking, GetLastError: {}", "unlock", rc);
        XFATAL(XLOG_MOD_XMUTEX);
    }
    e.owner = std::thread::id();
    forgetOwned(&e);
    e.cv.notify_all();
}
