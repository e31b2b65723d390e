#pragma once
// The media gallery's backend, the QML object "mediaBackend" behind the
// window "qrc:/PlrMediaGalleryWindow.qml": the per-instance folders of
// recordings and moments, the item model filled by the scan at start-up
// (one ffmpeg probe a video) and by every saved video, the grid's proxy with
// its tabs and pages, the local operations on the videos (check a name,
// rename, delete, play), the side bar's media loader and the video
// account's flags.
//
// One backend a process, made by plrInitMediaGallery during the UI set-up
// and kept until the process ends; it lives on the GUI thread (other threads
// reach it through RecHost::runOnGui). The folders are set once there and
// read from any thread through plrMediaFolders (PlrRecordFiles.h).
//
// The local operations act only on a video of the list: a ".mp4" directly
// in one of the two folders. A rename never replaces a file; a video's
// thumbnail follows it when it has one, and the video moves back when its
// thumbnail cannot follow.
//
// The video account (PlrMediaGalleryAccount.cpp): its sign-in state, the
// channel handle and user info, the channel and watch pages, sign-out here
// and in the other players, and the one token refresh that every portal
// request shares. The portal list and the portal's copies of renamed and
// deleted videos: PlrMediaGalleryPortal.cpp. The uploads:
// PlrMediaGalleryUpload.cpp. Replies come on the cloud
// worker thread; what they change of the backend and its model is handed
// to the GUI thread. Neither token nor the client secret is ever logged.

#include "plr/rec/PlrMediaGalleryModel.h"
#include "plr/rec/PlrRecordFiles.h"
#include "plr/rec/PlrRecordJobs.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The tab the gallery selects when it opens: 0 moments, 1 recordings, 2
// screenshots (the last saved kind).
inline constexpr int PLR_GALLERY_TAB_MOMENTS = 0;
inline constexpr int PLR_GALLERY_TAB_RECORDINGS = 1;
inline constexpr int PLR_GALLERY_TAB_SCREENSHOTS = 2;
int plrGalleryInitialTab();
void plrSetGalleryInitialTab(int tab);

// The answers of isVideoNameValid; the window shows a message for each but 0.
enum PlrVideoNameCheck {
    PLR_VIDEO_NAME_OK = 0,
    PLR_VIDEO_NAME_EMPTY = 1,
    PLR_VIDEO_NAME_BAD_CHARACTER = 2,
    PLR_VIDEO_NAME_RESERVED = 3,
    PLR_VIDEO_NAME_EXISTS = 4,
    PLR_VIDEO_NAME_TOO_LONG = 5, // its file name is longer than the file system takes
};

// What a token refresh came to. NewToken: a new access token is stored and
// committed. Refused: the service said "success" false, or its reply could
// not be read (logged). Expired: the refresh request failed with HTTP 401.
// Failed: it failed otherwise.
enum class PlrTokenRefresh { NewToken, Refused, Expired, Failed };

class MediaGalleryBackend : public QObject {
    Q_OBJECT
    Q_PROPERTY(PlrMediaItemsSortFilterModel* pMediaGalleryViewModel READ mediaGalleryViewModel CONSTANT)
    Q_PROPERTY(int pVisibleItemCount READ visibleItemCount WRITE writeVisibleItemCount NOTIFY
            visibleItemCountChanged)
    Q_PROPERTY(
        int pSelectedTabIndex READ selectedTabIndex WRITE setSelectedTabIndex NOTIFY selectedTabIndexChanged)
    Q_PROPERTY(bool pLoadMoreBtnVisible READ loadMoreBtnVisible WRITE writeLoadMoreBtnVisible NOTIFY
            loadMoreBtnVisibleChanged)
    Q_PROPERTY(bool pCloudFolderBtnVisible READ cloudFolderBtnVisible WRITE writeCloudFolderBtnVisible NOTIFY
            cloudFolderBtnVisibleChanged)
    Q_PROPERTY(bool pIsZintraAccountSignIn READ zintraAccountSignedIn WRITE writeZintraAccountSignIn NOTIFY
            zintraAccountSignInChanged)
    Q_PROPERTY(QStringList pFailedUploads READ failedUploads NOTIFY failedUploadsChanged)

public:
    explicit MediaGalleryBackend(QObject* parent = nullptr);
    ~MediaGalleryBackend() override;

    PlrMediaItemsSortFilterModel* mediaGalleryViewModel() const { return proxy_.get(); }
    PlrMediaGalleryViewModel& itemModel() const { return *items_; }
    int visibleItemCount() const { return paging_.visibleItemCount; }
    int selectedTabIndex() const { return paging_.selectedTab; }
    bool loadMoreBtnVisible() const { return loadMore_; }
    bool cloudFolderBtnVisible() const { return cloudFolderBtnVisible_; }
    bool zintraAccountSignedIn() const { return signedIn_; }
    const PlrGalleryPaging& paging() const { return paging_; }
    // The paths of the videos whose last upload of this run failed, in row
    // order (the window offers them again).
    QStringList failedUploads() const;

    // Property writes from QML: stored, signalled when changed.
    void writeVisibleItemCount(int count);
    void setSelectedTabIndex(int index);
    void writeLoadMoreBtnVisible(bool visible);
    void writeCloudFolderBtnVisible(bool visible);
    void writeZintraAccountSignIn(bool signedIn);
    // Stored and signalled every time.
    void setVisibleItemCount(int count);
    void setLoadMoreBtnVisible(bool visible);
    // Marks or clears a video's failed upload; signals the list when it changed.
    void setUploadFailed(const QString& filePath, bool failed);
    // Recounts the grid's page (after a tab change, a page more, a deletion).
    void refreshFilter();

    // The scan of the two folders into the item model, on this thread:
    // plrListMediaFolders, plrProbeMediaVideos with the probe (asked for
    // only when there are videos), then the items into the model.
    void populateModel();
    // The same scan at start-up without holding the GUI thread: the grid
    // gets its model at once, the folders are listed and probed on a
    // worker thread, and the items join the model on the GUI thread as the
    // probes answer, in batches (one every 200 ms at most, and the rest at
    // the end). Once; scanFinished follows its last items (scanDone is then
    // true).
    void startScan();
    bool scanDone() const { return scanDone_.load(); }
    // The least time between two batches of the scan's items (tests lengthen it).
    void setScanBatchIntervalForTest(int ms) { scanBatchMs_ = ms; }
    // A saved video (path UTF-8) at the top of the list, with the ".jpg" of
    // its stem beside it as thumbnail, else the default picture.
    void addMediaItem(const std::string& path, bool isMoment);
    // The side bar's media loader: on while a moment is processed; off shows
    // "Your moment is saved.".
    void toggleMediaLoaderState(bool state);
    // The video account's sign-in (or sign-out): the account flag and the
    // cloud-folder button.
    void setZintraAccountSignedIn(bool signedIn);
    // Uploads a video (path UTF-8) to the video account and follows it until
    // the portal has published it (PlrMediaGalleryUpload.h); any thread.
    // userInitiated: the user asked for it, so a sign-in may be offered.
    void uploadZintraMoment(const std::string& path, bool isMoment, bool userInitiated);
    // The publication poll of an uploaded video (one a video at a time);
    // nothing while signed out. Any thread.
    void getVideoInfo(const std::string& videoId, bool isMoment);

    // ---- the video account (any thread unless told) ----
    // Renews the access token after a request met HTTP 401: logs
    // expiredText, sends the refresh token and runs then with the outcome,
    // on the cloud worker thread. One refresh at a time: a refresh asked for
    // while one is under way gets that one's outcome. afterFreshToken: the
    // request that met 401 was already the repeat after a new token; no new
    // refresh is sent and then(Expired) runs at once.
    void refreshZintraToken(
        const char* expiredText, bool afterFreshToken, std::function<void(PlrTokenRefresh)> then);
    // Asks for the account's channel handle; openChannel opens the channel
    // page once it is known.
    void getZintraChannelHandle(bool openChannel);
    // Asks for the account's name and e-mail address.
    void getZintraUserInfo();
    // The gallery's part of a browser sign-in whose tokens are stored: the
    // flags on, the channel handle, the user info and a new portal listing.
    void onBrowserSignIn();
    // Another player signed the account out (GUI thread).
    void handleRemoteSignOut();
    // Forgets the portal's videos: the set, the items' upload marks, the
    // moment items (GUI thread; from another thread handed to it).
    void clearCloudState();
    // The portal's video ids as the last listing left them (GUI thread).
    const std::unordered_set<std::string>& cloudVideoIds() const { return cloudVideoIds_; }

    // ---- the portal list and updates ----
    // Lists the channel's portal videos page by page into the set, then
    // clears the upload marks of the items the portal no longer holds; an
    // empty cursor starts a new listing. Signed out, it clears the cloud
    // state instead.
    void getZintraVideoList(const std::string& cursor);
    // The portal's copy of a deleted video goes too (afterFreshToken: see
    // refreshZintraToken).
    void deletePortalVideo(const std::string& videoId, bool afterFreshToken = false);
    // The portal's copy of a renamed video takes the new title.
    void updatePortalTitle(const std::string& videoId, const std::string& title);

    // The container metadata of a video; the recorder's probe unless a test
    // or a benchmark puts its own. The scan calls it on several threads at once.
    using MetadataProbe = std::function<PlrMetadata(const std::string& path)>;
    void setMetadataProbe(MetadataProbe probe) { probe_ = std::move(probe); }

public slots:
    void handleTabSwitch(int tabIndex);
    void playMoments(const QString& videoId);
    void uploadMoments(const QString& filePath, bool isMoment);
    void openZintraChannel();
    void playVideoFile(const QString& fileUrl);
    void setVideoNameEditMode(const QString& filePath, bool mode);
    bool onRenameVideo(const QString& newName, const QString& fileName);
    int isVideoNameValid(const QString& videoName, const QString& fileName);
    void deleteVideoFile(const QString& filePath, const QString& videoId);
    void setSelectedTabIndexOnInit();
    bool isAnyMediaInPublishingState(bool isMoment);
    void updateMaxVisibleItemCount();
    void signOutZintraAccount();
    void onSignInCompleted();

signals:
    void visibleItemCountChanged();
    void selectedTabIndexChanged();
    void loadMoreBtnVisibleChanged();
    void cloudFolderBtnVisibleChanged();
    void zintraAccountSignInChanged();
    void failedUploadsChanged();
    void scanFinished();

private:
    // The path as a video of the list (a ".mp4" item directly in one of the
    // folders); logs and answers false for anything else.
    bool isGalleryVideo(const QString& filePath, const char* operation) const;
    // The probe the scan runs (on its worker threads).
    MetadataProbe probe();
    // Items of the scan into the model (GUI thread): those the worker
    // handed over since the last call.
    void takeScannedItems();
    void addScannedItems(const std::vector<PlrMediaGalleryItem>& batch);
    // The cloud-folder button, set and signalled on the GUI thread.
    void setCloudFolderButton(bool visible);
    // The channel request (afterFreshToken: see refreshZintraToken).
    void requestChannelHandle(bool openChannel, bool afterFreshToken);
    // The list reply of one page (cloud worker thread).
    void onVideoListReply(int error, const std::string& body);

    std::unordered_set<std::string> cloudVideoIds_;
    std::unique_ptr<PlrMediaGalleryViewModel> items_;
    PlrGalleryPaging paging_;
    std::unique_ptr<PlrMediaItemsSortFilterModel> proxy_;
    bool loadMore_ = false;
    bool cloudFolderBtnVisible_ = false;
    bool signedIn_ = false;
    MetadataProbe probe_;
    std::thread scan_; // startScan's worker, joined by the destructor
    std::atomic<bool> scanStop_ { false };
    std::atomic<bool> scanDone_ { false };
    std::mutex scanMutex_; // guards the two below
    std::vector<PlrMediaGalleryItem> scanPending_; // found, not yet in the model
    bool scanEnded_ = false; // the worker has handed over its last item
    int scanBatchMs_ = 200; // GUI thread
};

// The UI set-up's step, before the main window's QML loads: the folders of
// the instance (made when missing), the QML type "MediaGalleryViewModel",
// the backend with its scan, published as "mediaBackend", and the account
// flags from the stored sign-in. 0, or the error of a folder that cannot be
// made or read (logged; the gallery is then empty and the player goes on).
int plrInitMediaGallery(const std::string& instance);
// The backend, or null before plrInitMediaGallery.
MediaGalleryBackend* plrMediaGallery();
// Another process signed the account out: the gallery's sign-out, queued to
// the GUI thread (any thread).
void plrUpdateMediaGalleryOnSignOut();
// The picture of a video without its own thumbnail.
std::filesystem::path plrDefaultVideoThumbnail();

// The scan of the gallery's two folders, in two steps that touch no model
// or window (any thread). The listing: the ".mp4" and ".jpg" files
// directly in either folder, by stem.
struct PlrMediaListing {
    std::unordered_map<std::string, std::string> videos, thumbnails; // stem -> path
};
PlrMediaListing plrListMediaFolders(const PlrMediaFolders& folders);
// The items: one for every video whose comment metadata reads (one probe a
// video, a few at a time; a bad one is logged and left out), its ".jpg" as
// thumbnail, newest first. Blocks until every probe has answered.
std::vector<PlrMediaGalleryItem> plrProbeMediaVideos(
    const PlrMediaListing& listing, const MediaGalleryBackend::MetadataProbe& probe);
// The same items, each handed to found as its probe answers (one call at a
// time, from the probes' threads), unordered; the probes not yet started
// are skipped once *stop is set.
void plrProbeMediaVideosEach(const PlrMediaListing& listing, const MediaGalleryBackend::MetadataProbe& probe,
    const std::function<void(PlrMediaGalleryItem)>& found, const std::atomic<bool>* stop = nullptr);
