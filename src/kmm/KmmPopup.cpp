/*
 * Holds the application thread's poster and the overlay's hooks behind one mutex, and passes work
 * to them. Callers get copies taken under that mutex and use them after its release, so a poster
 * or hook can be replaced while another thread is using the old one.
 */
#include "kmm/KmmPopup.h"

#include "kmm/KmmState.h"
#include "xpl/Xlog.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <mutex>

namespace {

std::mutex gPosterMutex;
KmmAppPoster gPoster;
KmmOverlayHooks gHooks;

} // namespace

void kmmSetAppPoster(KmmAppPoster poster)
{
    std::lock_guard lock(gPosterMutex);
    gPoster = std::move(poster);
}

bool kmmPostToAppThread(std::function<void()> task)
{
    KmmAppPoster poster;
    {
        std::lock_guard lock(gPosterMutex);
        poster = gPoster;
    }
    if (!poster || !task) {
        XLOGD(XLOG_MOD_KMM, "{}: no application thread, task dropped", __func__);
        return false;
    }
    poster(std::move(task));
    return true;
}

void kmmSetOverlayHooks(KmmOverlayHooks hooks)
{
    std::lock_guard lock(gPosterMutex);
    gHooks = std::move(hooks);
}

KmmOverlayHooks kmmGetOverlayHooks()
{
    std::lock_guard lock(gPosterMutex);
    return gHooks;
}

void kmmRunOnAppThread(KmmAppTask task, std::vector<int32_t> indices, int32_t position)
{
    // An empty task is dropped here, because once wrapped in the lambda it would pass the check in
    // kmmPostToAppThread and throw when run.
    if (!task)
        return;
    kmmPostToAppThread(
        [task = std::move(task), indices = std::move(indices), position] { task(indices, position); });
}

void kmmShowSmartScrollPopup(const std::vector<int32_t>& indices, int32_t position)
{
    // gPosterMutex is already released when the key-mapping mutex is taken, so the two are not
    // held together here.
    if (const KmmOverlayHooks hooks = kmmGetOverlayHooks(); hooks.showSmartScrollPopup) {
        KmmState& s = kmmState();
        std::lock_guard lock(s.mutex);
        hooks.showSmartScrollPopup(indices, position);
        return;
    }
    XLOGI(XLOG_MOD_KMM, "fShowSmartScrollPopup: no overlay: entries [{}], position {}",
        fmt::join(indices, ", "), position);
}
