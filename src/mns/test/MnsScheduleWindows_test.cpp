// The scheduler windows on the real backend, as a person fills them in: the
// chosen macro, date, 12-hour time and repeat become the schedule; an edit
// of the repeat alone keeps the wall-clock time (in a zone with daylight
// saving); the list shows the row and, once the last schedule goes, its
// empty state. No QML warning on the way.

#include "MnsGuiEnv.h"
#include "MnsTestEnv.h"
#include "mns/MnsGlobals.h"
#include "mns/MnsMacroViewModel.h"
#include "mns/MnsSchedule.h"
#include "mns/MnsScheduleMacroListModel.h"
#include "mns/qml/MnsBackend.h"

#include "conf/Conf.h"
#include "ipctest/IpcTestKit.h"
#include "testkit/XplTestLog.h"
#include "ui/Ui.h"
#include "ui/UiDialogButtonModel.h"
#include "ui/UiQuickWindow.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Depth first, an item before its children, so the result lists an outer item ahead of those
// inside it.
void collect(QQuickItem* item, std::vector<QQuickItem*>& out)
{
    out.push_back(item);
    for (QQuickItem* c : item->childItems())
        collect(c, out);
}

// Walks the tree anew on each call, because rows and fields can appear after the window is made.
// Gives the first match or null, which lets callers poll until an item exists.
QQuickItem* item(QQuickWindow* w, const char* name)
{
    std::vector<QQuickItem*> all;
    collect(w->contentItem(), all);
    for (QQuickItem* i : all)
        if (i->objectName() == QLatin1String(name))
            return i;
    return nullptr;
}

std::vector<std::string> qtProblems()
{
    std::vector<std::string> out;
    // Lower level numbers are more severe, so this keeps warnings and worse from the UI module.
    for (const XplLogLine& l : XplTestLog::lines())
        if (l.module == XLOG_MOD_UI && l.level <= XLOG_LEVEL_W)
            out.push_back(l.text);
    return out;
}

// The configuration slots of "uiBackend" the windows call, on the store.
class ConfBackend : public QObject {
    Q_OBJECT
public:
    // The leading :: is needed in these slots: without it the name would mean the member itself,
    // not the store's function.
    Q_INVOKABLE bool confGetBool(const QString& key) { return ::confGetBool(key.toStdString()); }
    Q_INVOKABLE QString confGetString(const QString& key)
    {
        return QString::fromStdString(::confGetString(key.toStdString()));
    }
    Q_INVOKABLE void confSetBool(const QString& key, bool value) { ::confSetBool(key.toStdString(), value); }
    Q_INVOKABLE int confCommit() { return ::confCommit(); }
};

// The delete prompt while it is shown.
UiDialogWindow* shownPrompt()
{
    // Visibility is part of the test because a closed prompt can still be among the top-level
    // windows until it is destroyed.
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (auto* d = qobject_cast<UiDialogWindow*>(w);
            d && d->isVisible() && d->objectName() == QLatin1String("deleteSchedulePrompt"))
            return d;
    return nullptr;
}

// Each test is run in a child process: the parent's run starts the child and checks its result,
// while setup, test steps and cleanup do their work in the child. This keeps the GUI application
// and the time zone out of the parent.
class MnsScheduleWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!xplTestIsChild())
            return;
        // A fatal failure here makes gtest skip the test body, which would otherwise use an engine
        // that was not set up.
        ASSERT_NE(kboTestGuiApp(), nullptr);
        uiInitQml();
        engine_ = uiGetQmlEngine();
        mnsResetForTest();
        mnsTestDataDir("kbo.instance.Pie64.display_name=\"Pie 64\"\n");
        confSetCurrentInstance("Pie64");
        MnsMacroScheduleGlobals& g = mnsGlobals();
        // Filled before it is published, so the lock below is held just for the two assignments.
        auto list = std::make_shared<MnsMacroViewModel>();
        for (const char* name : { "Farm", "Mine" }) {
            auto row = std::make_shared<MnsMacroInfo>();
            row->name = name;
            row->id = -1;
            list->insertMacroRow(row, -1);
        }
        {
            std::lock_guard lock(g.mutex);
            g.instanceName = "Pie64";
            g.macroViewModel = list;
        }
        // Owned by root_, which deletes it when the fixture goes, after TearDown has reset the
        // module.
        backend_ = new MnsBackend(&root_);
        {
            std::lock_guard lock(g.mutex);
            g.backend = backend_;
        }
        qmlRegisterUncreatableType<MnsScheduleMacroListModel>("MnsScheduleMacroListModel", 1, 0,
            "MnsScheduleMacroListModel", QStringLiteral("made by the module"));
        // Has to be set before a window is loaded, since the QML looks the backend up by this
        // name.
        engine_->rootContext()->setContextProperty(QStringLiteral("mnsBackend"), backend_);
        log_ = std::make_unique<XplTestLog>();
    }
    void TearDown() override
    {
        if (!xplTestIsChild())
            return;
        // As the program lets them go (QML's destroy()).
        for (QPointer<QObject>& w : windows_)
            uiDestroyLater(w.data());
        // Deferred deletes otherwise wait for an event loop. Running them now takes the windows
        // down while the backend and the module's state still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        mnsResetForTest();
    }

    // Makes a window from its QML and waits until it is on screen. The properties are set during
    // creation, so the window's completion code already sees them. Returns null when the root
    // object is not a window.
    QQuickWindow* open(const char* url, const QVariantMap& props = {})
    {
        QQmlComponent c(engine_, QUrl(QString::fromLatin1(url)));
        QObject* o = c.createWithInitialProperties(props);
        EXPECT_NE(o, nullptr) << c.errorString().toStdString();
        // As the windows make each other: they destroy themselves when done.
        QQmlEngine::setObjectOwnership(o, QQmlEngine::JavaScriptOwnership);
        windows_.emplace_back(o);
        auto* w = qobject_cast<QQuickWindow*>(o);
        if (w) {
            w->show();
            EXPECT_TRUE(ipcTestPump([&] { return w->isExposed(); }));
        }
        return w;
    }
    // Writes the property directly, so handlers for a person's click do not run. The ASSERT leaves
    // this helper alone; the calling test goes on.
    static void set(QQuickWindow* w, const char* name, const char* property, const QVariant& value)
    {
        QQuickItem* i = item(w, name);
        ASSERT_NE(i, nullptr) << name;
        i->setProperty(property, value);
    }
    // isEnabled() also takes disabled parents into account. A missing item counts as disabled, so
    // a false result alone does not show that the item exists.
    static bool enabled(QQuickWindow* w, const char* name)
    {
        QQuickItem* i = item(w, name);
        return i && i->isEnabled();
    }

    QQmlEngine* engine_ = nullptr;
    QObject root_;
    MnsBackend* backend_ = nullptr;
    std::unique_ptr<XplTestLog> log_;
    // QPointer turns null when a window has destroyed itself, so TearDown does not touch a deleted
    // one.
    std::vector<QPointer<QObject>> windows_;
};

TEST_F(MnsScheduleWindows, TheChoicesBecomeTheScheduleAndAnEditOfTheRepeatKeepsItsTime)
{
    if (!xplTestIsChild()) {
        // The zone is set in the child's environment, so the expected UTC times do not depend on
        // the machine's own zone.
        EXPECT_TRUE(mnsTestPassesInChild({ { "TZ", "Europe/Berlin" } }));
        return;
    }
    QQuickWindow* w = open("qrc:/MnsCreateMacroScheduleWindow.qml");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->title(), "New macro schedule");
    EXPECT_EQ(item(w, "runOn")->property("text"), "Pie 64");
    EXPECT_FALSE(enabled(w, "scheduleConfirm")); // no macro, no date yet
    set(w, "macroName", "currentIndex", 1);
    EXPECT_FALSE(enabled(w, "scheduleConfirm")); // no date yet
    // Sets the date the window holds, without going through a calendar. With the macro chosen
    // above (index 1, "Mine") the confirm button has what it needs.
    w->setProperty("pStartDate", QDateTime(QDate(2031, 7, 1), QTime(0, 0)));
    EXPECT_EQ(item(w, "startDate")->property("text"), "07/01/2031");
    EXPECT_TRUE(enabled(w, "scheduleConfirm"));
    set(w, "startHour", "value", 10);
    set(w, "startMinute", "value", 5);
    set(w, "startSecond", "value", 7);
    set(w, "startAmPm", "currentIndex", 1); // PM
    set(w, "repeatToggle", "checked", true);
    // The repeat fields show once the toggle is on, so they are waited for before values are set.
    // The first half of the condition guards against an item that does not exist yet.
    ASSERT_TRUE(
        ipcTestPump([&] { return item(w, "repeatSeconds") && item(w, "repeatSeconds")->isVisible(); }));
    set(w, "repeatDays", "value", 1);
    set(w, "repeatHours", "value", 2);
    set(w, "repeatMinutes", "value", 3);
    set(w, "repeatSeconds", "value", 4);
    ASSERT_TRUE(QMetaObject::invokeMethod(w, "fSchedule"));

    std::shared_ptr<MnsScheduleMacroListModel> model = mnsScheduleModel();
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->count(), 1);
    const MnsScheduleMacro& e = *model->rows()[0];
    EXPECT_EQ(*e.macroName, "Mine");
    // 10 with PM is hour 22. The literal below pins the helper's own result, so a wrong zone
    // offset in it cannot cancel out against the same mistake in the schedule.
    const int64_t start = mnsMSecsFromEpochUTC(2031, 7, 1, 22, 5, 7);
    EXPECT_EQ(start, 1'940'702'707'000); // 20:05:07 UTC: summer time in Berlin
    EXPECT_EQ(e.mSecsFromEpochUTCStartTime, start);
    // 1 day, 2 hours, 3 minutes and 4 seconds: 93,784,000 ms.
    EXPECT_EQ(e.mSecsRepeatTime, 86'400'000 + 2 * 3'600'000 + 3 * 60'000 + 4'000);
    EXPECT_TRUE(e.isNew);
    EXPECT_TRUE(std::filesystem::exists(mnsScheduleFilePath("Pie64")));

    // The edit window opens on the start as the list gives it and changes
    // only the repeat.
    QQuickWindow* edit = open("qrc:/MnsCreateMacroScheduleWindow.qml",
        { { "pIsUpdateMacroSchedule", true }, { "pScheduleMacroId", e.scheduleMacroId },
            { "pScheduleMacroDate", QDateTime::fromMSecsSinceEpoch(start) },
            { "pScheduleMacroRepeatTime", static_cast<double>(e.mSecsRepeatTime) } });
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->title(), "Edit macro schedule");
    // The start at 22:05:07 local time is split back into hour 10 and index 1 for PM.
    EXPECT_EQ(item(edit, "startHour")->property("value"), 10);
    EXPECT_EQ(item(edit, "startAmPm")->property("currentIndex"), 1);
    EXPECT_EQ(item(edit, "startSecond")->property("value"), 7);
    // What is left after the whole day is taken off: 93,784,000 - 86,400,000 = 7,384,000 ms, which
    // holds 2 full hours.
    EXPECT_EQ(item(edit, "repeatHours")->property("value"), 2);
    EXPECT_FALSE(enabled(edit, "scheduleConfirm")); // nothing changed yet
    ASSERT_TRUE(QMetaObject::invokeMethod(item(edit, "repeatToggle"), "toggle"));
    edit->setProperty("pIsChanged", true); // what the toggle's click says
    EXPECT_TRUE(enabled(edit, "scheduleConfirm"));
    ASSERT_TRUE(QMetaObject::invokeMethod(edit, "fSchedule"));
    // Still one row: the edit changes the schedule and does not add a second.
    ASSERT_EQ(model->count(), 1);
    // The row is read again from the model and not through e, which was taken before the edit.
    // Using the winter offset for this July date would move the start by 3,600,000 ms.
    EXPECT_EQ(model->rows()[0]->mSecsFromEpochUTCStartTime, start);
    // With the toggle off the repeat is stored as 0, whatever the fields held before.
    EXPECT_EQ(model->rows()[0]->mSecsRepeatTime, 0);
    EXPECT_FALSE(model->rows()[0]->isNew);

    // gtest evaluates the streamed part just when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(qtProblems().empty()) << qtProblems().front();
}

TEST_F(MnsScheduleWindows, TheListShowsTheRowsAndItsEmptyStateWhenTheLastGoes)
{
    if (!xplTestIsChild()) {
        EXPECT_TRUE(mnsTestPassesInChild());
        return;
    }
    backend_->initializeScheduleMacro();
    // Built from local time and shown in local time, so the text expected below holds in whatever
    // zone the test runs.
    const int64_t start = QDateTime(QDate(2031, 1, 2), QTime(9, 30, 0)).toMSecsSinceEpoch();
    backend_->macroScheduleListModel()->createScheduleMacro("Farm", start, 0);
    QQuickWindow* w = open("qrc:/MnsMacroSchedulerWindow.qml");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->title(), "Macro scheduler");
    QQuickItem* row = nullptr;
    // The row's item is made by the list some time after the window opens. The assignment inside
    // the condition keeps the item for the opacity check.
    ASSERT_TRUE(ipcTestPump([&] { return (row = item(w, "scheduleRow_Farm")) != nullptr; }));
    EXPECT_TRUE(item(w, "newDot")->isVisible());
    EXPECT_EQ(item(w, "nextPlayTime")->property("text"), "2 January, 9:30:00 AM");
    EXPECT_DOUBLE_EQ(row->opacity(), 1.0); // in the future
    EXPECT_FALSE(item(w, "schedulerEmpty")->isVisible());

    // Deleting asks first while the warning setting is on; the prompt's "Delete" removes the row.
    ConfBackend conf;
    // conf lives on this test's stack while the engine lives on, so the property is set back to
    // null before the test ends.
    engine_->rootContext()->setContextProperty(QStringLiteral("uiBackend"), &conf);
    // One second later than Farm. Row 0 is still Farm, which is why Mine is the one left after the
    // first delete.
    backend_->macroScheduleListModel()->createScheduleMacro("Mine", start + 1000, 0);
    // Looks the id up at the time of the call, so row 0 is Farm the first time and Mine the
    // second. It is wrapped in a QVariant because a QML function takes its untyped arguments that
    // way.
    const auto idOf = [&](size_t row) {
        return QVariant(backend_->macroScheduleListModel()->rows()[row]->scheduleMacroId);
    };
    confSetBool("kbo.show_schedule_macro_delete_warning", true);
    ASSERT_TRUE(QMetaObject::invokeMethod(w, "fDelete", Q_ARG(QVariant, idOf(0))));
    UiDialogWindow* prompt = nullptr;
    ASSERT_TRUE(ipcTestPump([&] { return (prompt = shownPrompt()) != nullptr; }));
    EXPECT_EQ(prompt->title(), "Delete Scheduled Macro?");
    // Both rows are still there while the prompt is open; asking alone deletes nothing.
    EXPECT_EQ(backend_->macroScheduleListModel()->rowCount(), 2);
    ASSERT_EQ(prompt->buttonsList()->buttons().size(), 2);
    EXPECT_EQ(prompt->buttonsList()->buttons()[0]->text(), "Delete");
    // Emits the signal a click would send. The row count is checked right after it, without a
    // wait, so the delete has to be done within the signal.
    emit prompt->buttonsList()->buttons()[0]->clicked();
    ASSERT_EQ(backend_->macroScheduleListModel()->rowCount(), 1);
    EXPECT_EQ(*backend_->macroScheduleListModel()->rows()[0]->macroName, "Mine");
    // Waits for the prompt to go, so that the later check for no prompt cannot find this one.
    ASSERT_TRUE(ipcTestPump([&] { return shownPrompt() == nullptr; }));
    // With the warning turned off the last row goes at once.
    confSetBool("kbo.show_schedule_macro_delete_warning", false);
    ASSERT_TRUE(QMetaObject::invokeMethod(w, "fDelete", Q_ARG(QVariant, idOf(0))));
    // The model itself goes with the last schedule, so its row count can no longer be asked for;
    // null stands for an empty list.
    EXPECT_EQ(backend_->macroScheduleListModel(), nullptr);
    EXPECT_EQ(shownPrompt(), nullptr);
    engine_->rootContext()->setContextProperty(QStringLiteral("uiBackend"), nullptr);
    // The window gets no call from the test here; it has to notice the missing model and switch to
    // its empty state by itself.
    ASSERT_TRUE(ipcTestPump([&] { return item(w, "schedulerEmpty")->isVisible(); }));
    EXPECT_FALSE(item(w, "scheduleList")->isVisible());
    EXPECT_TRUE(qtProblems().empty()) << qtProblems().front();
}

} // namespace

#include "MnsScheduleWindows_test.moc"
