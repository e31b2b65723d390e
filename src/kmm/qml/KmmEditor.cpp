#include "kmm/qml/KmmEditor.h"

#include "conf/Conf.h"
#include "kmm/Kmm.h"
#include "kmm/KmmControl.h"
#include "kmm/KmmCrosshair.h"
#include "kmm/KmmKeys.h"
#include "kmm/KmmQtText.h"
#include "kmm/KmmSchemeList.h"
#include "kmm/KmmState.h"
#include "kmm/qml/KmmBackend.h"
#include "kmm/qml/KmmEditorFiles.h"
#include "kmm/qml/KmmOverlay.h"
#include "kmm/qml/KmmQmlTables.h"
#include "ui/Ui.h"
#include "ui/UiQmlContract.h"
#include "ui/UiQuickWindow.h"
#include "ui/keys/UiKeyCodes.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>

namespace {

// Pointer events of the UI-event layer the script editor's aid looks at.
constexpr int kMouseMove = 3;
constexpr int kMouseLeftDown = 4;
constexpr int kMouseRightDown = 8;
constexpr int kKeyDown = 1;

struct ItemFile {
    const char* type; // the control's "Type" or the sub-item's name
    const char* url;
    bool dev; // only in developer mode
};

// One QML file per control type that has an item (Alias and GenericSwipe
// have none).
constexpr ItemFile kControlFiles[] = {
    { "Tap", "qrc:/KmmEditorTap.qml", false },
    { "TapRepeat", "qrc:/KmmEditorTapRepeat.qml", false },
    { "Dpad", "qrc:/KmmEditorDpad.qml", false },
    { "Pan", "qrc:/KmmEditorPan.qml", false },
    { "FreeLook", "qrc:/KmmEditorFreeLook.qml", false },
    { "Script", "qrc:/KmmEditorScript.qml", false },
    { "Swipe", "qrc:/KmmEditorSwipe.qml", false },
    { "Zoom", "qrc:/KmmEditorZoom.qml", false },
    { "Tilt", "qrc:/KmmEditorTilt.qml", false },
    { "MOBADpad", "qrc:/KmmEditorMobaDpad.qml", false },
    { "MOBASkill", "qrc:/KmmEditorMobaSkill.qml", false },
    { "Rotate", "qrc:/KmmEditorRotate.qml", false },
    { "EdgeScroll", "qrc:/KmmEditorEdgeScroll.qml", false },
    { "Scroll", "qrc:/KmmEditorScroll.qml", false },
    { "MouseZoom", "qrc:/KmmEditorMouseZoom.qml", false },
    { "State", "qrc:/KmmEditorState.qml", true },
    { "DontForwardKeys", "qrc:/KmmEditorDontForwardKeys.qml", true },
    { "SendOriginalKeys", "qrc:/KmmEditorSendOriginalKeys.qml", true },
    { "Callback", "qrc:/KmmEditorCallback.qml", true },
    { "NativeCursor", "qrc:/KmmEditorNativeCursor.qml", true },
    { "LockCursor", "qrc:/KmmEditorLockCursor.qml", true },
    { "SmartScroll", "qrc:/KmmEditorSmartScroll.qml", true },
};

// The additional items a control item asks for by name.
constexpr ItemFile kSubItemFiles[] = {
    { "MOBAHero", "qrc:/KmmEditorMobaHero.qml", false },
    { "MOBACancel", "qrc:/KmmEditorMobaDpadCancel.qml", false },
    { "MOBASkillCancel", "qrc:/KmmEditorMobaSkillCancel.qml", false },
    { "PanLookAround", "qrc:/KmmEditorPanLookAround.qml", false },
    { "PanShoot", "qrc:/KmmEditorPanShoot.qml", false },
    { "Crosshair", "qrc:/KmmEditorCrosshair.qml", false },
};

constexpr const char* kSwipeProps[]
    = { "pKmmControlUp", "pKmmControlDown", "pKmmControlLeft", "pKmmControlRight" };

const ItemFile* controlFile(std::string_view type)
{
    for (const ItemFile& f : kControlFiles)
        if (type == f.type)
            return &f;
    return nullptr;
}

QVariant controlVariant(QObject* control) { return QVariant::fromValue(control); }

// An item of the named component with its control set before the QML's
// bindings first run; null when the file cannot make one.
QQuickItem* makeItem(const std::string& name, const char* property, QObject* control)
{
    KmmEditorState& e = kmmEditorState();
    const auto it = e.components.find(name);
    if (it == e.components.end() || !it->second || !it->second->isReady())
        return nullptr;
    QQmlComponent* component = it->second;
    QObject* object = component->beginCreate(uiGetQmlEngine()->rootContext());
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item) {
        if (object)
            component->completeCreate();
        delete object;
        XLOGE(XLOG_MOD_KMM, "{}: {} made no item: {}", __func__, name, kmmUtf8(component->errorString()));
        return nullptr;
    }
    if (property)
        item->setProperty(property, controlVariant(control));
    component->completeCreate();
    QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
    return item;
}

// The item joins the editor window's content, owned by the window.
void place(QQuickItem* item)
{
    KmmEditorState& e = kmmEditorState();
    if (e.editorWindow) {
        item->setParent(e.editorWindow);
        item->setParentItem(e.editorWindow->contentItem());
    }
    item->setVisible(true);
}

void loadProps(QObject* item) { kmmEditorItemLoadControlProp(item, kmmEditorState().gamepadTabSelected); }

void dropItem(QQuickItem* item)
{
    if (!item)
        return;
    item->setVisible(false);
    item->deleteLater();
}

void clearFocus()
{
    KmmEditorState& e = kmmEditorState();
    e.focusedItem = nullptr;
    e.keyFieldFocused = false;
    e.focusedWindow = nullptr;
}

void setWindowProp(const char* name, const QVariant& value)
{
    if (QQuickWindow* w = kmmEditorState().editorWindow)
        w->setProperty(name, value);
}

void setMainGeometry(const QRect& r)
{
    KmmEditorState& e = kmmEditorState();
    if (e.host.setMainGeometry)
        e.host.setMainGeometry(r.x(), r.y(), r.width(), r.height());
    else if (e.rootWindow)
        e.rootWindow->setGeometry(r);
}

void restoreMainGeometry(const QRect& native)
{
    KmmEditorState& e = kmmEditorState();
    if (e.host.restoreMainGeometry)
        e.host.restoreMainGeometry(native);
    else if (e.rootWindow)
        uiSetNativeGeometry(e.rootWindow, native);
}

void resetCrosshairState()
{
    KmmEditorState& e = kmmEditorState();
    KmmState& s = kmmState();
    e.panAdded = false;
    s.crosshairEnabled = false;
    s.crosshairTypeChanged = false;
    s.crosshairType.clear();
}

} // namespace

KmmEditorState& kmmEditorState()
{
    static KmmEditorState state;
    return state;
}

void kmmEditorSetHost(KmmEditorHost host) { kmmEditorState().host = std::move(host); }

bool kmmEditorCallQml(QObject* object, const char* function, const QVariantList& args)
{
    if (!object)
        return false;
    // QML functions of a base type (KmmEditorControlItem under
    // KmmEditorTap) count too; the most derived one wins.
    if (uiQmlInvoke(object, function, args, Qt::AutoConnection))
        return true;
    XLOGE(XLOG_MOD_KMM, "{}: {} has no function {} of {} arguments", __func__,
        object->objectName().toStdString(), function, args.size());
    return false;
}

#define KMM_QML_DEFINE_ON(fn, name, params, args)                                                            \
    bool fn(QObject* object UI_QML_THEN_PARAMS params)                                                       \
    {                                                                                                        \
        return kmmEditorCallQml(object, name, { UI_QML_UNPAREN args });                                      \
    }
KMM_QML_EDITOR_WINDOW(KMM_QML_DEFINE_ON)
KMM_QML_EDITOR_ITEM(KMM_QML_DEFINE_ON)
KMM_QML_EDITOR_PAN_ITEM(KMM_QML_DEFINE_ON)
KMM_QML_SCRIPT_EDITOR(KMM_QML_DEFINE_ON)
KMM_QML_OVERLAY_WINDOW(KMM_QML_DEFINE_ON)
KMM_QML_OVERLAY_CROSSHAIR(KMM_QML_DEFINE_ON)
KMM_QML_OVERLAY_SMART_SCROLL(KMM_QML_DEFINE_ON)

// ---- Set-up and the window ----

void kmmEditorInitComponents(QQuickWindow* rootWindow)
{
    KmmEditorState& e = kmmEditorState();
    e.rootWindow = rootWindow;
    kmmSetEditorKeySink(kmmEditorAssignGamepadKey);
    kmmSetControlChangedHandler(kmmEditorMarkEdited);
    // Import, export and the update request work on the working copy.
    kmmSetEditorLink({ [] { return &kmmEditorState().workingCfg; },
        []() -> QObject* { return kmmEditorState().editorWindow.data(); },
        [] { return kmmEditorSaveWorkingCopy(); }, [] { kmmEditorStart(false); },
        [](KmmCfg& cfg) { return kmmSchemeListInfo(cfg); } });
    if (!e.components.empty())
        return;
    QQmlEngine* engine = uiGetQmlEngine();
    if (!engine)
        return;
    auto make = [&](const ItemFile& f) {
        auto* component = new QQmlComponent(engine, QUrl(QString::fromLatin1(f.url)), engine);
        if (component->isError())
            XLOGE(XLOG_MOD_KMM, "{}: {}: {}", __func__, f.url, kmmUtf8(component->errorString()));
        e.components[f.type] = component;
    };
    for (const ItemFile& f : kControlFiles)
        make(f);
    for (const ItemFile& f : kSubItemFiles)
        make(f);
}

void kmmEditorStart(bool opening)
{
    KmmEditorState& e = kmmEditorState();
    KmmState& s = kmmState();
    kmmEditorWinDestroyChildWindows(e.editorWindow);
    kmmOverlayToggleVisibility(false, false);
    e.workingCfg = kmmGetActiveCfgCopy();
    KmmCfg& cfg = e.workingCfg;
    if (cfg.selectedIndex == -1 && !cfg.schemes.empty()) {
        cfg.schemes.front().Selected = true;
        cfg.selectedIndex = 0;
    }
    kmmSortSchemes(cfg);
    e.editorWindow = e.rootWindow
        ? e.rootWindow->findChild<QQuickWindow*>(QLatin1String(kKmmEditorWindowName))
        : nullptr;
    if (opening) {
        // The window's close gives back what this opening takes, whatever
        // the window's own closing code did.
        if (auto* w = qobject_cast<UiQuickWindow*>(e.editorWindow.data()))
            QObject::connect(w, &UiQuickWindow::gone, w, [] { kmmEditorClose(); });
        e.mainWasMaximized = e.host.showNormal ? e.host.showNormal() : false;
        kmmEditorSetWindowSize(false);
        e.gamepadTabSelected = s.gamepadConnected;
        if (KmmBackend* backend = kmmGetBackend())
            emit backend->gamepadTabSelectedChanged();
    }
    kmmEditorUpdateResetButton();
    kmmEditorReloadItems();
    clearFocus();
}

void kmmEditorClose()
{
    KmmEditorState& e = kmmEditorState();
    const QPointer<QQuickWindow> window = e.editorWindow;
    if (!window)
        return;
    // The window's close comes back here (its gone signal): the editor is
    // closed from this point on. Closed rather than hidden, the window gives
    // up all it holds (its child windows, the shortcuts) whoever closes the
    // editor; it goes after its items (their bindings would see it go
    // first).
    e.editorWindow = nullptr;
    kmmEditorDestroyItems();
    window->close();
    uiDestroyLater(window);
    kmmEditorDeleteCrosshairTempFolder();
    e.gamepadTabSelected = false;
    if (KmmBackend* backend = kmmGetBackend())
        emit backend->gamepadTabSelectedChanged();
    clearFocus();
    restoreMainGeometry(e.savedMainGeometry);
    if (e.host.notifyClosed)
        e.host.notifyClosed();
    if (e.mainWasMaximized && e.host.showMaximized)
        e.host.showMaximized();
    if (confGetBool("kbo.key_controls_overlay_enabled"))
        kmmOverlayToggleVisibility(true, false);
    kmmState().captureHeldKeys = false;
    kmmEditorClearCapturedKeys();
}

void kmmEditorRelayout()
{
    KmmEditorState& e = kmmEditorState();
    if (!e.editorWindow)
        return;
    kmmEditorSetWindowSize(true);
    kmmEditorWinRelayoutWindow(e.editorWindow);
    kmmEditorReloadItemProperties();
}

void kmmCloseEditor() { kmmEditorClose(); }

void kmmOnPlayerWindowGeometryChanged() { kmmEditorRelayout(); }

KmmEditorSizing kmmEditorComputeSizing(
    const QRectF& available, const QRect& main, const QRect& saved, bool keepSaved, double dpr)
{
    const double frame = KMM_EDITOR_FRAME;
    const double room = KMM_EDITOR_PANEL_ROOM;
    const double W = available.width();
    const double H = available.height();
    double ratio = 1280.0 / 720.0; // a window too small to have a game view
    if (main.width() > frame && main.height() > frame)
        ratio = (main.width() - frame) / (main.height() - frame);
    double w = W - room;
    double h = (w - frame) / ratio + frame;
    if (h > H) {
        h = H;
        w = (H - frame) * ratio + frame;
    }
    const double x = std::min(std::max<double>(main.x(), available.x()), available.x() + W - (w + room));
    const double y = std::min(std::max<double>(main.y(), available.y()), available.y() + H - h);
    KmmEditorSizing out;
    out.main = QRect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h));
    out.saved = saved;
    if (keepSaved) {
        const double savedFrame = frame * dpr;
        const int width = static_cast<int>((saved.height() - savedFrame) * ratio + savedFrame);
        out.saved.setX(saved.x() + (saved.width() - width) / 2);
        out.saved.setWidth(width);
    }
    return out;
}

void kmmEditorSetWindowSize(bool keepSaved)
{
    KmmEditorState& e = kmmEditorState();
    QQuickWindow* win = e.rootWindow;
    if (!win)
        return;
    QScreen* screen = win->screen();
    const QRectF available = screen ? QRectF(screen->availableGeometry()) : QRectF(win->geometry());
    XLOGI(XLOG_MOD_KMM, "screen {} x:Y= {}:{} width:height: {}:{}", screen ? kmmUtf8(screen->name()) : "",
        available.x(), available.y(), available.width(), available.height());
    const QRect main = win->geometry();
    const KmmEditorSizing s = kmmEditorComputeSizing(available, main,
        keepSaved ? e.savedMainGeometry : uiNativeGeometry(win), keepSaved, win->devicePixelRatio());
    XLOGI(XLOG_MOD_KMM, "PLR x:Y= {}:{} width:height: {}:{}", main.x(), main.y(), s.main.width(),
        s.main.height());
    XLOGI(XLOG_MOD_KMM, "PLR-> recalculate x:Y= {}:{} width:height: {}:{}", s.main.x(), s.main.y(),
        s.main.width(), s.main.height());
    e.savedMainGeometry = s.saved;
    setMainGeometry(s.main);
}

void kmmEditorSetVisibility(bool visible)
{
    KmmEditorState& e = kmmEditorState();
    if (!e.editorWindow)
        return;
    e.editorWindow->setVisible(visible);
    if (visible) {
        if (e.pointerToolTip)
            e.pointerToolTip->deleteLater();
        e.pointerToolTip = nullptr;
        e.pointerLocationActive = false;
        return;
    }
    kmmEditorWinDestroyChildWindows(e.editorWindow);
    QQmlEngine* engine = uiGetQmlEngine();
    if (engine && !e.pointerToolTip) {
        QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/UiToolTip.qml")));
        auto* tip = qobject_cast<QQuickWindow*>(component.create());
        if (tip) {
            QQmlEngine::setObjectOwnership(tip, QQmlEngine::CppOwnership);
            if (QObject* theme = uiGetTheme()) {
                const QVariantMap tooltips = theme->property("tooltips").toMap();
                const QVariant color
                    = tooltips.value(QStringLiteral("colors")).toMap().value(QStringLiteral("secondary"));
                if (color.isValid())
                    tip->setProperty("pColor", color);
            }
            tip->setProperty("pDisableWrapping", true);
            e.pointerToolTip = tip;
        }
    }
    e.scriptEditorWindow = e.editorWindow->findChild<QQuickWindow*>(QLatin1String(kKmmScriptEditorName));
}

// ---- Items ----

KmmSwipeSlot kmmSwipeSlotOf(double x1, double y1, double x2, double y2)
{
    const double dx = std::round((x1 - x2) * 100) / 100;
    if (dx == 0)
        return y1 - y2 > 0 ? KMM_SWIPE_UP : KMM_SWIPE_DOWN;
    return dx > 0 ? KMM_SWIPE_LEFT : KMM_SWIPE_RIGHT;
}

void kmmEditorReloadItems()
{
    KmmEditorState& e = kmmEditorState();
    KmmState& s = kmmState();
    s.captureHeldKeys = !e.gamepadTabSelected;
    kmmEditorDestroyItems();
    if (!kmmCfgHasSelected(e.workingCfg))
        return;
    for (auto& owned : kmmCfgSelectedScheme(e.workingCfg).controls) {
        KmmControl* control = owned.get();
        const std::string_view type = control->typeName();
        if (auto* swipe = dynamic_cast<KmmControlSwipe*>(control)) {
            const ImapControlSwipe& r = swipe->record;
            auto [group, added] = e.swipeGroups.try_emplace({ r.X1, r.Y1 });
            if (added)
                group->second.fill(nullptr);
            group->second[kmmSwipeSlotOf(r.X1, r.Y1, r.X2, r.Y2)] = control;
            continue;
        }
        const ItemFile* file = controlFile(type);
        if (!file || (file->dev && !s.devModeEnabled))
            continue;
        QQuickItem* item = makeItem(file->type, "pKmmControl", control);
        if (!item)
            continue;
        loadProps(item);
        place(item);
        e.controlItems[control] = item;
        if (type == "Pan")
            QMetaObject::invokeMethod(
                item, [item = QPointer<QQuickItem>(item)] { kmmEditorItemShowCrosshairPopup(item.data()); },
                Qt::QueuedConnection);
    }
    for (auto& [start, members] : e.swipeGroups) {
        (void)start;
        QQuickItem* item = makeItem("Swipe", nullptr, nullptr);
        if (!item)
            continue;
        for (int k = 0; k < 4; ++k)
            if (members[static_cast<size_t>(k)]) {
                item->setProperty(kSwipeProps[k], controlVariant(members[static_cast<size_t>(k)]));
                e.controlItems[members[static_cast<size_t>(k)]] = item;
            }
        loadProps(item);
        place(item);
    }
    e.swipeGroups.clear();
}

void kmmEditorReloadItemProperties()
{
    KmmEditorState& e = kmmEditorState();
    for (auto& [control, item] : e.controlItems) {
        (void)control;
        loadProps(item);
    }
    for (auto& item : e.subItems)
        loadProps(item);
}

void kmmEditorDestroyItems()
{
    KmmEditorState& e = kmmEditorState();
    for (auto& [control, item] : e.controlItems) {
        (void)control;
        dropItem(item);
    }
    for (auto& item : e.subItems)
        dropItem(item);
    e.controlItems.clear();
    e.subItems.clear();
}

QQuickItem* kmmEditorCreateVisualItem(const QString& name, QObject* control)
{
    const std::string key = kmmUtf8(name);
    bool known = false;
    for (const ItemFile& f : kSubItemFiles)
        known = known || key == f.type;
    if (!known)
        return nullptr;
    QQuickItem* item = makeItem(key, "pKmmControl", control);
    if (!item)
        return nullptr;
    loadProps(item);
    place(item);
    kmmEditorState().subItems.push_back(item);
    return item;
}

void kmmEditorDeleteVisualItem(QQuickItem* item)
{
    KmmEditorState& e = kmmEditorState();
    const auto it = std::find(e.subItems.begin(), e.subItems.end(), item);
    if (item && it != e.subItems.end()) {
        e.subItems.erase(it);
        item->deleteLater();
    }
    clearFocus();
}

// ---- Controls ----

void kmmGetNewControl(QQuickItem* item, const QString& type)
{
    KmmEditorState& e = kmmEditorState();
    KmmState& s = kmmState();
    const bool swipe = type.startsWith(QLatin1String("Swipe"));
    const std::string typeName = swipe ? std::string("Swipe") : kmmUtf8(type);
    std::unique_ptr<KmmControl> control = kmmNewControl(typeName);
    if (!control) {
        XLOGW(XLOG_MOD_KMM, "{}: no control of type {}", __func__, xlogEscape(kmmUtf8(type)));
        return;
    }
    KmmCfg& cfg = e.workingCfg;
    if (auto* pan = dynamic_cast<KmmControlPan*>(control.get())) {
        pan->record.IsCrosshairEnabled = true;
        s.crosshairEnabled = true;
        e.panAdded = true;
    }
    if (auto* skill = dynamic_cast<KmmControlMOBASkill*>(control.get()); skill && kmmCfgHasSelected(cfg)) {
        for (auto& c : kmmCfgSelectedScheme(cfg).controls)
            if (auto* dpad = dynamic_cast<KmmControlMOBADpad*>(c.get())) {
                skill->record.OriginX = dpad->record.OriginX;
                skill->record.OriginY = dpad->record.OriginY;
                XLOGD(XLOG_MOD_KMM, "Assigning coords from MOBADpad: originX: {}, originY: {}",
                    dpad->record.OriginX, dpad->record.OriginY);
                break;
            }
    }
    if (!kmmCfgHasSelected(cfg)) {
        kmmAppendSelectedScheme(cfg, kmmNewUserScheme(kmmUtf8(kmmCustomSchemeName())));
        const QVariantList info = kmmSchemeListInfo(cfg);
        kmmEditorWinSetModelAndIndex(e.editorWindow, info[1], info[0], info[2]);
    }
    KmmControl* raw = control.get();
    kmmCfgSelectedScheme(cfg).controls.push_back(std::move(control));
    kmmEditorMarkEdited();
    if (!item)
        return;
    e.controlItems[raw] = item;
    if (swipe) {
        static const char* const kDirections[] = { "SwipeUp", "SwipeDown", "SwipeLeft", "SwipeRight" };
        for (int k = 0; k < 4; ++k)
            if (type == QLatin1String(kDirections[k]))
                item->setProperty(kSwipeProps[k], controlVariant(raw));
    } else {
        item->setProperty("pKmmControl", controlVariant(raw));
        loadProps(item);
    }
    place(item);
}

void kmmEditorDeleteControl(KmmControl* control)
{
    KmmEditorState& e = kmmEditorState();
    if (const auto it = e.controlItems.find(control); it != e.controlItems.end()) {
        if (it->second)
            it->second->deleteLater();
        e.controlItems.erase(it);
    }
    if (kmmCfgHasSelected(e.workingCfg)) {
        auto& controls = kmmCfgSelectedScheme(e.workingCfg).controls;
        const auto it = std::find_if(
            controls.begin(), controls.end(), [&](const auto& c) { return c.get() == control; });
        if (it != controls.end())
            controls.erase(it);
    }
    kmmEditorMarkEdited();
    clearFocus();
}

void kmmEditorMarkEdited()
{
    KmmEditorState& e = kmmEditorState();
    if (!e.editorWindow)
        return;
    KmmCfg& cfg = e.workingCfg;
    if (kmmCfgHasSelected(cfg) && kmmCfgSelectedScheme(cfg).BuiltIn) {
        const std::string name = kmmCfgSelectedScheme(cfg).Name;
        KmmState& s = kmmState();
        std::optional<KmmScheme> builtIn;
        {
            std::lock_guard lock(s.mutex);
            for (const KmmScheme& scheme : s.activeCfg.schemes)
                if (scheme.BuiltIn && scheme.Name == name) {
                    builtIn = scheme;
                    break;
                }
        }
        if (builtIn) {
            builtIn->BuiltIn = true;
            builtIn->Selected = false;
            cfg.schemes.push_back(std::move(*builtIn));
        }
        kmmCfgSelectedScheme(cfg).BuiltIn = false;
    }
    kmmEditorEnableSave();
}

void kmmAssignMOBASkillCoords(double originX, double originY)
{
    KmmEditorState& e = kmmEditorState();
    try {
        if (!kmmCfgHasSelected(e.workingCfg))
            return;
        for (auto& c : kmmCfgSelectedScheme(e.workingCfg).controls)
            if (auto* skill = dynamic_cast<KmmControlMOBASkill*>(c.get())) {
                skill->record.OriginX = originX;
                skill->record.OriginY = originY;
            }
    } catch (const std::exception& ex) {
        XLOGE(XLOG_MOD_KMM, "{}: failed in assigning coords, exc {}", __func__, ex.what());
    }
}

// ---- Save and reset ----

int kmmEditorSaveWorkingCopy()
{
    KmmEditorState& e = kmmEditorState();
    KmmCfg& cfg = e.workingCfg;
    kmmSendCrosshairStats(cfg, e.panAdded);
    // The file first: a copy that could not be written is not activated,
    // so the editor keeps it and the user can try again.
    if (kmmCfgSaveForPackage(cfg, cfg.package) != 0) {
        XLOGE(XLOG_MOD_KMM, "{}: the controls of {} could not be saved", __func__, xlogEscape(cfg.package));
        return -1;
    }
    kmmSetActiveCfg(cfg, false);
    resetCrosshairState();
    return 0;
}

namespace {

// Save's outcome in the window: Save stays enabled with an error after a
// failure; "Changes saved" shows only after a success.
void showSaveResult(int rc)
{
    KmmEditorState& e = kmmEditorState();
    setWindowProp("pEnableSave", rc != 0);
    if (rc != 0)
        kmmEditorWinShowErrorMessageToast(e.editorWindow,
            QCoreApplication::translate("QObject", "Could not save the game controls. Please try again."));
    else
        kmmEditorWinShowSavedToast(e.editorWindow);
}

} // namespace

int kmmEditorSave()
{
    const int rc = kmmEditorSaveWorkingCopy();
    if (rc == 0)
        kmmSaveCrosshairImage();
    showSaveResult(rc);
    return rc;
}

int kmmEditorSaveAndReload()
{
    const int rc = kmmEditorSaveWorkingCopy();
    if (rc == 0) {
        kmmEditorStart(false);
        kmmSaveCrosshairImage();
    }
    showSaveResult(rc);
    return rc;
}

void kmmEditorResetAndReload()
{
    KmmEditorState& e = kmmEditorState();
    kmmEditorDestroyItems();
    kmmEditorDeleteCrosshairTempFolder();
    KmmCfg& cfg = e.workingCfg;
    if (kmmCfgHasSelected(cfg)) {
        const std::string name = kmmCfgSelectedScheme(cfg).Name;
        for (size_t i = 0; i < cfg.schemes.size();) {
            KmmScheme& scheme = cfg.schemes[i];
            if (scheme.Name != name) {
                ++i;
            } else if (scheme.BuiltIn) {
                scheme.Selected = true;
                cfg.selectedIndex = static_cast<int32_t>(i);
                ++i;
            } else {
                cfg.schemes.erase(cfg.schemes.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
    if (kmmEditorSaveWorkingCopy() != 0)
        kmmEditorWinShowErrorMessageToast(e.editorWindow,
            QCoreApplication::translate("QObject", "Could not save the game controls. Please try again."));
    kmmEditorStart(false);
}

void kmmEditorEnableSave()
{
    setWindowProp("pEnableSave", true);
    kmmEditorUpdateResetButton();
}

bool kmmEditorResetAllowed(const KmmCfg& working, const KmmCfg& active)
{
    if (!kmmCfgHasSelected(working))
        return false;
    const KmmScheme& selected = kmmCfgSelectedScheme(working);
    if (selected.BuiltIn)
        return false;
    int same = 0;
    for (const KmmScheme& s : active.schemes)
        same += s.Name == selected.Name;
    return same == 2;
}

void kmmEditorUpdateResetButton()
{
    KmmEditorState& e = kmmEditorState();
    if (!e.editorWindow)
        return;
    KmmState& s = kmmState();
    bool allowed = false;
    {
        std::lock_guard lock(s.mutex);
        allowed = kmmEditorResetAllowed(e.workingCfg, s.activeCfg);
    }
    setWindowProp("pEnableReset", allowed);
}

// ---- Gamepad tab, focus, key capture ----

void kmmEditorSetGamepadTabSelected(bool selected)
{
    kmmEditorState().gamepadTabSelected = selected;
    kmmEditorReloadItemProperties();
    kmmIsEditing(!selected);
}

void kmmEditorSetFocusedItem(QQuickItem* item)
{
    KmmEditorState& e = kmmEditorState();
    e.focusedItem = item;
    e.keyFieldFocused = item != nullptr;
}

void kmmEditorSetFocusedWindow(QQuickWindow* window) { kmmEditorState().focusedWindow = window; }

bool kmmEditorHasKeyFieldFocus() { return kmmEditorState().keyFieldFocused; }

bool kmmEditorOnKeyEvent(void* window, int eventKind, int keyCode)
{
    KmmEditorState& e = kmmEditorState();
    if (!e.gamepadTabSelected)
        return false;
    // The key's own name: it parses back as the same key when saved.
    kmmEditorCaptureKey(uiKeyCodeToName(keyCode), eventKind == kKeyDown);
    return e.focusedWindow && window
        && static_cast<WId>(reinterpret_cast<uintptr_t>(window)) == e.focusedWindow->winId();
}

void kmmEditorAssignGamepadKey(const QString& text)
{
    KmmEditorState& e = kmmEditorState();
    if (e.focusedItem)
        kmmEditorItemAssignGamepadKey(e.focusedItem, text);
    else if (e.focusedWindow)
        kmmEditorItemAssignGamepadKey(e.focusedWindow, text);
}

// ---- Script editor ----

QString kmmEditorPercentText(double offset, double extent)
{
    const float value = static_cast<float>(offset) * 100.0f / static_cast<float>(extent);
    return QString::number(value, 'g', 6);
}

void kmmEditorOnMouseEvent(int eventType, double x, double y, const QRect& gameRect, double devicePixelRatio)
{
    KmmEditorState& e = kmmEditorState();
    QQuickWindow* tip = e.pointerToolTip;
    if (!tip)
        return;
    const double left = gameRect.left();
    const double top = gameRect.top();
    const double right = left + gameRect.width();
    const double bottom = top + gameRect.height();
    if (x < left || x > right || y < top || y > bottom) {
        tip->hide();
        return;
    }
    const QString px = kmmEditorPercentText(x - left, right - left);
    const QString py = kmmEditorPercentText(y - top, bottom - top);
    if (e.pointerLocationActive) {
        if (eventType == kMouseMove) {
            const double dpr = devicePixelRatio > 0 ? devicePixelRatio : 1;
            tip->setPosition(static_cast<int>(x / dpr + 10), static_cast<int>(y / dpr + 10));
            tip->setProperty("toolTipText", QStringLiteral("X: ") + px + QStringLiteral(", Y: ") + py);
            tip->show();
        } else if (eventType == kMouseRightDown) {
            kmmScriptEditorCopyPointerLocation(e.scriptEditorWindow, px + QLatin1Char(' ') + py);
        }
        return;
    }
    if (eventType == kMouseLeftDown || eventType == kMouseRightDown) {
        e.pointerLocationActive = true;
        kmmScriptEditorDeactiveScripCommandArea(e.scriptEditorWindow);
    }
}

void kmmEditorHideScriptTooltip()
{
    KmmEditorState& e = kmmEditorState();
    e.pointerLocationActive = false;
    if (e.pointerToolTip)
        e.pointerToolTip->hide();
}

void kmmEditorResetForTest()
{
    KmmEditorState& e = kmmEditorState();
    kmmEditorDestroyItems();
    e.workingCfg = KmmCfg {};
    e.editorWindow = nullptr;
    e.rootWindow = nullptr;
    e.mainWasMaximized = false;
    e.savedMainGeometry = QRect();
    e.gamepadTabSelected = false;
    e.pointerLocationActive = false;
    if (e.pointerToolTip)
        delete e.pointerToolTip.data();
    clearFocus();
    e.panAdded = false;
    e.host = {};
}
