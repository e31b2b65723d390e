// The settings window's element models and the window itself: the list in
// source order, every write signalled, the list operations, tabs and pages
// by index (hidden ones too), the discard prompts of tab changes and of
// closing, the broadcasts, and what the window tells the player.
#include "UiSettingsTest.h"

#include <QJsonObject>
#include <QPointer>
#include <QQmlListReference>
#include <QSignalSpy>

namespace {

// Runs the settings window against small QML pages written to disk for the test, so that what the
// window calls on a page can be read back as plain property values. page() writes such a file,
// element() wraps its URL in the text of one list entry, and the joined entries go to
// openSettings(), which gives the window. From there a test selects tabs through
// fChangeSelectedSetting or a click, or closes the window, answers the prompt with choose(), and
// compares the page counters, the store and the calls logged in plr_. The last test loads the real
// plr.qml instead and reaches the window through the player's button.
class UiSettings : public UiSettingsTest {
protected:
    // A page file of its own (outside the resources) that counts the calls
    // the window makes; returns its URL for pQmlSource.
    std::string page(const std::string& name, const std::string& extra = "")
    {
        // The name serves as file name and as objectName, so two pages of one test need different
        // names; a second call with the same name overwrites the first file.
        const std::filesystem::path path = dir_ / (name + ".qml");
        // The stream is a temporary, so the file is flushed and closed when this statement ends,
        // before the URL is handed out. The page's own fDiscardChanges() is what empties the
        // store, through confDiscard(); without that call confIsModified() would stay true after a
        // discard. The extra text lands inside the root Item after the shared members, so it can
        // add properties and functions but must not declare one of these names again.
        std::ofstream(path) << "import QtQuick 2.15\n"
                               "Item {\n"
                               " objectName: \""
                + name
                + "\"\n"
                  " property string pParentWindow: \"\"\n"
                  " property int pLoadedCalls: 0\n"
                  " property int pDiscards: 0\n"
                  " property int pReloads: 0\n"
                  " property var pStatus: null\n"
                  " function fOnQmlLoaded() { pLoadedCalls++ }\n"
                  " function fDiscardChanges() { pDiscards++; uiBackend.confDiscard() }\n"
                  " function fReloadComboboxes() { pReloads++ }\n"
                  " function fPreferenceSettingChangedClbk(status) { pStatus = status }\n"
                + extra + "}\n";
        return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString().toStdString();
    }
    // Gives one entry ending in a newline, so entries can be joined with +. Text and source go in
    // unescaped, so neither may hold a quote or a backslash. The parentheses round the braces of
    // pComponentArgs make QML read an object literal rather than a block of statements. What is
    // passed as more stands inside the entry's braces, as a further property.
    static std::string element(
        const std::string& text, const std::string& source, const std::string& more = "")
    {
        return "SettingElementModel { pButtonText: \"" + text + "\"; pQmlSource: \"" + source
            + "\"; pComponentArgs: ({ \"pParentWindow\": \"plr\" }); " + more + " }\n";
    }
    // The index is that of the element list, hidden entries included. Null stands for two cases,
    // an index past the end and an element whose page did not load, so a test checks the result
    // before it first uses a page.
    static QObject* pageOf(QObject* window, size_t index)
    {
        const std::vector<UiSettingElementModel*> e = elementsOf(window);
        return index < e.size() ? e[index]->componentObj() : nullptr;
    }
    // A property the window lacks would also read as 0 here, so a tab check is telling mainly when
    // it expects another index or follows a change.
    static int tab(QObject* window) { return window->property("pCurrentTabIndex").toInt(); }
    // A pending change in the store.
    void pend() { backend_->confSetInstanceI32(QStringLiteral("dpi"), 320); }
};

TEST_F(UiSettings, ElementsStartEmptyAndEveryWriteIsSignalledAlsoOfTheSameValue)
{
    UiSettingElementModel e;
    EXPECT_TRUE(e.buttonId().isEmpty());
    EXPECT_TRUE(e.componentArgs().isNull());
    EXPECT_EQ(e.componentObj(), nullptr);
    EXPECT_FALSE(e.showRedDot());
    EXPECT_TRUE(e.isVisible());

    QObject page;
    // The signals are kept as SIGNAL() strings so that one table can hold them next to their
    // writes; QSignalSpy looks the signature up at run time, and a misspelt one leaves the count
    // at 0 and fails the row.
    const struct {
        const char* signal;
        std::function<void()> write;
    } cases[] = {
        { SIGNAL(buttonIdChanged()), [&] { e.setButtonId(QStringLiteral("shortcuts")); } },
        { SIGNAL(buttonTextChanged()), [&] { e.setButtonText(QStringLiteral("Display")); } },
        { SIGNAL(qmlSourceChanged()), [&] { e.setQmlSource(QStringLiteral("UiDisplaySetting.qml")); } },
        { SIGNAL(componentArgsChanged()),
            [&] {
                e.setComponentArgs(QJsonObject { { "pParentWindow", "plr" } });
            } },
        { SIGNAL(componentObjChanged()), [&] { e.setComponentObj(&page); } },
        { SIGNAL(showRedDotChanged()), [&] { e.setShowRedDot(true); } },
        { SIGNAL(visibilityChanged()), [&] { e.setVisible(false); } },
    };
    for (const auto& c : cases) {
        QSignalSpy spy(&e, c.signal);
        c.write();
        // The same value goes in a second time. A setter that returned early on an equal value
        // would leave the count at 1 instead of 2.
        c.write();
        EXPECT_EQ(spy.count(), 2) << c.signal;
    }
    EXPECT_EQ(e.componentObj(), &page);
    EXPECT_FALSE(e.isVisible());
}

TEST_F(UiSettings, AListWrittenInQmlKeepsSourceOrderAndOwnsItsElements)
{
    // Entries written without a property name go to the list type's default property, which is how
    // they reach settingElements().
    QObject* list = make(R"(
import QtQuick 2.15
import SettingElementModel 1.0
import SettingElementModelList 1.0
SettingElementModelList {
    SettingElementModel { pButtonText: "Performance" }
    SettingElementModel { pButtonText: "Display"; pComponentArgs: ({ "pParentWindow": "plr", "pVmName": "Pie64" }) }
    SettingElementModel { pButtonText: "Graphics"; pButtonId: "gameSettings" }
}
)");
    auto* l = qobject_cast<UiSettingElementModelList*>(list);
    ASSERT_NE(l, nullptr);
    const std::vector<UiSettingElementModel*> e = l->settingElements();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0]->buttonText(), QStringLiteral("Performance"));
    EXPECT_EQ(e[1]->buttonText(), QStringLiteral("Display"));
    EXPECT_EQ(e[2]->buttonText(), QStringLiteral("Graphics"));
    // A JavaScript object arrives as a JSON object.
    ASSERT_TRUE(e[1]->componentArgs().isObject());
    EXPECT_EQ(e[1]->componentArgs()[QStringLiteral("pVmName")].toString(), QStringLiteral("Pie64"));
    EXPECT_TRUE(e[0]->componentArgs().isNull());
    // Qt deletes children together with their parent, so this parent is what ties the elements'
    // lifetime to the list.
    for (UiSettingElementModel* x : e)
        EXPECT_EQ(x->parent(), list);
}

TEST_F(UiSettings, ListOperationsTakeNoOwnershipAndSignalNothing)
{
    // These live on the stack and outside the inner block, so they outlast the list. A list that
    // deleted its entries would free stack objects when the block ends.
    UiSettingElementModel a, b, c;
    {
        UiSettingElementModelList list;
        QSignalSpy changed(&list, &UiSettingElementModelList::settingElementsChanged);
        // The reference works on the property by name, the way the QML engine does, so the calls
        // through ref test the functions behind the property while list.append() tests the C++
        // side.
        QQmlListReference ref(&list, "pSettingElements");
        ASSERT_TRUE(ref.isValid());
        EXPECT_TRUE(ref.canAppend() && ref.canAt() && ref.canClear() && ref.canCount() && ref.canReplace()
            && ref.canRemoveLast());
        list.append(&a);
        ref.append(&b);
        EXPECT_EQ(ref.count(), 2);
        EXPECT_EQ(ref.at(1), &b);
        // Two elements are in, so index 2 is the first one past the end, and reading there has to
        // give null rather than touch the vector.
        EXPECT_EQ(ref.at(2), nullptr);
        list.append(&c); // the native append adds at the end too
        EXPECT_EQ(list.settingElements(), (std::vector<UiSettingElementModel*> { &a, &b, &c }));
        // Traced from { a, b, c }: removeLast() leaves { a, b }, replace(0, c) gives { c, b }, and
        // the next removeLast() leaves { c }.
        ref.removeLast();
        ref.replace(0, &c);
        EXPECT_EQ(list.settingElements(), (std::vector<UiSettingElementModel*> { &c, &b }));
        ref.removeLast();
        EXPECT_EQ(list.settingElements(), (std::vector<UiSettingElementModel*> { &c }));
        ref.clear();
        ref.removeLast(); // on an empty list: nothing
        EXPECT_TRUE(list.settingElements().empty());
        // The count covers the whole run above, native appends as well as changes through the
        // reference. Code that caches the elements therefore gets no notice of these operations
        // and has to read the list again.
        EXPECT_EQ(changed.count(), 0);
        // Puts one entry back so that the list is destroyed while it still refers to an element;
        // after the clear there would be nothing for the destructor to get wrong.
        list.append(&a);
    }
    // The list is gone, its former elements are not.
    EXPECT_TRUE(a.buttonText().isEmpty());
}

TEST_F(UiSettings, EveryPageLoadsAtOnceAndAHiddenTabKeepsItsIndex)
{
    const std::string first = page("first"), second = page("second"), third = page("third");
    // The third entry is written out by hand because element() always sets pComponentArgs, and
    // this one has to go without.
    QQuickWindow* w = openSettings(element("One", first) + element("Two", second, "pIsVisible: false")
        + "SettingElementModel { pButtonText: \"Three\"; pQmlSource: \"" + third + "\" }\n");
    ASSERT_NE(w, nullptr);
    // The count must be exactly 1, also for pages 1 and 2, which nobody has selected yet: a page
    // loaded on first selection would be null here, and one told twice would show 2.
    for (size_t i = 0; i < 3; ++i) {
        QObject* p = pageOf(w, i);
        ASSERT_NE(p, nullptr) << i;
        EXPECT_EQ(p->property("pLoadedCalls").toInt(), 1) << i;
    }
    // Initial properties reach the page; an element without them loads plain.
    EXPECT_EQ(pageOf(w, 1)->property("pParentWindow").toString(), QStringLiteral("plr"));
    EXPECT_EQ(pageOf(w, 2)->property("pParentWindow").toString(), QString());

    // The tab buttons in order; the hidden one takes no room but keeps index 1.
    std::vector<QQuickItem*> tabs;
    // property() returns an invalid variant for a name the object lacks, so this test on pSelected
    // keeps the tab buttons and drops other children of the container.
    for (QQuickItem* i : uiTestItem(w, "settingsTabs")->childItems())
        if (i->property("pSelected").isValid())
            tabs.push_back(i);
    ASSERT_EQ(tabs.size(), 3u);
    EXPECT_EQ(tabs[0]->property("text").toString(), QStringLiteral("One"));
    EXPECT_FALSE(tabs[1]->isVisible());
    EXPECT_TRUE(tabs[0]->property("pSelected").toBool());
    EXPECT_TRUE(static_cast<QQuickItem*>(pageOf(w, 0))->isVisible());

    // The mouse event takes window coordinates, hence the mapping of the button's centre to the
    // scene. The third button has to give index 2 although it is the second one on view.
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier,
        tabs[2]->mapToScene(QPointF(tabs[2]->width() / 2, tabs[2]->height() / 2)).toPoint());
    EXPECT_EQ(tab(w), 2);
    EXPECT_TRUE(static_cast<QQuickItem*>(pageOf(w, 2))->isVisible());
    EXPECT_FALSE(static_cast<QQuickItem*>(pageOf(w, 0))->isVisible());
    // Selected from code, the hidden page shows.
    call(w, "fChangeSelectedSetting", { 1 });
    // Hiding an element affects its tab button and not its page: tabs[1] was not visible above,
    // yet its page is once its index is current.
    EXPECT_TRUE(static_cast<QQuickItem*>(pageOf(w, 1))->isVisible());
}

TEST_F(UiSettings, PendingChangesAskBeforeATabChangeAlsoForTheSameTab)
{
    QQuickWindow* w = openSettings(element("One", page("first")) + element("Two", page("second")));
    ASSERT_NE(w, nullptr);
    QObject* first = pageOf(w, 0);
    ASSERT_NE(first, nullptr);

    // Without changes the switch is immediate.
    call(w, "fChangeSelectedSetting", { 1 });
    EXPECT_EQ(tab(w), 1);
    call(w, "fChangeSelectedSetting", { 0 });
    EXPECT_EQ(tab(w), 0);

    // The tab already shown: asked all the same; discarding keeps the tab.
    pend();
    call(w, "fChangeSelectedSetting", { 0 });
    ASSERT_TRUE(waitForPrompt(QStringLiteral("Discard Changes")));
    EXPECT_EQ(prompt(QStringLiteral("Discard Changes"))->description(),
        QStringLiteral("Are you sure you want to discard changes and leave this tab?"));
    // The first argument names the prompt by its title, the second the button to press; here both
    // happen to read the same.
    ASSERT_TRUE(choose(QStringLiteral("Discard Changes"), QStringLiteral("Discard Changes")));
    EXPECT_EQ(first->property("pDiscards").toInt(), 1);
    EXPECT_FALSE(backend_->confIsModified());
    EXPECT_EQ(tab(w), 0);
    // The prompt has to be gone before the next step. Otherwise the following waitForPrompt()
    // could find this one, still closing, and the test would answer the wrong prompt.
    EXPECT_TRUE(uiTestWaitFor([] { return prompt(QStringLiteral("Discard Changes")) == nullptr; }));

    // "No" keeps the changes and the tab.
    pend();
    call(w, "fChangeSelectedSetting", { 1 });
    ASSERT_TRUE(waitForPrompt(QStringLiteral("Discard Changes")));
    ASSERT_TRUE(choose(QStringLiteral("Discard Changes"), QStringLiteral("No")));
    EXPECT_TRUE(backend_->confIsModified());
    EXPECT_EQ(tab(w), 0);
    // Still 1, from the discard before: after "No" the page must not have been asked to drop
    // anything.
    EXPECT_EQ(first->property("pDiscards").toInt(), 1);
    EXPECT_TRUE(uiTestWaitFor([] { return prompt(QStringLiteral("Discard Changes")) == nullptr; }));

    // Discarding then moves on.
    call(w, "fChangeSelectedSetting", { 1 });
    // No new pend() is needed, as the change kept by "No" is still in the store and makes the
    // window ask again.
    ASSERT_TRUE(waitForPrompt(QStringLiteral("Discard Changes")));
    ASSERT_TRUE(choose(QStringLiteral("Discard Changes"), QStringLiteral("Discard Changes")));
    EXPECT_EQ(tab(w), 1);
}

TEST_F(UiSettings, ChangedAppSettingsOfTheCurrentGamePageAskToo)
{
    // The store stays unmodified in this test, since pend() is not called. What makes the window
    // ask is this page's fIsAnyAppSettingsChanged(), which answers true until
    // fClearChangedSettingsOfApp() has run.
    const std::string game = page("game",
        " property bool pChanged: true\n"
        " property int pCleared: 0\n"
        " function fIsAnyAppSettingsChanged() { return pChanged }\n"
        " function fClearChangedSettingsOfApp() { pCleared++; pChanged = false }\n");
    QQuickWindow* w = openSettings(
        element("Game", game, "pButtonId: \"gameSettings\"") + element("Other", page("other")));
    ASSERT_NE(w, nullptr);
    call(w, "fChangeSelectedSetting", { 1 });
    ASSERT_TRUE(waitForPrompt(QStringLiteral("Discard Changes")));
    ASSERT_TRUE(choose(QStringLiteral("Discard Changes"), QStringLiteral("Discard Changes")));
    EXPECT_EQ(tab(w), 1);
    // Away from the game page its changes no longer hold the window.
    call(w, "fChangeSelectedSetting", { 0 });
    EXPECT_EQ(tab(w), 0);
    w->close();
    ASSERT_TRUE(waitForPrompt(QStringLiteral("Discard Changes")));
    ASSERT_TRUE(choose(QStringLiteral("Discard Changes"), QStringLiteral("Discard Changes")));
    // Two discards were confirmed, yet the count is 1. The one at the tab change cannot have
    // cleared the page: pChanged would then be false and closing would have found nothing to ask
    // about. It is the discard on closing that calls fClearChangedSettingsOfApp().
    EXPECT_EQ(pageOf(w, 0)->property("pCleared").toInt(), 1);
    EXPECT_TRUE(uiTestWaitFor([&] { return !w->isVisible(); }));
}

TEST_F(UiSettings, ClosingWithPendingChangesAsksFirst)
{
    // Detection has to be off before the window opens, so that switching it on later counts as a
    // change made during the visit.
    writeConf("kbo.enable_gamepad_detection=\"0\"\n");
    QQuickWindow* w = openSettings(element("One", page("first")));
    ASSERT_NE(w, nullptr);
    // The signal is looked up by its string because w is a plain QQuickWindow to C++, which has no
    // such member to point at.
    QSignalSpy gamepad(w, SIGNAL(gamepadDetectionEnabled()));
    pend();
    w->close();
    ASSERT_TRUE(waitForPrompt(QStringLiteral("Discard Changes")));
    EXPECT_TRUE(w->isVisible());
    ASSERT_TRUE(choose(QStringLiteral("Discard Changes"), QStringLiteral("No")));
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(backend_->confIsModified());
    // Shortcuts stay off while the window is open, prompts or not.
    EXPECT_TRUE(uiTestWaitFor([&] { return prompt(QStringLiteral("Discard Changes")) == nullptr; }));
    // Lets queued events run for a moment, so that shortcuts switched back on with a delay, after
    // the prompt has gone, would still be caught by the next check.
    QTest::qWait(20);
    EXPECT_FALSE(backend_->isShortcutsEnabled());
    EXPECT_EQ(gamepad.count(), 0);

    // Gamepad detection switched on during the visit is reported on closing.
    backend_->confSetBool(QStringLiteral("kbo.enable_gamepad_detection"), true);
    // The dpi change refused above is still pending, so this close asks as well.
    w->close();
    ASSERT_TRUE(waitForPrompt(QStringLiteral("Discard Changes")));
    ASSERT_TRUE(choose(QStringLiteral("Discard Changes"), QStringLiteral("Discard Changes")));
    EXPECT_TRUE(uiTestWaitFor([&] { return !w->isVisible(); }));
    EXPECT_FALSE(backend_->confIsModified());
    EXPECT_GE(gamepad.count(), 1);
    EXPECT_TRUE(backend_->isShortcutsEnabled());

    // The pointer entered the window as the prompt went, after the window
    // had closed; deleted, it must leave Qt nothing to follow when the next
    // modal window shows.
    QTest::qWait(20);
    // Destroys the closed window here rather than in TearDown(), so w must not be used from this
    // point on.
    objects_.clear();
    EXPECT_NE(openSettings(element("One", page("first"))), nullptr);
}

TEST_F(UiSettings, BroadcastsSkipAPageThatDidNotLoad)
{
    QQuickWindow* w = openSettings(element("One", page("first"))
        + "SettingElementModel { pButtonText: \"Empty\" }\n" + element("Three", page("third")));
    ASSERT_NE(w, nullptr);
    // An element without pQmlSource has no page but still takes index 1, which makes it a gap
    // between two loaded pages.
    ASSERT_EQ(pageOf(w, 1), nullptr);
    call(w, "fReloadSettingComboboxes");
    call(w, "fPreferenceSettingChangedClbk", { QStringLiteral("ok") });
    // Page 2 is the telling one: a broadcast that stopped at the missing page would reach page 0
    // and leave page 2 with no reload and no status.
    for (size_t i : { 0u, 2u }) {
        EXPECT_EQ(pageOf(w, i)->property("pReloads").toInt(), 1) << i;
        EXPECT_EQ(pageOf(w, i)->property("pStatus").toString(), QStringLiteral("ok")) << i;
    }
}

TEST_F(UiSettings, ThePlayerHearsOfTheWindowAndOfTheShortcutsPage)
{
    QQuickWindow* w = openSettings(
        element("One", page("first")) + element("Shortcuts", page("keys"), "pButtonId: \"shortcuts\""));
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(plr_.called("setSettingsWindowObject"));
    EXPECT_FALSE(backend_->isShortcutsEnabled());
    call(w, "fChangeSelectedSetting", { 1 });
    // The log holds each call as its name and argument joined by a colon. Looking at the last
    // entry leaves open what else was called before it.
    EXPECT_EQ(plr_.calls.back(), "shortcutsEditingMode:1");
    call(w, "fChangeSelectedSetting", { 0 });
    EXPECT_EQ(plr_.calls.back(), "shortcutsEditingMode:0");
    plr_.calls.clear();
    w->close();
    EXPECT_FALSE(w->isVisible());
    // The log was emptied just before closing, so this compares the full sequence and its order:
    // editing mode is ended first, even though it was already 0, and the window object is cleared
    // last.
    EXPECT_EQ(
        plr_.calls, (std::vector<std::string> { "shortcutsEditingMode:0", "clearSettingsWindowObject" }));
    EXPECT_TRUE(backend_->isShortcutsEnabled());

    // Opened by someone else, the window leaves the player alone.
    plr_.calls.clear();
    QQuickWindow* other = openSettings(element("One", page("first")), "launcher");
    ASSERT_NE(other, nullptr);
    other->close();
    // The log was emptied before the second window was opened, so this covers its opening as well
    // as its closing.
    EXPECT_TRUE(plr_.calls.empty());
}

TEST_F(UiSettings, ThePlayerOpensItsTwelvePagesShowingTheBuiltOnes)
{
    // Written before plr.qml is created, so the values are there when the pages first read them;
    // the 2 CPUs return below as entry 1 of the preset box.
    writeConf("kbo.instance.Pie64.cpus=\"2\"\nkbo.instance.Pie64.ram=\"2048\"\n");
    QQmlComponent main(engine_, QUrl(QStringLiteral("qrc:/plr.qml")));
    auto* player = qobject_cast<QQuickWindow*>(main.create(engine_->rootContext()));
    ASSERT_NE(player, nullptr) << main.errorString().toStdString();
    // From here the fixture owns the player, so it is destroyed even when a later assertion ends
    // the test early.
    objects_.emplace_back(player);
    player->setGeometry(40, 0, 1200, 702);
    ASSERT_TRUE(showAndDraw(player));
    // The side bar's button opens it; its red dot follows the disk
    // optimisation news.
    QQuickItem* button = uiTestItem(player, "sidebarSettings");
    ASSERT_NE(button, nullptr);
    QQuickItem* dot = uiTestItem(player, "sidebarSettingsRedDot");
    ASSERT_NE(dot, nullptr);
    EXPECT_FALSE(dot->isVisible());
    plr_.diskOnboarding = true;
    // The member was set directly, which tells QML nothing; without this signal the binding of the
    // red dot would keep its old value.
    emit plr_.diskOnboardingChanged();
    EXPECT_TRUE(dot->isVisible());
    QTest::mouseClick(player, Qt::LeftButton, {}, button->mapToScene(QPointF(14, 14)).toPoint());
    QQuickWindow* w = nullptr;
    // The window is made by the player's QML, so the test has no pointer to it and searches the
    // top-level windows by name. Waiting for exposure, not mere existence, makes sure it is really
    // on screen before its geometry is checked.
    ASSERT_TRUE(uiTestWaitFor([&] {
        for (QWindow* x : QGuiApplication::topLevelWindows())
            if (x->objectName() == QLatin1String("settingsWindow") && x->isExposed())
                w = qobject_cast<QQuickWindow*>(x);
        return w != nullptr;
    }));
    EXPECT_EQ(w->transientParent(), player);
    // Over a player as low as 702 pixels, below its top bar (the recording's
    // pill is there), and on the screen.
    QQuickItem* topBar = uiTestItem(player, "topbar");
    ASSERT_NE(topBar, nullptr);
    EXPECT_GE(w->y(), player->y() + topBar->height());
    EXPECT_TRUE(player->screen()->availableGeometry().contains(w->geometry()));
    EXPECT_TRUE(plr_.called("logUIAction:Sidebar settings"));
    // Being found below the player means it is a descendant in the object tree, so deleting the
    // player takes an open settings window with it.
    EXPECT_EQ(player->findChild<QObject*>(QStringLiteral("settingsWindow")), w);
    // Asked again, the open window comes to the front; there is still one.
    call(player, "fOpenSettingsWindow");
    // Hidden windows count too, so a second one that was created but never shown would also give
    // 2.
    int windows = 0;
    for (QWindow* x : QGuiApplication::topLevelWindows())
        windows += x->objectName() == QLatin1String("settingsWindow");
    EXPECT_EQ(windows, 1);

    const std::vector<UiSettingElementModel*> e = elementsOf(w);
    // The order is that of the player's list. A page added or moved there has to be changed here
    // too, along with the fixed indices 0 to 3 and 8 used below.
    const char* const texts[] = { "Performance", "Display", "Graphics", "Game settings", "Devices", "Gamepad",
        "Preferences", "Phone", "Shortcuts", "User data", "Advanced", "About" };
    // Has to stop the test on a mismatch, because the loop runs over the elements and would read
    // past the end of texts if there were more of them.
    ASSERT_EQ(e.size(), std::size(texts));
    for (size_t i = 0; i < e.size(); ++i) {
        EXPECT_EQ(e[i]->buttonText(), QString::fromLatin1(texts[i])) << i;
        EXPECT_EQ(e[i]->componentArgs()[QStringLiteral("pParentWindow")].toString(), QStringLiteral("plr"))
            << i;
        // Every page shows and loads.
        EXPECT_TRUE(e[i]->isVisible()) << i;
        EXPECT_NE(e[i]->componentObj(), nullptr) << i;
    }
    EXPECT_EQ(e[3]->buttonId(), QStringLiteral("gameSettings"));
    EXPECT_EQ(e[8]->buttonId(), QStringLiteral("shortcuts"));
    QObject* performance = e[0]->componentObj();
    EXPECT_EQ(performance->property("pVmName").toString(), QStringLiteral("Pie64"));
    EXPECT_EQ(e[2]->componentArgs()[QStringLiteral("pVmName")].toString(), QStringLiteral("Pie64"));
    // Display is opened without the instance's name, in contrast to Performance and Graphics just
    // above.
    EXPECT_FALSE(e[1]->componentArgs().toObject().contains(QStringLiteral("pVmName")));
    // The instance's values are on the first page shown.
    EXPECT_EQ(tab(w), 0);
    EXPECT_EQ(uiTestItem(w, "cpuPreset")->property("currentIndex").toInt(), 1); // Medium (2 Cores)
    // Closed, and the gear clicked again at once, before the closed window
    // is destroyed: a new window shows rather than the hidden one raised.
    QPointer<QQuickWindow> closed = w;
    w->close();
    EXPECT_FALSE(w->isVisible());
    QTest::mouseClick(player, Qt::LeftButton, {}, button->mapToScene(QPointF(14, 14)).toPoint());
    QQuickWindow* again = nullptr;
    // The pointer in closed does two jobs: here it keeps the old window from being taken for the
    // new one, and below it turns null once that window is really destroyed. After that w dangles
    // and must not be used.
    ASSERT_TRUE(uiTestWaitFor([&] {
        for (QWindow* x : QGuiApplication::topLevelWindows())
            if (x->objectName() == QLatin1String("settingsWindow") && x->isVisible() && x != closed)
                again = qobject_cast<QQuickWindow*>(x);
        return again != nullptr;
    }));
    EXPECT_TRUE(uiTestWaitFor([&] { return closed.isNull(); }));
    again->close();
}

} // namespace
