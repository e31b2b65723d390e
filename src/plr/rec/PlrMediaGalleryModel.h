#pragma once
// The media gallery's list: one shared record a video
// (PlrMediaGalleryItemInfo), the list model that keeps them in row order
// (PlrMediaGalleryViewModel) and the proxy the window's grid shows
// (PlrMediaItemsSortFilterModel: the selected tab's videos, newest first, a
// page of 12 at a time).
//
// Paths only: nothing here touches the file system. Everything runs on the
// GUI thread; there is no lock.

#include <QAbstractListModel>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// One video of the gallery, always held through a shared pointer.
struct PlrMediaGalleryItemInfo {
    QString name; // file name without ".mp4"; shown under the thumbnail
    QString thumbnail; // "file:///" + the picture's path
    QString videoId; // the portal's id; empty until uploaded
    QString filePath; // the ".mp4"; the item's key
    QDateTime createdAt; // orders the gallery, newest first
    bool isMoment = false;
    bool synced = false; // uploaded and published on the portal
    bool isVisible = false; // belongs to the selected tab
    bool isPublishing = false; // an upload runs
    bool editMode = false; // the name editor is open
    // Its last upload of this run failed: offered again. No role shows it;
    // the window reads the backend's failed uploads.
    bool uploadFailed = false;
};
using PlrMediaGalleryItem = std::shared_ptr<PlrMediaGalleryItemInfo>;

class PlrMediaGalleryViewModel : public QAbstractListModel {
    Q_OBJECT

public:
    // The roles are the plain numbers 0 to 9 ("name" shares Qt's display role).
    enum Role {
        NameRole = 0,
        ThumbnailRole,
        VideoIdRole,
        CreatedAtRole,
        IsMomentRole,
        SyncedRole,
        IsVisibleRole,
        FilePathRole,
        IsPublishingRole,
        EditModeRole,
    };

    explicit PlrMediaGalleryViewModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // Roles 0-2 as text, 4-6, 8 and 9 as bool; 3, 7 and any other role
    // change nothing. Always signals the role and answers true for a valid
    // index.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QHash<int, QByteArray> roleNames() const override;

    // Row -1 appends, any other row inserts before it (0: on top).
    void addItem(const PlrMediaGalleryItem& item, int row);
    // Appends the items in one insertion.
    void addItems(const std::vector<PlrMediaGalleryItem>& items);
    // The item of a path in the model (null for any other path).
    PlrMediaGalleryItem getItemByFilePath(const QString& filePath) const;
    // The item of a row, null past the end.
    PlrMediaGalleryItem getItemAt(int row) const;
    bool hasFilePath(const QString& filePath) const;
    void removeItemByFilePath(const QString& filePath);
    void removeMomentItems();
    // Marks the items of a tab (0 moments, 1 recordings, 2 none) visible;
    // how many are.
    int updateItemsVisibility(int tabIndex);
    void setItemEditMode(const QString& filePath, bool mode);
    void setItemPublishingState(const QString& filePath, bool state);
    // The first item with that path; no role signals it. Whether it changed.
    bool setItemUploadFailed(const QString& filePath, bool failed);
    void setItemVideoId(const QString& filePath, const QString& videoId);
    void setItemSynced(const QString& videoId);
    // The same for the item of a path.
    void setItemSyncedByPath(const QString& filePath);
    void resetSyncStateOfUnlisted(const std::unordered_set<std::string>& cloudVideoIds);
    bool isAnyItemPublishing(bool isMoment) const;
    // The video and its thumbnail already carry the new name on disk: the
    // row of oldFilePath takes the name, the thumbnail and the path in the
    // same folder (joined with "/").
    void renameItem(const QString& newName, const QString& newThumbnail, const QString& oldFilePath);

    // Where each path's row is (tests check it against the rows).
    const std::unordered_map<std::string, int>& filePathRows() const { return filePathRows_; }

private:
    int firstRowWhere(const std::function<bool(const PlrMediaGalleryItemInfo&)>& match) const;
    // The row's item is synced and no longer publishing (-1: none).
    void markSynced(int row);
    void signalRole(int row, int role);
    void rebuildRows();

    std::vector<PlrMediaGalleryItem> items_;
    std::unordered_map<std::string, int> filePathRows_; // UTF-8 path -> row
};

// The grid's paging, owned by the gallery backend and read by its proxy.
struct PlrGalleryPaging {
    int selectedTab = 0;
    int visibleItemCount = 0; // items of the selected tab
    int maxMomentItems = 12;
    int maxRecordingItems = 12;
    int shownMomentItems = 0;
    int shownRecordingItems = 0;
    // The load-more flag's setter (it emits its signal every time).
    std::function<void(bool)> setLoadMore;
};

class PlrMediaItemsSortFilterModel : public QSortFilterProxyModel {
    Q_OBJECT

public:
    explicit PlrMediaItemsSortFilterModel(PlrGalleryPaging& paging, QObject* parent = nullptr);

    // Recounts the selected tab's page: the first rows of the tab in the
    // item model's order, up to its page limit; "Load more" while the tab
    // has more.
    void refreshFilter();
    // Appends items to the item model (the source) as a refresh would show
    // them: they come after every row there, so those of the selected tab
    // join the page while it is not full, in their order, and the others
    // stay out. Only the new rows are filtered; the rows shown stay.
    void appendItems(const std::vector<PlrMediaGalleryItem>& items);

protected:
    // During a refresh: a row of the page. Afterwards, a new or changed row
    // of the selected tab joins a page that is not full; once the page is
    // full any row shows (the window sizes rows of the other tab to nothing)
    // until the next refresh brings the grid back to the page.
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    // Newest first under the ascending sort.
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    PlrMediaGalleryViewModel* items() const;
    // Counts the row into the selected tab's page when it is of the tab.
    bool takeIntoPage(const PlrMediaGalleryItemInfo* item) const;

    PlrGalleryPaging& paging_;
    bool acceptBeyondPage_ = false;
    mutable QSet<const PlrMediaGalleryItemInfo*> page_;
};
