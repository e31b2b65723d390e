#pragma once
// The media gallery's backend, the QML object "mediaBackend": the
// per-instance folders of recordings and moments, the gallery's selected
// tab, its list of saved videos, the side bar's media loader and the video
// account's signed-in flag.
//
// One backend a process, made by plrInitMediaGallery during the UI set-up
// and kept until the process ends; it lives on the GUI thread (other threads
// reach it through plrRunOnGui). The folders are set once there and read
// from any thread through plrMediaFolders.
//
// Not built yet: the gallery window with its item model, the folder scan at
// start-up (one ffmpeg probe a file), the local operations and the uploads
// to the video account.

#include <QDateTime>
#include <QObject>
#include <QString>

#include <filesystem>
#include <string>
#include <vector>

// The instance's recordings folder (the user's Videos folder +
// "/KestraBox-" + instance) and its "Moments" subfolder; empty until the
// gallery is set up.
struct PlrMediaFolders {
    std::filesystem::path recordingsDir;
    std::filesystem::path momentsDir;
};
PlrMediaFolders plrMediaFolders();
// plrInitMediaGallery sets them; tests put their own.
void plrSetMediaFolders(PlrMediaFolders folders);

// The tab the gallery selects when it opens: 0 moments, 1 recordings, 2
// screenshots (the last saved kind).
inline constexpr int PLR_GALLERY_TAB_MOMENTS = 0;
inline constexpr int PLR_GALLERY_TAB_RECORDINGS = 1;
inline constexpr int PLR_GALLERY_TAB_SCREENSHOTS = 2;
int plrGalleryInitialTab();
void plrSetGalleryInitialTab(int tab);

// One saved video of the gallery.
struct PlrMediaGalleryItemInfo {
    QString name; // the file's stem
    QString filePath;
    QString thumbnail; // "file:///" + the picture's path
    QString videoId; // the portal's id once uploaded
    QDateTime createdAt;
    bool isMoment = false;
    bool synced = false;
    bool isVisible = true;
};

class MediaGalleryBackend : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        int pSelectedTabIndex READ selectedTabIndex WRITE setSelectedTabIndex NOTIFY selectedTabIndexChanged)
    Q_PROPERTY(bool pZintraAccountSignedIn READ zintraAccountSignedIn NOTIFY zintraAccountSignInChanged)
    Q_PROPERTY(bool pCloudFolderBtnVisible READ cloudFolderBtnVisible NOTIFY cloudFolderBtnVisibleChanged)
    Q_PROPERTY(int pItemCount READ itemCount NOTIFY itemsChanged)

public:
    explicit MediaGalleryBackend(QObject* parent = nullptr);

    int selectedTabIndex() const { return mSelectedTabIndex; }
    void setSelectedTabIndex(int index);
    bool zintraAccountSignedIn() const { return mSignedIn; }
    bool cloudFolderBtnVisible() const { return mCloudFolderBtnVisible; }
    int itemCount() const { return static_cast<int>(mItems.size()); }
    const std::vector<PlrMediaGalleryItemInfo>& items() const { return mItems; }

    // A saved video (path UTF-8) at the top of the list, with the ".jpg" of
    // its stem beside it as thumbnail, else the default picture.
    void addMediaItem(const std::string& path, bool isMoment);
    // The side bar's media loader: on while a moment is processed; off shows
    // "Your moment is saved.".
    Q_INVOKABLE void toggleMediaLoaderState(bool state);
    // The video account's sign-in (or sign-out): the account flag and the
    // cloud-folder button.
    void setZintraAccountSignedIn(bool signedIn);
    // The sign-in's success dialog was shown: kbo.zintra_signin_completed.
    Q_INVOKABLE void onSignInCompleted();
    // Selects the tab of the last saved kind (the window calls it as it opens).
    Q_INVOKABLE void setSelectedTabIndexOnInit();

signals:
    void selectedTabIndexChanged();
    void zintraAccountSignInChanged();
    void cloudFolderBtnVisibleChanged();
    void itemsChanged();

private:
    int mSelectedTabIndex = PLR_GALLERY_TAB_MOMENTS;
    bool mSignedIn = false;
    bool mCloudFolderBtnVisible = false;
    std::vector<PlrMediaGalleryItemInfo> mItems; // newest first
};

// The UI set-up's step: the folders of the instance (made when missing), the
// backend, published as "mediaBackend"; the account flag from the stored
// sign-in. 0, or the error of a folder that cannot be made (logged; the
// player goes on without recordings).
int plrInitMediaGallery(const std::string& instance);
// The backend, or null before plrInitMediaGallery.
MediaGalleryBackend* plrMediaGallery();
// Another process signed the account out: the gallery's flags, on the GUI thread.
void plrUpdateMediaGalleryOnSignOut();
// The picture of a video without its own thumbnail.
std::filesystem::path plrDefaultVideoThumbnail();
