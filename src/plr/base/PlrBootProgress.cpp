#include "plr/base/PlrBootProgress.h"

#include "plr/base/PlrQml.h"

#include <atomic>
#include <mutex>

namespace {

constexpr unsigned kAllCalls = (1u << static_cast<int>(PlrBootCall::Count)) - 1;

std::mutex gMutex;
PlrState gState = PLR_STATE_INITIALIZING;
unsigned gCalls = 0;
PlrBootProgress gShown;

void show(const PlrBootProgress& p)
{
    plrMainSetBootProgress(p.reached, p.next, static_cast<int>(p.stage), PlrHandover::Queued);
}

// Sends the bar's new place when it moved forward (under gMutex).
void update()
{
    const PlrBootProgress p = plrBootProgressFor(gState, gCalls);
    if (p.reached <= gShown.reached && p.stage == gShown.stage)
        return;
    gShown = p;
    show(p);
}

} // namespace

PlrBootProgress plrBootProgressFor(PlrState state, unsigned callsSeen)
{
    switch (state) {
    case PLR_STATE_INITIALIZING:
        return { 0.03, 0.1, PlrBootStage::Machine };
    case PLR_STATE_STARTING_KERNEL:
        return { 0.1, 0.375, PlrBootStage::Machine };
    case PLR_STATE_STARTING_ANDROID: {
        // Each start-up call an equal part of the way from 0.375 to 0.625;
        // then the home screen, which may take long (the launcher, the
        // installed apps' report): the bar creeps toward 0.9 meanwhile, the
        // rest is the home screen's showing.
        int seen = 0;
        for (unsigned bits = callsSeen & kAllCalls; bits; bits &= bits - 1)
            ++seen;
        const double step = (0.625 - 0.375) / static_cast<int>(PlrBootCall::Count);
        const double reached = 0.375 + seen * step;
        if ((callsSeen & kAllCalls) == kAllCalls)
            return { reached, 0.9, PlrBootStage::Home };
        return { reached, reached + step, PlrBootStage::Android };
    }
    case PLR_STATE_READY:
    case PLR_STATE_STOPPING:
        return { 1, 1, PlrBootStage::Done };
    }
    return {};
}

void plrBootProgressOnState(PlrState state)
{
    std::lock_guard lock(gMutex);
    // The boot ends at the first Ready: the state's return to
    // "StartingAndroid" later (a repeated property request) is no boot.
    if (gState == PLR_STATE_READY || gState == PLR_STATE_STOPPING)
        return;
    gState = state;
    update();
}

void plrBootProgressOnCall(PlrBootCall call)
{
    std::lock_guard lock(gMutex);
    gCalls |= 1u << static_cast<int>(call);
    if (gState == PLR_STATE_STARTING_ANDROID)
        update();
}

void plrBootProgressResetForTest()
{
    std::lock_guard lock(gMutex);
    gState = PLR_STATE_INITIALIZING;
    gCalls = 0;
    gShown = {};
}
