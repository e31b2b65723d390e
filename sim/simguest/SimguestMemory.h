#pragma once
// The guest's physical page allocator: contiguous, page-granular blocks of
// guest RAM that drivers hand to devices (by guest-physical address) and
// fill through their host view.

#include <cstdint>
#include <map>
#include <mutex>

class SimvmMachine;

struct SimguestBuffer {
    uint64_t gpa = 0; // guest-physical address
    uint8_t* host = nullptr; // the guest's view of it
    uint64_t size = 0; // whole pages
    explicit operator bool() const { return host != nullptr; }
};

class SimguestMemory {
public:
    // Manages guest RAM [base, end) of machine.
    void init(SimvmMachine& machine, uint64_t base, uint64_t end);
    // A zeroed block of at least bytes, aligned to align (a power of two, at
    // least a page); an empty buffer when none is free. Any thread.
    SimguestBuffer alloc(uint64_t bytes, uint64_t align = 4096);
    // Gives a block back; false for one alloc did not hand out.
    bool free(const SimguestBuffer& buffer);
    uint64_t freeBytes() const;

private:
    mutable std::mutex mMutex;
    SimvmMachine* mMachine = nullptr;
    std::map<uint64_t, uint64_t> mFree; // gpa -> size, coalesced
    std::map<uint64_t, uint64_t> mUsed; // gpa -> size
};
