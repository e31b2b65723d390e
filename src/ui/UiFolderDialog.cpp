#include "ui/UiFolderDialog.h"

#include "ui/Ui.h"
#include "xpl/Xlog.h"

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QWindow>
#include <QtGui/private/qguiapplication_p.h>

namespace {

// GUI thread only.
UiDialogHelperFactory& helperFactory()
{
    static UiDialogHelperFactory factory;
    return factory;
}

} // namespace

void uiSetDialogHelperFactory(UiDialogHelperFactory factory) { helperFactory() = std::move(factory); }

void uiChooseDialogTheme()
{
    // GTK ends a process that has no display to open: the theme only on X.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const bool onX
        = !qEnvironmentVariableIsEmpty("DISPLAY") && (platform.isEmpty() || platform.startsWith("xcb"));
    if (onX && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORMTHEME"))
        qputenv("QT_QPA_PLATFORMTHEME", "gtk3");
}

// ---- UiFolderDialogBase ----------------------------------------------------------------------

UiFolderDialogBase::UiFolderDialogBase(QPlatformTheme::DialogType kind, QObject* parent)
    : QObject(parent)
    , kind_(kind)
{
}

UiFolderDialogBase::~UiFolderDialogBase() = default;

QQmlListProperty<QObject> UiFolderDialogBase::data() { return QQmlListProperty<QObject>(this, &data_); }

void UiFolderDialogBase::setParentWindow(QWindow* window)
{
    if (parentWindow_ == window)
        return;
    parentWindow_ = window;
    emit parentWindowChanged();
}

void UiFolderDialogBase::setTitle(const QString& title)
{
    if (title_ == title)
        return;
    title_ = title;
    emit titleChanged();
}

void UiFolderDialogBase::setFlags(Qt::WindowFlags flags)
{
    if (flags_ == flags)
        return;
    flags_ = flags;
    emit flagsChanged();
}

void UiFolderDialogBase::setModality(Qt::WindowModality modality)
{
    if (modality_ == modality)
        return;
    modality_ = modality;
    emit modalityChanged();
}

void UiFolderDialogBase::setResult(int result)
{
    if (result_ == result)
        return;
    result_ = result;
    emit resultChanged();
}

void UiFolderDialogBase::setVisible(bool visible)
{
    if (visible)
        open();
    else
        close();
}

void UiFolderDialogBase::componentComplete()
{
    if (!parentWindow_)
        setParentWindow(locateParentWindow());
}

// The first window among the dialog's parents, or the window of the first
// Qt Quick item among them.
QWindow* UiFolderDialogBase::locateParentWindow() const
{
    for (QObject* p = parent(); p; p = p->parent()) {
        if (auto* window = qobject_cast<QWindow*>(p))
            return window;
        if (auto* item = qobject_cast<QQuickItem*>(p))
            if (item->window())
                return item->window();
    }
    return nullptr;
}

bool UiFolderDialogBase::nativeDialogAllowed() const
{
    if (QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs))
        return false;
    if (helperFactory())
        return true;
    const QPlatformTheme* theme = QGuiApplicationPrivate::platformTheme();
    return theme && theme->usePlatformNativeDialog(kind_);
}

QPlatformDialogHelper* UiFolderDialogBase::ensureNativeDialog()
{
    if (nativeDialog_)
        return nativeDialog_.get();
    if (!nativeDialogAllowed())
        return nullptr;
    QPlatformDialogHelper* dialog = nullptr;
    if (const UiDialogHelperFactory& factory = helperFactory())
        dialog = factory(kind_);
    else if (const QPlatformTheme* theme = QGuiApplicationPrivate::platformTheme())
        dialog = theme->createPlatformDialogHelper(kind_);
    if (!dialog) {
        XLOGW(XLOG_MOD_UI, "no native dialog of kind {} on this platform", static_cast<int>(kind_));
        return nullptr;
    }
    nativeDialog_.reset(dialog);
    setupNativeDialog(dialog);
    // Through the virtual operations, so that a derived accept runs.
    connect(dialog, &QPlatformDialogHelper::accept, this, [this] { accept(); });
    connect(dialog, &QPlatformDialogHelper::reject, this, [this] { reject(); });
    return dialog;
}

void UiFolderDialogBase::open()
{
    if (isVisible())
        return;
    QPlatformDialogHelper* dialog = ensureNativeDialog();
    if (!dialog)
        return;
    beforeShow(dialog);
    visible_ = dialog->show(flags_, modality_, parentWindow_);
    if (visible_)
        emit visibleChanged();
}

void UiFolderDialogBase::hideNative()
{
    beforeHide(nativeDialog_.get());
    nativeDialog_->hide();
    visible_ = false;
    emit visibleChanged();
}

void UiFolderDialogBase::close()
{
    if (isVisible())
        hideNative();
}

void UiFolderDialogBase::accept() { done(Accepted); }

void UiFolderDialogBase::reject() { done(Rejected); }

void UiFolderDialogBase::done(int result)
{
    if (isVisible())
        hideNative();
    setResult(result);
    if (result == Accepted)
        emit accepted();
    else if (result == Rejected)
        emit rejected();
}

// ---- UiFolderDialog --------------------------------------------------------------------------

UiFolderDialog::UiFolderDialog(QObject* parent)
    : UiFolderDialogBase(QPlatformTheme::FileDialog, parent)
    , options_(QFileDialogOptions::create())
{
    options_->setFileMode(QFileDialogOptions::Directory);
    options_->setAcceptMode(QFileDialogOptions::AcceptOpen);
}

QPlatformFileDialogHelper* UiFolderDialog::fileDialog() const
{
    return qobject_cast<QPlatformFileDialogHelper*>(nativeDialog());
}

QUrl UiFolderDialog::currentFolder() const
{
    if (QPlatformFileDialogHelper* dialog = fileDialog()) {
        const QList<QUrl> selected = dialog->selectedFiles();
        if (!selected.isEmpty())
            return selected.first();
    }
    return options_->initialDirectory();
}

void UiFolderDialog::setCurrentFolder(const QUrl& folder)
{
    if (QPlatformFileDialogHelper* dialog = fileDialog())
        dialog->setDirectory(folder);
    options_->setInitialDirectory(folder);
}

void UiFolderDialog::storeFolder(const QUrl& folder)
{
    folder_ = folder;
    setCurrentFolder(folder);
    emit folderChanged();
}

void UiFolderDialog::setFolder(const QUrl& folder)
{
    if (folder != folder_)
        storeFolder(folder);
}

void UiFolderDialog::accept()
{
    setFolder(currentFolder());
    UiFolderDialogBase::accept();
}

QFileDialogOptions::FileDialogOptions UiFolderDialog::options() const { return options_->options(); }

void UiFolderDialog::setOptions(QFileDialogOptions::FileDialogOptions options)
{
    if (options == options_->options())
        return;
    options_->setOptions(options);
    emit optionsChanged();
}

void UiFolderDialog::resetOptions() { setOptions({}); }

QString UiFolderDialog::acceptLabel() const { return options_->labelText(QFileDialogOptions::Accept); }

QString UiFolderDialog::rejectLabel() const { return options_->labelText(QFileDialogOptions::Reject); }

void UiFolderDialog::setLabel(
    QFileDialogOptions::DialogLabel label, const QString& text, void (UiFolderDialog::*changed)())
{
    if (options_->labelText(label) == text)
        return;
    options_->setLabelText(label, text);
    emit(this->*changed)();
}

void UiFolderDialog::setAcceptLabel(const QString& label)
{
    setLabel(QFileDialogOptions::Accept, label, &UiFolderDialog::acceptLabelChanged);
}

void UiFolderDialog::resetAcceptLabel() { setAcceptLabel(QString()); }

void UiFolderDialog::setRejectLabel(const QString& label)
{
    setLabel(QFileDialogOptions::Reject, label, &UiFolderDialog::rejectLabelChanged);
}

void UiFolderDialog::resetRejectLabel() { setRejectLabel(QString()); }

bool UiFolderDialog::nativeDialogAllowed() const
{
    return !options_->testOption(QFileDialogOptions::DontUseNativeDialog)
        && UiFolderDialogBase::nativeDialogAllowed();
}

void UiFolderDialog::setupNativeDialog(QPlatformDialogHelper* dialog)
{
    if (auto* file = qobject_cast<QPlatformFileDialogHelper*>(dialog)) {
        connect(
            file, &QPlatformFileDialogHelper::currentChanged, this, &UiFolderDialog::currentFolderChanged);
        file->setOptions(options_);
    }
}

void UiFolderDialog::beforeShow(QPlatformDialogHelper* dialog)
{
    options_->setWindowTitle(title());
    if (auto* file = qobject_cast<QPlatformFileDialogHelper*>(dialog))
        file->setOptions(options_);
}
