#pragma once
// The framework's windows: UiQuickWindow, the frameless secondary window
// that follows its transient parent's screen, stands over that parent in
// the window system (a plain window with a transient parent is shown as a
// dialog, X's transient kind), opens on its screen (centred on the parent
// unless placed) and within its edges, takes the keyboard
// when it shows as a dialog and gives it back to its parent when it goes,
// answers Esc and Enter with its cancel and default buttons, keeps the
// windows it opens (UiChildWindows) and may hold the player's shortcuts
// off while it is open, and reports its closing and its deferred deletion;
// and UiDialogWindow, the standard message dialog
// ("qrc:/UiMessageDialog.qml") with its texts and buttons.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QString>

class UiDialogButtonModelList;

// The windows a window opened and keeps: they close with it (or when it
// asks). The keeper holds them by guarded pointers, so a kept window that
// closed and destroyed itself on its own just drops out; closing them never
// fails on one that went. Every window of the program that keeps the
// windows it opens does so through one of these: a UiQuickWindow through
// its own (keepChildWindow, closeChildWindows), the main window through one
// it declares in QML (UiChildWindows, import UiQuickWindow 1.0).
class UiChildWindows : public QObject {
    Q_OBJECT
    // How many kept windows still exist.
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    explicit UiChildWindows(QObject* parent = nullptr);

    int count() const;
    // Keeps window (nothing for null or one kept already); returns it.
    Q_INVOKABLE QWindow* keep(QWindow* window);
    // The kept window of that object name that still exists, else null.
    Q_INVOKABLE QWindow* find(const QString& objectName) const;
    // Closes every kept window that still exists, then lets it go: one the
    // QML engine owns (made with createObject) is also deleted, as such
    // windows clean themselves up. Kept windows that this opens meanwhile
    // are closed too.
    Q_INVOKABLE void closeAll();

signals:
    void countChanged();

private:
    void prune();

    QList<QPointer<QWindow>> windows_;
};

// A window's geometry in the window system's own pixels (its platform
// window's; the logical one scaled when it has none), and a new one given so,
// place and size, also to a window not placed before (Qt's logical geometry
// then follows from the window system's answer).
// With a device pixel ratio that is not whole no logical size gives every
// physical one: at 1.0427 the 1600 pixels of a screen are 1534 logical
// pixels, which Qt makes 1599 again (and 1535 makes 1601). What has to
// match the screen or another window exactly is placed in physical pixels.
QRect uiNativeGeometry(const QWindow* window);
void uiSetNativeGeometry(QWindow* window, const QRect& rect);
// A screen's geometry and its available part in physical pixels.
QRect uiNativeScreenGeometry(const QScreen* screen);
QRect uiNativeAvailableGeometry(const QScreen* screen);

// A window with a transient parent shows on that parent's screen: the
// window is moved there (it is made there when it has no platform window
// yet, as when it is about to show). Every window of the program keeps this
// rule: UiQuickWindow as it shows and hides, any other from its first event
// on once uiInitQml ran (uiFollowTransientParents).
void uiFollowTransientParent(QWindow* window);
// Makes every window the program makes from now on, a QML one among them,
// follow its transient parent's screen each time it shows or hides; a
// second call does nothing. GUI thread, with the application object.
void uiFollowTransientParents();

// Lets an object QML made (a window and its items) go as QML's destroy()
// lets it go: its bindings stop at once (an item's binding would otherwise
// run on its way out and read a parent already gone: a TypeError), then it
// is deleted later. One that code outside QML owns is deleted later alike.
void uiDestroyLater(QObject* object);

// The player's keyboard shortcuts are off while any window holds them
// (UiQuickWindow::pHoldsShortcuts): the first hold turns "uiBackend"'s
// pIsShortcutsEnabled false, the last release true again. GUI thread.
int uiShortcutHolds();

class UiQuickWindow : public QQuickWindow {
    Q_OBJECT
    // 0: owned by code outside QML; 1: owned by the QML engine (made from QML).
    Q_PROPERTY(int pOwnership READ ownership)
    // The buttons (or button models: any object with a clicked() signal)
    // that Esc and Enter click when no item of the window takes the key:
    // Esc the cancel button, Enter (either key) the default button. An item
    // clicks only while it shows and is enabled; none named, the key does
    // nothing.
    Q_PROPERTY(QObject* pCancelButton READ cancelButton WRITE setCancelButton NOTIFY cancelButtonChanged)
    Q_PROPERTY(QObject* pDefaultButton READ defaultButton WRITE setDefaultButton NOTIFY defaultButtonChanged)
    // The window holds the player's keyboard shortcuts off from the moment
    // this is set (at its creation, from QML) and whenever it shows, until
    // it closes (a close it refuses does not count) or goes; whatever its
    // own code and its child windows do meanwhile.
    Q_PROPERTY(bool pHoldsShortcuts READ holdsShortcuts WRITE setHoldsShortcuts NOTIFY holdsShortcutsChanged)

public:
    explicit UiQuickWindow(QWindow* parent = nullptr);
    ~UiQuickWindow() override;

    int ownership() const;
    QObject* cancelButton() const { return cancelButton_; }
    void setCancelButton(QObject* button);
    QObject* defaultButton() const { return defaultButton_; }
    void setDefaultButton(QObject* button);
    bool holdsShortcuts() const { return holdsShortcuts_; }
    void setHoldsShortcuts(bool value);

    // The windows this one opened and keeps (UiChildWindows): they close
    // when this window closes or goes.
    Q_INVOKABLE QWindow* keepChildWindow(QWindow* window) { return children_.keep(window); }
    Q_INVOKABLE void closeChildWindows() { children_.closeAll(); }

public slots:
    void show();

signals:
    // Every close event, before the window handles it.
    void closed();
    // The deferred-delete event arrived; the window goes right after.
    void destroyed();
    // The window closed for good (its close was not refused), after its
    // kept windows closed and its hold on the shortcuts ended: what its
    // opening took elsewhere is given back on this, whatever the window's
    // own closing code did.
    void gone();
    void cancelButtonChanged();
    void defaultButtonChanged();
    void holdsShortcutsChanged();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // The button Enter clicks: pDefaultButton.
    virtual QObject* enterButton() const { return defaultButton_; }
    // Esc or Enter (no modifier but the keypad's) clicks the button it
    // names, once a press: true (and the key taken) when it names one.
    bool clickButtonForKey(QKeyEvent* event);

private:
    void placeOnScreen();
    void takeFocus();
    void returnFocus(bool visible);
    void holdShortcuts(bool hold);

    bool hadFocusLast_ = false;
    bool holdsShortcuts_ = false;
    bool holding_ = false;
    QPointer<QObject> cancelButton_;
    QPointer<QObject> defaultButton_;
    UiChildWindows children_;
};

class UiDialogWindow : public UiQuickWindow {
    Q_OBJECT
    Q_PROPERTY(int pDialogType READ dialogType WRITE setDialogType NOTIFY dialogTypeChanged)
    Q_PROPERTY(
        UiDialogButtonModelList* pButtonsList READ buttonsList WRITE setButtonsList NOTIFY buttonsListChanged)
    Q_PROPERTY(QString pSubtitle READ subtitle WRITE setSubtitle NOTIFY subtitleChanged)
    Q_PROPERTY(QString pDescription READ description WRITE setDescription NOTIFY descriptionChanged)
    Q_PROPERTY(QString pNotice READ notice WRITE setNotice NOTIFY noticeChanged)
    Q_PROPERTY(QString pDialogImageSource READ dialogImageSource WRITE setDialogImageSource NOTIFY
            dialogImageSourceChanged)
    Q_PROPERTY(
        QString pDialogImageExtn READ dialogImageExtn WRITE setDialogImageExtn NOTIFY dialogImageExtnChanged)
    Q_PROPERTY(QString pDialogHeaderImageSource READ dialogHeaderImageSource WRITE setDialogHeaderImageSource
            NOTIFY dialogHeaderImageSourceChanged)
    Q_PROPERTY(QString pCheckBoxText READ checkBoxText WRITE setCheckBoxText NOTIFY checkBoxTextChanged)
    Q_PROPERTY(bool pCheckBoxState READ checkBoxState WRITE setCheckBoxState NOTIFY checkBoxStateChanged)
    Q_PROPERTY(QString pHyperlink READ hyperlink WRITE setHyperlink NOTIFY hyperlinkChanged)
    Q_PROPERTY(
        bool pCloseBtnVisible READ closeBtnVisible WRITE setCloseBtnVisible NOTIFY closeBtnVisibleChanged)

public:
    enum DialogTypes {
        SimpleNarrow = 0,
        Simple = 1,
        DescriptiveNarrow = 2,
        Descriptive = 3,
        Tall = 4,
        TallAlert = 5,
        Graphic = 6,
        GraphicSimple = 7,
    };
    Q_ENUM(DialogTypes)

    explicit UiDialogWindow(QWindow* parent = nullptr);

    int dialogType() const { return dialogType_; }
    UiDialogButtonModelList* buttonsList() const { return buttonsList_; }
    QString subtitle() const { return subtitle_; }
    QString description() const { return description_; }
    QString notice() const { return notice_; }
    QString dialogImageSource() const { return dialogImageSource_; }
    QString dialogImageExtn() const { return dialogImageExtn_; }
    QString dialogHeaderImageSource() const { return dialogHeaderImageSource_; }
    QString checkBoxText() const { return checkBoxText_; }
    bool checkBoxState() const { return checkBoxState_; }
    QString hyperlink() const { return hyperlink_; }
    bool closeBtnVisible() const { return closeBtnVisible_; }

    // Each setter stores the value and emits its change signal, also when the
    // value is unchanged.
    void setDialogType(int value);
    // The window keeps the empty list it made at construction as its child;
    // a list set later belongs to whoever made it.
    void setButtonsList(UiDialogButtonModelList* value);
    void setSubtitle(const QString& value);
    void setDescription(const QString& value);
    void setNotice(const QString& value);
    void setDialogImageSource(const QString& value);
    void setDialogImageExtn(const QString& value);
    void setDialogHeaderImageSource(const QString& value);
    void setCheckBoxText(const QString& value);
    void setCheckBoxState(bool value);
    void setHyperlink(const QString& value);
    void setCloseBtnVisible(bool value);

signals:
    void dialogTypeChanged();
    void buttonsListChanged();
    void subtitleChanged();
    void descriptionChanged();
    void noticeChanged();
    void dialogImageSourceChanged();
    void dialogImageExtnChanged();
    void dialogHeaderImageSourceChanged();
    void checkBoxTextChanged();
    void checkBoxStateChanged();
    void hyperlinkChanged();
    void closeBtnVisibleChanged();
    // The close button was clicked (after the window was asked to close).
    void closeClicked();
    // The link line or a link inside the description was clicked.
    void hyperlinkClicked();

protected:
    // Esc and Enter are the dialog's own, whatever control has the keyboard.
    void keyPressEvent(QKeyEvent* event) override;
    // Without a pDefaultButton, the button of pButtonsList drawn as the
    // default (UiDialogButtonModelList::defaultButton), as it is at the key.
    QObject* enterButton() const override;

private:
    int dialogType_ = Simple;
    UiDialogButtonModelList* buttonsList_;
    QString subtitle_;
    QString description_;
    QString notice_;
    QString dialogImageSource_;
    QString dialogImageExtn_ = QStringLiteral(".svg");
    QString dialogHeaderImageSource_;
    QString checkBoxText_;
    bool checkBoxState_ = false;
    QString hyperlink_;
    bool closeBtnVisible_ = true;
};
