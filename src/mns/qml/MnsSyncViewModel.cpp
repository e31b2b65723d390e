/*
 * Serves a vector of instances to a view, one row each, and lets the view tick them. Rows come and
 * go by instance name through addInstance and removeInstance, and the display names are looked up
 * in the configuration when a row is added and again on refreshDisplayNames. Value changes pass
 * through setData, which sends the change signal, so views follow without a reset.
 */
#include "mns/qml/MnsSyncViewModel.h"

#include "conf/Conf.h"

namespace {

// For the name Pie64 the key read is kbo.instance.Pie64.display_name.
QString displayNameOf(const QString& name)
{
    return QString::fromStdString(confGetString("kbo.instance." + name.toStdString() + ".display_name"));
}

} // namespace

MnsSyncViewModel::MnsSyncViewModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

int MnsSyncViewModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant MnsSyncViewModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const MnsSyncInstanceInfo& item = items_[static_cast<size_t>(index.row())];
    switch (role) {
    case NameRole:
        return item.name;
    case IsCheckedRole:
        return item.isChecked;
    case DisplayNameRole:
        return item.displayName;
    default:
        return {};
    }
}

bool MnsSyncViewModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return false;
    MnsSyncInstanceInfo& item = items_[static_cast<size_t>(index.row())];
    switch (role) {
    case NameRole:
        item.name = value.toString();
        break;
    case IsCheckedRole:
        item.isChecked = value.toBool();
        break;
    case DisplayNameRole:
        item.displayName = value.toString();
        break;
    default:
        // An unknown role leaves before the signal, so views are told only about values that were
        // written.
        return false;
    }
    emit dataChanged(index, index, { role });
    return true;
}

QHash<int, QByteArray> MnsSyncViewModel::roleNames() const
{
    return { { NameRole, "name" }, { IsCheckedRole, "isChecked" }, { DisplayNameRole, "displayName" } };
}

void MnsSyncViewModel::addInstance(const QString& name)
{
    // The new row's number is the count before the append, which is what beginInsertRows expects
    // for a row at the end.
    const int row = rowCount();
    beginInsertRows({}, row, row);
    items_.push_back({ name, false, displayNameOf(name) });
    endInsertRows();
}

void MnsSyncViewModel::removeInstance(const QString& name)
{
    for (size_t k = 0; k < items_.size(); ++k) {
        if (items_[k].name != name)
            continue;
        beginRemoveRows({}, static_cast<int>(k), static_cast<int>(k));
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(k));
        endRemoveRows();
        // Leaving after the first match keeps further rows of the same name, and the loop never
        // runs on with positions shifted by the erase.
        return;
    }
}

void MnsSyncViewModel::refreshDisplayNames()
{
    // Writing through setData changes the display name alone, so ticks and row order survive a
    // refresh.
    for (int row = 0; row < rowCount(); ++row)
        setData(index(row), displayNameOf(items_[static_cast<size_t>(row)].name), DisplayNameRole);
}

// Lists the names in row order, ticked or not.
QStringList MnsSyncViewModel::names() const
{
    QStringList out;
    for (const MnsSyncInstanceInfo& item : items_)
        out << item.name;
    return out;
}
