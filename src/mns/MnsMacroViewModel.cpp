/*
 * Holds the macro list as one flat Qt model and derives from it the folder tree, the recent tab,
 * the search view, the merge candidates and the event layout of merged macros. populate joins the
 * saved organisation with the macro records; afterwards rows_ gives the order, entries_ finds a
 * row by id and dependents_ tells which merged macros use a name. A change to the order of rows_
 * must be followed by reindexRows, or the row numbers in entries_ go stale. Other threads read a
 * separate snapshot, which publishSnapshot swaps in under its own mutex.
 */
#include "mns/MnsMacroViewModel.h"

#include "conf/Conf.h"
#include "mns/MnsFile.h"
#include "mns/MnsGlobals.h"
#include "mns/MnsJson.h"
#include "mns/MnsStore.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <QFile>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

// A merged macro's layout stops after this many steps: a file changed
// outside the program could nest loops of 99999 repetitions.
constexpr int64_t kMaxLayoutSteps = 1'000'000;

// Brings a 64-bit time back into the range of int at its nearest end, so that long layouts stick
// at the limit instead of wrapping to a negative time.
int saturate(int64_t v)
{
    return static_cast<int>(
        std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace

// Compares the fields of the settings only; shortcut, creation time and merge steps are not part
// of them. The acceleration is compared exactly, without a tolerance.
bool MnsMacroSettings::operator==(const MnsMacroSettings& o) const
{
    return name == o.name && loopType == o.loopType && loopNumber == o.loopNumber && loopTime == o.loopTime
        && loopInterval == o.loopInterval && acceleration == o.acceleration
        && isPlayOnStart == o.isPlayOnStart && isDoNotShowOnFinish == o.isDoNotShowOnFinish
        && isRestartPlayer == o.isRestartPlayer && restartPlayerAfterMinutes == o.restartPlayerAfterMinutes
        && stopOnHome == o.stopOnHome;
}

// The first row that matches, or null. The pointer leads into this snapshot, so the caller must
// hold the snapshot for as long as it uses the row.
const MnsMacroSnapshot::Row* MnsMacroSnapshot::find(const QString& name) const
{
    for (const Row& row : rows)
        if (row.name.compare(name, Qt::CaseInsensitive) == 0)
            return &row;
    return nullptr;
}

// ---- the Qt model ---------------------------------------------------------------------------

int MnsMacroViewModel::rowCount(const QModelIndex& parent) const
{
    // To Qt the list has no levels: folders are expressed by parentFolder and nestingLevel, so a
    // valid parent has no rows.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QHash<int, QByteArray> MnsMacroViewModel::roleNames() const
{
    return {
        { IsNew, "isNew" },
        { CreationTime, "creationTime" },
        { Name, "name" },
        { Shortcut, "shortcut" },
        { LoopType, "loopType" },
        { LoopNumber, "loopNumber" },
        { LoopTime, "loopTime" },
        { LoopInterval, "loopInterval" },
        { Acceleration, "acceleration" },
        { StopOnHome, "stopOnHome" },
        { IsPlayOnStart, "isPlayOnStart" },
        { IsDoNotShowOnFinish, "isDoNotShowOnFinish" },
        { IsRestartPlayer, "isRestartPlayer" },
        { RestartPlayerAfterMinutes, "restartPlayerAfterMinutes" },
        { IsMergeMacro, "isMergeMacro" },
        { IsDependentMacro, "isDependentMacro" },
        { IsFolder, "isFolder" },
        { Id, "id" },
        { ParentFolder, "parentFolder" },
        { FolderOpen, "folderOpen" },
        { NestingLevel, "nestingLevel" },
        { IsVisible, "isVisible" },
        { AnyChild, "anyChild" },
        { OddColor, "oddColor" },
    };
}

QVariant MnsMacroViewModel::data(const QModelIndex& index, int role) const
{
    // The check also rejects a row number past the end, which the unchecked access to rows_ below
    // relies on.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) || role < 0
        || role >= RoleCount)
        return {};
    const MnsMacroInfo& r = *rows_[static_cast<size_t>(index.row())];
    switch (role) {
    case IsNew:
        return r.isNew;
    case CreationTime:
        // Text for display only; setData stores nothing for this role.
        return r.creationTime.toString("d MMMM yyyy, hh:mm:ss ap");
    case Name:
        return r.name;
    case Shortcut:
        return r.shortcut;
    case LoopType:
        return r.loopType;
    case LoopNumber:
        return r.loopNumber;
    case LoopTime:
        return r.loopTime;
    case LoopInterval:
        return r.loopInterval;
    case Acceleration:
        return r.acceleration;
    case StopOnHome:
        return r.stopOnHome;
    case IsPlayOnStart:
        return r.isPlayOnStart;
    case IsDoNotShowOnFinish:
        return r.isDoNotShowOnFinish;
    case IsRestartPlayer:
        return r.isRestartPlayer;
    case RestartPlayerAfterMinutes:
        return r.restartPlayerAfterMinutes;
    case IsMergeMacro:
        return !r.mergeConfigurations.isEmpty();
    case IsDependentMacro: {
        const auto it = dependents_.find(r.name);
        // removeFromDependents empties sets but leaves their keys, so finding the name is not
        // enough.
        return it != dependents_.end() && !it->second.empty();
    }
    case IsFolder:
        return r.isFolder;
    case Id:
        return r.id;
    case ParentFolder:
        return r.parentFolder;
    case FolderOpen:
        return r.folderOpen;
    case NestingLevel:
        return r.nestingLevel;
    case IsVisible:
        return r.isVisible;
    case AnyChild:
        return r.anyChild;
    case OddColor:
        return r.oddColor;
    default:
        return {};
    }
}

bool MnsMacroViewModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) || role < 0
        || role >= RoleCount)
        return false;
    MnsMacroInfo& r = *rows_[static_cast<size_t>(index.row())];
    switch (role) {
    case IsNew:
        r.isNew = value.toBool();
        break;
    case Name:
        r.name = value.toString();
        break;
    case Shortcut:
        r.shortcut = value.toString();
        break;
    case LoopType:
        r.loopType = value.toInt();
        break;
    case LoopNumber:
        r.loopNumber = value.toInt();
        break;
    case LoopTime:
        r.loopTime = value.toInt();
        break;
    case LoopInterval:
        r.loopInterval = value.toInt();
        break;
    case Acceleration:
        r.acceleration = value.toDouble();
        break;
    case StopOnHome:
        r.stopOnHome = value.toBool();
        break;
    case IsPlayOnStart:
        r.isPlayOnStart = value.toBool();
        break;
    case IsDoNotShowOnFinish:
        r.isDoNotShowOnFinish = value.toBool();
        break;
    case IsRestartPlayer:
        r.isRestartPlayer = value.toBool();
        break;
    case RestartPlayerAfterMinutes:
        r.restartPlayerAfterMinutes = value.toInt();
        break;
    case IsFolder:
        r.isFolder = value.toBool();
        break;
    case Id:
        r.id = value.toInt();
        break;
    case ParentFolder:
        r.parentFolder = value.toInt();
        break;
    case FolderOpen:
        r.folderOpen = value.toBool();
        break;
    case NestingLevel:
        r.nestingLevel = value.toInt();
        break;
    case IsVisible:
        r.isVisible = value.toBool();
        break;
    case AnyChild:
        r.anyChild = value.toBool();
        break;
    case OddColor:
        r.oddColor = value.toBool();
        break;
    default: // shown from other fields: nothing to store
        break;
    }
    // Sent for the derived roles too, although nothing was stored for them, and the call still
    // returns true.
    emit dataChanged(index, index, { role });
    // Other threads find rows by name and tell folders apart in the snapshot, so a change to
    // either is published at once.
    if (role == Name || role == IsFolder)
        publishSnapshot();
    return true;
}

void MnsMacroViewModel::setIsSearchMode(bool on)
{
    if (searchMode_ != on)
        setSearchModeNotify(on);
}

void MnsMacroViewModel::setIsAnyMacroPresent(bool on)
{
    if (anyMacro_ == on)
        return;
    anyMacro_ = on;
    emit isAnyMacroPresentChanged();
}

void MnsMacroViewModel::setTabIndexFromQml(int index)
{
    // Moves the index and signals it, nothing more. The rows are rearranged by switchTab, which
    // does nothing when the index already has the wanted value.
    if (tabIndex_ != index)
        setTabIndex(index);
}

void MnsMacroViewModel::setIsAnyRecentMacroPresent(bool on)
{
    if (anyRecent_ != on)
        setAnyRecentNotify(on);
}

void MnsMacroViewModel::setTabIndex(int index)
{
    tabIndex_ = index;
    emit pTabIndexChanged();
}

// Signals even when the value is unchanged, unlike setIsSearchMode, which tests first. setTabIndex
// and setAnyRecentNotify differ from their public counterparts in the same way.
void MnsMacroViewModel::setSearchModeNotify(bool on)
{
    searchMode_ = on;
    emit isSearchModeChanged();
}

void MnsMacroViewModel::setAnyRecentNotify(bool on)
{
    anyRecent_ = on;
    emit isAnyRecentMacroPresentChanged();
}

// ---- filling ---------------------------------------------------------------------------------

bool MnsMacroViewModel::populate()
{
    XLOGI(XLOG_MOD_MNS, "{}", __func__);
    // The reset covers only the clearing. Rows put in afterwards through insertMacroRow announce
    // themselves one by one.
    beginResetModel();
    rows_.clear();
    entries_.clear();
    dependents_.clear();
    savedOrder_.clear();
    rowsInRecentOrder_ = false;
    endResetModel();
    const std::string startup = confGetString("kbo.startup_macro");
    int error = 0;
    bool rebuilt = false;
    const std::vector<MnsMacroInfoPtr> macros = mnsLoadMacroMetadata(this, true, &error, &rebuilt);
    // Both failures return false, which makes mnsReloadMacroMetadataAndWindow go back to the list
    // it kept.
    if (error != 0 && !mnsGlobals().isMetadataUnreadable) {
        publishSnapshot();
        return false; // nothing saved yet: an empty list
    }
    if (error != 0) {
        XLOGE(XLOG_MOD_MNS,
            "{} Error in loading macro metadata from file, reloading previous cached data, result: {}",
            __func__, error);
        publishSnapshot();
        return false;
    }
    // The row keeps what the organisation gave it, such as folder, rank and visibility; the record
    // supplies the playback settings and the merge steps.
    for (const MnsMacroInfoPtr& record : macros) {
        // The macro row of the record's name (the last one, as the file is read).
        MnsMacroInfoPtr row;
        for (const MnsMacroInfoPtr& r : rows_)
            if (!r->isFolder && r->name == record->name)
                row = r;
        if (!row) {
            // The organisation lacks it: keep the macro, at the top level.
            XLOGW(XLOG_MOD_MNS, "{}: macro {} has no row in the organisation; added at the top level",
                __func__, xlogEscape(record->name.toStdString()));
            row = std::make_shared<MnsMacroInfo>();
            row->name = record->name;
            // Asks insertMacroRow to allot a free id.
            row->id = -1;
            insertMacroRow(row, -1);
        }
        // Not stored with the macro: it follows from the start-up key, compared byte for byte.
        row->isPlayOnStart = record->name.toStdString() == startup;
        row->creationTime = record->creationTime;
        row->shortcut = record->shortcut;
        row->loopNumber = record->loopNumber;
        row->loopTime = record->loopTime;
        row->loopInterval = record->loopInterval;
        row->acceleration = record->acceleration;
        row->isDoNotShowOnFinish = record->isDoNotShowOnFinish;
        row->isRestartPlayer = record->isRestartPlayer;
        row->restartPlayerAfterMinutes = record->restartPlayerAfterMinutes;
        row->mergeConfigurations = record->mergeConfigurations;
        row->loopType = record->loopType;
        row->stopOnHome = record->stopOnHome;
        // Needed even for a row inserted just above, because it had no merge steps when
        // insertMacroRow looked at them.
        addDependents(*row);
    }
    // With no rows the last index would be -1, which is no valid range to announce.
    if (!rows_.empty())
        emit dataChanged(index(0), index(rowCount() - 1));
    publishSnapshot();
    // Asked for last, when the rows have received their settings from the records.
    if (rebuilt)
        mnsSaveToMacroMetaData(nullptr);
    return true;
}

// Puts the row at index, or at the end for a negative or too large one. An id of -1 is replaced by
// a new one, while a row that already has an id keeps it and its parent's child list is not
// extended. Ends with new colours and a new snapshot.
void MnsMacroViewModel::insertMacroRow(const MnsMacroInfoPtr& row, int index)
{
    const int count = rowCount();
    if (index < 0 || index > count)
        index = count;
    beginInsertRows(QModelIndex(), index, index);
    if (row->id == -1) {
        // One above the highest id in the list: ids 0, 3 and 7 give 8, and an empty list gives 0.
        int highest = -1;
        for (const MnsMacroInfoPtr& r : rows_)
            highest = std::max(highest, r->id);
        row->id = highest + 1;
        if (row->parentFolder != -1) {
            const auto parent = entries_.find(row->parentFolder);
            if (parent != entries_.end()) {
                parent->second.children.push_back(row->id);
                parent->second.info->anyChild = true;
            }
        }
    }
    rows_.insert(rows_.begin() + index, row);
    // Creates the entry or points an existing one at this row. Its row number is set by
    // reindexRows, which also corrects the rows pushed down by the insertion.
    RowEntry& entry = entries_[row->id];
    entry.info = row;
    reindexRows();
    if (!row->isFolder) {
        anyMacro_ = true;
        emit isAnyMacroPresentChanged();
    }
    addDependents(*row);
    endInsertRows();
    // Waits until the insertion is finished, since it announces changed data for rows the views
    // must already know.
    updateRowColors();
    publishSnapshot();
}

void MnsMacroViewModel::sortRowsByCreationTime()
{
    // Earliest first; rows of equal times keep their order.
    emit layoutAboutToBeChanged();
    std::stable_sort(rows_.begin(), rows_.end(),
        [](const MnsMacroInfoPtr& a, const MnsMacroInfoPtr& b) { return a->creationTime < b->creationTime; });
    // entries_ still holds the row numbers from before the sort.
    reindexRows();
    emit layoutChanged();
}

void MnsMacroViewModel::buildFolderTree()
{
    // The child lists are built anew from the parent links, so a second call does not add each
    // child twice.
    for (auto& [id, entry] : entries_)
        entry.children.clear();
    for (size_t i = 0; i < rows_.size(); ++i) {
        MnsMacroInfo& row = *rows_[i];
        if (row.parentFolder != -1) {
            const auto parent = entries_.find(row.parentFolder);
            if (parent != entries_.end()) {
                parent->second.children.push_back(row.id);
                parent->second.info->anyChild = true;
            }
        }
        // Up the parent links to the top; a missing parent ends the walk, and
        // so does a loop (no row has more ancestors than there are rows).
        int level = 0;
        // Counts the ancestors: a row at the top gets 0, a folder inside a top folder 1, and a
        // macro in that inner folder 2.
        int parentId = row.parentFolder;
        while (parentId != -1 && level < static_cast<int>(rows_.size())) {
            const auto parent = entries_.find(parentId);
            if (parent == entries_.end())
                break;
            ++level;
            parentId = parent->second.info->parentFolder;
        }
        row.nestingLevel = level;
        entries_[row.id].row = static_cast<int>(i);
    }
    updateRowColors();
}

// Ignores letter case and finds folders as well as macros. An unknown name gives the row count,
// not -1; passed on to rowAt, that yields null, so the two calls can be chained without a test.
int MnsMacroViewModel::indexOfName(const QString& name) const
{
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i]->name.compare(name, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return rowCount();
}

MnsMacroInfoPtr MnsMacroViewModel::rowAt(int index) const
{
    return index >= 0 && index < rowCount() ? rows_[static_cast<size_t>(index)] : nullptr;
}

// The rows in list order with the visibility that belongs to it, whatever tab is shown. The model
// itself is not touched and no signal is sent, so this can be used while the recent tab is open.
std::vector<MnsMacroViewModel::OrganisedRow> MnsMacroViewModel::organisedRows() const
{
    std::vector<OrganisedRow> out;
    out.reserve(rows_.size());
    for (const MnsMacroInfoPtr& r : rows_)
        out.push_back({ r, r->isVisible });
    if (!rowsInRecentOrder_)
        return out;
    // The moves of the restore in switchTab, on a copy.
    for (const auto& [position, state] : savedOrder_) {
        // With saved positions taken from 0 up, each move settles one more place. Saved A, B, C
        // and shown C, A, B: moving A to 0 gives A, C, B, and moving B to 1 gives A, B, C.
        const auto from = std::find_if(
            out.begin(), out.end(), [id = state.id](const OrganisedRow& o) { return o.row->id == id; });
        if (from == out.end())
            continue;
        OrganisedRow moved = *from;
        moved.visible = state.visible;
        out.erase(from);
        // Rows may have gone since the order was saved, so a position past the end means the end.
        const size_t to = std::min(static_cast<size_t>(position), out.size());
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
    }
    return out;
}

MnsMacroInfo* MnsMacroViewModel::rowById(int id)
{
    // The pointer belongs to the entry and is not to be kept beyond it. An unknown id gives null.
    const auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : it->second.info.get();
}

// To be called after a row's fields were changed directly, since such a change sends no signal.
// The name is the one the row has now; an unknown one still publishes the snapshot.
void MnsMacroViewModel::refreshMacroRow(const QString& name)
{
    const int i = indexOfName(name);
    // An empty role list tells Qt that every role may have changed.
    if (i < rowCount())
        emit dataChanged(index(i), index(i), {});
    publishSnapshot();
}

void MnsMacroViewModel::addDependents(const MnsMacroInfo& row)
{
    // The key is the macro that is used and the set holds its users: if "Night" runs "Farm" and
    // "Sell", both of these get "Night". Links are only added here, so those of dropped steps stay
    // until removeFromDependents is called.
    for (const MnsMergeConfigrationPtr& step : row.mergeConfigurations)
        for (const QString& name : step->macrosToRun)
            dependents_[name].insert(row.name);
    publishSnapshot();
}

void MnsMacroViewModel::removeFromDependents(const QString& name)
{
    // Takes the name out as a user of others. The key under which its own users are listed is left
    // alone.
    for (auto& [macro, users] : dependents_)
        users.erase(name);
}

// Takes the row out of the list and returns it with its former index, or null and -1 for an
// unknown name. The row keeps its id, so insertMacroRow can put it back without allotting another.
std::pair<MnsMacroInfoPtr, int> MnsMacroViewModel::takeMacroRow(const QString& name)
{
    const int i = indexOfName(name);
    if (i >= rowCount())
        return { nullptr, -1 };
    beginRemoveRows(QModelIndex(), i, i);
    // Holds the row alive past the erase.
    MnsMacroInfoPtr row = rows_[static_cast<size_t>(i)];
    rows_.erase(rows_.begin() + i);
    reindexRows();
    endRemoveRows();
    publishSnapshot();
    return { std::move(row), i };
}

QStringList MnsMacroViewModel::macroNames() const
{
    QStringList names;
    for (const MnsMacroInfoPtr& r : rows_)
        if (!r->isFolder)
            names.append(r->name);
    return names;
}

QStringList MnsMacroViewModel::macrosAvailableForSchedule() const { return macroNames(); }

QStringList MnsMacroViewModel::macroFolderNames() const
{
    QStringList names;
    for (const MnsMacroInfoPtr& r : rows_) {
        if (r->isFolder || r->parentFolder == -1)
            continue;
        const auto parent = entries_.find(r->parentFolder);
        if (parent != entries_.end())
            names.append(parent->second.info->name);
    }
    return names;
}

void MnsMacroViewModel::reindexRows()
{
    // Makes the row numbers in entries_ agree with rows_ again. A row without an entry gets one
    // here, but with no info set.
    for (size_t i = 0; i < rows_.size(); ++i)
        entries_[rows_[i]->id].row = static_cast<int>(i);
}

void MnsMacroViewModel::updateRowColors()
{
    if (rows_.empty())
        return;
    bool flag = true;
    // Only top-level rows advance the pattern: a folder with two macros followed by a top-level
    // macro gives true, true, true, false. A folder has to stand before its rows, because they
    // copy the colour it has at that moment.
    for (const MnsMacroInfoPtr& r : rows_) {
        if (r->parentFolder == -1) {
            r->oddColor = flag;
            flag = !flag;
        } else if (const MnsMacroInfo* parent = rowById(r->parentFolder)) {
            r->oddColor = parent->oddColor; // a folder's rows share its colour
        }
    }
    emit dataChanged(index(0), index(rowCount() - 1), { OddColor });
}

void MnsMacroViewModel::alternateRowColors()
{
    // Goes by position alone and ignores folders. The first row keeps its colour and sets the
    // pattern: true, true, false becomes true, false, true, and only the two changed rows are
    // announced.
    for (size_t i = 1; i < rows_.size(); ++i) {
        const bool odd = !rows_[i - 1]->oddColor;
        if (rows_[i]->oddColor == odd)
            continue;
        rows_[i]->oddColor = odd;
        const QModelIndex at = index(static_cast<int>(i));
        emit dataChanged(at, at, { OddColor });
    }
}

// ---- other threads -----------------------------------------------------------------------------

void MnsMacroViewModel::publishSnapshot()
{
    // Built completely before the lock is taken, so readers wait only for the swap of a pointer. A
    // reader that holds the previous snapshot keeps it unchanged.
    auto snap = std::make_shared<MnsMacroSnapshot>();
    snap->rows.reserve(rows_.size());
    for (const MnsMacroInfoPtr& r : rows_) {
        MnsMacroSnapshot::Row row;
        row.name = r->name;
        row.isFolder = r->isFolder;
        for (const MnsMergeConfigrationPtr& step : r->mergeConfigurations)
            row.merges.push_back(*step);
        // The settings as they are now; the steps are shared with the merge
        // window, which edits them in place, so they are copied above.
        auto info = std::make_shared<MnsMacroInfo>(*r);
        // The copied info still shares its step pointers with the live row; dropping them leaves
        // readers with the values in merges only.
        info->mergeConfigurations.clear();
        row.info = std::move(info);
        snap->rows.push_back(std::move(row));
    }
    std::lock_guard lock(snapshotMutex_);
    snapshot_ = std::move(snap);
}

std::shared_ptr<const MnsMacroSnapshot> MnsMacroViewModel::snapshot() const
{
    // Only the pointer is copied under the lock; the rows can then be read without it because a
    // published snapshot is not changed again.
    std::lock_guard lock(snapshotMutex_);
    return snapshot_;
}

// ---- settings and merge candidates --------------------------------------------------------------

MnsMacroSettings MnsMacroViewModel::getMacroSettings(int index) const
{
    const MnsMacroInfoPtr r = rowAt(index);
    MnsMacroSettings s;
    if (!r)
        return s; // -1: a new macro's defaults
    s.name = r->name;
    s.loopType = r->loopType;
    s.loopNumber = r->loopNumber;
    s.loopTime = r->loopTime;
    s.loopInterval = r->loopInterval;
    s.acceleration = r->acceleration;
    s.isPlayOnStart = r->isPlayOnStart;
    s.isDoNotShowOnFinish = r->isDoNotShowOnFinish;
    s.isRestartPlayer = r->isRestartPlayer;
    s.restartPlayerAfterMinutes = r->restartPlayerAfterMinutes;
    s.stopOnHome = r->stopOnHome;
    return s;
}

MnsMacroSettings MnsMacroViewModel::getMacroSettings(const QString& name) const
{
    return getMacroSettings(indexOfName(name)); // the row count: the defaults
}

MnsMacroSettings MnsMacroViewModel::copyMacroSettings(const MnsMacroSettings& macroSettings) const
{
    return macroSettings;
}

bool MnsMacroViewModel::compareMacroSettings(const MnsMacroSettings& macroSettings, const QString& name) const
{
    // A name without a row is compared with the defaults of a new macro.
    return macroSettings == getMacroSettings(name);
}

// Walks depth first through the merge steps that start at name, and returns at once when a branch
// arrives at the row at index. index must be a valid row, and the caller must have cleared
// visitedNames_.
bool MnsMacroViewModel::reachesMacro(int index, const QString& name)
{
    if (name == rows_[static_cast<size_t>(index)]->name)
        return true;
    // A name already seen in this walk is not followed again, which ends loops among other macros
    // and spares shared branches a second walk.
    if (!visitedNames_.insert(name.toCaseFolded()).second)
        return false;
    const int at = indexOfName(name);
    if (at == rowCount())
        return false; // a name without a row leads nowhere
    for (const MnsMergeConfigrationPtr& step : rows_[static_cast<size_t>(at)]->mergeConfigurations)
        for (const QString& next : step->macrosToRun)
            if (reachesMacro(index, next))
                return true;
    return false;
}

QStringList MnsMacroViewModel::allowedMergeConfigrations(int index)
{
    QStringList names;
    if (index < -1 || index >= rowCount())
        return names;
    for (const MnsMacroInfoPtr& r : rows_) {
        if (r->isFolder)
            continue;
        // Each candidate walks on its own: a name seen while testing another
        // candidate may still lead this one back to the merged macro.
        visitedNames_.clear();
        // For -1, a new macro, no walk is made: nothing can lead back to it yet, and every macro
        // that is no folder is offered.
        if (index == -1 || !reachesMacro(index, r->name))
            names.append(r->name);
    }
    return names;
}

// ---- laying out merged macros ---------------------------------------------------------------------

namespace {

// The state of one layout: walk calls itself for each macro a step names and adds to the same
// events, while offset carries the current time in milliseconds from one macro to the next. Once
// cut is set the whole recursion unwinds without adding more.
struct Layout {
    const MnsMacroViewModel& model;
    std::set<QString> expanding; // letter case folded
    // Each plain macro's file is read once a layout, however often it runs.
    std::map<QString, MnsEventList> read;
    int64_t steps = 0;
    bool cut = false;
    // How the walk has moved the offset, for the passes that lay out no event:
    // plain macros that left it at the last event laid out, and waits of a
    // negative length.
    int64_t anchors = 0;
    int64_t backwards = 0;

    void wait(int64_t& offset, int seconds)
    {
        // A negative wait is counted because passes that contain one must not be skipped by the
        // forward shortcut in walk.
        backwards += seconds < 0 ? 1 : 0;
        offset = saturate(offset + int64_t { seconds } * 1000);
    }

    // The acceleration is applied only when name is a plain macro. A merged macro passes on the
    // acceleration of each of its steps instead, so the innermost step decides.
    void walk(const QString& name, int64_t& offset, double acceleration, MnsEventList& events)
    {
        // Tested before any work is done. Counting the steps bounds even layouts that add no
        // event, which the limit on events alone would not stop.
        if (cut || ++steps > kMaxLayoutSteps || events.size() >= MNS_MAX_LAID_OUT_EVENTS) {
            if (!cut)
                XLOGE(XLOG_MOD_MNS,
                    "flattenMacroEvents: more than {} steps or {} events; the layout is cut there",
                    kMaxLayoutSteps, MNS_MAX_LAID_OUT_EVENTS);
            cut = true;
            return;
        }
        const MnsMacroInfoPtr row = model.rowAt(model.indexOfName(name));
        if (!row)
            return; // no row of that name: nothing to add
        const QString key = row->name.toCaseFolded();
        // The set holds the macros on the path from the start down to here, so only a macro inside
        // itself is refused. The rest of the layout goes on.
        if (!expanding.insert(key).second) {
            XLOGW(XLOG_MOD_MNS, "flattenMacroEvents: {} runs itself; left out there",
                xlogEscape(name.toStdString()));
            return;
        }
        if (row->mergeConfigurations.isEmpty()) {
            auto it = read.find(key);
            if (it == read.end())
                it = read.emplace(key, mnsLoadMacroEvents(row->name)).first;
            // The append takes and updates an int, while the walk counts in 64 bits; the value
            // goes there and back through at.
            int at = saturate(offset);
            mnsAppendEventsShifted(it->second, at, acceleration, events);
            offset = at;
            anchors += events.empty() ? 0 : 1;
        } else {
            for (const MnsMergeConfigrationPtr& step : row->mergeConfigurations) {
                // A count of 0 or less makes no pass at all, but the delay after the step is still
                // added.
                for (int k = 0; k < step->loopIterations && !cut; ++k) {
                    // The state before the pass; comparing it afterwards tells whether the pass
                    // laid out events and in what way it moved the offset.
                    const size_t laid = events.size();
                    const int64_t from = offset;
                    const int64_t anchored = anchors;
                    const int64_t back = backwards;
                    for (const QString& next : step->macrosToRun)
                        walk(next, offset, step->acceleration, events);
                    wait(offset, step->loopInterval);
                    if (cut || events.size() != laid)
                        continue;
                    // A pass that laid out no event lays out none the next
                    // time either (each file is read once a layout, the same
                    // macros are being expanded), so the passes left only
                    // move the offset: to where this one ended if it left
                    // the offset at the last event, by the same stretch if
                    // it only waited forward.
                    if (anchors != anchored)
                        break;
                    if (backwards == back) {
                        // With 5 passes, the first going from 1000 to 3000, 4 are left and the
                        // offset becomes 3000 + 4 * 2000 = 11000, the same as walking them all.
                        const int64_t left = int64_t { step->loopIterations } - 1 - k;
                        offset = saturate(offset + left * (offset - from));
                        break;
                    }
                }
                wait(offset, step->delayNextScript);
            }
        }
        // Leaving the path lets the same macro be laid out again later, as in a step that names it
        // twice.
        expanding.erase(key);
    }
};

} // namespace

bool MnsMacroViewModel::flattenMacroEvents(
    const QString& name, int& offset, double acceleration, MnsEventList& events) const
{
    // A fresh state for each call: files are read anew, and the step count starts at 0.
    Layout layout { *this, {}, {}, 0, false, 0, 0 };
    int64_t at = offset;
    layout.walk(name, at, acceleration, events);
    offset = saturate(at);
    // False also when the last macro filled the events to the limit without a further step
    // noticing it. The events laid out so far remain in the list even then.
    return !layout.cut && events.size() < MNS_MAX_LAID_OUT_EVENTS;
}

// ---- search and tabs -----------------------------------------------------------------------------

bool MnsMacroViewModel::searchString(const QString& text)
{
    if (!text.isEmpty()) {
        setSearchModeNotify(true);
        bool any = false;
        for (size_t i = 0; i < rows_.size(); ++i) {
            MnsMacroInfo& r = *rows_[i];
            // Closed first and opened again by a matching row further down, which is why a folder
            // must stand before its rows. Only the direct parent is opened.
            if (r.isFolder)
                r.folderOpen = false;
            r.isVisible = r.name.contains(text, Qt::CaseInsensitive);
            if (r.isVisible) {
                any = true;
                if (MnsMacroInfo* parent = r.parentFolder != -1 ? rowById(r.parentFolder) : nullptr)
                    parent->folderOpen = true;
            }
            const QModelIndex at = index(static_cast<int>(i));
            emit dataChanged(at, at, { IsVisible });
        }
        // A later row can still open a folder, so the folder flags are announced only after every
        // row has been tested.
        for (size_t i = 0; i < rows_.size(); ++i)
            if (rows_[i]->isFolder) {
                const QModelIndex at = index(static_cast<int>(i));
                emit dataChanged(at, at, { FolderOpen });
            }
        return any;
    }
    // The end of a search: the flags come back from the saved file, which
    // kept them while the search showed its own.
    setSearchModeNotify(false);
    QByteArray bytes;
    // If the file cannot be read, the rows keep the flags the search gave them.
    if (mnsReadFileWhole(mnsMacroFolder() / MNS_METADATA_FILE, bytes, __func__) == 0) {
        using namespace mnsjson;
        boost::json::value doc;
        mnsFileParse(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), doc);
        for (const boost::json::value& v : asArray(member(asObject(doc), "Organization"))) {
            const boost::json::object& o = asObject(v);
            // Records are matched by id. An id without a row is passed over, and a row without a
            // record keeps its flags.
            if (MnsMacroInfo* r = rowById(asInt(member(o, "ID"), -1))) {
                r->folderOpen = asBool(member(o, "IsOpen"));
                r->isVisible = asBool(member(o, "IsVisible"));
            }
        }
    }
    for (size_t i = 0; i < rows_.size(); ++i) {
        const QModelIndex at = index(static_cast<int>(i));
        if (rows_[i]->isFolder)
            emit dataChanged(at, at, { FolderOpen });
    }
    if (!rows_.empty())
        emit dataChanged(index(0), index(rowCount() - 1), { IsVisible });
    return true;
}

void MnsMacroViewModel::switchTab(int index) { switchTab(index, true); }

void MnsMacroViewModel::switchTab(int tab, bool updateUi)
{
    if (tab == tabIndex_)
        return;
    // Set before the rows move, so whoever reacts to the signals below already sees the new tab.
    setTabIndex(tab);
    // The logs tab leaves the rows as they stand. Coming from the recent tab they remain in
    // recency order, and organisedRows still gives the list order.
    if (tab == 2) {
        setSearchModeNotify(false);
        return;
    }
    if (tab == 1) {
        setSearchModeNotify(true);
        // Entered again from the logs tab, the rows still stand in recency
        // order: the order to restore is the one recorded the first time.
        if (!rowsInRecentOrder_) {
            savedOrder_.clear();
            for (size_t i = 0; i < rows_.size(); ++i)
                savedOrder_[static_cast<int>(i)] = { rows_[i]->id, rows_[i]->isVisible };
        }
        emit layoutAboutToBeChanged();
        // Unranked rows hold -1 and therefore come first: 2, -1, 1 becomes -1, 1, 2. They are
        // hidden below, so the list seen starts with rank 1.
        std::stable_sort(rows_.begin(), rows_.end(),
            [](const MnsMacroInfoPtr& a, const MnsMacroInfoPtr& b) { return a->order < b->order; });
        reindexRows();
        emit layoutChanged();
        rowsInRecentOrder_ = true;
        setAnyRecentNotify(false);
        for (const MnsMacroInfoPtr& r : rows_) {
            // Visibility now means having a rank; the user's own flag was put into savedOrder_
            // above.
            r->isVisible = r->order != -1;
            if (r->isVisible)
                setAnyRecentNotify(true);
        }
        if (updateUi)
            alternateRowColors();
    } else {
        if (savedOrder_.empty())
            return;
        setSearchModeNotify(false);
        emit layoutAboutToBeChanged();
        for (const auto& [position, state] : savedOrder_) {
            const auto entry = entries_.find(state.id);
            if (entry == entries_.end())
                continue;
            const int from = entry->second.row;
            const int to = std::min(position, rowCount() - 1);
            // A copy of the pointer, so that the row outlives the erase.
            MnsMacroInfoPtr row = rows_[static_cast<size_t>(from)];
            rows_.erase(rows_.begin() + from);
            rows_.insert(rows_.begin() + to, row);
            row->isVisible = state.visible;
            // Must happen inside the loop: the next move reads its starting row from entries_, and
            // this move has shifted the rows in between.
            reindexRows();
        }
        emit layoutChanged();
        rowsInRecentOrder_ = false;
        if (updateUi)
            updateRowColors();
    }
    reindexRows();
    // Rank 1 marks the macro played last. Its row may have moved, so the index kept for a running
    // playback is set anew.
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i]->order == 1) {
            updatePlayingRowIndex(static_cast<int>(i));
            break;
        }
    if (updateUi && !rows_.empty())
        for (int role = 0; role < RoleCount; ++role)
            emit dataChanged(index(0), index(rowCount() - 1), { role });
}

void MnsMacroViewModel::updatePlayingRowIndex(int index)
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.mutex);
    // With no playback under way, paused or not, runningMacroIndex is left as it is. The lock
    // keeps the state and the index consistent for other threads.
    if (g.macroState == MNS_MACRO_PLAYING || g.macroState == MNS_MACRO_PLAYING_PAUSED)
        g.runningMacroIndex = index;
}
