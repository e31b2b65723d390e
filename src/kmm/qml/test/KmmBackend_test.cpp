// "kmmBackend": its members as QML sees them (names, order, types, notify
// signals), the property rules, the small slots and the std::string slot
// called from QML.

#include "kmm/KmmCfg.h"
#include "kmm/KmmState.h"
#include "kmm/qml/KmmBackend.h"

#include "testkit/KboTestGui.h"
#include "testkit/XplTestLog.h"
#include "ui/Ui.h"

#include <QApplication>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace KmmBackend_test {

namespace {

// Gives each test a new backend over reset key-mapping state. The tests change that process-wide
// state directly and through the backend, so both ends of the fixture reset it.
class KmmBackendTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The QML engine needs an application object, so this comes first; a fatal failure here
        // also skips the test body.
        ASSERT_NE(kboTestGuiApp(), nullptr);
        uiInitQml();
        kmmResetForTest();
        backend = kmmCreateBackend();
        ASSERT_NE(backend, nullptr);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: the backend goes while the state it works on is still as the
        // test left it.
        kmmDestroyBackend();
        kmmResetForTest();
    }

    // Makes a package active with one selected built-in scheme holding the given controls. The
    // lock ends with the call, so the property reads that follow run without it.
    void setActive(const std::string& controls, bool valid, int gamepadState)
    {
        KmmState& s = kmmState();
        std::lock_guard lock(s.mutex);
        s.activePackage = "com.example.game";
        // The controls text lands between the brackets of "GameControls", so it must be empty or
        // JSON objects separated by commas; malformed text makes the parser throw.
        s.activeCfg = kmmCfgFromJson(s.activePackage,
            boost::json::parse(R"({"MetaData": {"ParserVersion": "17"}, "ControlSchemes": [{"Name": "A",)"
                               R"( "BuiltIn": true, "Selected": true, "GameControls": [)"
                + controls + R"(]}], "Strings": {}})"));
        // Set after the parse, since assigning the parsed cfg replaces the whole object and would
        // overwrite an earlier value.
        s.activeCfg.valid = valid;
        s.gamepadStates[s.activePackage] = gamepadState;
    }

    XplTestLog log;
    KmmBackend* backend = nullptr;
};

TEST_F(KmmBackendTest, MembersComeInTheirOrderWithTheirTypes)
{
    const QMetaObject* mo = backend->metaObject();
    EXPECT_STREQ(mo->className(), "KmmBackend");
    // Signals, then the invokable slots: "return signature".
    const char* const methods[] = {
        "void clipboardTextChanged()",
        "void gamepadTabSelectedChanged()",
        "void gamepadControlsSelectedChanged()",
        "void devModeEnabledChanged()",
        "void crosshairEnabledChanged()",
        "void setActiveScheme(QString)",
        "void saveOverlayOpacityInConf(int)",
        "void toggleOverlayVisibility(bool,bool)",
        "void setOverlayTransparency(int)",
        "void kmmPopupStart()",
        "void kmmEditorStart()",
        "void kmmPopupCommit()",
        "bool hasPanControl()",
        "void setMouseSensitivity(double,double)",
        "void kmmEditorDeleteControl(QObject*)",
        "void getNewControl(QQuickItem*,QString)",
        "void onOpenUserfilesFolderClick()",
        "void onSchemesExport(QUrl,QVariantList)",
        "bool getImportSchemesModel(QUrl)",
        "bool onImportClick(QVariantList)",
        "QStringList deleteScheme(QStringList,QString,int)",
        "QVariantList cloneScheme(QString)",
        "void schemeChanged(QString)",
        "void kmmEditorSave()",
        "void kmmEditorSaveAndReload()",
        "void kmmEditorClose()",
        "void kmmEditorResetAndReload()",
        "QVariantList onSchemeNameChanged(QString,QString)",
        "QQuickItem* kmmEditorCreateVisualItem(QString,QVariant)",
        "void kmmEditorDeleteVisualItem(QQuickItem*)",
        "void onUpdateCfgClicked()",
        "std::string keyToUnicodeKey(std::string)",
        "QString getKeyList(QString)",
        "QString getCurrentCombo()",
        "void isEditing(bool)",
        "void kmmEditorSetVisibility(bool)",
        "void kmmEditorHideScriptTooltip()",
        "void kmmEditorValidateScriptCommands(QString)",
        "void setFocusedVisualItem(QQuickItem*)",
        "void setFocusedWindow(QQuickWindow*)",
        "void setKeyMappingState(bool)",
        "void setMOBASkillOriginCoordinates(double,double)",
        "QString getCrosshairImagePath(QString)",
        "void saveCrosshairImageInTempPath(QString)",
        "void saveCrosshairImage()",
        "bool checkCrosshairImageSize(QString)",
        "void setCrosshairTypeChanged(QString,bool)",
        "void toggleSmartScrollOverlayVisibility(bool)",
        "void kmmSetSmartScrollPos(double,double)",
    };
    // Subtracting the offset leaves out the methods inherited from QObject. The check is fatal
    // because the loop pairs both lists by position, and one extra method would shift every later
    // row.
    ASSERT_EQ(mo->methodCount() - mo->methodOffset(), static_cast<int>(std::size(methods)));
    for (int i = 0; i < static_cast<int>(std::size(methods)); ++i) {
        const QMetaMethod m = mo->method(mo->methodOffset() + i);
        // The meta-object holds normalised signatures, without const references or parameter
        // names: a const QString& parameter would read as QString here.
        EXPECT_EQ(std::string(m.typeName()) + " " + m.methodSignature().toStdString(), methods[i]) << i;
        // Signals come first in the meta-object, here at positions 0 to 4. Adding a signal means
        // changing this 5 as well as the table.
        EXPECT_EQ(m.methodType(), i < 5 ? QMetaMethod::Signal : QMetaMethod::Slot) << i;
    }

    struct Prop {
        const char* name;
        const char* type;
        const char* notify; // "" none: read only
    };
    const Prop props[] = {
        { "clipboardText", "QString", "clipboardTextChanged" },
        { "gamepadConnectedState", "bool", "" },
        { "gamepadTabSelected", "bool", "gamepadTabSelectedChanged" },
        { "gamepadControlsSelected", "bool", "gamepadControlsSelectedChanged" },
        { "hasGamepadControls", "bool", "" },
        { "mouseSensitivityX", "double", "" },
        { "mouseSensitivityY", "double", "" },
        { "popupSchemes", "QVariantList", "" },
        { "editorSchemes", "QVariantList", "" },
        { "exportSchemesModel", "QVariantList", "" },
        { "devModeEnabled", "bool", "devModeEnabledChanged" },
        { "crosshairEnabled", "bool", "crosshairEnabledChanged" },
    };
    ASSERT_EQ(mo->propertyCount() - mo->propertyOffset(), static_cast<int>(std::size(props)));
    for (int i = 0; i < static_cast<int>(std::size(props)); ++i) {
        const QMetaProperty p = mo->property(mo->propertyOffset() + i);
        EXPECT_STREQ(p.name(), props[i].name);
        EXPECT_STREQ(p.typeName(), props[i].type) << p.name();
        // One flag drives both checks below, so a writable property without a notify signal fails,
        // and so does a read-only one that has it.
        const bool writable = *props[i].notify != '\0';
        EXPECT_EQ(p.isWritable(), writable) << p.name();
        EXPECT_EQ(p.hasNotifySignal(), writable) << p.name();
        if (writable) {
            EXPECT_EQ(p.notifySignal().name().toStdString(), props[i].notify);
        }
    }
}

TEST_F(KmmBackendTest, WritesNotifyEveryTimeAndGamepadPropertiesNeedAValidCfg)
{
    QSignalSpy dev(backend, &KmmBackend::devModeEnabledChanged);
    QSignalSpy clip(backend, &KmmBackend::clipboardTextChanged);
    // setProperty goes through the meta-object as a QML write does. Writing false over false still
    // counts, so the two writes give two signals.
    backend->setProperty("devModeEnabled", false); // its current value
    backend->setProperty("devModeEnabled", true);
    EXPECT_EQ(dev.count(), 2);
    EXPECT_TRUE(kmmState().devModeEnabled);
    // The free function has to reach the backend's signal too, and the same text set twice again
    // gives two.
    kmmSetClipboardText(QStringLiteral("copied"));
    kmmSetClipboardText(QStringLiteral("copied"));
    EXPECT_EQ(clip.count(), 2);
    EXPECT_EQ(backend->property("clipboardText").toString(), QStringLiteral("copied"));

    const std::string padTap = R"({"Type": "Tap", "X": 1, "Y": 1, "Key": "Q", "Key_alt1": "GamepadA"})";
    // The controls and the stored gamepad state 1 are the same in this call and the next; only the
    // valid flag differs, so it alone turns both properties false.
    setActive(padTap, true, 1);
    EXPECT_TRUE(backend->property("hasGamepadControls").toBool());
    EXPECT_TRUE(backend->property("gamepadControlsSelected").toBool());
    setActive(padTap, false, 1);
    EXPECT_FALSE(backend->property("hasGamepadControls").toBool());
    EXPECT_FALSE(backend->property("gamepadControlsSelected").toBool());

    // Back to a valid cfg with state 1, so the write of false is a real change: one signal, and
    // the package's stored state goes from 1 to 0.
    setActive(padTap, true, 1);
    QSignalSpy pad(backend, &KmmBackend::gamepadControlsSelectedChanged);
    backend->setProperty("gamepadControlsSelected", false);
    EXPECT_EQ(pad.count(), 1);
    EXPECT_EQ(kmmGetGamepadState("com.example.game"), 0);
}

TEST_F(KmmBackendTest, SmallSlotsReachTheManagerAndQmlCallsTheKeySlotWithText)
{
    // The returned list follows the index, not the name: 1 takes "B" out of three names, while 5
    // and -1 lie outside the list and leave "B" in place.
    EXPECT_EQ(backend->deleteScheme({ "A", "B", "C" }, QStringLiteral("B"), 1), (QStringList { "A", "C" }));
    EXPECT_EQ(backend->deleteScheme({ "A", "B" }, QStringLiteral("B"), 5), (QStringList { "A", "B" }));
    EXPECT_EQ(backend->deleteScheme({ "A", "B" }, QStringLiteral("B"), -1), (QStringList { "A", "B" }));

    backend->kmmSetSmartScrollPos(12.5, 40);
    EXPECT_DOUBLE_EQ(kmmState().smartScrollPosX, 12.5);
    EXPECT_DOUBLE_EQ(kmmState().smartScrollPosY, 40);
    backend->setCrosshairTypeChanged(QStringLiteral("Dot"), true);
    EXPECT_EQ(kmmState().crosshairType, QStringLiteral("Dot"));
    EXPECT_TRUE(kmmState().crosshairTypeChanged);
    // A name that climbs out of its folder gives an empty path.
    EXPECT_EQ(backend->getCrosshairImagePath(QStringLiteral("../x.png")), QString());
    backend->isEditing(true);
    EXPECT_TRUE(kmmState().captureHeldKeys);

    // Built on the shared engine and created in its root context, so that the name kmmBackend
    // resolves inside the inline QML.
    QQmlComponent c(uiGetQmlEngine());
    // The slot takes and returns std::string, so this covers the conversion both ways; joining the
    // result to "" makes it text before the property takes it.
    c.setData(R"(import QtQml 2.15
QtObject {
    property string shown: "" + kmmBackend.keyToUnicodeKey("Ctrl")
    property string combo: kmmBackend.getKeyList("Ctrl+A")
})",
        QUrl(QStringLiteral("qrc:/KmmBackendInline.qml")));
    // The bindings run during create, so both slots have been called when it returns. The object
    // is destroyed at the end of the test body, before TearDown removes the backend its bindings
    // name.
    std::unique_ptr<QObject> o(c.create(uiGetQmlEngine()->rootContext()));
    ASSERT_NE(o, nullptr) << c.errorString().toStdString();
    EXPECT_EQ(o->property("shown").toString(), QStringLiteral("Ctrl"));
    // The combination comes back with spaces around the plus sign, unlike the text passed in.
    EXPECT_EQ(o->property("combo").toString(), QStringLiteral("Ctrl + A"));
}

} // namespace

} // namespace KmmBackend_test
