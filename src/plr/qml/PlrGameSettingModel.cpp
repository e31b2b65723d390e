/*
 * Keeps the installed apps of a settings page as rows in one vector and announces changes to it
 * through Qt's model signals. A fill empties the vector, adds one row per cached app and sorts at
 * the end, so the rows are a snapshot that later cache changes do not reach. Flag edits, for one
 * app or for all, pass through setData, and getFullScreenTable hands the result back by package.
 * The last function leaves the model alone and builds its own list straight from the cache.
 */
#include "plr/qml/PlrGameSettingModel.h"

#include "plr/base/PlrGlobals.h"

#include "appc/Appc.h"

#include <QUrl>

#include <algorithm>
#include <filesystem>

PlrGameSettingModel::~PlrGameSettingModel() = default;

int PlrGameSettingModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent asks for the children of a row; the list is flat, so the answer is none.
    return parent.isValid() ? 0 : static_cast<int>(mRows.size());
}

QVariant PlrGameSettingModel::data(const QModelIndex& index, int role) const
{
    // The row is checked while still signed: a negative one cast to size_t would become a huge
    // index.
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const PlrGameSettingItem& r = mRows[static_cast<size_t>(index.row())];
    switch (role) {
    case IconFileName:
        return r.iconFileName;
    case AppLabel:
        return r.appLabel;
    case IsFullScreen:
        return r.isFullScreen;
    case AppPkg:
        return r.appPkg;
    default:
        return {};
    }
}

bool PlrGameSettingModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return false;
    PlrGameSettingItem& r = mRows[static_cast<size_t>(index.row())];
    switch (role) {
    case IconFileName:
        r.iconFileName = value.toString();
        break;
    case AppLabel:
        r.appLabel = value.toString();
        break;
    case IsFullScreen:
        r.isFullScreen = value.toBool();
        break;
    case AppPkg:
        r.appPkg = value.toString();
        break;
    default:
        break;
    }
    emit dataChanged(index, index, { role });
    return true;
}

QHash<int, QByteArray> PlrGameSettingModel::roleNames() const
{
    return { { IconFileName, "iconFileName" }, { AppLabel, "appLabel" }, { IsFullScreen, "isFullScreen" },
        { AppPkg, "appPkg" } };
}

void PlrGameSettingModel::clear()
{
    // Row 0 is announced and erased each time, so views never count more rows than the vector
    // holds: 3 rows give three removals of row 0.
    while (!mRows.empty()) {
        beginRemoveRows({}, 0, 0);
        mRows.erase(mRows.begin());
        endRemoveRows();
    }
}

void PlrGameSettingModel::addApp(const std::string& iconAddress, const std::string& appLabel,
    const std::string& package, bool isFullScreen)
{
    // The first row of a package wins: a second call with another label or flag for it changes
    // nothing.
    const QString pkg = QString::fromStdString(package);
    if (std::any_of(mRows.begin(), mRows.end(), [&](const PlrGameSettingItem& r) { return r.appPkg == pkg; }))
        return;
    // The new row's number is the count before the insertion: with 3 rows, row 3 is announced and
    // then filled.
    const int row = rowCount();
    beginInsertRows({}, row, row);
    mRows.push_back(
        { QString::fromStdString(iconAddress), QString::fromStdString(appLabel), isFullScreen, pkg });
    endInsertRows();
}

void PlrGameSettingModel::sortByLabel()
{
    emit layoutAboutToBeChanged();
    // Trimming serves the comparison only: " beta" sorts between "Alpha" and "Gamma" but keeps its
    // space in the row.
    std::sort(mRows.begin(), mRows.end(), [](const PlrGameSettingItem& a, const PlrGameSettingItem& b) {
        return a.appLabel.trimmed().compare(b.appLabel.trimmed(), Qt::CaseInsensitive) < 0;
    });
    emit layoutChanged();
}

void PlrGameSettingModel::setFullScreen(bool isFullScreen, bool allApps, const std::string& package)
{
    // With allApps set, the package is not looked at.
    if (allApps) {
        for (int i = 0; i < rowCount(); ++i)
            setData(index(i), isFullScreen, IsFullScreen);
        return;
    }
    if (package.empty())
        return;
    const QString pkg = QString::fromStdString(package);
    for (int i = 0; i < rowCount(); ++i) {
        if (mRows[static_cast<size_t>(i)].appPkg == pkg) {
            setData(index(i), isFullScreen, IsFullScreen);
            return;
        }
    }
}

std::map<std::string, bool> PlrGameSettingModel::getFullScreenTable() const
{
    std::map<std::string, bool> out;
    for (const PlrGameSettingItem& r : mRows)
        out[r.appPkg.toStdString()] = r.isFullScreen;
    return out;
}

int PlrGameSettingModel::fullScreenCount() const
{
    return static_cast<int>(std::count_if(
        mRows.begin(), mRows.end(), [](const PlrGameSettingItem& r) { return r.isFullScreen; }));
}

void plrFillGameSettingModel(PlrGameSettingModel& model, const std::shared_ptr<AppcInstance>& cache)
{
    // Without this, addApp would find the old packages and keep their outdated labels and flags.
    model.clear();
    std::map<std::string, AppcAppInfo> apps;
    appcGetAllAppInfo(cache, apps);
    for (const auto& [package, app] : apps) {
        // A file address the page's image reads ("file:///..."), escaped
        // where the path holds characters of a web address; none while the
        // guest has not given the app's icon (the page draws a letter).
        std::error_code ec;
        // The error_code form turns an unreadable path into "no file" instead of an exception that
        // would end the fill halfway.
        const QString icon = std::filesystem::is_regular_file(app.iconPath, ec)
            ? QUrl::fromLocalFile(QString::fromStdString(app.iconPath.string())).toString()
            : QString();
        model.addApp(icon.toStdString(), app.appLabel, package, app.isFullScreen);
    }
    model.sortByLabel();
}

void plrPopulateFullScreenSettingModel()
{
    if (PlrGameSettingModel* model = plrGlobals().gameSettingModel)
        plrFillGameSettingModel(*model, appcGetInstance());
}

QVariantList plrListInstalledApps(const std::shared_ptr<AppcInstance>& cache)
{
    // This copy must outlive the pointers gathered below, which point into its entries.
    const std::map<std::string, AppcAppInfo> all
        = cache ? cache->allAppInfo() : std::map<std::string, AppcAppInfo> {};
    std::vector<const AppcAppInfo*> apps;
    for (const auto& [package, app] : all)
        if (!app.isHomeApp)
            apps.push_back(&app);
    // Labels are compared untrimmed here, unlike in sortByLabel, so a leading space counts.
    std::stable_sort(apps.begin(), apps.end(), [](const AppcAppInfo* a, const AppcAppInfo* b) {
        return QString::fromStdString(a->appLabel)
                   .compare(QString::fromStdString(b->appLabel), Qt::CaseInsensitive)
            < 0;
    });
    QVariantList out;
    for (const AppcAppInfo* app : apps)
        out.append(QVariantMap { { QStringLiteral("package"), QString::fromStdString(app->package) },
            { QStringLiteral("label"), QString::fromStdString(app->appLabel) } });
    return out;
}
