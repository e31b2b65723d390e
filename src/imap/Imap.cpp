/*
 * Brings the engine up, drives its timer and answers its small setters and queries. imapInit fills
 * the shared state behind gImap under the engine mutex and then starts one detached thread. That
 * thread sleeps for a period and calls imapTimerTick, which hands the clock's time to the runtimes
 * of enabled controls and then flushes the touch table.
 */
#include "imap/Imap.h"

#include "conf/Conf.h"
#include "imap/ImapState.h"
#include "imap/ImapUtils.h"
#include "imap/languages/ImapExpr.h"
#include "imap/records/ImapControl.h"
#include "imap/runtimes/ImapRt.h"
#include "imap/seams/ImapClock.h"
#include "imap/seams/ImapGuest.h"
#include "imap/seams/ImapHost.h"
#include "xpl/Xlog.h"

#include <pthread.h>

#include <atomic>
#include <limits>
#include <mutex>
#include <thread>

// Defined in this source because destroying or moving the state can delete the runtimes and
// controls it owns, and that needs their complete types, which the includes above bring in.
ImapEngineState::ImapEngineState() = default;
ImapEngineState::ImapEngineState(ImapEngineState&&) noexcept = default;
ImapEngineState& ImapEngineState::operator=(ImapEngineState&&) noexcept = default;
ImapEngineState::~ImapEngineState() = default;

// Not deleted at exit, so the detached timer thread can still lock the mutex while static objects
// are being destroyed.
ImapEngineState* const gImap = new ImapEngineState;

namespace {

std::atomic<bool> gInitialized = false;
std::once_flag gTimerStarted;

// b must not be negative, or the subtraction itself would overflow. With a 5 below the maximum and
// b 16000000, the test is true and the maximum comes back, where a plain sum would be undefined
// signed overflow.
int64_t addSaturating(int64_t a, int64_t b)
{
    return a > std::numeric_limits<int64_t>::max() - b ? std::numeric_limits<int64_t>::max() : a + b;
}

// Every 16 ms after the previous tick ended; a late tick is not made up.
[[noreturn]] void imapTimerThread()
{
    pthread_setname_np(pthread_self(), "imap-timer");
    for (;;) {
        ImapClock& clock = imapClock();
        clock.sleepUntilNs(addSaturating(clock.nowNs(), IMAP_TIMER_PERIOD_NS));
        imapTimerTick();
    }
}

} // namespace

int imapInit()
{
    ImapLock lock(gImap->mutex);
    gImap->fbWidth = confGetInstanceI32("fb_width");
    gImap->fbHeight = confGetInstanceI32("fb_height");
    // Stored inverted: a setting of true gives 0, which imapIsImageDetectionEnabled reports as
    // enabled.
    gImap->imageDetectionDisabled = confGetBool("kbo.enable_image_detection") ? 0 : 1;
    gImap->gamepadDetection = confGetBool("kbo.enable_gamepad_detection");
    gImap->mouseTouchAllowed = true;
    gImap->keyMappingEnabled = true;
    imapInitExprRanks();
    // The slots are empty on the first call; on a later one the old source is released before its
    // object is replaced.
    for (auto& source : gImap->mouseSources) {
        if (source)
            source->release();
        source = std::make_unique<ImapTouchPoint>();
    }
    // One reading serves all sticks, so none looks freed earlier than another.
    const int64_t now = imapNowNs();
    for (int stick = 0; stick < IMAP_STICK_IDS; ++stick) {
        gImap->stickFree[stick] = true;
        gImap->stickFreedAt[stick] = now;
    }
    // A thread that cannot be made ends the process (std::system_error).
    std::call_once(gTimerStarted, [] { std::thread(imapTimerThread).detach(); });
    gInitialized = true;
    XLOGI(XLOG_MOD_IMAP,
        "{}: frame buffer {}x{}, image detection {}, gamepad detection {}, timer every {} ms", __func__,
        gImap->fbWidth, gImap->fbHeight, gImap->imageDetectionDisabled ? "off" : "on",
        gImap->gamepadDetection ? "on" : "off", IMAP_TIMER_PERIOD_NS / IMAP_NS_PER_MS);
    return 0;
}

bool imapIsInitialized() { return gInitialized; }

void imapTimerTick()
{
    ImapLock lock(gImap->mutex);
    // By index: a runtime may call entry points that touch the list.
    for (size_t i = 0; i < gImap->runtimes.size(); ++i) {
        // Fetched again on each pass, since a list that grew during a call may have moved its
        // elements.
        ImapRt* rt = gImap->runtimes[i].get();
        if (!rt->getControl()->enabled)
            continue;
        // Read per runtime, so a slow runtime does not leave the next one with a stale time.
        int64_t now = imapNowNs();
        rt->onTimerEvent(now);
    }
    imapFlushTouches();
}

void imapEnableGameControls(bool on) { gImap->gameControlsEnabled = on; }

bool imapAreGameControlsEnabled() { return gImap->gameControlsEnabled; }

void imapEnableGamepadDetection(bool on) { gImap->gamepadDetection = on; }

void ImapSetGamepadMode(int32_t mode)
{
    ImapLock lock(gImap->mutex);
    if (mode == gImap->gamepadModeSent)
        return;
    XLOGI(XLOG_MOD_IMAP, "ImapSetGamepadMode: {}", mode);
    gImap->gamepadMouseMode = false;
    gImap->gamepadMode = mode;
    gImap->gamepadModeSent = mode;
    for (int32_t pad = 0; pad < 4; ++pad)
        imapGuest().sendGamepadEvent(2, 0, mode, pad);
}

int imapSetOrientation(int32_t orientation)
{
    ImapLock lock(gImap->mutex);
    gImap->orientation = orientation;
    return 0;
}

int imapSetGlWindowParams(int32_t x, int32_t y, int32_t width, int32_t height)
{
    ImapLock lock(gImap->mutex);
    gImap->glWindowX = x;
    gImap->glWindowY = y;
    gImap->glWindowWidth = width;
    gImap->glWindowHeight = height;
    XLOGD(XLOG_MOD_IMAP, "GL Width {}, GL height {}", width, height);
    return 0;
}

void imapEnableScrollOnEdge(bool on)
{
    XLOGD(XLOG_MOD_IMAP, "Scroll edge enabled: {}", on);
    gImap->scrollOnEdge = on;
}

bool imapIsTextEditMode() { return gImap->textEditMode; }

bool imapIsGamepadMouseMode() { return gImap->gamepadMouseMode; }

bool imapIsImageDetectionEnabled() { return gImap->imageDetectionDisabled == 0; }

bool imapIsKeyPressed(int32_t code)
{
    ImapLock lock(gImap->mutex);
    return gImap->pressedKeys.count(code) != 0;
}

void imapQueueShowCrosshair(bool show) { imapHost().queueShowCrosshair(show); }

void imapRunOnAppThread(std::function<void(int32_t)> fn, int32_t value)
{
    imapHost().runOnAppThread(std::move(fn), value);
}

void imapResetForTest()
{
    ImapLock lock(gImap->mutex);
    for (auto& rt : gImap->runtimes)
        rt->release();
    gImap->runtimes.clear();
    gImap->builtInControls.clear();
    for (auto& source : gImap->mouseSources)
        source.reset();
    *gImap = ImapEngineState();
    imapTouchResetForTest();
    // gTimerStarted stays used up: a timer thread already running goes on ticking over the empty
    // list, and a later imapInit starts no second one.
    gInitialized = false;
}
