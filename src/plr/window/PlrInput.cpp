#include "plr/window/PlrInput.h"

#include "plr/eng/PlrAdsBackend.h"
#include "plr/eng/PlrOnboarding.h"
#include "plr/eng/PlrUsageStats.h"
#include "plr/qml/PlrDevicesViewModel.h"
#include "plr/window/PlrActions.h"

#include "plr/base/PlrDialog.h"
#include "plr/base/PlrFace.h"
#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrQml.h"
#include "plr/window/PlrImapHost.h"
#include "plr/window/PlrInputWindow.h"
#include "plr/window/PlrShortcut.h"
#include "plr/window/PlrUi.h"
#include "plr/window/PlrUiGeometry.h"
#include "plr/window/PlrUiUtil.h"
#include "plr/window/PlrWindowState.h"
#include "plr/window/PlrWinnt.h"

#include "appc/Appc.h"
#include "cld/Cld.h"
#include "conf/Conf.h"
#include "effect/Effect.h"
#include "gcall/Gcall.h"
#include "hcall/Hcall.h"
#include "imap/Imap.h"
#include "imap/seams/ImapGuest.h"
#include "imgd/Imgd.h"
#include "kmm/Kmm.h"
#include "kmm/qml/KmmEditor.h"
#include "mns/Mns.h"
#include "qst/Qst.h"
#include "ui/input/UiGamepad.h"
#include "ui/input/UiInput.h"
#include "ui/input/UiWinnt.h"
#include "ui/keys/UiInputTypes.h"
#include "ui/keys/UiKeyCodes.h"
#include "xpl/Xlog.h"
#include "xpl/Xtime.h"
#include "xpl/Xtimer.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

// Internal key codes the routing looks at.
constexpr int kKeyBackspace = 2;
constexpr int kKeyEnter = 5;
constexpr int kKeyEsc = 15;
constexpr int kKeyGamepadStart = 142;

// How long the gamepad detection message stays before a new pad may show it again.
std::atomic<int64_t> gGamepadMessageMs { PLR_GAMEPAD_MESSAGE_MS };
std::atomic<int> gShakeStepMs { 30 };

const char kHomePackage[] = "com.kestrabox.launcher";
const char kConsoleModePackage[] = "com.kestrabox.consolemode";

uint64_t idOf(void* window) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(window)); }

// One interaction with the app in front, for the quests: a key on the game
// counts at its release (a held key's repeats are one), as a gamepad button
// does, a click of the left or right button at its press.
void countInteraction()
{
    PlrGlobals& g = plrGlobals();
    std::string package;
    {
        std::lock_guard lock(g.stateMutex);
        package = g.foregroundPackage;
    }
    if (!package.empty())
        qstUpdateClickForPackage(package);
}

bool isRenderWindow(void* window)
{
    const uint64_t id = plrGlobals().renderWindowId;
    return id != 0 && idOf(window) == id;
}

bool isMainWindow(void* window)
{
    const uint64_t id = plrGlobals().mainWindowId;
    return id != 0 && idOf(window) == id;
}

// The window a key goes to. Qt hands a key to the window it has the focus
// in, whatever window the X server named: a pop-up over the game (the side
// bar's, the top bar's menu) that no window manager gave the X focus still
// gets the keys, which the server reports for the game or the main window.
// The key is then the pop-up's, as Qt delivers it.
void* keyWindow(void* window)
{
    if (!isRenderWindow(window) && !isMainWindow(window))
        return window;
    const QWindow* focus = QGuiApplication::focusWindow();
    if (!focus || (focus->flags() & Qt::WindowType_Mask) != Qt::Popup)
        return window;
    return reinterpret_cast<void*>(static_cast<uintptr_t>(focus->winId()));
}

// The Android key of a UI event: its scan code down and up.
void sendAndroidKey(uint32_t scancode)
{
    imapGuest().sendKeyScancode(scancode, true);
    imapGuest().sendKeyScancode(scancode, false);
}

// The text-edit rule: a typing key stays with the guest's text field (the
// window sends it as text) unless exactly one of Ctrl and Alt is held (Ctrl+C).
// The key's own flags tell, not the engine: the modifiers may still wait in
// the hold.
bool keptForText(int code, uint16_t flags)
{
    if (code == kKeyEnter || code == kKeyBackspace)
        return true;
    return uiIsKeyCodeAccepted(code) && !(flags & UI_KEY_FLAG_CTRL) == !(flags & UI_KEY_FLAG_ALT);
}

// The guest's keys that wait for the key they come with.
PlrKeyHold gHold;

bool isButtonPress(int type)
{
    return type == UiMouseLeftDown || type == UiMouseMiddleDown || type == UiMouseRightDown
        || type == UiMouseX1Down || type == UiMouseX2Down;
}

// The mouse buttons pressed on the game and not released (bit 1 << the
// press's event type); GUI thread.
uint32_t gGameButtons = 0;

// What the guest gets: the macros hand it to the engine.
PlrKeyHold::Send toGuest(void* window)
{
    return [window](int type, int code, uint16_t flags) { mnsOnKeyEvent(window, type, code, flags); };
}

} // namespace

// ---- set-up ----------------------------------------------------------------------------

namespace {

// The input layer's host: each event to its routing function below.
class PlrInputHost final : public UiInputHost {
public:
    bool onKey(void* window, int type, int code, uint16_t flags) override
    {
        return plrOnKeyboardEvent(window, type, code, flags);
    }
    bool onMouse(void* window, int type, UiMousePoint* point, int value) override
    {
        return plrOnMouseEvent(window, type, point, value);
    }
    void onDeviceChange() override { plrOnDeviceChange(); }
    void onFocus(void* window, bool active) override { plrOnWindowFocusChanged(window, active); }
    void onActivation(void* window, bool active) override { plrOnWindowActivationChanged(window, active); }
    void onGlobalKey(int type, int code, uint16_t flags) override { plrOnGlobalKeyEvent(type, code, flags); }
    bool onGamepadKey(
        void* window, int type, int code, uint16_t flags, bool isXInput, const std::string& padName) override
    {
        return plrOnGamepadKeyEvent(window, type, code, flags, isXInput, padName);
    }
    bool onGamepadAnalog(int pad, UiGamepadAnalogState* state) override
    {
        return plrOnGamepadAnalogEvent(pad, state);
    }
    void onGamepadState(bool listed) override { plrOnGamepadStateUpdate(listed); }
    void onConsoleMode() override { plrLaunchConsoleMode(); }
};

} // namespace

void plrInitInputRouting()
{
    plrInstallImapHost();
    // Never destroyed: the gamepad layer's poll thread may still call it at exit.
    static PlrInputHost* host = new PlrInputHost;
    uiInitInput(host);
}

// ---- keyboard ----------------------------------------------------------------------------

bool plrOnKeyboardEvent(void* window, int type, int code, uint16_t flags)
{
    window = keyWindow(window);
    if (type == UI_KEY_UP)
        plrUsageStatsOnUserActivity();
    PlrGlobals& g = plrGlobals();
    // The boss key: its grab on the root window brings its presses whatever
    // window has the focus; without the grab it is seen here while a player
    // window has it.
    if (type == UI_KEY_DOWN)
        plrOnGlobalKeyEvent(type, code, flags);
    // A key the player takes keeps its whole combination from the guest.
    const auto take = [type, code] {
        if (type == UI_KEY_DOWN)
            gHold.taken(code);
        return true;
    };
    if (plrShortcutIsGrabWindow(window))
        return take();
    if (type == UI_KEY_DOWN) {
        // Alt+F4 on any window of the player asks before the player closes.
        if (flags & UI_KEY_FLAG_ALT_F4) {
            plrTopbarShowClosePlrMsg();
            return take();
        }
        if (plrShortcutsOnKeyEvent(window, type, code, flags))
            return take();
        if (mnsOnMacroShortcutKey(window, type, code, flags))
            return take();
        // The held keys of a key binding being typed in the controls editor.
        if (kmmOnKeyEvent(type, code, flags))
            return take();
    }
    // Another window (a dialog, a pop-up, the settings, the controls editor)
    // keeps its keys; a release there ends what the hold kept of that key.
    // A press there is the player's: when that window goes with it (Esc
    // closes a pop-up) and the game has the keyboard again, the key's
    // release and repeats that come to the game stay away from the guest.
    // Only the repeats of a key the game holds (the keyboard went there
    // while it was down) stay the game's, so that its release reaches the
    // guest. The flags cannot tell a repeat: nearly every key message
    // carries the repeat count's.
    // The release of a key the guest got goes to the guest all the same.
    if (!isRenderWindow(window) && !isMainWindow(window)) {
        if (type == UI_KEY_UP)
            gHold.key(
                type, code, flags, gHold.sentToGuest(code) ? toGuest(window) : [](int, int, uint16_t) {});
        else if (code != UI_KEY_UNDEFINED && !gHold.sentToGuest(code))
            gHold.taken(code);
        return type == UI_KEY_UP ? kmmOnKeyEvent(type, code, flags) : false;
    }
    if (code == UI_KEY_UNDEFINED)
        return false;
    // A held key the player took does nothing more: a held Esc closes one
    // pop-up.
    if (type == UI_KEY_DOWN && gHold.isTaken(code))
        return false;
    if (type == UI_KEY_DOWN && code == kKeyEsc && plrHandleEscapeKey())
        return take();
    if (g.textEditMode && keptForText(code, flags))
        return false;
    gHold.key(type, code, flags, toGuest(window),
        type == UI_KEY_DOWN && PlrKeyHold::isModifier(code) && imapKeyGoesToControls(code, flags));
    if (type != UI_KEY_UP)
        return false;
    if (!g.textEditMode)
        countInteraction();
    return kmmOnKeyEvent(type, code, flags);
}

bool PlrKeyHold::isModifier(int code)
{
    return code == UI_KEY_SHIFT || code == UI_KEY_CTRL || code == UI_KEY_ALT || code == kKeyWinCmd;
}

void PlrKeyHold::key(int type, int code, uint16_t flags, const Send& send, bool atOnce)
{
    const auto held
        = std::find_if(mHeld.begin(), mHeld.end(), [code](const Held& h) { return h.code == code; });
    if (type == UI_KEY_DOWN) {
        if (isModifier(code) && atOnce && held == mHeld.end()) {
            // A control acts on it while it is held; its repeats add nothing.
            if (!sentToGuest(code)) {
                sent(code);
                send(type, code, flags);
            }
            return;
        }
        if (isModifier(code)) {
            // A modifier's repeats wait with its first press; once that
            // reached the guest they add nothing.
            if (held == mHeld.end() && !sentToGuest(code))
                mHeld.push_back({ code, flags, false });
            return;
        }
        // The repeats of a key whose press the player took are the
        // player's too.
        if (isTaken(code))
            return;
        flush(send);
        sent(code);
        send(type, code, flags);
        return;
    }
    if (held != mHeld.end()) {
        // A modifier that waited: alone it comes now, press and release;
        // one the player took with a key never comes.
        const Held h = *held;
        mHeld.erase(held);
        if (!h.taken) {
            send(UI_KEY_DOWN, code, h.flags);
            send(type, code, flags);
        }
        return;
    }
    if (std::erase(mTakenKeys, code) > 0)
        return;
    std::erase(mSentKeys, code);
    send(type, code, flags);
}

bool PlrKeyHold::sentToGuest(int code) const
{
    return std::find(mSentKeys.begin(), mSentKeys.end(), code) != mSentKeys.end();
}

void PlrKeyHold::sent(int code)
{
    if (!sentToGuest(code))
        mSentKeys.push_back(code);
}

bool PlrKeyHold::isTaken(int code) const
{
    return std::find(mTakenKeys.begin(), mTakenKeys.end(), code) != mTakenKeys.end();
}

void PlrKeyHold::taken(int code)
{
    for (Held& h : mHeld)
        h.taken = true;
    if (!isModifier(code) && std::find(mTakenKeys.begin(), mTakenKeys.end(), code) == mTakenKeys.end())
        mTakenKeys.push_back(code);
}

void PlrKeyHold::flush(const Send& send)
{
    // The ones the player took stay, so that their releases stay away too.
    std::vector<Held> kept;
    for (const Held& h : mHeld) {
        if (h.taken) {
            kept.push_back(h);
        } else {
            sent(h.code);
            send(UI_KEY_DOWN, h.code, h.flags);
        }
    }
    mHeld = std::move(kept);
}

void PlrKeyHold::clear()
{
    mHeld.clear();
    mTakenKeys.clear();
}

bool plrHandleEscapeKey()
{
    PlrGlobals& g = plrGlobals();
    // A pop-up of the player's over the game takes Esc first: the game may
    // still have the keyboard (the volume pop-up never takes it; a window
    // manager leaves it here until a side-bar pop-up's grab takes it).
    if (plrEscapePopupOverGame())
        return true;
    if (g.fullScreen && confGetBool("kbo.enable_esc_fullscreen")) {
        if (plrGetState() == PLR_STATE_READY && g.backend)
            plrToggleFullScreen(true);
        return true;
    }
    if (g.cursorLocked && confGetBool("kbo.enable_esc_mousecursor")) {
        plrToggleCursorLock();
        return true;
    }
    return false;
}

// ---- mouse -------------------------------------------------------------------------------

bool plrOnMouseEvent(void* window, int type, UiMousePoint* data, int delta)
{
    PlrGlobals& g = plrGlobals();
    if ((type == UiMouseMiddleDown || type == UiMouseX1Down || type == UiMouseX2Down)
        && plrShortcutsOnMouseEvent(window, type))
        return true;
    // A button pressed on the game is released on the game, whatever window
    // the release comes to.
    const uint32_t pressBit = isButtonPress(type) ? 1u << type : 0;
    const uint32_t releaseBit = isButtonPress(type - 1) ? 1u << (type - 1) : 0;
    if (releaseBit && (gGameButtons & releaseBit) && !isRenderWindow(window)) {
        gGameButtons &= ~releaseBit;
        mnsOnMouseEvent(type, *data, delta);
        return false;
    }
    if (isRenderWindow(window)) {
        gGameButtons = (gGameButtons | pressBit) & ~releaseBit;
        // A game played with the mouse alone is played all the same.
        plrUsageStatsOnUserActivity();
        // Shift+click: the modifiers that wait come before the button.
        if (type == UiMouseLeftDown || type == UiMouseRightDown || type == UiMouseMiddleDown
            || type == UiMouseX1Down || type == UiMouseX2Down)
            gHold.flush(toGuest(window));
        if (type == UiMouseLeftDown || type == UiMouseRightDown)
            countInteraction();
        const UiWindowRect r = uiGetWindowRect(window);
        if (type == UiMouseLeftDown) {
            // The input method's candidates go just below the last click.
            const int w = r.right - r.left;
            const int h = r.bottom - r.top;
            if (w > 0 && h > 0) {
                g.imeAnchorX = static_cast<double>(data->screenX - r.left) / w;
                g.imeAnchorY = static_cast<double>(data->screenY - r.top + 20) / h;
            }
        } else if (type == UiMouseRightDown || type == UiMouseRightUp) {
            bool moba = false;
            {
                std::lock_guard lock(g.stateMutex);
                moba = g.cursorStyle == "moba";
            }
            if (moba)
                plrApplyCursorStyle(type == UiMouseRightDown ? "moba_right" : "moba");
            // The hidden key's image pick: the released point, in percent of
            // the game view, goes to image detection.
            const int w = r.right - r.left;
            const int h = r.bottom - r.top;
            if (type == UiMouseRightUp && g.imageDetectionPoint && w > 0 && h > 0)
                plrPickImagePoint(
                    static_cast<float>(data->x * 100.0 / w), static_cast<float>(data->y * 100.0 / h));
        }
        mnsOnMouseEvent(type, *data, delta);
        return false;
    }
    if (isMainWindow(window)) {
        plrUsageStatsOnUserActivity();
        if (type == UiMouseWheel)
            return false;
        if (type != UiMouseMove)
            g.lastMainMouseType = type;
    }
    // The script editor's pointer aid reads positions on the game view.
    if (type == UiMouseMove || type == UiMouseLeftDown || type == UiMouseRightDown) {
        const uint64_t render = g.renderWindowId;
        if (render != 0) {
            const UiWindowRect r = uiGetWindowRect(reinterpret_cast<void*>(static_cast<uintptr_t>(render)));
            const double dpr = g.mainWindow ? g.mainWindow->devicePixelRatio() : 1.0;
            kmmEditorOnMouseEvent(type, data->screenX, data->screenY,
                QRect(r.left, r.top, r.right - r.left, r.bottom - r.top), dpr);
        }
    }
    return false;
}

bool plrPickImagePoint(float x, float y)
{
    return plrStartWorker("image pick", [x, y] {
        float u = x;
        float v = y;
        if (const int err = imgdUpdateScreenPoint(&u, &v, PLR_IMAGE_PICK_WAIT_MS); err != 0) {
            XLOGW(XLOG_MOD_PLR, "{}: no texture point for ({:f}, {:f}): err {}", "plrPickImagePoint", x, y,
                err);
            return;
        }
        XLOGI(XLOG_MOD_PLR, "{}: ({:f}, {:f}) is the texture point ({:f}, {:f})", "plrPickImagePoint", x, y,
            u, v);
    });
}

// ---- gamepads ---------------------------------------------------------------------------

bool plrOnGamepadKeyEvent(
    void* window, int type, int code, uint16_t flags, bool isXInput, const std::string& padName)
{
    PlrGlobals& g = plrGlobals();
    if (type == UI_KEY_UP)
        plrUsageStatsOnUserActivity();
    if (plrGetState() == PLR_STATE_READY) {
        const std::string package = plrGetForegroundPackage();
        if (g.gamepadStatsPackages.insert(package).second) {
            const std::string name = package == kHomePackage ? "Home" : package;
            const char* kind = isXInput ? "XBox" : "PlayStation";
            XLOGI(XLOG_MOD_PLR, "{}: gamepad statistics: {} {}", __func__, name, kind);
            cldSendGamepadStats(name, kind, padName);
        }
    }
    if (isRenderWindow(window) || isMainWindow(window)) {
        mnsOnKeyEvent(window, type, code, flags);
        if (type == UI_KEY_UP)
            countInteraction();
        return false;
    }
    // The controls editor captures the pad's buttons while its gamepad tab
    // is chosen.
    if (kmmEditorOnKeyEvent(window, type, code))
        return true;
    // A child window of the player (settings) still lets the pad drive the
    // gamepad mouse, or toggle it, while this process has the desktop's focus.
    if (plrIsAnyChildWindowActive() && (imapIsGamepadMouseMode() || code == kKeyGamepadStart)
        && QGuiApplication::focusWindow())
        imapHandleEventKey(type, code, flags);
    return kmmOnKeyEvent(type, code, flags);
}

bool plrOnGamepadAnalogEvent(int pad, UiGamepadAnalogState* state)
{
    // A key field of the controls editor has the focus: the sticks do nothing.
    if (kmmEditorHasKeyFieldFocus())
        return true;
    imapHandleEventGamepadAnalog(pad, *state, plrGlobals().childWindowActive);
    return false;
}

void plrOnGamepadStateUpdate(bool present) { plrOnGamepadCount(present, uiGamepadCount()); }

void plrSetGamepadMessageTimeForTest(int64_t milliseconds) { gGamepadMessageMs = milliseconds; }

void plrOnGamepadCount(bool present, int count)
{
    PlrGlobals& g = plrGlobals();
    // An onboarding page over the game keeps the gamepad message back.
    if (present && !g.gamepadDetectionShown && g.lastGamepadCount < count && !plrOnboardingIsShowing()) {
        g.gamepadDetectionShown = true;
        plrMainGamepadDetectionMessage();
        xtimerAdd(xtimeMsToUs(gGamepadMessageMs), [] { plrGlobals().gamepadDetectionShown = false; });
    }
    g.lastGamepadCount = count;
    g.gamepadCount = count;
    bool appGamepads = false;
    {
        std::lock_guard lock(g.stateMutex);
        appGamepads = g.appGamepadSupport;
    }
    ImapSetGamepadMode(appGamepads && count > 0 ? 1 : 0);
    // The apps' gamepad schemes switch with the pads' presence.
    kmmSetGamepadConnected(present);
    // The guest call waits for the guest: never on the GUI thread.
    hcallPostTask(plrApplyNativeGamepadSetting);
}

void plrLaunchConsoleMode()
{
    if (!plrGlobals().consoleMode)
        return;
    AppcAppInfo info;
    appcGetAppInfo(appcGetInstance(), kConsoleModePackage, info);
    gcallLaunchActivityRpc(kConsoleModePackage, info.activity, "");
}

// ---- windows -----------------------------------------------------------------------------

void plrOnDeviceChange()
{
    XLOGD(XLOG_MOD_PLR, "{}", __func__);
    plrStartDeviceModelsRefresh(false);
    // A touch screen came or went (X has no message of a slate switch).
    plrUpdateTabletMode();
}

namespace {

// Key mapping as the main window's focus asks for it (set on the GUI thread).
std::atomic<bool> gFocusKeyMapping { true };

} // namespace

void plrOnMacroPlaybackChanged(bool playing)
{
    if (playing) {
        if (!gFocusKeyMapping)
            imapEnableKeyMapping(true);
        return;
    }
    QMetaObject::invokeMethod(
        qApp,
        [] {
            if (!gFocusKeyMapping && !mnsIsPlaybackActive())
                imapEnableKeyMapping(false);
        },
        Qt::QueuedConnection);
}

void plrOnWindowFocusChanged(void* window, bool active)
{
    PlrGlobals& g = plrGlobals();
    g.childWindowActive = plrIsAnyChildWindowActive();
    if (plrFace().settingWindowInitializing())
        return;
    if (!active) {
        kmmClearHeldKeys(); // a key binding being typed starts afresh
        // The releases of the keys held back go to another window now.
        if (isMainWindow(window) || isRenderWindow(window))
            gHold.clear();
    }
    if (!isMainWindow(window))
        return;
    effectOnWindowActivate(active);
    gFocusKeyMapping = active;
    if (!active) {
        if (g.cursorLocked)
            plrToggleCursorLock();
        if (mnsIsPlaybackActive())
            return;
    }
    imapEnableKeyMapping(active);
}

void plrOnWindowActivationChanged(void* window, bool active)
{
    PlrGlobals& g = plrGlobals();
    g.mainWindowActive = active;
    // The banner pages refresh only while the main window is active.
    if (isMainWindow(window) && g.adsBackend)
        g.adsBackend->setBannerAdsVisible(active);
    if (active && !plrOnboardingIsShowing())
        plrCheckChargerWarning();
}

void plrOnGlobalKeyEvent(int type, int code, uint16_t flags)
{
    if (imapIsTextEditMode() || !plrShortcutMayBeGlobal(code))
        return;
    std::thread([type, code, flags] { plrShortcutsOnGlobalKeyEvent(type, code, flags); }).detach();
}

// ---- operations ---------------------------------------------------------------------------

int plrToggleCursorLock()
{
    PlrGlobals& g = plrGlobals();
    const PlrState state = plrGetState();
    if (state != PLR_STATE_READY)
        return state;
    const bool locked = !g.cursorLocked;
    g.cursorLocked = locked;
    plrUpdateEdgeScroll();
    plrConfineCursor(locked);
    plrMainUiEnableMouseCursorLock(locked);
    return state;
}

void plrInjectUiEvent(int event)
{
    switch (event) {
    case 0:
        sendAndroidKey(PLR_SCANCODE_BACK);
        break;
    case 1:
        sendAndroidKey(PLR_SCANCODE_HOME);
        break;
    case 2:
        sendAndroidKey(PLR_SCANCODE_RECENT_APPS);
        break;
    case 3:
    case 4:
        // The side bar's levels are read on the GUI thread.
        plrRunOnGui(PlrHandover::Auto, [up = event == 3] {
            int current = 0;
            int max = 0;
            plrGetVolumeLevels(&current, &max);
            if (up && current >= max) {
                XLOGW(XLOG_MOD_PLR, "Current volume already maximum!");
                return;
            }
            if (!up && current <= 0) {
                XLOGW(XLOG_MOD_PLR, "Current volume already minimum!");
                return;
            }
            // Through the macro entry: a step is recorded and mirrored as the
            // volume it sets.
            mnsRecordUiVolumeSetEvent(false, up ? current + 1 : current - 1, max);
        });
        break;
    case 5:
        plrShake();
        break;
    default:
        break;
    }
}

void plrShake()
{
    imapShake();
    std::thread(plrShakeWorker).detach();
}

void plrShakeWorker()
{
    for (int step = 0; step < 20; ++step) {
        plrRunOnGui(PlrHandover::Auto, [step] {
            PlrGlobals& g = plrGlobals();
            PlrInputWindow* w = g.renderWindow;
            if (!w || !g.mainWindow)
                return;
            const QScreen* screen = g.mainWindow->screen();
            const int amplitude = static_cast<int>((screen ? screen->devicePixelRatio() : 1.0) * 4.0);
            plrUpdateGlWindowGeometry();
            w->setX(w->x() + (step % 2 == 0 ? amplitude : -amplitude));
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(gShakeStepMs.load()));
    }
    plrRunOnGui(PlrHandover::Auto, plrUpdateGlWindowGeometry);
}

void plrSetShakeStepForTest(int milliseconds) { gShakeStepMs = milliseconds; }

// ---- touch and pen ----------------------------------------------------------------------

ImapTouchEvent plrTouchPointFor(
    int32_t id, double x, double y, double pixelRatio, int32_t width, int32_t height, int32_t state)
{
    ImapTouchEvent t;
    t.id = id;
    t.phase = state;
    if (width > 0 && height > 0) {
        t.x = static_cast<float>(static_cast<float>(static_cast<int>(x * pixelRatio)) * 100.0 / width);
        t.y = static_cast<float>(static_cast<float>(static_cast<int>(y * pixelRatio)) * 100.0 / height);
    }
    return t;
}
