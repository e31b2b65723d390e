#pragma once
// The folder picker of the player's windows: QML sets `folder`, calls
// open(), and reads `currentFolder` in its `accepted` handler. The picker is
// the operating system's own, a native dialog of Qt's platform theme (the
// GTK3 theme's on Linux); there is no dialog of our own behind it, so where
// the platform offers none, open() shows nothing and emits nothing.
//
//   UiFolderDialog {
//       id: iFolderDialog
//       folder: startFolder
//       onAccepted: { close(); use(currentFolder) }
//   }

#include <QObject>
#include <QPointer>
#include <QQmlListProperty>
#include <QQmlParserStatus>
#include <QUrl>
#include <QtGui/qpa/qplatformdialoghelper.h>
#include <QtGui/qpa/qplatformtheme.h>

#include <functional>
#include <memory>

class QWindow;

// Where native dialogs come from: the platform theme unless a test put a
// factory in its place (nullptr restores the theme). A factory that returns
// null offers no dialog of that kind. GUI thread.
using UiDialogHelperFactory = std::function<QPlatformDialogHelper*(QPlatformTheme::DialogType)>;
void uiSetDialogHelperFactory(UiDialogHelperFactory factory);

// A generic platform dialog for QML: visibility, result, parent window,
// title, window flags and modality, and the accept/reject protocol.
class UiFolderDialogBase : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QQmlListProperty<QObject> data READ data)
    Q_PROPERTY(QWindow* parentWindow READ parentWindow WRITE setParentWindow NOTIFY parentWindowChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(Qt::WindowFlags flags READ flags WRITE setFlags NOTIFY flagsChanged)
    Q_PROPERTY(Qt::WindowModality modality READ modality WRITE setModality NOTIFY modalityChanged)
    Q_PROPERTY(bool visible READ isVisible WRITE setVisible NOTIFY visibleChanged)
    Q_PROPERTY(int result READ result WRITE setResult NOTIFY resultChanged)
    Q_CLASSINFO("DefaultProperty", "data")

public:
    enum StandardCode { Rejected = 0, Accepted = 1 };
    Q_ENUM(StandardCode)

    UiFolderDialogBase(QPlatformTheme::DialogType kind, QObject* parent = nullptr);
    ~UiFolderDialogBase() override;

    QQmlListProperty<QObject> data();
    QWindow* parentWindow() const { return parentWindow_; }
    QString title() const { return title_; }
    Qt::WindowFlags flags() const { return flags_; }
    Qt::WindowModality modality() const { return modality_; }
    // True only while a native dialog exists and shows.
    bool isVisible() const { return nativeDialog_ && visible_; }
    int result() const { return result_; }

    // Each emits its change signal only when the value changes.
    void setParentWindow(QWindow* window);
    void setTitle(const QString& title);
    void setFlags(Qt::WindowFlags flags);
    void setModality(Qt::WindowModality modality);
    void setResult(int result);
    // true opens, false closes.
    void setVisible(bool visible);

    void classBegin() override { }
    // Finds the parent window when QML set none.
    void componentComplete() override;

public slots:
    void open();
    void close();
    virtual void accept();
    virtual void reject();
    // Hides the dialog, stores the result; 1 emits accepted, 0 rejected,
    // any other value neither.
    virtual void done(int result);

signals:
    void accepted();
    void rejected();
    void parentWindowChanged();
    void titleChanged();
    void flagsChanged();
    void modalityChanged();
    void visibleChanged();
    void resultChanged();

protected:
    virtual bool nativeDialogAllowed() const;
    virtual void setupNativeDialog(QPlatformDialogHelper* dialog) { (void)dialog; }
    virtual void beforeShow(QPlatformDialogHelper* dialog) { (void)dialog; }
    virtual void beforeHide(QPlatformDialogHelper* dialog) { (void)dialog; }

    QPlatformDialogHelper* nativeDialog() const { return nativeDialog_.get(); }

private:
    QPlatformDialogHelper* ensureNativeDialog();
    QWindow* locateParentWindow() const;
    void hideNative();

    QPlatformTheme::DialogType kind_;
    bool visible_ = false;
    int result_ = Rejected;
    QPointer<QWindow> parentWindow_;
    QString title_;
    Qt::WindowFlags flags_ = Qt::Dialog;
    Qt::WindowModality modality_ = Qt::WindowModal;
    QList<QObject*> data_;
    std::unique_ptr<QPlatformDialogHelper> nativeDialog_;
};

// The folder-specific part: folders as URLs, the file-dialog options, the
// button labels.
class UiFolderDialog : public UiFolderDialogBase {
    Q_OBJECT
    Q_PROPERTY(QUrl folder READ folder WRITE setFolder NOTIFY folderChanged)
    Q_PROPERTY(QUrl currentFolder READ currentFolder WRITE setCurrentFolder NOTIFY currentFolderChanged)
    Q_PROPERTY(QFileDialogOptions::FileDialogOptions options READ options WRITE setOptions RESET resetOptions
            NOTIFY optionsChanged)
    Q_PROPERTY(QString acceptLabel READ acceptLabel WRITE setAcceptLabel RESET resetAcceptLabel NOTIFY
            acceptLabelChanged)
    Q_PROPERTY(QString rejectLabel READ rejectLabel WRITE setRejectLabel RESET resetRejectLabel NOTIFY
            rejectLabelChanged)

public:
    explicit UiFolderDialog(QObject* parent = nullptr);

    QUrl folder() const { return folder_; }
    // The folder the user picked in the native dialog; before that, the
    // dialog's start folder.
    QUrl currentFolder() const;
    QFileDialogOptions::FileDialogOptions options() const;
    QString acceptLabel() const;
    QString rejectLabel() const;

    // Emits folderChanged when the folder changes.
    void setFolder(const QUrl& folder);
    // The start folder of the native dialog; no signal.
    void setCurrentFolder(const QUrl& folder);
    void setOptions(QFileDialogOptions::FileDialogOptions options);
    void resetOptions();
    void setAcceptLabel(const QString& label);
    void resetAcceptLabel();
    void setRejectLabel(const QString& label);
    void resetRejectLabel();

public slots:
    // Takes the picked folder as `folder`, then accepts.
    void accept() override;

signals:
    void folderChanged();
    void currentFolderChanged();
    void optionsChanged();
    void acceptLabelChanged();
    void rejectLabelChanged();

protected:
    bool nativeDialogAllowed() const override;
    void setupNativeDialog(QPlatformDialogHelper* dialog) override;
    void beforeShow(QPlatformDialogHelper* dialog) override;

private:
    QPlatformFileDialogHelper* fileDialog() const;
    void storeFolder(const QUrl& folder);
    void setLabel(
        QFileDialogOptions::DialogLabel label, const QString& text, void (UiFolderDialog::*changed)());

    QUrl folder_;
    QSharedPointer<QFileDialogOptions> options_;
};
