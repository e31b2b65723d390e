#include "ui/UiQuickWindow.h"

#include "ui/UiDialogButtonModel.h"

#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QX11Info>
#include <QtGui/private/qguiapplication_p.h>

UiQuickWindow::UiQuickWindow(QWindow* parent)
    : QQuickWindow(parent)
{
    connect(this, &QWindow::visibleChanged, this, &UiQuickWindow::followTransientParent);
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

void UiQuickWindow::show() { QWindow::show(); }

bool UiQuickWindow::event(QEvent* event)
{
    if (event->type() == QEvent::Show)
        takeFocus();
    else if (event->type() == QEvent::Close)
        emit closed();
    else if (event->type() == QEvent::DeferredDelete)
        emit destroyed();
    return QQuickWindow::event(event);
}

// Esc and Enter that no item took (a field being edited keeps its own, an
// open list its Esc) click the window's cancel or default button. The key
// is the window's either way; a held key's repeats click nothing more.
void UiQuickWindow::keyPressEvent(QKeyEvent* event)
{
    const bool toItem = activeFocusItem() != nullptr;
    QQuickWindow::keyPressEvent(event);
    if (toItem && event->isAccepted())
        return;
    QObject* button = nullptr;
    if ((event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (event->key() == Qt::Key_Escape)
            button = cancelButton_;
        else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            button = enterButton();
    }
    if (!button) {
        event->ignore();
        return;
    }
    event->accept();
    const auto* item = qobject_cast<QQuickItem*>(button);
    if (event->isAutoRepeat() || (item && (!item->isVisible() || !item->isEnabled())))
        return;
    QMetaObject::invokeMethod(button, "clicked");
}

// Shown or hidden, a window with a transient parent moves to that parent's
// screen.
void UiQuickWindow::followTransientParent()
{
    QWindow* parent = transientParent();
    if (parent && parent->screen() && parent->screen() != screen())
        setScreen(parent->screen());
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
