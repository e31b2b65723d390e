#pragma once
// Test helpers for the input-mapping engine.
//
//   ImapTestEngine engine;              // clock, guest and host fakes in place, engine reset
//   auto& rt = engine.add(control);     // a runtime in the list, as an activation makes it
//   engine.clock.set(5 * IMAP_NS_PER_MS);
//   imapTimerTick();                    // ticks run by hand
//   EXPECT_EQ(engine.guest.records.back(), expectedBytes);

#include "imap/records/ImapControl.h"
#include "imap/runtimes/ImapRt.h"
#include "imap/seams/ImapClock.h"
#include "imap/seams/ImapGuest.h"
#include "imap/seams/ImapHost.h"
#include "imap/touch/ImapTouch.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using ImapBytes = std::vector<uint8_t>;

// A clock that moves only when told. Threads sleeping in it (the engine's
// timer thread) wake only in advanceTo; set moves the time without waking
// anyone, for tests that run ticks by hand.
class ImapManualClock final : public ImapClock {
public:
    explicit ImapManualClock(int64_t startNs = 1000 * IMAP_NS_PER_MS)
        : m_now(startNs)
    {
    }
    int64_t nowNs() override;
    void sleepUntilNs(int64_t deadlineNs) override;

    void set(int64_t ns);
    void advance(int64_t ns) { set(nowNs() + ns); }
    // Moves the time to ns, wakes every sleeper whose deadline has come and
    // returns once each has gone back to sleep with a later deadline.
    void advanceTo(int64_t ns);
    // Waits until count threads sleep in the clock; their deadlines.
    std::vector<int64_t> waitForSleepers(size_t count);

private:
    struct Sleeper {
        int64_t deadline = 0;
        bool asleep = false;
    };
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int64_t m_now;
    uint64_t m_generation = 0; // advanceTo calls so far
    std::map<std::thread::id, Sleeper> m_sleepers;
};

// The manual clock of this test process. It is never destroyed: once
// imapInit has started the timer thread on it, the thread sleeps in it for
// good (and ticks only when a test calls advanceTo).
ImapManualClock& imapTestClock();

// Keeps every record the engine sends, as the input channel would write it,
// and every guest call. log has all of them in order, one line each: a record
// as the simulated guest prints it ("input: key 0x1e", "input: touch
// 0:(16383,16383)", ...), a call as "gcall enableNativeMouse 1 1".
class ImapRecordingGuest final : public ImapGuest {
public:
    void sendTouchPoints(const int32_t (&points)[32]) override;
    void sendGamepadEvent(int32_t kind, int32_t code, int32_t value, int32_t padIndex) override;
    void sendKeyScancode(uint32_t scancode, bool down) override;
    void sendText(std::string_view text) override;
    void enableNativeMouse(int32_t enable, int32_t flag) override;
    void sendAccelerometerData(int32_t x, int32_t y, int32_t z) override;
    void sendMouseData(int32_t action, int32_t x, int32_t y, int32_t value) override;
    void showNativeMousePointer(int32_t show) override;

    // The touch records among records.
    std::vector<ImapBytes> touchRecords() const;
    // Forgets everything sent so far.
    void clear();

    std::vector<ImapBytes> records;
    std::vector<std::string> log;

private:
    void add(ImapBytes record);
};

// Keeps every request the engine makes of the player, one text a call
// ("showCursor 0", "sendMouseInput 0x4 0", ...); GUI-thread calls run at once.
class ImapRecordingHost final : public ImapHost {
public:
    void enableRawMouse(bool on, bool ballistics, const UiMousePoint& start) override;
    void clipMouseCursor(bool lock, bool remember) override;
    void setCursorHidden(bool hidden) override;
    void showCursor(bool show) override;
    void setMouseCursorPos(int32_t x, int32_t y) override;
    bool isMouseButtonDown() override;
    void showExitFullScreenPopup() override;
    bool getCursorPos(int32_t& x, int32_t& y) override;
    void setCursorPos(int32_t x, int32_t y) override;
    void sendMouseInput(uint32_t flags, uint32_t data) override;
    void queueShowCrosshair(bool show) override;
    void runOnAppThread(std::function<void(int32_t)> fn, int32_t value) override;
    void refreshOverlay() override;
    // "smartScrollPopup 0,2,3 at 1"
    void showSmartScrollPopup(std::vector<int32_t> indices, int32_t position) override;

    std::vector<std::string> calls;
    bool mouseButtonDown = false; // isMouseButtonDown's answer
    int32_t cursorX = 0, cursorY = 0; // the host cursor, moved by setCursorPos
};

// A control of no particular type whose runtime records what it is offered
// ("key 1 46 0", "mouse 3 10 20 0", "analog 2", "timer 16000000",
// "enableChanged 0", "release") and runs the hooks a test gives it.
class ImapTestRt;
class ImapTestControl final : public ImapControl {
public:
    std::unique_ptr<ImapRt> createRuntime() override;

    ImapKeyList keys; // registered in the key index by the runtime
    std::function<void(ImapTestRt&, int32_t type, int32_t code)> onKey;
    std::function<void(ImapTestRt&, int64_t now)> onTimer;
    std::function<void(ImapTestRt&)> onRelease;
    ImapRtKind kind = ImapRtKind::Other;
};

class ImapTestRt final : public ImapRt {
public:
    explicit ImapTestRt(ImapTestControl& control);

    void onKeyEvent(int32_t type, int32_t code, uint16_t flags) override;
    void onMouseEvent(int32_t type, const UiMousePoint& point, int32_t value) override;
    void onGamepadAnalogEvent(int32_t axis, const UiGamepadAnalogState& state) override;
    void onTimerEvent(int64_t& nowNs) override;
    void onEnableChanged(bool keyMappingOn) override;
    void release() override;
    ImapControl* getControl() override { return &control; }

    ImapTestControl& control;
    ImapTouchPoint finger; // a touch point for the hooks; release lifts it
    std::vector<std::string> events;
};

// The engine reset, with the fakes in place, for one test; everything
// restored and reset again at the end.
class ImapTestEngine {
public:
    ImapTestEngine();
    ~ImapTestEngine();
    ImapTestEngine(const ImapTestEngine&) = delete;
    ImapTestEngine& operator=(const ImapTestEngine&) = delete;

    // Creates the runtime of a control (kept alive by the engine object) and
    // appends it to the runtime list.
    ImapTestRt& add(std::unique_ptr<ImapTestControl> control);
    ImapTestRt& add() { return add(std::make_unique<ImapTestControl>()); }
    // The runtime of a record of that type read from JSON (imapReadControl),
    // appended to the runtime list as an activation makes it.
    ImapRt& addRecord(const std::string& type, const std::string& json);
    template <class Rt> Rt& add(const std::string& type, const std::string& json)
    {
        return dynamic_cast<Rt&>(addRecord(type, json));
    }
    // What imapInit sets, without the configuration store and the timer
    // thread: key mapping and mouse touch on, image and gamepad detection on,
    // the four synthetic sources, the expression ranks; a frame buffer of
    // 0 x 0 (no snap).
    void start();

    ImapManualClock& clock; // imapTestClock(), set to 1000 ms
    ImapRecordingGuest guest;
    ImapRecordingHost host;
    std::vector<std::unique_ptr<ImapControl>> controls;
};

// The 132 bytes of a touch record with the given (x, y) of slots 0.. (the
// others free), built field by field, for comparing with what was sent.
ImapBytes imapTestTouchRecord(const std::vector<std::pair<int32_t, int32_t>>& slots);

// The line the recording guest logs for a touch record holding these
// positions (percent, no snap) in slots 0..: "input: touch 0:(16383,16383)",
// "input: touch none" for none.
std::string imapTestTouchLine(const std::vector<std::pair<double, double>>& percent);
