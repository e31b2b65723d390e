/*
 * Finds an instance's videos in two folders, reads each one's kind and upload state from its
 * metadata, shows them by tab and page, and renames, deletes and plays them. plrInitMediaGallery
 * makes the folders and the one backend and starts the scan. Probes run on pool threads, a worker
 * collects their items under scanMutex_, and queued calls carry them in batches to the gallery's
 * own thread, where they join the list. File operations first pass isGalleryVideo, then change the
 * disk and only after that the list, so that the list follows what really happened.
 */
#include "plr/rec/PlrMediaGalleryBackend.h"

#include "plr/rec/PlrScreenRecord.h"
#include "plr/rec/RecHost.h"
#include "plr/rec/RecQmlTables.h"

#include "conf/Conf.h"
#include "ui/Ui.h"
#include "ui/UiOpen.h"
#include "utl/UtlDirs.h"
#include "utl/UtlMisc.h"
#include "xpl/Xerr.h"
#include "xpl/Xfile.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"

#include <QDir>
#include <QFileInfo>
#include <QQmlEngine>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <system_error>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Atomic, so that the tab can be chosen from a thread other than the one that opens the gallery.
std::atomic<int> gInitialTab { PLR_GALLERY_TAB_MOMENTS };
MediaGalleryBackend* gGallery = nullptr; // GUI thread

constexpr int kPageSize = 12;
constexpr int kProbeThreads = 4; // metadata probes at once during the scan

QString fileUrl(const fs::path& path)
{
    return QStringLiteral("file:///") + QString::fromStdString(path.string());
}

fs::path toPath(const QString& text) { return fs::path(text.toStdString()); }

// Moves from to to unless to exists (then EEXIST): never replaces a file.
std::error_code renameNoReplace(const fs::path& from, const fs::path& to)
{
    // Zero is success; any other result is taken as an errno number, which is why the generic
    // category fits.
    const int err = xfileRenameNoReplace(from.string(), to.string());
    return err ? std::error_code(err, std::generic_category()) : std::error_code();
}

// The "comment" metadata of a video: {"mode": ..., "uploadStatus": ...,
// "videoId": ...}; "mode" is required, every member read is a string.
struct VideoComment {
    // The defaults describe a full recording that was never uploaded.
    bool isMoment = false;
    bool synced = false;
    std::string videoId;
};

// A missing member throws only when it is required and otherwise reads as empty. A member of
// another type throws in both cases.
std::string stringMember(const boost::json::object& o, const char* key, bool required)
{
    const boost::json::value* v = o.if_contains(key);
    if (!v) {
        if (required)
            throw std::runtime_error(std::string("no \"") + key + "\"");
        return {};
    }
    if (!v->is_string())
        throw std::runtime_error(std::string("\"") + key + "\" is not a string");
    return std::string(v->as_string());
}

// Throws on anything it cannot read, and the scan then leaves the video out of the list.
// {"mode":"moments","uploadStatus":"true","videoId":"v1"} gives a synced moment with id v1;
// {"mode":"fullRecording"} gives an unsynced recording. A bare JSON true as uploadStatus is no
// string and throws.
VideoComment parseComment(const PlrMetadata& metadata)
{
    const auto it = metadata.find("comment");
    if (it == metadata.end() || it->second.empty())
        throw std::runtime_error("no comment");
    boost::system::error_code ec;
    const boost::json::value v = xjsonParse(it->second, ec);
    if (ec)
        throw std::runtime_error("the comment is not JSON: " + ec.message());
    if (!v.is_object())
        throw std::runtime_error("the comment is not a JSON object");
    const boost::json::object& o = v.as_object();
    VideoComment c;
    // Any mode other than "moments" counts as a full recording.
    c.isMoment = stringMember(o, "mode", true) == "moments";
    c.synced = stringMember(o, "uploadStatus", false) == "true";
    c.videoId = stringMember(o, "videoId", false);
    return c;
}

} // namespace

int plrGalleryInitialTab() { return gInitialTab.load(); }

void plrSetGalleryInitialTab(int tab) { gInitialTab = tab; }

fs::path plrDefaultVideoThumbnail() { return utlDataDir() / "Client" / "Assets" / "VideoThumbnail.png"; }

MediaGalleryBackend::MediaGalleryBackend(QObject* parent)
    : QObject(parent)
    , items_(std::make_unique<PlrMediaGalleryViewModel>())
    , proxy_(std::make_unique<PlrMediaItemsSortFilterModel>(paging_))
{
    // Capturing this is fine for the callback's whole life, as the paging is a member of this
    // object.
    paging_.setLoadMore = [this](bool visible) { setLoadMoreBtnVisible(visible); };
    // QML must not take the models for its own.
    QQmlEngine::setObjectOwnership(items_.get(), QQmlEngine::CppOwnership);
    QQmlEngine::setObjectOwnership(proxy_.get(), QQmlEngine::CppOwnership);
}

MediaGalleryBackend::~MediaGalleryBackend()
{
    // The scan's probes still to come are skipped; the running ones end by themselves.
    scanStop_ = true;
    // A std::thread destroyed while joinable ends the process, and the worker still uses the mutex
    // and the pending list of this object. The stop flag is set before, so that the wait covers
    // the running probes only.
    if (scan_.joinable())
        scan_.join();
    // The proxy goes first: it reads the item model and the paging.
    proxy_.reset();
}

// ---- properties ------------------------------------------------------------------

void MediaGalleryBackend::writeVisibleItemCount(int count)
{
    // An equal value stops here, so that a two-way binding comes to rest. setVisibleItemCount
    // itself announces in every case.
    if (count != paging_.visibleItemCount)
        setVisibleItemCount(count);
}

void MediaGalleryBackend::setSelectedTabIndex(int index)
{
    // Stores the index only; the recount of visible items and the new filtering happen in
    // handleTabSwitch.
    if (index == paging_.selectedTab)
        return;
    paging_.selectedTab = index;
    emit selectedTabIndexChanged();
}

void MediaGalleryBackend::writeLoadMoreBtnVisible(bool visible)
{
    if (visible != loadMore_)
        setLoadMoreBtnVisible(visible);
}

void MediaGalleryBackend::writeCloudFolderBtnVisible(bool visible)
{
    if (visible == cloudFolderBtnVisible_)
        return;
    cloudFolderBtnVisible_ = visible;
    emit cloudFolderBtnVisibleChanged();
}

void MediaGalleryBackend::writeZintraAccountSignIn(bool signedIn)
{
    if (signedIn == signedIn_)
        return;
    signedIn_ = signedIn;
    emit zintraAccountSignInChanged();
}

void MediaGalleryBackend::setVisibleItemCount(int count)
{
    paging_.visibleItemCount = count;
    emit visibleItemCountChanged();
}

void MediaGalleryBackend::setLoadMoreBtnVisible(bool visible)
{
    loadMore_ = visible;
    emit loadMoreBtnVisibleChanged();
}

QStringList MediaGalleryBackend::failedUploads() const
{
    QStringList paths;
    // A row may give a null item, which is passed over.
    for (int row = 0; row < items_->rowCount(); ++row)
        if (const PlrMediaGalleryItem item = items_->getItemAt(row); item->uploadFailed)
            paths.append(item->filePath);
    return paths;
}

void MediaGalleryBackend::setUploadFailed(const QString& filePath, bool failed)
{
    if (items_->setItemUploadFailed(filePath, failed))
        emit failedUploadsChanged();
}

void MediaGalleryBackend::refreshFilter() { proxy_->refreshFilter(); }

// ---- tabs and pages -------------------------------------------------------------

void MediaGalleryBackend::handleTabSwitch(int tabIndex)
{
    // The range test relies on the tab numbers being consecutive, with the moments lowest and the
    // screenshots highest.
    if (tabIndex < PLR_GALLERY_TAB_MOMENTS || tabIndex > PLR_GALLERY_TAB_SCREENSHOTS) {
        XLOGE(XLOG_MOD_PLR, "{}: no tab {}", __func__, tabIndex);
        return;
    }
    // The order counts: the items and the paging are brought to the new tab first, and the filter,
    // which reads the paging, runs last. Filtering earlier would use the old tab.
    setVisibleItemCount(items_->updateItemsVisibility(tabIndex));
    paging_.selectedTab = tabIndex;
    emit selectedTabIndexChanged();
    refreshFilter();
}

void MediaGalleryBackend::setSelectedTabIndexOnInit() { handleTabSwitch(plrGalleryInitialTab()); }

bool MediaGalleryBackend::isAnyMediaInPublishingState(bool isMoment)
{
    return items_->isAnyItemPublishing(isMoment);
}

void MediaGalleryBackend::updateMaxVisibleItemCount()
{
    // Adds one page to the limit of the current tab, for instance from 12 to 24. The two limits
    // are separate, so a tab keeps its pages while another is shown; on the screenshots tab
    // neither grows.
    if (paging_.selectedTab == PLR_GALLERY_TAB_MOMENTS)
        paging_.maxMomentItems += kPageSize;
    else if (paging_.selectedTab == PLR_GALLERY_TAB_RECORDINGS)
        paging_.maxRecordingItems += kPageSize;
    refreshFilter();
}

// ---- the scan and new videos -------------------------------------------------------

MediaGalleryBackend::MetadataProbe MediaGalleryBackend::probe()
{
    // A probe set beforehand takes the place of the recorder.
    if (probe_)
        return probe_;
    // The recorder is made (once) on this thread, not on a probe's.
    PlrScreenRecord* recorder = recHost().recorder();
    if (!recorder)
        return [](const std::string&) -> PlrMetadata {
            throw std::runtime_error("no recorder to read the metadata");
        };
    return [recorder](const std::string& path) { return recorder->getVideoMetadata(path); };
}

PlrMediaListing plrListMediaFolders(const PlrMediaFolders& folders)
{
    // Both maps are keyed by the file name without its extension, which is how "a.mp4" finds its
    // picture "a.jpg".
    PlrMediaListing listing;
    auto& [videos, thumbnails] = listing;
    for (const fs::path& folder : { folders.recordingsDir, folders.momentsDir }) {
        if (folder.empty())
            continue;
        std::error_code ec;
        fs::directory_iterator it(folder, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            // Kept apart from ec, which ends the loop: an entry whose status cannot be read is
            // only skipped.
            std::error_code statusError;
            if (!it->is_regular_file(statusError))
                continue;
            const fs::path& p = it->path();
            // The extension is compared with its case, so "A.MP4" is not listed.
            if (p.extension() == ".mp4")
                videos[p.stem().string()] = p.string();
            else if (p.extension() == ".jpg")
                thumbnails[p.stem().string()] = p.string();
        }
        if (ec)
            XLOGE(XLOG_MOD_PLR, "{}: cannot read {}: {}", "populateModel", plrLogText(folder), ec.message());
    }
    return listing;
}

void plrProbeMediaVideosEach(const PlrMediaListing& listing, const MediaGalleryBackend::MetadataProbe& probe,
    const std::function<void(PlrMediaGalleryItem)>& found, const std::atomic<bool>* stop)
{
    // References, not a structured binding: the probes' lambda below uses
    // them, which not every compiler takes of a binding.
    const auto& videos = listing.videos;
    const auto& thumbnails = listing.thumbnails;
    // The jobs hold references to the elements of this vector, so it must not change until the
    // pool is done.
    std::vector<std::pair<std::string, std::string>> todo(videos.begin(), videos.end());
    std::mutex foundMutex;
    std::atomic<int> listed { 0 };
    // The probes (one ffmpeg run each) run a few at a time.
    QThreadPool pool;
    // Between 1 and 4 jobs at once: a single core gives 1, eight cores give 4.
    pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 1, kProbeThreads));
    for (const auto& entry : todo)
        pool.start([&, &stem = entry.first, &path = entry.second] {
            // Tested once, as the job starts: after a stop the queued jobs return at once. The
            // pointer is null for callers that never stop.
            if (stop && stop->load())
                return;
            auto item = std::make_shared<PlrMediaGalleryItemInfo>();
            // No exception may leave a pool job, as that would end the process. A video that
            // cannot be probed costs only its own entry.
            try {
                const VideoComment comment = parseComment(probe(path));
                item->isMoment = comment.isMoment;
                item->synced = comment.synced;
                item->videoId = QString::fromStdString(comment.videoId);
            } catch (const std::exception& e) {
                XLOGE(XLOG_MOD_PLR, "{} : Failed to create media gallery item, exc {}", "populateModel",
                    plrLogText(path) + ": " + e.what());
                return;
            }
            item->name = QString::fromStdString(stem);
            item->isVisible = true;
            item->filePath = QString::fromStdString(path);
            item->createdAt = QFileInfo(item->filePath).birthTime();
            // Not every file system records a creation time. Such a video gets the present time
            // and so sorts among the newest.
            if (!item->createdAt.isValid())
                item->createdAt = QDateTime::currentDateTime();
            // Only a lookup, so the jobs can share the map without a lock.
            const auto thumb = thumbnails.find(stem);
            item->thumbnail
                = fileUrl(thumb != thumbnails.end() ? fs::path(thumb->second) : plrDefaultVideoThumbnail());
            ++listed;
            // Makes sure that found runs for one item at a time, so callers may fill a plain
            // vector in it. The order is that in which the probes finish, not that of the listing.
            std::lock_guard lock(foundMutex);
            found(std::move(item));
        });
    // The jobs use locals and arguments of this function by reference, so it must not return
    // before the last one ends. The count logged next is final only now.
    pool.waitForDone();
    XLOGI(XLOG_MOD_PLR, "{}: {} of {} videos listed", "populateModel", listed.load(), videos.size());
}

std::vector<PlrMediaGalleryItem> plrProbeMediaVideos(
    const PlrMediaListing& listing, const MediaGalleryBackend::MetadataProbe& probe)
{
    std::vector<PlrMediaGalleryItem> found;
    plrProbeMediaVideosEach(
        listing, probe, [&](PlrMediaGalleryItem item) { found.push_back(std::move(item)); });
    // Newest first, so that each tab's first page holds its newest videos
    // (by path where two are as new: the same order every time).
    std::stable_sort(
        found.begin(), found.end(), [](const PlrMediaGalleryItem& a, const PlrMediaGalleryItem& b) {
            return b->createdAt < a->createdAt || (b->createdAt == a->createdAt && a->filePath < b->filePath);
        });
    return found;
}

// The blocking counterpart of startScan: it returns only when each video has been probed. An empty
// probe is passed when there are no videos, as nothing would call it.
void MediaGalleryBackend::populateModel()
{
    const PlrMediaListing listing = plrListMediaFolders(plrMediaFolders());
    // The probe is asked for (the recorder made) on this thread, and only
    // when there are videos.
    items_->addItems(plrProbeMediaVideos(listing, listing.videos.empty() ? MetadataProbe() : probe()));
    // Attached after the fill, so that the proxy takes over the complete list in one step.
    // startScan has to attach it before, because its items come later.
    proxy_->setSourceModel(items_.get());
    proxy_->sort(0, Qt::AscendingOrder);
}

void MediaGalleryBackend::startScan()
{
    // The scan runs once. The thread stays joinable until the destructor joins it, and scanDone_
    // covers the runs that needed no thread.
    if (scan_.joinable() || scanDone_.load())
        return;
    proxy_->setSourceModel(items_.get());
    proxy_->sort(0, Qt::AscendingOrder);
    // The listing is one read of two folders; the probes are what takes
    // long. The recorder behind the probe is made here, on the GUI thread,
    // and only when there are videos.
    PlrMediaListing listing = plrListMediaFolders(plrMediaFolders());
    if (listing.videos.empty()) {
        XLOGI(XLOG_MOD_PLR, "{}: {} of {} videos listed", "populateModel", 0, 0);
        scanDone_ = true;
        // Emitted before startScan returns, so a handler must be connected by then to hear it.
        emit scanFinished();
        return;
    }
    MetadataProbe scanProbe = probe();
    // The worker hands its items over through scanPending_ and reaches this
    // object only through queued calls, which Qt drops once it is gone (the
    // destructor ends and joins the worker first). The GUI thread takes
    // them in batches, one at most every scanBatchMs_ and one at the end:
    // a batch joins the list in one insertion, and the grid filters its
    // rows alone and sorts them in, so that a batch costs the GUI thread a
    // filter of its own rows, not of the whole list.
    const auto post = [this](std::vector<PlrMediaGalleryItem> items, bool last) {
        bool waiting;
        {
            std::lock_guard lock(scanMutex_);
            // Only the item that finds the list empty schedules a take. If A, B and C finish
            // shortly after each other, A queues the call, B and C just join the list, and one
            // batch takes all three.
            waiting = !scanPending_.empty(); // a batch is due
            for (PlrMediaGalleryItem& item : items)
                scanPending_.push_back(std::move(item));
            // Set under the same lock as the items, so that whoever sees the end also has the last
            // of them.
            scanEnded_ = scanEnded_ || last;
            if (waiting && !last)
                return;
        }
        // post runs on pool and worker threads. The queued call moves to the thread of this
        // object, whose event loop the timer needs. The last post skips the timer, so the end of
        // the scan does not wait for a batch to fall due.
        QMetaObject::invokeMethod(
            this,
            [this, last] {
                if (last)
                    takeScannedItems();
                else
                    QTimer::singleShot(scanBatchMs_, this, [this] { takeScannedItems(); });
            },
            Qt::QueuedConnection);
    };
    try {
        // The listing, the probe and post are copied into the thread, since startScan returns
        // while the thread still uses them.
        scan_ = std::thread([listing, scanProbe, post, this] {
            plrProbeMediaVideosEach(
                listing, scanProbe, [&](PlrMediaGalleryItem item) { post({ std::move(item) }, false); },
                &scanStop_);
            // Comes after the probing has returned, hence after the last item. After a stop it is
            // called as well.
            post({}, true);
        });
    } catch (const std::system_error& e) {
        XLOGE(XLOG_MOD_PLR, "{}: no thread for the scan ({}): it runs here", "startScan", e.what());
        // Blocks this thread until the probing is done. The items come sorted, newest first, and
        // still reach the list through the queued call.
        post(plrProbeMediaVideos(listing, scanProbe), true);
    }
}

void MediaGalleryBackend::takeScannedItems()
{
    std::vector<PlrMediaGalleryItem> items;
    bool ended;
    {
        std::lock_guard lock(scanMutex_);
        // Swapping keeps the lock short, so that probes need not wait while the list is updated.
        // It also leaves the pending list empty, which makes the next item schedule a new batch.
        items.swap(scanPending_);
        ended = scanEnded_;
    }
    addScannedItems(items);
    // A timer can still fire after the last take. It then finds no items, and the exchange keeps
    // scanFinished from being emitted a second time.
    if (ended && !scanDone_.exchange(true))
        emit scanFinished();
}

void MediaGalleryBackend::addScannedItems(const std::vector<PlrMediaGalleryItem>& batch)
{
    std::vector<PlrMediaGalleryItem> fresh;
    for (const PlrMediaGalleryItem& item : batch) {
        // A video saved meanwhile is in the list already.
        if (item && !items_->hasFilePath(item->filePath))
            fresh.push_back(item);
    }
    // Nothing new means no insertion at all, as Qt's models cannot announce an empty range of
    // rows.
    if (fresh.empty())
        return;
    proxy_->appendItems(fresh);
}

void MediaGalleryBackend::addMediaItem(const std::string& path, bool isMoment)
{
    const fs::path p(path);
    // The picture is looked for beside the video: "clip.mp4" takes "clip.jpg", and the default
    // picture when there is none.
    fs::path thumbnail = p.parent_path() / (p.stem().string() + ".jpg");
    std::error_code ec;
    if (!fs::exists(thumbnail, ec))
        thumbnail = plrDefaultVideoThumbnail();
    auto item = std::make_shared<PlrMediaGalleryItemInfo>();
    // The kind comes from the caller; no metadata is read here, so a new video shows without
    // waiting for a probe.
    item->isMoment = isMoment;
    item->name = QString::fromStdString(p.stem().string());
    item->synced = false;
    item->thumbnail = fileUrl(thumbnail);
    item->isVisible = true;
    item->filePath = QString::fromStdString(path);
    item->createdAt = QDateTime::currentDateTime();
    // Inserted at the front, as the newest video.
    items_->addItem(item, 0);
    XLOGI(XLOG_MOD_PLR, "{}: {} ({})", __func__, plrLogText(path), isMoment ? "moment" : "recording");
}

// ---- local operations ----------------------------------------------------------------

bool MediaGalleryBackend::isGalleryVideo(const QString& filePath, const char* operation) const
{
    const PlrMediaFolders folders = plrMediaFolders();
    const fs::path p = toPath(filePath);
    // Compared as text, without asking the disk: "v/./Moments" equals "v/Moments". The video must
    // lie directly in one of the folders, not deeper.
    const fs::path parent = p.parent_path().lexically_normal();
    // Without this test a bare "a.mp4", whose parent is empty, would match the empty folders that
    // stand there while none have been set.
    const bool inFolder = !folders.recordingsDir.empty()
        && (parent == folders.recordingsDir.lexically_normal()
            || parent == folders.momentsDir.lexically_normal());
    if (items_->hasFilePath(filePath) && p.extension() == ".mp4" && inFolder)
        return true;
    XLOGE(XLOG_MOD_PLR, "{}: refused: {} is no video of the gallery", operation, plrLogText(filePath));
    return false;
}

// The first test that fails gives the result. The tests of the text come before the one that needs
// the disk.
int MediaGalleryBackend::isVideoNameValid(const QString& videoName, const QString& fileName)
{
    if (videoName.isEmpty())
        return PLR_VIDEO_NAME_EMPTY;
    // The length limit below counts UTF-8 bytes, not characters. With a NAME_MAX of 255, 251 bytes
    // pass and 252 do not, and an "é" uses up two.
    const std::string name = videoName.toStdString();
    for (const std::string& reserved : utlGetReservedFileNames())
        if (videoName.compare(QString::fromStdString(reserved), Qt::CaseInsensitive) == 0)
            return PLR_VIDEO_NAME_RESERVED;
    // The separators are in this set, so the name cannot lead out of the video's folder when it is
    // joined to it below.
    if (name.find_first_of("<>\\/|?*:\"") != std::string::npos)
        return PLR_VIDEO_NAME_BAD_CHARACTER;
    // The video's file and its thumbnail's are the name and 4 bytes more.
    if (name.size() + 4 > NAME_MAX)
        return PLR_VIDEO_NAME_TOO_LONG;
    std::error_code ec;
    // Only the video's file is looked for; a picture in the way shows up during the rename. The
    // video's present name counts as taken too.
    const bool exists = fs::exists(toPath(fileName).parent_path() / (name + ".mp4"), ec);
    // The file system may allow less than NAME_MAX, and says so only when asked.
    if (ec == std::errc::filename_too_long)
        return PLR_VIDEO_NAME_TOO_LONG;
    if (ec) {
        // Not knowing counts as taken: a rename never replaces a file.
        XLOGE(XLOG_MOD_PLR, "{}: cannot test {}: {}", __func__, plrLogText(name), ec.message());
        return PLR_VIDEO_NAME_EXISTS;
    }
    return exists ? PLR_VIDEO_NAME_EXISTS : PLR_VIDEO_NAME_OK;
}

// Moves the video first and its thumbnail second, and takes the first step back if the second
// fails. The list is changed after the disk, and the title on the portal last, for synced videos
// only.
bool MediaGalleryBackend::onRenameVideo(const QString& newName, const QString& fileName)
{
    if (!isGalleryVideo(fileName, __func__))
        return false;
    if (const int check = isVideoNameValid(newName, fileName); check != PLR_VIDEO_NAME_OK) {
        XLOGE(XLOG_MOD_PLR, "{}: the name {} is refused ({})", __func__, plrLogText(newName), check);
        return false;
    }
    const fs::path oldVideo = toPath(fileName);
    const fs::path folder = oldVideo.parent_path();
    const std::string name = newName.toStdString();
    const fs::path newVideo = folder / (name + ".mp4");
    const fs::path newThumbnail = folder / (name + ".jpg");
    const fs::path oldThumbnail = folder / (oldVideo.stem().string() + ".jpg");
    // A video may have no thumbnail of its own: it keeps the picture it shows.
    std::error_code statusError;
    // symlink_status does not follow links, so a link whose target is gone still counts as a
    // thumbnail and moves along with the video.
    const bool hasThumbnail
        = fs::symlink_status(oldThumbnail, statusError).type() != fs::file_type::not_found;
    // Looked up by the old path, hence before the item is renamed. The item exists, as
    // isGalleryVideo has just found it.
    QString thumbnail = items_->getItemByFilePath(fileName)->thumbnail;
    // A file that took the new name after the test above is not overwritten: the rename fails and
    // nothing has changed.
    if (const std::error_code ec = renameNoReplace(oldVideo, newVideo)) {
        XLOGE(XLOG_MOD_PLR, "Failed to rename video file {}, error_code {}", plrLogText(newVideo),
            ec.message());
        return false;
    }
    if (hasThumbnail) {
        if (const std::error_code ec = renameNoReplace(oldThumbnail, newThumbnail)) {
            XLOGE(XLOG_MOD_PLR, "Failed to rename video thumbnail file {}, error_code {}",
                plrLogText(newThumbnail), ec.message());
            // For instance, a leftover "new.jpg" stops the thumbnail, and the video goes back to
            // "old.mp4". The result is false even if that fails too and the video keeps the new
            // name.
            if (const std::error_code back = renameNoReplace(newVideo, oldVideo)) {
                // The video keeps its new name: the list follows the disk.
                XLOGE(XLOG_MOD_PLR, "{}: cannot move {} back: {}", __func__, plrLogText(newVideo),
                    back.message());
                items_->renameItem(newName, fileUrl(plrDefaultVideoThumbnail()), fileName);
            }
            return false;
        }
        thumbnail = fileUrl(newThumbnail);
    }
    items_->renameItem(newName, thumbnail, fileName);
    // Found by the new path, which renameItem has given it.
    const PlrMediaGalleryItem item = items_->getItemByFilePath(QString::fromStdString(newVideo.string()));
    if (item && item->synced)
        updatePortalTitle(item->videoId.toStdString(), name);
    return true;
}

void MediaGalleryBackend::deleteVideoFile(const QString& filePath, const QString& videoId)
{
    XLOGI(XLOG_MOD_PLR, "in deleteVideoFile, filepath: {} and id: {}", plrLogText(filePath),
        plrLogText(videoId));
    // Either argument may be empty: a path alone deletes the local video, an id alone the one on
    // the portal. A refused path or a failed removal returns before the portal is touched.
    if (!filePath.isEmpty()) {
        if (!isGalleryVideo(filePath, __func__))
            return;
        const fs::path video = toPath(filePath);
        // A video already gone still leaves its thumbnail and its item.
        std::error_code ec;
        if (fs::exists(video, ec))
            fs::remove(video, ec);
        // Covers the test and the removal. The item stays in the list, as its file is still there.
        if (ec) {
            XLOGE(XLOG_MOD_PLR, "File {} not removed, Error code {}", plrLogText(video), ec.message());
            return;
        }
        fs::path thumbnail = video;
        thumbnail.replace_extension(".jpg");
        if (fs::exists(thumbnail, ec))
            fs::remove(thumbnail, ec);
        // A thumbnail left behind is only worth a warning, since the video itself is gone.
        if (ec)
            XLOGW(XLOG_MOD_PLR, "File {} not removed, Error code {}", plrLogText(thumbnail), ec.message());
        const PlrMediaGalleryItem item = items_->getItemByFilePath(filePath);
        // Read before the item leaves the list, because the visible count must drop only for an
        // item that was part of it.
        const bool wasVisible = item && item->isVisible;
        items_->removeItemByFilePath(filePath);
        if (wasVisible)
            setVisibleItemCount(std::max(0, paging_.visibleItemCount - 1));
        refreshFilter();
    }
    if (!videoId.isEmpty())
        deletePortalVideo(videoId.toStdString());
}

void MediaGalleryBackend::playVideoFile(const QString& fileUrl)
{
    if (!isGalleryVideo(fileUrl, __func__))
        return;
    const QString path = QDir::cleanPath(fileUrl);
    XLOGI(XLOG_MOD_PLR, "launching video : {}", plrLogText(path));
    // The answer may come after this method has returned, so the lambda keeps its own copy of the
    // file name.
    uiOpenExternally(QUrl::fromLocalFile(path), [name = QFileInfo(path).fileName()](bool opened) {
        if (!opened)
            recGalleryShowNotice(recHost().tr("No video player could open %1.").arg(name));
    });
}

void MediaGalleryBackend::setVideoNameEditMode(const QString& filePath, bool mode)
{
    items_->setItemEditMode(filePath, mode);
}

// ---- the side bar and the account -------------------------------------------------

void MediaGalleryBackend::toggleMediaLoaderState(bool state)
{
    recSidebarToggleMediaLoaderState(state, recHost().tr("Your moment is saved."));
}

// ---- set-up -----------------------------------------------------------------------------

int plrInitMediaGallery(const std::string& instance)
{
    int err = 0;
    const fs::path videos = utlGetVideosDir();
    if (videos.empty()) {
        XLOGE(XLOG_MOD_PLR, "{}: the user has no Videos folder", __func__);
        // The error is kept for the caller, but the set-up goes on: QML gets its backend in any
        // case.
        err = XERR_NOENT;
    } else {
        PlrMediaFolders folders;
        folders.recordingsDir = videos / ("KestraBox-" + instance);
        folders.momentsDir = folders.recordingsDir / "Moments";
        for (const fs::path& folder : { folders.recordingsDir, folders.momentsDir }) {
            std::error_code ec;
            if (!fs::is_directory(folder, ec))
                fs::create_directories(folder, ec);
            // create_directories overwrites what the test before it left in ec, so a folder that
            // was missing and has just been made is no error.
            if (ec) {
                XLOGE(
                    XLOG_MOD_PLR, "{}: create_directory {}: {}", __func__, plrLogText(folder), ec.message());
                err = ec.value();
                break;
            }
        }
        // The folders are set only when both exist. Otherwise the file operations refuse each
        // path. This has to come before startScan, which reads them.
        if (!err) {
            plrSetMediaFolders(folders);
            XLOGI(XLOG_MOD_PLR, "{}: recordings in {}", __func__, plrLogText(folders.recordingsDir));
        }
    }
    qmlRegisterType<PlrMediaGalleryViewModel>("MediaGalleryViewModel", 1, 0, "MediaGalleryViewModel");
    // A second call keeps the backend and its list and starts no new scan.
    if (!gGallery) {
        gGallery = new MediaGalleryBackend; // lives as long as the process
        // Without its folders the gallery stays empty; the player goes on.
        // The scan runs on a worker: the set-up never waits for its probes.
        gGallery->startScan();
    }
    uiSetContextProperty(QStringLiteral("mediaBackend"), gGallery);
    if (recHost().momentsSignedIn())
        gGallery->setZintraAccountSignedIn(true);
    return err;
}

MediaGalleryBackend* plrMediaGallery() { return gGallery; }

void plrUpdateMediaGalleryOnSignOut()
{
    XLOGI(XLOG_MOD_PLR, "{}", "plrUpdateMediaGalleryOnSignOut");
    recHost().runOnGui(true, [] {
        // Looked up inside the call, as the pointer belongs to the GUI thread. It is null until
        // plrInitMediaGallery has run, and then there is nothing to update.
        if (MediaGalleryBackend* gallery = plrMediaGallery())
            gallery->handleRemoteSignOut();
    });
}
