#pragma once
// The steps of a merged macro as the merge window edits them: a step runs one
// or more macros in turn, so many times, with a pause after each repetition,
// a delay before the next step and a speed. Adding, removing, moving,
// grouping and splitting change only this list; the backend's
// updateMergeConfigrations hands it to the row. A model made from a row
// holds the row's very step objects, so the numbers edited here reach the
// row at once (the backend's reset undoes them). GUI thread only.
//
// Roles, numbered from 0: "macrosToRun" (the step's names as a
// QStringListModel, shown through its "display" role), "loopIterations",
// "loopInterval", "delayNextScript" (ints, seconds) and "acceleration".

#include "mns/MnsMacroInfo.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>

class QStringListModel;

class MnsMergeConfigrationListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int pCount READ count NOTIFY countChanged)

public:
    enum Role : int { MacrosToRun = 0, LoopIterations, LoopInterval, DelayNextScript, Acceleration };

    explicit MnsMergeConfigrationListModel(QObject* parent = nullptr);
    // A model over these steps themselves (shared, not copied).
    explicit MnsMergeConfigrationListModel(QList<MnsMergeConfigrationPtr> steps, QObject* parent = nullptr);
    ~MnsMergeConfigrationListModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QHash<int, QByteArray> roleNames() const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    int count() const { return static_cast<int>(configurations_.size()); }
    const QList<MnsMergeConfigrationPtr>& configurations() const { return configurations_; }

public slots:
    // Appends a step that runs only macroName, with the default numbers.
    void addMergeConfigration(const QString& macroName);
    void removeMergeConfigration(int index);
    // Step srcIndex goes to position destIndex; the steps between shift.
    void moveMergeConfigration(int srcIndex, int destIndex);
    // Step index joins step index - 1: their names in order, the numbers
    // back to the defaults.
    void bindMergeConfigrations(int index);
    // Step index becomes one step a name, in its place and order.
    void unbindMergeConfigrations(int index);

signals:
    void countChanged(int count);

private:
    bool validRow(int index) const { return index >= 0 && index < count(); }
    void insertStep(int index, MnsMergeConfigrationPtr step);
    QStringListModel* namesModel(const MnsMergeConfigration* step) const;
    void forgetNamesModel(const MnsMergeConfigration* step);

    QList<MnsMergeConfigrationPtr> configurations_;
    // The string-list model that role 0 hands out for each step, made on
    // first read and kept in step with its names.
    mutable QHash<const MnsMergeConfigration*, QStringListModel*> names_;
};
