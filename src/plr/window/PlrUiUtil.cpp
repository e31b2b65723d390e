#include "plr/window/PlrUiUtil.h"

#include "plr/base/PlrDialog.h"
#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrQml.h"
#include "plr/base/PlrShell.h"

#include "conf/Conf.h"
#include "gcall/Gcall.h"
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
#include <QtEndian>

#include <system_error>

namespace {

void put16(QByteArray& b, uint16_t v)
{
    char le[2];
    qToLittleEndian(v, le);
    b.append(le, 2);
}

void put32(QByteArray& b, uint32_t v)
{
    char le[4];
    qToLittleEndian(v, le);
    b.append(le, 4);
}

} // namespace

bool plrIsAnyChildWindowActive()
{
    QQuickWindow* main = plrGlobals().mainWindow;
    QWindow* active = QGuiApplication::focusWindow();
    if (!main || !active)
        return false;
    for (QQuickWindow* w : main->findChildren<QQuickWindow*>())
        if (w == active)
            return true;
    return false;
}

QList<QWindow*> plrTransientsToRaise(const QWindow* main)
{
    QList<QWindow*> order;
    const QWindowList all = QGuiApplication::topLevelWindows();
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
    for (auto it = owned.crbegin(); it != owned.crend(); ++it) {
        QWindow* w = *it;
        if (w->transientParent() != main || !w->isVisible() || (w->flags() & Qt::WindowTransparentForInput)
            || (w->type() != Qt::Popup && w->type() != Qt::Tool))
            continue;
        if (auto* framework = qobject_cast<UiQuickWindow*>(w); framework && framework->cancelButton()) {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(w, &escape);
            return true;
        }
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
    QObject* sidebar = main ? main->findChild<QObject*>(QStringLiteral("sidebar")) : nullptr;
    if (!sidebar)
        return;
    *current = sidebar->property("pCurrentVolumeLevel").toInt();
    *max = sidebar->property("pMaxVolumeLevel").toInt();
}

std::filesystem::path plrGetAssetsDir() { return utlDataDir() / "Client" / "Assets"; }

QByteArray plrIcoFileBytes(const QList<QPixmap>& pixmaps)
{
    std::vector<QByteArray> pngs;
    for (const QPixmap& p : pixmaps) {
        QByteArray png;
        QBuffer buffer(&png);
        if (!buffer.open(QIODevice::WriteOnly) || !p.save(&buffer, "PNG"))
            return {};
        pngs.push_back(std::move(png));
    }
    QByteArray out;
    put16(out, 0); // reserved
    put16(out, 1); // an icon
    put16(out, static_cast<uint16_t>(pixmaps.size()));
    uint32_t offset = 6 + 16 * static_cast<uint32_t>(pixmaps.size());
    for (int i = 0; i < pixmaps.size(); ++i) {
        const QPixmap& p = pixmaps[i];
        out.append(static_cast<char>(p.width() & 0xFF)); // 256 is 0
        out.append(static_cast<char>(p.height() & 0xFF));
        out.append('\0'); // colour count
        out.append('\0'); // reserved
        put16(out, 1); // planes
        put16(out, static_cast<uint16_t>(p.depth()));
        put32(out, static_cast<uint32_t>(pngs[size_t(i)].size()));
        put32(out, offset);
        offset += static_cast<uint32_t>(pngs[size_t(i)].size());
    }
    for (const QByteArray& png : pngs)
        out.append(png);
    return out;
}

bool plrWriteIcoFile(const QList<QPixmap>& pixmaps, const QString& path)
{
    const QByteArray bytes = plrIcoFileBytes(pixmaps);
    if (bytes.isEmpty()) {
        XLOGE(XLOG_MOD_PLR, "{}: an image of {} could not be encoded", __func__, path.toStdString());
        return false;
    }
    XfileAtomicOptions options;
    options.keepMode = true;
    options.followLink = true;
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
        confSetString("kbo.media_folder", folder.string());
        confCommit();
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        XLOGE(XLOG_MOD_PLR, "{}: cannot create {}: {}", __func__, folder.string(), ec.message());
        plrTellScreenshotNotSaved(folder, ec);
        return;
    }
    gcallTakeScreenshotRpc();
}

void plrTellScreenshotNotSaved(const std::filesystem::path& folder, const std::error_code& ec)
{
    plrMainShowToast(plrTr("Your screenshot could not be saved in %1: %2.")
                         .arg(QString::fromStdString(folder.string()), QString::fromStdString(ec.message())),
        PlrHandover::Queued);
}

void plrOpenMediaFolder(const QString& filename)
{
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
