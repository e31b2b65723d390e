#pragma once
// The audio device's small-block allocator: one 8192-byte arena cut into 128
// blocks of 64 bytes, handed out from a queue of free blocks. Command copies
// and wave headers come from it, so a guest that floods the device meets a
// fixed bound instead of the heap.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

class AudSlab {
public:
    static constexpr size_t kBlockSize = 64;
    static constexpr size_t kBlocks = 128;

    // Allocates the arena and queues every block in order; false when the
    // memory cannot be had. Once only.
    bool init();
    bool inited() const { return static_cast<bool>(mArena); }
    // A block for len bytes (1 .. 64): the front of the free queue, or null
    // when none is free. Any other len is logged and gives null.
    void* alloc(int64_t len);
    // Puts a block at the back of the queue. A pointer that is no block of
    // the arena, or a block already free, is logged and ignored.
    void free(void* block);
    int freeCount();

private:
    std::mutex mMutex;
    std::unique_ptr<uint8_t[]> mArena;
    uint8_t* mBase = nullptr; // mArena aligned to a block
    std::deque<uint8_t*> mFree;
    std::bitset<kBlocks> mUsed;
};
