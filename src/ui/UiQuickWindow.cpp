#include "ui/UiQuickWindow.h"

#include "ui/Ui.h"
#include "ui/UiDialogButtonModel.h"

#include <QEvent>
#include <QGuiApplication>
#include <QJSValue>
#include <QKeyEvent>
#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>
#include <QX11Info>
#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/private/qwindow_p.h>
#include <QtGui/qpa/qplatformscreen.h>
#include <QtGui/qpa/qplatformwindow.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// Windows holding the shortcuts off now, and the switch the first of them
// turned off (GUI thread).
int gShortcutHolds = 0;
QPointer<QObject> gShortcutSwitch;

// The player's shortcut switch, "uiBackend" (its pIsShortcutsEnabled), in
// the engine the window was made in (the framework's own for a window made
// in code); null where there is none.
QObject* shortcutSwitchFor(QObject* window)
{
    QQmlContext* context = qmlContext(window);
    QQmlEngine* engine = context ? context->engine() : uiGetQmlEngine();
    return engine ? engine->rootContext()->contextProperty(QStringLiteral("uiBackend")).value<QObject*>()
                  : nullptr;
}

} // namespace

int uiShortcutHolds() { return gShortcutHolds; }

namespace {

int rnd(double v) { return static_cast<int>(std::lround(v)); }

QRect scaled(const QRect& r, double f)
{
    return QRect(rnd(r.x() * f), rnd(r.y() * f), rnd(r.width() * f), rnd(r.height() * f));
}

} // namespace

QRect uiNativeGeometry(const QWindow* window)
{
    if (const QPlatformWindow* p = window->handle())
        return p->geometry();
    return scaled(window->geometry(), window->devicePixelRatio());
}

void uiSetNativeGeometry(QWindow* window, const QRect& rect)
{
    if (QPlatformWindow* p = window->handle()) {
        // A window nobody has placed yet (its position "automatic", as Qt
        // makes every window) would take only the new size: the window
        // system's place is given as the logical setters give it.
        qt_window_private(window)->positionAutomatic = false;
        p->setGeometry(rect);
        return;
    }
    window->setGeometry(scaled(rect, 1.0 / window->devicePixelRatio()));
}

QRect uiNativeScreenGeometry(const QScreen* screen)
{
    if (const QPlatformScreen* p = screen->handle())
        return p->geometry();
    return scaled(screen->geometry(), screen->devicePixelRatio());
}

QRect uiNativeAvailableGeometry(const QScreen* screen)
{
    if (const QPlatformScreen* p = screen->handle())
        return p->availableGeometry();
    return scaled(screen->availableGeometry(), screen->devicePixelRatio());
}

void uiDestroyLater(QObject* object)
{
    if (!object)
        return;
    QQmlEngine* engine = qmlEngine(object);
    if (engine && QQmlEngine::objectOwnership(object) == QQmlEngine::JavaScriptOwnership) {
        QJSValue destroy = engine->newQObject(object).property(QStringLiteral("destroy"));
        if (destroy.isCallable() && !destroy.call().isError())
            return;
    }
    object->deleteLater();
}

UiChildWindows::UiChildWindows(QObject* parent)
    : QObject(parent)
{
}

void UiChildWindows::prune() { windows_.removeAll(QPointer<QWindow>()); }

int UiChildWindows::count() const
{
    return static_cast<int>(std::count_if(
        windows_.begin(), windows_.end(), [](const QPointer<QWindow>& w) { return !w.isNull(); }));
}

QWindow* UiChildWindows::keep(QWindow* window)
{
    prune();
    if (window && !windows_.contains(window)) {
        windows_.append(window);
        connect(window, &QObject::destroyed, this, &UiChildWindows::countChanged);
        emit countChanged();
    }
    return window;
}

QWindow* UiChildWindows::find(const QString& objectName) const
{
    for (const QPointer<QWindow>& w : windows_)
        if (w && w->objectName() == objectName)
            return w;
    return nullptr;
}

void UiChildWindows::closeAll()
{
    // A window closing may open another one it keeps: the loop takes those
    // too.
    while (!windows_.isEmpty()) {
        QPointer<QWindow> w = windows_.takeFirst();
        if (!w)
            continue;
        w->close();
        if (w && QQmlEngine::objectOwnership(w) == QQmlEngine::JavaScriptOwnership)
            uiDestroyLater(w);
    }
    emit countChanged();
}

UiQuickWindow::UiQuickWindow(QWindow* parent)
    : QQuickWindow(parent)
{
    connect(this, &QWindow::visibleChanged, this, [this] { uiFollowTransientParent(this); });
    connect(this, &QWindow::visibleChanged, this, &UiQuickWindow::returnFocus);
    // Whether this window had the keyboard last among the program's windows:
    // the focus may have left it for no window (its going, a press the
    // server took) by the time it hides.
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this,
        [this](QWindow* focus) { hadFocusLast_ = focus == this || (focus == nullptr && hadFocusLast_); });
}

// Qt forgets the window under the pointer when a window closes, but an
// Enter event still queued then (the pointer came to this window as a
// dialog over it went) makes the closed window current again, and Qt keeps
// that raw pointer past the window's deletion; the next modal window's show
// followed it. The window clears it on its way out.
UiQuickWindow::~UiQuickWindow()
{
    // A window that goes without having closed gives back what it held.
    children_.closeAll();
    holdShortcuts(false);
    // Qt Quick takes the window's items off their parents as it deletes
    // them, while their bindings still run: an anchor to the parent would
    // read a parent that is gone. They tell nothing more on their way out.
    const std::function<void(QQuickItem*)> quiet = [&quiet](QQuickItem* item) {
        item->blockSignals(true);
        for (QQuickItem* c : item->childItems())
            quiet(c);
    };
    if (QQuickItem* content = contentItem())
        for (QQuickItem* c : content->childItems())
            quiet(c);
    if (QGuiApplicationPrivate::currentMouseWindow == this)
        QGuiApplicationPrivate::currentMouseWindow = nullptr;
    if (QGuiApplicationPrivate::currentMousePressWindow == this)
        QGuiApplicationPrivate::currentMousePressWindow = nullptr;
}

int UiQuickWindow::ownership() const
{
    return QQmlEngine::objectOwnership(const_cast<UiQuickWindow*>(this)) == QQmlEngine::JavaScriptOwnership
        ? 1
        : 0;
}

void UiQuickWindow::setCancelButton(QObject* button)
{
    cancelButton_ = button;
    emit cancelButtonChanged();
}

void UiQuickWindow::setDefaultButton(QObject* button)
{
    defaultButton_ = button;
    emit defaultButtonChanged();
}

void UiQuickWindow::setHoldsShortcuts(bool value)
{
    holdsShortcuts_ = value;
    holdShortcuts(value);
    emit holdsShortcutsChanged();
}

void UiQuickWindow::holdShortcuts(bool hold)
{
    hold = hold && holdsShortcuts_;
    if (hold == holding_)
        return;
    holding_ = hold;
    if (hold && ++gShortcutHolds == 1) {
        gShortcutSwitch = shortcutSwitchFor(this);
        if (gShortcutSwitch)
            gShortcutSwitch->setProperty("pIsShortcutsEnabled", false);
    } else if (!hold && --gShortcutHolds == 0) {
        // The switch the holds turned off: a window going may no longer
        // know its engine.
        if (gShortcutSwitch)
            gShortcutSwitch->setProperty("pIsShortcutsEnabled", true);
        gShortcutSwitch = nullptr;
    }
}

void UiQuickWindow::show() { QWindow::show(); }

bool UiQuickWindow::event(QEvent* event)
{
    if (event->type() == QEvent::Show) {
        placeOnScreen();
        holdShortcuts(true);
        takeFocus();
    } else if (event->type() == QEvent::Close) {
        emit closed();
        const bool handled = QQuickWindow::event(event);
        // A close the window's own code refused leaves everything as it is.
        if (event->isAccepted()) {
            children_.closeAll();
            holdShortcuts(false);
            emit gone();
        }
        return handled;
    } else if (event->type() == QEvent::DeferredDelete) {
        emit destroyed();
    }
    return QQuickWindow::event(event);
}

// Esc and Enter that no item took (a field being edited keeps its own, an
// open list its Esc) click the window's cancel or default button.
void UiQuickWindow::keyPressEvent(QKeyEvent* event)
{
    const bool toItem = activeFocusItem() != nullptr;
    QQuickWindow::keyPressEvent(event);
    if (toItem && event->isAccepted())
        return;
    if (!clickButtonForKey(event))
        event->ignore();
}

// The key is the window's either way; a held key's repeats click nothing
// more. False for a key that names no button.
bool UiQuickWindow::clickButtonForKey(QKeyEvent* event)
{
    QObject* button = nullptr;
    if ((event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (event->key() == Qt::Key_Escape)
            button = cancelButton_;
        else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            button = enterButton();
    }
    if (!button)
        return false;
    event->accept();
    const auto* item = qobject_cast<QQuickItem*>(button);
    if (event->isAutoRepeat() || (item && (!item->isVisible() || !item->isEnabled())))
        return true;
    QMetaObject::invokeMethod(button, "clicked");
    return true;
}

void uiFollowTransientParent(QWindow* window)
{
    QWindow* parent = window->transientParent();
    if (parent && parent->screen() && parent->screen() != window->screen())
        window->setScreen(parent->screen());
}

namespace {

// The screen has to be right before the window has its platform window: on
// separate X screens Qt makes that anew on the other screen, which it cannot
// do while the window shows (by its show event the window exists on the
// screen it had). A window gets an event before it is first made (a QML
// window its hide event as QML completes it), and from then on the rule
// runs on each change of its visibility, which Qt tells before it makes the
// platform window. Only windows without one are looked at.
class UiScreenFollower : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* /*event*/) override
    {
        if (!watched->isWindowType())
            return false;
        auto* window = static_cast<QWindow*>(watched);
        // UiQuickWindow keeps the rule itself.
        if (window->handle() || qobject_cast<UiQuickWindow*>(window))
            return false;
        // At once too: a window QML made with its parent is on that screen
        // before it shows, for what it binds to its screen.
        uiFollowTransientParent(window);
        connect(window, &QWindow::visibleChanged, this, &UiScreenFollower::follow, Qt::UniqueConnection);
        return false;
    }

private:
    void follow()
    {
        if (auto* window = qobject_cast<QWindow*>(sender()))
            uiFollowTransientParent(window);
    }
};

} // namespace

void uiFollowTransientParents()
{
    static QPointer<UiScreenFollower> follower;
    if (follower || !qApp)
        return;
    follower = new UiScreenFollower(qApp);
    qApp->installEventFilter(follower);
}

// A window opens over its transient parent (its transient in the window
// system) and on its screen: centred on that parent unless its
// position was set, then moved within the screen's available area (one
// larger than the area keeps its top-left corner in it). A window manager
// would place a window left to it; without one it would open at the
// screen's corner, and a window placed by hand could stand past an edge.
// Asked at the show event, before the window is mapped.
void UiQuickWindow::placeOnScreen()
{
    QWindow* parent = transientParent();
    // A window over a transient parent stands over it in the window
    // system too: X names only windows of a transient kind (dialogs, tool
    // windows) as a window's transients, and a window manager would leave
    // a plain one behind the parent when that is clicked, and alone when
    // it is minimised.
    if (parent && type() == Qt::Window)
        setFlags((flags() & ~Qt::WindowType_Mask) | Qt::Dialog);
    QRect g = geometry();
    if (parent && qt_window_private(this)->positionAutomatic) {
        const QRect p = parent->geometry();
        g.moveTo(p.x() + (p.width() - g.width()) / 2, p.y() + (p.height() - g.height()) / 2);
    }
    QScreen* s = screen();
    if (!s)
        return;
    const QRect a = s->availableGeometry();
    g.moveTo(std::max(a.x(), std::min(g.x(), a.x() + a.width() - g.width())),
        std::max(a.y(), std::min(g.y(), a.y() + a.height() - g.height())));
    if (g.topLeft() != position())
        setPosition(g.topLeft());
}

// A dialog (a window of the dialog kind, or a modal one) takes the keyboard
// as it shows, as a window manager gives it to one. Without a window manager
// nothing would, and the keys meant for it (Esc, Enter) would go on to the
// window under it, the game. Asked at the show event: the window's native
// window exists then (not yet when its visibility changes the first time),
// and it is activated once the server has mapped it.
void UiQuickWindow::takeFocus()
{
    if ((type() == Qt::Dialog || modality() != Qt::NonModal) && !(flags() & Qt::WindowDoesNotAcceptFocus))
        requestActivate();
}

// A window that had the keyboard gives it back to its transient parent when
// it goes. A window manager would pick a window of its own; without one the
// X server hands the focus to the root window, and the keys then reach no
// window of the program at all.
void UiQuickWindow::returnFocus(bool visible)
{
    QWindow* parent = transientParent();
    if (visible || !parent || !parent->isVisible())
        return;
    const bool hadFocus = hadFocusLast_ || QGuiApplication::focusWindow() == this;
    hadFocusLast_ = false;
    if (!hadFocus)
        return;
    // The server moved the focus when this window went, at a time later than
    // any event the program has seen; a focus request stamped earlier than
    // that move would be ignored, so the program takes the server's time now.
    if (QX11Info::isPlatformX11())
        QX11Info::setAppTime(QX11Info::getTimestamp());
    parent->requestActivate();
}

UiDialogWindow::UiDialogWindow(QWindow* parent)
    : UiQuickWindow(parent)
    , buttonsList_(new UiDialogButtonModelList(this))
{
}

// The message dialog's controls (buttons, check box, link) use neither Esc
// nor Enter, and its body, a pop-up that has the keyboard, would take both:
// they are always the dialog's own. Other keys (Tab, Space) go to the
// controls.
void UiDialogWindow::keyPressEvent(QKeyEvent* event)
{
    if (!clickButtonForKey(event))
        UiQuickWindow::keyPressEvent(event);
}

QObject* UiDialogWindow::enterButton() const
{
    if (QObject* named = UiQuickWindow::enterButton())
        return named;
    return buttonsList_ ? buttonsList_->defaultButton() : nullptr;
}

void UiDialogWindow::setDialogType(int value)
{
    dialogType_ = value;
    emit dialogTypeChanged();
}

void UiDialogWindow::setButtonsList(UiDialogButtonModelList* value)
{
    buttonsList_ = value;
    emit buttonsListChanged();
}

void UiDialogWindow::setSubtitle(const QString& value)
{
    subtitle_ = value;
    emit subtitleChanged();
}

void UiDialogWindow::setDescription(const QString& value)
{
    description_ = value;
    emit descriptionChanged();
}

void UiDialogWindow::setNotice(const QString& value)
{
    notice_ = value;
    emit noticeChanged();
}

void UiDialogWindow::setDialogImageSource(const QString& value)
{
    dialogImageSource_ = value;
    emit dialogImageSourceChanged();
}

void UiDialogWindow::setDialogImageExtn(const QString& value)
{
    dialogImageExtn_ = value;
    emit dialogImageExtnChanged();
}

void UiDialogWindow::setDialogHeaderImageSource(const QString& value)
{
    dialogHeaderImageSource_ = value;
    emit dialogHeaderImageSourceChanged();
}

void UiDialogWindow::setCheckBoxText(const QString& value)
{
    checkBoxText_ = value;
    emit checkBoxTextChanged();
}

void UiDialogWindow::setCheckBoxState(bool value)
{
    checkBoxState_ = value;
    emit checkBoxStateChanged();
}

void UiDialogWindow::setHyperlink(const QString& value)
{
    hyperlink_ = value;
    emit hyperlinkChanged();
}

void UiDialogWindow::setCloseBtnVisible(bool value)
{
    closeBtnVisible_ = value;
    emit closeBtnVisibleChanged();
}
