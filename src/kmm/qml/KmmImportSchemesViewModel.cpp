/*
 * Serves the rows of a scheme import as a Qt list model over one static list. loadSchemes fills
 * that list from the file's schemes and the working copy, settling for each its shown name,
 * whether that clashes and what to propose instead; the model's accessors then read and edit the
 * rows. An edit through one model object is visible through the others, but dataChanged comes only
 * from the object that made it. Loading sends no signals, so it has to come before a view is
 * attached.
 */
#include "kmm/qml/KmmImportSchemesViewModel.h"

#include "kmm/KmmCfg.h"
#include "kmm/KmmKeys.h"
#include "kmm/KmmQtText.h"

#include <algorithm>

namespace {

const QString kEditedSuffix = QStringLiteral(" (Edited)");

std::vector<KmmImportSchemeEntry>& importRows()
{
    // Allocated once and never deleted, so the list stays usable while other static objects are
    // destroyed at exit.
    static std::vector<KmmImportSchemeEntry>* const list
        = new std::vector<KmmImportSchemeEntry>; // process-wide
    return *list;
}

// The range is checked against the list as it is now, since an index made before a reload may lie
// past the new end. The pointer holds only until the next loadSchemes, which clears the list.
KmmImportSchemeEntry* importRowOf(const QModelIndex& index)
{
    if (!index.isValid() || index.row() < 0 || static_cast<size_t>(index.row()) >= importRows().size())
        return nullptr;
    return &importRows()[static_cast<size_t>(index.row())];
}

// Each role name with the value of data() for that role at column 0 of row.
QVariantMap importRowMap(const QAbstractItemModel& model, int row)
{
    // A row outside the list gives an invalid index, for which data() returns an undefined value,
    // so the map still has a key for each role.
    const QModelIndex index = model.index(row, 0);
    QVariantMap map;
    const QHash<int, QByteArray> roles = model.roleNames();
    for (auto it = roles.begin(); it != roles.end(); ++it)
        map.insert(QString::fromLatin1(it.value()), model.data(index, it.key()));
    return map;
}

} // namespace

// Compares each name with those shown so far, not with the stored ones. Built-in A then user A
// gives "A" and "A (Edited)"; user A then built-in A gives "A (Edited)" and "A", with relabeled[0]
// set.
std::vector<QString> kmmEditedDisplayNames(
    const std::vector<KmmScheme>& schemes, std::vector<bool>* relabeled)
{
    std::vector<QString> shown;
    shown.reserve(schemes.size());
    if (relabeled)
        relabeled->assign(schemes.size(), false);
    for (const KmmScheme& s : schemes) {
        QString name = kmmQs(s.Name);
        const auto earlier = std::find(shown.begin(), shown.end(), name);
        if (earlier != shown.end()) {
            // The earlier name is rewritten in place before the push_back below, which could
            // invalidate the iterator. Its position is also the scheme's index, as shown gets one
            // name per scheme.
            if (s.BuiltIn) {
                *earlier = name + kEditedSuffix;
                if (relabeled)
                    (*relabeled)[static_cast<size_t>(earlier - shown.begin())] = true;
            } else {
                name += kEditedSuffix;
            }
        }
        shown.push_back(std::move(name));
    }
    return shown;
}

KmmImportSchemesViewModel::KmmImportSchemesViewModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

int KmmImportSchemesViewModel::rowCount(const QModelIndex& parent) const
{
    // A flat list has no child rows, so a valid parent has to report none.
    return parent.isValid() ? 0 : static_cast<int>(importRows().size());
}

QVariant KmmImportSchemesViewModel::data(const QModelIndex& index, int role) const
{
    const KmmImportSchemeEntry* e = importRowOf(index);
    if (!e)
        return {};
    switch (role) {
    case NameRole:
        return e->name;
    case DisplayNameRole:
        return e->displayName;
    case UpdatedNameRole:
        return e->updatedName;
    case IsRenameRequiredRole:
        return e->isRenameRequired;
    case IsBuiltInRole:
        return e->isBuiltIn;
    case IsUpdatedNameValidRole:
        return e->isUpdatedNameValid;
    default:
        return {};
    }
}

bool KmmImportSchemesViewModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    KmmImportSchemeEntry* e = importRowOf(index);
    if (!e)
        return false;
    switch (role) {
    case NameRole:
        e->name = value.toString();
        break;
    case DisplayNameRole:
        e->displayName = value.toString();
        break;
    case UpdatedNameRole:
        e->updatedName = value.toString();
        break;
    case IsRenameRequiredRole:
        e->isRenameRequired = value.toBool();
        break;
    case IsBuiltInRole:
        e->isBuiltIn = value.toBool();
        break;
    case IsUpdatedNameValidRole:
        e->isUpdatedNameValid = value.toBool();
        break;
    default:
        break;
    }
    emit dataChanged(index, index, { role });
    return true;
}

QHash<int, QByteArray> KmmImportSchemesViewModel::roleNames() const
{
    return { { NameRole, "name" }, { DisplayNameRole, "displayName" }, { UpdatedNameRole, "updatedName" },
        { IsRenameRequiredRole, "isRenameRequired" }, { IsBuiltInRole, "isBuiltIn" },
        { IsUpdatedNameValidRole, "isUpdatedNameValid" } };
}

QVariantMap KmmImportSchemesViewModel::get(int row) const { return importRowMap(*this, row); }

KmmImportSchemeEntry KmmImportSchemesViewModel::entryAt(int row)
{
    if (row < 0 || static_cast<size_t>(row) >= importRows().size())
        return {};
    return importRows()[static_cast<size_t>(row)];
}

void KmmImportSchemesViewModel::loadSchemes(const KmmCfg& imported, const KmmCfg& working)
{
    std::vector<QString> taken;
    for (const KmmScheme& s : working.schemes)
        taken.push_back(kmmQs(s.Name));
    // Proposals avoid the file's own names as well as the working copy's, or a renamed scheme
    // could clash with another row imported beside it.
    std::vector<QString> pool = taken;
    for (const KmmScheme& s : imported.schemes)
        pool.push_back(kmmQs(s.Name));
    auto isTaken
        = [&](const QString& name) { return std::find(taken.begin(), taken.end(), name) != taken.end(); };

    std::vector<bool> relabeled;
    const std::vector<QString> shown = kmmEditedDisplayNames(imported.schemes, &relabeled);
    std::vector<KmmImportSchemeEntry>& list = importRows();
    list.clear();
    for (size_t i = 0; i < imported.schemes.size(); ++i) {
        KmmImportSchemeEntry e;
        e.name = kmmQs(imported.schemes[i].Name);
        e.displayName = shown[i];
        // The clash is tested on the shown name: a user A after a built-in A is shown as "A
        // (Edited)" and needs a new name only if the working copy has that one.
        e.isRenameRequired = isTaken(shown[i]);
        // An entry relabeled by a later built-in one proposes a name made
        // from its plain name, any other one from the name it is shown under.
        if (e.isRenameRequired)
            e.updatedName = kmmMakeUniqueSchemeName(pool, relabeled[i] ? e.name : shown[i]);
        e.isBuiltIn = imported.schemes[i].BuiltIn;
        list.push_back(std::move(e));
    }
}
