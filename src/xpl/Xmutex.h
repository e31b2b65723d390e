#pragma once
// A mutex shared by name across the product's processes.
//
// Each name is a lock file in $KBO_ROOT/run/locks/ held with flock, so the
// holder's death (a crash, SIGKILL) frees it at once: the next lock takes an
// abandoned mutex like a free one. The mutex belongs to the thread that took
// it: that thread may take it again (each take needs its own unlock), other
// threads of the same process wait like other processes do, also when they
// use another XmutexNamed object of the same name. A thread that ends while
// holding it abandons it to the next taker.
//
// Names are those of the product's scheme ("Global\kbo_conf_vyn") or any
// other text of at most 260 characters; each maps to one file name inside the
// locks folder (xmutexLockFileName), whatever characters it holds.
//
//   XmutexNamed m;
//   if (m.init(utlGlobalObjectName("conf")) == 0) {
//       std::lock_guard<XmutexNamed> hold(m);
//       ...
//   }

#include <memory>
#include <string>

struct XmutexEntry;

class XmutexNamed {
public:
    XmutexNamed();
    ~XmutexNamed();
    XmutexNamed(const XmutexNamed&) = delete;
    XmutexNamed& operator=(const XmutexNamed&) = delete;

    // Opens the mutex of this name, creating it when it does not exist yet;
    // not taken. 0, or -1 after logging "Failed to create mutex ...".
    int init(const std::string& name);

    // Waits without a time limit until this thread owns the mutex. A failed
    // wait (or a mutex never initialised) is a fatal stop.
    void lock();

    // Takes the mutex when no other thread or process holds it; never waits.
    // false when it is held elsewhere, and after logging when the mutex was
    // never initialised or the attempt fails.
    bool try_lock();

    // Releases one take. Releasing a mutex this thread does not hold is a fatal stop.
    void unlock();

    bool isInitialized() const { return entry_ != nullptr; }

private:
    std::shared_ptr<XmutexEntry> entry_;
};

// The lock file name (one path component, no folder) of a mutex name: letters,
// digits, "_" and "-" are kept, "." too except in front; every other byte is
// written as "%" and two hex digits. Long names end in a hash of the whole
// name so that the file name stays within the system's limit.
std::string xmutexLockFileName(const std::string& name);
// The same without the ".lock" ending, for other named objects that live in
// files (the named semaphores' slots).
std::string xmutexFileStem(const std::string& name);

// The longest name init accepts (the Windows limit for object names).
inline constexpr size_t XMUTEX_MAX_NAME = 260;
