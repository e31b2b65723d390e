// PlrBackend's media functions: the screenshot, the media folder and the
// file browser, the guest's file manager, the folders the guest may reach,
// and the screen translation (grab, upload, answer into the image provider).
#include "plr/face/PlrBackend.h"

#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrQml.h"
#include "plr/base/PlrShell.h"
#include "plr/window/PlrInputWindow.h"
#include "plr/window/PlrUiUtil.h"

#include "cld/Cld.h"
#include "conf/Conf.h"
#include "gcall/Gcall.h"
#include "ui/Ui.h"
#include "ui/UiLiveImage.h"
#include "utl/UtlDirs.h"
#include "xpl/Xlog.h"

#include <QBuffer>
#include <QDir>
#include <QQuickWindow>
#include <QScreen>
#include <QTemporaryFile>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr char kSharedWithWindowsFolders[] = "Documents,Pictures,DoduzOvozoz,KboSharedFolder";
constexpr char kSharedOwnFolders[] = "DoduzOvozoz,KboSharedFolder";

QString qstr(const fs::path& path) { return QString::fromStdString(path.string()); }

fs::path defaultMediaFolder() { return utlGetPicturesDir() / "KestraBox"; }

// Makes the folder when it is missing; a failure shows later, where it is used.
void ensureFolder(const fs::path& folder)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        XLOGW(XLOG_MOD_PLR, "cannot create {}: {}", folder.string(), ec.message());
}

void reportTranslation(bool success) { plrMainTranslatedImageResponse(success); }

// The worker's part: the picture as JPEG, uploaded.
void uploadScreenForTranslation(const QImage& shot)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    if (shot.isNull() || !buffer.open(QIODevice::WriteOnly) || !shot.save(&buffer, "JPG")) {
        XLOGE(XLOG_MOD_PLR, "{}: the screen's picture cannot be encoded", __func__);
        reportTranslation(false);
        return;
    }
    cldTranslateImageAsync(jpeg.toStdString(), PlrBackend::onTranslatedImageReply);
}

} // namespace

UiImageProvider* plrImageProvider()
{
    static UiImageProvider* provider = new UiImageProvider; // lives as long as the process
    return provider;
}

QString PlrBackend::getMediaFolder() { return qstr(plrMediaFolderPath()); }

void PlrBackend::takeScreenshot(const QString& mediaFolder)
{
    fs::path folder = mediaFolder.toStdString();
    if (mediaFolder.isEmpty()) {
        folder = defaultMediaFolder();
        confSetString("kbo.media_folder", folder.string());
        confCommit();
    }
    ensureFolder(folder);
    gcallTakeScreenshotRpc();
}

void PlrBackend::openMediaFolder(const QString& filename)
{
    if (confGetString("kbo.media_folder").empty())
        XLOGD(XLOG_MOD_PLR, "media folder is empty. creating folder if not exists : {}",
            defaultMediaFolder().string());
    const fs::path folder = plrMediaFolderPath();
    ensureFolder(folder);
    if (filename.isEmpty())
        plrShellOpenFolder(qstr(folder));
    else
        plrShellSelectFile(qstr(folder) + QDir::separator() + filename);
}

void PlrBackend::openMediaManager()
{
    gcallLaunchActivityRpc("com.kestrabox.filemanager", "com.kestrabox.filemanager.MainActivity", "");
}

void PlrBackend::getTranslatedImage()
{
    uiSetContextProperty(QStringLiteral("LiveImageProvider"), plrImageProvider());
    const PlrGlobals& g = plrGlobals();
    QScreen* screen = g.mainWindow ? g.mainWindow->screen() : nullptr;
    if (!screen || !g.renderWindow) {
        XLOGE(XLOG_MOD_PLR, "{}: no guest display to grab", __func__);
        reportTranslation(false);
        return;
    }
    // The render window's area, relative to its screen.
    const QRect area = QRect(g.renderWindow->mapToGlobal(QPoint(0, 0)), g.renderWindow->size())
                           .translated(-screen->geometry().topLeft());
    const QImage shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    if (!plrStartWorker("uploadScreenForTranslation", [shot] { uploadScreenForTranslation(shot); }))
        reportTranslation(false);
}

void PlrBackend::onTranslatedImageReply(int error, const std::string& body)
{
    if (error != 0) {
        XLOGW(XLOG_MOD_PLR, "{}: the translation failed: error {}", __func__, error);
        reportTranslation(false);
        return;
    }
    const QImage translated = QImage::fromData(QByteArray::fromStdString(body), "JPG");
    if (translated.isNull()) {
        XLOGE(XLOG_MOD_PLR, "{}: the translation's {} bytes are no JPEG picture", __func__, body.size());
        reportTranslation(false);
        return;
    }
    plrRunOnGui(PlrHandover::Auto, [translated] {
        plrImageProvider()->setImage(translated);
        reportTranslation(true);
    });
}

bool PlrBackend::canAccessWindowsFolder()
{
    const std::vector<std::string> folders = confGetList("kbo.shared_folders");
    return std::any_of(folders.begin(), folders.end(),
        [](const std::string& f) { return f == "Documents" || f == "Pictures"; });
}

void PlrBackend::setAccessWindowsFolder(bool enable)
{
    confSetListString("kbo.shared_folders", enable ? kSharedWithWindowsFolders : kSharedOwnFolders);
}

bool PlrBackend::isDirWritable(const QString& dirPath)
{
    QTemporaryFile probe(dirPath + QStringLiteral("/qt_temp.XXXXXX"));
    return probe.open();
}

bool PlrBackend::isDirInInstallationFolder(const QString& dirPath)
{
    const QString data = qstr(utlDataDir());
    const QString install = qstr(utlInstallDir());
    return (!data.isEmpty() && dirPath.contains(data)) || (!install.isEmpty() && dirPath.contains(install));
}
