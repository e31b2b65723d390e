// The media gallery's backend: the instance's folders, the saved videos'
// thumbnails, the tab it opens on and the account flags.
#include "PlrBackendEnv.h"

#include "plr/rec/PlrMediaGalleryBackend.h"

#include "testkit/KboTest.h"
#include "utl/UtlDirs.h"
#include "xpl/Xproc.h"

#include <filesystem>
#include <string>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrMediaGallery_test {

namespace fs = std::filesystem;

namespace {

} // namespace

TEST(PlrMediaGallery, TheInstancesFoldersAndItsSavedVideos)
{
    if (plrTestInChild())
        return;
    const fs::path home = kboTestMakeDir("home");
    xprocSetEnv("HOME", home.string());
    xprocSetEnv("XDG_CONFIG_HOME", (home / ".config").string());
    PlrBackendEnv env;
    plrGlobals().backend = &env.backend;
    confSetBool("kbo.zintra_signin_completed", true);

    ASSERT_EQ(plrInitMediaGallery("Pie64"), 0);
    const PlrMediaFolders f = plrMediaFolders();
    EXPECT_EQ(f.recordingsDir, utlGetVideosDir() / "KestraBox-Pie64");
    EXPECT_EQ(f.momentsDir, f.recordingsDir / "Moments");
    EXPECT_TRUE(f.recordingsDir.string().starts_with(home.string()));
    EXPECT_TRUE(fs::is_directory(f.momentsDir));
    MediaGalleryBackend* gallery = plrMediaGallery();
    ASSERT_NE(gallery, nullptr);
    // Signed in before: the account's flags are set.
    EXPECT_TRUE(gallery->zintraAccountSignedIn());
    EXPECT_TRUE(gallery->cloudFolderBtnVisible());

    // Newest first; the thumbnail of the same stem, else the default picture.
    kboTestWriteFile(f.recordingsDir / "Recording-1.jpg", "jpg");
    gallery->addMediaItem((f.recordingsDir / "Recording-1.mp4").string(), false);
    gallery->addMediaItem((f.momentsDir / "2024-03-05-140709.mp4").string(), true);
    ASSERT_EQ(gallery->itemCount(), 2);
    const PlrMediaGalleryItemInfo& moment = gallery->items()[0];
    EXPECT_TRUE(moment.isMoment);
    EXPECT_EQ(moment.name.toStdString(), "2024-03-05-140709");
    EXPECT_EQ(moment.thumbnail.toStdString(), "file:///" + plrDefaultVideoThumbnail().string());
    const PlrMediaGalleryItemInfo& recording = gallery->items()[1];
    EXPECT_FALSE(recording.isMoment);
    EXPECT_EQ(recording.thumbnail.toStdString(), "file:///" + (f.recordingsDir / "Recording-1.jpg").string());
    EXPECT_FALSE(recording.synced);
    EXPECT_TRUE(recording.isVisible);

    // Another process signed the account out: the flags follow on the GUI thread.
    plrUpdateMediaGalleryOnSignOut();
    QTRY_VERIFY(!gallery->zintraAccountSignedIn());
    EXPECT_FALSE(gallery->cloudFolderBtnVisible());

    // The gallery opens on the tab of the last saved kind.
    plrSetGalleryInitialTab(PLR_GALLERY_TAB_SCREENSHOTS);
    gallery->setSelectedTabIndexOnInit();
    EXPECT_EQ(gallery->property("pSelectedTabIndex").toInt(), PLR_GALLERY_TAB_SCREENSHOTS);
}

} // namespace PlrMediaGallery_test
