// Fuzz target: a hostile guest's graphics-pipe stream as the renderer reads
// it.
//
// The renderer is loaded and initialised as the player's start does
// (grLibInit with the hook tables of image detection and texture
// replacement, so that every GL call the stream makes reaches the player's
// code as it would in a game). Each input is one stream handed to the
// renderer's acceptStream, as the graphics-pipe device hands over a channel
// the guest opened: the input up to its first line feed (at most 255
// bytes) is the guest's identification, the rest the bytes it writes after
// the handshake, held as the device holds them (a read or peek past them
// finds the channel closed, 104). The renderer answers (ECHO, SYNC,
// GET_ERROR) into the stream's send buffer, and ends the stream with
// close, which the target waits for. A crash found here becomes a corpus
// entry (corpus/) and a regression test in sim/renderer/test.

#include "gr/Gr.h"
#include "imgd/Imgd.h"
#include "renderer/GrApi.h"
#include "renderer/HstSocketHost.h"
#include "tmap/Tmap.h"

#include "conf/Conf.h"
#include "testkit/KboFuzz.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int kConnReset = 104;
constexpr int kInvalid = 22;

void* gImageHooks[IMGD_HOOK_COUNT] = {};
void* gTextureHooks[TMAP_HOOK_COUNT] = {};

std::mutex gMutex;
std::condition_variable gClosed;
bool gStreamClosed = false;

// One channel of the graphics pipe as the device offers it, over the bytes
// the guest wrote.
class FuzzStream final : public HstSocketHost {
public:
    FuzzStream(std::string info, const uint8_t* data, size_t size)
        : HstSocketHost(nullptr)
        , mInfo(std::move(info))
        , mIn(data, data + size)
    {
    }

    int recv(int len, const void** out) override
    {
        if (const int rc = peek(len, out); rc != 0)
            return rc;
        mAt += static_cast<size_t>(len);
        return 0;
    }
    int peek(int len, const void** out) override
    {
        if (len < 0 || len > HST_MAX_TRANSFER)
            return kInvalid;
        flush();
        if (mIn.size() - mAt < static_cast<size_t>(len))
            return kConnReset; // the guest wrote no more: the channel closes
        *out = mIn.data() + mAt;
        return 0;
    }
    int peekTimed(int len, const void** out, int64_t) override { return peek(len, out); }
    int allocCopy(const void* data, int len) override
    {
        void* p = alloc(len);
        if (!p)
            return -1;
        std::memcpy(p, data, static_cast<size_t>(len));
        return 0;
    }
    int recvCopy(void* dst, int len) override
    {
        const void* p = nullptr;
        if (const int rc = recv(len, &p); rc != 0)
            return rc;
        std::memcpy(dst, p, static_cast<size_t>(len));
        return 0;
    }
    int flush() override
    {
        // The guest reads the answers: every byte was written in full.
        for (uint8_t b : mOut)
            mSum = static_cast<uint8_t>(mSum + b);
        mOut.clear();
        return 0;
    }
    void* alloc(int len) override
    {
        if (len < 0 || len > HST_MAX_TRANSFER)
            return nullptr;
        const size_t at = mOut.size();
        mOut.resize(at + static_cast<size_t>(len));
        return mOut.data() + at;
    }
    int close() override
    {
        flush();
        delete this;
        std::lock_guard lock(gMutex);
        gStreamClosed = true;
        gClosed.notify_all();
        return 0;
    }
    void releaseRecvBuffer() override { }
    void releaseSendBuffer() override { mOut.clear(); }
    int handshake() override { return 0; }
    const char* getInfo() override { return mInfo.c_str(); }
    int getStats(uint64_t* sent, uint64_t* received, uint64_t* doorbells) override
    {
        *sent = 0;
        *received = mAt;
        *doorbells = 0;
        return 0;
    }

private:
    ~FuzzStream() = default;

    std::string mInfo;
    std::vector<uint8_t> mIn;
    size_t mAt = 0;
    std::vector<uint8_t> mOut;
    uint8_t mSum = 0;
};

bool setUp()
{
    kboFuzzInstallDirBesideBinary();
    kboFuzzQuietLog();
    kboFuzzConfStore("Pie64");
    kboFuzzDataFolder();
    confSetInstanceString("graphics_engine", "pga");
    confSetInstanceString("graphics_renderer", "gl");
    imgdInitHooks(gImageHooks, grGetApi(), [] { return std::string(); });
    tmapInit(gTextureHooks, grGetApi());
    if (grLibInit(nullptr, 0, 0, 96, 64, "Pie64", "plus", gImageHooks, gTextureHooks) != 0
        || !grGetApi()->acceptStream)
        std::abort();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = setUp();
    (void)ready;
    const size_t infoEnd = std::min<size_t>(std::find(data, data + size, '\n') - data, 255);
    std::string info(reinterpret_cast<const char*>(data), infoEnd);
    info.erase(std::find(info.begin(), info.end(), '\0'), info.end());
    const size_t start = std::min(size, infoEnd + 1);
    {
        std::lock_guard lock(gMutex);
        gStreamClosed = false;
    }
    if (grGetApi()->acceptStream(new FuzzStream(info, data + start, size - start)) != 0)
        std::abort();
    std::unique_lock lock(gMutex);
    gClosed.wait(lock, [] { return gStreamClosed; });
    return 0;
}
