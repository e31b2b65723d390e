// The controls editor and its scheme list: the main window's sizing, swipe
// grouping, the list's order and information, copies and deletion, new
// controls and the "Custom" scheme, a built-in scheme edited, saved and
// reset, a failed save, MOBA origins, the gamepad capture, the script
// editor's pointer aid, and the side bar pop-up's sensitivities.

#include "kmm/Kmm.h"
#include "kmm/KmmControl.h"
#include "kmm/KmmSchemeList.h"
#include "kmm/KmmState.h"
#include "kmm/qml/KmmBackend.h"
#include "kmm/qml/KmmEditor.h"

#include "conf/Conf.h"
#include "imaptest/ImapTestKit.h"
#include "testkit/KboTest.h"
#include "testkit/KboTestData.h"
#include "testkit/KboTestGui.h"
#include "testkit/KboTestQml.h"
#include "testkit/XplTestLog.h"
#include "ui/Ui.h"
#include "ui/UiQuickWindow.h"
#include "ui/keys/UiKeyCodes.h"
#include "utl/UtlDirs.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace KmmEditor_test {

namespace fs = std::filesystem;

namespace {

const char kPackage[] = "com.example.game";

KmmScheme scheme(const std::string& name, bool builtIn, bool selected, std::vector<std::string> taps = {})
{
    KmmScheme s;
    s.Name = name;
    s.BuiltIn = builtIn;
    s.Selected = selected;
    for (const std::string& key : taps) {
        auto tap = std::make_unique<KmmControlTap>();
        tap->record.Key = { { uiKeyNameToCode(key) } };
        s.controls.push_back(std::move(tap));
    }
    return s;
}

KmmCfg cfgOf(std::vector<KmmScheme> schemes)
{
    KmmCfg c;
    c.package = kPackage;
    for (size_t i = 0; i < schemes.size(); ++i)
        if (schemes[i].Selected)
            c.selectedIndex = static_cast<int32_t>(i);
    c.schemes = std::move(schemes);
    return c;
}

std::vector<std::string> namesOf(const KmmCfg& c)
{
    std::vector<std::string> out;
    for (const KmmScheme& s : c.schemes)
        out.push_back(s.Name + (s.BuiltIn ? "*" : "") + (s.Selected ? "!" : ""));
    return out;
}

// ---- Pure rules ----

TEST(KmmEditorRules, TheMainWindowLeavesRoomForThePanelAndKeepsItsAspect)
{
    struct Case {
        const char* what;
        QRectF available;
        QRect main, saved;
        bool keepSaved;
        double dpr;
        QRect wantMain, wantSaved;
    };
    const QRect before(200, 100, 1314, 774);
    // The same window in the pixels of a screen at twice the scale: its
    // frame is twice as wide there.
    const QRect beforeAt2(400, 200, 2628, 1548);
    const int turnedAt2 = static_cast<int>((1548 - 68) * 566.0 / 966 + 68);
    const Case cases[] = {
        // 1660 / (1280 / 740) + 34 = 993.7; x pushed left so 226 stay free.
        // The geometry to restore is kept as the window system gave it.
        { "landscape", QRectF(0, 0, 1920, 1040), QRect(100, 50, 1314, 774), QRect(104, 52, 1369, 806), false,
            1.0417, QRect(0, 46, 1694, 993), QRect(104, 52, 1369, 806) },
        // Too tall: the height is the screen's, the width follows.
        { "portrait", QRectF(0, 0, 1920, 1040), QRect(1500, 20, 640, 1000), QRect(1500, 20, 640, 1000), false,
            1,
            QRect(static_cast<int>(1920 - 226 - (1006.0 * 606 / 966 + 34)), 0,
                static_cast<int>(1006.0 * 606 / 966 + 34), 1040),
            QRect(1500, 20, 640, 1000) },
        { "offset screen", QRectF(1920, 10, 1920, 1040), QRect(0, 0, 1314, 774), QRect(0, 0, 1314, 774),
            false, 1, QRect(1920, 10, 1694, 993), QRect(0, 0, 1314, 774) },
        // Turned while open: the restore geometry keeps height and centre.
        { "turned", QRectF(0, 0, 1920, 1040), QRect(0, 0, 600, 1000), before, true, 1,
            QRect(0, 0, static_cast<int>(1006.0 * 566 / 966 + 34), 1040),
            QRect(200 + (1314 - 467) / 2, 100, 467, 774) },
        { "turned at twice the scale", QRectF(0, 0, 1920, 1040), QRect(0, 0, 600, 1000), beforeAt2, true, 2,
            QRect(0, 0, static_cast<int>(1006.0 * 566 / 966 + 34), 1040),
            QRect(400 + (2628 - turnedAt2) / 2, 200, turnedAt2, 1548) },
    };
    for (const Case& c : cases) {
        const KmmEditorSizing s = kmmEditorComputeSizing(c.available, c.main, c.saved, c.keepSaved, c.dpr);
        EXPECT_EQ(s.main, c.wantMain) << c.what;
        EXPECT_EQ(s.saved, c.wantSaved) << c.what;
    }
}

TEST(KmmEditorRules, SwipeSlotsByDirectionWithHundredthsTolerance)
{
    struct Case {
        double x1, y1, x2, y2;
        KmmSwipeSlot slot;
    };
    const Case cases[] = {
        { 50, 50, 50, 40, KMM_SWIPE_UP },
        { 50, 50, 50, 60, KMM_SWIPE_DOWN },
        { 50, 50, 40, 50, KMM_SWIPE_LEFT },
        { 50, 50, 60, 50, KMM_SWIPE_RIGHT },
        { 50, 50, 50.004, 40, KMM_SWIPE_UP }, // less than 0.005 off: vertical
        { 50, 50, 49.996, 60, KMM_SWIPE_DOWN },
        { 50, 50, 50.006, 40, KMM_SWIPE_RIGHT },
        { 50, 50, 50, 50, KMM_SWIPE_DOWN },
    };
    for (const Case& c : cases)
        EXPECT_EQ(kmmSwipeSlotOf(c.x1, c.y1, c.x2, c.y2), c.slot) << c.x2 << "," << c.y2;
}

TEST(KmmEditorRules, PointerPercentagesCountTheEdgesAsInside)
{
    EXPECT_EQ(kmmEditorPercentText(1280, 1280), "100");
    EXPECT_EQ(kmmEditorPercentText(0, 1280), "0");
    EXPECT_EQ(kmmEditorPercentText(640, 1280), "50");
    EXPECT_EQ(kmmEditorPercentText(1, 3), "33.3333");
}

TEST(KmmSchemeList, BuiltInSchemesFirstEachPartByName)
{
    KmmCfg c = cfgOf({ scheme("Zeta", false, false), scheme("alpha", true, false),
        scheme("Beta", false, true), scheme("Alpha copy", true, false) });
    kmmSortSchemes(c);
    EXPECT_EQ(namesOf(c), (std::vector<std::string> { "alpha*", "Alpha copy*", "Beta!", "Zeta" }));
    EXPECT_EQ(c.selectedIndex, 2);
    const QVariantList info = kmmSchemeListInfo(c);
    EXPECT_EQ(info[0].toInt(), 2);
    EXPECT_EQ(info[1].toStringList(), (QStringList { "alpha", "Alpha copy", "Beta", "Zeta" }));
    EXPECT_EQ(info[2].toInt(), 2);
}

TEST(KmmSchemeList, ANameHeldTwiceIsListedOnceAndNoSelectionSelectsTheFirst)
{
    for (bool userSelected : { false, true }) {
        KmmCfg c = cfgOf({ scheme("Race", true, !userSelected), scheme("Race", false, userSelected),
            scheme("Solo", false, false) });
        const QVariantList info = kmmSchemeListInfo(c);
        EXPECT_EQ(info[0].toInt(), 0) << userSelected;
        EXPECT_EQ(info[1].toStringList(), (QStringList { "Race", "Solo" }));
        EXPECT_EQ(info[2].toInt(), 1);
    }
    KmmCfg none = cfgOf({ scheme("A", false, false), scheme("B", false, false) });
    EXPECT_EQ(kmmSchemeListInfo(none)[0].toInt(), 0);
    EXPECT_TRUE(none.schemes[0].Selected);
    KmmCfg empty = cfgOf({});
    EXPECT_EQ(kmmSchemeListInfo(empty), (QVariantList { -1, QStringList {}, 0 }));
}

// The player's settings object as the editor's windows reach it: the
// shortcut switch the editor's windows hold, and the few calls their
// controls make.
class ShortcutSwitch : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool pIsShortcutsEnabled MEMBER enabled)
    Q_PROPERTY(bool pIsEditingTextfield MEMBER editing)
    Q_PROPERTY(bool pFlickableMoving MEMBER moving)
    Q_PROPERTY(QString productName MEMBER productName CONSTANT)
public:
    Q_INVOKABLE QString confGetString(const QString&) const { return {}; }
    Q_INVOKABLE bool confGetBool(const QString&) const { return false; }
    Q_INVOKABLE bool confGetBoolDefaultWhenEmpty(const QString&, bool value) const { return value; }
    Q_INVOKABLE void confSetBool(const QString&, bool) { }
    Q_INVOKABLE void confCommit() { }
    bool enabled = true;
    bool editing = false;
    bool moving = false;
    QString productName = QStringLiteral("KestraBox");
};

// ---- The editor on its working copy ----

// A data directory, the engine's fakes, "kmmBackend", an active cfg, and a
// main window with an editor window (QML, recording what the editor calls).
class KmmEditorTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(kboTestGuiApp(), nullptr);
        data = kboTestDataFolder("editor", "kbo.key_controls_overlay_enabled=\"0\"\n");
        ASSERT_FALSE(data.empty());
        folder = kmmSchemeFolder();
        fs::create_directories(folder / "UserFiles");
        engine.start();
        uiInitQml();
        kmmResetForTest();
        kmmEditorResetForTest();
        backend = kmmCreateBackend();
        root = new QQuickWindow;
        root->setGeometry(100, 50, 1314, 774);
        kmmEditorInitComponents(root);
        kmmEditorSetHost({ [] { return true; }, [this] { ++maximized; },
            [this](int x, int y, int w, int h) { geometries.push_back(QRect(x, y, w, h)); },
            [this](const QRect& native) { restored.push_back(native); }, [] {} });
    }
    void TearDown() override
    {
        // The items go before their window, as the editor lets them go.
        kmmEditorResetForTest();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete root;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        kmmDestroyBackend();
        kmmResetForTest();
        confFini();
        utlResetDirCachesForTest();
    }

    void activate(KmmCfg cfg)
    {
        KmmState& s = kmmState();
        std::lock_guard lock(s.mutex);
        s.activePackage = kPackage;
        s.activeCfg = cfg;
        s.publishedCfg = cfg;
    }

    // The window c makes, kept by the test below the main window, then the
    // editor's start.
    QQuickWindow* createAndStart(QQmlComponent& c)
    {
        auto* w = qobject_cast<QQuickWindow*>(c.create());
        EXPECT_NE(w, nullptr) << c.errorString().toStdString();
        if (!w)
            return nullptr;
        QQmlEngine::setObjectOwnership(w, QQmlEngine::CppOwnership);
        w->QObject::setParent(root);
        backend->kmmEditorStart();
        return w;
    }

    // The real editor window, started and shown at 1000x600 in the corner.
    QQuickWindow* openEditorWindow()
    {
        QQmlComponent c(uiGetQmlEngine(), QUrl("qrc:/KmmEditorWindow.qml"));
        QQuickWindow* w = createAndStart(c);
        if (!w)
            return nullptr;
        w->setGeometry(0, 0, 1000, 600);
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        return w;
    }

    // The editor window as the side bar makes it, then the editor's start.
    QQuickWindow* open()
    {
        QQmlComponent c(uiGetQmlEngine());
        c.setData(R"(import QtQuick 2.15
import QtQuick.Window 2.15
Window {
    id: editor
    objectName: "controlsEditorWin"
    property bool pEnableSave: false
    property bool pEnableReset: false
    property string pToast: ""
    property int pSaved: 0
    property var pModel: []
    property string pCopied: ""
    function fShowErrorMessageToast(text) { pToast = text }
    function fShowSavedToast() { pSaved++ }
    function fSetModelAndIndex(names, index, builtIn) { pModel = [names, index, builtIn] }
    Window {
        objectName: "scriptEditor"
        property bool pDeactivated: false
        function fCopyPointerLocation(text) { editor.pCopied = text }
        function fDeactiveScripCommandArea() { pDeactivated = true }
    }
})",
            QUrl("qrc:/editor_test.qml"));
        return createAndStart(c);
    }

    // The editor open on a working copy of the one scheme given.
    bool openWith(KmmScheme only)
    {
        activate(cfgOf({}));
        if (!open())
            return false;
        working() = cfgOf({});
        working().schemes.push_back(std::move(only));
        working().selectedIndex = 0;
        return true;
    }

    std::string userFile()
    {
        return kboTestReadFile(folder / "UserFiles" / (std::string(kPackage) + ".cfg"));
    }
    KmmCfg& working() { return kmmEditorState().workingCfg; }

    ImapTestEngine engine;
    fs::path data;
    fs::path folder;
    KmmBackend* backend = nullptr;
    QQuickWindow* root = nullptr;
    int maximized = 0;
    std::vector<QRect> geometries;
    std::vector<QRect> restored;
};

TEST_F(KmmEditorTest, OpeningSizesTheMainWindowAndClosingRestoresIt)
{
    activate(cfgOf({ scheme("A", false, false) }));
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(kmmEditorState().editorWindow, w);
    ASSERT_EQ(geometries.size(), 1u);
    const QRect available = root->screen()->availableGeometry();
    EXPECT_EQ(geometries[0], kmmEditorComputeSizing(available, QRect(100, 50, 1314, 774), {}, false, 1).main);
    EXPECT_EQ(kmmEditorState().savedMainGeometry, uiNativeGeometry(root));
    // A working copy without a selected scheme opens with its first one.
    EXPECT_EQ(working().selectedIndex, 0);
    EXPECT_TRUE(working().schemes[0].Selected);
    backend->kmmEditorClose();
    EXPECT_EQ(geometries.size(), 1u);
    EXPECT_EQ(restored, (std::vector<QRect> { uiNativeGeometry(root) }));
    EXPECT_EQ(maximized, 1); // it was maximised (the host said so)
    EXPECT_EQ(kmmEditorState().editorWindow, nullptr);
    EXPECT_FALSE(w->isVisible());
}

TEST_F(KmmEditorTest, CopiesGetUniqueNamesAndNewProfilesAreCustom)
{
    activate(cfgOf({ scheme("Attack", false, true, { "Q" }), scheme("Attack (2)", false, false) }));
    ASSERT_NE(open(), nullptr);
    QVariantList info = backend->cloneScheme("Attack");
    EXPECT_EQ(info[1].toStringList(), (QStringList { "Attack", "Attack (2)", "Attack (3)" }));
    EXPECT_EQ(info[0].toInt(), 2);
    ASSERT_EQ(working().schemes[2].controls.size(), 1u); // a copy, not the same controls
    EXPECT_NE(working().schemes[2].controls[0].get(), working().schemes[0].controls[0].get());
    info = backend->cloneScheme("");
    EXPECT_EQ(info[1].toStringList().back(), "Custom");
    EXPECT_TRUE(working().schemes.back().controls.empty());
    EXPECT_EQ(working().selectedIndex, 3);
    info = backend->onSchemeNameChanged("Custom", "Mine");
    EXPECT_EQ(info[1].toStringList().back(), "Mine");
}

TEST_F(KmmEditorTest, DeletingTheSelectedSchemeSelectsTheFirstOrTheUsersEditOfIt)
{
    struct Case {
        std::vector<std::string> names; // "*" built-in, "!" selected
        const char* deleted;
        int index;
        std::vector<std::string> after;
        int32_t selected;
    };
    const Case cases[] = {
        { { "A*", "B!" }, "B", 1, { "A*!" }, 0 },
        { { "Race*", "Race", "X!" }, "X", 2, { "Race*", "Race!" }, 1 },
        { { "A!", "B" }, "B", 1, { "A!" }, 0 }, { { "A", "B!", "C" }, "A", 0, { "B!", "C" }, 0 },
        { { "A*!" }, "A", 0, { "A*!" }, 0 }, // built-in schemes stay
        { { "A!" }, "A", 7, {}, -1 }, // an index outside the list: the scheme goes all the same
    };
    for (const Case& c : cases) {
        std::vector<KmmScheme> schemes;
        for (const std::string& n : c.names)
            schemes.push_back(scheme(n.substr(0, n.find_first_of("*!")), n.find('*') != std::string::npos,
                n.find('!') != std::string::npos));
        activate(cfgOf(std::move(schemes)));
        ASSERT_NE(open(), nullptr);
        QStringList model;
        for (const KmmScheme& s : working().schemes)
            model << QString::fromStdString(s.Name);
        const QStringList left = backend->deleteScheme(model, c.deleted, c.index);
        if (c.index < model.size())
            model.removeAt(c.index);
        EXPECT_EQ(left, model) << c.deleted;
        EXPECT_EQ(namesOf(working()), c.after) << c.deleted;
        EXPECT_EQ(working().selectedIndex, c.selected) << c.deleted;
        backend->kmmEditorClose();
    }
}

TEST_F(KmmEditorTest, TheFirstControlOfAnEmptyCfgMakesACustomScheme)
{
    activate(cfgOf({}));
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    backend->getNewControl(nullptr, "NoSuchType");
    EXPECT_TRUE(working().schemes.empty());
    EXPECT_FALSE(w->property("pEnableSave").toBool());
    backend->getNewControl(nullptr, "Tap");
    ASSERT_EQ(namesOf(working()), (std::vector<std::string> { "Custom!" }));
    ASSERT_EQ(working().schemes[0].controls.size(), 1u);
    EXPECT_EQ(working().schemes[0].controls[0]->typeName(), "Tap");
    EXPECT_EQ(w->property("pModel").toList(), (QVariantList { QStringList { "Custom" }, 0, 0 }));
    EXPECT_TRUE(w->property("pEnableSave").toBool());
    backend->getNewControl(nullptr, "SwipeLeft");
    EXPECT_EQ(working().schemes[0].controls[1]->typeName(), "Swipe");
}

TEST_F(KmmEditorTest, ABuiltInSchemeEditedSavedAndReset)
{
    activate(cfgOf({ scheme("Race", true, true, { "Q" }), scheme("Other", true, false) }));
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->property("pEnableReset").toBool());
    // An edit through the control's property makes it the user's own scheme.
    EXPECT_EQ(namesOf(working()), (std::vector<std::string> { "Other*", "Race*!" }));
    KmmControl* tap = kmmCfgSelectedScheme(working()).controls.at(0).get();
    ASSERT_TRUE(tap->setProperty("x", 12.5));
    EXPECT_EQ(namesOf(working()), (std::vector<std::string> { "Other*", "Race!", "Race*" }));
    EXPECT_TRUE(w->property("pEnableSave").toBool());
    EXPECT_FALSE(w->property("pEnableReset").toBool()); // not saved yet

    backend->kmmEditorSaveAndReload();
    EXPECT_EQ(w->property("pSaved").toInt(), 1);
    EXPECT_FALSE(w->property("pEnableSave").toBool());
    EXPECT_NE(userFile().find("12.5"), std::string::npos);
    // The reload sorts: the built-in versions first, the user's edit selected.
    EXPECT_EQ(namesOf(working()), (std::vector<std::string> { "Other*", "Race*", "Race!" }));
    EXPECT_TRUE(w->property("pEnableReset").toBool());

    backend->kmmEditorResetAndReload();
    EXPECT_EQ(namesOf(working()), (std::vector<std::string> { "Other*", "Race*!" }));
    EXPECT_EQ(userFile().find("12.5"), std::string::npos);
    EXPECT_FALSE(w->property("pEnableReset").toBool());
    KmmState& s = kmmState();
    std::lock_guard lock(s.mutex);
    EXPECT_EQ(namesOf(s.activeCfg), (std::vector<std::string> { "Other*", "Race*!" }));
}

TEST_F(KmmEditorTest, AFailedSaveKeepsTheEditAndSaveEnabled)
{
    activate(cfgOf({ scheme("Mine", false, true) }));
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    backend->getNewControl(nullptr, "Tap");
    // Neither the user's copy nor the shipped path can be written.
    fs::remove_all(folder / "UserFiles");
    std::ofstream(folder / "UserFiles") << "a file";
    fs::create_directories(folder / (std::string(kPackage) + ".cfg"));
    backend->kmmEditorSaveAndReload();
    EXPECT_EQ(w->property("pSaved").toInt(), 0);
    EXPECT_FALSE(w->property("pToast").toString().isEmpty());
    EXPECT_TRUE(w->property("pEnableSave").toBool());
    ASSERT_EQ(working().schemes[0].controls.size(), 1u); // the edit is still there to save again
    KmmState& s = kmmState();
    std::lock_guard lock(s.mutex);
    EXPECT_TRUE(s.activeCfg.schemes[0].controls.empty());
}

TEST_F(KmmEditorTest, MobaSkillPadsTakeAndFollowTheDpadOrigin)
{
    KmmScheme moba = scheme("Moba", false, true);
    auto dpad = std::make_unique<KmmControlMOBADpad>();
    dpad->record.OriginX = 21;
    dpad->record.OriginY = 64;
    moba.controls.push_back(std::move(dpad));
    ASSERT_TRUE(openWith(std::move(moba)));
    backend->getNewControl(nullptr, "MOBASkill");
    backend->getNewControl(nullptr, "MOBASkill");
    auto skill = [&](size_t i) {
        return dynamic_cast<KmmControlMOBASkill*>(working().schemes[0].controls[i].get());
    };
    ASSERT_NE(skill(1), nullptr);
    EXPECT_EQ(skill(1)->record.OriginX, 21);
    EXPECT_EQ(skill(1)->record.OriginY, 64);
    backend->setMOBASkillOriginCoordinates(30, 70);
    for (size_t i : { 1u, 2u }) {
        EXPECT_EQ(skill(i)->record.OriginX, 30);
        EXPECT_EQ(skill(i)->record.OriginY, 70);
    }
}

TEST_F(KmmEditorTest, GamepadCaptureWritesKeyNamesThatParseBack)
{
    activate(cfgOf({ scheme("A", false, true) }));
    ASSERT_NE(open(), nullptr);
    QQmlComponent c(uiGetQmlEngine());
    c.setData("import QtQuick 2.15\nItem { property var got: []\n function fAssignGamepadKey(t) { got = "
              "got.concat([t]) } }",
        QUrl("qrc:/field_test.qml"));
    std::unique_ptr<QObject> field(c.create());
    ASSERT_NE(field, nullptr);
    const int a = uiKeyNameToCode("GamepadA");
    const int lb = uiKeyNameToCode("GamepadLeftShoulder");
    backend->setFocusedVisualItem(qobject_cast<QQuickItem*>(field.get()));
    EXPECT_TRUE(kmmEditorHasKeyFieldFocus());
    // The keyboard tab captures nothing.
    backend->setGamepadTabSelected(false);
    EXPECT_FALSE(kmmEditorOnKeyEvent(nullptr, 1, a));
    EXPECT_TRUE(field->property("got").toStringList().isEmpty());
    backend->setGamepadTabSelected(true);
    EXPECT_FALSE(kmmState().captureHeldKeys);
    kmmEditorOnKeyEvent(nullptr, 1, a);
    kmmEditorOnKeyEvent(nullptr, 1, lb);
    kmmEditorOnKeyEvent(nullptr, 2, lb);
    kmmEditorOnKeyEvent(nullptr, 2, a);
    const QStringList got = field->property("got").toStringList();
    EXPECT_EQ(got, (QStringList { "GamepadA", "GamepadA + GamepadLeftShoulder" }));
    // What the field stores reads back as the same keys.
    auto tap = std::make_unique<KmmControlTap>();
    ASSERT_TRUE(tap->setProperty("key", QVariant::fromValue(std::vector<QString> { "", got.back() })));
    EXPECT_EQ(tap->record.Key.at(1), (std::vector<int32_t> { a, lb }));
    backend->setFocusedVisualItem(nullptr);
    EXPECT_FALSE(kmmEditorHasKeyFieldFocus());
}

TEST_F(KmmEditorTest, ThePointerAidWaitsForAClickThenFollowsAndCopies)
{
    activate(cfgOf({ scheme("A", false, true) }));
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    backend->kmmEditorSetVisibility(false);
    QQuickWindow* tip = kmmEditorState().pointerToolTip;
    ASSERT_NE(tip, nullptr);
    QObject* script = kmmEditorState().scriptEditorWindow;
    ASSERT_NE(script, nullptr);
    const QRect game(100, 200, 1280, 720);
    kmmEditorOnMouseEvent(3, 740, 560, game, 1);
    EXPECT_FALSE(tip->isVisible());
    kmmEditorOnMouseEvent(4, 740, 560, game, 1);
    EXPECT_TRUE(script->property("pDeactivated").toBool());
    kmmEditorOnMouseEvent(3, 1380, 920, game, 2); // the bottom-right corner counts as inside
    EXPECT_TRUE(tip->isVisible());
    EXPECT_EQ(tip->property("toolTipText").toString(), "X: 100, Y: 100");
    EXPECT_EQ(tip->position(), QPoint(700, 470));
    kmmEditorOnMouseEvent(8, 740, 560, game, 1);
    EXPECT_EQ(w->property("pCopied").toString(), "50 50");
    kmmEditorOnMouseEvent(3, 1381, 560, game, 1);
    EXPECT_FALSE(tip->isVisible());
    backend->kmmEditorHideScriptTooltip();
    kmmEditorOnMouseEvent(3, 740, 560, game, 1);
    EXPECT_FALSE(tip->isVisible());
    backend->kmmEditorSetVisibility(true);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(kmmEditorState().pointerToolTip, nullptr);
}

// The editor window itself: a click on the game view adds a Tap whose key
// field has the focus, a key typed there binds it, Save writes the user's
// file and says so; a second click while an unbound Tap has the focus
// removes that Tap instead of adding one.
TEST_F(KmmEditorTest, AClickAddsATapThatATypedKeyBindsAndSaveWrites)
{
    activate(cfgOf({}));
    XplTestLog::clear();
    QQuickWindow* w = openEditorWindow();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(kmmEditorState().editorWindow, w);
    const QRectF game = w->property("pGameRect").toRectF();
    const QPoint at(
        static_cast<int>(game.x() + game.width() / 4), static_cast<int>(game.y() + game.height() / 2));

    QTest::mouseClick(w, Qt::LeftButton, {}, at);
    ASSERT_EQ(namesOf(working()), (std::vector<std::string> { "Custom!" }));
    ASSERT_EQ(working().schemes[0].controls.size(), 1u);
    // A second click with the new Tap's field still focused and no key bound.
    QTest::mouseClick(w, Qt::LeftButton, {}, at + QPoint(100, 0));
    EXPECT_TRUE(working().schemes[0].controls.empty());

    QTest::mouseClick(w, Qt::LeftButton, {}, at);
    ASSERT_EQ(working().schemes[0].controls.size(), 1u);
    auto* tap = dynamic_cast<KmmControlTap*>(working().schemes[0].controls[0].get());
    ASSERT_NE(tap, nullptr);
    // Percent of the game view, to two decimals.
    EXPECT_NEAR(tap->record.X, (at.x() - game.x()) * 100 / game.width(), 0.005);
    EXPECT_NEAR(tap->record.Y, (at.y() - game.y()) * 100 / game.height(), 0.005);
    // The player's key callback keeps the held keys; the field reads them.
    const int q = uiKeyNameToCode("Q");
    kmmOnKeyEvent(1, q, 0);
    QTest::keyPress(w, Qt::Key_Q);
    kmmOnKeyEvent(2, q, 0);
    QTest::keyRelease(w, Qt::Key_Q);
    EXPECT_EQ(tap->record.Key.at(0), (std::vector<int32_t> { q }));
    EXPECT_TRUE(w->property("pEnableSave").toBool());

    QMetaObject::invokeMethod(w, "fSave");
    EXPECT_FALSE(w->property("pEnableSave").toBool());
    QObject* toast = w->findChild<QObject*>("kmmEditorToast");
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->property("pText").toString(), "Changes saved");
    const std::string saved = userFile();
    EXPECT_NE(saved.find(R"("Key" : "Q")"), std::string::npos) << saved;
    EXPECT_NE(saved.find(R"("Name" : "Custom")"), std::string::npos);
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(kmmEditorState().editorWindow, nullptr);
    for (const XplLogLine& l : XplTestLog::lines()) // the QML's warnings
        EXPECT_FALSE(l.module == XLOG_MOD_UI && l.level <= XLOG_LEVEL_W) << l.text;
}

TEST_F(KmmEditorTest, SwipesFromOnePointShareAnItemAndDeveloperTypesWaitForDeveloperMode)
{
    KmmScheme s = scheme("S", false, true, { "A" });
    auto swipe = [&](double x2, double y2) {
        auto c = std::make_unique<KmmControlSwipe>();
        c->record.X1 = 40;
        c->record.Y1 = 60;
        c->record.X2 = x2;
        c->record.Y2 = y2;
        s.controls.push_back(std::move(c));
    };
    swipe(40, 50); // up
    swipe(50, 60); // right
    s.controls.push_back(kmmNewControl("LockCursor"));
    ASSERT_TRUE(openWith(std::move(s)));
    const auto& controls = working().schemes[0].controls;
    for (bool dev : { false, true }) {
        kmmState().devModeEnabled = dev;
        kmmEditorReloadItems();
        auto& items = kmmEditorState().controlItems;
        EXPECT_EQ(items.size(), dev ? 4u : 3u);
        QQuickItem* group = items[controls[1].get()];
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(items[controls[2].get()], group);
        EXPECT_EQ(group->property("pKmmControlUp").value<QObject*>(), controls[1].get());
        EXPECT_EQ(group->property("pKmmControlRight").value<QObject*>(), controls[2].get());
        EXPECT_EQ(group->property("pKmmControlDown").value<QObject*>(), nullptr);
        EXPECT_EQ(items[controls[0].get()]->property("pType").toString(), "Tap");
        EXPECT_EQ(items.count(controls[3].get()), dev ? 1u : 0u);
    }
    kmmState().devModeEnabled = false;
}

TEST_F(KmmEditorTest, APanItemAsksForItsCrosshairAndShootPoints)
{
    KmmScheme s = scheme("S", false, true);
    auto pan = std::make_unique<KmmControlPan>();
    pan->record.IsCrosshairEnabled = true;
    pan->record.IsShootOnClickEnabled = false;
    pan->record.IsLookAroundEnabled = false;
    KmmControlPan* raw = pan.get();
    s.controls.push_back(std::move(pan));
    ASSERT_TRUE(openWith(std::move(s)));
    kmmEditorReloadItems();
    auto& subs = kmmEditorState().subItems;
    ASSERT_EQ(subs.size(), 1u);
    ASSERT_NE(subs[0], nullptr);
    EXPECT_EQ(subs[0]->property("pType").toString(), "Crosshair");
    EXPECT_EQ(subs[0]->property("pKmmControl").value<QObject*>(), raw);
    // Turning shooting on through the settings asks for the shoot point.
    QQuickItem* item = kmmEditorState().controlItems[raw];
    ASSERT_NE(item, nullptr);
    raw->setProperty("isShootOnClickEnabled", true);
    QMetaObject::invokeMethod(item, "fSyncSubItems");
    ASSERT_EQ(subs.size(), 2u);
    EXPECT_EQ(subs[1]->property("pType").toString(), "PanShoot");

    // A new Pan from the palette: the item exists before its control.
    QQmlComponent c(uiGetQmlEngine(), QUrl("qrc:/KmmEditorPan.qml"));
    std::unique_ptr<QObject> fresh(c.create());
    ASSERT_NE(fresh, nullptr) << c.errorString().toStdString();
    backend->getNewControl(qobject_cast<QQuickItem*>(fresh.get()), "Pan");
    ASSERT_EQ(subs.size(), 3u);
    EXPECT_EQ(subs[2]->property("pType").toString(), "Crosshair");
    // The editor's tab reaches items of every type file.
    backend->setGamepadTabSelected(true);
    EXPECT_TRUE(fresh->property("pGamepadTab").toBool());
    EXPECT_TRUE(item->property("pGamepadTab").toBool());
}

TEST_F(KmmEditorTest, RenamingRefusesEmptyTakenAndFileUnsafeNames)
{
    activate(cfgOf({ scheme("Race", true, true), scheme("Mine", false, false) }));
    QQmlComponent c(uiGetQmlEngine(), QUrl("qrc:/KmmEditorWindow.qml"));
    std::unique_ptr<QObject> w(c.create());
    ASSERT_NE(w, nullptr) << c.errorString().toStdString();
    backend->kmmEditorStart();
    QMetaObject::invokeMethod(w.get(), "fLoadSchemes");
    const QString invalid = "Error: Invalid scheme name";
    const QString unsafe = "Error: Scheme name cannot contain\n\\ / | ? * < > : \"";
    const std::pair<QString, QString> cases[] = {
        { "", invalid },
        { "Mine", invalid },
        { "Race", invalid },
        { "a/b", unsafe },
        { "what?", unsafe },
        { "x\"y", unsafe },
        { "<b>bold</b>", unsafe },
        { "Fine name", "" },
    };
    for (const auto& [name, error] : cases) {
        QVariant got;
        ASSERT_TRUE(QMetaObject::invokeMethod(
            w.get(), "fNameError", Q_RETURN_ARG(QVariant, got), Q_ARG(QVariant, name)));
        EXPECT_EQ(got.toString(), error) << name.toStdString();
    }
}

TEST_F(KmmEditorTest, ThePopupShowsAndSavesPanSensitivities)
{
    KmmScheme pro = scheme("Pro", true, true);
    auto pan = std::make_unique<KmmControlPan>();
    pan->record.Sensitivity = 2;
    pan->record.SensitivityRatioY = 0.5;
    pro.controls.push_back(std::move(pan));
    activate(cfgOf({ std::move(pro), scheme("Plain", false, false) }));
    backend->kmmPopupStart();
    EXPECT_TRUE(backend->hasPanControl());
    EXPECT_EQ(backend->property("mouseSensitivityX").toDouble(), 2);
    EXPECT_EQ(backend->property("mouseSensitivityY").toDouble(), 1);
    // Unchanged values save nothing.
    backend->setMouseSensitivity(2, 1);
    backend->kmmPopupCommit();
    EXPECT_FALSE(fs::exists(folder / "UserFiles" / (std::string(kPackage) + ".cfg")));
    // y 3: the user's own copy of the scheme gets ratio 1.5, the built-in one stays.
    backend->kmmPopupStart();
    backend->setMouseSensitivity(2, 3);
    backend->kmmPopupCommit();
    {
        KmmState& s = kmmState();
        std::lock_guard lock(s.mutex);
        EXPECT_EQ(namesOf(s.activeCfg), (std::vector<std::string> { "Pro*", "Plain", "Pro!" }));
        auto* saved = dynamic_cast<KmmControlPan*>(s.activeCfg.schemes[2].controls[0].get());
        ASSERT_NE(saved, nullptr);
        EXPECT_EQ(saved->record.Sensitivity, 2);
        EXPECT_EQ(saved->record.SensitivityRatioY, 1.5);
    }
    EXPECT_NE(userFile().find("1.5"), std::string::npos);
    // A switch is saved at once and the pop-up's copy follows it.
    backend->kmmPopupStart();
    backend->setActiveScheme("Plain");
    EXPECT_FALSE(backend->hasPanControl());
    EXPECT_EQ(backend->property("popupSchemes").toList()[1].toStringList(), (QStringList { "Pro", "Plain" }));
    EXPECT_EQ(kmmGetSelectedSchemeName(kPackage), "Plain");
}

// The Pan's settings take a custom crosshair image: each chosen file is
// checked, a good one is copied into "Crosshair_temp" and becomes the Pan's
// "Custom" crosshair (its file name, its URL escapes undone), a file of 5 MiB
// or more says "Image size too large" and changes nothing; a shipped shape
// from the list replaces it. The editor's statistics fields follow.
TEST_F(KmmEditorTest, ACustomCrosshairImageIsCheckedCopiedAndTakenByThePan)
{
    KmmScheme s = scheme("S", false, true);
    auto pan = std::make_unique<KmmControlPan>();
    pan->record.IsCrosshairEnabled = false;
    KmmControlPan* raw = pan.get();
    s.controls.push_back(std::move(pan));
    ASSERT_TRUE(openWith(std::move(s)));
    kmmEditorReloadItems();
    QQuickItem* item = kmmEditorState().controlItems[raw];
    ASSERT_NE(item, nullptr);
    auto* settings = item->findChild<QObject*>("kmmEditorSettings");
    ASSERT_NE(settings, nullptr);
    XplTestLog::clear();

    const fs::path dir = kboTestMakeDir("images");
    std::ofstream(dir / "my aim #1.png") << "\x89PNG not really";
    std::ofstream(dir / "big.png").close();
    fs::resize_file(dir / "big.png", 5u * 1024u * 1024u);
    const auto take = [&](std::vector<fs::path> files) {
        QVariantList urls;
        for (const fs::path& f : files)
            urls << QUrl::fromLocalFile(QString::fromStdString(f.string()));
        ASSERT_TRUE(QMetaObject::invokeMethod(settings, "fTakeCrosshairImages", Q_ARG(QVariant, urls)));
    };
    const auto shown = [&] { return settings->property("pCrosshairImageText").toString().toStdString(); };

    take({ dir / "big.png" });
    EXPECT_EQ(shown(), "Image size too large");
    EXPECT_EQ(raw->record.CrosshairType, "Cross");
    EXPECT_FALSE(raw->record.IsCrosshairEnabled);
    EXPECT_FALSE(fs::exists(folder / "Crosshair_temp" / "big.png"));

    take({ dir / "my aim #1.png" });
    EXPECT_EQ(shown(), "(my aim #1.png)");
    EXPECT_EQ(raw->record.CrosshairType, "Custom");
    EXPECT_EQ(raw->record.CrosshairImage, "my aim #1.png");
    EXPECT_TRUE(raw->record.IsCrosshairEnabled);
    EXPECT_TRUE(fs::exists(folder / "Crosshair_temp" / "my aim #1.png"));
    EXPECT_EQ(
        kmmGetCrosshairImagePath("my aim #1.png"), (folder / "Crosshair_temp" / "my aim #1.png").string());
    // The preview shows the copy the Pan will use, not the file chosen.
    const auto preview = [&] { return settings->property("pCrosshairPreview").toString(); };
    EXPECT_TRUE(preview().startsWith("file://")) << preview().toStdString();
    EXPECT_EQ(
        QUrl(preview()).toLocalFile().toStdString(), (folder / "Crosshair_temp" / "my aim #1.png").string());
    EXPECT_TRUE(kmmState().crosshairEnabled);
    EXPECT_TRUE(kmmState().crosshairTypeChanged);
    EXPECT_EQ(kmmState().crosshairType, "Custom");
    // The crosshair now on, its point shows on the game view.
    ASSERT_EQ(kmmEditorState().subItems.size(), 1u);
    EXPECT_EQ(kmmEditorState().subItems[0]->property("pType").toString(), "Crosshair");

    ASSERT_TRUE(QMetaObject::invokeMethod(settings, "fPickCrosshairType", Q_ARG(QVariant, "Dot")));
    EXPECT_EQ(raw->record.CrosshairType, "Dot");
    EXPECT_EQ(kmmState().crosshairType, "Dot");
    EXPECT_EQ(shown(), ""); // the custom image is no longer shown
    EXPECT_EQ(preview(), "");
    EXPECT_TRUE(kboTestQmlWarnings().empty()) << kboTestQmlWarnings().front();
}

// The script editor opens from its Script item over the hidden editor; a
// click on the game starts the pointer aid and takes the focus from the
// script text, a right click writes the position at the text's cursor, the
// text taking the focus again ends the aid, and closing the script editor
// brings the editor back.
TEST_F(KmmEditorTest, TheScriptItemOpensTheScriptEditorWhichTakesPositionsFromTheGame)
{
    KmmScheme s = scheme("S", false, true);
    s.controls.push_back(kmmNewControl("Script"));
    KmmControl* script = s.controls.back().get();
    activate(cfgOf({}));
    XplTestLog::clear();
    QQuickWindow* w = openEditorWindow();
    ASSERT_NE(w, nullptr);
    working().schemes.push_back(std::move(s));
    working().selectedIndex = 0;
    kmmEditorReloadItems();
    QQuickItem* item = kmmEditorState().controlItems[script];
    ASSERT_NE(item, nullptr);

    ASSERT_TRUE(QMetaObject::invokeMethod(item, "fOpenScriptEditor"));
    QQuickWindow* editor = kmmEditorState().scriptEditorWindow;
    ASSERT_NE(editor, nullptr);
    EXPECT_FALSE(w->isVisible());
    ASSERT_NE(kmmEditorState().pointerToolTip, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor));
    QQuickItem* text = kboTestFindItem(editor->contentItem(), "scriptText");
    ASSERT_NE(text, nullptr);
    text->setProperty("text", "tap 10 10\nwait 5");
    text->setProperty("cursorPosition", 9);
    // Focus inside a window needs the window to have the keyboard first.
    editor->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(editor));
    text->forceActiveFocus();
    ASSERT_TRUE(text->hasActiveFocus());

    const QRect game(100, 200, 1280, 720);
    kmmEditorOnMouseEvent(4, 740, 560, game, 1);
    EXPECT_TRUE(kmmEditorState().pointerLocationActive);
    EXPECT_FALSE(text->hasActiveFocus());
    kmmEditorOnMouseEvent(8, 420, 380, game, 1);
    EXPECT_EQ(text->property("text").toString(), "tap 10 10 25 25\nwait 5");
    text->forceActiveFocus();
    EXPECT_FALSE(kmmEditorState().pointerLocationActive);

    editor->close();
    EXPECT_TRUE(w->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(kmmEditorState().pointerToolTip, nullptr);
    EXPECT_EQ(kmmEditorState().scriptEditorWindow, nullptr);
    EXPECT_TRUE(kboTestQmlWarnings().empty()) << kboTestQmlWarnings().front();
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The prompts and the import and export windows the editor opens close
// when the manager starts the editor afresh and when the script editor
// hides it.
TEST_F(KmmEditorTest, ThePromptsAndWindowsTheEditorOpensCloseWithIt)
{
    activate(cfgOf({ scheme("A", false, true) }));
    QQuickWindow* w = openEditorWindow();
    ASSERT_NE(w, nullptr);
    auto* importExport = w->findChild<QObject*>("kmmImportExport");
    ASSERT_NE(importExport, nullptr);
    const auto shown = [](const char* title) {
        int n = 0;
        for (QWindow* t : QGuiApplication::topLevelWindows())
            n += t->isVisible() && t->title() == QLatin1String(title);
        return n;
    };
    const auto openBoth = [&] {
        ASSERT_TRUE(QMetaObject::invokeMethod(w, "fAskReset"));
        ASSERT_TRUE(QMetaObject::invokeMethod(importExport, "fConfirmUpdate"));
        EXPECT_EQ(shown("Reset to default"), 1);
        EXPECT_EQ(shown("Update control schemes"), 1);
    };
    openBoth();
    backend->kmmEditorStart();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(shown("Reset to default"), 0);
    EXPECT_EQ(shown("Update control schemes"), 0);
    EXPECT_TRUE(w->isVisible());

    openBoth();
    backend->kmmEditorSetVisibility(false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(shown("Reset to default"), 0);
    EXPECT_EQ(shown("Update control schemes"), 0);
    backend->kmmEditorSetVisibility(true);
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Update waits for its answer with a spinner in its place (no second
// request meanwhile); the next toast ends it. Export is there only while the
// editor lists a scheme.
TEST_F(KmmEditorTest, UpdateSpinsUntilItsToastAndExportNeedsAScheme)
{
    for (bool withScheme : { true, false }) {
        activate(withScheme ? cfgOf({ scheme("A", false, true) }) : cfgOf({}));
        QQmlComponent c(uiGetQmlEngine(), QUrl("qrc:/KmmEditorWindow.qml"));
        std::unique_ptr<QObject> w(c.create());
        ASSERT_NE(w, nullptr) << c.errorString().toStdString();
        backend->kmmEditorStart();
        QMetaObject::invokeMethod(w.get(), "fLoadSchemes");
        auto* exportButton = w->findChild<QQuickItem*>("kmmEditorExport");
        ASSERT_NE(exportButton, nullptr);
        EXPECT_EQ(exportButton->isEnabled(), withScheme);
        if (!withScheme)
            continue;
        auto* update = w->findChild<QQuickItem*>("kmmEditorUpdate");
        auto* spinner = w->findChild<QQuickItem*>("kmmEditorUpdateSpinner");
        auto* importExport = w->findChild<QObject*>("kmmImportExport");
        ASSERT_TRUE(update && spinner && importExport);
        EXPECT_TRUE(update->isVisible());
        ASSERT_TRUE(QMetaObject::invokeMethod(importExport, "updateStarted"));
        EXPECT_FALSE(update->isVisible());
        EXPECT_TRUE(spinner->isVisible());
        QMetaObject::invokeMethod(w.get(), "fShowErrorMessageToast",
            Q_ARG(QVariant, "There are currently no control schemes available for this app."));
        EXPECT_TRUE(update->isVisible());
        EXPECT_FALSE(spinner->isVisible());
    }
}

// Closing the editor gives back what its opening took (the shortcuts, the
// main window's size) whatever its child windows did: an export or import
// window the user closed first (Esc on it, then Esc on the editor, as a hand
// does) is gone when the editor closes, and closes nothing more.
TEST_F(KmmEditorTest, ClosingTheEditorAfterItsChildWindowClosedGivesEverythingBack)
{
    ShortcutSwitch shortcuts;
    uiSetContextProperty(QStringLiteral("uiBackend"), &shortcuts);
    struct Unset {
        ~Unset() { uiSetContextProperty(QStringLiteral("uiBackend"), nullptr); }
    } unset;
    // Esc's press and release, the release only to a window still there.
    const auto esc = [](QWindow* w) {
        const QPointer<QWindow> to(w);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &press);
        QCoreApplication::processEvents();
        if (to) {
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(to, &release);
        }
    };
    const auto topLevel = [](const char* name) -> QQuickWindow* {
        for (QWindow* t : QGuiApplication::topLevelWindows())
            if (t->objectName() == QLatin1String(name) && t->isVisible())
                return qobject_cast<QQuickWindow*>(t);
        return nullptr;
    };
    for (const char* child : { "schemesExportWindow", "incompatibleSchemePrompt" }) {
        SCOPED_TRACE(child);
        geometries.clear();
        activate(cfgOf({ scheme("A", false, true) }));
        QPointer<QQuickWindow> w = openEditorWindow();
        ASSERT_NE(w, nullptr);
        // The QML's, as the side bar makes it: it destroys itself as it closes.
        QQmlEngine::setObjectOwnership(w, QQmlEngine::JavaScriptOwnership);
        EXPECT_FALSE(shortcuts.enabled);
        auto* importExport = w->findChild<QObject*>("kmmImportExport");
        ASSERT_NE(importExport, nullptr);
        if (std::string(child) == "schemesExportWindow")
            ASSERT_TRUE(QMetaObject::invokeMethod(importExport, "fExport"));
        else // a file that is no scheme file
            ASSERT_TRUE(QMetaObject::invokeMethod(importExport, "fCheckAndShow",
                Q_ARG(QVariant, QUrl::fromLocalFile(QString::fromStdString((data / "none.cfg").string())))));
        QPointer<QQuickWindow> opened = topLevel(child);
        ASSERT_NE(opened, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowActive(opened, 30000));
        esc(opened);
        ASSERT_TRUE(QTest::qWaitFor([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return opened.isNull();
        }));
        EXPECT_FALSE(shortcuts.enabled); // the editor still holds them
        ASSERT_TRUE(QTest::qWaitForWindowActive(w, 30000));
        esc(w);
        ASSERT_TRUE(QTest::qWaitFor([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return w.isNull();
        }));
        EXPECT_TRUE(shortcuts.enabled);
        EXPECT_EQ(kmmEditorState().editorWindow, nullptr);
        ASSERT_FALSE(restored.empty());
        EXPECT_EQ(restored.back(), QRect(100, 50, 1314, 774)); // the geometry before the editor
    }
}

} // namespace

} // namespace KmmEditor_test

#include "KmmEditor_test.moc"
