/*
 * Answers questions about the player's windows, gives Esc to a pop-up over the game, and handles
 * icon files, screenshots and the media folder. No state is kept here: windows and the UI backend
 * are read from plrGlobals() on each call, and a null one gets a default answer. The raise order
 * that plrTransientsToRaise builds also serves plrEscapePopupOverGame, which walks it backwards.
 * The media functions share the setting kbo.media_folder and make the folder before it is used.
 */
#include "plr/window/PlrUiUtil.h"

#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrShell.h"

#include "conf/Conf.h"
#include "gcall/Gcall.h"
#include "ui/UiBackend.h"
#include "ui/UiQuickWindow.h"
#include "utl/UtlDirs.h"
#include "xpl/Xerr.h"
#include "xpl/Xfile.h"
#include "xpl/Xlog.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickWindow>

#include <system_error>

bool plrIsEditingTextfield()
{
    const UiBackend* ui = plrGlobals().uiBackend;
    return ui && ui->isEditingTextfield();
}

bool plrIsShortcutsEnabled()
{
    const UiBackend* ui = plrGlobals().uiBackend;
    return !ui || ui->isShortcutsEnabled();
}

bool plrIsAnyChildWindowActive()
{
    QQuickWindow* main = plrGlobals().mainWindow;
    QWindow* active = QGuiApplication::focusWindow();
    if (!main || !active)
        return false;
    // The search is recursive but leaves out main itself, so the main window being active gives
    // false.
    for (QQuickWindow* w : main->findChildren<QQuickWindow*>())
        if (w == active)
            return true;
    return false;
}

QList<QWindow*> plrTransientsToRaise(const QWindow* main)
{
    QList<QWindow*> order;
    const QWindowList all = QGuiApplication::topLevelWindows();
    // main must not be null: a null owner would match every top-level window without a transient
    // parent. The list grows while the loop walks it, hence the index. When main owns A and B, and
    // A owns C, owners becomes main, A, B, C and the result A, B, C.
    QList<const QWindow*> owners { main };
    // Breadth first: owners before what they own; each window once (a
    // transient chain that loops is cut where it comes back).
    for (int i = 0; i < owners.size(); ++i)
        for (QWindow* w : all)
            if (w->transientParent() == owners[i] && w != main && !order.contains(w)) {
                order.append(w);
                owners.append(w);
            }
    return order;
}

bool plrEscapePopupOverGame()
{
    QQuickWindow* main = plrGlobals().mainWindow;
    if (!main)
        return false;
    const QList<QWindow*> owned = plrTransientsToRaise(main);
    // Backwards, as the window raised last is on top.
    for (auto it = owned.crbegin(); it != owned.crend(); ++it) {
        QWindow* w = *it;
        // The list also holds windows owned by other pop-ups; those are passed over, and only
        // main's own can take the key.
        if (w->transientParent() != main || !w->isVisible() || (w->flags() & Qt::WindowTransparentForInput)
            || (w->type() != Qt::Popup && w->type() != Qt::Tool))
            continue;
        if (auto* framework = qobject_cast<UiQuickWindow*>(w); framework && framework->cancelButton()) {
            // sendEvent delivers before it returns, so the event can live on the stack.
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(w, &escape);
            return true;
        }
        // A window without this property gives an invalid QVariant, which reads as false.
        if (w->property("pClosesOnEsc").toBool()) {
            w->close();
            return true;
        }
    }
    return false;
}

bool plrIsCameraSupported(const QString&) { return true; }

void plrGetVolumeLevels(int* current, int* max)
{
    *current = *max = 0;
    QQuickWindow* main = plrGlobals().mainWindow;
    // Found by its object name; when it is missing, both levels stay at the 0 set above.
    QObject* sidebar = main ? main->findChild<QObject*>(QStringLiteral("sidebar")) : nullptr;
    if (!sidebar)
        return;
    *current = sidebar->property("pCurrentVolumeLevel").toInt();
    *max = sidebar->property("pMaxVolumeLevel").toInt();
}

std::filesystem::path plrGetAssetsDir() { return utlDataDir() / "Client" / "Assets"; }

bool plrWriteIconFile(const QImage& picture, const QString& path)
{
    // Encoded in memory first, so a picture that cannot be encoded never touches the file at path.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (picture.isNull() || !buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG")) {
        XLOGE(XLOG_MOD_PLR, "{}: the picture for {} could not be encoded", __func__, path.toStdString());
        return false;
    }
    XfileAtomicOptions options;
    options.keepMode = true;
    options.followLink = true;
    // May still be null after a failure; the log then prints an empty string.
    const char* step = nullptr;
    if (const int err = xfileWriteAtomic(path.toStdString(),
            std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), options, &step);
        err != 0) {
        XLOGE(XLOG_MOD_PLR, "{}: cannot write {}: {} ({})", __func__, path.toStdString(), step ? step : "",
            xerrToString(err));
        return false;
    }
    return true;
}

std::filesystem::path plrMediaFolderPath()
{
    const std::string stored = confGetString("kbo.media_folder");
    if (!stored.empty())
        return std::filesystem::path(stored);
    return utlGetPicturesDir() / "KestraBox";
}

namespace {

std::filesystem::path defaultMediaFolder() { return utlGetPicturesDir() / "KestraBox"; }

// Makes the folder when it is missing; a failure shows later, where it is used.
void ensureFolder(const std::filesystem::path& folder)
{
    // With an error code, create_directories reports failure here instead of throwing; a folder
    // that exists already is no error.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        XLOGW(XLOG_MOD_PLR, "cannot create {}: {}", folder.string(), ec.message());
}

} // namespace

void plrTakeScreenshot(const QString& mediaFolder)
{
    std::filesystem::path folder = mediaFolder.toStdString();
    if (mediaFolder.isEmpty()) {
        folder = defaultMediaFolder();
        // Stored so that plrMediaFolderPath gives the same folder from now on; a folder passed in
        // by the caller is not stored.
        confSetString("kbo.media_folder", folder.string());
        confCommit();
    }
    ensureFolder(folder);
    gcallTakeScreenshotRpc();
}

void plrOpenMediaFolder(const QString& filename)
{
    // Only logged: unlike plrTakeScreenshot, opening the folder leaves the setting empty.
    if (confGetString("kbo.media_folder").empty())
        XLOGD(XLOG_MOD_PLR, "media folder is empty. creating folder if not exists : {}",
            defaultMediaFolder().string());
    const std::filesystem::path folder = plrMediaFolderPath();
    ensureFolder(folder);
    const QString path = QString::fromStdString(folder.string());
    if (filename.isEmpty())
        plrShellOpenFolder(path);
    else
        plrShellSelectFile(path + QDir::separator() + filename);
}
