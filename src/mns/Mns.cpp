#include "mns/Mns.h"

#include "conf/Conf.h"
#include "imap/Imap.h"
#include "ui/input/UiInputTypes.h"
#include "ui/input/UiKeys.h"
#include "xpl/Xerr.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"
#include "xpl/Xstr.h"

#include <algorithm>

#include <mutex>

namespace {

struct MnsState {
    std::mutex mutex;
    std::string instance;
    std::vector<std::string> log;
    MnsSyncState sync;
    MnsUiHandlers ui;
};

MnsState& state()
{
    static MnsState* s = new MnsState; // detached threads may log at exit
    return *s;
}

} // namespace

int mnsInit(const std::string& instanceName, QObject*)
{
    MnsState& s = state();
    std::lock_guard lock(s.mutex);
    s.instance = instanceName;
    XLOGD(XLOG_MOD_MNS, "{}: instance {}", __func__, instanceName);
    return 0;
}

void mnsLogMacroEvent(int64_t timeMs, const std::string& activity, const std::string& source, int kind,
    int status, bool shuttingDown)
{
    std::string line
        = fmt::format("{} {} {} {} {} | {}", timeMs, kind, status, shuttingDown ? 1 : 0, activity, source);
    XLOGI(XLOG_MOD_MNS, "macro activity: {}", line);
    MnsState& s = state();
    std::lock_guard lock(s.mutex);
    s.log.push_back(std::move(line));
}

std::vector<std::string> mnsActivityLogLines()
{
    MnsState& s = state();
    std::lock_guard lock(s.mutex);
    return s.log;
}

bool mnsIsPlaybackActive()
{
    MnsState& s = state();
    std::lock_guard lock(s.mutex);
    return s.sync.synced;
}

bool mnsOnKeyEvent(void*, int type, int code, uint16_t flags)
{
    imapHandleEventKey(type, code, flags);
    return false;
}

bool mnsOnMouseEvent(int type, const UiMousePoint& data, int delta)
{
    imapDispatchMouseEvent(type, data, delta);
    return false;
}

void mnsOnTouchEvent(const std::vector<ImapTouchEvent>& points) { imapHandleEventMultiTouch(points); }

void mnsOnTabletEvent(const ImapTouchEvent& point) { imapHandleEventTouch(point); }

int mnsRecordImeEvent(const std::string& text)
{
    const int err = imapSendText(text);
    if (err != 0)
        XLOGW(XLOG_MOD_MNS, "{}: the guest did not take the text ({} bytes): err {}", __func__, text.size(),
            err);
    return err;
}

void mnsSetUiHandlers(MnsUiHandlers handlers)
{
    MnsState& s = state();
    std::lock_guard lock(s.mutex);
    s.ui = std::move(handlers);
}

int mnsRecordUiEvent(const std::string& name)
{
    static constexpr const char* kNames[]
        = { "UiBack", "UiHome", "UiRecentApps", "UiVolumeUp", "UiVolumeDown" };
    const auto it = std::find(std::begin(kNames), std::end(kNames), name);
    if (it == std::end(kNames)) {
        XLOGE(XLOG_MOD_MNS, "{}: unknown UI event {}", __func__, xlogEscape(name));
        return XERR_INVAL;
    }
    std::function<void(int)> apply;
    {
        MnsState& s = state();
        std::lock_guard lock(s.mutex);
        apply = s.ui.applyUiEvent;
    }
    if (!apply) {
        XLOGW(XLOG_MOD_MNS, "{}: {} dropped: the player set no handler", __func__, name);
        return XERR_NODEV;
    }
    // Outside the lock: the player's handler may come back here.
    apply(static_cast<int>(it - std::begin(kNames)));
    return 0;
}

int mnsRecordUiVolumeSetEvent(bool muted, int level, int maxLevel)
{
    std::function<void(bool, int, int)> set;
    {
        MnsState& s = state();
        std::lock_guard lock(s.mutex);
        set = s.ui.setVolume;
    }
    if (!set) {
        XLOGW(XLOG_MOD_MNS, "{}: dropped: the player set no handler", __func__);
        return XERR_NODEV;
    }
    set(muted, level, maxLevel);
    return 0;
}

int mnsRecordShakeEvent(int type)
{
    if (type != UI_KEY_DOWN && type != UI_KEY_UP)
        return XERR_INVAL;
    imapHandleEventKey(type, UI_KEY_SHAKE, 0);
    return 0;
}

bool mnsOnMacroShortcutKey(void*, int, int, uint16_t) { return false; }

void mnsOnSyncPauseResumeShortcut() { mnsOnSyncPauseResume(); }

bool mnsIsInputActive() { return mnsGetSyncState().synced; }

bool mnsIsMacroPlayingOrPaused() { return false; }

bool mnsPlayStartupMacro()
{
    const std::string name = confGetString("kbo.startup_macro");
    if (name.empty())
        return false;
    XLOGW(XLOG_MOD_MNS, "{}: start-up macro {} not played: this build has no macro playback", __func__,
        xlogEscape(name));
    return false;
}

void mnsOnHomeScreenDisplayed() { XLOGD(XLOG_MOD_MNS, "{}: no macro playing", __func__); }

void mnsStopAndCloseWindow() { XLOGI(XLOG_MOD_MNS, "{}: no macro recording or playing", __func__); }

void mnsOnMetaDataModified(const std::vector<std::string>& names)
{
    XLOGI(XLOG_MOD_MNS, "{}: {} macros changed elsewhere; no macro list to reload", __func__, names.size());
}

void mnsOnMacroLogsChanged() { XLOGI(XLOG_MOD_MNS, "{}: no activity log window to reload", __func__); }

void mnsRefreshSyncInstances() { XLOGD(XLOG_MOD_MNS, "{}", __func__); }

void mnsOnSyncStart(const std::string& source, const std::string& targets)
{
    MnsState& s = state();
    std::lock_guard lock(s.mutex);
    const std::vector<std::string> list = xstrSplit(targets, ",");
    if (s.instance.empty() || std::find(list.begin(), list.end(), s.instance) == list.end())
        return;
    s.sync = { true, false, source };
    XLOGI(XLOG_MOD_MNS, "{}: following {}", __func__, xlogEscape(source));
}

void mnsOnSyncStop(const std::string& source)
{
    MnsState& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.sync.synced || s.sync.source != source)
        return;
    s.sync = {};
    XLOGI(XLOG_MOD_MNS, "{}: {} stopped", __func__, xlogEscape(source));
}

void mnsOnSyncPauseResume()
{
    MnsState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.sync.synced)
        s.sync.paused = !s.sync.paused;
}

MnsSyncState mnsGetSyncState()
{
    MnsState& s = state();
    std::lock_guard lock(s.mutex);
    return s.sync;
}

void mnsResetForTest()
{
    MnsState& s = state();
    std::lock_guard lock(s.mutex);
    s.log.clear();
    s.sync = {};
    s.ui = {};
}
