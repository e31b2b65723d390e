#pragma once
// PlrGameSettingModel: the game settings page's list of installed apps
// ("plrGameSettingViewModel"), one row an app of the installed-app cache
// with its launch-in-full-screen flag. The page edits the rows' flags;
// PlrBackend::setAppLaunchInFullScreen writes them back into the cache.
// GUI thread.

#include <QAbstractListModel>

#include <map>
#include <memory>
#include <string>
#include <vector>

class AppcInstance;

class PlrGameSettingModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { AppPkg = Qt::UserRole + 1, AppLabel, IconFileName, IsFullScreen };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // Only the full-screen flag is editable.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QHash<int, QByteArray> roleNames() const override;

    // Every app of the cache (no cache: none), by label then package; the
    // home app is left out.
    void populate(const std::shared_ptr<AppcInstance>& cache);
    void clear();
    // Sets the flag of every row (all), or of the package's row; a package
    // without a row changes nothing.
    void setFullScreen(bool flag, bool all, const std::string& package);
    std::map<std::string, bool> toFullScreenMap() const;
    int fullScreenCount() const;

private:
    struct Row {
        std::string package;
        std::string label;
        std::string iconFileName;
        bool fullScreen = false;
    };
    std::vector<Row> mRows;
};
