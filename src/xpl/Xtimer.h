#pragma once
// The process-wide timer thread: one-shot callbacks after a delay.
//
// The thread starts with the first xtimerAdd and runs until the process
// ends; callbacks run on it one at a time, in due order (equal due times in
// the order added), without the timer lock held, so a callback may add
// further entries. An entry cannot be cancelled; entries still pending when
// the process ends are dropped. A callback that throws ends the process.
//
// Due times are taken on the monotonic clock: a change of the wall clock or
// of daylight-saving time moves no pending entry.

#include <cstdint>
#include <functional>

// Runs callback once, delayUs microseconds from now (0 or less: as soon as
// the timer thread gets to it). Returns 0.
int xtimerAdd(int64_t delayUs, std::function<void()> callback);
