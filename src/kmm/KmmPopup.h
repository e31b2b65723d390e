#pragma once
// The key-mapping manager's hand-overs to the application (GUI) thread and
// the overlay's entry points: tasks are queued through the poster the player
// installs, and the key-controls overlay installs its hooks; until it does,
// the overlay's work is logged.
//
//   kmmRunOnAppThread(kmmShowSmartScrollPopup, {0, 2, 3}, 1);  // engine thread

#include <cstdint>
#include <functional>
#include <vector>

// A task of the application thread: the enabled swipe entries and the
// position of the started one among them.
using KmmAppTask = std::function<void(const std::vector<int32_t>& indices, int32_t position)>;
// Posts a call to the application object's thread; the player installs it.
using KmmAppPoster = std::function<void(std::function<void()>)>;

// Queues task with copies of its arguments through the installed poster and
// returns at once; without a poster the task is dropped and logged.
void kmmRunOnAppThread(KmmAppTask task, std::vector<int32_t> indices, int32_t position);
// Puts the application thread's poster in place; an empty one removes it.
void kmmSetAppPoster(KmmAppPoster poster);
// Queues task on the application thread; false (dropped, logged at "D") when
// no poster is in place.
bool kmmPostToAppThread(std::function<void()> task);

struct KmmCfg;

// What the key-controls overlay does on the GUI thread, each called with the
// key-mapping mutex held; an empty hook is logged instead.
struct KmmOverlayHooks {
    std::function<void(const KmmCfg& activeCfg)> rebuild;
    std::function<void(bool show)> showCrosshair;
    std::function<void(const std::vector<int32_t>& indices, int32_t selected)> showSmartScrollPopup;
};
void kmmSetOverlayHooks(KmmOverlayHooks hooks);
KmmOverlayHooks kmmGetOverlayHooks();

// Application thread: the smart-scroll pop-up of the enabled entries
// (indices) around the one at position, through the overlay's hook under the
// key-mapping mutex; without the overlay the request is logged.
void kmmShowSmartScrollPopup(const std::vector<int32_t>& indices, int32_t position);
