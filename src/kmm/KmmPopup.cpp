#include "kmm/KmmPopup.h"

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
    if (!task)
        return;
    kmmPostToAppThread(
        [task = std::move(task), indices = std::move(indices), position] { task(indices, position); });
}

KmmSmartScrollWindow kmmSmartScrollWindow(const std::vector<int32_t>& indices, int32_t position)
{
    KmmSmartScrollWindow window;
    if (position < 0 || static_cast<size_t>(position) >= indices.size())
        return window;
    const int32_t first = std::max(0, position - 2);
    const int32_t last = std::min(static_cast<int32_t>(indices.size()) - 1, position + 2);
    window.indices.assign(indices.begin() + first, indices.begin() + last + 1);
    window.selected = position - first;
    return window;
}

void kmmShowSmartScrollPopup(const std::vector<int32_t>& indices, int32_t position)
{
    const KmmSmartScrollWindow window = kmmSmartScrollWindow(indices, position);
    if (window.selected < 0) {
        XLOGE(XLOG_MOD_KMM, "{}: position {} outside {} entries", __func__, position, indices.size());
        return;
    }
    if (const KmmOverlayHooks hooks = kmmGetOverlayHooks(); hooks.showSmartScrollPopup) {
        hooks.showSmartScrollPopup(window.indices, window.selected);
        return;
    }
    XLOGI(XLOG_MOD_KMM, "fShowSmartScrollPopup: entries [{}], selected {}", fmt::join(window.indices, ", "),
        window.selected);
}
