/*
 * Keeps a list of shared step objects behind Qt's list-model interface and turns each edit into
 * the row notifications a view needs. Edits by role go straight into the step object, so other
 * holders of the same pointer see them. Structural edits go through insertStep and
 * removeMergeConfigration, which pair the begin and end calls and announce the new count; grouping
 * and splitting are built from these two. A side table keyed by step address holds one names model
 * per step, so a step that leaves the list must also leave that table.
 */
#include "mns/qml/MnsMergeConfigrationListModel.h"

#include "xpl/Xlog.h"

#include <QStringListModel>

namespace {

// The step gets a name list only; its loop, delay and speed fields stay at the struct's defaults,
// which is why grouping and splitting lose the old numbers.
MnsMergeConfigrationPtr newStep(const QStringList& names)
{
    auto step = std::make_shared<MnsMergeConfigration>();
    step->macrosToRun = names;
    return step;
}

} // namespace

MnsMergeConfigrationListModel::MnsMergeConfigrationListModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

MnsMergeConfigrationListModel::MnsMergeConfigrationListModel(
    QList<MnsMergeConfigrationPtr> steps, QObject* parent)
    : QAbstractListModel(parent)
    , configurations_(std::move(steps))
{
}

MnsMergeConfigrationListModel::~MnsMergeConfigrationListModel() = default;

int MnsMergeConfigrationListModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent means a row is being asked for children; a flat list has none.
    return parent.isValid() ? 0 : count();
}

QHash<int, QByteArray> MnsMergeConfigrationListModel::roleNames() const
{
    return {
        { MacrosToRun, "macrosToRun" },
        { LoopIterations, "loopIterations" },
        { LoopInterval, "loopInterval" },
        { DelayNextScript, "delayNextScript" },
        { Acceleration, "acceleration" },
    };
}

Qt::ItemFlags MnsMergeConfigrationListModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEditable : Qt::NoItemFlags;
}

// Finds or makes the names model for a step during a read, which is why names_ is mutable and the
// parent needs a const_cast. The new model is a child of this one and goes with it at the latest.
QStringListModel* MnsMergeConfigrationListModel::namesModel(const MnsMergeConfigration* step) const
{
    QStringListModel*& model = names_[step];
    if (!model)
        model = new QStringListModel(const_cast<MnsMergeConfigrationListModel*>(this));
    // Setting the string list resets the model and makes views rebuild their items, so it is done
    // only when the names really differ.
    if (model->stringList() != step->macrosToRun)
        model->setStringList(step->macrosToRun);
    return model;
}

// Call this after the step has left configurations_, or the search finds it and the model stays.
// The caller must still hold the step: the table is keyed by address, and a new step could take
// over the address of a freed one.
void MnsMergeConfigrationListModel::forgetNamesModel(const MnsMergeConfigration* step)
{
    // A step shared twice keeps its model while one copy remains.
    for (const MnsMergeConfigrationPtr& s : configurations_)
        if (s.get() == step)
            return;
    if (QStringListModel* model = names_.take(step))
        model->deleteLater(); // a delegate may still show it
}

QVariant MnsMergeConfigrationListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.parent().isValid() || !validRow(index.row()))
        return {};
    const MnsMergeConfigration& step = *configurations_[index.row()];
    switch (role) {
    case MacrosToRun:
        // The variant carries a pointer to the cached model, which was brought up to date by this
        // read, not a copy of the names.
        return QVariant::fromValue(namesModel(&step));
    case LoopIterations:
        return step.loopIterations;
    case LoopInterval:
        return step.loopInterval;
    case DelayNextScript:
        return step.delayNextScript;
    case Acceleration:
        return step.acceleration;
    default:
        return {};
    }
}

bool MnsMergeConfigrationListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.parent().isValid() || !validRow(index.row()))
        return false;
    MnsMergeConfigration& step = *configurations_[index.row()];
    switch (role) {
    case MacrosToRun:
        // The step keeps its own names model; it takes a copy of the list.
        if (auto* model = qobject_cast<QStringListModel*>(value.value<QObject*>()))
            step.macrosToRun = model->stringList();
        else if (value.canConvert<QStringList>())
            step.macrosToRun = value.toStringList();
        break;
    case LoopIterations:
        step.loopIterations = value.toInt();
        break;
    case LoopInterval:
        step.loopInterval = value.toInt();
        break;
    case DelayNextScript:
        step.delayNextScript = value.toInt();
        break;
    case Acceleration:
        step.acceleration = value.toDouble();
        break;
    default:
        break;
    }
    // Views read the role again after this signal; for MacrosToRun that read is also what
    // refreshes the step's cached names model.
    emit dataChanged(index, index, { role });
    return true;
}

// The index may equal the count, which appends. The list changes between the begin and end calls
// because views and proxies adjust their row numbers around them.
void MnsMergeConfigrationListModel::insertStep(int index, MnsMergeConfigrationPtr step)
{
    beginInsertRows(QModelIndex(), index, index);
    configurations_.insert(index, std::move(step));
    endInsertRows();
    emit countChanged(count());
}

void MnsMergeConfigrationListModel::addMergeConfigration(const QString& macroName)
{
    insertStep(count(), newStep({ macroName }));
}

void MnsMergeConfigrationListModel::removeMergeConfigration(int index)
{
    if (!validRow(index)) {
        XLOGW(XLOG_MOD_MNS, "{}: no step {} of {}", __func__, index, count());
        return;
    }
    beginRemoveRows(QModelIndex(), index, index);
    // This local copy keeps the step alive until its names model has been dropped, even when the
    // list held the last reference.
    const MnsMergeConfigrationPtr step = configurations_.takeAt(index);
    endRemoveRows();
    forgetNamesModel(step.get());
    emit countChanged(count());
}

// Both positions are meant as they are in the finished list. With steps A, B, C, moving 0 to 2
// gives B, C, A, and Qt is told destination 3.
void MnsMergeConfigrationListModel::moveMergeConfigration(int srcIndex, int destIndex)
{
    // beginMoveRows refuses a move of a row onto itself, so equal positions leave before it.
    if (srcIndex == destIndex)
        return;
    if (!validRow(srcIndex) || !validRow(destIndex)) {
        XLOGW(XLOG_MOD_MNS, "{}: no move from {} to {} of {}", __func__, srcIndex, destIndex, count());
        return;
    }
    // Qt counts the destination before the move: one past the target when
    // moving down.
    beginMoveRows(
        QModelIndex(), srcIndex, srcIndex, QModelIndex(), srcIndex < destIndex ? destIndex + 1 : destIndex);
    configurations_.move(srcIndex, destIndex);
    endMoveRows();
}

void MnsMergeConfigrationListModel::bindMergeConfigrations(int index)
{
    if (index < 1 || !validRow(index)) {
        XLOGW(XLOG_MOD_MNS, "{}: no step before {} of {}", __func__, index, count());
        return;
    }
    // Both steps are held here because the slot of the first is overwritten and the second is
    // removed while their names and addresses are still needed.
    const MnsMergeConfigrationPtr before = configurations_[index - 1];
    const MnsMergeConfigrationPtr after = configurations_[index];
    // A fresh step replaces the first one rather than being written into it, so a row that shares
    // the old step object keeps its names and numbers.
    configurations_[index - 1] = newStep(before->macrosToRun + after->macrosToRun);
    forgetNamesModel(before.get());
    // An empty role list tells views that all roles of the row may have changed, since the numbers
    // are back at the defaults too.
    emit dataChanged(this->index(index - 1), this->index(index - 1), {});
    removeMergeConfigration(index);
    emit countChanged(count());
}

void MnsMergeConfigrationListModel::unbindMergeConfigrations(int index)
{
    if (!validRow(index)) {
        XLOGW(XLOG_MOD_MNS, "{}: no step {} of {}", __func__, index, count());
        return;
    }
    // The names are copied before the list starts to shift.
    const QStringList names = configurations_[index]->macrosToRun;
    // The single steps go in behind the original, which is removed last. Splitting step 1 with
    // names A, B, C inserts at 2, 3 and 4; removing row 1 then leaves them at 1, 2 and 3, in
    // order.
    for (int k = 0; k < names.size(); ++k)
        insertStep(index + 1 + k, newStep({ names[k] }));
    removeMergeConfigration(index);
    emit countChanged(count());
}
