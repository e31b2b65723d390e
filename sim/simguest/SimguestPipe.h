#pragma once
// The guest's driver of the graphics pipe "kbopgaipc" (PCI 1AF4:10F0) and the
// channel API its processes use: open a channel, write, read, close, in the
// plain slot mode or the page-ring mode. The protocol, as this driver speaks
// it, is docs/graphics-pipe.md; the device facts below are the driver's own
// copy of them.
//
// Threads: the driver takes interrupts on a guest thread of its own (an
// interrupt thread started at boot), so channels may be used from any guest
// thread, the guest's main thread included; one thread at a time a channel.
// Waits end when the host interrupts, when the host ends the channel, or
// when the machine stops.
//
//   auto& pipe = guest.addDriver<SimguestPipe>();
//   ... machine.start(), guest.waitBooted() ...
//   std::unique_ptr<SimguestPipeChannel> ch;
//   guest.run([&](Simguest&) { ch = pipe.open("app", true); ch->write(msg.data(), msg.size()); });
//
// The home screen (Options::homeScreen): a guest process, as Android's
// compositor, draws the launcher's screen (SimguestHome) at boot and sends
// it as one renderer frame; every change that the guest's input brings
// (touches, keys, input-method text: the input driver's journal events) is
// drawn and sent again. Changes that come while a frame is on its way are
// drawn together into the next one.
//
// Journal (source "pipe"): "irq" (text: the cid, only with journalIrqs),
// "open" (value: cid, text: "plain"/"hpp"), "home-screen" (value: the frame
// index the renderer answered, text: "WIDTHxHEIGHT"), "error" (text: what
// failed).

#include "simguest/Simguest.h"
#include "simguest/SimguestHome.h"
#include "xpl/Xsched.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// ---- device facts, as the guest driver knows them ------------------------------
inline constexpr uint16_t SIMGUEST_PIPE_VENDOR = 0x1AF4;
inline constexpr uint16_t SIMGUEST_PIPE_DEVICE = 0x10F0;
inline constexpr int SIMGUEST_PIPE_CHANNELS = 135;
inline constexpr int SIMGUEST_PIPE_FIRST_BIG = 127;
inline constexpr uint32_t SIMGUEST_PIPE_SMALL_SLOT = 0x40000;
inline constexpr uint32_t SIMGUEST_PIPE_BIG_SLOT = 0x400000;
enum : uint64_t {
    SIMGUEST_PIPE_REG_DOORBELL = 0x00,
    SIMGUEST_PIPE_REG_ACK = 0x08,
    SIMGUEST_PIPE_REG_CONTROL = 0x10,
    SIMGUEST_PIPE_REG_SMALL_SLOT = 0x18,
    SIMGUEST_PIPE_REG_BIG_SLOT = 0x20,
};
enum : int32_t {
    SIMGUEST_PIPE_OPEN = 1,
    SIMGUEST_PIPE_CLOSE = 2,
    SIMGUEST_PIPE_WRITE = 3, // the guest placed `length` bytes in the slot
    SIMGUEST_PIPE_READ = 4, // the guest hands the slot back for the host's output
    SIMGUEST_PIPE_WAKE = 6, // page-ring mode: the header changed
};
inline constexpr uint32_t SIMGUEST_PIPE_RAISED_CID = 2160;

class SimguestPipe;

// One open channel, guest side.
class SimguestPipeChannel {
public:
    ~SimguestPipeChannel();
    SimguestPipeChannel(const SimguestPipeChannel&) = delete;
    SimguestPipeChannel& operator=(const SimguestPipeChannel&) = delete;

    int cid() const { return mCid; }
    bool hpp() const { return mHpp; }
    uint32_t slotSize() const { return mSlotSize; }
    // Sends len bytes as one unit: a unit that fits the slot (plain mode)
    // reaches the host in one write. 0, or XERR_CONNRESET once the channel
    // has ended.
    int write(const void* data, size_t len);
    // Receives exactly len bytes of the host's output.
    int read(void* dst, size_t len);
    // Sends a renderer message and, for ECHO, SYNC and GET_ERROR, reads the answer
    // (header included) into answer.
    int call(const std::vector<uint8_t>& message, std::vector<uint8_t>* answer);
    // Closes the channel (also done by the destructor). 0, or XERR_CONNRESET
    // when the host had ended it first.
    int close();
    // The host has ended the channel.
    bool ended() const { return mEnded; }
    // Forgets the channel without closing it, as a guest process that died
    // would (the host learns of it only when the machine goes away).
    void abandon();
    // The interrupts the driver has taken for this channel's cid so far.
    uint64_t irqs() const;

    // ---- raw access for tests of the device's limits ----------------------------
    uint8_t* slot() { return mSlot; }
    // The channel's control entry: command, length, status.
    int32_t entryWord(int index) const;
    void setEntryWord(int index, int32_t value);
    // Writes command (and length) and rings the doorbell; the status word.
    int32_t command(int32_t command, int32_t length);

private:
    friend class SimguestPipe;
    SimguestPipeChannel(SimguestPipe& pipe, int cid, uint8_t* slot, uint32_t slotSize);

    // Plain mode.
    int takeTurn();
    int plainWrite(const uint8_t* data, size_t len);
    int plainRead();
    // Page-ring mode.
    int hppWrite(const uint8_t* data, size_t len);
    int hppFill();
    int takeBatch();
    bool lock();
    void unlock();
    // Waits for an interrupt after `seen` (or the end of the channel).
    int waitIrq(uint64_t seen);
    void kick();
    bool hostClosedWord() const;

    SimguestPipe& mPipe;
    const int mCid;
    uint8_t* const mSlot;
    const uint32_t mSlotSize;
    bool mHpp = false;
    bool mEnded = false;
    bool mClosed = false;
    bool mHolding = false; // plain: the guest holds the slot
    uint64_t mConsumed = 0; // plain: interrupts taken as turns
    bool mHostMore = false; // page ring: the host's flush continues
    uint32_t mPageCount = 0;
    std::vector<uint8_t> mRx; // received, not yet read
    size_t mRxOff = 0;
};

class SimguestPipe : public SimguestDriver {
public:
    struct Options {
        // At boot, a guest process opens a channel and sends a frame of the
        // home screen (width x height), and a new one after each change the
        // guest's input brings, as Android's compositor would.
        bool homeScreen = false;
        bool homeScreenHpp = true;
        int width = 640;
        int height = 360;
        // The display size comes from the host's property text (the host
        // call's "props" journal event: "kbo.fb_width" and "kbo.fb_height"),
        // as Android sets its display up; width and height stay for a text
        // without them. The home screen waits for that text.
        bool sizeFromProps = false;
        // After the host's SetPreferredOrientation call (the guest call's
        // "gcall" journal event) with a quarter turn (1 or 3), the home
        // screen is drawn upright in portrait, height x width, as Android
        // turns its display; 0 or 2 turns it back.
        // Journal every interrupt (noisy; for tests of the device).
        bool journalIrqs = false;
    };
    SimguestPipe();
    explicit SimguestPipe(Options options);
    ~SimguestPipe() override;

    const char* name() const override { return "pipe"; }
    bool probePci(Simguest& guest, SimguestPci& pci) override;
    void onBoot(Simguest& guest) override;
    void onShutdown(Simguest& guest) override;

    // Opens a channel (any guest thread): its handshake names the process
    // ("NAME (pid P, tid T) VERSION MODE") and asks for the page-ring mode
    // when hpp. big picks a 4 MiB slot (cids 127 to 134). Null on failure,
    // the XERR code in *error.
    std::unique_ptr<SimguestPipeChannel> open(
        const std::string& processName, bool hpp, bool big = false, int* error = nullptr);
    // Opens a channel without the handshake (tests of the device's limits).
    std::unique_ptr<SimguestPipeChannel> openRaw(int cid, int* error = nullptr);

    // The home-screen picture sent at boot (RGBA).
    static std::vector<uint8_t> homeScreenPixels(int width, int height);
    // The display size a property text gives ("kbo.fb_width=W",
    // "kbo.fb_height=H" lines, each 1 to 4096); false when it gives none.
    static bool displaySizeFromProps(const std::string& props, int* width, int* height);
    // One renderer FRAME message.
    static std::vector<uint8_t> frameMessage(int width, int height, const std::vector<uint8_t>& rgba);

    bool barsMode() const { return mBars; }
    SimguestPci* pci() { return mPci; }
    uint8_t* control() { return mControl; }

private:
    friend class SimguestPipeChannel;
    struct Cid {
        std::mutex mutex;
        std::condition_variable cond;
        std::atomic<uint64_t> irqs { 0 }; // changed under mutex, read by spinning waiters too
        bool open = false;
        uint8_t* slot = nullptr;
    };

    int irqThread(SimvmMachine& machine);
    uint8_t* slotOf(int cid);
    int32_t ring(int cid, int32_t command, int32_t length);
    void release(int cid);
    void journal(const std::string& kind, const std::string& text, int64_t value = 0);
    void runHomeScreen();
    // Journal listener: input changes for the home screen, the property text.
    void observe(const SimguestEvent& event);

    Options mOptions;
    Simguest* mGuest = nullptr;
    SimguestPci* mPci = nullptr;
    bool mBars = false;
    uint8_t* mControl = nullptr;
    SimguestBuffer mControlBuffer;
    std::vector<SimguestBuffer> mSlotBuffers;
    Cid mCids[SIMGUEST_PIPE_CHANNELS];
    // The processor the interrupt thread last took an interrupt on (that
    // thread records it): a channel waiting for a turn spins only on another.
    XschedCpu mIrqCpu;
    std::mutex mWord0Mutex; // control word 0 doubles as the slot registers' argument
    std::mutex mAllocMutex; // which cids are in use
    std::atomic<bool> mStopping { false };

    // The home screen's state (guarded by mHomeMutex): input arrives on the
    // guest's main thread, the compositor draws on a thread of its own.
    std::mutex mHomeMutex;
    std::condition_variable mHomeCond;
    std::unique_ptr<SimguestHome> mHome;
    bool mHomeDirty = false;
    bool mHomeInFront = true; // the apps driver's "front" events say
    bool mPropsSeen = false;
    std::string mProps;
    int mDisplayWidth = 0; // the display's size at orientation 0
    int mDisplayHeight = 0;
    int mOrientation = 0; // 0 to 3, quarter turns
    // Sizes the home screen for the display and the orientation (under mHomeMutex).
    void sizeHome();
};
