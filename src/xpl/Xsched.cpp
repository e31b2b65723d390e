#include "xpl/Xsched.h"

#include "xpl/Xerr.h"

#if defined(__linux__)
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

// The kernel's sched_attr (the first version's 48 bytes); the fair class
// reads sched_runtime as the thread's slice.
struct SchedAttr {
    uint32_t size;
    uint32_t policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime;
    uint64_t deadline;
    uint64_t period;
};

} // namespace

int xschedRequestSlice(int64_t sliceUs)
{
    if (sliceUs < 100 || sliceUs > 100000)
        return XERR_INVAL;
#if defined(__linux__) && defined(SYS_sched_setattr) && defined(SYS_sched_getattr)
    // The thread's own policy and nice value are kept.
    SchedAttr attr {};
    if (syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0)
        return errno == ENOSYS ? XERR_NOSYS : XERR_INVAL;
    if (attr.policy != 0) // SCHED_OTHER only: another class has slices of its own
        return 0;
    attr.size = sizeof attr;
    attr.flags = 0;
    attr.runtime = static_cast<uint64_t>(sliceUs) * 1000;
    if (syscall(SYS_sched_setattr, 0, &attr, 0) != 0)
        return errno == ENOSYS ? XERR_NOSYS : XERR_INVAL;
    return 0;
#else
    return XERR_NOSYS;
#endif
}
