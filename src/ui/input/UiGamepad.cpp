// The gamepad layer's start, device list, rescans, vibration and poll thread.

#include "ui/input/UiGamepad.h"
#include "ui/input/UiGamepadDevices.h"
#include "ui/input/UiGamepadInternal.h"

#include "utl/UtlNames.h"
#include "xpl/Xlog.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <strings.h>
#include <system_error>
#include <thread>

namespace {

// The steady clock (CLOCK_MONOTONIC).
class MonotonicClock final : public UiGamepadClock {
public:
    int64_t nowNs() override
    {
        using namespace std::chrono;
        return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
    }
    void sleepUntilNs(int64_t deadlineNs) override
    {
        using namespace std::chrono;
        std::this_thread::sleep_until(
            steady_clock::time_point(duration_cast<steady_clock::duration>(nanoseconds(deadlineNs))));
    }
};

// Never destroyed: the poll thread sleeps in it while the process exits.
UiGamepadClock* monotonic()
{
    static UiGamepadClock* c = new MonotonicClock;
    return c;
}
std::atomic<UiGamepadClock*> gClock { monotonic() };

// The layer's state. It lives for the process: the poll thread and detached
// rescan threads use it to the end.
struct Layer {
    // The device-list mutex: the list, every pad, the DirectInput interface
    // and the XInput entry points.
    std::mutex listMutex;
    std::vector<std::unique_ptr<UiGamepad>> pads;
    std::unique_ptr<GpadDinput> dinput;
    GpadXinputGetStateFn xinputGetState = nullptr;
    GpadXinputSetStateFn xinputSetState = nullptr;
    std::atomic<bool> started { false };
    std::string edition { UTL_EDITION };

    // The vibration mutex, always taken after the device-list mutex.
    std::mutex vibrationMutex;
    int32_t vibrationMs = 0; // 0: none
    int64_t vibrationStartNs = 0;

    std::once_flag pollThread;

    std::mutex rescanMutex;
    std::condition_variable rescanDone;
    int rescansRunning = 0;
};

Layer& layer()
{
    static Layer* l = new Layer;
    return *l;
}

// Set while this thread runs a poll pass (both mutexes held): a callback
// that calls back into a locking operation would deadlock, so the call is
// refused.
thread_local bool tInPass = false;

bool refusedInPass(const char* what)
{
    if (!tInPass)
        return false;
    XLOGE(XLOG_MOD_UIGAMEPAD, "{} called from a gamepad callback on the poll thread: ignored", what);
    return true;
}

// How many pads the list holds, for readers outside the device-list mutex.
std::atomic<int> gPadCount { 0 };

void callConnection(Layer& l)
{
    gPadCount = static_cast<int>(l.pads.size());
    uiInputHost().onGamepadState(!l.pads.empty());
}

// The smallest pad number no listed pad has: the list's length unless XInput
// left a slot empty, in which case the list's length may be an XInput pad's.
int32_t freeIndex(const Layer& l)
{
    for (int32_t i = 0;; ++i) {
        bool used = false;
        for (const auto& p : l.pads)
            used = used || p->index == i;
        if (!used)
            return i;
    }
}

// Device-list mutex held.
void uiEnumerateXinput(Layer& l)
{
    if (!l.xinputGetState)
        l.xinputGetState = gpadXinputGetStateProc();
    if (!l.xinputSetState)
        l.xinputSetState = gpadXinputSetStateProc();
    if (!l.xinputGetState || !l.xinputSetState)
        return;
    for (uint32_t i = 0; i < GPAD_XUSER_MAX_COUNT; ++i) {
        GpadXinputState s;
        if (l.xinputGetState(i, &s) == GPAD_ERROR_SUCCESS)
            l.pads.push_back(std::make_unique<UiGamepadXinput>(static_cast<int32_t>(i)));
    }
    callConnection(l);
}

bool uiIsXinputProduct(const GpadGuid& product) { return gpadIsXinputProduct(product); }

// A product name as the layer keeps it: at most 259 bytes, cut between characters.
std::string productName(const std::string& name)
{
    if (name.size() <= 259)
        return name;
    size_t n = 259;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80)
        --n;
    return name.substr(0, n);
}

// Checks and configures a new DirectInput pad; false rejects it.
bool configure(UiGamepadDinput& pad)
{
    GpadDinputDevice& d = *pad.device;
    GpadDevCaps caps;
    if (gpadFailed(d.getCapabilities(&caps)) || caps.axes < 2 || caps.buttons < 8)
        return false;
    if (gpadFailed(d.setDataFormatJoystick2()))
        return false;
    uint32_t vidPid = 0;
    if (gpadFailed(d.getVidPid(&vidPid)))
        return false;
    pad.subtype = getSubTypeUsingProductAndVendorId(vidPid);
    if (gpadFailed(d.setRange(-32767, 32767)))
        return false;
    std::string path;
    if (gpadFailed(d.getPath(&path)))
        return false;
    XLOGD(XLOG_MOD_UIGAMEPAD, "Controller device handle: path: {}", path);
    pad.devicePath = path;
    std::string port;
    if (gpadFailed(d.getPortDisplayName(&port)))
        return false;
    pad.wired = port == "USB Composite Device";
    pad.mapping = uiChooseDinputMapping(uiDinputMappings(), pad.name, vidPid);
    if (!pad.mapping)
        return false;
    XLOGI(XLOG_MOD_UIGAMEPAD, "GamePad ProductName: {} Type: DinputDevice PropertyData: {:X}", pad.name,
        vidPid);
    return true;
}

// Device-list mutex held (the enumeration runs inside enumerate).
bool enumDeviceCallBack(const GpadDeviceInstance& inst, void*)
{
    Layer& l = layer();
    XLOGI(XLOG_MOD_UIGAMEPAD, "Received GamepadEnumDeviceCallback");
    bool listed = false;
    for (const auto& p : l.pads)
        if (p->kind == UI_GAMEPAD_KIND_DINPUT)
            listed = listed || static_cast<const UiGamepadDinput&>(*p).instanceGuid == inst.instanceGuid;
    if (listed || uiIsXinputProduct(inst.productGuid)) {
        XLOGI(XLOG_MOD_UIGAMEPAD, "Some error in enumDeviceCallback");
        return true;
    }
    auto pad = std::make_unique<UiGamepadDinput>();
    if (gpadFailed(l.dinput->createDevice(inst.instanceGuid, &pad->device)) || !pad->device) {
        XLOGI(XLOG_MOD_UIGAMEPAD, "Couldn't create Dinput device");
        return true;
    }
    pad->instanceGuid = inst.instanceGuid;
    pad->name = productName(inst.productName);
    pad->index = freeIndex(l);
    if (!configure(*pad)) {
        XLOGI(XLOG_MOD_UIGAMEPAD, "Some error in enumDeviceCallback");
        return true; // the pad and its device go here
    }
    // A node that does not open only means no rumble.
    pad->hidHandle = gpadHidOpen(pad->devicePath);
    l.pads.push_back(std::move(pad));
    gPadCount = static_cast<int>(l.pads.size());
    uiInputHost().onGamepadState(true);
    return true;
}

// Device-list mutex held.
void enumerate(Layer& l)
{
    XLOGI(XLOG_MOD_UIGAMEPAD, "Enumerating Dinput device(s)...");
    if (!l.dinput)
        return;
    if (gpadFailed(l.dinput->enumDevices(enumDeviceCallBack, nullptr)))
        XLOGE(XLOG_MOD_UIGAMEPAD, "Failed to enumerate dinput8 devices");
}

[[noreturn]] void uiGamepadPollThread()
{
    pthread_setname_np(pthread_self(), "gamepad-poll");
    for (;;) {
        UiGamepadClock& c = *gClock.load(std::memory_order_acquire);
        c.sleepUntilNs(c.nowNs() + UI_GAMEPAD_POLL_NS);
        uiGamepadPollPass();
    }
}

void init()
{
    Layer& l = layer();
    {
        // Nothing else runs yet at start-up; the lock keeps a second start
        // (tests) from meeting a running poll thread.
        std::lock_guard lock(l.listMutex);
        l.pads.clear();
        l.started = true;
        // Devices that come or go reach the event filter's device-change
        // branch, which lists the pads again.
        gpadSetDeviceChangeHandler(&uiPostDeviceChange);
        uiEnumerateXinput(l);
        // The mapping list is the built-in table (uiDinputMappings).
        if (!l.dinput) {
            if (gpadFailed(gpadDirectInput8Create(&l.dinput)) || !l.dinput) {
                l.dinput.reset();
                XLOGE(XLOG_MOD_UIGAMEPAD, "Failed to create DirectInput8 interface");
                return;
            }
        }
        enumerate(l);
        callConnection(l);
    }
    std::call_once(l.pollThread, [] {
        try {
            std::thread(uiGamepadPollThread).detach();
        } catch (const std::system_error& e) {
            XLOGE(XLOG_MOD_UIGAMEPAD, "cannot start the poll thread: {}", e.what());
        }
    });
}

} // namespace

bool uiGamepadConsoleChordOn() { return strcasecmp(layer().edition.c_str(), "pax5") == 0; }

int64_t uiGamepadNowNs() { return gClock.load(std::memory_order_acquire)->nowNs(); }

UiGamepad::~UiGamepad() = default;

UiGamepadXinput::UiGamepadXinput(int32_t userIndex)
{
    index = userIndex;
    kind = UI_GAMEPAD_KIND_XINPUT;
}

void UiGamepadXinput::vibrate(uint16_t left, uint16_t right)
{
    GpadXinputVibration v { left, right };
    if (GpadXinputSetStateFn set = layer().xinputSetState)
        set(static_cast<uint32_t>(index), &v);
}

void UiGamepadXinput::getDeviceState()
{
    GpadXinputGetStateFn get = layer().xinputGetState;
    UiGamepadState s;
    // A failed read (a pad that went away) processes nothing.
    if (!get || get(static_cast<uint32_t>(index), &s) != GPAD_ERROR_SUCCESS)
        return;
    processState(*this, s);
    previousState = s;
}

void uiInitGamepads() { init(); }

int uiGamepadCount() { return gPadCount; }

void uiGamepadVibrate(int32_t ms)
{
    if (refusedInPass(__func__))
        return;
    Layer& l = layer();
    std::lock_guard lock(l.vibrationMutex);
    l.vibrationMs = ms;
    l.vibrationStartNs = uiGamepadNowNs();
}

void uiGamepadRescan()
{
    if (refusedInPass(__func__))
        return;
    Layer& l = layer();
    std::lock_guard lock(l.listMutex);
    if (!l.started)
        return;
    l.pads.clear();
    uiEnumerateXinput(l);
    enumerate(l);
}

void uiGamepadRescanAsync()
{
    Layer& l = layer();
    if (!l.started)
        return;
    {
        std::lock_guard lock(l.rescanMutex);
        ++l.rescansRunning;
    }
    auto done = [&l] {
        std::lock_guard lock(l.rescanMutex);
        --l.rescansRunning;
        l.rescanDone.notify_all();
    };
    try {
        std::thread([done] {
            uiGamepadRescan();
            done();
        }).detach();
    } catch (const std::system_error& e) {
        XLOGE(XLOG_MOD_UIGAMEPAD, "cannot start a rescan: {}", e.what());
        done();
    }
}

void uiEnableGamepads(bool enable)
{
    if (refusedInPass(__func__))
        return;
    Layer& l = layer();
    std::lock_guard lock(l.listMutex);
    if (enable)
        uiGamepadRescanAsync();
    else
        l.pads.clear();
}

void uiGamepadPollPass()
{
    gpadPump();
    Layer& l = layer();
    std::lock_guard listLock(l.listMutex);
    std::lock_guard vibrationLock(l.vibrationMutex);
    tInPass = true;
    const int64_t elapsedMs = (uiGamepadNowNs() - l.vibrationStartNs) / 1000000;
    const bool active = elapsedMs < l.vibrationMs;
    for (const auto& pad : l.pads) {
        pad->getDeviceState();
        if (active)
            pad->vibrate(0xFFFF, 0xFFFF);
        else if (l.vibrationMs > 0)
            pad->vibrate(0, 0);
    }
    // A finished rumble is stopped exactly once.
    if (!active)
        l.vibrationMs = 0;
    tInPass = false;
}

void uiGamepadSetClock(UiGamepadClock* clock)
{
    gClock.store(clock ? clock : monotonic(), std::memory_order_release);
}

std::vector<UiGamepadInfo> uiGamepadList()
{
    Layer& l = layer();
    std::lock_guard lock(l.listMutex);
    std::vector<UiGamepadInfo> out;
    for (const auto& p : l.pads)
        out.push_back({ p->index, p->kind, p->name });
    return out;
}

void uiGamepadWaitForRescans()
{
    Layer& l = layer();
    std::unique_lock lock(l.rescanMutex);
    l.rescanDone.wait(lock, [&l] { return l.rescansRunning == 0; });
}

void uiGamepadResetForTest()
{
    uiGamepadWaitForRescans();
    Layer& l = layer();
    std::lock_guard listLock(l.listMutex);
    std::lock_guard vibrationLock(l.vibrationMutex);
    l.pads.clear();
    l.dinput.reset();
    l.xinputGetState = nullptr;
    l.xinputSetState = nullptr;
    l.started = false;
    l.edition = std::string(UTL_EDITION);
    l.vibrationMs = 0;
    l.vibrationStartNs = 0;
}

void uiGamepadSetEditionForTest(std::string_view edition)
{
    Layer& l = layer();
    std::lock_guard lock(l.listMutex);
    l.edition = std::string(edition);
}
