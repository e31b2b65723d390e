// The merge window's list of steps: adding, grouping, splitting, moving and
// editing, with the signals a QML view relies on.

#include "mns/qml/MnsMergeConfigrationListModel.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QStringListModel>

namespace mns_merge_model_test {

using Model = MnsMergeConfigrationListModel;

// The steps as "A+B 1 0 0 1" (names, repetitions, interval, delay, speed).
std::vector<std::string> steps(const Model& m)
{
    std::vector<std::string> out;
    for (int i = 0; i < m.rowCount(); ++i) {
        const QModelIndex at = m.index(i);
        // The names role carries an object pointer, not strings, so it has to be cast back to a
        // string-list model. If the cast fails, "?" goes into the text and the comparison fails
        // there, without dereferencing null.
        auto* names = qobject_cast<QStringListModel*>(m.data(at, Model::MacrosToRun).value<QObject*>());
        std::string s = names ? names->stringList().join('+').toStdString() : "?";
        for (int role : { Model::LoopIterations, Model::LoopInterval, Model::DelayNextScript })
            s += " " + std::to_string(m.data(at, role).toInt());
        // Read as a double because toInt would round a speed such as 2.5. QString::number writes
        // 1.0 as "1", where std::to_string would write "1.000000".
        s += " " + QString::number(m.data(at, Model::Acceleration).toDouble()).toStdString();
        out.push_back(s);
    }
    return out;
}

// Keeps the value each emission carried, so a test checks when the count was announced as well as
// how often.
std::vector<int> counts(const QSignalSpy& spy)
{
    std::vector<int> out;
    for (const QList<QVariant>& args : spy)
        out.push_back(args.at(0).toInt());
    return out;
}

TEST(MnsMergeConfigrationListModel, AddingAppendsADefaultStepOfOneMacro)
{
    Model m;
    QSignalSpy count(&m, &Model::countChanged);
    m.addMergeConfigration("A");
    m.addMergeConfigration("A"); // the same macro again is a step of its own
    EXPECT_EQ(steps(m), (std::vector<std::string> { "A 1 0 0 1", "A 1 0 0 1" }));
    EXPECT_EQ(m.property("pCount").toInt(), 2);
    EXPECT_EQ(counts(count), (std::vector<int> { 1, 2 }));
    EXPECT_EQ(m.roleNames().value(0), "macrosToRun");
    EXPECT_EQ(m.roleNames().value(4), "acceleration");
}

TEST(MnsMergeConfigrationListModel, GroupingJoinsTheNamesAndDropsBothStepsSettings)
{
    Model m;
    m.addMergeConfigration("A");
    m.addMergeConfigration("B");
    m.addMergeConfigration("C");
    // A gets 3 repetitions and B speed 2, so a group that kept either step's settings would differ
    // from "A+B 1 0 0 1". Both edits come before the spies, which then record only the grouping.
    m.setData(m.index(0), 3, Model::LoopIterations);
    m.setData(m.index(1), 2.0, Model::Acceleration);
    QSignalSpy count(&m, &Model::countChanged);
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    // The index names the later step of the pair: B at 1 joins A at 0, and C moves up to 1. Both
    // count signals carry 2, the number of steps left.
    m.bindMergeConfigrations(1);
    EXPECT_EQ(steps(m), (std::vector<std::string> { "A+B 1 0 0 1", "C 1 0 0 1" }));
    EXPECT_EQ(counts(count), (std::vector<int> { 2, 2 }));
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 0);
}

TEST(MnsMergeConfigrationListModel, SplittingPutsOneStepAMacroInTheGroupsPlace)
{
    Model m;
    for (const char* name : { "A", "B", "C", "D" })
        m.addMergeConfigration(name);
    // The first call leaves [A, B], [C], [D], so C is now at 1 and the same index joins it too.
    m.bindMergeConfigrations(1);
    m.bindMergeConfigrations(1); // [A, B, C], [D]
    m.setData(m.index(0), 4, Model::DelayNextScript);
    // Counting starts at two steps, the group and D. Three insertions make 3, 4, 5, and dropping
    // the group makes 4.
    QSignalSpy count(&m, &Model::countChanged);
    m.unbindMergeConfigrations(0);
    EXPECT_EQ(steps(m), (std::vector<std::string> { "A 1 0 0 1", "B 1 0 0 1", "C 1 0 0 1", "D 1 0 0 1" }));
    // After each insertion, after the removal and once more.
    EXPECT_EQ(counts(count), (std::vector<int> { 3, 4, 5, 4, 4 }));
}

TEST(MnsMergeConfigrationListModel, MovingShiftsTheStepsBetweenAndAMoveInPlaceIsSilent)
{
    struct Case {
        // The target is the row the step ends on: 0 to 2 turns A, B, C into B, C, A. Qt's
        // beginMoveRows would want 3 for that move, as it counts rows before the step is taken
        // out.
        int from, to;
        std::vector<std::string> order;
    };
    for (const Case& c : { Case { 0, 2, { "B", "C", "A" } }, Case { 2, 0, { "C", "A", "B" } },
             Case { 1, 2, { "A", "C", "B" } } }) {
        Model m;
        for (const char* name : { "A", "B", "C" })
            m.addMergeConfigration(name);
        QSignalSpy moved(&m, &QAbstractItemModel::rowsMoved);
        m.moveMergeConfigration(c.from, c.to);
        std::vector<std::string> order;
        for (const std::string& s : steps(m))
            order.push_back(s.substr(0, 1));
        EXPECT_EQ(order, c.order) << c.from << " to " << c.to;
        EXPECT_EQ(moved.size(), 1);
    }
    Model m;
    m.addMergeConfigration("A");
    m.addMergeConfigration("B");
    // Watches the signal sent before a move, so even starting one would show. Qt's beginMoveRows
    // refuses a move in place, and endMoveRows must not follow a refusal.
    QSignalSpy moved(&m, &QAbstractItemModel::rowsAboutToBeMoved);
    m.moveMergeConfigration(1, 1);
    EXPECT_EQ(moved.size(), 0);
}

TEST(MnsMergeConfigrationListModel, EditsOfARowsStepReachTheRowAtOnce)
{
    // The test keeps its own pointer to the step, so an edit made to a copy inside the model would
    // not show here.
    auto shared = std::make_shared<MnsMergeConfigration>();
    shared->macrosToRun = QStringList { "A" };
    Model m({ shared });
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    EXPECT_TRUE(m.setData(m.index(0), 2.5, Model::Acceleration));
    EXPECT_TRUE(m.setData(m.index(0), 7, Model::LoopInterval));
    EXPECT_EQ(shared->acceleration, 2.5);
    EXPECT_EQ(shared->loopInterval, 7);
    // Each edit tells the views of its one cell and role.
    ASSERT_EQ(changed.size(), 2);
    EXPECT_EQ(changed.at(1).at(0).toModelIndex(), m.index(0));
    EXPECT_EQ(changed.at(1).at(2).value<QVector<int>>(), QVector<int> { Model::LoopInterval });

    // Names come from another string-list model; the step keeps its own.
    QObject* before = m.data(m.index(0), Model::MacrosToRun).value<QObject*>();
    QStringListModel other(QStringList { "X", "Y" });
    EXPECT_TRUE(m.setData(m.index(0), QVariant::fromValue<QObject*>(&other), Model::MacrosToRun));
    EXPECT_EQ(shared->macrosToRun, (QStringList { "X", "Y" }));
    // The same object must come back with new contents, so a view holding it stays bound. The
    // source model is a local that dies with the test.
    QObject* after = m.data(m.index(0), Model::MacrosToRun).value<QObject*>();
    EXPECT_EQ(after, before);
    EXPECT_EQ(qobject_cast<QStringListModel*>(after)->stringList(), (QStringList { "X", "Y" }));

    // Roles run from 0 to 4, so 5 is the first unknown one.
    EXPECT_FALSE(m.data(m.index(0), 5).isValid());
    EXPECT_EQ(m.flags(m.index(0)), Qt::ItemIsEditable);
    EXPECT_EQ(m.flags(QModelIndex()), Qt::NoItemFlags);
}

TEST(MnsMergeConfigrationListModel, IndicesOutsideTheListChangeNothing)
{
    Model m;
    m.addMergeConfigration("A");
    m.addMergeConfigration("B");
    QSignalSpy count(&m, &Model::countChanged);
    m.removeMergeConfigration(2);
    m.removeMergeConfigration(-1);
    m.bindMergeConfigrations(0); // no step before the first
    m.bindMergeConfigrations(2);
    m.unbindMergeConfigrations(5);
    m.moveMergeConfigration(0, 2);
    m.moveMergeConfigration(-1, 0);
    EXPECT_FALSE(m.setData(m.index(2), 3, Model::LoopIterations));
    EXPECT_FALSE(m.data(m.index(2), Model::LoopIterations).isValid());
    EXPECT_EQ(steps(m), (std::vector<std::string> { "A 1 0 0 1", "B 1 0 0 1" }));
    // The spy was created after both additions, so even a signal repeating the unchanged count of
    // 2 would fail this.
    EXPECT_EQ(count.size(), 0);
}

} // namespace mns_merge_model_test
