// The media gallery's list model and the grid's proxy, each under Qt's
// model tester: roles and setters, the path map kept in step with the rows,
// renames, and the backend's tabs and pages of 12 over the proxy (newest
// first, "Load more", a video added while the page is full).

#include "plr/rec/PlrMediaGalleryBackend.h"

#include "testkit/KboTest.h"
#include "utl/UtlDirs.h"
#include "xpl/Xreg.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrMediaGalleryModel_test {

namespace {

using Model = PlrMediaGalleryViewModel;

const QDateTime kT0(QDate(2026, 3, 5), QTime(14, 0));

PlrMediaGalleryItem makeItem(const QString& path, bool isMoment, int minute = 0, const QString& videoId = {})
{
    auto item = std::make_shared<PlrMediaGalleryItemInfo>();
    item->filePath = path;
    item->name = path.section('/', -1).section('.', 0, 0);
    item->isMoment = isMoment;
    item->createdAt = kT0.addSecs(60 * minute);
    item->videoId = videoId;
    item->isVisible = true;
    return item;
}

// Every row's path maps to its row, and nothing else is in the map.
void expectRowsMapped(const Model& m)
{
    EXPECT_EQ(m.filePathRows().size(), static_cast<size_t>(m.rowCount()));
    for (int r = 0; r < m.rowCount(); ++r) {
        const auto it = m.filePathRows().find(m.getItemAt(r)->filePath.toStdString());
        ASSERT_NE(it, m.filePathRows().end()) << r;
        EXPECT_EQ(it->second, r);
    }
}

std::vector<std::string> paths(const Model& m)
{
    std::vector<std::string> out;
    for (int r = 0; r < m.rowCount(); ++r)
        out.push_back(m.getItemAt(r)->filePath.toStdString());
    return out;
}

class PlrMediaGalleryModelTest : public ::testing::Test {
protected:
    Model model;
    QAbstractItemModelTester tester { &model, QAbstractItemModelTester::FailureReportingMode::Fatal };
};

} // namespace

TEST_F(PlrMediaGalleryModelTest, AnEmptyModelAnswersNothingAndSignalsNothing)
{
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_FALSE(model.isAnyItemPublishing(true));
    EXPECT_FALSE(model.isAnyItemPublishing(false));
    model.removeMomentItems();
    model.removeItemByFilePath("/v/none.mp4");
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(model.getItemAt(0), nullptr);
    EXPECT_EQ(model.updateItemsVisibility(0), 0);
}

TEST_F(PlrMediaGalleryModelTest, RolesReadAndWriteTheirFieldsButNeverTheTimeOrThePath)
{
    model.addItem(makeItem("/v/a.mp4", true), -1);
    const QModelIndex i = model.index(0);
    const QHash<int, QByteArray> names = model.roleNames();
    const char* const expected[] = { "name", "thumbnail", "videoId", "createdAt", "isMoment", "synced",
        "isVisible", "filePath", "isPublishing", "editMode" };
    ASSERT_EQ(names.size(), 10);
    for (int role = 0; role < 10; ++role)
        EXPECT_EQ(names.value(role), expected[role]) << role;
    // Role 0 is Qt's display role.
    EXPECT_EQ(model.data(i, Qt::DisplayRole).toString(), "a");
    EXPECT_EQ(model.data(i, Model::CreatedAtRole).toDateTime(), kT0);
    // Every role outside 0 to 9 is nothing, a failed upload's too.
    model.getItemAt(0)->uploadFailed = true;
    for (const int role : { -1, 10, 11, int(Qt::UserRole) })
        EXPECT_FALSE(model.data(i, role).isValid()) << role;
    model.getItemAt(0)->uploadFailed = false;
    EXPECT_FALSE(model.data(QModelIndex(), 0).isValid());
    EXPECT_EQ(model.rowCount(i), 0); // a valid parent has no rows

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    struct Case {
        int role;
        QVariant value;
    };
    const Case cases[] = { { Model::NameRole, "b" }, { Model::ThumbnailRole, "file:///t.jpg" },
        { Model::VideoIdRole, "vid" }, { Model::IsMomentRole, false }, { Model::SyncedRole, true },
        { Model::IsVisibleRole, false }, { Model::IsPublishingRole, true }, { Model::EditModeRole, true } };
    for (const Case& c : cases) {
        EXPECT_TRUE(model.setData(i, c.value, c.role)) << c.role;
        EXPECT_EQ(model.data(i, c.role), c.value) << c.role;
    }
    // The time, the path and unknown roles stay, and still announce their role.
    EXPECT_TRUE(model.setData(i, "/elsewhere.mp4", Model::FilePathRole));
    EXPECT_TRUE(model.setData(i, kT0.addDays(1), Model::CreatedAtRole));
    EXPECT_TRUE(model.setData(i, true, 10));
    EXPECT_EQ(model.data(i, Model::FilePathRole).toString(), "/v/a.mp4");
    EXPECT_EQ(model.data(i, Model::CreatedAtRole).toDateTime(), kT0);
    EXPECT_FALSE(model.getItemAt(0)->uploadFailed);
    ASSERT_EQ(changed.count(), 11);
    EXPECT_EQ(changed.at(8).at(2).value<QVector<int>>(), QVector<int> { Model::FilePathRole });
    EXPECT_EQ(changed.at(10).at(2).value<QVector<int>>(), QVector<int> { 10 });
    EXPECT_FALSE(model.setData(QModelIndex(), "x", Model::NameRole));
}

TEST_F(PlrMediaGalleryModelTest, InsertionsAndRemovalsKeepThePathMapInStep)
{
    for (const char* p : { "/v/a.mp4", "/v/b.mp4", "/v/c.mp4" })
        model.addItem(makeItem(p, false), -1);
    model.addItem(makeItem("/v/m/new.mp4", true), 0);
    EXPECT_EQ(
        paths(model), (std::vector<std::string> { "/v/m/new.mp4", "/v/a.mp4", "/v/b.mp4", "/v/c.mp4" }));
    expectRowsMapped(model);
    model.addItem(makeItem("/v/mid.mp4", false), 2);
    EXPECT_EQ(model.getItemAt(2)->filePath, "/v/mid.mp4");
    expectRowsMapped(model);

    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    model.removeItemByFilePath("/v/none.mp4");
    EXPECT_EQ(removed.count(), 0);
    model.removeItemByFilePath("/v/a.mp4");
    EXPECT_EQ(removed.count(), 1);
    expectRowsMapped(model);
    model.addItem(makeItem("/v/m/second.mp4", true), -1);
    model.removeMomentItems();
    EXPECT_EQ(paths(model), (std::vector<std::string> { "/v/mid.mp4", "/v/b.mp4", "/v/c.mp4" }));
    EXPECT_EQ(removed.count(), 3); // one removal a moment
    expectRowsMapped(model);
}

TEST_F(PlrMediaGalleryModelTest, VisibilityFollowsTheTabAndSettersChangeTheFirstMatchOnly)
{
    model.addItem(makeItem("/v/m1.mp4", true, 0, "shared"), -1);
    model.addItem(makeItem("/v/r1.mp4", false, 1, "shared"), -1);
    model.addItem(makeItem("/v/r2.mp4", false, 2, "own"), -1);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    EXPECT_EQ(model.updateItemsVisibility(2), 0);
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(model.updateItemsVisibility(1), 2);
    EXPECT_FALSE(model.getItemAt(0)->isVisible);
    EXPECT_TRUE(model.getItemAt(1)->isVisible);
    EXPECT_EQ(model.updateItemsVisibility(0), 1);

    model.setItemSynced("shared");
    EXPECT_TRUE(model.getItemAt(0)->synced);
    EXPECT_FALSE(model.getItemAt(1)->synced);

    model.setItemPublishingState("/v/r2.mp4", true);
    EXPECT_TRUE(model.isAnyItemPublishing(false));
    EXPECT_FALSE(model.isAnyItemPublishing(true)); // only a recording publishes
    model.setItemEditMode("/v/r1.mp4", true);
    EXPECT_TRUE(model.getItemAt(1)->editMode);
    model.setItemVideoId("/v/r1.mp4", "new");
    EXPECT_EQ(model.getItemAt(1)->videoId, "new");
    changed.clear();
    model.setItemEditMode("/v/none.mp4", true);
    model.setItemSynced("none");
    EXPECT_EQ(changed.count(), 0);

    // Portal ids: an item not listed loses synced and publishing.
    model.getItemAt(2)->synced = true;
    model.resetSyncStateOfUnlisted({ "own" });
    EXPECT_FALSE(model.getItemAt(0)->synced);
    EXPECT_TRUE(model.getItemAt(2)->synced);
    EXPECT_TRUE(model.getItemAt(2)->isPublishing);
    model.resetSyncStateOfUnlisted({});
    for (int r = 0; r < 3; ++r) {
        EXPECT_FALSE(model.getItemAt(r)->synced);
        EXPECT_FALSE(model.getItemAt(r)->isPublishing);
    }
}

TEST_F(PlrMediaGalleryModelTest, ARenameKeepsTheRowAndJoinsTheNewNameToTheOldFolder)
{
    model.addItem(makeItem("D:/v/first.mp4", false), -1);
    model.addItem(makeItem("D:/v/old.mp4", false), -1);
    model.addItem(makeItem("C:\\w\\win.mp4", false), -1);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.renameItem("clip", "file:///D:/v/clip.jpg", "D:/v/old.mp4");
    const PlrMediaGalleryItem item = model.getItemByFilePath("D:/v/clip.mp4");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item, model.getItemAt(1));
    EXPECT_EQ(item->name, "clip");
    EXPECT_EQ(item->thumbnail, "file:///D:/v/clip.jpg");
    EXPECT_EQ(model.getItemByFilePath("D:/v/old.mp4"), nullptr);
    ASSERT_EQ(changed.count(), 3); // name, thumbnail, path
    EXPECT_EQ(changed.at(0).at(2).value<QVector<int>>(), QVector<int> { Model::NameRole });
    EXPECT_EQ(changed.at(2).at(2).value<QVector<int>>(), QVector<int> { Model::FilePathRole });
    // A backslash counts as a separator; the folder keeps its own.
    model.renameItem("linux", "file:///x.jpg", "C:\\w\\win.mp4");
    EXPECT_EQ(model.getItemAt(2)->filePath, "C:\\w/linux.mp4");
    expectRowsMapped(model);
}

// ---- the backend's tabs and pages over the proxy ---------------------------------------

namespace {

class PlrMediaGalleryPagingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A data directory for the default thumbnail.
        ASSERT_TRUE(xregWriteString(
            XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_DATA_DIR, kboTestMakeDir("data").string()));
        utlResetDirCachesForTest();
        plrSetMediaFolders({}); // no folders: the scan lists nothing
        gallery.populateModel();
    }
    // n moments (minutes 0..n-1) and m recordings (minutes 100..), appended.
    void add(int moments, int recordings)
    {
        for (int i = 0; i < moments; ++i)
            items().addItem(makeItem(QString("/v/m/%1.mp4").arg(i), true, i), -1);
        for (int i = 0; i < recordings; ++i)
            items().addItem(makeItem(QString("/v/r%1.mp4").arg(i), false, 100 + i), -1);
    }
    PlrMediaGalleryViewModel& items() { return gallery.itemModel(); }
    PlrMediaItemsSortFilterModel& grid() { return *gallery.mediaGalleryViewModel(); }
    int rows() { return grid().rowCount(); }
    bool loadMore() { return gallery.property("pLoadMoreBtnVisible").toBool(); }
    // The grid's rows are newest first.
    void expectNewestFirst()
    {
        for (int r = 1; r < rows(); ++r)
            EXPECT_GE(grid().index(r - 1, 0).data(Model::CreatedAtRole).toDateTime(),
                grid().index(r, 0).data(Model::CreatedAtRole).toDateTime())
                << r;
    }

    MediaGalleryBackend gallery;
    QAbstractItemModelTester tester { gallery.mediaGalleryViewModel(),
        QAbstractItemModelTester::FailureReportingMode::Fatal };
};

} // namespace

TEST_F(PlrMediaGalleryPagingTest, ThirtyMomentsShowAPageOfTwelveAtATime)
{
    add(30, 5);
    gallery.handleTabSwitch(PLR_GALLERY_TAB_MOMENTS);
    EXPECT_EQ(gallery.property("pVisibleItemCount").toInt(), 30);
    EXPECT_EQ(rows(), 12);
    EXPECT_TRUE(loadMore());
    expectNewestFirst();
    gallery.updateMaxVisibleItemCount();
    EXPECT_EQ(rows(), 24);
    EXPECT_TRUE(loadMore());
    gallery.updateMaxVisibleItemCount();
    EXPECT_EQ(rows(), 30);
    EXPECT_FALSE(loadMore());
    expectNewestFirst();
    // The first rows of the tab in the item model's order are the page.
    gallery.handleTabSwitch(PLR_GALLERY_TAB_RECORDINGS);
    EXPECT_EQ(rows(), 5);
    EXPECT_FALSE(loadMore());
    for (int r = 0; r < rows(); ++r)
        EXPECT_FALSE(grid().index(r, 0).data(Model::IsMomentRole).toBool());
    // The limits only grow: back on moments all 30 show.
    gallery.handleTabSwitch(PLR_GALLERY_TAB_MOMENTS);
    EXPECT_EQ(rows(), 30);
}

TEST_F(PlrMediaGalleryPagingTest, ExactlyAPageHasNoLoadMoreAndScreenshotsShowNothing)
{
    add(12, 1);
    gallery.handleTabSwitch(PLR_GALLERY_TAB_MOMENTS);
    EXPECT_EQ(rows(), 12);
    EXPECT_FALSE(loadMore()); // 12 < 12 is false

    gallery.handleTabSwitch(PLR_GALLERY_TAB_SCREENSHOTS);
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(gallery.visibleItemCount(), 0);
    EXPECT_FALSE(loadMore());
    QSignalSpy refreshed(&gallery, &MediaGalleryBackend::loadMoreBtnVisibleChanged);
    gallery.updateMaxVisibleItemCount();
    EXPECT_EQ(gallery.paging().maxMomentItems, 12);
    EXPECT_EQ(gallery.paging().maxRecordingItems, 12);
    EXPECT_GE(refreshed.count(), 1); // the filter still ran
    // A tab that does not exist is refused.
    gallery.handleTabSwitch(3);
    EXPECT_EQ(gallery.selectedTabIndex(), PLR_GALLERY_TAB_SCREENSHOTS);
}

TEST_F(PlrMediaGalleryPagingTest, AVideoAddedOnAFullPageShowsUntilTheNextRefresh)
{
    add(20, 0);
    gallery.handleTabSwitch(PLR_GALLERY_TAB_MOMENTS);
    ASSERT_EQ(rows(), 12);
    gallery.addMediaItem("/v/m/newest.mp4", true);
    EXPECT_EQ(rows(), 13);
    EXPECT_EQ(grid().index(0, 0).data(Model::FilePathRole).toString(), "/v/m/newest.mp4");
    EXPECT_EQ(gallery.visibleItemCount(), 20); // the next tab selection counts it
    gallery.handleTabSwitch(PLR_GALLERY_TAB_MOMENTS);
    EXPECT_EQ(gallery.visibleItemCount(), 21);
    EXPECT_EQ(rows(), 12);
    // The newest item sits first in the item model, so it is in the page.
    EXPECT_EQ(grid().index(0, 0).data(Model::FilePathRole).toString(), "/v/m/newest.mp4");

    // On a page that is not full a new video of the tab joins it once.
    gallery.handleTabSwitch(PLR_GALLERY_TAB_RECORDINGS);
    ASSERT_EQ(rows(), 0);
    gallery.addMediaItem("/v/rec.mp4", false);
    gallery.addMediaItem("/v/m/other.mp4", true);
    EXPECT_EQ(rows(), 1);
    items().setItemEditMode("/v/rec.mp4", true); // a changed row is not counted twice
    EXPECT_EQ(gallery.paging().shownRecordingItems, 1);
}

// The grid's rows, top to bottom, as paths.
std::vector<std::string> gridPaths(const MediaGalleryBackend& g)
{
    std::vector<std::string> out;
    const PlrMediaItemsSortFilterModel& grid = *g.mediaGalleryViewModel();
    for (int r = 0; r < grid.rowCount(); ++r)
        out.push_back(grid.index(r, 0).data(Model::FilePathRole).toString().toStdString());
    return out;
}

// The scan's items join the end of the list in batches, and only they are
// filtered: after each batch the grid shows what a refresh of the whole list
// shows (the tab's first rows in the list's order, up to the page, newest
// first), and so does the load-more flag.
TEST_F(PlrMediaGalleryPagingTest, BatchesAtTheEndShowWhatARefreshOfTheWholeListShows)
{
    for (const int tab : { PLR_GALLERY_TAB_MOMENTS, PLR_GALLERY_TAB_RECORDINGS }) {
        MediaGalleryBackend appended, refreshed;
        QAbstractItemModelTester checked { appended.mediaGalleryViewModel(),
            QAbstractItemModelTester::FailureReportingMode::Fatal };
        // Each gets its own copy of an item: both mark their items visible.
        int n = 0;
        const auto batch = [&](int size, std::vector<PlrMediaGalleryItem>* copy) {
            std::vector<PlrMediaGalleryItem> out;
            for (int i = 0; i < size; ++i, ++n) {
                // Two moments a recording; each newer or older than the
                // rows shown, no two of the same minute (17 and 41 are
                // coprime).
                const QString path = QString("/v/%1.mp4").arg(n);
                out.push_back(makeItem(path, n % 3 != 0, (n * 17) % 41));
                copy->push_back(makeItem(path, n % 3 != 0, (n * 17) % 41));
            }
            return out;
        };
        for (MediaGalleryBackend* g : { &appended, &refreshed })
            g->populateModel();
        std::vector<PlrMediaGalleryItem> copy;
        for (const PlrMediaGalleryItem& item : batch(2, &copy))
            appended.itemModel().addItem(item, -1);
        refreshed.itemModel().addItems(copy);
        appended.handleTabSwitch(tab);
        refreshed.handleTabSwitch(tab);
        for (const int size : { 1, 7, 20, 10 }) {
            copy.clear();
            appended.mediaGalleryViewModel()->appendItems(batch(size, &copy));
            refreshed.itemModel().addItems(copy);
            refreshed.refreshFilter();
            ASSERT_EQ(gridPaths(appended), gridPaths(refreshed)) << "tab " << tab << ", " << n << " items";
            EXPECT_EQ(appended.loadMoreBtnVisible(), refreshed.loadMoreBtnVisible()) << n;
        }
        // 40 items, 13 recordings: a full page of either kind.
        ASSERT_EQ(gridPaths(appended).size(), 12u) << tab;
        const PlrMediaItemsSortFilterModel& grid = *appended.mediaGalleryViewModel();
        for (int r = 0; r < grid.rowCount(); ++r) {
            EXPECT_EQ(grid.index(r, 0).data(Model::IsMomentRole).toBool(), tab == PLR_GALLERY_TAB_MOMENTS)
                << r;
            if (r > 0) {
                EXPECT_GT(grid.index(r - 1, 0).data(Model::CreatedAtRole).toDateTime(),
                    grid.index(r, 0).data(Model::CreatedAtRole).toDateTime())
                    << r;
            }
        }
    }
}

TEST_F(PlrMediaGalleryPagingTest, SettersSignalAsTheirKindSaysAndPublishingIsPerKind)
{
    add(2, 2);
    QSignalSpy loadMoreSpy(&gallery, &MediaGalleryBackend::loadMoreBtnVisibleChanged);
    QSignalSpy countSpy(&gallery, &MediaGalleryBackend::visibleItemCountChanged);
    QSignalSpy tabSpy(&gallery, &MediaGalleryBackend::selectedTabIndexChanged);
    gallery.setLoadMoreBtnVisible(gallery.loadMoreBtnVisible());
    gallery.setVisibleItemCount(gallery.visibleItemCount());
    EXPECT_EQ(loadMoreSpy.count(), 1); // also when unchanged
    EXPECT_EQ(countSpy.count(), 1);
    // Writes from QML signal a change only.
    gallery.setProperty("pSelectedTabIndex", 0);
    EXPECT_EQ(tabSpy.count(), 0);
    gallery.setProperty("pSelectedTabIndex", 1);
    EXPECT_EQ(tabSpy.count(), 1);
    QSignalSpy accountSpy(&gallery, &MediaGalleryBackend::zintraAccountSignInChanged);
    gallery.setProperty("pIsZintraAccountSignIn", true);
    gallery.setProperty("pIsZintraAccountSignIn", true);
    EXPECT_EQ(accountSpy.count(), 1);

    items().setItemPublishingState("/v/r0.mp4", true);
    EXPECT_FALSE(gallery.isAnyMediaInPublishingState(true));
    EXPECT_TRUE(gallery.isAnyMediaInPublishingState(false));

    // The window opens on the tab of the last saved kind.
    plrSetGalleryInitialTab(PLR_GALLERY_TAB_RECORDINGS);
    gallery.setSelectedTabIndexOnInit();
    EXPECT_EQ(gallery.selectedTabIndex(), PLR_GALLERY_TAB_RECORDINGS);
    EXPECT_EQ(gallery.visibleItemCount(), 2);
    plrSetGalleryInitialTab(PLR_GALLERY_TAB_MOMENTS);
}

} // namespace PlrMediaGalleryModel_test
