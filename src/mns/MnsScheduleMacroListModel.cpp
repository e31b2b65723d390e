/*
 * Holds the macro schedules that the views show and passes edits made here on to the scheduler
 * queue and the schedule file. A row and the queue share an entry, or copies with the same name
 * string and deleted flag, so a rename or removal reaches what is already queued. Creating,
 * updating and removing change the row first, then the queue, and save last, since the save writes
 * whatever rows stand then. Names are guarded by scheduleMutex because the scheduler thread reads
 * them too; the row vector has no lock.
 */
#include "mns/MnsScheduleMacroListModel.h"

#include "mns/MnsGlobals.h"
#include "xpl/Xlog.h"

#include <algorithm>

namespace {

// A default-seeded mt19937_64 would hand out the same ids in the same order on every run.
std::random_device::result_type seed()
{
    std::random_device device;
    return device();
}

} // namespace

MnsScheduleMacroListModel::MnsScheduleMacroListModel(QObject* parent)
    : QAbstractListModel(parent)
    , idGenerator_(seed())
{
}

int MnsScheduleMacroListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant MnsScheduleMacroListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return {};
    const MnsScheduleMacro& e = *rows_[static_cast<size_t>(index.row())];
    switch (role) {
    case IsNew:
        return e.isNew;
    case ScheduleMacroId:
        return e.scheduleMacroId;
    case MacroName: {
        // Queued copies of the entry share this string and the scheduler thread reads it, hence
        // the lock.
        std::lock_guard lock(mnsGlobals().scheduleMutex);
        return *e.macroName;
    }
    case MSecsFromEpochUTCStartTime:
        return static_cast<qlonglong>(e.mSecsFromEpochUTCStartTime);
    case MSecsFromEpochUTCNextPlayTime:
        return static_cast<qlonglong>(e.mSecsFromEpochUTCNextPlayTime);
    case MSecsRepeatTime:
        return static_cast<qlonglong>(e.mSecsRepeatTime);
    default:
        return {};
    }
}

bool MnsScheduleMacroListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.row() < 0 || index.row() >= count() || role < IsNew
        || role > MSecsRepeatTime)
        return false;
    MnsScheduleMacro& e = *rows_[static_cast<size_t>(index.row())];
    switch (role) {
    case IsNew:
        e.isNew = value.toBool();
        break;
    case ScheduleMacroId:
        e.scheduleMacroId = value.toInt();
        break;
    case MacroName: {
        std::lock_guard lock(mnsGlobals().scheduleMutex);
        *e.macroName = value.toString();
        break;
    }
    case MSecsFromEpochUTCStartTime:
        e.mSecsFromEpochUTCStartTime = value.toLongLong();
        break;
    case MSecsFromEpochUTCNextPlayTime:
        e.mSecsFromEpochUTCNextPlayTime = value.toLongLong();
        break;
    default:
        // Only MSecsRepeatTime gets here: the roles are numbered without gaps and the range check
        // above refused the rest.
        e.mSecsRepeatTime = value.toLongLong();
        break;
    }
    emit dataChanged(index, index, { role });
    return true;
}

Qt::ItemFlags MnsScheduleMacroListModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEditable : Qt::NoItemFlags;
}

QHash<int, QByteArray> MnsScheduleMacroListModel::roleNames() const
{
    return {
        { IsNew, "isNew" },
        { ScheduleMacroId, "scheduleMacroId" },
        { MacroName, "macroName" },
        { MSecsFromEpochUTCStartTime, "mSecsFromEpochUTCStartTime" },
        { MSecsFromEpochUTCNextPlayTime, "mSecsFromEpochUTCNextPlayTime" },
        { MSecsRepeatTime, "mSecsRepeatTime" },
    };
}

void MnsScheduleMacroListModel::addScheduleMacro(const MnsScheduleMacroPtr& entry)
{
    const int row = count();
    beginInsertRows({}, row, row);
    rows_.push_back(entry);
    endInsertRows();
    emit countChanged(count());
    emit scrollToViewEnd();
    // Comes after the insertion: for a repeating schedule whose start has passed, this call looks
    // the row up by id to refresh its next play time. Nothing is saved here, so the loader can add
    // rows without rewriting the file.
    mnsAddScheduleMacro(entry);
}

MnsScheduleMacroPtr MnsScheduleMacroListModel::takeRow(int row)
{
    // Also catches the -1 that rowOfId gives for an unknown id.
    if (row < 0 || row >= count())
        return nullptr;
    beginRemoveRows({}, row, row);
    MnsScheduleMacroPtr entry = rows_[static_cast<size_t>(row)];
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
    emit countChanged(count());
    return entry;
}

int MnsScheduleMacroListModel::rowOfId(int32_t id) const
{
    const auto it = std::find_if(
        rows_.begin(), rows_.end(), [id](const MnsScheduleMacroPtr& e) { return e->scheduleMacroId == id; });
    return it == rows_.end() ? -1 : static_cast<int>(it - rows_.begin());
}

int32_t MnsScheduleMacroListModel::newScheduleMacroId()
{
    // Drawn again until no row has it: remove and edit find a row by its id.
    int32_t id = idDistribution_(idGenerator_);
    while (rowOfId(id) >= 0)
        id = idDistribution_(idGenerator_);
    return id;
}

// The empty role list means that any role may have changed, so a view sorted by next play time
// places the row again.
void MnsScheduleMacroListModel::rowChanged(int row)
{
    const QModelIndex i = index(row);
    emit dataChanged(i, i, {});
}

void MnsScheduleMacroListModel::createScheduleMacro(
    const QString& macroName, qlonglong mSecsFromEpochUTCStartTime, qlonglong mSecsRepeatTime)
{
    auto entry
        = std::make_shared<MnsScheduleMacro>(newScheduleMacroId(), std::make_shared<QString>(macroName),
            mSecsFromEpochUTCStartTime, mSecsRepeatTime, std::make_shared<bool>(false));
    entry->isNew = true;
    addScheduleMacro(entry);
    mnsSaveScheduleMacroTofile();
    mnsSendScheduleStats("schedulemacro_create", entry.get());
}

void MnsScheduleMacroListModel::removeScheduleMacro(int scheduleMacroId)
{
    const MnsScheduleMacroPtr entry = takeRow(rowOfId(scheduleMacroId));
    if (!entry)
        return;
    // The last row's removal releases this model: it goes once the slot has returned.
    const std::shared_ptr<MnsScheduleMacroListModel> keep = mnsScheduleModel();
    mnsRemoveScheduleMacro(entry, true);
    mnsSaveScheduleMacroTofile();
}

// Replaces the entry rather than editing it: copies of the old one may sit in the queue and share
// its deleted flag. Flagging the old entry drops those, while the new one has a flag of its own
// and keeps the id and the name string.
void MnsScheduleMacroListModel::updateScheduleMacro(
    int scheduleMacroId, qlonglong mSecsFromEpochUTCStartTime, qlonglong mSecsRepeatTime)
{
    const int row = rowOfId(scheduleMacroId);
    if (row < 0)
        return;
    const MnsScheduleMacroPtr old = rows_[static_cast<size_t>(row)];
    auto entry = std::make_shared<MnsScheduleMacro>(old->scheduleMacroId, old->macroName,
        mSecsFromEpochUTCStartTime, mSecsRepeatTime, std::make_shared<bool>(false));
    rows_[static_cast<size_t>(row)] = entry;
    rowChanged(row);
    // No wake-up is needed: adding the new entry wakes the scheduler if it queues anything, and
    // otherwise the thread sees the flag when its wait ends.
    mnsRemoveScheduleMacro(old, false);
    mnsAddScheduleMacro(entry);
    mnsSaveScheduleMacroTofile();
}

void MnsScheduleMacroListModel::updateNextPlayTime(int scheduleMacroId)
{
    updateNextPlayTimeAfter(scheduleMacroId, INT64_MIN);
}

void MnsScheduleMacroListModel::updateNextPlayTimeAfter(int32_t scheduleMacroId, int64_t playedMs)
{
    const int row = rowOfId(scheduleMacroId);
    if (row < 0)
        return;
    MnsScheduleMacro& e = *rows_[static_cast<size_t>(row)];
    // With a start of 5000, a repeat of 1000 and a clock still at 4998 after the play at 5000, the
    // clock alone would leave the row at 5000; taking 5000 as now moves it on to 6000.
    const int64_t now = std::max(mnsScheduleNowMs(), playedMs);
    if (e.mSecsFromEpochUTCStartTime <= now && e.mSecsRepeatTime > 0)
        e.mSecsFromEpochUTCNextPlayTime
            = mnsNextRepetitionAfter(e.mSecsFromEpochUTCStartTime, e.mSecsRepeatTime, now);
    rowChanged(row);
}

void MnsScheduleMacroListModel::renameMacro(const QString& oldName, const QString& newName)
{
    for (int row = 0; row < count(); ++row) {
        MnsScheduleMacro& e = *rows_[static_cast<size_t>(row)];
        {
            // Released before rowChanged: a view may answer the signal by reading the name, and
            // data() locks the same mutex, which one thread cannot take twice.
            std::lock_guard lock(mnsGlobals().scheduleMutex);
            if (*e.macroName != oldName)
                continue;
            *e.macroName = newName;
        }
        rowChanged(row);
    }
    mnsSaveScheduleMacroTofile();
}
