#include "plr/rec/PlrMediaGalleryModel.h"

#include <algorithm>

namespace {

std::string utf8(const QString& text) { return text.toStdString(); }

} // namespace

PlrMediaGalleryViewModel::PlrMediaGalleryViewModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

int PlrMediaGalleryViewModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant PlrMediaGalleryViewModel::data(const QModelIndex& index, int role) const
{
    const PlrMediaGalleryItem item = index.isValid() ? getItemAt(index.row()) : nullptr;
    if (!item)
        return {};
    switch (role) {
    case NameRole:
        return item->name;
    case ThumbnailRole:
        return item->thumbnail;
    case VideoIdRole:
        return item->videoId;
    case CreatedAtRole:
        return item->createdAt;
    case IsMomentRole:
        return item->isMoment;
    case SyncedRole:
        return item->synced;
    case IsVisibleRole:
        return item->isVisible;
    case FilePathRole:
        return item->filePath;
    case IsPublishingRole:
        return item->isPublishing;
    case EditModeRole:
        return item->editMode;
    default:
        return {};
    }
}

bool PlrMediaGalleryViewModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    const PlrMediaGalleryItem item = index.isValid() ? getItemAt(index.row()) : nullptr;
    if (!item)
        return false;
    switch (role) {
    case NameRole:
        item->name = value.toString();
        break;
    case ThumbnailRole:
        item->thumbnail = value.toString();
        break;
    case VideoIdRole:
        item->videoId = value.toString();
        break;
    case IsMomentRole:
        item->isMoment = value.toBool();
        break;
    case SyncedRole:
        item->synced = value.toBool();
        break;
    case IsVisibleRole:
        item->isVisible = value.toBool();
        break;
    case IsPublishingRole:
        item->isPublishing = value.toBool();
        break;
    case EditModeRole:
        item->editMode = value.toBool();
        break;
    default: // the creation time, the path (the key) and unknown roles stay
        break;
    }
    emit dataChanged(index, index, { role });
    return true;
}

QHash<int, QByteArray> PlrMediaGalleryViewModel::roleNames() const
{
    return {
        { NameRole, "name" },
        { ThumbnailRole, "thumbnail" },
        { VideoIdRole, "videoId" },
        { CreatedAtRole, "createdAt" },
        { IsMomentRole, "isMoment" },
        { SyncedRole, "synced" },
        { IsVisibleRole, "isVisible" },
        { FilePathRole, "filePath" },
        { IsPublishingRole, "isPublishing" },
        { EditModeRole, "editMode" },
    };
}

void PlrMediaGalleryViewModel::addItem(const PlrMediaGalleryItem& item, int row)
{
    if (!item)
        return;
    if (row < 0 || row >= rowCount()) {
        addItems({ item });
        return;
    }
    beginInsertRows({}, row, row);
    items_.insert(items_.begin() + row, item);
    endInsertRows();
    rebuildRows();
}

void PlrMediaGalleryViewModel::addItems(const std::vector<PlrMediaGalleryItem>& items)
{
    std::vector<PlrMediaGalleryItem> added;
    for (const PlrMediaGalleryItem& item : items)
        if (item)
            added.push_back(item);
    if (added.empty())
        return;
    const int n = rowCount();
    beginInsertRows({}, n, n + int(added.size()) - 1);
    for (const PlrMediaGalleryItem& item : added) {
        filePathRows_[utf8(item->filePath)] = int(items_.size());
        items_.push_back(item);
    }
    endInsertRows();
}

PlrMediaGalleryItem PlrMediaGalleryViewModel::getItemByFilePath(const QString& filePath) const
{
    const auto it = filePathRows_.find(utf8(filePath));
    return it == filePathRows_.end() ? nullptr : getItemAt(it->second);
}

PlrMediaGalleryItem PlrMediaGalleryViewModel::getItemAt(int row) const
{
    return row >= 0 && row < rowCount() ? items_[static_cast<size_t>(row)] : nullptr;
}

bool PlrMediaGalleryViewModel::hasFilePath(const QString& filePath) const
{
    return filePathRows_.count(utf8(filePath)) != 0;
}

void PlrMediaGalleryViewModel::removeItemByFilePath(const QString& filePath)
{
    const int row = firstRowWhere([&](const PlrMediaGalleryItemInfo& i) { return i.filePath == filePath; });
    if (row < 0)
        return;
    beginRemoveRows({}, row, row);
    items_.erase(items_.begin() + row);
    endRemoveRows();
    rebuildRows();
}

void PlrMediaGalleryViewModel::removeMomentItems()
{
    bool removed = false;
    for (int row = rowCount() - 1; row >= 0; --row) {
        if (!items_[static_cast<size_t>(row)]->isMoment)
            continue;
        beginRemoveRows({}, row, row);
        items_.erase(items_.begin() + row);
        endRemoveRows();
        removed = true;
    }
    if (removed)
        rebuildRows();
}

int PlrMediaGalleryViewModel::updateItemsVisibility(int tabIndex)
{
    int visible = 0;
    for (int row = 0; row < rowCount(); ++row) {
        PlrMediaGalleryItemInfo& item = *items_[static_cast<size_t>(row)];
        item.isVisible = item.isMoment ? tabIndex == 0 : tabIndex == 1;
        visible += item.isVisible ? 1 : 0;
        signalRole(row, IsVisibleRole);
    }
    return visible;
}

void PlrMediaGalleryViewModel::setItemEditMode(const QString& filePath, bool mode)
{
    const int row = firstRowWhere([&](const PlrMediaGalleryItemInfo& i) { return i.filePath == filePath; });
    if (row < 0)
        return;
    items_[static_cast<size_t>(row)]->editMode = mode;
    signalRole(row, EditModeRole);
}

void PlrMediaGalleryViewModel::setItemPublishingState(const QString& filePath, bool state)
{
    const int row = firstRowWhere([&](const PlrMediaGalleryItemInfo& i) { return i.filePath == filePath; });
    if (row < 0)
        return;
    items_[static_cast<size_t>(row)]->isPublishing = state;
    signalRole(row, IsPublishingRole);
}

bool PlrMediaGalleryViewModel::setItemUploadFailed(const QString& filePath, bool failed)
{
    const int row = firstRowWhere([&](const PlrMediaGalleryItemInfo& i) { return i.filePath == filePath; });
    if (row < 0 || items_[static_cast<size_t>(row)]->uploadFailed == failed)
        return false;
    items_[static_cast<size_t>(row)]->uploadFailed = failed;
    return true;
}

void PlrMediaGalleryViewModel::setItemVideoId(const QString& filePath, const QString& videoId)
{
    const int row = firstRowWhere([&](const PlrMediaGalleryItemInfo& i) { return i.filePath == filePath; });
    if (row < 0)
        return;
    items_[static_cast<size_t>(row)]->videoId = videoId;
    signalRole(row, VideoIdRole);
}

void PlrMediaGalleryViewModel::setItemSynced(const QString& videoId)
{
    markSynced(firstRowWhere([&](const PlrMediaGalleryItemInfo& i) { return i.videoId == videoId; }));
}

void PlrMediaGalleryViewModel::setItemSyncedByPath(const QString& filePath)
{
    markSynced(firstRowWhere([&](const PlrMediaGalleryItemInfo& i) { return i.filePath == filePath; }));
}

void PlrMediaGalleryViewModel::markSynced(int row)
{
    if (row < 0)
        return;
    items_[static_cast<size_t>(row)]->synced = true;
    items_[static_cast<size_t>(row)]->isPublishing = false;
    signalRole(row, SyncedRole);
    signalRole(row, IsPublishingRole);
}

void PlrMediaGalleryViewModel::resetSyncStateOfUnlisted(const std::unordered_set<std::string>& cloudVideoIds)
{
    for (int row = 0; row < rowCount(); ++row) {
        PlrMediaGalleryItemInfo& item = *items_[static_cast<size_t>(row)];
        if (cloudVideoIds.count(utf8(item.videoId)))
            continue;
        item.synced = false;
        item.isPublishing = false;
        signalRole(row, SyncedRole);
        signalRole(row, IsPublishingRole);
    }
}

bool PlrMediaGalleryViewModel::isAnyItemPublishing(bool isMoment) const
{
    return firstRowWhere([&](const PlrMediaGalleryItemInfo& i) {
        return i.isPublishing && i.isMoment == isMoment;
    }) >= 0;
}

void PlrMediaGalleryViewModel::renameItem(
    const QString& newName, const QString& newThumbnail, const QString& oldFilePath)
{
    const auto it = filePathRows_.find(utf8(oldFilePath));
    if (it == filePathRows_.end())
        return;
    const int row = it->second;
    // The folder: the path less its file name and the separators before it.
    int cut = static_cast<int>(oldFilePath.lastIndexOf(QLatin1Char('/')));
    cut = std::max(cut, static_cast<int>(oldFilePath.lastIndexOf(QLatin1Char('\\'))));
    int end = cut;
    while (end > 0 && (oldFilePath[end - 1] == QLatin1Char('/') || oldFilePath[end - 1] == QLatin1Char('\\')))
        --end;
    const QString folder = cut < 0 ? QString() : oldFilePath.left(end == 0 ? 1 : end);
    const QString file = newName + QStringLiteral(".mp4");
    QString newPath;
    if (folder.isEmpty())
        newPath = file;
    else if (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\')))
        newPath = folder + file;
    else
        newPath = folder + QLatin1Char('/') + file;
    PlrMediaGalleryItemInfo& item = *items_[static_cast<size_t>(row)];
    item.name = newName;
    item.thumbnail = newThumbnail;
    item.filePath = newPath;
    filePathRows_.erase(it);
    filePathRows_[utf8(newPath)] = row;
    signalRole(row, NameRole);
    signalRole(row, ThumbnailRole);
    signalRole(row, FilePathRole);
}

int PlrMediaGalleryViewModel::firstRowWhere(
    const std::function<bool(const PlrMediaGalleryItemInfo&)>& match) const
{
    for (size_t row = 0; row < items_.size(); ++row)
        if (match(*items_[row]))
            return static_cast<int>(row);
    return -1;
}

void PlrMediaGalleryViewModel::signalRole(int row, int role)
{
    const QModelIndex i = index(row);
    emit dataChanged(i, i, { role });
}

void PlrMediaGalleryViewModel::rebuildRows()
{
    filePathRows_.clear();
    for (size_t row = 0; row < items_.size(); ++row)
        filePathRows_[utf8(items_[row]->filePath)] = static_cast<int>(row);
}

// ---- the proxy ----------------------------------------------------------------------

PlrMediaItemsSortFilterModel::PlrMediaItemsSortFilterModel(PlrGalleryPaging& paging, QObject* parent)
    : QSortFilterProxyModel(parent)
    , paging_(paging)
{
    setDynamicSortFilter(true);
    connect(this, &QSortFilterProxyModel::layoutChanged, this, [this] { acceptBeyondPage_ = true; });
    // A removed item leaves the page (its address may be reused).
    connect(this, &QAbstractProxyModel::sourceModelChanged, this, [this] {
        page_.clear();
        if (!sourceModel())
            return;
        connect(sourceModel(), &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) {
                for (int row = first; row <= last; ++row)
                    if (const PlrMediaGalleryItem item = items() ? items()->getItemAt(row) : nullptr)
                        page_.remove(item.get());
            });
    });
}

PlrMediaGalleryViewModel* PlrMediaItemsSortFilterModel::items() const
{
    return qobject_cast<PlrMediaGalleryViewModel*>(sourceModel());
}

void PlrMediaItemsSortFilterModel::refreshFilter()
{
    acceptBeyondPage_ = false;
    page_.clear();
    const int tab = paging_.selectedTab;
    paging_.shownMomentItems = 0;
    paging_.shownRecordingItems = 0;
    if (paging_.setLoadMore)
        paging_.setLoadMore(paging_.visibleItemCount > 0 && (tab == 0 || tab == 1));
    // The page: the tab's first rows in the item model's order.
    if (PlrMediaGalleryViewModel* model = items())
        for (int row = 0; row < model->rowCount(); ++row)
            takeIntoPage(model->getItemAt(row).get());
    invalidateFilter();
    acceptBeyondPage_ = true;
}

void PlrMediaItemsSortFilterModel::appendItems(const std::vector<PlrMediaGalleryItem>& added)
{
    PlrMediaGalleryViewModel* model = items();
    if (!model)
        return;
    for (const PlrMediaGalleryItem& item : added)
        takeIntoPage(item.get());
    // The dynamic filter judges the new rows as they are inserted: by the
    // page alone, as during a refresh.
    const bool beyondPage = acceptBeyondPage_;
    acceptBeyondPage_ = false;
    model->addItems(added);
    acceptBeyondPage_ = beyondPage;
}

bool PlrMediaItemsSortFilterModel::takeIntoPage(const PlrMediaGalleryItemInfo* item) const
{
    const int tab = paging_.selectedTab;
    if (!item || tab < 0 || tab > 1)
        return false;
    int& shown = tab == 0 ? paging_.shownMomentItems : paging_.shownRecordingItems;
    const int limit = tab == 0 ? paging_.maxMomentItems : paging_.maxRecordingItems;
    if (shown >= limit || item->isMoment != (tab == 0))
        return false;
    page_.insert(item);
    ++shown;
    if (paging_.setLoadMore)
        paging_.setLoadMore(shown < paging_.visibleItemCount);
    return true;
}

bool PlrMediaItemsSortFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex&) const
{
    const int tab = paging_.selectedTab;
    if (tab < 0 || tab > 1)
        return false;
    const PlrMediaGalleryItem item = items() ? items()->getItemAt(sourceRow) : nullptr;
    if (!item)
        return false;
    if (page_.contains(item.get()))
        return true;
    if (!acceptBeyondPage_)
        return false;
    const int shown = tab == 0 ? paging_.shownMomentItems : paging_.shownRecordingItems;
    const int limit = tab == 0 ? paging_.maxMomentItems : paging_.maxRecordingItems;
    if (shown >= limit)
        return true;
    return takeIntoPage(item.get());
}

bool PlrMediaItemsSortFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    PlrMediaGalleryViewModel* model = items();
    const PlrMediaGalleryItem l = model ? model->getItemAt(left.row()) : nullptr;
    const PlrMediaGalleryItem r = model ? model->getItemAt(right.row()) : nullptr;
    if (!l)
        return false;
    if (!r)
        return true;
    return r->createdAt < l->createdAt;
}
