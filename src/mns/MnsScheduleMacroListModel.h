#pragma once
// The instance's macro schedules as a list model (GUI thread): the scheduler
// windows show and edit it; every change goes on to the scheduler and into
// the schedule file. Roles are numbered from 0.

#include "mns/MnsSchedule.h"

#include <QAbstractListModel>

#include <random>
#include <vector>

class MnsScheduleMacroListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int pCount READ count NOTIFY countChanged)

public:
    enum Role : int {
        IsNew = 0,
        ScheduleMacroId,
        MacroName,
        MSecsFromEpochUTCStartTime,
        MSecsFromEpochUTCNextPlayTime,
        MSecsRepeatTime,
    };

    explicit MnsScheduleMacroListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return static_cast<int>(rows_.size()); }

    // Appends a row and queues the entry.
    void addScheduleMacro(const MnsScheduleMacroPtr& entry);
    // Removes the row and returns its entry (null for a row out of range).
    MnsScheduleMacroPtr takeRow(int row);
    // The first row with that id; -1 when none.
    int rowOfId(int32_t id) const;
    // Every row naming oldName (exactly) names newName; then the file is saved.
    void renameMacro(const QString& oldName, const QString& newName);
    const std::vector<MnsScheduleMacroPtr>& rows() const { return rows_; }
    // The same, counted from no earlier than the time just played (the
    // scheduler's wait may end a moment before the wall clock reaches it).
    void updateNextPlayTimeAfter(int32_t scheduleMacroId, int64_t playedMs);
    // A fresh id, one no row has.
    int32_t newScheduleMacroId();

public slots:
    void createScheduleMacro(
        const QString& macroName, qlonglong mSecsFromEpochUTCStartTime, qlonglong mSecsRepeatTime);
    void removeScheduleMacro(int scheduleMacroId);
    void updateScheduleMacro(
        int scheduleMacroId, qlonglong mSecsFromEpochUTCStartTime, qlonglong mSecsRepeatTime);
    // The next play time of the row: the first repetition after now.
    void updateNextPlayTime(int scheduleMacroId);

signals:
    void scrollToViewEnd();
    void countChanged(int count);

private:
    void rowChanged(int row);

    std::vector<MnsScheduleMacroPtr> rows_;
    std::mt19937_64 idGenerator_;
    std::uniform_int_distribution<int32_t> idDistribution_ { 0, 2147483647 };
};
