#pragma once
// A counting semaphore shared by name across the product's processes.
//
// A semaphore of count N is N slots, one lock file each, in
// $KBO_ROOT/run/sems/; a unit is a slot held with flock. Its count file
// ("<stem>.sem", written once by the creator) holds N; the slot files are
// "<stem>.<k>.slot". Because a slot is a file lock, a holder that dies
// (a crash, SIGKILL) frees its unit at once: the count never stays lowered.
//
// Units belong to the process, not to the object: a unit taken stays taken
// when the object is closed or destroyed, until the process gives it back
// (post, through any object of the same name) or ends. A process may hold
// several units of one semaphore. The count can never rise above N: a post
// without a unit held is refused.
//
// Names follow the named mutexes' rules (xmutexLockFileName maps any text of
// at most XMUTEX_MAX_NAME characters to one file name).
//
//   XsemNamed sem;
//   if (sem.create("plr_com.example.game_launch", 1) == 0 && sem.tryWait()) {
//       ... one unit held ...
//       sem.post();
//   }

#include <cstdint>
#include <string>

// The largest count a semaphore may have (one slot file a unit).
inline constexpr uint32_t XSEM_MAX_COUNT = 256;

class XsemNamed {
public:
    XsemNamed() = default;
    ~XsemNamed() = default;
    XsemNamed(const XsemNamed&) = delete;
    XsemNamed& operator=(const XsemNamed&) = delete;

    // Opens the semaphore of this name, creating it with count units when it
    // does not exist; an existing one keeps its count. 0, or XERR_INVAL (bad
    // name, count above XSEM_MAX_COUNT), XERR_BADMSG (a count file that holds
    // no count) or the system's error.
    int create(const std::string& name, uint32_t count);
    // Opens an existing semaphore; XERR_NOENT when none of this name exists,
    // otherwise as create.
    int open(const std::string& name);
    // Forgets the name; units taken stay with the process.
    void close();
    bool isOpen() const { return !mStem.empty(); }

    // Takes one unit when one is free; never waits. False when none is free
    // or the semaphore is not open.
    bool tryWait();
    // Gives back a unit this process holds. 0; XERR_PERM when the process
    // holds none (the count would exceed its maximum), XERR_BADF when not open.
    int post();

    // The count the semaphore was created with.
    uint32_t maxCount() const { return mCount; }
    // Units this process holds.
    uint32_t heldCount() const;

private:
    int openFile(const std::string& name, bool createIt, uint32_t count);
    std::string slotPath(uint32_t k) const;

    std::string mStem; // the run folder's path plus the name's file stem; empty: not open
    std::string mName;
    uint32_t mCount = 0;
};
