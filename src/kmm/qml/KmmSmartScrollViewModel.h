#pragma once
// The rows of the smart-scroll pop-up: one a named entry around the scrolled
// one, its name ("name", role 0) and the display text of its key ("index",
// role 1). Every model object views the one list of the process: the
// overlay empties and fills it for a new object, which it then publishes as
// "kmmSmartScrollModel". GUI thread.

#include <QAbstractListModel>
#include <QString>
#include <QVariantMap>

struct KmmSmartScrollEntry {
    QString name;
    QString index;
};

class KmmSmartScrollViewModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role : int { NameRole = 0, IndexRole = 1 };

    explicit KmmSmartScrollViewModel(QObject* parent);

    int rowCount(const QModelIndex& parent) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // Role 0 or 1 of a row takes the value's text; any other role changes
    // nothing. dataChanged is emitted and true returned either way (false
    // for a row outside the list).
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QHash<int, QByteArray> roleNames() const override;

    // "name" and "index" of a row; both undefined for a row outside the list.
    Q_INVOKABLE QVariantMap get(int row) const;

    // The shared list; neither emits model signals.
    static void clearEntries();
    static void appendEntry(QString index, QString name);
};
