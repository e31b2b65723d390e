#include "kmm/Kmm.h"

#include "appc/Appc.h"
#include "conf/Conf.h"
#include "effect/EffectRes.h"
#include "imap/Imap.h"
#include "kmm/KmmCloud.h"
#include "kmm/KmmControl.h"
#include "kmm/KmmFace.h"
#include "kmm/KmmKeys.h"
#include "kmm/KmmPopup.h"
#include "kmm/KmmState.h"
#include "ui/keys/UiInputTypes.h"
#include "ui/keys/UiKeyCodes.h"
#include "utl/UtlDirs.h"
#include "xpl/XfileRead.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"
#include "xpl/Xtime.h"
#include "xpl/Xtimer.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QVariant>

#include <boost/json.hpp>
#include <fmt/chrono.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <system_error>
#include <unordered_map>

namespace fs = std::filesystem;

namespace {

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

void runAfter(int64_t delayUs, std::function<void()> task)
{
    KmmState& s = kmmState();
    KmmTimerFn timer;
    {
        std::lock_guard lock(s.timerMutex);
        timer = s.timer;
    }
    if (timer)
        timer(delayUs, std::move(task));
    else
        xtimerAdd(delayUs, std::move(task));
}

// "<name>.bad-<UTC time>" beside a rejected user copy; the path when it
// could be renamed, else empty (logged).
fs::path keepAside(const fs::path& path)
{
    const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    fs::path aside = path;
    aside += fmt::format(".bad-{:%Y%m%d-%H%M%S}", now);
    std::error_code ec;
    for (int n = 1; fs::exists(aside, ec) && n < 100; ++n) {
        aside = path;
        aside += fmt::format(".bad-{:%Y%m%d-%H%M%S}-{}", now, n);
    }
    fs::rename(path, aside, ec);
    if (ec) {
        XLOGE(XLOG_MOD_KMM, "{}: cannot keep the rejected file {} aside: {}", "kmmCfgLoadForPackage",
            path.string(), ec.message());
        return {};
    }
    XLOGW(XLOG_MOD_KMM, "{}: rejected file {} kept as {}", "kmmCfgLoadForPackage", path.string(),
        aside.string());
    return aside;
}

// One copy of the file; false (logged) when it is missing or rejected. A
// rejected user copy is renamed aside so that no save overwrites it.
bool loadFile(const fs::path& path, const std::string& package, bool userCopy, KmmCfg& out)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        XLOGD(XLOG_MOD_KMM, "{}: no cfg file {}", "kmmCfgLoadForPackage", path.string());
        return false;
    }
    try {
        out = kmmCfgFromJson(package, xjsonReadFromFile(path.string()));
        return true;
    } catch (const XjsonFileError& e) {
        XLOGE(XLOG_MOD_KMM, "{}: failed to parse cfg file: filename {}, exc {}", "kmmCfgLoadForPackage",
            path.string(), e.what());
        return false; // cannot be opened: nothing to keep aside
    } catch (const std::exception& e) {
        XLOGE(XLOG_MOD_KMM, "{}: failed to parse cfg file: filename {}, exc {}", "kmmCfgLoadForPackage",
            path.string(), e.what());
    }
    if (userCopy)
        keepAside(path);
    return false;
}

// The image list of the active package's effect events file.
std::vector<KmmSchemeImage> loadEffectImages(const std::string& package)
{
    std::vector<KmmSchemeImage> images;
    if (package.empty())
        return images;
    const boost::json::value events = effectResLoadImages(package);
    const boost::json::object* object = events.if_object();
    const boost::json::value* list = object ? object->if_contains("Images") : nullptr;
    if (!list || !list->is_array())
        return images;
    try {
        for (const boost::json::value& item : list->as_array())
            images.push_back(kmmImageFromJson(item));
    } catch (const std::exception& e) {
        XLOGE(XLOG_MOD_KMM, "{}: bad image in the effect events of {}: {}", "kmmLoadEffectImages", package,
            e.what());
        images.clear();
    }
    return images;
}

} // namespace

namespace {

constinit std::atomic<KmmFace*> gFace { nullptr };

} // namespace

void kmmSetFace(KmmFace* face) { gFace.store(face); }

KmmFace* kmmFace() { return gFace.load(); }

namespace {

// Step 6 of an activation: the package's gamepad state (mutex held).
void updateGamepadState(KmmState& s, const std::string& package)
{
    auto [it, added] = s.gamepadStates.try_emplace(package, KMM_GAMEPAD_KEYBOARD);
    if (added)
        it->second = s.gamepadConnected ? KMM_GAMEPAD_SELECTED : KMM_GAMEPAD_KEYBOARD;
    else if (it->second == KMM_GAMEPAD_CONNECTED_IN_FRONT)
        it->second = KMM_GAMEPAD_SELECTED;
    if (s.activeCfg.selectedIndex >= 0 && !kmmCfgSelectedScheme(s.activeCfg).hasGamepadBindings)
        it->second = KMM_GAMEPAD_KEYBOARD;
}

bool gamepadSelectedLocked(KmmState& s)
{
    if (!s.activeCfg.valid)
        return false;
    const auto it = s.gamepadStates.find(s.activePackage);
    return it != s.gamepadStates.end() && it->second == KMM_GAMEPAD_SELECTED;
}

// "." and "..", an empty name and anything with a separator are no file names.
bool isPlainFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
        && name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

int escKey()
{
    static const int code = uiKeyNameToCode("Esc");
    return code;
}

} // namespace

KmmState& kmmState()
{
    static KmmState* const s = new KmmState; // lives as long as the process
    return *s;
}

// ---- Names and folders ----

bool kmmIsValidPackageName(std::string_view package)
{
    if (package.empty() || package.size() > KMM_PACKAGE_NAME_MAX)
        return false;
    size_t partLength = 0;
    for (char c : package) {
        if (c == '.') {
            if (partLength == 0)
                return false;
            partLength = 0;
        } else if (isNameChar(c)) {
            ++partLength;
        } else {
            return false;
        }
    }
    return partLength > 0;
}

fs::path kmmSchemeFolder() { return utlDataDir() / "Engine" / "UserData" / "DoduzOvozoz"; }

fs::path kmmUserCfgPath(const std::string& package)
{
    return kmmSchemeFolder() / "UserFiles" / (package + ".cfg");
}

fs::path kmmShippedCfgPath(const std::string& package) { return kmmSchemeFolder() / (package + ".cfg"); }

bool kmmParseUtcTime(std::string_view text, int64_t& seconds)
{
    // Exactly "yyyy-MM-dd HH:mm:ss", digits where the pattern has letters.
    static constexpr std::string_view pattern = "dddd-dd-dd dd:dd:dd";
    if (text.size() != pattern.size())
        return false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (pattern[i] == 'd' ? !digit : text[i] != pattern[i])
            return false;
    }
    auto number = [&](size_t at, size_t length) {
        int value = 0;
        for (size_t i = at; i < at + length; ++i)
            value = value * 10 + (text[i] - '0');
        return value;
    };
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    const std::chrono::year_month_day date { std::chrono::year(year),
        std::chrono::month(static_cast<unsigned>(month)), std::chrono::day(static_cast<unsigned>(day)) };
    if (!date.ok() || hour > 23 || minute > 59 || second > 59)
        return false;
    const std::chrono::sys_days days(date);
    seconds = std::chrono::duration_cast<std::chrono::seconds>(days.time_since_epoch()).count() + hour * 3600
        + minute * 60 + second;
    return true;
}

// ---- Start-up ----

int kmmInit(QObject* rootObject, std::function<void()> refreshGeometry)
{
    KmmState& s = kmmState();
    s.rootObject = rootObject;
    s.refreshGeometry = std::move(refreshGeometry);
    // Saves killed midway leave their temporaries beside the scheme files.
    for (const fs::path& folder : { kmmSchemeFolder(), kmmSchemeFolder() / "UserFiles" })
        if (const int stale = xfileRemoveStaleTemps(folder.string(), { ".cfg" }))
            XLOGI(XLOG_MOD_KMM, "{}: {} temporaries of interrupted saves removed from {}", __func__, stale,
                folder.string());
    s.keyMappingEnabled = confGetInstanceBool("game_controls_enabled");
    // The overlay window and the editor's components are made on the GUI
    // thread, under the main window.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app,
            [root = QPointer<QObject>(rootObject), refresh = s.refreshGeometry] {
                if (KmmFace* face = kmmFace())
                    face->createWindows(root.data(), refresh);
                else
                    XLOGD(XLOG_MOD_KMM, "{}: no windows' side", "kmmInit");
            },
            Qt::AutoConnection);
    XLOGI(XLOG_MOD_KMM, "{}: key mapping {}", __func__, s.keyMappingEnabled ? "on" : "off");
    return 0;
}

// ---- Loading and saving ----

KmmCfg kmmCfgLoadForPackage(const std::string& package)
{
    KmmCfg cfg;
    if (!kmmIsValidPackageName(package)) {
        XLOGW(XLOG_MOD_KMM, "{}: not a package name, no scheme: {}", __func__, xlogEscape(package));
        cfg.package = package;
        return cfg;
    }
    if (!loadFile(kmmUserCfgPath(package), package, true, cfg))
        loadFile(kmmShippedCfgPath(package), package, false, cfg);
    cfg.package = package;
    return cfg;
}

int kmmCfgSaveToFile(KmmCfg& cfg, const fs::path& path, bool stampVersion)
{
    if (stampVersion)
        cfg.metaData.ParserVersion = KMM_PARSER_VERSION;
    try {
        xjsonWriteToFile(kmmCfgToJson(cfg), path.string());
        return 0;
    } catch (const std::exception& e) {
        XLOGE(XLOG_MOD_KMM, "{}: failed to write cfg to file: filename {}, exc {}", __func__, path.string(),
            e.what());
        return -1;
    }
}

int kmmCfgSaveForPackage(KmmCfg& cfg, const std::string& package)
{
    if (!kmmIsValidPackageName(package)) {
        XLOGW(XLOG_MOD_KMM, "{}: not a package name, not saved: {}", __func__, xlogEscape(package));
        return -1;
    }
    if (kmmCfgSaveToFile(cfg, kmmUserCfgPath(package), true) == 0)
        return 0;
    return kmmCfgSaveToFile(cfg, kmmShippedCfgPath(package), true);
}

// ---- Activation ----

void kmmApplyActiveScheme()
{
    KmmState& s = kmmState();
    std::lock_guard lock(s.mutex);
    KmmCfg& cfg = s.activeCfg;
    KmmScheme* scheme = cfg.selectedIndex >= 0 ? &kmmCfgSelectedScheme(cfg) : nullptr;
    if (!scheme) {
        XLOGI(XLOG_MOD_KMM, "{}: {}: no scheme selected", __func__, xlogEscape(s.activePackage));
        imapSetActivePackage({}, "");
    } else {
        std::vector<ImapControl*> records;
        records.reserve(scheme->controls.size());
        for (const auto& control : scheme->controls)
            records.push_back(control->imapControl());
        XLOGI(XLOG_MOD_KMM, "{}: {}: scheme {} with {} controls, {} images", __func__, cfg.package,
            xlogEscape(scheme->Name), records.size(), scheme->images.size());
        imapSetActivePackage(records, cfg.package);
    }
    // Image detection holds references into effectImages: the old list goes
    // only after the new one is handed over.
    std::vector<KmmSchemeImage> oldEffects = std::move(s.effectImages);
    std::vector<ImgdTrackedImage*> tracked;
    if (imapIsImageDetectionEnabled()) {
        s.effectImages = loadEffectImages(cfg.package);
        if (scheme)
            for (KmmSchemeImage& image : scheme->images)
                tracked.push_back(&image);
        for (KmmSchemeImage& image : s.effectImages)
            tracked.push_back(&image);
        for (ImgdTrackedImage* image : tracked) {
            image->detected = imapHasTag(image->image.name);
            imapAddImageTag(image->image);
        }
    }
    imgdUpdateTrackedImageInfo(
        std::move(tracked), cfg.package,
        [](const std::set<std::string>& found, const std::string&) { imapSetTags(found); }, IMGD_SOURCE_KMM);
}

int kmmOnActivityDisplayed(const std::string& package)
{
    KmmState& s = kmmState();
    std::lock_guard lock(s.mutex);
    if (package == s.activePackage)
        return 0;
    s.activePackage = package;
    s.recentlyActivated = true;
    runAfter(xtimeMsToUs(KMM_RECENTLY_ACTIVATED_MS), [] { kmmState().recentlyActivated = false; });
    // The engine and image detection use the old records until the new
    // scheme replaces them: the old cfg goes only after the activation.
    KmmCfg old = std::move(s.activeCfg);
    s.activeCfg = kmmCfgLoadForPackage(package);
    s.publishedCfg = s.activeCfg;
    kmmApplyActiveScheme();
    updateGamepadState(s, package);

    // Once per package and process: is there a newer file in the cloud?
    AppcAppInfo app;
    if (appcGetAppInfo(appcGetInstance(), package, app) != 0)
        return 0;
    if (std::find(s.queriedPackages.begin(), s.queriedPackages.end(), package) != s.queriedPackages.end())
        return 0;
    int64_t time = 0;
    const std::string& text = s.activeCfg.metaData.CloudUpdateTimeUTC;
    if (s.activeCfg.selectedIndex < 0 || !text.empty()) {
        if (!kmmParseUtcTime(text, time))
            time = 0;
        XLOGI(XLOG_MOD_KMM, "Parsed epoch time for cfg {} {} not parsed string {}", package, time,
            xlogEscape(text));
    } else {
        time = KMM_DEFAULT_CLOUD_TIME;
        XLOGI(XLOG_MOD_KMM, "CloudUpdateTimeUTC not found, epoch time for cfg {} {} ", package, time);
    }
    kmmFetchCfgForPackage(package, false, time);
    return 0;
}

int kmmSetActiveCfg(KmmCfg& cfg, bool save)
{
    if (save)
        kmmCfgSaveForPackage(cfg, cfg.package);
    KmmState& s = kmmState();
    std::lock_guard lock(s.mutex);
    if (cfg.package != s.activePackage) {
        XLOGW(XLOG_MOD_KMM, "{}: Active package {} does not match cfg package {}. Ignoring!!!", __func__,
            xlogEscape(s.activePackage), xlogEscape(cfg.package));
        return -1;
    }
    KmmCfg old;
    if (&cfg != &s.activeCfg) {
        old = std::move(s.activeCfg);
        s.activeCfg = cfg;
    }
    s.publishedCfg = s.activeCfg;
    kmmApplyActiveScheme();
    return 0;
}

KmmCfg kmmGetActiveCfgCopy()
{
    KmmState& s = kmmState();
    std::lock_guard lock(s.mutex);
    return s.publishedCfg;
}

void kmmOnUpgradeEffect(const std::string& package)
{
    XLOGI(XLOG_MOD_KMM, "[{}] package={}", __func__, xlogEscape(package));
    KmmState& s = kmmState();
    std::lock_guard lock(s.mutex);
    if (package != s.activePackage)
        kmmOnActivityDisplayed(package);
    else
        kmmApplyActiveScheme();
}

// ---- Selection ----

// Flags the scheme at index and no other; -1 clears every flag and leaves
// selectedIndex. A reader takes the last flagged scheme as the selected one,
// so a second flag left anywhere would change the selection on the next load.
static void kmmCfgFlagOnly(KmmCfg& cfg, int32_t index)
{
    for (size_t i = 0; i < cfg.schemes.size(); ++i)
        cfg.schemes[i].Selected = static_cast<int32_t>(i) == index;
    if (index >= 0)
        cfg.selectedIndex = index;
}

void kmmCfgSelectScheme(KmmCfg& cfg, const std::string& name)
{
    int32_t found = -1;
    for (size_t i = 0; i < cfg.schemes.size(); ++i) {
        const KmmScheme& scheme = cfg.schemes[i];
        if (scheme.Name == name && (found < 0 || !scheme.BuiltIn))
            found = static_cast<int32_t>(i);
    }
    kmmCfgFlagOnly(cfg, found);
}

int kmmSetSelectedScheme(const std::string& name)
{
    KmmState& s = kmmState();
    std::lock_guard lock(s.mutex);
    kmmCfgSelectScheme(s.activeCfg, name);
    return kmmSetActiveCfg(s.activeCfg, true);
}

void kmmSelectBuiltInScheme(const std::string& name)
{
    KmmState& s = kmmState();
    std::lock_guard lock(s.mutex);
    KmmCfg& cfg = s.activeCfg;
    if (cfg.selectedIndex < 0 || !kmmCfgSelectedScheme(cfg).BuiltIn)
        return;
    const auto it = std::find_if(
        cfg.schemes.begin(), cfg.schemes.end(), [&](const KmmScheme& x) { return x.Name == name; });
    if (it == cfg.schemes.end())
        return;
    kmmCfgFlagOnly(cfg, static_cast<int32_t>(it - cfg.schemes.begin()));
    kmmSetActiveCfg(cfg, true);
}

std::string kmmGetSelectedSchemeName(const std::string& package)
{
    const KmmCfg cfg = kmmCfgLoadForPackage(package);
    return cfg.selectedIndex < 0 ? std::string() : kmmCfgSelectedScheme(cfg).Name;
}

// ---- Gamepad state and key mapping ----

void kmmSetGamepadConnected(bool connected)
{
    KmmState& s = kmmState();
    if (connected == s.gamepadConnected)
        return;
    if (!connected)
        if (KmmFace* face = kmmFace())
            face->toggleGamepadControlsState(false);
    {
        std::lock_guard lock(s.mutex);
        for (auto& [package, value] : s.gamepadStates)
            value = !connected               ? KMM_GAMEPAD_KEYBOARD
                : package == s.activePackage ? KMM_GAMEPAD_CONNECTED_IN_FRONT
                                             : KMM_GAMEPAD_SELECTED;
    }
    s.gamepadConnected = connected;
    XLOGI(XLOG_MOD_KMM, "{}: gamepad {}, the apps' gamepad schemes switch", __func__,
        connected ? "connected" : "gone");
}

bool kmmIsGamepadConnected() { return kmmState().gamepadConnected; }

int32_t kmmGetGamepadState(const std::string& package)
{
    KmmState& s = kmmState();
    std::lock_guard lock(s.mutex);
    const auto it = s.gamepadStates.find(package);
    return it == s.gamepadStates.end() ? -1 : it->second;
}

bool kmmGamepadControlsSelected()
{
    KmmState& s = kmmState();
    std::lock_guard lock(s.mutex);
    return gamepadSelectedLocked(s);
}

void kmmSetGamepadControlsSelected(bool selected)
{
    KmmState& s = kmmState();
    {
        std::lock_guard lock(s.mutex);
        s.gamepadStates[s.activePackage] = selected ? KMM_GAMEPAD_SELECTED : KMM_GAMEPAD_KEYBOARD;
    }
    kmmOverlayRefresh();
}

int kmmToggleKeyMapping()
{
    const bool enabled = !kmmState().keyMappingEnabled;
    kmmSetKeyMappingEnabled(enabled);
    return enabled ? 1 : 0;
}

void kmmSetKeyMappingEnabled(bool enabled)
{
    kmmState().keyMappingEnabled = enabled;
    imapEnableGameControls(enabled);
    // The badges show only while key mapping is on: they go with it and
    // come back with it.
    kmmOverlayRefresh();
}

bool kmmIsKeyMappingEnabled() { return kmmState().keyMappingEnabled; }

bool kmmIsRecentlyActivated() { return kmmState().recentlyActivated; }

bool kmmGetPanKeyText(std::string& text)
{
    KmmState& s = kmmState();
    std::lock_guard lock(s.mutex);
    if (!s.activeCfg.valid || s.activeCfg.selectedIndex < 0)
        return false;
    const KmmScheme& scheme = kmmCfgSelectedScheme(s.activeCfg);
    if (!scheme.images.empty())
        return false;
    const ImapControlPan* pan = nullptr;
    for (const auto& control : scheme.controls)
        if ((pan = dynamic_cast<const ImapControlPan*>(control->imapControl())))
            break;
    if (!pan)
        return false;
    const size_t which = scheme.hasGamepadBindings && gamepadSelectedLocked(s) ? 1 : 0;
    const std::string combo
        = which < pan->KeyStartStop.size() ? imapKeyComboToString(pan->KeyStartStop[which]) : std::string();
    if (!combo.empty())
        text = kmmKeyComboDisplayText(combo);
    return true;
}

// ---- Services ----

void kmmOverlayRefresh()
{
    kmmPostToAppThread([] {
        KmmState& s = kmmState();
        std::lock_guard lock(s.mutex);
        if (const KmmOverlayHooks hooks = kmmGetOverlayHooks(); hooks.rebuild)
            hooks.rebuild(s.activeCfg);
        else
            XLOGD(XLOG_MOD_KMM, "{}: no overlay", "kmmOverlayRefresh");
    });
}

void kmmOverlayQueueShowCrosshair(bool show)
{
    kmmPostToAppThread([show] {
        KmmState& s = kmmState();
        std::lock_guard lock(s.mutex);
        if (const KmmOverlayHooks hooks = kmmGetOverlayHooks(); hooks.showCrosshair)
            hooks.showCrosshair(show);
        else
            XLOGD(XLOG_MOD_KMM, "{}: no overlay ({})", "kmmOverlayQueueShowCrosshair", show ? 1 : 0);
    });
}

void kmmEditorOnControlChanged()
{
    if (const auto& handler = kmmState().controlChangedHandler)
        handler();
}

void kmmSetControlChangedHandler(std::function<void()> handler)
{
    kmmState().controlChangedHandler = std::move(handler);
}

std::string kmmGetCrosshairImagePath(const std::string& imageName)
{
    if (!isPlainFileName(imageName)) {
        XLOGW(XLOG_MOD_KMM, "{}: not a file name: {}", __func__, xlogEscape(imageName));
        return {};
    }
    for (const char* folder : { "Crosshair", "Crosshair_temp" }) {
        const fs::path path = kmmSchemeFolder() / folder / imageName;
        std::error_code ec;
        if (fs::exists(path, ec))
            return path.string();
    }
    return {};
}

// ---- Held keys ----

bool kmmOnKeyEvent(int kind, int key, int flags)
{
    KmmState& s = kmmState();
    if (!s.captureHeldKeys)
        return false;
    const auto it = std::find(s.heldKeys.begin(), s.heldKeys.end(), key);
    if (kind == UI_KEY_UP) {
        if (it != s.heldKeys.end())
            s.heldKeys.erase(it);
        return false;
    }
    if (it != s.heldKeys.end() || key == UI_KEY_UNDEFINED || key == escKey() || (flags & UI_KEY_FLAG_WIN))
        return false;
    s.heldKeys.push_back(key);
    return false;
}

void kmmIsEditing(bool editing) { kmmState().captureHeldKeys = editing; }

std::string kmmGetCurrentCombo()
{
    const std::vector<int32_t>& held = kmmState().heldKeys;
    if (held.empty())
        return {};
    if (held.size() == 1)
        return uiKeyCodeToName(held.back());
    return uiKeyCodeToName(held[held.size() - 2]) + " + " + uiKeyCodeToName(held.back());
}

void kmmClearHeldKeys() { kmmState().heldKeys.clear(); }

// ---- Tests ----

std::string kmmGetActivePackage()
{
    KmmState& s = kmmState();
    std::lock_guard lock(s.mutex);
    return s.activePackage;
}

void kmmSetTimerForTest(KmmTimerFn timer)
{
    KmmState& s = kmmState();
    std::lock_guard lock(s.timerMutex);
    s.timer = std::move(timer);
}

void kmmResetForTest()
{
    KmmState& s = kmmState();
    std::lock_guard lock(s.mutex);
    imapSetActivePackage({}, "");
    imgdUpdateTrackedImageInfo({}, "", {}, IMGD_SOURCE_KMM);
    s.activePackage.clear();
    s.activeCfg = KmmCfg {};
    s.publishedCfg = KmmCfg {};
    s.effectImages.clear();
    s.queriedPackages.clear();
    s.gamepadStates.clear();
    s.gamepadConnected = false;
    s.recentlyActivated = false;
    s.captureHeldKeys = false;
    s.heldKeys.clear();
    s.rootObject = nullptr;
}
