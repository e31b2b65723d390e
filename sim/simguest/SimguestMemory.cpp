/*
 * Hands out page-granular blocks of guest RAM from two address-keyed maps, free and used, which
 * together cover the managed range. init seeds one free range, alloc splits ranges and free merges
 * them back. One mutex guards both maps.
 */
#include "simguest/SimguestMemory.h"

#include "simvm/SimvmMachine.h"

#include <bit>
#include <cstring>

void SimguestMemory::init(SimvmMachine& machine, uint64_t base, uint64_t end)
{
    std::lock_guard lock(mMutex);
    mMachine = &machine;
    mFree.clear();
    mUsed.clear();
    // Rounds inward, so a partial page at either end is left out: a base of 0x1234 becomes 0x2000.
    base = (base + SIMVM_PAGE_SIZE - 1) & ~(SIMVM_PAGE_SIZE - 1);
    end &= ~(SIMVM_PAGE_SIZE - 1);
    if (end > base)
        mFree[base] = end - base;
}

SimguestBuffer SimguestMemory::alloc(uint64_t bytes, uint64_t align)
{
    if (bytes == 0 || bytes > (1ull << 40) || !std::has_single_bit(align))
        return {};
    if (align < SIMVM_PAGE_SIZE)
        align = SIMVM_PAGE_SIZE;
    const uint64_t size = (bytes + SIMVM_PAGE_SIZE - 1) & ~(SIMVM_PAGE_SIZE - 1);
    std::lock_guard lock(mMutex);
    // First fit.
    for (auto it = mFree.begin(); it != mFree.end(); ++it) {
        const uint64_t start = it->first;
        const uint64_t length = it->second;
        const uint64_t aligned = (start + align - 1) & ~(align - 1);
        // The first test keeps the second's unsigned subtraction from wrapping: at start 0x1000,
        // length 0x2000, align 0x4000, the skip of 0x3000 exceeds the range.
        if (aligned - start > length || length - (aligned - start) < size)
            continue;
        mFree.erase(it);
        if (aligned > start)
            mFree[start] = aligned - start;
        if (aligned + size < start + length)
            mFree[aligned + size] = start + length - (aligned + size);
        mUsed[aligned] = size;
        SimguestBuffer b { aligned, mMachine->guestPointer(aligned, size), size };
        std::memset(b.host, 0, size);
        return b;
    }
    return {};
}

bool SimguestMemory::free(const SimguestBuffer& buffer)
{
    std::lock_guard lock(mMutex);
    // Only the address identifies the block; its size comes from the map, not from buffer.size.
    auto used = mUsed.find(buffer.gpa);
    if (used == mUsed.end())
        return false;
    uint64_t start = used->first;
    uint64_t size = used->second;
    mUsed.erase(used);
    // Merge with the free neighbours.
    auto next = mFree.lower_bound(start);
    if (next != mFree.end() && next->first == start + size) {
        size += next->second;
        next = mFree.erase(next);
    }
    // next is now the first free range above the block, or end(), so only the entry before it can
    // touch the block from below.
    if (next != mFree.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second == start) {
            start = prev->first;
            size += prev->second;
            mFree.erase(prev);
        }
    }
    mFree[start] = size;
    return true;
}

uint64_t SimguestMemory::freeBytes() const
{
    std::lock_guard lock(mMutex);
    uint64_t total = 0;
    for (const auto& [gpa, size] : mFree)
        total += size;
    return total;
}
