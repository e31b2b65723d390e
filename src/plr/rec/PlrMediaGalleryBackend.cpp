#include "plr/rec/PlrMediaGalleryBackend.h"

#include "plr/rec/RecHost.h"
#include "plr/rec/RecQmlTables.h"

#include "conf/Conf.h"
#include "ui/Ui.h"
#include "utl/UtlDirs.h"
#include "xpl/Xerr.h"
#include "xpl/Xlog.h"

#include <atomic>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::mutex gFoldersMutex;
PlrMediaFolders gFolders;
std::atomic<int> gInitialTab { PLR_GALLERY_TAB_MOMENTS };
MediaGalleryBackend* gGallery = nullptr; // GUI thread

QString fileUrl(const fs::path& path)
{
    return QStringLiteral("file:///") + QString::fromStdString(path.string());
}

} // namespace

PlrMediaFolders plrMediaFolders()
{
    std::lock_guard lock(gFoldersMutex);
    return gFolders;
}

void plrSetMediaFolders(PlrMediaFolders folders)
{
    std::lock_guard lock(gFoldersMutex);
    gFolders = std::move(folders);
}

int plrGalleryInitialTab() { return gInitialTab.load(); }

void plrSetGalleryInitialTab(int tab) { gInitialTab = tab; }

fs::path plrDefaultVideoThumbnail() { return utlDataDir() / "Client" / "Assets" / "VideoThumbnail.png"; }

MediaGalleryBackend::MediaGalleryBackend(QObject* parent)
    : QObject(parent)
{
}

void MediaGalleryBackend::setSelectedTabIndex(int index)
{
    if (index == mSelectedTabIndex)
        return;
    mSelectedTabIndex = index;
    emit selectedTabIndexChanged();
}

void MediaGalleryBackend::setSelectedTabIndexOnInit() { setSelectedTabIndex(plrGalleryInitialTab()); }

void MediaGalleryBackend::addMediaItem(const std::string& path, bool isMoment)
{
    const fs::path p(path);
    fs::path thumbnail = p.parent_path() / (p.stem().string() + ".jpg");
    std::error_code ec;
    if (!fs::exists(thumbnail, ec))
        thumbnail = plrDefaultVideoThumbnail();
    PlrMediaGalleryItemInfo item;
    item.isMoment = isMoment;
    item.name = QString::fromStdString(p.stem().string());
    item.thumbnail = fileUrl(thumbnail);
    item.filePath = QString::fromStdString(path);
    item.createdAt = QDateTime::currentDateTime();
    mItems.insert(mItems.begin(), std::move(item));
    XLOGI(XLOG_MOD_PLR, "{}: {} ({})", __func__, path, isMoment ? "moment" : "recording");
    emit itemsChanged();
}

void MediaGalleryBackend::toggleMediaLoaderState(bool state)
{
    recSidebarToggleMediaLoaderState(state, recHost().tr("Your moment is saved."));
}

void MediaGalleryBackend::setZintraAccountSignedIn(bool signedIn)
{
    mSignedIn = signedIn;
    mCloudFolderBtnVisible = signedIn;
    emit zintraAccountSignInChanged();
    emit cloudFolderBtnVisibleChanged();
}

void MediaGalleryBackend::onSignInCompleted()
{
    confSetBool("kbo.zintra_signin_completed", true);
    confCommit();
}

int plrInitMediaGallery(const std::string& instance)
{
    const fs::path videos = utlGetVideosDir();
    if (videos.empty()) {
        XLOGE(XLOG_MOD_PLR, "{}: the user has no Videos folder", __func__);
        return XERR_NOENT;
    }
    PlrMediaFolders folders;
    folders.recordingsDir = videos / ("KestraBox-" + instance);
    folders.momentsDir = folders.recordingsDir / "Moments";
    for (const fs::path& folder : { folders.recordingsDir, folders.momentsDir }) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) {
            XLOGE(XLOG_MOD_PLR, "{}: create_directory {}: {}", __func__, folder.string(), ec.message());
            return ec.value();
        }
    }
    plrSetMediaFolders(folders);
    if (!gGallery)
        gGallery = new MediaGalleryBackend; // lives as long as the process
    uiSetContextProperty(QStringLiteral("mediaBackend"), gGallery);
    if (recHost().momentsSignedIn())
        gGallery->setZintraAccountSignedIn(true);
    XLOGI(XLOG_MOD_PLR, "{}: recordings in {}", __func__, folders.recordingsDir.string());
    return 0;
}

MediaGalleryBackend* plrMediaGallery() { return gGallery; }

void plrUpdateMediaGalleryOnSignOut()
{
    recHost().runOnGui(true, [] {
        if (MediaGalleryBackend* gallery = plrMediaGallery())
            gallery->setZintraAccountSignedIn(false);
    });
}
