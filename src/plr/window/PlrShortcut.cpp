/*
 * Turns configured key combinations into actions and runs them from key, mouse and root-window
 * events. plrShortcutListReinit fills one list of items; the key and mouse matchers walk it in
 * order and run the first item that matches and is allowed. The boss key is kept apart from that
 * list, behind a mutex and a shared pointer, because its matcher runs on other threads. While the
 * editing flag is set, the key and mouse matchers record the combination pressed and run nothing.
 */
#include "plr/window/PlrShortcut.h"

#include "plr/base/PlrFace.h"
#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrQml.h"
#include "plr/window/PlrActions.h"
#include "plr/window/PlrInput.h"
#include "plr/window/PlrUi.h"
#include "plr/window/PlrUiUtil.h"
#include "plr/window/PlrWindowState.h"

#include "conf/Conf.h"
#include "gr/Gr.h"
#include "hcall/Hcall.h"
#include "kmm/Kmm.h"
#include "kmm/qml/KmmOverlay.h"
#include "mns/Mns.h"
#include "mns/MnsQmlTables.h"
#include "mns/MnsSync.h"
#include "ui/input/UiKeys.h"
#include "ui/keys/UiInputTypes.h"
#include "ui/keys/UiKeyCodes.h"
#include "ui/keys/UiKeyboard.h"
#include "xpl/Xlog.h"
#include "xwin/Xwin.h"

#include <QMetaMethod>
#include <QQuickWindow>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// The process's one table: made before main, never freed.
struct PlrShortcutTable {
    std::atomic<bool> editing { false };
    std::mutex capturedMutex;
    std::string capturedCombo;
    std::vector<PlrShortcutItem> items; // GUI thread
    // Replaced on the GUI thread while the boss key's detached threads read it.
    std::mutex globalMutex;
    // Starts as an item without a key, so the boss key's matcher can dereference the pointer even
    // before the first build.
    std::shared_ptr<const PlrShortcutItem> globalItem = std::make_shared<PlrShortcutItem>();
    // The boss key's combination is grabbed on the root window.
    std::atomic<bool> grabbed { false };
    std::atomic<int32_t> globalKeyCode { UI_KEY_UNDEFINED }; // the boss key's key, for a quick look
};

// Created on the first call and not deleted, so a boss key thread still running at process exit
// finds the mutex intact.
PlrShortcutTable& table()
{
    static PlrShortcutTable* t = new PlrShortcutTable;
    return *t;
}

bool ready() { return plrGetState() == PLR_STATE_READY; }

// A getter of the side bar (plrSidebarGetShakeBtnEnabled: true when the
// bar or its function is missing) and Ready.
std::function<bool()> readyAnd(bool (*getter)())
{
    // Both checks run at each key press, not when the table is built.
    return [getter] { return getter() && ready(); };
}

// The key-mapping manager's flag, which the overlay's visibility reads too.
void toggleKeyMapping() { plrSidebarToggleGameControlsState(kmmToggleKeyMapping() != 0); }

void toggleOnScreenControls()
{
    // The new value is the opposite of the stored setting, not of what the overlay shows at the
    // moment.
    const bool show = !confGetBool(KMM_OVERLAY_ENABLED_KEY);
    // Without an overlay window nothing else would store the setting, so the other branch writes
    // and commits it itself.
    if (kmmOverlayState().windowHandle) {
        kmmOverlayToggleVisibility(show, true); // stores the setting
    } else {
        confSetBool(KMM_OVERLAY_ENABLED_KEY, show);
        confCommit();
    }
    plrSidebarToggleGameControlsVisibility(show);
}

// As the side bar's button: the guest switches, and the bar shows it.
void toggleAirplaneMode()
{
    const bool on = !confGetInstanceBool("airplane_mode_active");
    plrFace().setAirplaneMode(on);
    plrSidebarToggleAirplaneModeSetting(on);
}

// The modifiers of an item against the event's flags.
bool modifiersMatch(const PlrShortcutItem& item, uint16_t flags)
{
    // Each modifier is compared both ways: an item "Ctrl + K" does not match Ctrl+Shift+K, because
    // its shift is false and the event's is true. The two combinations can therefore belong to
    // different items.
    return item.ctrl == ((flags & UI_KEY_FLAG_CTRL) != 0) && item.alt == ((flags & UI_KEY_FLAG_ALT) != 0)
        && item.shift == ((flags & UI_KEY_FLAG_SHIFT) != 0) && item.win == ((flags & UI_KEY_FLAG_WIN) != 0);
}

// Calling an empty std::function throws, so emptiness is tested first and counts as permission.
bool allowed(const PlrShortcutItem& item) { return !item.isEnabled || item.isEnabled(); }

// A text field is being edited (the player's own, or the guest's), or the
// UI has shortcuts off (a dialog is open).
bool blocked() { return plrGlobals().textEditMode || plrIsEditingTextfield() || !plrIsShortcutsEnabled(); }

// ---- the boss key's grab -------------------------------------------------------------

void grab(const PlrShortcutItem& item)
{
    PlrShortcutTable& t = table();
    // The former grab goes first, so a rebuild that leaves the boss key without a key also leaves
    // nothing grabbed.
    xwinUnregisterHotKey();
    t.grabbed = false;
    if (item.keyCode == UI_KEY_UNDEFINED)
        return;
    uint32_t mods = 0;
    if (item.ctrl)
        mods |= XWIN_MOD_CONTROL;
    if (item.alt)
        mods |= XWIN_MOD_ALT;
    if (item.shift)
        mods |= XWIN_MOD_SHIFT;
    if (item.win)
        mods |= XWIN_MOD_WIN;
    if (!xwinRegisterHotKey(uiKeyCodeToVk(item.keyCode), mods)) {
        XLOGW(XLOG_MOD_PLR,
            "boss key {}: the X server did not grant the combination: it works only while a player window "
            "has "
            "the focus",
            uiKeyCodeToName(item.keyCode));
        return;
    }
    t.grabbed = true;
    XLOGI(XLOG_MOD_PLR, "boss key {}: grabbed on the root window", uiKeyCodeToName(item.keyCode));
}

} // namespace

// ---- building ------------------------------------------------------------------------------

void plrCreateShortcutItem(PlrShortcutItem& item, const std::string& property, std::function<void()> action,
    std::function<bool()> isEnabled)
{
    const std::string text = confGetString(property);
    // Key and modifiers are reset because only the names found below set them. A text with
    // modifiers alone, such as "Ctrl + Shift", thus keeps the undefined key, and the key matcher
    // skips the item.
    item.keyCode = UI_KEY_UNDEFINED;
    item.ctrl = item.alt = item.shift = item.win = false;
    size_t start = 0;
    // "Ctrl + Shift + A" is cut into "Ctrl ", " Shift " and " A", then trimmed. The last piece
    // sets start to one past the size, which ends the loop. With "A+" start reaches 2, equal to
    // the size, so one more round runs and meets an empty part.
    while (start <= text.size()) {
        size_t end = text.find('+', start);
        if (end == std::string::npos)
            end = text.size();
        std::string part = text.substr(start, end - start);
        start = end + 1;
        const size_t first = part.find_first_not_of(" \t");
        if (first == std::string::npos)
            continue; // an empty part
        part = part.substr(first, part.find_last_not_of(" \t") - first + 1);
        const int code = uiKeyNameToCode(part);
        if (code == UI_KEY_UNDEFINED)
            XLOGW(XLOG_MOD_PLR, "{}: Unknown shortcut key name: {}", "plrCreateShortcutItem", part);
        if (code == UI_KEY_CTRL)
            item.ctrl = true;
        else if (code == UI_KEY_ALT)
            item.alt = true;
        else if (code == UI_KEY_SHIFT)
            item.shift = true;
        else if (code == kKeyWinCmd)
            item.win = true;
        else
            item.keyCode = code;
    }
    item.action = std::move(action);
    item.isEnabled = std::move(isEnabled);
}

// Duplicates are not checked: items are tried in the order they were added, so of two with the
// same combination the earlier one runs if it is allowed.
void plrAddShortcut(
    const std::string& property, std::function<void()> action, std::function<bool()> isEnabled)
{
    PlrShortcutItem item;
    plrCreateShortcutItem(item, property, std::move(action), std::move(isEnabled));
    table().items.push_back(std::move(item));
}

void plrShortcutListReinit()
{
    PlrShortcutTable& t = table();
    t.items.clear();
    const auto readyOnly = [] { return ready(); };
    // Entries tied to a side bar button reuse that button's own check, so the key does nothing
    // while the button is disabled.
    plrAddShortcut(
        "kbo.shortcut.decrease_volume",
        [] {
            plrShowVolumePopup();
            plrFace().volumeDown();
        },
        readyAnd(plrSidebarGetVolumeBtnEnabled));
    plrAddShortcut("kbo.shortcut.enable_disable_game_controls", toggleKeyMapping, readyOnly);
    plrAddShortcut(
        "kbo.shortcut.go_back", [] { plrFace().back(); }, readyOnly);
    plrAddShortcut(
        "kbo.shortcut.go_home", [] { plrFace().home(); }, readyOnly);
    plrAddShortcut(
        "kbo.shortcut.increase_volume",
        [] {
            plrShowVolumePopup();
            plrFace().volumeUp();
        },
        readyAnd(plrSidebarGetVolumeBtnEnabled));
    plrAddShortcut(
        "kbo.shortcut.install_apk", [] { plrSidebarHandleInstallApkBtnClicked(); },
        readyAnd(plrSidebarGetInstallApkBtnEnabled));
    plrAddShortcut(
        "kbo.shortcut.mute_unmute", [] { plrSidebarRequestMuteUnmute(); }, readyOnly);
    plrAddShortcut(
        "kbo.shortcut.open_controls_editor", [] { plrSidebarOpenControlsEditorWindow(false); }, readyOnly);
    // Read only while the list is built: a change of this feature takes effect at the next
    // rebuild.
    if (confGetBool("kbo.feature.macros")) {
        plrAddShortcut(
            "kbo.shortcut.open_macro_recorder", [] { mnsRootOpenMacroManagerWindow(); },
            plrSidebarGetMacroBtnEnabled);
        plrAddShortcut(
            "kbo.shortcut.pause_play_macros", [] { plrTopbarToggleMacroPause(true); },
            mnsIsMacroPlayingOrPaused);
    }
    plrAddShortcut(
        "kbo.shortcut.open_media_folder", [] { plrMainOpenMediaGalleryWindow(); },
        readyAnd(plrSidebarGetOpenMediaFolderBtnEnabled));
    plrAddShortcut(
        "kbo.shortcut.open_location_provider", [] { plrFace().openLocationProvider(); },
        readyAnd(plrSidebarGetLocationBtnEnabled));
    plrAddShortcut(
        "kbo.shortcut.open_mim", [] { plrFace().launchMultiInstanceManager(); }, plrSidebarGetMimBtnEnabled);
    plrAddShortcut(
        "kbo.shortcut.open_recent_apps", [] { plrFace().recentApps(); }, readyOnly);
    // The empty check means this entry does not wait for the guest to be ready, unlike the many
    // that go through ready().
    plrAddShortcut("kbo.shortcut.open_settings", [] { plrMainOpenSettingsWindow(); }, {});
    plrAddShortcut(
        "kbo.shortcut.open_sync_operations", [] { plrMainOpenSyncOperationsWindow(); },
        readyAnd(plrSidebarGetSyncBtnEnabled));
    plrAddShortcut("kbo.shortcut.play_pause_sync_operations", mnsOnSyncPauseResumeShortcut, {});
    plrAddShortcut(
        "kbo.shortcut.rotate", [] { plrFace().rotate(); }, readyAnd(plrSidebarGetRotateBtnEnabled));
    plrAddShortcut(
        "kbo.shortcut.screen_translate",
        [] {
            if (ready())
                plrMainOpenScreenTranslateWindow();
        },
        readyOnly);
    plrAddShortcut(
        "kbo.shortcut.shake", [] { plrFace().shake(); }, readyAnd(plrSidebarGetShakeBtnEnabled));
    plrAddShortcut("kbo.shortcut.show_hide_on_screen_controls", toggleOnScreenControls, readyOnly);
    plrAddShortcut(
        "kbo.shortcut.take_screenshot", [] { plrSidebarHandleScreenshotBtnClicked(); },
        readyAnd(plrSidebarGetScreenshotBtnEnabled));
    plrAddShortcut(
        "kbo.shortcut.toggle_eco_mode", [] { plrToggleEcoMode(!plrGlobals().ecoMode); },
        readyAnd(plrSidebarGetEcoModeBtnEnabled));
    plrAddShortcut("kbo.shortcut.airplane_mode", toggleAirplaneMode, readyOnly);
    plrAddShortcut(
        "kbo.shortcut.toggle_fullscreen",
        [] {
            if (plrGlobals().backend)
                plrToggleFullScreen(true);
        },
        readyAnd(plrSidebarGetFullScreenBtbEnabled));
    plrAddShortcut(
        "kbo.shortcut.toggle_mouse_cursor_lock", [] { plrToggleCursorLock(); },
        readyAnd(plrSidebarGetLockMouseCursorBtnEnabled));
    plrAddShortcut(
        "kbo.shortcut.trim_memory", [] { plrSidebarTrimMemoryClick(); },
        readyAnd(plrSidebarGetTrimMemoryBtnEnabled));
    plrAddShortcut(
        "kbo.shortcut.record_screen", [] { plrSidebarHandleScreenRecordingShortcut(); }, readyOnly);
    plrAddShortcut(
        "kbo.shortcut.record_moment", [] { plrFace().addScreenMoment(true); }, readyOnly);

    // The item is completed before other threads can see it, and they see it as const, so they
    // need the lock only to copy the pointer.
    auto boss = std::make_shared<PlrShortcutItem>();
    plrCreateShortcutItem(*boss, "kbo.shortcut.boss_key", plrBossKey, {});
    // The move below empties the pointer, so the grab and the key code are taken from the item
    // first.
    grab(*boss);
    // This code is only a hint for plrShortcutMayBeGlobal. The matcher compares key and modifiers
    // again with the item it fetches, so code and item need not change at the same instant.
    t.globalKeyCode = boss->keyCode;
    // Held just for the swap. A matcher thread that copied the former pointer keeps that item
    // alive until it is done.
    std::lock_guard lock(t.globalMutex);
    t.globalItem = std::move(boss);
}

void plrShortcutInit() { plrShortcutListReinit(); }

bool plrShortcutMayBeGlobal(int code)
{
    // Loaded once, so both tests see the same value during a rebuild. Without the first test an
    // unset boss key would match an event whose own code is undefined.
    const int32_t key = table().globalKeyCode;
    return key != UI_KEY_UNDEFINED && key == code;
}

// ---- matching ------------------------------------------------------------------------------

bool plrShortcutsOnKeyEvent(void*, int type, int code, uint16_t flags)
{
    if (type != UI_KEY_DOWN)
        return false;
    PlrShortcutTable& t = table();
    // Tested before blocked(), so capturing works even while a text field or a dialog holds the
    // shortcuts off.
    if (t.editing) {
        std::string combo;
        if (code != UI_KEY_SHIFT && code != UI_KEY_CTRL && code != UI_KEY_ALT && code != kKeyWinCmd) {
            // The array fixes the order of the names: Shift, then Ctrl, then K pressed still gives
            // "Ctrl + Shift + K", a form plrCreateShortcutItem can parse.
            const struct {
                uint16_t flag;
                int code;
            } mods[] = { { UI_KEY_FLAG_CTRL, UI_KEY_CTRL }, { UI_KEY_FLAG_ALT, UI_KEY_ALT },
                { UI_KEY_FLAG_SHIFT, UI_KEY_SHIFT }, { UI_KEY_FLAG_WIN, kKeyWinCmd } };
            for (const auto& m : mods)
                if (flags & m.flag)
                    combo += uiKeyCodeToName(m.code) + " + ";
            combo += uiKeyCodeToName(code);
        }
        std::lock_guard lock(t.capturedMutex);
        t.capturedCombo = std::move(combo);
        // False although the press was recorded: the event is not swallowed and travels on.
        return false;
    }
    if (blocked())
        return false;
    for (const PlrShortcutItem& item : t.items) {
        // A match that is not allowed now does not end the search: a later item with the same
        // combination, or a hidden key below, may still take the event.
        if (item.keyCode == UI_KEY_UNDEFINED || item.keyCode != code || !modifiersMatch(item, flags)
            || !allowed(item))
            continue;
        // The item's function is still running inside the list here, so an action must not rebuild
        // the table before it returns.
        item.action();
        return true;
    }
    // The hidden keys: Ctrl, Alt and Shift held, whatever the Windows key.
    const uint16_t cas = UI_KEY_FLAG_CTRL | UI_KEY_FLAG_ALT | UI_KEY_FLAG_SHIFT;
    // Reached only when no configured item ran, so a configured shortcut wins over a hidden key.
    // Comparing with the whole mask demands all three modifiers; a mere non-zero test would accept
    // Ctrl alone.
    if ((flags & cas) != cas)
        return false;
    if (code == uiKeyNameToCode("F") || code == uiKeyNameToCode("O") || code == uiKeyNameToCode("T")) {
        // The renderer's own debugging keys.
        if (GrApi* api = grGetApi(); api && api->sendKey)
            api->sendKey(uiKeyCodeToScanCode(code));
        // The key is swallowed even when there is no renderer to pass it to.
        return true;
    }
    if (code == uiKeyNameToCode("I")) {
        const bool on = !plrGlobals().imageDetectionPoint;
        plrGlobals().imageDetectionPoint = on;
        XLOGI(XLOG_MOD_PLR, "the image pick (a right click on the game) is {}", on ? "on" : "off");
        return true;
    }
    return false;
}

bool plrShortcutsOnMouseEvent(void*, int type)
{
    // Other buttons leave before the editing test, so a left click on the settings page does not
    // overwrite the captured combination.
    int code = 0;
    if (type == UiMouseMiddleDown)
        code = UI_KEY_MOUSE_MBUTTON;
    else if (type == UiMouseX1Down)
        code = UI_KEY_MOUSE_XBUTTON1;
    else if (type == UiMouseX2Down)
        code = UI_KEY_MOUSE_XBUTTON2;
    else
        return false;
    PlrShortcutTable& t = table();
    if (t.editing) {
        std::lock_guard lock(t.capturedMutex);
        t.capturedCombo = uiKeyCodeToName(code);
        return false;
    }
    if (blocked())
        return false;
    // The event brings no modifier flags, so the button's code alone is compared.
    for (const PlrShortcutItem& item : t.items) {
        if (item.keyCode != code || !allowed(item))
            continue;
        XLOGI(XLOG_MOD_PLR, "{}: Mouse Shortcut combo pressed! Executing.", __func__);
        item.action();
        return true;
    }
    return false;
}

bool plrShortcutsOnGlobalKeyEvent(int type, int code, uint16_t flags)
{
    // Asks about the text field alone rather than blocked(), so the boss key still works while a
    // dialog has the shortcuts off.
    if (type != UI_KEY_DOWN || plrIsEditingTextfield())
        return false;
    // The pointer is copied under the lock and the action runs without it: a rebuild on the GUI
    // thread need not wait for the action, and the copy keeps the item alive if it is replaced
    // meanwhile.
    std::shared_ptr<const PlrShortcutItem> item;
    {
        PlrShortcutTable& t = table();
        std::lock_guard lock(t.globalMutex);
        item = t.globalItem;
    }
    if (!allowed(*item) || item->keyCode == UI_KEY_UNDEFINED || item->keyCode != code
        || !modifiersMatch(*item, flags))
        return false;
    item->action();
    return true;
}

// ---- capture ---------------------------------------------------------------------------------

void plrShortcutSetEditing(bool editing) { table().editing = editing; }

// plrShortcutSetEditing does not clear the text, so until the first press of a new edit this
// returns the earlier combination.
std::string plrShortcutGetCapturedCombo()
{
    PlrShortcutTable& t = table();
    std::lock_guard lock(t.capturedMutex);
    return t.capturedCombo;
}

std::string plrShortcutDisplayText(const std::string& nameCombo)
{
    if (nameCombo.empty())
        return {};
    static const int undefined = uiKeyNameToCode("Undefined");
    QStringList shown;
    // Keeps empty pieces, which plrCreateShortcutItem skips: "Ctrl +" yields two entries here but
    // only a modifier there.
    for (const QString& name : QString::fromStdString(nameCombo).split(QLatin1Char('+'))) {
        // An empty piece (a trailing "+") shows as a name the table lacks.
        const int code = uiKeyNameToCode(name.trimmed().toStdString());
        shown << QString::fromStdString(uiKeyDisplayName(code == 0 ? undefined : code));
    }
    return shown.join(QStringLiteral(" + ")).toStdString();
}

// ---- the boss key ----------------------------------------------------------------------------

bool plrShortcutIsGrabWindow(void* window)
{
    const uint32_t root = xwinRootWindow();
    // The test against 0 keeps a window whose id is 0 from passing as the root when no root window
    // is known.
    return root != 0 && xwinWindowId(window) == root;
}

bool plrShortcutBossKeyGrabbed() { return table().grabbed; }

void plrBossKey()
{
    PlrGlobals& g = plrGlobals();
    // plrHideMainWindow and plrShowMainWindow set this flag before they hand work to the GUI
    // thread, so a quick second press already sees the new state.
    if (!g.hidden) {
        XLOGI(XLOG_MOD_PLR, "boss key: hiding the player");
        // The mute state belongs to the host-call worker: saved there, before the mute.
        hcallPostTask([] {
            PlrGlobals& g = plrGlobals();
            // The value is written before its flag because plrShowMainWindow tests the flag first
            // and then reads the value. Saved after the mute below, it would hold the boss key's
            // own mute, and the guest would stay silent once shown again.
            g.pendingMute = g.muted;
            g.pendingMuteSet = true;
        });
        // With false the child windows are not closed; the main window is minimised and then
        // hidden.
        plrHideMainWindow(false);
        plrSetMuteState(true);
    } else {
        XLOGI(XLOG_MOD_PLR, "boss key: showing the player");
        // With false the window returns as it was, maximised or full screen, instead of being
        // restored to normal size.
        plrShowMainWindow(false);
    }
}
