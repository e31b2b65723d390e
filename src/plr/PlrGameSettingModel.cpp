/*
 * Holds a list of apps with a full-screen flag each and serves it to a view through roles.
 * populate copies the rows from the app cache, so edits change only this copy until
 * toFullScreenMap hands the flags out. Edits by the view and by setFullScreen both pass through
 * setData, which announces each of them.
 */
#include "plr/PlrGameSettingModel.h"

#include "appc/Appc.h"

#include <algorithm>

int PlrGameSettingModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(mRows.size());
}

QVariant PlrGameSettingModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const Row& r = mRows[static_cast<size_t>(index.row())];
    switch (role) {
    case AppPkg:
        return QString::fromStdString(r.package);
    case AppLabel:
        return QString::fromStdString(r.label);
    case IconFileName:
        return QString::fromStdString(r.iconFileName);
    case IsFullScreen:
        return r.fullScreen;
    default:
        return {};
    }
}

bool PlrGameSettingModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Refuses the other roles and rows out of range, so nothing is written or announced for them.
    if (role != IsFullScreen || !index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return false;
    Row& r = mRows[static_cast<size_t>(index.row())];
    r.fullScreen = value.toBool();
    emit dataChanged(index, index, { IsFullScreen });
    return true;
}

QHash<int, QByteArray> PlrGameSettingModel::roleNames() const
{
    return { { AppPkg, "appPkg" }, { AppLabel, "appLabel" }, { IconFileName, "iconFileName" },
        { IsFullScreen, "isFullScreen" } };
}

void PlrGameSettingModel::populate(const std::shared_ptr<AppcInstance>& cache)
{
    // Built aside, so the old rows stay valid for the view until the reset begins. Without a cache
    // the list ends up empty.
    std::vector<Row> rows;
    if (cache) {
        for (const auto& [package, app] : cache->allAppInfo()) {
            if (app.isHomeApp)
                continue;
            rows.push_back({ package, app.appLabel, app.iconPath.string(), app.isFullScreen });
        }
    }
    // Labels differing only in case, such as "Mail" and "mail", count as equal; the stable sort
    // then keeps them in the cache's order.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return QString::fromStdString(a.label).compare(QString::fromStdString(b.label), Qt::CaseInsensitive)
            < 0;
    });
    beginResetModel();
    mRows = std::move(rows);
    endResetModel();
}

void PlrGameSettingModel::clear()
{
    beginResetModel();
    mRows.clear();
    endResetModel();
}

void PlrGameSettingModel::setFullScreen(bool flag, bool all, const std::string& package)
{
    // Goes through setData rather than writing the flag directly, so that the view hears of every
    // row touched.
    for (int i = 0; i < rowCount(); ++i)
        if (all || mRows[static_cast<size_t>(i)].package == package)
            setData(index(i), flag, IsFullScreen);
}

std::map<std::string, bool> PlrGameSettingModel::toFullScreenMap() const
{
    std::map<std::string, bool> out;
    for (const Row& r : mRows)
        out[r.package] = r.fullScreen;
    return out;
}

int PlrGameSettingModel::fullScreenCount() const
{
    return static_cast<int>(
        std::count_if(mRows.begin(), mRows.end(), [](const Row& r) { return r.fullScreen; }));
}
