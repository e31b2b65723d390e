#include "kmm/qml/KmmOverlay.h"

#include "conf/Conf.h"
#include "imap/records/ImapControl.h"
#include "kmm/KmmCfg.h"
#include "kmm/KmmControl.h"
#include "kmm/KmmKeys.h"
#include "kmm/KmmPopup.h"
#include "kmm/KmmQtText.h"
#include "kmm/KmmState.h"
#include "kmm/qml/KmmQmlTables.h"
#include "kmm/qml/KmmSmartScrollViewModel.h"
#include "ui/Ui.h"
#include "ui/UiQuickWindow.h"
#include "ui/UiWindowMask.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <QBitmap>
#include <QColor>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegion>
#include <QScreen>
#include <QSurfaceFormat>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <charconv>
#include <exception>
#include <mutex>

namespace {

const char* const kComponentUrls[KMM_OVERLAY_COMPONENTS] = {
    "qrc:/KmmOverlayItem.qml",
    "qrc:/KmmOverlayMOBADpad.qml",
    "qrc:/KmmOverlayDpad.qml",
    "qrc:/KmmOverlayRotate.qml",
    "qrc:/KmmOverlayFreeLook.qml",
    "qrc:/KmmOverlayCrosshair.qml",
    "qrc:/KmmOverlaySmartScroll.qml",
};
const char kWindowUrl[] = "qrc:/KmmOverlayWindow.qml";

// The crosshair shapes the program ships ("qrcAssets/Crosshair<type>.svg").
const char* const kShippedCrosshairs[] = { "Cross", "CrossDot", "Dot", "Circle" };

bool gFirstShowDone = false;
bool gMaskPending = false;

KmmOverlayState& st()
{
    static KmmOverlayState* const s = new KmmOverlayState; // lives as long as the process
    return *s;
}

QQuickWindow* mainWindow() { return st().overlayWindow ? st().mainWindow : nullptr; }

// Puts the window on the render area: a child window at the area itself, a
// window of its own at the main window's place plus the area (in physical
// pixels, as the render window is placed).
void placeWindow()
{
    KmmOverlayState& s = st();
    QQuickWindow* w = s.overlayWindow;
    if (!w || !s.mainWindow || s.area.isEmpty())
        return;
    const QPoint origin = w->parent() ? QPoint() : uiNativeGeometry(s.mainWindow).topLeft();
    uiSetNativeGeometry(w, s.area.translated(origin));
}

// The available width of the main window's screen in device pixels, and the
// main window's device pixel ratio. A picture that takes less than half of
// the screen either way (the mini player, a small window) scales its items
// down with it, as if on a screen twice its size: else the key badges would
// keep their full size over a picture a fifth of it, and cover the game
// beside their points.
double screenWidth()
{
    QQuickWindow* main = mainWindow();
    QScreen* screen = main ? main->screen() : QGuiApplication::primaryScreen();
    const double dpr = main ? main->devicePixelRatio() : 1.0;
    if (!screen)
        return 1920.0;
    const QRect a = screen->availableGeometry();
    double width = a.width() * dpr;
    const QQuickWindow* overlay = st().overlayWindow;
    if (overlay && overlay->width() > 0 && overlay->height() > 0 && a.width() > 0 && a.height() > 0) {
        const double share = std::max(static_cast<double>(overlay->width()) / a.width(),
            static_cast<double>(overlay->height()) / a.height());
        if (share < 0.5)
            width *= 2 * share;
    }
    return width;
}

double scalingFactor()
{
    QQuickWindow* main = mainWindow();
    return main ? main->devicePixelRatio() : 1.0;
}

// The display text of binding which (0 keyboard, 1 gamepad) of a key list.
std::string bindingText(const ImapKeyList& keys, size_t which)
{
    if (which >= keys.size())
        return {};
    const std::string combo = imapKeyComboToString(keys[which]);
    return combo.empty() ? std::string() : kmmKeyComboDisplayText(combo);
}

QQuickItem* createItem(KmmOverlayComponent which)
{
    KmmOverlayState& s = st();
    QQmlComponent* component = s.components[which];
    if (!component || !s.overlayWindow)
        return nullptr;
    QObject* object = component->create(qmlContext(s.overlayWindow));
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item) {
        XLOGE(XLOG_MOD_KMM, "{}: cannot make {}: {}", "kmmOverlay", kComponentUrls[which],
            component->errorString().toStdString());
        delete object;
        return nullptr;
    }
    // The window's content item owns it; it draws there.
    item->setParent(s.overlayWindow->contentItem());
    item->setParentItem(s.overlayWindow->contentItem());
    return item;
}

// Moves item to its placement: centred on (x, y) percent plus (dx, dy),
// pulled inside the window when clamp is set.
void moveItem(QQuickItem* item, const KmmOverlayPlacement& p, bool clamp)
{
    QQuickWindow* w = st().overlayWindow;
    const double W = w->width(), H = w->height();
    const double iw = item->width(), ih = item->height();
    double left = W * p.x / 100 - iw / 2 + p.dx;
    double top = H * p.y / 100 - ih / 2 + p.dy;
    if (clamp) {
        left = left + iw > W ? W - iw : std::max(0.0, left);
        top = top + ih > H ? H - ih : std::max(0.0, top);
    }
    item->setPosition(QPointF(left, top));
}

void scheduleMask();

// Every item at its place in the window as it is now; the items' scale
// follows the picture's size (screenWidth).
void placeAllItems()
{
    KmmOverlayState& s = st();
    if (!s.overlayWindow)
        return;
    const double scaled = screenWidth();
    for (auto& [item, placement] : s.placements) {
        if (item->metaObject()->indexOfProperty("pScreenWidth") >= 0)
            item->setProperty("pScreenWidth", scaled);
        moveItem(item, placement, true);
        if (item == s.smartScrollItem)
            kmmOverlaySetSmartScrollCoords(item);
    }
    scheduleMask();
}

// Places a control's item: gives it the overlay's opacity and scale, centres
// it on (X + xo, Y + yo) when an offset is set, else adds the adjustment
// (half: its top-left corner on the point; key badges never), clamps and
// records it.
void placeItem(
    QQuickItem* item, double X, double Y, const std::string& xoText, const std::string& yoText, bool half)
{
    KmmOverlayState& s = st();
    const double xo = kmmOverlayOffsetNumber(xoText), yo = kmmOverlayOffsetNumber(yoText);
    item->setProperty("controlOpacity", s.opacity);
    item->setProperty("pScreenWidth", screenWidth());
    item->setProperty("pScalingFactor", scalingFactor());
    KmmOverlayPlacement p { X + xo, Y + yo, 0, 0 };
    if (xo == 0 && yo == 0 && half) {
        p.dx = item->width() / 2;
        p.dy = item->height() / 2;
    }
    moveItem(item, p, true);
    item->setVisible(true);
    s.placements[item] = p;
}

// One key badge of a control, centred on the point it taps (nothing for an
// empty text or a point outside the area).
void addControlBadge(const std::string& text, const ImapControl& rec, double X, double Y)
{
    if (text.empty() || X < 0 || Y < 0)
        return;
    if (QQuickItem* item = createItem(KMM_OVERLAY_ITEM)) {
        item->setProperty("pKeyText", kmmQs(text));
        placeItem(item, X, Y, rec.XOverlayOffset, rec.YOverlayOffset, false);
    }
}

void removeItem(QQuickItem* item)
{
    st().placements.erase(item);
    item->setVisible(false);
    item->deleteLater();
}

bool gamepadSelected(const KmmScheme& scheme)
{
    KmmState& k = kmmState();
    auto [it, added] = k.gamepadStates.try_emplace(k.activePackage, 0);
    return scheme.hasGamepadBindings && it->second == KMM_GAMEPAD_SELECTED;
}

// The crosshair of a Pan control: made when missing, shape, colour, size and
// opacity, centred on its point without clamping.
void updateCrosshair(const ImapControlPan& pan)
{
    KmmOverlayState& s = st();
    if (!s.crosshairItem) {
        s.crosshairItem = createItem(KMM_OVERLAY_CROSSHAIR);
        if (!s.crosshairItem)
            return;
    }
    QQuickItem* item = s.crosshairItem;
    std::string path;
    if (pan.CrosshairType != "Custom") {
        // Only the shapes the program ships; any other name keeps the image.
        if (std::find(std::begin(kShippedCrosshairs), std::end(kShippedCrosshairs), pan.CrosshairType)
            != std::end(kShippedCrosshairs))
            path = "Crosshair" + pan.CrosshairType;
        else
            XLOGW(XLOG_MOD_KMM, "{}: unknown crosshair type {}", "kmmOverlayShowCrosshair",
                xlogEscape(pan.CrosshairType));
    } else if (!pan.CrosshairImage.empty()) {
        path = kmmGetCrosshairImagePath(pan.CrosshairImage);
    }
    item->setProperty("pCrosshairImagePath", kmmQs(path));
    item->setProperty("pCrosshairType", kmmQs(pan.CrosshairType));
    item->setProperty("pCrosshairColor", kmmQs(pan.CrosshairColor));
    item->setProperty("pCrosshairSize", pan.CrosshairSize);
    item->setProperty("pScreenWidth", screenWidth());
    item->setProperty("pScalingFactor", scalingFactor());
    kmmOverlayLoadCrosshairControlImgProps(
        item, kmmQs(pan.CrosshairType), kmmQs(path), pan.CrosshairOpacity / 100);
    const KmmOverlayPlacement p { pan.CrosshairX, pan.CrosshairY, 0, 0 };
    moveItem(item, p, false);
    item->setVisible(true);
    s.placements[item] = p;
}

// The region of an image item's opaque pixels (its picture drawn at its
// size, centred), in item coordinates; cached by source and size.
QRegion imageRegion(QQuickItem* item)
{
    static QHash<QString, QRegion> cache;
    QUrl url = item->property("source").toUrl();
    if (QQmlContext* context = qmlContext(item); context && url.isRelative())
        url = context->resolvedUrl(url);
    const QSize size(qRound(item->width()), qRound(item->height()));
    if (url.isEmpty() || size.isEmpty())
        return {};
    const QString key = url.toString() + QLatin1Char('@') + QString::number(size.width()) + QLatin1Char('x')
        + QString::number(size.height());
    if (const auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    const QString path
        = url.scheme() == QLatin1String("qrc") ? QLatin1Char(':') + url.path() : url.toLocalFile();
    QImageReader reader(path);
    QSize scaled = reader.size();
    scaled.scale(size, Qt::KeepAspectRatio);
    reader.setScaledSize(scaled);
    const QImage picture = reader.read().convertToFormat(QImage::Format_ARGB32);
    QRegion region;
    if (!picture.isNull()) {
        QImage bits(picture.size(), QImage::Format_MonoLSB);
        bits.setColorTable({ qRgb(255, 255, 255), qRgb(0, 0, 0) }); // 1: in the region
        bits.fill(0);
        for (int y = 0; y < picture.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
            for (int x = 0; x < picture.width(); ++x)
                if (qAlpha(line[x]) > 64)
                    bits.setPixel(x, y, 1);
        }
        region = QRegion(QBitmap::fromImage(bits))
                     .translated((size.width() - scaled.width()) / 2, (size.height() - scaled.height()) / 2);
    }
    cache.insert(key, region);
    return region;
}

// What an item and its visible children draw, in window coordinates: boxes
// (rounded, or only their border when they are not filled) and pictures.
void collectShape(QQuickItem* item, QRegion& out)
{
    if (!item->isVisible() || item->opacity() <= 0)
        return;
    const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    const QByteArray cls = item->metaObject()->className();
    if (cls.startsWith("QQuickRectangle")) {
        const double radius = item->property("radius").toDouble();
        const auto fill = item->property("color").value<QColor>();
        const QObject* border = item->property("border").value<QObject*>();
        const double width = border ? border->property("width").toDouble() : 0;
        const auto borderColor = border ? border->property("color").value<QColor>() : QColor();
        if (fill.alpha() > 0) {
            out += uiRoundedRegion(box.toRect(), radius);
        } else if (width > 0 && borderColor.alpha() > 0) {
            const double w = std::max(1.0, width);
            out += uiRoundedRegion(box.toRect(), radius)
                - uiRoundedRegion(box.adjusted(w, w, -w, -w).toRect(), std::max(0.0, radius - w));
        }
    } else if (item->inherits("QQuickImageBase")) {
        out += imageRegion(item).translated(qRound(box.x()), qRound(box.y()));
    }
    for (QQuickItem* child : item->childItems())
        collectShape(child, out);
}

// A window made opaque (no blending when it was made) is shaped to what its
// items draw, so that the game shows between them.
void updateMask()
{
    gMaskPending = false;
    KmmOverlayState& s = st();
    QQuickWindow* w = s.overlayWindow;
    if (!w || w->format().hasAlpha())
        return;
    QRegion region;
    for (const auto& [item, placement] : s.placements)
        collectShape(item, region);
    // An empty mask would mean no shape at all: keep one pixel.
    w->setMask(region.isEmpty() ? QRegion(0, 0, 1, 1) : region);
}

// Shapes the window once the current changes are drawn.
void scheduleMask()
{
    QQuickWindow* w = st().overlayWindow;
    if (!w || gMaskPending)
        return;
    gMaskPending = true;
    QTimer::singleShot(0, w, updateMask);
}

// Shows or hides the window after the items changed.
void applyVisibility()
{
    KmmOverlayState& s = st();
    kmmOverlaySetVisible(!s.placements.empty() && s.overlayEnabled);
}

// The items of one control of the selected scheme.
void addControl(const KmmControl& control, bool gamepad)
{
    KmmOverlayState& s = st();
    const size_t which = gamepad ? 1 : 0;
    const ImapControl& rec = *control.imapControl();
    if (const auto* c = dynamic_cast<const KmmControlTap*>(&control)) {
        addControlBadge(bindingText(c->record.Key, which), rec, c->record.X, c->record.Y);
    } else if (const auto* c = dynamic_cast<const KmmControlTapRepeat*>(&control)) {
        addControlBadge(bindingText(c->record.Key, which), rec, c->record.X, c->record.Y);
    } else if (const auto* c = dynamic_cast<const KmmControlScript*>(&control)) {
        addControlBadge(bindingText(c->record.Key, which), rec, c->record.X, c->record.Y);
    } else if (const auto* c = dynamic_cast<const KmmControlMOBASkill*>(&control)) {
        const auto& r = c->record;
        const std::string text = gamepad && r.Tweaks == 1
            ? (r.GamepadStick.empty() ? std::string() : kmmKeyComboDisplayText(r.GamepadStick))
            : bindingText(r.KeyActivate, which);
        addControlBadge(text, rec, r.X, r.Y);
        const std::string cancel = bindingText(r.KeyCancel, which);
        if (!cancel.empty() && r.IsCancelSkillEnabled)
            kmmOverlayAddKeyItem(cancel, r.CancelX, r.CancelY, kmmOverlayOffsetNumber(r.CancelXOverlayOffset),
                kmmOverlayOffsetNumber(r.CancelYOverlayOffset));
    } else if (const auto* c = dynamic_cast<const KmmControlDpad*>(&control)) {
        const auto& r = c->record;
        const std::string up = bindingText(r.KeyUp, which), down = bindingText(r.KeyDown, which);
        const std::string left = bindingText(r.KeyLeft, which), right = bindingText(r.KeyRight, which);
        if ((up.empty() && down.empty() && left.empty() && right.empty() && r.GamepadStick.empty()) || r.X < 0
            || r.Y < 0)
            return;
        if (gamepad && !r.GamepadStick.empty()) {
            addControlBadge(kmmKeyComboDisplayText(r.GamepadStick), rec, r.X, r.Y);
            return;
        }
        if (QQuickItem* item = createItem(KMM_OVERLAY_DPAD)) {
            item->setProperty("pKeyUpText", kmmQs(up));
            item->setProperty("pKeyDownText", kmmQs(down));
            item->setProperty("pKeyLeftText", kmmQs(left));
            item->setProperty("pKeyRightText", kmmQs(right));
            item->setProperty("pRadius", r.XRadius);
            placeItem(item, r.X, r.Y, rec.XOverlayOffset, rec.YOverlayOffset, false);
        }
    } else if (const auto* c = dynamic_cast<const KmmControlRotate*>(&control)) {
        const auto& r = c->record;
        const std::string clock = bindingText(r.KeyClock, which), anti = bindingText(r.KeyAntiClock, which);
        if ((clock.empty() && anti.empty()) || r.X < 0 || r.Y < 0)
            return;
        if (QQuickItem* item = createItem(KMM_OVERLAY_ROTATE)) {
            item->setProperty("pKeyClockwiseText", kmmQs(clock));
            item->setProperty("pKeyCounterClockwiseText", kmmQs(anti));
            item->setProperty("pRadius", r.XRadius);
            placeItem(item, r.X, r.Y, rec.XOverlayOffset, rec.YOverlayOffset, false);
        }
    } else if (const auto* c = dynamic_cast<const KmmControlFreeLook*>(&control)) {
        const auto& r = c->record;
        const std::string key = r.DeviceType != 0 ? bindingText(r.Key, which) : std::string();
        const std::string up = bindingText(r.KeyUp, which), down = bindingText(r.KeyDown, which);
        const std::string left = bindingText(r.KeyLeft, which), right = bindingText(r.KeyRight, which);
        if ((r.DeviceType == 1 && key.empty())
            || (r.DeviceType == 0 && up.empty() && down.empty() && left.empty() && right.empty()) || r.X < 0
            || r.Y < 0)
            return;
        if (QQuickItem* item = createItem(KMM_OVERLAY_FREELOOK)) {
            item->setProperty("pKeyText", kmmQs(key));
            item->setProperty("pKeyUpText", kmmQs(up));
            item->setProperty("pKeyDownText", kmmQs(down));
            item->setProperty("pKeyLeftText", kmmQs(left));
            item->setProperty("pKeyRightText", kmmQs(right));
            placeItem(item, r.X, r.Y, rec.XOverlayOffset, rec.YOverlayOffset, r.DeviceType == 1);
        }
    } else if (const auto* c = dynamic_cast<const KmmControlMOBADpad*>(&control)) {
        const auto& r = c->record;
        if (r.X >= 0 && r.Y >= 0)
            if (QQuickItem* item = createItem(KMM_OVERLAY_MOBADPAD))
                placeItem(item, r.X, r.Y, rec.XOverlayOffset, rec.YOverlayOffset, false);
        if (r.IsCancelSkillEnabled)
            kmmOverlayAddKeyItem(bindingText(r.KeyCancel, which), r.CancelX, r.CancelY, 0.001, 0.001);
    } else if (const auto* c = dynamic_cast<const KmmControlPan*>(&control)) {
        const auto& r = c->record;
        if ((r.LButtonX != -1 && r.LButtonY != -1) || (r.LookAroundX != -1 && r.LookAroundY != -1)) {
            if (!gamepad) {
                if (r.IsLookAroundEnabled)
                    kmmOverlayAddKeyItem(bindingText(r.KeyLookAround, which), r.LookAroundX, r.LookAroundY,
                        kmmOverlayOffsetNumber(r.LookAroundXOverlayOffset),
                        kmmOverlayOffsetNumber(r.LookAroundYOverlayOffset));
                if (r.IsShootOnClickEnabled)
                    kmmOverlayAddKeyItem("MouseLButton", r.LButtonX, r.LButtonY,
                        kmmOverlayOffsetNumber(r.LButtonXOverlayOffset),
                        kmmOverlayOffsetNumber(r.LButtonYOverlayOffset));
            }
        } else {
            addControlBadge(bindingText(r.KeyStartStop, which), rec, r.X, r.Y);
        }
        if (s.crosshairItem && r.IsCrosshairEnabled && r.CrosshairShown)
            updateCrosshair(r);
    } else if (const auto* c = dynamic_cast<const KmmControlSmartScroll*>(&control)) {
        const auto& r = c->record;
        if (r.X < 0 || r.Y < 0)
            return;
        if (QQuickItem* item = createItem(KMM_OVERLAY_SMARTSCROLL)) {
            placeItem(item, r.X, r.Y, rec.XOverlayOffset, rec.YOverlayOffset, true);
            s.smartScrollItem = item;
            kmmOverlaySetSmartScrollCoords(item);
        }
    }
}

// The active cfg's selected scheme, or null.
const KmmScheme* activeScheme()
{
    const KmmCfg& cfg = kmmState().activeCfg;
    if (!cfg.valid || cfg.selectedIndex < 0 || static_cast<size_t>(cfg.selectedIndex) >= cfg.schemes.size())
        return nullptr;
    return &cfg.schemes[static_cast<size_t>(cfg.selectedIndex)];
}

// Forgets the window, which is gone, and what was made for it; removes the
// core's hooks. A child window goes with the main window too.
void forgetWindow()
{
    KmmOverlayState& s = st();
    kmmSetOverlayHooks({});
    for (QQmlComponent*& c : s.components) {
        delete c;
        c = nullptr;
    }
    s.overlayWindow = nullptr;
    s.mainWindow = nullptr;
    s.windowHandle = 0;
    s.crosshairItem = nullptr;
    s.smartScrollItem = nullptr;
    s.placements.clear();
    s.smartScrollModel = nullptr;
    s.firstShowCallback = nullptr;
    s.area = QRect();
}

} // namespace

KmmOverlayState& kmmOverlayState() { return st(); }

bool kmmOverlayFirstShowDone() { return gFirstShowDone; }

double kmmOverlayOffsetNumber(std::string_view text)
{
    // [+-]digits[.digits] or [+-].digits: the longest such prefix.
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    const size_t digitsStart = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i;
    size_t digits = i - digitsStart;
    if (i + 1 < text.size() && text[i] == '.' && text[i + 1] >= '0' && text[i + 1] <= '9') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return 0;
    const size_t from = text[0] == '+' ? 1 : 0;
    double value = 0;
    std::from_chars(text.data() + from, text.data() + i, value);
    return value;
}

void kmmOverlayCreate(QQuickWindow* main, std::function<void()> firstShow)
{
    KmmOverlayState& s = st();
    if (s.windowHandle)
        return;
    QQmlEngine* engine = uiGetQmlEngine();
    if (!main || !engine) {
        XLOGW(XLOG_MOD_KMM, "{}: no {}: no overlay", __func__, main ? "QML engine" : "main window");
        return;
    }
    s.opacity = confGetI32(KMM_OVERLAY_OPACITY_KEY) / 100.0;
    s.overlayEnabled = confGetBool(KMM_OVERLAY_ENABLED_KEY);
    s.firstShowCallback = std::move(firstShow);
    for (int i = 0; i < KMM_OVERLAY_COMPONENTS; ++i) {
        s.components[static_cast<size_t>(i)]
            = new QQmlComponent(engine, QUrl(QString::fromLatin1(kComponentUrls[i])), engine);
        if (s.components[static_cast<size_t>(i)]->isError())
            XLOGE(XLOG_MOD_KMM, "{}: {}: {}", __func__, kComponentUrls[i],
                s.components[static_cast<size_t>(i)]->errorString().toStdString());
    }
    QQmlComponent windowComponent(engine, QUrl(QString::fromLatin1(kWindowUrl)));
    QObject* object = windowComponent.createWithInitialProperties(
        { { QStringLiteral("pMainWindow"), QVariant::fromValue<QObject*>(main) } }, engine->rootContext());
    auto* window = qobject_cast<QQuickWindow*>(object);
    if (!window) {
        XLOGE(XLOG_MOD_KMM, "{}: cannot make {}: {}", __func__, kWindowUrl,
            windowComponent.errorString().toStdString());
        delete object;
        return;
    }
    // Transparent where the window system blends (the surface then needs an
    // alpha channel, with OpenGL too), a window of its own over the main
    // window; elsewhere opaque, shaped to its items (updateMask), and a
    // child of the main window, which the X server moves with it. Decided
    // before the native window exists.
    const bool seeThrough = uiMatchWindowToDisplay(window);
    if (seeThrough) {
        window->setTransientParent(main);
        window->setScreen(main->screen());
    } else {
        window->setColor(QColor(0x08, 0x0A, 0x1F));
        window->setParent(main);
    }
    s.mainWindow = main;
    s.overlayWindow = window;
    s.windowHandle = static_cast<uintptr_t>(window->winId());
    QObject::connect(window, &QObject::destroyed, [window] {
        if (st().overlayWindow == window)
            forgetWindow();
    });
    // A window of its own keeps to the render area when the main window
    // moves.
    if (seeThrough) {
        QObject::connect(main, &QWindow::xChanged, window, placeWindow, Qt::DirectConnection);
        QObject::connect(main, &QWindow::yChanged, window, placeWindow, Qt::DirectConnection);
    }
    // Its items take their places again once the window system has given
    // it its size.
    QObject::connect(window, &QWindow::widthChanged, window, placeAllItems);
    QObject::connect(window, &QWindow::heightChanged, window, placeAllItems);
    kmmSetOverlayHooks({
        [](const KmmCfg& cfg) { kmmOverlayRebuild(cfg); },
        [](bool show) { kmmOverlayShowCrosshair(show); },
        [](const std::vector<int32_t>& indices, int32_t index) {
            kmmOverlayShowSmartScrollPopup(indices, index);
        },
    });
    kmmOverlaySetVisible(true);
    kmmOverlaySetStaysOnTop(main->flags().testFlag(Qt::WindowStaysOnTopHint));
    XLOGI(XLOG_MOD_KMM, "{}: overlay window {} ({}), {}, opacity {}", __func__, s.windowHandle.load(),
        seeThrough ? "see-through, of its own" : "shaped, in the main window",
        s.overlayEnabled ? "enabled" : "disabled", s.opacity);
}

void kmmOverlayDestroy()
{
    // Its content item owns the items; forgetWindow runs as it goes. The
    // pop-up, a window of the main window's, goes first.
    if (QQuickWindow* w = st().overlayWindow) {
        kmmOverlayCloseSmartScrollPopup(w);
        delete w;
    } else {
        forgetWindow();
    }
}

void kmmOverlayRebuild(const KmmCfg& cfg)
{
    KmmOverlayState& s = st();
    if (!s.windowHandle)
        return;
    for (auto& [item, placement] : s.placements)
        if (item != s.crosshairItem) {
            item->setVisible(false);
            item->deleteLater();
        }
    s.placements.clear();
    s.smartScrollItem = nullptr;
    if (!cfg.valid || cfg.selectedIndex < 0 || static_cast<size_t>(cfg.selectedIndex) >= cfg.schemes.size()) {
        kmmOverlaySetVisible(false);
        return;
    }
    const KmmScheme& scheme = cfg.schemes[static_cast<size_t>(cfg.selectedIndex)];
    const bool gamepad = gamepadSelected(scheme);
    for (const auto& control : scheme.controls) {
        const ImapControl* rec = control ? control->imapControl() : nullptr;
        if (!rec || !rec->enabled || !rec->ShowOnOverlay)
            continue;
        addControl(*control, gamepad);
    }
    if (!s.placements.empty() && s.overlayEnabled) {
        kmmOverlaySetVisible(true);
        if (!gFirstShowDone && s.firstShowCallback) {
            gFirstShowDone = true;
            s.firstShowCallback();
        }
    } else {
        kmmOverlaySetVisible(false);
    }
    XLOGD(XLOG_MOD_KMM, "{}: {} items", __func__, s.placements.size());
}

void kmmOverlayAddKeyItem(const std::string& text, double x, double y, double xo, double yo)
{
    KmmOverlayState& s = st();
    if (!s.windowHandle || text.empty() || !(x > 0) || !(y > 0))
        return;
    QQuickItem* item = createItem(KMM_OVERLAY_ITEM);
    if (!item)
        return;
    item->setProperty("pKeyText", kmmKeyComboDisplayText(kmmQs(text)));
    item->setProperty("controlOpacity", s.opacity);
    // Centred on the point it taps.
    const KmmOverlayPlacement p { x + xo, y + yo, 0, 0 };
    moveItem(item, p, false);
    item->setVisible(true);
    s.placements[item] = p;
}

void kmmOverlaySetGeometry(int x, int y, int width, int height)
{
    KmmOverlayState& s = st();
    if (!s.windowHandle)
        return;
    QMetaObject::invokeMethod(
        s.overlayWindow,
        [x, y, width, height] {
            KmmOverlayState& s = st();
            if (!s.overlayWindow)
                return;
            s.area = QRect(x, y, width, height);
            placeWindow();
            placeAllItems();
        },
        Qt::AutoConnection);
}

void kmmOverlaySetVisible(bool show)
{
    KmmOverlayState& s = st();
    if (!s.windowHandle)
        return;
    QQuickWindow* main = mainWindow();
    if (show && main && main->isVisible() && s.overlayEnabled && kmmState().keyMappingEnabled) {
        // Shaped before it is mapped: it never covers the game whole.
        if (!s.overlayWindow->isVisible())
            updateMask();
        s.overlayWindow->show();
        // Above the render window, its sibling.
        if (s.overlayWindow->parent())
            s.overlayWindow->raise();
        scheduleMask();
        return;
    }
    kmmOverlayCloseSmartScrollPopup(s.overlayWindow);
    s.overlayWindow->hide();
}

void kmmOverlayToggleVisibility(bool show, bool persist)
{
    KmmOverlayState& s = st();
    if (!s.windowHandle)
        return;
    s.overlayEnabled = show;
    if (persist) {
        confSetBool(KMM_OVERLAY_ENABLED_KEY, show);
        confCommit();
    }
    kmmOverlaySetVisible(show);
}

void kmmOverlaySetTransparency(int percent)
{
    KmmOverlayState& s = st();
    if (!s.windowHandle)
        return;
    s.opacity = percent / 100.0;
    for (auto& [item, placement] : s.placements)
        if (item != s.crosshairItem)
            item->setProperty("controlOpacity", s.opacity);
    scheduleMask();
}

void kmmOverlaySetStaysOnTop(bool on)
{
    KmmOverlayState& s = st();
    if (!s.windowHandle || s.overlayWindow->parent())
        return;
    s.overlayWindow->setFlag(Qt::WindowStaysOnTopHint, on);
}

void kmmOverlayShowCrosshair(bool show)
{
    KmmOverlayState& s = st();
    if (!s.windowHandle)
        return;
    try {
        if (show) {
            if (const KmmScheme* scheme = activeScheme())
                for (const auto& control : scheme->controls) {
                    const auto* pan = dynamic_cast<const KmmControlPan*>(control.get());
                    if (!pan || !pan->record.enabled || !pan->record.ShowOnOverlay
                        || !pan->record.IsCrosshairEnabled)
                        continue;
                    updateCrosshair(pan->record);
                    if (s.crosshairItem)
                        s.crosshairItem->setVisible(pan->record.CrosshairShown);
                }
        } else if (s.crosshairItem) {
            removeItem(s.crosshairItem);
            s.crosshairItem = nullptr;
        }
    } catch (const std::exception& e) {
        XLOGE(XLOG_MOD_KMM, "{}: Error in crosshair overlay, exc {}", __func__, e.what());
    }
    applyVisibility();
}

void kmmOverlayShowSmartScrollPopup(const std::vector<int32_t>& indices, int32_t index)
{
    KmmOverlayState& s = st();
    if (!s.windowHandle || !s.smartScrollItem || !s.overlayEnabled)
        return;
    const KmmScheme* scheme = activeScheme();
    const KmmControlSmartScroll* control = nullptr;
    if (scheme)
        for (const auto& c : scheme->controls)
            if ((control = dynamic_cast<const KmmControlSmartScroll*>(c.get())))
                break;
    if (!control)
        return;
    auto* model = new KmmSmartScrollViewModel(uiGetQmlEngine());
    model->clearEntries();
    if (!control->record.ShowOnOverlay) {
        model->deleteLater();
        return;
    }
    // The entries at the given indices; one outside the list is left out.
    const auto& swipes = control->record.Swipes;
    std::vector<const ImapSmartScrollSwipe*> entries;
    for (int32_t i : indices)
        if (i >= 0 && static_cast<size_t>(i) < swipes.size())
            entries.push_back(&swipes[static_cast<size_t>(i)]);
    const int32_t count = static_cast<int32_t>(entries.size());
    QString selected;
    if (count > 0) {
        const int32_t g = ((index % count) + count) % count;
        const int32_t f = std::min(count / 2, 2);
        int32_t seen = 0;
        for (int32_t i = g - f; i <= g + f && seen < count; ++i, ++seen) {
            const int32_t k = (i < 0 ? count + i : i) % count;
            const ImapSmartScrollSwipe& swipe = *entries[static_cast<size_t>(k)];
            if (swipe.Name.empty())
                continue;
            const QString name = kmmQs(swipe.Name);
            model->appendEntry(
                kmmQs(swipe.Key.empty() ? std::string() : kmmKeyCodesDisplayText(swipe.Key[0])), name);
            if (k == g)
                selected = name;
        }
    }
    const int rows = model->rowCount(QModelIndex());
    if (rows == 0) {
        model->deleteLater();
        return;
    }
    s.smartScrollItem->setVisible(false);
    scheduleMask();
    if (s.smartScrollModel)
        s.smartScrollModel->deleteLater();
    s.smartScrollModel = model;
    uiSetContextProperty(QStringLiteral("kmmSmartScrollModel"), model);
    const KmmState& k = kmmState();
    kmmOverlayShowSmartScrollPopup(s.overlayWindow, k.smartScrollPosX, k.smartScrollPosY, screenWidth(),
        scalingFactor(), selected, rows);
}

void kmmOverlaySetSmartScrollVisible(bool visible)
{
    if (QQuickItem* item = st().smartScrollItem) {
        item->setVisible(visible);
        scheduleMask();
    }
}
