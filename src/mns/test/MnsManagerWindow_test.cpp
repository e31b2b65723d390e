// The macro manager window on the real module, as a person uses it: a row's
// shortcut field captures the combination the player's key handler saw,
// refuses one another macro has, stores a free one and clears it again; the
// import goes to the all-macros tab first and an empty list offers it. No
// QML warning on the way.

#include "MnsGuiEnv.h"
#include "MnsPlayEnv.h"
#include "mns/Mns.h"
#include "mns/MnsStore.h"
#include "mns/qml/MnsBackend.h"

#include "testkit/KboTestGui.h"
#include "testkit/KboTestQml.h"
#include "testkit/XplTestLog.h"
#include "ui/Ui.h"
#include "ui/keys/UiInputTypes.h"
#include "ui/keys/UiKeyCodes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <tuple>

// Its own namespace: the test files of a binary compile as one unit.
namespace MnsManagerWindow_test {

namespace {

// The shortcut stored for name in the metadata file.
std::string storedShortcut(const QString& name)
{
    const QJsonObject root = QJsonDocument::fromJson(
        QByteArray::fromStdString(mnsTestRead(mnsMacroFolder() / MNS_METADATA_FILE)))
                                 .object();
    for (const QJsonValue& v : root["Macros"].toArray())
        if (v.toObject()["Name"].toString() == name)
            return v.toObject()["Shortcut"].toString().toStdString();
    return "(none)";
}

struct ManagerWindow {
    ManagerWindow()
    {
        uiSetContextProperty(QStringLiteral("mnsBackend"), mnsGlobals().backend);
        QQmlComponent c(uiGetQmlEngine(), QUrl(QStringLiteral("qrc:/MnsMacroManagerWindow.qml")));
        window.reset(qobject_cast<QQuickWindow*>(c.create()));
        EXPECT_NE(window, nullptr) << c.errorString().toStdString();
        if (!window)
            return;
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    ~ManagerWindow()
    {
        window.reset();
        uiSetContextProperty(QStringLiteral("mnsBackend"), nullptr);
    }
    QQuickItem* item(const QString& name) const { return kboTestFindItem(window->contentItem(), name); }

    std::unique_ptr<QQuickWindow> window;
};

// A key as it comes: the player's key handler first, then the field.
void press(QQuickWindow* w, Qt::Key key, Qt::KeyboardModifiers qtMods, const char* name, uint16_t flags)
{
    mnsOnMacroShortcutKey(w, UI_KEY_DOWN, uiKeyNameToCode(name), flags);
    QTest::keyPress(w, key, qtMods);
    QTest::keyRelease(w, key, qtMods);
}

} // namespace

TEST(MnsManagerWindow, AShortcutTypedInItsRowIsCheckedStoredAndPlaysTheMacro)
{
    if (!xplTestIsChild()) {
        EXPECT_TRUE(mnsTestPassesInChild());
        return;
    }
    ASSERT_NE(kboTestGuiApp(), nullptr);
    uiInitQml();
    MnsPlayEnv env;
    env.addMacro("Farm", std::vector<std::pair<int, int>> { { 0, 0 } })->shortcut = "Ctrl + F1";
    env.addMacro("Mine", std::vector<std::pair<int, int>> { { 0, 0 } });
    XplTestLog::clear();
    ManagerWindow m;
    ASSERT_NE(m.window, nullptr);
    QQuickWindow* w = m.window.get();
    QQuickItem* field = m.item("macroShortcut_Mine");
    ASSERT_NE(field, nullptr);
    // Key combinations go to the field, not to an input method.
    EXPECT_FALSE(field->flags().testFlag(QQuickItem::ItemAcceptsInputMethod));
    QQuickItem* other = m.item("macroSearch");
    ASSERT_NE(other, nullptr);
    MnsMacroScheduleGlobals& g = mnsGlobals();

    // Farm's combination: shown with the clash, not stored.
    field->forceActiveFocus();
    ASSERT_TRUE(field->hasActiveFocus());
    EXPECT_TRUE(g.isEditingShortcut);
    press(w, Qt::Key_F1, Qt::ControlModifier, "F1", UI_KEY_FLAG_CTRL);
    EXPECT_EQ(field->property("text").toString(), "Ctrl + F1");
    EXPECT_TRUE(field->property("pClash").toBool());
    EXPECT_EQ(field->property("pErrorTemplateContent").toString(),
        "This shortcut is already being used for another macro");
    // A modifier alone and an auto-repeat change nothing.
    press(w, Qt::Key_Shift, Qt::ShiftModifier, "Shift", UI_KEY_FLAG_SHIFT);
    EXPECT_EQ(field->property("text").toString(), "Ctrl + F1");
    other->forceActiveFocus();
    EXPECT_FALSE(g.isEditingShortcut);
    QCoreApplication::processEvents();
    EXPECT_EQ(mnsMacroList()->rowAt(1)->shortcut, "");
    EXPECT_EQ(field->property("text").toString(), "");

    // A free one is stored in the row and the file, and the key plays Mine.
    field->forceActiveFocus();
    press(w, Qt::Key_F3, Qt::ShiftModifier, "F3", UI_KEY_FLAG_SHIFT);
    EXPECT_FALSE(field->property("pClash").toBool());
    other->forceActiveFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(mnsMacroList()->rowAt(1)->shortcut, "Shift + F3");
    EXPECT_EQ(storedShortcut("Mine"), "Shift + F3");
    EXPECT_EQ(field->property("text").toString(), "Shift + F3");
    EXPECT_TRUE(mnsOnMacroShortcutKey(nullptr, UI_KEY_DOWN, uiKeyNameToCode("F3"), UI_KEY_FLAG_SHIFT));
    ASSERT_TRUE(env.waitForCall("close"));
    ASSERT_TRUE(ipcTestPump([] { return !mnsIsMacroPlayingOrPaused(); }, 20000));

    // Backspace clears it; Escape keeps what is stored.
    field->forceActiveFocus();
    press(w, Qt::Key_F5, Qt::NoModifier, "F5", 0);
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_FALSE(field->hasActiveFocus());
    EXPECT_EQ(mnsMacroList()->rowAt(1)->shortcut, "Shift + F3");
    field->forceActiveFocus();
    QTest::keyClick(w, Qt::Key_Backspace);
    other->forceActiveFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(mnsMacroList()->rowAt(1)->shortcut, "");
    EXPECT_EQ(storedShortcut("Mine"), "");
    EXPECT_FALSE(g.isEditingShortcut);

    // Settings that cannot run (no loops, no loop time) start nothing and
    // leave the window open with their message.
    for (const auto& [loopType, loopNumber, loopTime] : { std::tuple { 0, 0, 5 }, std::tuple { 1, 1, 0 } }) {
        ASSERT_TRUE(QMetaObject::invokeMethod(w, "fPlay", Q_ARG(QVariant, QStringLiteral("Mine")),
            Q_ARG(QVariant, loopType), Q_ARG(QVariant, loopNumber), Q_ARG(QVariant, loopTime)));
        QCoreApplication::processEvents();
        EXPECT_TRUE(w->isVisible()) << loopType;
        EXPECT_FALSE(mnsIsMacroPlayingOrPaused()) << loopType;
    }
    EXPECT_TRUE(kboTestQmlWarnings().empty()) << kboTestQmlWarnings().front();
}

// A row's name edited in place: a blank or taken name keeps the old one and
// the toast says why; a free one renames the macro.
TEST(MnsManagerWindow, ANameTypedInItsRowRenamesOrShowsWhyNot)
{
    if (!xplTestIsChild()) {
        EXPECT_TRUE(mnsTestPassesInChild());
        return;
    }
    ASSERT_NE(kboTestGuiApp(), nullptr);
    uiInitQml();
    MnsPlayEnv env;
    env.addMacro("Farm", std::vector<std::pair<int, int>> { { 0, 0 } });
    env.addMacro("Mine", std::vector<std::pair<int, int>> { { 0, 0 } });
    XplTestLog::clear();
    ManagerWindow m;
    ASSERT_NE(m.window, nullptr);
    QQuickWindow* w = m.window.get();
    QQuickItem* toast = m.item("macroToast");
    ASSERT_NE(toast, nullptr);
    const auto rename = [&](const QString& text) {
        QQuickItem* name = m.item("macroName_Mine");
        if (!name)
            name = m.item("macroName_Mine 2");
        ASSERT_NE(name, nullptr);
        const QPoint at = name->mapToScene(QPointF(5, name->height() / 2)).toPoint();
        QTest::mouseDClick(w, Qt::LeftButton, {}, at);
        QCoreApplication::processEvents();
        for (const QChar ch : text)
            QTest::keyClick(w, ch.toLatin1());
        QTest::keyClick(w, Qt::Key_Return);
        QCoreApplication::processEvents();
    };
    const struct {
        QString typed;
        const char* toast; // "" : no message
        bool error;
        const char* name;
    } cases[] = {
        { "   ", "Field cannot be left empty", true, "Mine" },
        { " Farm ", "A macro with same name already exists", true, "Mine" },
        { "Mine 2 ", "", false, "Mine 2" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        toast->setProperty("pText", QString());
        rename(c.typed);
        EXPECT_EQ(toast->property("pText").toString(), c.toast);
        if (*c.toast) {
            EXPECT_EQ(toast->property("pError").toBool(), c.error);
        }
        EXPECT_EQ(mnsMacroList()->rowAt(1)->name, c.name);
        EXPECT_NE(m.item(QStringLiteral("macroName_") + c.name), nullptr);
    }
    // It opens at its smallest height: the window manager lets the user make
    // it taller, never lower (no window manager runs here to enforce it, so
    // the limit handed to it is what is checked).
    EXPECT_EQ(w->minimumHeight(), w->height());
    EXPECT_GT(w->maximumHeight(), w->height());
    EXPECT_TRUE(kboTestQmlWarnings().empty()) << kboTestQmlWarnings().front();
}

// Import starts on the all-macros tab (the list is saved in the order it
// shows); an empty list offers it beside Record.
TEST(MnsManagerWindow, ImportGoesToTheAllMacrosTabAndTheEmptyListOffersIt)
{
    if (!xplTestIsChild()) {
        EXPECT_TRUE(mnsTestPassesInChild());
        return;
    }
    ASSERT_NE(kboTestGuiApp(), nullptr);
    uiInitQml();
    MnsPlayEnv env;
    {
        ManagerWindow empty;
        ASSERT_NE(empty.window, nullptr);
        QQuickItem* import = empty.item("importFirstMacro");
        ASSERT_NE(import, nullptr);
        EXPECT_TRUE(import->isVisible());
        EXPECT_TRUE(empty.item("recordFirstMacro")->isVisible());
    }
    env.addMacro("Farm", std::vector<std::pair<int, int>> { { 0, 0 } })->order = 1;
    auto folder = std::make_shared<MnsMacroInfo>();
    folder->name = "New folder (2)";
    folder->id = -1;
    folder->isFolder = true;
    mnsMacroList()->insertMacroRow(folder, -1);
    ManagerWindow m;
    ASSERT_NE(m.window, nullptr);
    EXPECT_FALSE(m.item("importFirstMacro")->isVisible());
    // A folder's name through the translation of its words (none loaded here).
    ASSERT_NE(m.item("macroName_New folder (2)"), nullptr);
    EXPECT_EQ(m.item("macroName_New folder (2)")->property("text").toString(), "New folder (2)");
    mnsMacroList()->switchTab(1);
    ASSERT_TRUE(QMetaObject::invokeMethod(m.window.get(), "fSelectImportFiles"));
    EXPECT_EQ(mnsMacroList()->tabIndex(), 0);
    QObject* loader = m.window->findChild<QObject*>("macroImportDialog");
    ASSERT_NE(loader, nullptr);
    QObject* fileDialog = loader->property("item").value<QObject*>();
    ASSERT_NE(fileDialog, nullptr);
    EXPECT_EQ(fileDialog->property("nameFilters").toStringList(), QStringList { "JSON files (*.json)" });
    QMetaObject::invokeMethod(fileDialog, "close");
    EXPECT_TRUE(kboTestQmlWarnings().empty()) << kboTestQmlWarnings().front();
}

} // namespace MnsManagerWindow_test
