/*
 * Replaces the clock, guest, host and controls of the input mapping engine, so that a test can
 * step time by hand and read back what the engine did. ImapTestEngine installs these objects; the
 * test then adds controls, moves the clock and compares the recorded lines or bytes. The recorders
 * take no lock of their own, while the clock meets the sleeping threads through one mutex and
 * condition variable. Two helpers at the end build the touch line and touch record to compare
 * with.
 */
#include "imaptest/ImapTestKit.h"

#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/ImapUtils.h"
#include "imap/languages/ImapExpr.h"
#include "imap/records/ImapControls.h"
#include "inp/Inp.h"
#include "simguest/SimguestInput.h"
#include "ui/keys/UiInputTypes.h"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>

// ---- ImapManualClock ----

int64_t ImapManualClock::nowNs()
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

// Blocks the calling thread until an advanceTo made after this call reaches the deadline. A
// deadline already past does not return at once either, because the generation must change first;
// this way the test drives each step of the thread. The thread's entry stays in m_sleepers
// afterwards, marked as not asleep.
void ImapManualClock::sleepUntilNs(int64_t deadlineNs)
{
    std::unique_lock lock(m_mutex);
    Sleeper& me = m_sleepers[std::this_thread::get_id()];
    me.deadline = deadlineNs;
    me.asleep = true;
    const uint64_t generation = m_generation;
    // Wakes advanceTo and waitForSleepers, whose conditions depend on the entry just changed.
    m_cv.notify_all();
    m_cv.wait(lock, [&] { return m_generation != generation && m_now >= deadlineNs; });
    me.asleep = false;
}

// Neither raises the generation nor notifies, so sleeping threads stay asleep until the next
// advanceTo.
void ImapManualClock::set(int64_t ns)
{
    std::lock_guard lock(m_mutex);
    m_now = ns;
}

// Returns once each thread that has ever slept here is asleep again with a deadline after the new
// time; with no such thread it returns at once. A woken thread must therefore come back with a
// later deadline. If it asked for one at or before the new time, it would wait for the next
// generation while this call waited for it.
void ImapManualClock::advanceTo(int64_t ns)
{
    std::unique_lock lock(m_mutex);
    m_now = ns;
    ++m_generation;
    m_cv.notify_all();
    m_cv.wait(lock, [&] {
        return std::all_of(m_sleepers.begin(), m_sleepers.end(),
            [&](const auto& s) { return s.second.asleep && s.second.deadline > m_now; });
    });
}

// Waits until at least count threads are asleep, without moving time. The deadlines follow the
// order of m_sleepers and are not sorted by time.
std::vector<int64_t> ImapManualClock::waitForSleepers(size_t count)
{
    std::unique_lock lock(m_mutex);
    std::vector<int64_t> deadlines;
    m_cv.wait(lock, [&] {
        // The condition can be evaluated several times, so each pass starts from an empty list.
        deadlines.clear();
        for (const auto& s : m_sleepers)
            if (s.second.asleep)
                deadlines.push_back(s.second.deadline);
        return deadlines.size() >= count;
    });
    return deadlines;
}

// ---- ImapRecordingGuest ----

void ImapRecordingGuest::add(ImapBytes record)
{
    // Described before the move below, which takes the bytes away.
    log.push_back(SimguestInput::describe(record));
    records.push_back(std::move(record));
}

void ImapRecordingGuest::sendTouchPoints(const int32_t (&points)[32])
{
    ImapBytes b(INP_TOUCH_RECORD_SIZE);
    inpWriteTouchRecord(b.data(), points);
    add(std::move(b));
}

void ImapRecordingGuest::sendGamepadEvent(int32_t kind, int32_t code, int32_t value, int32_t padIndex)
{
    ImapBytes b(INP_GAMEPAD_RECORD_SIZE);
    inpWriteGamepadRecord(b.data(), kind, code, value, padIndex);
    add(std::move(b));
}

void ImapRecordingGuest::sendKeyScancode(uint32_t scancode, bool down)
{
    uint8_t bytes[4];
    const int n = inpScancodeBytes(scancode, down, bytes);
    // Each byte of the scancode becomes a record of its own, so one key event can add several log
    // lines.
    for (int i = 0; i < n; ++i) {
        ImapBytes b(INP_KEY_RECORD_SIZE);
        inpWriteKeyRecord(b.data(), bytes[i]);
        add(std::move(b));
    }
}

void ImapRecordingGuest::sendText(std::string_view text)
{
    // The limit counts bytes, not characters; a text of exactly INP_TEXT_MAX bytes is still sent.
    if (text.size() > INP_TEXT_MAX)
        return; // the channel sends nothing either
    ImapBytes b(INP_TEXT_RECORD_SIZE);
    inpWriteTextRecord(b.data(), text);
    add(std::move(b));
}

void ImapRecordingGuest::enableNativeMouse(int32_t enable, int32_t flag)
{
    // Calls of this kind add a line to log but nothing to records, so the two lists cannot be
    // matched by index.
    log.push_back(fmt::format("gcall enableNativeMouse {} {}", enable, flag));
}

void ImapRecordingGuest::sendAccelerometerData(int32_t x, int32_t y, int32_t z)
{
    log.push_back(fmt::format("gcall sendAccelerometerData {} {} {}", x, y, z));
}

void ImapRecordingGuest::sendMouseData(int32_t action, int32_t x, int32_t y, int32_t value)
{
    log.push_back(fmt::format("gcall sendMouseData {} {} {} {}", action, x, y, value));
}

void ImapRecordingGuest::showNativeMousePointer(int32_t show)
{
    log.push_back(fmt::format("gcall showNativeMousePointer {}", show));
}

void ImapRecordingGuest::clear()
{
    records.clear();
    log.clear();
}

std::vector<ImapBytes> ImapRecordingGuest::touchRecords() const
{
    std::vector<ImapBytes> out;
    // The size is compared first, so r[0] is not read from an empty record.
    for (const ImapBytes& r : records)
        if (r.size() == INP_TOUCH_RECORD_SIZE && r[0] == InpRecordTouch)
            out.push_back(r);
    return out;
}

// ---- ImapRecordingHost ----

void ImapRecordingHost::enableRawMouse(bool on, bool ballistics, const UiMousePoint& start)
{
    // The d format prints a bool as 0 or 1 instead of true or false.
    calls.push_back(fmt::format("enableRawMouse {:d} {:d} {} {}", on, ballistics, start.x, start.y));
}
void ImapRecordingHost::clipMouseCursor(bool lock, bool remember)
{
    calls.push_back(fmt::format("clipMouseCursor {:d} {:d}", lock, remember));
}
void ImapRecordingHost::setCursorHidden(bool hidden)
{
    calls.push_back(fmt::format("setCursorHidden {:d}", hidden));
}
void ImapRecordingHost::showCursor(bool show) { calls.push_back(fmt::format("showCursor {:d}", show)); }
void ImapRecordingHost::setMouseCursorPos(int32_t x, int32_t y)
{
    calls.push_back(fmt::format("setMouseCursorPos {} {}", x, y));
}
// Answers from a field and, like getCursorPos, leaves no line in calls.
bool ImapRecordingHost::isMouseButtonDown() { return mouseButtonDown; }
void ImapRecordingHost::showExitFullScreenPopup() { calls.push_back("showExitFullScreenPopup"); }
bool ImapRecordingHost::getCursorPos(int32_t& x, int32_t& y)
{
    x = cursorX;
    y = cursorY;
    return true;
}
void ImapRecordingHost::setCursorPos(int32_t x, int32_t y)
{
    // Kept so that getCursorPos returns it; setMouseCursorPos only records its values.
    cursorX = x;
    cursorY = y;
    calls.push_back(fmt::format("setCursorPos {} {}", x, y));
}
void ImapRecordingHost::sendMouseInput(uint32_t flags, uint32_t data)
{
    calls.push_back(fmt::format("sendMouseInput {:#x} {}", flags, data));
}
void ImapRecordingHost::queueShowCrosshair(bool show)
{
    calls.push_back(fmt::format("queueShowCrosshair {:d}", show));
}
void ImapRecordingHost::runOnAppThread(std::function<void(int32_t)> fn, int32_t value)
{
    // Recorded before fn runs, so host calls made by fn follow this line. fn runs at once on the
    // calling thread.
    calls.push_back(fmt::format("runOnAppThread {}", value));
    fn(value);
}
void ImapRecordingHost::refreshOverlay() { calls.push_back("refreshOverlay"); }

void ImapRecordingHost::showSmartScrollPopup(std::vector<int32_t> indices, int32_t position)
{
    // Indices 3 and 7 at position 1 give "smartScrollPopup 3,7 at 1"; an empty list gives
    // "smartScrollPopup at 1".
    std::string call = "smartScrollPopup";
    for (size_t i = 0; i < indices.size(); ++i)
        call += (i ? "," : " ") + std::to_string(indices[i]);
    calls.push_back(call + " at " + std::to_string(position));
}

// ---- ImapTestControl, ImapTestRt ----

std::unique_ptr<ImapRt> ImapTestControl::createRuntime() { return std::make_unique<ImapTestRt>(*this); }

ImapTestRt::ImapTestRt(ImapTestControl& c)
    : ImapRt(c.kind)
    , control(c)
{
    ImapUtils::registerKeys(this, control.keys);
}

void ImapTestRt::onKeyEvent(int32_t type, int32_t code, uint16_t flags)
{
    // Logged before the hook, so events that the hook causes come after this one.
    events.push_back(fmt::format("key {} {} {}", type, code, flags));
    if (control.onKey)
        control.onKey(*this, type, code);
}

void ImapTestRt::onMouseEvent(int32_t type, const UiMousePoint& point, int32_t value)
{
    events.push_back(fmt::format("mouse {} {} {} {}", type, point.x, point.y, value));
}

void ImapTestRt::onGamepadAnalogEvent(int32_t axis, const UiGamepadAnalogState&)
{
    events.push_back(fmt::format("analog {}", axis));
}

void ImapTestRt::onTimerEvent(int64_t& nowNs)
{
    events.push_back(fmt::format("timer {}", nowNs));
    if (control.onTimer)
        control.onTimer(*this, nowNs);
}

void ImapTestRt::onEnableChanged(bool keyMappingOn)
{
    events.push_back(fmt::format("enableChanged {:d}", keyMappingOn));
}

void ImapTestRt::release()
{
    events.push_back("release");
    // Done before the hook, which therefore finds the finger already released.
    finger.release();
    if (control.onRelease)
        control.onRelease(*this);
}

// ---- ImapTestEngine ----

ImapManualClock& imapTestClock()
{
    // Never deleted, so a thread still waiting in the clock at process exit does not meet a
    // destroyed mutex.
    static ImapManualClock* const clock = new ImapManualClock;
    return *clock;
}

ImapTestEngine::ImapTestEngine()
    : clock(imapTestClock())
{
    imapResetForTest();
    // The clock outlives each engine, so its time is put back to the same 1000 ms for each test.
    clock.set(1000 * IMAP_NS_PER_MS);
    imapSetClock(&clock);
    imapSetGuest(&guest);
    imapSetHost(&host);
}

ImapTestEngine::~ImapTestEngine()
{
    // The reset runs while clock, guest and host are still installed; only then are the pointers
    // cleared.
    imapResetForTest();
    imapSetClock(nullptr);
    imapSetGuest(nullptr);
    imapSetHost(nullptr);
}

void ImapTestEngine::start()
{
    ImapLock lock(gImap->mutex);
    gImap->keyMappingEnabled = true;
    gImap->mouseTouchAllowed = true;
    gImap->imageDetectionDisabled = 0;
    gImap->gamepadDetection = true;
    for (auto& source : gImap->mouseSources)
        source = std::make_unique<ImapTouchPoint>();
    imapInitExprRanks();
}

ImapTestRt& ImapTestEngine::add(std::unique_ptr<ImapTestControl> control)
{
    ImapLock lock(gImap->mutex);
    std::unique_ptr<ImapRt> rt = control->createRuntime();
    // Taken before the move. Moving the unique_ptr does not move the object, so the reference
    // holds for as long as gImap->runtimes keeps the runtime.
    auto& ref = static_cast<ImapTestRt&>(*rt);
    gImap->runtimes.push_back(std::move(rt));
    // The runtime refers to its control, so the control is kept here to outlive this call.
    controls.push_back(std::move(control));
    return ref;
}

ImapRt& ImapTestEngine::addRecord(const std::string& type, const std::string& json)
{
    ImapLock lock(gImap->mutex);
    // Malformed JSON throws here, before either list has changed.
    std::unique_ptr<ImapControl> record = imapReadControl(type, boost::json::parse(json));
    std::unique_ptr<ImapRt> rt = record->createRuntime();
    ImapRt& ref = *rt;
    gImap->runtimes.push_back(std::move(rt));
    controls.push_back(std::move(record));
    return ref;
}

std::string imapTestTouchLine(const std::vector<std::pair<double, double>>& percent)
{
    if (percent.empty())
        return "input: touch none";
    std::string line = "input: touch";
    for (size_t i = 0; i < percent.size(); ++i) {
        // Uses the engine's own conversion, so rounding cannot differ. Points that map to (10,20)
        // and (30,40) give "input: touch 0:(10,20) 1:(30,40)".
        const ImapGuestPoint p = imapTouchCoordinates(
            static_cast<float>(percent[i].first), static_cast<float>(percent[i].second), false);
        line += fmt::format(" {}:({},{})", i, p.x, p.y);
    }
    return line;
}

// Lays the bytes out by hand instead of calling inpWriteTouchRecord, so a comparison also checks
// that writer. The size is 4 + 16 * 8 = 132 bytes; entries after the sixteenth are ignored.
ImapBytes imapTestTouchRecord(const std::vector<std::pair<int32_t, int32_t>>& slots)
{
    ImapBytes b;
    // Lowest byte first: 2 becomes 02 00 00 00, and the mark of an unused slot becomes FF FF FF
    // 7F.
    auto le32 = [&b](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    le32(2); // record type: touch
    for (size_t i = 0; i < 16; ++i) {
        const bool touched = i < slots.size();
        le32(static_cast<uint32_t>(touched ? slots[i].first : 0x7FFFFFFF)); // x
        le32(static_cast<uint32_t>(touched ? slots[i].second : 0x7FFFFFFF)); // y
    }
    return b;
}
