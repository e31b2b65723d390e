// The macro windows on the framework: what the settings window makes of its
// fields, and how the manager window checks a typed name and a play before
// it calls "mnsBackend" (here a QML stand-in that notes each call).
#include "UiTestSupport.h"

#include <QJSValue>
#include <QQmlComponent>
#include <QScreen>

#include <string>

namespace {

class UiMacroWindows : public UiTest {
protected:
    void TearDown() override
    {
        uiSetContextProperty(QStringLiteral("mnsBackend"), nullptr);
        UiTest::TearDown();
    }

    // Opens a window with its properties already set while it is being created, so its first
    // bindings and its completion handler see them. Returns null if creation fails, the root is no
    // QQuickWindow, or it can't be shown and drawn; callers assert on the result.
    QQuickWindow* window(const char* url, const QVariantMap& props = {})
    {
        QQmlComponent component(engine_, QUrl(QString::fromLatin1(url)));
        QObject* o = component.createWithInitialProperties(props, engine_->rootContext());
        EXPECT_NE(o, nullptr) << component.errorString().toStdString();
        // EXPECT_NE records the failure but carries on, so null has to be stopped here. The ASSERT
        // macros can't be used in a function that returns a value.
        if (!o)
            return nullptr;
        // Stored before the cast, so the object is held even when its root turns out not to be a
        // window.
        objects_.emplace_back(o);
        auto* w = qobject_cast<QQuickWindow*>(o);
        return w && showAndDraw(w) ? w : nullptr;
    }

    // "mnsBackend": the name check answers `code`; every call is noted.
    QObject* fakeBackend(int code)
    {
        // The list grows through push, which emits no change signal, so tests read it when they
        // need it instead of binding to it.
        QObject* b = make(R"(
import QtQml 2.15
QtObject {
    property int code: 0
    property var calls: []
    property var pMacroViewModel: null
    function isMacroNameValid(name, index) { calls.push("check " + name + " " + index); return code }
    function onRenameMacro(name, index) { calls.push("rename " + name + " " + index) }
    function onMacroPlayClick(name) { calls.push("play " + name) }
    function onMacroWindowLoaded() {}
}
)");
        if (b) {
            // The answer is set before the object is published, so no window can see the default 0
            // in place of the wanted code.
            b->setProperty("code", code);
            uiSetContextProperty(QStringLiteral("mnsBackend"), b);
        }
        return b;
    }

    // A QML "var" holding an array arrives as a QJSValue and has to be unpacked before it converts
    // to strings. The result is a snapshot: later calls appear only when it is read again.
    static QStringList calls(QObject* backend)
    {
        return backend->property("calls").value<QJSValue>().toVariant().toStringList();
    }

    QString toast(QObject* w) { return child<QObject>(w, "macroToast")->property("pText").toString(); }
};

TEST_F(UiMacroWindows, TheSettingsWindowShowsAndSavesLoopsTimesAndSpeed)
{
    // Loop type 1 repeats for a duration, so loopTime counts here; loopNumber is carried along and
    // matters once the type is switched to 0.
    QVariantMap details { { "name", "Farm" }, { "loopType", 1 }, { "loopNumber", 3 }, { "loopTime", 3725 },
        { "loopInterval", 75 }, { "acceleration", 2.5 }, { "isPlayOnStart", false },
        { "isDoNotShowOnFinish", true }, { "isRestartPlayer", true }, { "restartPlayerAfterMinutes", 45 },
        { "stopOnHome", false } };
    QQuickWindow* w = window("qrc:/MnsMacroSettingsWindow.qml",
        { { "pMacroIndex", 4 }, { "pMacroDetails", QVariant::fromValue(details) } });
    ASSERT_NE(w, nullptr);
    const auto text = [&](const char* name) { return child<QObject>(w, name)->property("text").toString(); };
    // 3725 s: 1 h 2 min 5 s; 75 s: 1 min 15 s; 2.5x is the fifth speed.
    EXPECT_EQ(text("loopHours"), "1");
    EXPECT_EQ(text("loopMinutes"), "2");
    EXPECT_EQ(text("loopSeconds"), "5");
    EXPECT_EQ(text("intervalMinutes"), "1");
    EXPECT_EQ(text("intervalSeconds"), "15");
    EXPECT_EQ(child<QObject>(w, "playbackSpeed")->property("currentIndex").toInt(), 4);
    EXPECT_EQ(text("restartMinutes"), "45");

    // An empty field counts as 0; the speed's index i is i / 2 + 0.5.
    child<QObject>(w, "loopHours")->setProperty("text", "");
    child<QObject>(w, "loopMinutes")->setProperty("text", "3");
    child<QObject>(w, "playbackSpeed")->setProperty("currentIndex", 9);
    QVariant settings;
    // Functions written in QML take and return QVariant when invoked by name, hence the QVariant
    // return here and the QVariant arguments in the other tests.
    ASSERT_TRUE(QMetaObject::invokeMethod(w, "fEditedSettings", Q_RETURN_ARG(QVariant, settings)));
    const QVariantMap s = settings.value<QJSValue>().toVariant().toMap();
    // The seconds field still holds 5 from the 3725 s loaded above: 0 h, 3 min and 5 s make 185.
    EXPECT_EQ(s.value("loopTime").toInt(), 3 * 60 + 5);
    EXPECT_EQ(s.value("loopInterval").toInt(), 75);
    // Index 9 gives 9 / 2 + 0.5 = 5.0. The division must keep its fraction: whole-number division
    // would give 4.5.
    EXPECT_EQ(s.value("acceleration").toDouble(), 5.0);
    EXPECT_EQ(s.value("restartPlayerAfterMinutes").toInt(), 45);
    EXPECT_TRUE(s.value("isDoNotShowOnFinish").toBool());

    // A repeat count outside 1..99999, or a restart time of 0, disables "Save".
    EXPECT_TRUE(w->property("pCanSave").toBool());
    // Type 0 repeats by count, which brings the count field into the check.
    w->setProperty("pLoopType", 0);
    child<QObject>(w, "loopCount")->setProperty("text", "0");
    EXPECT_FALSE(w->property("pCanSave").toBool());
    child<QObject>(w, "loopCount")->setProperty("text", "99999");
    EXPECT_TRUE(w->property("pCanSave").toBool());
    // The count is back at a valid 99999, so only the restart time can disable saving now. It
    // matters because isRestartPlayer was loaded as true.
    child<QObject>(w, "restartMinutes")->setProperty("text", "0");
    EXPECT_FALSE(w->property("pCanSave").toBool());
}

TEST_F(UiMacroWindows, ARenameIsTrimmedCheckedAndSentOnlyWhenTheNameChanged)
{
    struct Case {
        const char* typed;
        int code; // the name check's answer
        const char* call; // the rename sent, or "" for none
        const char* toast;
    };
    // The blank name is paired with code 0, so its refusal comes from the window's own check and
    // not from the backend's answer.
    const Case cases[] = {
        { "  Barn  ", 0, "rename Barn 3", "" },
        { "Barn\nyard\n", 0, "rename Barnyard 3", "" }, // the first line break only
        { " Farm ", 0, "", "" }, // only spaces at the ends differ: kept, no message
        { "   ", 0, "", "Field cannot be left empty" },
        { "Loot", 2, "", "A macro with same name already exists" },
        { "a:b", 15, "", "Folder name cannot contain following characters \\ / | ? * < > : \"" },
        { "com1", 10, "", "This is a reserved file name" },
    };
    for (const Case& c : cases) {
        QObject* backend = fakeBackend(c.code);
        QQuickWindow* w = window("qrc:/MnsMacroManagerWindow.qml");
        ASSERT_NE(w, nullptr);
        QVariant took;
        ASSERT_TRUE(QMetaObject::invokeMethod(w, "fRename", Q_RETURN_ARG(QVariant, took), Q_ARG(QVariant, 3),
            Q_ARG(QVariant, "Farm"), Q_ARG(QVariant, c.typed)));
        // The filter drops the "check" entries. Joining what is left makes a rename sent twice
        // differ from the single expected call.
        const QStringList made = calls(backend).filter("rename");
        EXPECT_EQ(made.join('|').toStdString(), c.call) << c.typed;
        EXPECT_EQ(toast(w).toStdString(), c.toast) << c.typed;
        // An empty expected toast means success, and that includes the unchanged name: fRename
        // returns true there although nothing is sent.
        EXPECT_EQ(took.toBool(), *c.toast == 0) << c.typed;
        w->close();
    }
}

TEST_F(UiMacroWindows, APlayWithoutALoopToRunShowsItsMessageAndPlaysNothing)
{
    QObject* backend = fakeBackend(0);
    QQuickWindow* w = window("qrc:/MnsMacroManagerWindow.qml");
    ASSERT_NE(w, nullptr);
    const auto play = [&](int loopType, int loopNumber, int loopTime) {
        QMetaObject::invokeMethod(w, "fPlay", Q_ARG(QVariant, "Farm"), Q_ARG(QVariant, loopType),
            Q_ARG(QVariant, loopNumber), Q_ARG(QVariant, loopTime));
    };
    // Repeat by count with a count of 0: the time of 10 doesn't rescue it.
    play(0, 0, 10);
    EXPECT_EQ(toast(w), "The macro loop must be run atleast once");
    // The reverse case: by duration with no time, where the count of 5 doesn't help.
    play(1, 5, 0);
    EXPECT_EQ(toast(w), "No timer set to run macro");
    EXPECT_TRUE(calls(backend).filter("play").isEmpty());
    play(1, 0, 1); // a duration: the count does not matter
    // Comparing the whole list also proves that the play was sent exactly once.
    EXPECT_EQ(calls(backend).filter("play"), QStringList { "play Farm" });
}

// The main window opens the manager where it was, never lower than its
// least height, and only when the module allows it.
TEST_F(UiMacroWindows, TheMergeWindowsHelpOpensTheMergeArticle)
{
    QObject* ui = make(R"(
import QtQml 2.15
QtObject {
    property var articles: []
    function confGetString(key) { return "" }
    function openHelpArticle(name) { articles.push(name) }
}
)");
    ASSERT_NE(ui, nullptr);
    uiSetContextProperty(QStringLiteral("uiBackend"), ui);
    QQuickWindow* w = window("qrc:/MnsMergeMacroWindow.qml");
    ASSERT_NE(w, nullptr);
    auto* help = child<QQuickItem>(w, "mergeHelp");
    ASSERT_NE(help, nullptr);
    // mouseClick expects window coordinates, so the middle of the item is mapped to the scene
    // first.
    QTest::mouseClick(
        w, Qt::LeftButton, {}, help->mapToScene(QPointF(help->width() / 2, help->height() / 2)).toPoint());
    EXPECT_EQ(ui->property("articles").value<QJSValue>().toVariant().toStringList(),
        QStringList { QStringLiteral("MergeMacro_Help") });
    uiSetContextProperty(QStringLiteral("uiBackend"), nullptr);
}

TEST_F(UiMacroWindows, TheMainWindowOpensTheManagerWhereItWasSaved)
{
    // Stands in for the settings store. Reads look in "conf", where a missing number gives -1 and
    // a missing string gives ""; writes go to "saved" as "key=value" in call order and don't
    // change "conf".
    QObject* ui = make(R"(
import QtQml 2.15
QtObject {
    property bool pIsShortcutsEnabled: true
    property bool pIsEditingTextfield: false
    property string productName: "KestraBox"
    property var conf: ({})
    property var saved: []
    function confGetInstanceI32(key) { return conf[key] === undefined ? -1 : conf[key] }
    function confGetInstanceString(key) { return conf[key] === undefined ? "" : conf[key] }
    function confGetInstanceBool(key) { return false }
    function confGetString(key) { return "" }
    function confGetBool(key) { return false }
    function confGetBoolDefaultWhenEmpty(key, value) { return value }
    function confSetInstanceI32(key, value) { saved.push(key + "=" + value) }
    function confSetInstanceString(key, value) { saved.push(key + "=" + value) }
    function confCommit() { saved.push("commit") }
}
)");
    ASSERT_NE(ui, nullptr);
    uiSetContextProperty(QStringLiteral("uiBackend"), ui);
    QObject* backend = make(R"(
import QtQml 2.15
QtObject {
    property bool allowed: false
    property var pMacroViewModel: null
    property var calls: []
    function onOpenMacroManagerWindow() { return allowed }
    function onMacroWindowLoaded() { calls.push("loaded") }
    function onCloseMacroManagerWindow() { calls.push("closed") }
}
)");
    ASSERT_NE(backend, nullptr);
    uiSetContextProperty(QStringLiteral("mnsBackend"), backend);
    QQmlComponent component(engine_, QUrl(QStringLiteral("qrc:/plr.qml")));
    QObject* o = component.create();
    ASSERT_NE(o, nullptr) << component.errorString().toStdString();
    objects_.emplace_back(o);
    auto* main = qobject_cast<QQuickWindow*>(o);
    ASSERT_TRUE(main && showAndDraw(main));
    // Reads the property anew each time, because the manager window is created and destroyed
    // during the test.
    const auto manager = [&] { return main->property("pMacroManagerWindow").value<QObject*>(); };

    // During a recording: the message, no window.
    QMetaObject::invokeMethod(main, "fOpenMacroManagerWindow");
    EXPECT_EQ(manager(), nullptr);
    QObject* toast = main->property("pToast").value<QObject*>();
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->property("pToastMessage").toString(), "Please stop the recording first");

    // A saved height of 200 opens it 360 high (and its shadow); no saved
    // place: centred on the main window.
    backend->setProperty("allowed", true);
    // Holds the height alone, so both position keys read as -1, which the window takes as no saved
    // place.
    QJSValue conf = engine_->newObject();
    conf.setProperty("macro_win_height", 200);
    ui->setProperty("conf", QVariant::fromValue(conf));
    QMetaObject::invokeMethod(main, "fOpenMacroManagerWindow");
    auto* w = qobject_cast<QWindow*>(manager());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->height(), 360 + 12);
    // A tolerance of one pixel, since centring an odd difference in size has to round by half a
    // pixel.
    EXPECT_NEAR(w->x() + w->width() / 2.0, main->x() + main->width() / 2.0, 1.0);
    EXPECT_NEAR(w->y() + w->height() / 2.0, main->y() + main->height() / 2.0, 1.0);
    // Waited for, as the loaded call need not have arrived when the open function returns.
    EXPECT_TRUE(uiTestWaitFor([&] { return calls(backend).contains("loaded"); }));
    QMetaObject::invokeMethod(main, "fOpenMacroManagerWindow"); // one at a time
    EXPECT_EQ(manager(), w);

    // Destroyed by the module: its tab and geometry are stored.
    QMetaObject::invokeMethod(main, "fDestroyMacroManagerWindow");
    EXPECT_EQ(manager(), nullptr);
    EXPECT_TRUE(calls(backend).contains("closed"));
    const QStringList saved = ui->property("saved").value<QJSValue>().toVariant().toStringList();
    // Stored without the 12 of shadow. Saving 372 would make the window grow by 12 each time it is
    // reopened.
    EXPECT_TRUE(saved.contains("macro_win_height=360")) << saved.join(' ').toStdString();
    // The commit has to follow the last value written, or that value would be left out of it.
    EXPECT_EQ(saved.last(), "commit");

    // A saved place and height.
    conf = engine_->newObject();
    conf.setProperty("macro_win_x", 50);
    conf.setProperty("macro_win_y", 60);
    conf.setProperty("macro_win_height", 500);
    ui->setProperty("conf", QVariant::fromValue(conf));
    QMetaObject::invokeMethod(main, "fOpenMacroManagerWindow");
    w = qobject_cast<QWindow*>(manager());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->height(), 500 + 12);
    // Saved places count from the corner of the whole virtual desktop, which need not be 0: with a
    // left edge at -1920, a saved 50 means x = -1870.
    EXPECT_EQ(w->x(), main->screen()->virtualGeometry().x() + 50);
    EXPECT_EQ(w->y(), main->screen()->virtualGeometry().y() + 60);
    // Destroying the manager writes its geometry through "uiBackend", so this comes before that
    // name is cleared.
    QMetaObject::invokeMethod(main, "fDestroyMacroManagerWindow");
    uiSetContextProperty(QStringLiteral("uiBackend"), nullptr);
}

} // namespace
