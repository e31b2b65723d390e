/*
 * Rows live in one function-local list that the methods below share, so an instance holds no data
 * and two instances report the same rows. Reads and writes check the row against the list's
 * present size.
 */
#include "kmm/qml/KmmSmartScrollViewModel.h"

#include <vector>

namespace {

std::vector<KmmSmartScrollEntry>& entries()
{
    // The list is never deleted, so no destructor runs at exit while a static object could still
    // read it.
    static std::vector<KmmSmartScrollEntry>* const list
        = new std::vector<KmmSmartScrollEntry>; // process-wide
    return *list;
}

} // namespace

KmmSmartScrollViewModel::KmmSmartScrollViewModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

int KmmSmartScrollViewModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent asks for a row's children, which a flat list lacks.
    return parent.isValid() ? 0 : static_cast<int>(entries().size());
}

QVariant KmmSmartScrollViewModel::data(const QModelIndex& index, int role) const
{
    // An index made for row 2 stays valid after the list is emptied; the size test is what stops
    // it reading past the end.
    if (!index.isValid() || index.row() < 0 || static_cast<size_t>(index.row()) >= entries().size())
        return {};
    const KmmSmartScrollEntry& e = entries()[static_cast<size_t>(index.row())];
    switch (role) {
    case NameRole:
        return e.name;
    case IndexRole:
        return e.index;
    default:
        return {};
    }
}

bool KmmSmartScrollViewModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.row() < 0 || static_cast<size_t>(index.row()) >= entries().size())
        return false;
    KmmSmartScrollEntry& e = entries()[static_cast<size_t>(index.row())];
    if (role == NameRole)
        e.name = value.toString();
    else if (role == IndexRole)
        e.index = value.toString();
    emit dataChanged(index, index, { role });
    return true;
}

QHash<int, QByteArray> KmmSmartScrollViewModel::roleNames() const
{
    return { { NameRole, "name" }, { IndexRole, "index" } };
}

QVariantMap KmmSmartScrollViewModel::get(int row) const
{
    const QModelIndex i = this->index(row, 0);
    return { { QStringLiteral("name"), data(i, NameRole) }, { QStringLiteral("index"), data(i, IndexRole) } };
}

void KmmSmartScrollViewModel::clearEntries() { entries().clear(); }

void KmmSmartScrollViewModel::appendEntry(QString index, QString name)
{
    // The entry's fields go name first, the parameters index first; both are QString, so a swap
    // would compile.
    entries().push_back({ std::move(name), std::move(index) });
}
