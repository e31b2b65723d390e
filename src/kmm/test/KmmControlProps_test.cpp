// The Qt properties of the control wrappers: what each class shows (class
// name, property names and types, change signals), the write rules
// (compare, store, tell the editor, notify), the key-list texts both ways,
// and QML reading and writing a key list as an array.

#include "kmm/Kmm.h"
#include "kmm/KmmControl.h"

#include "testkit/KboTestGui.h"
#include "ui/Ui.h"
#include "ui/keys/UiKeyCodes.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace KmmControlProps_test {

namespace {

using Texts = std::vector<QString>;

// Builds a control by type name from the library's defaults, and parses a minimal JSON object when
// kmmNewControl gives a null pointer. The type is pasted into that JSON unescaped, so it must hold
// no quote or backslash; for Alias the text becomes {"Type": "Alias", "X": 1, "Y": 1}.
std::unique_ptr<KmmControl> make(const std::string& type)
{
    if (auto c = kmmNewControl(type))
        return c;
    // Alias and GenericSwipe have no default: from their smallest object.
    return fromJson(boost::json::parse(R"({"Type": ")" + type + R"(", "X": 1, "Y": 1})"));
}

// "name:type ..." of a class's own properties, in order.
std::string describe(const QMetaObject* mo)
{
    std::string out;
    // propertyOffset is the index of the first property the class itself declares, so what it
    // inherits from QObject, such as objectName, stays out of the text.
    for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i) {
        const QMetaProperty p = mo->property(i);
        // The blank goes before every entry but the first, so two properties read "tweaks:int
        // xExpr:QString" with nothing trailing. The expected texts are compared whole, which makes
        // the declaration order part of what is tested.
        out += std::string(out.empty() ? "" : " ") + p.name() + ":" + p.typeName();
    }
    return out;
}

// The editor's notice, counted.
class KmmControlPropsTest : public testing::Test {
protected:
    // googletest builds a new fixture object for each test, so edits starts at 0 every time. Tests
    // that make several writes still compare against a value taken just before the write, because
    // the counter is not reset within a test.
    void SetUp() override
    {
        kmmSetControlChangedHandler([this] { ++edits; });
    }
    // The handler installed in SetUp captures this fixture. It has to be replaced before the
    // fixture is destroyed, or a later control write would count into a dead object.
    void TearDown() override { kmmSetControlChangedHandler({}); }
    int edits = 0;
};

// Compares each class's whole property list as one text, so a property that is missing, added,
// renamed, retyped or moved fails its row. Then it checks the access flags and the change signal
// of every property in turn. MOBASkill, MOBADpad and Pan are too long for the table and are
// checked by their number of properties.
TEST_F(KmmControlPropsTest, EveryClassShowsItsPropertiesWithChangeSignals)
{
    // The nine properties each class in the table starts with. They have to stand in declaration
    // order, since describe lists them that way.
    const std::string common
        = "tweaks:int xExpr:QString yExpr:QString xOverlayOffset:QString "
          "yOverlayOffset:QString exclusive:bool exclusiveDelay:int startCondition:QString "
          "enableCondition:QString";
    // Only some classes add showOnOverlay. Rows such as State, Callback or SmartScroll start from
    // common alone, so giving one of those classes the property means changing its row to shown.
    const std::string shown = common + " showOnOverlay:bool";
    // This must be spelled as QMetaProperty::typeName reports it, because the comparison is plain
    // text and an alias for the same type would not match.
    const std::string keys = "std::vector<QString>";
    struct Case {
        const char* type;
        std::string props;
    };
    const Case cases[] = {
        { "Tap", shown + " x:double y:double key:" + keys },
        { "TapRepeat",
            shown + " x:double y:double key:" + keys + " count:int delay:int repeatUntilKeyUp:bool" },
        { "Dpad",
            shown
                + " x:double y:double radius:double radius1:double radius2:double deadzoneRadius:double "
                  "speed:double activationSpeed:double activationTime:int keyUp:"
                + keys + " keyDown:" + keys + " keyLeft:" + keys + " keyRight:" + keys
                + " keySpeedModifier1:" + keys + " keySpeedModifier2:" + keys
                + " gamepadStick:QString dpadTitle:QString dpadExpiryTime:int" },
        { "Rotate",
            shown
                + " x:double y:double radius:double startingAngle:double speed:int activationTime:int "
                  "keyClock:"
                + keys + " keyAntiClock:" + keys },
        { "EdgeScroll",
            shown
                + " x:double y:double xVelocity:double yVelocity:double xActiveMargin:double "
                  "yActiveMargin:double speedUpFactor:double resetDelay:int speedUpWaitTime:int "
                  "edgeScrollEnabled:bool" },
        { "Swipe",
            shown + " x1:double y1:double x2:double y2:double speed:double hold:bool keyUpStop:bool key:"
                + keys },
        { "Scroll", shown + " x:double y:double speed:double amplitude:double override:bool" },
        { "State", common + " x:double y:double delay:int name:QString model:QString key:" + keys },
        { "Script", shown + " x:double y:double key:" + keys + " commands:" + keys },
        { "MouseZoom",
            shown
                + " x:double y:double x1:double y1:double x2:double y2:double speed:double amplitude:double "
                  "override:bool wheelSettings:int keyModifier:"
                + keys },
        { "Tilt",
            shown + " x:double y:double radius:double speed:double maxAngle:double autoReset:bool keyUp:"
                + keys + " keyDown:" + keys + " keyLeft:" + keys + " keyRight:" + keys },
        { "FreeLook",
            shown
                + " x:double y:double sensitivity:double speed:double deviceType:int delay:int "
                  "mouseAcceleration:bool key:"
                + keys + " keyUp:" + keys + " keyDown:" + keys + " keyLeft:" + keys + " keyRight:" + keys },
        { "Zoom",
            shown
                + " x:double y:double x1:double y1:double x2:double y2:double speed:double mode:int "
                  "resetDelay:int override:bool keyIn:"
                + keys + " keyOut:" + keys + " keyModifier:" + keys },
        { "SendOriginalKeys", common },
        { "DontForwardKeys", common },
        { "Alias", common },
        { "Callback", common + " x:double y:double id:QString action:QString" },
        { "LockCursor", common + " key:" + keys },
        { "NativeCursor",
            common + " relativeNorm:double lockCursorOnRightMouseButtonPressed:bool key:" + keys },
        { "SmartScroll", common + " x:double y:double speed:double" },
    };
    for (const Case& c : cases) {
        auto control = make(c.type);
        // Stops the test here, since the lines below go through the pointer.
        ASSERT_NE(control, nullptr) << c.type;
        const QMetaObject* mo = control->metaObject();
        EXPECT_EQ(std::string(mo->className()), std::string("KmmControl") + c.type);
        // The wrapper's meta-object sits directly under QObject's, with no level for KmmControl
        // between them. That is why the nine shared properties count as the class's own and appear
        // in every row; moving them into a common meta-object would raise propertyOffset and drop
        // them from the described text.
        EXPECT_EQ(mo->superClass(), &QObject::staticMetaObject) << c.type;
        EXPECT_EQ(describe(mo), c.props) << c.type;
        for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i) {
            const QMetaProperty p = mo->property(i);
            EXPECT_TRUE(p.isReadable() && p.isWritable() && !p.isConstant() && !p.isResettable()) << p.name();
            // An ASSERT, because the next line asks for the signal's signature and a property
            // without a notify signal has only an invalid method to give.
            ASSERT_TRUE(p.hasNotifySignal()) << c.type << "." << p.name();
            // Pins the naming rule, property name plus "Changed" and no arguments: exclusiveDelay
            // must announce itself with exclusiveDelayChanged(). The next test builds signal names
            // by the same rule.
            EXPECT_EQ(p.notifySignal().methodSignature().toStdString(), std::string(p.name()) + "Changed()");
        }
        EXPECT_EQ(qobject_cast<QObject*>(control.get()), control.get());
        EXPECT_TRUE(control->inherits((std::string("KmmControl") + c.type).c_str()));
    }
    // Zoom's extra signal; the larger MOBA and Pan tables by their exceptions.
    EXPECT_GE(make("Zoom")->metaObject()->indexOfSignal("radiusChanged()"), 0);
    // propertyCount includes inherited properties, so QObject's number is taken off. The 42 left
    // are the ten shared ones, showOnOverlay included, and the 32 that
    // EachPropertyWritesItsOwnField lists for MOBASkill. In the same way MOBADpad has 10 + 19 = 29
    // and Pan 10 + 46 = 56, so a new property means changing both the number and the rows.
    EXPECT_EQ(
        make("MOBASkill")->metaObject()->propertyCount() - QObject::staticMetaObject.propertyCount(), 42);
    EXPECT_EQ(
        make("MOBADpad")->metaObject()->propertyCount() - QObject::staticMetaObject.propertyCount(), 29);
    EXPECT_EQ(make("Pan")->metaObject()->propertyCount() - QObject::staticMetaObject.propertyCount(), 56);

    // GenericSwipe shows no class of its own to Qt: its meta-object is named plain QObject and
    // adds no properties. Code that finds a control's type through className or inherits cannot
    // recognise it.
    auto generic = make("GenericSwipe");
    ASSERT_NE(generic, nullptr);
    EXPECT_STREQ(generic->metaObject()->className(), "QObject");
    EXPECT_EQ(generic->metaObject()->propertyCount(), QObject::staticMetaObject.propertyCount());
}

// Each row writes one property and expects the signal and the editor's handler to fire together,
// once on a change and not at all otherwise. The rows build on each other, since a row's starting
// value is what the row before it left behind, so their order matters.
TEST_F(KmmControlPropsTest, AWriteStoresTellsTheEditorAndNotifiesOnlyOnAChange)
{
    auto tap = make("Tap");
    // The cast is unchecked and right only because make was asked for a Tap. The reference reaches
    // into the control's own record and stays valid as long as tap lives.
    auto& rec = static_cast<KmmControlTap&>(*tap).record;
    // Written straight into the record, past the property, so that nothing is counted and the
    // first row's 0.0 meets an equal value whatever the default is.
    rec.X = 0;
    QSignalSpy xChanged(tap.get(), SIGNAL(xChanged()));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* prop;
        QVariant value;
        bool change;
    };
    // For x the stored value goes 0, 0, 0, 12.5, NaN, NaN. The two zero writes are silent and the
    // other three are announced, including NaN over NaN, because the comparison is a plain
    // floating-point one.
    const Case cases[] = {
        { "x", 0.0, false },
        { "x", -0.0, false }, // equal to 0.0
        { "x", 12.5, true },
        { "x", nan, true },
        { "x", nan, true }, // NaN equals nothing
        { "tweaks", -7, true },
        { "tweaks", -7, false },
        { "exclusive", true, true },
        { "xExpr", QString(), false }, // empty over empty
        { "xExpr", QStringLiteral("img"), true },
        { "xExpr", QStringLiteral("IMG"), true }, // letter case counts
        { "xExpr", QStringLiteral("IMG"), false },
    };
    for (const Case& c : cases) {
        const int before = edits;
        // The signal is looked up by name at run time because it differs from row to row.
        // indexOfSignal wants the normalised signature, which is "xChanged()" with no blanks.
        const int signalIndex = tap->metaObject()->indexOfSignal((std::string(c.prop) + "Changed()").c_str());
        QSignalSpy spy(tap.get(), tap->metaObject()->method(signalIndex));
        // setProperty returns true for a declared property even when the new value equals the old
        // one, so its result says nothing about a change; only the two counters do.
        EXPECT_TRUE(tap->setProperty(c.prop, c.value));
        EXPECT_EQ(spy.count(), c.change ? 1 : 0) << c.prop << " " << c.value.toString().toStdString();
        EXPECT_EQ(edits - before, c.change ? 1 : 0) << c.prop;
    }
    // Reads the outcome both from the record and through the property, showing that the two are
    // the same storage and not copies that could drift apart.
    EXPECT_EQ(rec.Tweaks, -7);
    EXPECT_EQ(tap->property("tweaks").toInt(), -7);
    EXPECT_EQ(rec.XExpr, "IMG");
    EXPECT_TRUE(std::isnan(rec.X));

    // Zoom's x and y are its own: notified, never reported as an edit.
    auto zoom = make("Zoom");
    // The spy watches only Zoom's x, and the edit count is taken afresh because the Tap rows have
    // already raised it.
    QSignalSpy zx(zoom.get(), SIGNAL(xChanged()));
    const int before = edits;
    zoom->setProperty("x", 33.0);
    EXPECT_EQ(zx.count(), 1);
    EXPECT_EQ(edits, before);
    EXPECT_DOUBLE_EQ(static_cast<KmmControlZoom&>(*zoom).x, 33.0);
    // This x is held by the wrapper and not by its record, so copying the record alone would lose
    // it. clone has to carry it over separately.
    EXPECT_DOUBLE_EQ(zoom->clone()->property("x").toDouble(), 33.0);
    // The counterpart: x1 is a field of the record, so writing it does reach the editor's handler
    // and raises the count by one.
    zoom->setProperty("x1", 4.0);
    EXPECT_EQ(edits, before + 1);
}

// Covers properties whose name does not lead to the field by capitalising the first letter, or
// which have a similar field close by. After a write the intended field must hold the value and,
// for Pan and MOBADpad, the neighbouring field must be as it was.
TEST_F(KmmControlPropsTest, PropertiesNamedApartFromTheirFieldsReachTheRightField)
{
    auto pan = make("Pan");
    // Read before any write, so the later check compares against this control's real default and
    // not a number copied into the test.
    const double right = static_cast<KmmControlPan&>(*pan).record.Right;
    pan->setProperty("panLeft", 99.0);
    pan->setProperty("lookAroundX", 30.0);
    const auto& p = static_cast<KmmControlPan&>(*pan).record;
    EXPECT_DOUBLE_EQ(p.Left, 99.0);
    EXPECT_DOUBLE_EQ(p.Right, right);
    // Writing a look-around coordinate does not switch the feature on. The flag changes only when
    // it is written itself.
    EXPECT_FALSE(p.IsLookAroundEnabled); // a plain flag
    // The property panLeft is saved as "Left". as_double throws for any other JSON kind, so this
    // also requires the number to be stored as a floating-point value.
    EXPECT_DOUBLE_EQ(pan->toJson().at("Left").as_double(), 99.0);

    auto skill = make("MOBASkill");
    skill->setProperty("deadzoneRadius", 3.0);
    skill->setProperty("radius", 11.0);
    // The property spells deadzone as one word while this record has DeadZoneRadius; the fields of
    // Dpad and Pan are spelled DeadzoneRadius. A lookup by spelling alone would go wrong between
    // these classes.
    EXPECT_DOUBLE_EQ(static_cast<KmmControlMOBASkill&>(*skill).record.DeadZoneRadius, 3.0);
    EXPECT_DOUBLE_EQ(static_cast<KmmControlMOBASkill&>(*skill).record.XRadius, 11.0);
    auto dpad = make("MOBADpad");
    dpad->setProperty("speed", 5.0);
    // MOBADpad has two speeds. The property speed belongs to DpadSpeed, and CharSpeed, which has
    // the property charSpeed, must still hold its default of 10.
    EXPECT_DOUBLE_EQ(static_cast<KmmControlMOBADpad&>(*dpad).record.DpadSpeed, 5.0);
    EXPECT_DOUBLE_EQ(static_cast<KmmControlMOBADpad&>(*dpad).record.CharSpeed, 10.0);
    auto rotate = make("Rotate");
    rotate->setProperty("speed", 90);
    EXPECT_EQ(static_cast<KmmControlRotate&>(*rotate).record.Speed, 90);

    // A key name held as text compares like any text.
    QSignalSpy move(dpad.get(), SIGNAL(keyMoveChanged()));
    // The text written is the one a new MOBADpad already holds, so nothing is announced. Unlike
    // the key lists, which notify on every write, keyMove is a single text and follows the
    // compare-first rule.
    dpad->setProperty("keyMove", QStringLiteral("MouseRButton"));
    EXPECT_EQ(move.count(), 0);
}

// The record field behind each property of every class, as the saved scheme
// names it: a write of the property changes that member of the control's JSON
// and no other (no member at all for the wrapper's own x and y of Zoom and
// MouseZoom). The properties every class has are listed once, on Tap.
TEST_F(KmmControlPropsTest, EachPropertyWritesItsOwnField)
{
    using Rows = std::vector<std::pair<const char*, const char*>>; // property, field
    // Each row pairs a property with the JSON member it must change. The rows are also a complete
    // list for their class, because the loop below compares them with the meta-object.
    const struct {
        const char* type;
        Rows rows;
    } classes[] = {
        { "Tap",
            { { "tweaks", "Tweaks" }, { "xExpr", "XExpr" }, { "yExpr", "YExpr" },
                { "xOverlayOffset", "XOverlayOffset" }, { "yOverlayOffset", "YOverlayOffset" },
                { "exclusive", "Exclusive" }, { "exclusiveDelay", "ExclusiveDelay" },
                { "startCondition", "StartCondition" }, { "enableCondition", "EnableCondition" },
                { "showOnOverlay", "ShowOnOverlay" }, { "x", "X" }, { "y", "Y" }, { "key", "Key" } } },
        { "TapRepeat",
            { { "x", "X" }, { "y", "Y" }, { "key", "Key" }, { "count", "Count" }, { "delay", "Delay" },
                { "repeatUntilKeyUp", "RepeatUntilKeyUp" } } },
        { "Rotate",
            { { "x", "X" }, { "y", "Y" }, { "radius", "XRadius" }, { "startingAngle", "StartingAngle" },
                { "speed", "Speed" }, { "activationTime", "ActivationTime" }, { "keyClock", "KeyClock" },
                { "keyAntiClock", "KeyAntiClock" } } },
        { "Swipe",
            { { "x1", "X1" }, { "y1", "Y1" }, { "x2", "X2" }, { "y2", "Y2" }, { "speed", "Speed" },
                { "hold", "Hold" }, { "keyUpStop", "KeyUpStop" }, { "key", "Key" } } },
        { "Scroll",
            { { "x", "X" }, { "y", "Y" }, { "speed", "Speed" }, { "amplitude", "Amplitude" },
                { "override", "Override" } } },
        { "State",
            { { "x", "X" }, { "y", "Y" }, { "delay", "Delay" }, { "name", "Name" }, { "model", "Model" },
                { "key", "Key" } } },
        { "Script", { { "x", "X" }, { "y", "Y" }, { "key", "Key" }, { "commands", "Commands" } } },
        { "MouseZoom",
            { { "x", "" }, { "y", "" }, { "x1", "X1" }, { "y1", "Y1" }, { "x2", "X2" }, { "y2", "Y2" },
                { "speed", "Speed" }, { "amplitude", "Amplitude" }, { "override", "Override" },
                { "wheelSettings", "WheelSettings" }, { "keyModifier", "KeyModifier" } } },
        { "Tilt",
            { { "x", "X" }, { "y", "Y" }, { "radius", "Radius" }, { "speed", "Speed" },
                { "maxAngle", "MaxAngle" }, { "autoReset", "AutoReset" }, { "keyUp", "KeyUp" },
                { "keyDown", "KeyDown" }, { "keyLeft", "KeyLeft" }, { "keyRight", "KeyRight" } } },
        { "Zoom",
            { { "x", "" }, { "y", "" }, { "x1", "X1" }, { "y1", "Y1" }, { "x2", "X2" }, { "y2", "Y2" },
                { "speed", "Speed" }, { "mode", "Mode" }, { "resetDelay", "ResetDelay" },
                { "override", "Override" }, { "keyIn", "KeyIn" }, { "keyOut", "KeyOut" },
                { "keyModifier", "KeyModifier" } } },
        { "Callback", { { "x", "X" }, { "y", "Y" }, { "id", "Id" }, { "action", "Action" } } },
        { "LockCursor", { { "key", "Key" } } },
        { "NativeCursor",
            { { "relativeNorm", "RelativeNorm" },
                { "lockCursorOnRightMouseButtonPressed", "LockCursorOnRightMouseButtonPressed" },
                { "key", "Key" } } },
        { "SmartScroll", { { "x", "X" }, { "y", "Y" }, { "speed", "Speed" } } },
        { "Dpad",
            { { "x", "X" }, { "y", "Y" }, { "radius", "XRadius" }, { "radius1", "XRadius1" },
                { "radius2", "XRadius2" }, { "deadzoneRadius", "DeadzoneRadius" }, { "speed", "Speed" },
                { "activationSpeed", "ActivationSpeed" }, { "activationTime", "ActivationTime" },
                { "keyUp", "KeyUp" }, { "keyDown", "KeyDown" }, { "keyLeft", "KeyLeft" },
                { "keyRight", "KeyRight" }, { "keySpeedModifier1", "KeySpeedModifier1" },
                { "keySpeedModifier2", "KeySpeedModifier2" }, { "gamepadStick", "GamepadStick" },
                { "dpadTitle", "DpadTitle" }, { "dpadExpiryTime", "DpadExpiryTime" } } },
        { "EdgeScroll",
            { { "x", "X" }, { "y", "Y" }, { "xVelocity", "XVelocity" }, { "yVelocity", "YVelocity" },
                { "xActiveMargin", "XActiveMargin" }, { "yActiveMargin", "YActiveMargin" },
                { "speedUpFactor", "SpeedUpFactor" }, { "resetDelay", "ResetDelay" },
                { "speedUpWaitTime", "SpeedUpWaitTime" }, { "edgeScrollEnabled", "EdgeScrollEnabled" } } },
        { "FreeLook",
            { { "x", "X" }, { "y", "Y" }, { "sensitivity", "Sensitivity" }, { "speed", "Speed" },
                { "deviceType", "DeviceType" }, { "delay", "Delay" },
                { "mouseAcceleration", "MouseAcceleration" }, { "key", "Key" }, { "keyUp", "KeyUp" },
                { "keyDown", "KeyDown" }, { "keyLeft", "KeyLeft" }, { "keyRight", "KeyRight" } } },
        { "MOBADpad",
            { { "x", "X" }, { "y", "Y" }, { "originX", "OriginX" }, { "originY", "OriginY" },
                { "cancelX", "CancelX" }, { "cancelY", "CancelY" }, { "radius", "XRadius" },
                { "speed", "DpadSpeed" }, { "charSpeed", "CharSpeed" },
                { "isCancelSkillEnabled", "IsCancelSkillEnabled" }, { "keyMove", "KeyMove" },
                { "keyCancel", "KeyCancel" }, { "originXExpr", "OriginXExpr" },
                { "originYExpr", "OriginYExpr" }, { "cancelXExpr", "CancelXExpr" },
                { "cancelYExpr", "CancelYExpr" }, { "cancelXOverlayOffset", "CancelXOverlayOffset" },
                { "cancelYOverlayOffset", "CancelYOverlayOffset" },
                { "cancelShowOnOverlayExpr", "CancelShowOnOverlayExpr" } } },
        { "MOBASkill",
            { { "x", "X" }, { "y", "Y" }, { "originX", "OriginX" }, { "originY", "OriginY" },
                { "cancelX", "CancelX" }, { "cancelY", "CancelY" }, { "radius", "XRadius" },
                { "minSwipeRadius", "MinSwipeRadius" }, { "minSkillTime", "MinSkillTime" },
                { "minSkillHoldTime", "MinSkillHoldTime" }, { "noCancelOnSwitch", "NoCancelOnSwitch" },
                { "noCancelTime", "NoCancelTime" }, { "deadzoneRadius", "DeadZoneRadius" },
                { "yAxisRatio", "YAxisRatio" }, { "speed", "Speed" }, { "cancelSpeed", "CancelSpeed" },
                { "isCancelSkillEnabled", "IsCancelSkillEnabled" }, { "stopMOBADpad", "StopMOBADpad" },
                { "advancedMode", "AdvancedMode" }, { "autoAttack", "AutoAttack" },
                { "autocastEnabled", "AutocastEnabled" }, { "keyActivate", "KeyActivate" },
                { "keyAutocastToggle", "KeyAutocastToggle" }, { "keyCancel", "KeyCancel" },
                { "gamepadStick", "GamepadStick" }, { "originXExpr", "OriginXExpr" },
                { "originYExpr", "OriginYExpr" }, { "cancelXExpr", "CancelXExpr" },
                { "cancelYExpr", "CancelYExpr" }, { "cancelXOverlayOffset", "CancelXOverlayOffset" },
                { "cancelYOverlayOffset", "CancelYOverlayOffset" },
                { "cancelShowOnOverlayExpr", "CancelShowOnOverlayExpr" } } },
        { "Pan",
            { { "x", "X" }, { "y", "Y" }, { "lookAroundX", "LookAroundX" }, { "lookAroundY", "LookAroundY" },
                { "lButtonX", "LButtonX" }, { "lButtonY", "LButtonY" }, { "sensitivity", "Sensitivity" },
                { "sensitivityRatioY", "SensitivityRatioY" },
                { "isLookAroundEnabled", "IsLookAroundEnabled" },
                { "isShootOnClickEnabled", "IsShootOnClickEnabled" },
                { "mouseAcceleration", "MouseAcceleration" }, { "keyStartStop", "KeyStartStop" },
                { "keySuspend", "KeySuspend" }, { "keyLookAround", "KeyLookAround" },
                { "keyAction", "KeyAction" }, { "gamepadStick", "GamepadStick" }, { "tapX", "TapX" },
                { "tapY", "TapY" }, { "speed", "Speed" }, { "panLeft", "Left" }, { "panRight", "Right" },
                { "panTop", "Top" }, { "panBottom", "Bottom" },
                { "gamepadSensitivity", "GamepadSensitivity" }, { "deadzoneRadius", "DeadzoneRadius" },
                { "activationTimeMs", "ActivationTimeMs" }, { "waitAfterShootTime", "WaitAfterShootTime" },
                { "crosshairX", "CrosshairX" }, { "crosshairY", "CrosshairY" },
                { "isCrosshairEnabled", "IsCrosshairEnabled" }, { "crosshairType", "CrosshairType" },
                { "crosshairSize", "CrosshairSize" }, { "crosshairOpacity", "CrosshairOpacity" },
                { "crosshairColor", "CrosshairColor" }, { "crosshairImage", "CrosshairImage" },
                { "crosshairShowOnOverlayExpr", "CrosshairShowOnOverlayExpr" },
                { "lButtonXExpr", "LButtonXExpr" }, { "lButtonYExpr", "LButtonYExpr" },
                { "lButtonXOverlayOffset", "LButtonXOverlayOffset" },
                { "lButtonYOverlayOffset", "LButtonYOverlayOffset" },
                { "lookAroundXExpr", "LookAroundXExpr" }, { "lookAroundYExpr", "LookAroundYExpr" },
                { "lookAroundXOverlayOffset", "LookAroundXOverlayOffset" },
                { "lookAroundYOverlayOffset", "LookAroundYOverlayOffset" },
                { "lButtonShowOnOverlayExpr", "LButtonShowOnOverlayExpr" },
                { "lookAroundShowOnOverlayExpr", "LookAroundShowOnOverlayExpr" } } },
    };
    // The nine properties every class has and showOnOverlay, unless listed.
    const std::set<std::string> common { "tweaks", "xExpr", "yExpr", "xOverlayOffset", "yOverlayOffset",
        "exclusive", "exclusiveDelay", "startCondition", "enableCondition", "showOnOverlay" };
    for (const auto& c : classes) {
        auto control = make(c.type);
        ASSERT_NE(control, nullptr) << c.type;
        const QMetaObject* mo = control->metaObject();
        std::set<std::string> listed;
        for (const auto& [prop, field] : c.rows)
            listed.insert(prop);
        // Collects the class's own properties without the shared ones, except where the table
        // lists them, which only Tap does. Comparing the result with the rows makes a new property
        // fail here until it gets a row, and a row for a property that is gone fails as well.
        std::set<std::string> own;
        for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i)
            if (!common.count(mo->property(i).name()) || listed.count(mo->property(i).name()))
                own.insert(mo->property(i).name());
        EXPECT_EQ(own, listed) << c.type;
        // A scheme carries the pan's tap point only when both coordinates are set.
        if (std::string(c.type) == "Pan") {
            // With only one coordinate set, writing tapX would show no member, and writing tapY
            // after it would bring up two at once. Setting both beforehand leaves each row with
            // exactly one changed member.
            control->setProperty("tapX", 1.0);
            control->setProperty("tapY", 1.0);
        }

        // Counts the rows of one class and makes each written value distinct: row 3 writes 1003.25
        // to a double, 7003 to an int or "text3" to a text. The quarter is exact in binary, so the
        // doubles can be compared for equality.
        int n = 0;
        for (const auto& [prop, field] : c.rows) {
            SCOPED_TRACE(std::string(c.type) + "." + prop);
            const QMetaProperty p = mo->property(mo->indexOfProperty(prop));
            ASSERT_TRUE(p.isValid());
            // Taken anew for each row, because the writes of earlier rows stay in the control and
            // would otherwise be reported as changes again.
            const boost::json::object before = control->toJson();
            // A value no other field holds.
            ++n;
            QVariant value;
            // Stays null for list properties, which tells the check at the end of the row that
            // there is no plain value to compare.
            boost::json::value stored;
            const std::string typeName = p.typeName();
            if (typeName == "double") {
                value = 1000.25 + n;
                stored = 1000.25 + n;
            } else if (typeName == "int") {
                value = 7000 + n;
                stored = 7000 + n;
            } else if (typeName == "bool") {
                // A bool has no value that is unique to its row, so the current one is inverted.
                // Writing a fixed true would change nothing where the default is already true.
                value = !p.read(control.get()).toBool();
                stored = value.toBool();
            } else if (typeName == "QString") {
                value = QStringLiteral("text%1").arg(n);
                stored = ("text" + std::to_string(n)).c_str();
            } else {
                // List properties get two entries, a combination whose letter follows the row
                // number and an empty one. Row 1 writes "Ctrl + Shift + B", and from row 26 on the
                // letters repeat, starting again at A. Writing a list always counts, but the JSON
                // shows a change only if the combination differs from the stored one.
                value = QVariant::fromValue(
                    Texts { QStringLiteral("Ctrl + Shift + %1").arg(QChar('A' + n % 26)), QString() });
            }
            ASSERT_TRUE(p.write(control.get(), value));
            const boost::json::object after = control->toJson();
            std::vector<std::string> changed;
            // A member counts as changed when it is new in the second snapshot or holds another
            // value. Comparing the whole object catches a setter that writes to a wrong field or
            // to a second one besides its own.
            for (const auto& member : after) {
                const boost::json::value* old = before.if_contains(member.key());
                if (!old || *old != member.value())
                    changed.emplace_back(member.key());
            }
            // For the wrapper's own x and y the expected list has no entries, so the JSON must
            // come out the same although the write succeeded.
            EXPECT_EQ(changed, *field ? std::vector<std::string> { field } : std::vector<std::string> {});
            // Compares the value where there is a plain one. The test for the member comes first
            // because at throws when it is absent, and the expectation above has already reported
            // that case.
            if (*field && !stored.is_null() && after.contains(field)) {
                EXPECT_EQ(after.at(field), stored);
            }
        }
    }
}

// Follows key texts into the stored codes and back. Each text is one combination, split at '+'
// into names that become codes, and reading joins the names with " + ". What is read may therefore
// differ from what was written.
TEST_F(KmmControlPropsTest, KeyListsAreReadAndWrittenAsTexts)
{
    // The codes are looked up by name, so the expected combinations do not depend on the numbers
    // in the key table.
    const int shift = uiKeyNameToCode("Shift"), a = uiKeyNameToCode("A");
    using Combos = std::vector<std::vector<int32_t>>;
    struct Case {
        Texts written;
        Combos stored;
        Texts read;
    };
    // Two rows look alike but differ. In "Shift++A" nothing stands between the signs and the piece
    // is dropped, leaving two codes. In "Shift+ +A" a blank does, so the piece stays as code 0 and
    // is read as an empty name between two separators, hence the double blank. Unknown names, and
    // "shift" with a small letter, become code 1 and read as "Undefined", so the original text is
    // lost.
    const Case cases[] = {
        { { "Shift", "" }, { { shift }, {} }, { "Shift", "" } },
        { { "Shift+A", "" }, { { shift, a }, {} }, { "Shift + A", "" } },
        { { "  Shift + A  ", "" }, { { shift, a }, {} }, { "Shift + A", "" } },
        { { "A + A", "" }, { { a, a }, {} }, { "A + A", "" } }, // duplicates stay
        { { "Shift++A", "" }, { { shift, a }, {} }, { "Shift + A", "" } }, // empty piece dropped
        { { "Shift+ +A", "" }, { { shift, 0, a }, {} }, { "Shift +  + A", "" } }, // blank piece: code 0
        { { "Nokey", "shift" }, { { 1 }, { 1 } }, { "Undefined", "Undefined" } }, // exact names only
    };
    auto tap = make("Tap");
    auto& key = static_cast<KmmControlTap&>(*tap).record.Key;
    for (const Case& c : cases) {
        // The variant holds exactly the property's type, std::vector<QString>. The empty second
        // text is stored as an empty combination and not removed, so a list keeps its length and
        // each entry its position.
        tap->setProperty("key", QVariant::fromValue(c.written));
        EXPECT_EQ(key, c.stored) << c.written[0].toStdString();
        EXPECT_EQ(tap->property("key").value<Texts>(), c.read) << c.written[0].toStdString();
    }
    // Codes the reader meets: a leading empty name has no separator, a
    // trailing one has; a code outside the table is "Undefined".
    key = { { 0, a }, { a, 0 }, { 9999 } };
    EXPECT_EQ(tap->property("key").value<Texts>(), (Texts { "A", "A + ", "Undefined" }));

    // Always stored, reported and notified, even unchanged.
    QSignalSpy spy(tap.get(), SIGNAL(keyChanged()));
    // Both writes give the same list, yet each one counts. A comparison added to the list setter
    // would turn these expected 2s into less.
    const int before = edits;
    tap->setProperty("key", QVariant::fromValue(Texts { "Q", "" }));
    tap->setProperty("key", QVariant::fromValue(Texts { "Q", "" }));
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(edits - before, 2);

    // Script's commands share the property type of the key lists and also notify on every write,
    // but their lines are plain texts: "tap 1 2" is stored as it stands, with no splitting into
    // key names.
    auto script = make("Script");
    QSignalSpy lines(script.get(), SIGNAL(commandsChanged()));
    script->setProperty("commands", QVariant::fromValue(Texts { "tap 1 2", "wait 3" }));
    script->setProperty("commands", QVariant::fromValue(Texts { "tap 1 2", "wait 3" }));
    EXPECT_EQ(lines.count(), 2);
    EXPECT_EQ(static_cast<KmmControlScript&>(*script).record.Commands,
        (std::vector<std::string> { "tap 1 2", "wait 3" }));
    // An empty list is a valid value that clears the stored lines; it is not ignored as if nothing
    // had been written.
    script->setProperty("commands", QVariant::fromValue(Texts {}));
    EXPECT_TRUE(static_cast<KmmControlScript&>(*script).record.Commands.empty());
}

// Runs a small QML object against a real Tap to show that the C++ list works as a script array in
// both directions: length and index when read, and conversion to the property's type when
// assigned.
TEST_F(KmmControlPropsTest, QmlSeesAKeyListAsAnArrayAndWritesItBack)
{
    // The order matters: the application object has to exist before the QML engine is set up, and
    // the component below needs that engine.
    ASSERT_NE(kboTestGuiApp(), nullptr);
    uiInitQml();
    auto tap = make("Tap");
    // One bound key and one empty combination, so the script sees two entries and has a free one
    // at index 1 to fill.
    static_cast<KmmControlTap&>(*tap).record.Key = { { uiKeyNameToCode("Q") }, {} };
    QQmlComponent c(uiGetQmlEngine());
    c.setData(R"(import QtQml 2.15
QtObject {
    property QtObject pKmmControl
    function fRead() { return pKmmControl.key.length + ":" + pKmmControl.key[0] + ":" + pKmmControl.x }
    function fBindGamepad(text) { var keys = pKmmControl.key; keys[1] = text; pKmmControl.key = keys }
})",
        QUrl(QStringLiteral("qrc:/KmmControlInline.qml")));
    // The control is handed over as an initial property, so it is in place before the object is
    // complete. Only a plain pointer is passed and tap keeps ownership; o is declared later and is
    // therefore destroyed before the control it points to.
    std::unique_ptr<QObject> o(c.createWithInitialProperties(
        { { QStringLiteral("pKmmControl"), QVariant::fromValue<QObject*>(tap.get()) } }));
    ASSERT_NE(o, nullptr) << c.errorString().toStdString();
    QVariant read;
    // QML functions with untyped parameters take and return QVariant, so both the argument and the
    // result must be declared as QVariant or invokeMethod finds no match.
    ASSERT_TRUE(QMetaObject::invokeMethod(o.get(), "fRead", Q_RETURN_ARG(QVariant, read)));
    // Length 2 because the empty combination counts as an entry, then the name of the first key,
    // then x with its default of 0.
    EXPECT_EQ(read.toString(), QStringLiteral("2:Q:0"));
    ASSERT_TRUE(
        QMetaObject::invokeMethod(o.get(), "fBindGamepad", Q_ARG(QVariant, QStringLiteral("GamepadA"))));
    // Assigning the array back sends the whole list through the setter again, so the untouched
    // first entry goes from code to text to code and must still read "Q" beside the new
    // "GamepadA".
    EXPECT_EQ(tap->property("key").value<Texts>(), (Texts { "Q", "GamepadA" }));
}

} // namespace

} // namespace KmmControlProps_test
