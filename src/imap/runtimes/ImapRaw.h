#pragma once
// The raw event runtime: a fixed, timed list of touch sets and accelerometer
// readings, played from its first entry whenever the control's key goes
// down. The engine's built-in "Shake" control is one (ImapUtils::
// addBuiltInControls). Everything here runs with the engine mutex held.

#include "imap/runtimes/ImapRt.h"
#include "imap/touch/ImapTouch.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class ImapControlRaw;

// One entry of the list.
struct ImapRawEvent {
    struct Point {
        float x = 0;
        float y = 0;
    };
    std::string name; // "Touch" or "Tilt"; any other entry is skipped
    int32_t time = 0; // ms from the start of playback
    std::vector<Point> points; // "Touch": the fingers, percent (at most 16 used)
    double x = 0; // "Tilt": the accelerometer vector, units of standard gravity
    double y = 0;
    double z = 0;
};

class ImapRtRaw final : public ImapRt {
public:
    // Registers the "Key" bindings; the list starts empty.
    explicit ImapRtRaw(ImapControlRaw& control);
    ~ImapRtRaw() override;

    // A key of the bindings: when a combination is now held, playback starts
    // again from the first entry; a release does not stop it.
    void onKeyEvent(int32_t type, int32_t code, uint16_t flags) override;
    // Plays every entry whose time has come, in list order.
    void onTimerEvent(int64_t& nowNs) override;
    void release() override;
    ImapControl* getControl() override;

    enum State { Idle = 0, Playing = 1 };

    ImapControlRaw& control;
    std::vector<ImapRawEvent> events;
    int64_t start = 0; // engine clock, ns
    int state = Idle;
    size_t next = 0; // the next entry to play
    std::array<ImapTouchPoint, IMAP_TOUCH_SLOTS> fingers;

private:
    void liftAll();
};

// The twenty "Tilt" entries of the shake with the random offset b (0..9):
// an oscillation that grows to b + 225 and dies down, one reading every
// 50 ms from 0 to 950 ms.
std::vector<ImapRawEvent> imapShakeEvents(int b);
