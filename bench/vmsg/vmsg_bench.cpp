// Round trips through the messaging device on the simulated machine.
//
// The benchmark thread plays the guest's driver (or the host's sender) and
// reaches the device exactly as the guest does: register writes through the
// machine's BAR dispatch, buffers in the aperture (the machine's shared BAR 1).
//
//   VmsgRequestDone      one 64-byte request answered at once by its service
//                        (the host-call path); raw: the same three 64-byte copies
//   VmsgRequestPending   one request left pending and completed by a host
//                        thread, announced by the interrupt and acknowledged
//                        (the guest-call path); raw: a condition-variable ping-pong
//   VmsgHostMessage      one 132-byte host-to-guest message (a touch record):
//                        send buffer, interrupt, acknowledge, release (the
//                        input path); raw: the same ping-pong
//
// The ratios to the raw mechanisms are the device's overhead.

#include "vmsg/Vmsg.h"

#include "simvm_vmmgr/VmmgrMachineSim.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

constexpr uint32_t kPayload = 64;
constexpr uint32_t kTouchRecord = 132;

// A machine with the device and two services: "bnch" (requests, answered at
// once or left pending) and "msg" (host-to-guest messages only).
class Bench {
public:
    explicit Bench(bool pending)
        : mMachine(VmmgrMachineSimConfig { 64, SimvmSharedRegions::Bars })
    {
        vmsgSetMachine(&mMachine);
        vmsgRegisterService(vmsgTag("bnch"), 1, 4096, 4096, {},
            [this, pending](int, uint8_t* request, uint32_t length, uint8_t* response, uint32_t*) {
                if (!pending) {
                    std::memcpy(response, request, length);
                    return int { VmsgStatusDone };
                }
                std::lock_guard lock(mMutex);
                mPendingResponse = response;
                mCond.notify_one();
                return int { VmsgStatusPending };
            });
        vmsgRegisterService(vmsgTag("msg"), 1, 0, 4096, {}, {});
        vmsgInitRegisteredServices();
        mMachine.start();
        for (const SimvmPciInfo& f : engine().pciFunctions()) {
            if (f.name == "kbovmsg") {
                mSlot = f.slot;
                mVector = f.vector;
                mAperture = engine().guestPointer(f.bar(1)->gpa, vmsgApertureSize());
            }
        }
        write(VmsgRegChannelCount, 0);
        write(VmsgRegConnect, vmsgTag("bnch"));
        write(VmsgRegConnect, vmsgTag("msg"));
    }

    ~Bench()
    {
        stopResponder();
        mMachine.stop();
    }

    SimvmMachine& engine() { return mMachine.engine(); }
    void write(uint64_t reg, uint32_t value) { engine().barWrite(mSlot, 0, reg, &value, 4); }
    uint32_t word(uint32_t offset) { return *reinterpret_cast<volatile uint32_t*>(mAperture + offset); }
    void setWord(uint32_t offset, uint32_t value)
    {
        *reinterpret_cast<volatile uint32_t*>(mAperture + offset) = value;
    }
    uint8_t* at(uint32_t offset) { return mAperture + offset; }
    bool waitInterrupt()
    {
        SimvmVectorSet wanted;
        wanted[mVector] = true;
        return engine().waitInterrupt(wanted, std::chrono::seconds(10), nullptr) == SimvmWait::Interrupt;
    }

    // A host thread that completes every pending request.
    void startResponder()
    {
        mResponder = std::thread([this] {
            std::unique_lock lock(mMutex);
            for (;;) {
                mCond.wait(lock, [&] { return mStop || mPendingResponse; });
                if (mStop)
                    return;
                uint8_t* response = mPendingResponse;
                mPendingResponse = nullptr;
                lock.unlock();
                std::memset(response, 0x5A, kPayload);
                vmsgCompleteRequest(0, VmsgStatusDone);
                lock.lock();
            }
        });
    }
    void stopResponder()
    {
        if (!mResponder.joinable())
            return;
        {
            std::lock_guard lock(mMutex);
            mStop = true;
        }
        mCond.notify_one();
        mResponder.join();
    }

    // Layout of the two channels (cid 0 "bnch", cid 1 "msg").
    static constexpr uint32_t kEntry0 = 4096;
    static constexpr uint32_t kRequest0 = 8192, kResponse0 = 12288, kResponse1 = 16384;

private:
    VmmgrMachineSim mMachine;
    uint32_t mSlot = 0;
    uint32_t mVector = 0;
    uint8_t* mAperture = nullptr;
    std::mutex mMutex;
    std::condition_variable mCond;
    uint8_t* mPendingResponse = nullptr;
    bool mStop = false;
    std::thread mResponder;
};

void BM_RawCopy64(benchmark::State& state)
{
    uint8_t in[kPayload], request[kPayload], response[kPayload], out[kPayload];
    std::memset(in, 1, kPayload);
    for (auto _ : state) {
        std::memcpy(request, in, kPayload);
        benchmark::ClobberMemory();
        std::memcpy(response, request, kPayload);
        benchmark::ClobberMemory();
        std::memcpy(out, response, kPayload);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kPayload);
}
BENCHMARK(BM_RawCopy64);

void BM_VmsgRequestDone(benchmark::State& state)
{
    Bench b(false);
    uint8_t in[kPayload], out[kPayload];
    std::memset(in, 1, kPayload);
    for (auto _ : state) {
        std::memcpy(b.at(Bench::kRequest0), in, kPayload);
        b.setWord(Bench::kEntry0 + VmsgEntryRequestLength, kPayload);
        b.write(VmsgRegRequest, 0);
        if (b.word(Bench::kEntry0 + VmsgEntryStatus) != VmsgStatusDone) {
            state.SkipWithError("request not answered");
            break;
        }
        std::memcpy(out, b.at(Bench::kResponse0), kPayload);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kPayload);
}
BENCHMARK(BM_VmsgRequestDone);

// Two threads handing a turn back and forth: one round trip per iteration.
void BM_RawPingPong(benchmark::State& state)
{
    std::mutex m;
    std::condition_variable cv;
    int turn = 0; // 0: the benchmark thread's, 1: the peer's, -1: stop
    std::thread peer([&] {
        std::unique_lock lock(m);
        for (;;) {
            cv.wait(lock, [&] { return turn != 0; });
            if (turn < 0)
                return;
            turn = 0;
            cv.notify_all();
        }
    });
    for (auto _ : state) {
        std::unique_lock lock(m);
        turn = 1;
        cv.notify_all();
        cv.wait(lock, [&] { return turn == 0; });
    }
    {
        std::lock_guard lock(m);
        turn = -1;
    }
    cv.notify_all();
    peer.join();
}
BENCHMARK(BM_RawPingPong)->UseRealTime();

void BM_VmsgRequestPending(benchmark::State& state)
{
    Bench b(true);
    b.startResponder();
    uint8_t out[kPayload];
    for (auto _ : state) {
        b.setWord(Bench::kEntry0 + VmsgEntryRequestLength, kPayload);
        b.write(VmsgRegRequest, 0);
        if (!b.waitInterrupt() || b.word(VmsgHdrRaisedCid) != 0) {
            state.SkipWithError("no interrupt for the request");
            break;
        }
        b.write(VmsgRegInterruptAck, 1);
        if (b.word(Bench::kEntry0 + VmsgEntryStatus) != VmsgStatusDone) {
            state.SkipWithError("request not completed");
            break;
        }
        std::memcpy(out, b.at(Bench::kResponse0), kPayload);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_VmsgRequestPending)->UseRealTime();

void BM_VmsgHostMessage(benchmark::State& state)
{
    Bench b(false);
    std::atomic<bool> stop { false };
    // The guest: take the interrupt, acknowledge it, read the record, release it.
    std::thread guest([&] {
        uint8_t record[kTouchRecord];
        while (!stop) {
            if (!b.waitInterrupt())
                continue;
            const uint32_t cid = b.word(VmsgHdrRaisedCid);
            b.write(VmsgRegInterruptAck, 1);
            std::memcpy(record, b.at(Bench::kResponse1), kTouchRecord);
            benchmark::DoNotOptimize(record);
            b.write(VmsgRegRelease, cid);
        }
    });
    uint8_t record[kTouchRecord];
    std::memset(record, 0x7F, kTouchRecord);
    for (auto _ : state) {
        uint8_t* buffer = vmsgGetSendBuffer(1);
        if (!buffer) {
            state.SkipWithError("no send buffer");
            break;
        }
        std::memcpy(buffer, record, kTouchRecord);
        vmsgSendBuffer(1, buffer);
    }
    // One more record, after the last one was released, lets the guest go.
    uint8_t* last = vmsgGetSendBuffer(1);
    stop = true;
    vmsgSendBuffer(1, last);
    guest.join();
}
BENCHMARK(BM_VmsgHostMessage)->UseRealTime();

} // namespace
