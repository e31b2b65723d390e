#pragma once
// "mnsSyncViewModel": the instances the "Sync operations" window offers, one
// row each, in the order they became idle. GUI thread only; other threads
// queue their changes there (mns/MnsSync.h).

#include <QAbstractListModel>
#include <QString>

#include <vector>

struct MnsSyncInstanceInfo {
    QString name;
    bool isChecked = false; // ticked in the window
    QString displayName; // "kbo.instance.<name>.display_name", empty when unset
};

class MnsSyncViewModel : public QAbstractListModel {
    Q_OBJECT

public:
    // Roles from 0, not from Qt's user role.
    enum Role { NameRole = 0, IsCheckedRole = 1, DisplayNameRole = 2 };

    explicit MnsSyncViewModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // Every role is written and announced (that row, that role); true.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QHash<int, QByteArray> roleNames() const override;

    // Appends a row (not ticked, its display name from the configuration),
    // also for a name already listed.
    void addInstance(const QString& name);
    // Removes the first row of exactly that name; nothing when there is none.
    void removeInstance(const QString& name);
    // Each row reads its display name again, announcing its own change.
    void refreshDisplayNames();

    const std::vector<MnsSyncInstanceInfo>& items() const { return items_; }
    QStringList names() const;

private:
    std::vector<MnsSyncInstanceInfo> items_;
};
