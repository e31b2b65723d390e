#include "aud/AudSlab.h"

#include "xpl/Xlog.h"

#include <new>

bool AudSlab::init()
{
    std::lock_guard lock(mMutex);
    if (mArena)
        return true;
    // One block more than the arena, so that the blocks can start on a
    // 64-byte boundary.
    mArena.reset(new (std::nothrow) uint8_t[(kBlocks + 1) * kBlockSize]);
    if (!mArena)
        return false;
    const uintptr_t raw = reinterpret_cast<uintptr_t>(mArena.get());
    mBase = mArena.get() + ((kBlockSize - raw % kBlockSize) % kBlockSize);
    for (size_t i = 0; i < kBlocks; ++i)
        mFree.push_back(mBase + i * kBlockSize);
    return true;
}

void* AudSlab::alloc(int64_t len)
{
    if (len < 1 || len > static_cast<int64_t>(kBlockSize)) {
        XLOGE(XLOG_MOD_AUD, "cannot allocate {} bytes\n", len);
        return nullptr;
    }
    std::lock_guard lock(mMutex);
    if (mFree.empty())
        return nullptr;
    uint8_t* block = mFree.front();
    mFree.pop_front();
    mUsed.set(static_cast<size_t>(block - mBase) / kBlockSize);
    return block;
}

void AudSlab::free(void* block)
{
    auto* p = static_cast<uint8_t*>(block);
    std::lock_guard lock(mMutex);
    const bool inArena = mBase && p >= mBase && p < mBase + kBlocks * kBlockSize;
    if (!inArena || (p - mBase) % kBlockSize != 0
        || !mUsed.test(static_cast<size_t>(p - mBase) / kBlockSize)) {
        XLOGE(XLOG_MOD_AUD, "audSlabFree: {} is no block in use", static_cast<void*>(p));
        return;
    }
    mUsed.reset(static_cast<size_t>(p - mBase) / kBlockSize);
    mFree.push_back(p);
}

int AudSlab::freeCount()
{
    std::lock_guard lock(mMutex);
    return static_cast<int>(mFree.size());
}
