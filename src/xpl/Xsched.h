#pragma once
// Scheduling requests of a thread.

#include <cstdint>

// Asks the scheduler for time slices of sliceUs microseconds (100 to 100,000)
// for the calling thread, without changing its priority or its share of the
// processors: a thread that mostly waits for another and answers at once
// runs soon after it is woken, ahead of threads that run long, where it
// would otherwise wait for their slice to end. Returns 0; XERR_INVAL for a
// length outside the range; XERR_NOSYS where the system has no such request
// (Linux before 3.14; from 3.14 to 6.11 the request is taken and changes
// nothing).
int xschedRequestSlice(int64_t sliceUs);
