#pragma once
// PlrGameSettingModel: the "Game settings" page's list of installed apps
// ("plrGameSettingViewModel"), one row an app of the installed-app cache
// (home-screen apps too) with its icon, label and launch-in-full-screen
// flag, sorted by label. The page edits the rows' flags; only
// PlrBackend::setAppLaunchInFullScreen writes them into the cache. The rows
// are a copy of the cache taken by the fill. GUI thread.

#include <QAbstractListModel>
#include <QVariantList>

#include <map>
#include <memory>
#include <string>
#include <vector>

class AppcInstance;

class PlrGameSettingModel : public QAbstractListModel {
    Q_OBJECT
public:
    // The page's roles: Qt's first four role numbers.
    enum Role { IconFileName = 0, AppLabel = 1, IsFullScreen = 2, AppPkg = 3 };

    using QAbstractListModel::QAbstractListModel;
    ~PlrGameSettingModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    // The row's field of role 0-3; an empty value for a bad index or role.
    QVariant data(const QModelIndex& index, int role) const override;
    // Roles 0, 1 and 3 store text, 2 a bool, any other role nothing; the
    // index is announced as changed for the role in every case (true). An
    // index outside the rows stores and announces nothing (false).
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QHash<int, QByteArray> roleNames() const override;

    // Removes the rows one by one from the front, each announced.
    void clear();
    // Appends a row unless the package has one; announced as inserted.
    void addApp(const std::string& iconAddress, const std::string& appLabel, const std::string& package,
        bool isFullScreen);
    // Orders the rows by label, trimmed and without regard to case
    // (Unicode case folding, no locale); equal labels in no defined order.
    void sortByLabel();
    // The flag of every row (allApps), or of the package's first row; a
    // package without a row changes nothing. Each changed row is announced.
    void setFullScreen(bool isFullScreen, bool allApps, const std::string& package);
    // Package to flag, of every row.
    std::map<std::string, bool> getFullScreenTable() const;
    int fullScreenCount() const;

private:
    struct PlrGameSettingItem {
        QString iconFileName;
        QString appLabel;
        bool isFullScreen = false;
        QString appPkg;
    };
    std::vector<PlrGameSettingItem> mRows;
};

// Fills the model of PlrGlobals from the current installed-app cache (no
// cache: no rows): clears it, adds one row per cached app in package order
// with its icon's file address (empty while the icon file is missing), then
// sorts.
void plrPopulateFullScreenSettingModel();
// The same for any model and cache.
void plrFillGameSettingModel(PlrGameSettingModel& model, const std::shared_ptr<AppcInstance>& cache);

// The cache's apps but the home-screen ones, for the advanced page's
// clear-data choice: one {"package", "label"} map an app, ordered by label
// without regard to case (equal labels in package order); empty without a
// cache.
QVariantList plrListInstalledApps(const std::shared_ptr<AppcInstance>& cache);
