// The Qt properties of the control wrappers, from one table: each class's
// properties (name, kind, field), from which its meta-object (one change
// signal a property, in property order) and its property access are made.

#include "kmm/Kmm.h"

#include "kmm/KmmControl.h"
#include "kmm/KmmKeys.h"
#include "kmm/KmmQtText.h"

#include <QMetaType>
#include <QtCore/private/qmetaobjectbuilder_p.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// What lies behind a property's untyped field pointer, and so which Qt type the property has. The
// two can differ: Text is a std::string in the record but a QString to Qt, so read and write
// convert. A new kind needs a case in typeOf, read and write, and one under
// RegisterPropertyMetaType if its Qt type is not built in.
enum class Kind {
    Double, // double of the record
    Int, // int32_t of the record
    Bool, // bool of the record
    Text, // UTF-8 std::string of the record, a QString property
    Keys, // ImapKeyList of the record, a std::vector<QString> property
    Lines, // std::vector<std::string> of the record, a std::vector<QString> property
    OwnDouble, // the wrapper's own double (Zoom's and MouseZoom's x, y): no editor notice
};

// Nothing checks that kind matches the member behind field: read and write cast the pointer by
// kind alone, so a Double entry on an int32_t member would access eight bytes where there are
// four.
struct Prop {
    const char* name;
    Kind kind;
    // A plain function pointer, made from a lambda without captures. It finds the member in
    // whichever control is passed, so the table is tied to no instance.
    void* (*field)(KmmControl&);
};

// An entry's position in props is its property index, the index of its change signal and the local
// id Qt passes in. The order must therefore not change once meta has been built from it.
struct PropClass {
    std::string className;
    std::vector<Prop> props;
    bool radiusSignal = false; // Zoom's extra radiusChanged
    // Null while makeClasses fills the table; classes() sets it before a lookup can return the
    // entry.
    QMetaObject* meta = nullptr;
};

// For members reached through imapControl(), so one entry serves any class. The pointer is used
// unchecked and must not be null.
#define BASE(member) [](KmmControl& c) -> void* { return &c.imapControl()->member; }
// For members of the class's own record. The cast holds only if the control really is that wrapper
// class, which rests on the entry being looked up by the control's type name: REC(Tap, X) may only
// ever meet a KmmControlTap.
#define REC(Cls, member)                                                                                     \
    [](KmmControl& c) -> void* { return &static_cast<KmmControl##Cls&>(c).record.member; }
// For members of the wrapper itself, outside its record; used with Kind::OwnDouble.
#define OWN(Cls, member) [](KmmControl& c) -> void* { return &static_cast<KmmControl##Cls&>(c).member; }

// The nine properties of every class, then showOnOverlay where the class
// shows on the overlay.
std::vector<Prop> common(bool showOnOverlay)
{
    // Each class's list starts with these, so they have the indexes 0 to 8 everywhere.
    std::vector<Prop> p {
        { "tweaks", Kind::Int, BASE(Tweaks) },
        { "xExpr", Kind::Text, BASE(XExpr) },
        { "yExpr", Kind::Text, BASE(YExpr) },
        { "xOverlayOffset", Kind::Text, BASE(XOverlayOffset) },
        { "yOverlayOffset", Kind::Text, BASE(YOverlayOffset) },
        { "exclusive", Kind::Bool, BASE(Exclusive) },
        { "exclusiveDelay", Kind::Int, BASE(ExclusiveDelay) },
        { "startCondition", Kind::Text, BASE(StartCondition) },
        { "enableCondition", Kind::Text, BASE(EnableCondition) },
    };
    // Takes index 9 when present, which moves the class's own properties down by one: x is
    // property 10 of Tap but property 9 of State.
    if (showOnOverlay)
        p.push_back({ "showOnOverlay", Kind::Bool, BASE(ShowOnOverlay) });
    return p;
}

// Appends a class's own entries to the common ones. A name must not occur in both parts, because
// Qt looks a property up by name and would reach just one of the two.
std::vector<Prop> with(std::vector<Prop> head, std::initializer_list<Prop> tail)
{
    head.insert(head.end(), tail);
    return head;
}

// Every class of a type name; GenericSwipe has none.
std::map<std::string_view, PropClass> makeClasses()
{
    using K = Kind;
    // The keys are views of string literals, which outlive the map, so no copies are needed. A key
    // must equal the typeName() of its controls, since staticMetacall finds the class by it.
    std::map<std::string_view, PropClass> m;
    // Ten common entries and three own ones make 13 properties: x is 10, y is 11 and key is 12.
    m["Tap"].props = with(common(true),
        { { "x", K::Double, REC(Tap, X) }, { "y", K::Double, REC(Tap, Y) },
            { "key", K::Keys, REC(Tap, Key) } });
    m["TapRepeat"].props = with(common(true),
        { { "x", K::Double, REC(TapRepeat, X) }, { "y", K::Double, REC(TapRepeat, Y) },
            { "key", K::Keys, REC(TapRepeat, Key) }, { "count", K::Int, REC(TapRepeat, Count) },
            { "delay", K::Int, REC(TapRepeat, Delay) },
            { "repeatUntilKeyUp", K::Bool, REC(TapRepeat, RepeatUntilKeyUp) } });
    // Property names need not match the record: radius, radius1 and radius2 stand for XRadius,
    // XRadius1 and XRadius2. The name is what Qt users see, the member is what is stored.
    m["Dpad"].props = with(common(true),
        { { "x", K::Double, REC(Dpad, X) }, { "y", K::Double, REC(Dpad, Y) },
            { "radius", K::Double, REC(Dpad, XRadius) }, { "radius1", K::Double, REC(Dpad, XRadius1) },
            { "radius2", K::Double, REC(Dpad, XRadius2) },
            { "deadzoneRadius", K::Double, REC(Dpad, DeadzoneRadius) },
            { "speed", K::Double, REC(Dpad, Speed) },
            { "activationSpeed", K::Double, REC(Dpad, ActivationSpeed) },
            { "activationTime", K::Int, REC(Dpad, ActivationTime) }, { "keyUp", K::Keys, REC(Dpad, KeyUp) },
            { "keyDown", K::Keys, REC(Dpad, KeyDown) }, { "keyLeft", K::Keys, REC(Dpad, KeyLeft) },
            { "keyRight", K::Keys, REC(Dpad, KeyRight) },
            { "keySpeedModifier1", K::Keys, REC(Dpad, KeySpeedModifier1) },
            { "keySpeedModifier2", K::Keys, REC(Dpad, KeySpeedModifier2) },
            { "gamepadStick", K::Text, REC(Dpad, GamepadStick) },
            { "dpadTitle", K::Text, REC(Dpad, DpadTitle) },
            { "dpadExpiryTime", K::Int, REC(Dpad, DpadExpiryTime) } });
    // panLeft, panRight, panTop and panBottom map to Left, Right, Top and Bottom. keyAction is
    // Text, not Keys, so it passes as one string and is not parsed as key combinations.
    m["Pan"].props = with(common(true),
        { { "x", K::Double, REC(Pan, X) }, { "y", K::Double, REC(Pan, Y) },
            { "lookAroundX", K::Double, REC(Pan, LookAroundX) },
            { "lookAroundY", K::Double, REC(Pan, LookAroundY) },
            { "lButtonX", K::Double, REC(Pan, LButtonX) }, { "lButtonY", K::Double, REC(Pan, LButtonY) },
            { "sensitivity", K::Double, REC(Pan, Sensitivity) },
            { "sensitivityRatioY", K::Double, REC(Pan, SensitivityRatioY) },
            { "isLookAroundEnabled", K::Bool, REC(Pan, IsLookAroundEnabled) },
            { "isShootOnClickEnabled", K::Bool, REC(Pan, IsShootOnClickEnabled) },
            { "mouseAcceleration", K::Bool, REC(Pan, MouseAcceleration) },
            { "keyStartStop", K::Keys, REC(Pan, KeyStartStop) },
            { "keySuspend", K::Keys, REC(Pan, KeySuspend) },
            { "keyLookAround", K::Keys, REC(Pan, KeyLookAround) },
            { "keyAction", K::Text, REC(Pan, KeyAction) },
            { "gamepadStick", K::Text, REC(Pan, GamepadStick) }, { "tapX", K::Double, REC(Pan, TapX) },
            { "tapY", K::Double, REC(Pan, TapY) }, { "speed", K::Double, REC(Pan, Speed) },
            { "panLeft", K::Double, REC(Pan, Left) }, { "panRight", K::Double, REC(Pan, Right) },
            { "panTop", K::Double, REC(Pan, Top) }, { "panBottom", K::Double, REC(Pan, Bottom) },
            { "gamepadSensitivity", K::Double, REC(Pan, GamepadSensitivity) },
            { "deadzoneRadius", K::Double, REC(Pan, DeadzoneRadius) },
            { "activationTimeMs", K::Int, REC(Pan, ActivationTimeMs) },
            { "waitAfterShootTime", K::Int, REC(Pan, WaitAfterShootTime) },
            { "crosshairX", K::Double, REC(Pan, CrosshairX) },
            { "crosshairY", K::Double, REC(Pan, CrosshairY) },
            { "isCrosshairEnabled", K::Bool, REC(Pan, IsCrosshairEnabled) },
            { "crosshairType", K::Text, REC(Pan, CrosshairType) },
            { "crosshairSize", K::Double, REC(Pan, CrosshairSize) },
            { "crosshairOpacity", K::Double, REC(Pan, CrosshairOpacity) },
            { "crosshairColor", K::Text, REC(Pan, CrosshairColor) },
            { "crosshairImage", K::Text, REC(Pan, CrosshairImage) },
            { "crosshairShowOnOverlayExpr", K::Text, REC(Pan, CrosshairShowOnOverlayExpr) },
            { "lButtonXExpr", K::Text, REC(Pan, LButtonXExpr) },
            { "lButtonYExpr", K::Text, REC(Pan, LButtonYExpr) },
            { "lButtonXOverlayOffset", K::Text, REC(Pan, LButtonXOverlayOffset) },
            { "lButtonYOverlayOffset", K::Text, REC(Pan, LButtonYOverlayOffset) },
            { "lookAroundXExpr", K::Text, REC(Pan, LookAroundXExpr) },
            { "lookAroundYExpr", K::Text, REC(Pan, LookAroundYExpr) },
            { "lookAroundXOverlayOffset", K::Text, REC(Pan, LookAroundXOverlayOffset) },
            { "lookAroundYOverlayOffset", K::Text, REC(Pan, LookAroundYOverlayOffset) },
            { "lButtonShowOnOverlayExpr", K::Text, REC(Pan, LButtonShowOnOverlayExpr) },
            { "lookAroundShowOnOverlayExpr", K::Text, REC(Pan, LookAroundShowOnOverlayExpr) } });
    // speed is an Int here, while the other classes that have a speed use Double; the kind has to
    // follow the record's member.
    m["Rotate"].props = with(common(true),
        { { "x", K::Double, REC(Rotate, X) }, { "y", K::Double, REC(Rotate, Y) },
            { "radius", K::Double, REC(Rotate, XRadius) },
            { "startingAngle", K::Double, REC(Rotate, StartingAngle) },
            { "speed", K::Int, REC(Rotate, Speed) },
            { "activationTime", K::Int, REC(Rotate, ActivationTime) },
            { "keyClock", K::Keys, REC(Rotate, KeyClock) },
            { "keyAntiClock", K::Keys, REC(Rotate, KeyAntiClock) } });
    m["EdgeScroll"].props = with(common(true),
        { { "x", K::Double, REC(EdgeScroll, X) }, { "y", K::Double, REC(EdgeScroll, Y) },
            { "xVelocity", K::Double, REC(EdgeScroll, XVelocity) },
            { "yVelocity", K::Double, REC(EdgeScroll, YVelocity) },
            { "xActiveMargin", K::Double, REC(EdgeScroll, XActiveMargin) },
            { "yActiveMargin", K::Double, REC(EdgeScroll, YActiveMargin) },
            { "speedUpFactor", K::Double, REC(EdgeScroll, SpeedUpFactor) },
            { "resetDelay", K::Int, REC(EdgeScroll, ResetDelay) },
            { "speedUpWaitTime", K::Int, REC(EdgeScroll, SpeedUpWaitTime) },
            { "edgeScrollEnabled", K::Bool, REC(EdgeScroll, EdgeScrollEnabled) } });
    m["Swipe"].props = with(common(true),
        { { "x1", K::Double, REC(Swipe, X1) }, { "y1", K::Double, REC(Swipe, Y1) },
            { "x2", K::Double, REC(Swipe, X2) }, { "y2", K::Double, REC(Swipe, Y2) },
            { "speed", K::Double, REC(Swipe, Speed) }, { "hold", K::Bool, REC(Swipe, Hold) },
            { "keyUpStop", K::Bool, REC(Swipe, KeyUpStop) }, { "key", K::Keys, REC(Swipe, Key) } });
    m["Scroll"].props = with(common(true),
        { { "x", K::Double, REC(Scroll, X) }, { "y", K::Double, REC(Scroll, Y) },
            { "speed", K::Double, REC(Scroll, Speed) }, { "amplitude", K::Double, REC(Scroll, Amplitude) },
            { "override", K::Bool, REC(Scroll, Override) } });
    m["State"].props = with(common(false),
        { { "x", K::Double, REC(State, X) }, { "y", K::Double, REC(State, Y) },
            { "delay", K::Int, REC(State, Delay) }, { "name", K::Text, REC(State, Name) },
            { "model", K::Text, REC(State, Model) }, { "key", K::Keys, REC(State, Key) } });
    // commands is the one property of kind Lines: its strings are converted one by one, with no
    // key parsing.
    m["Script"].props = with(common(true),
        { { "x", K::Double, REC(Script, X) }, { "y", K::Double, REC(Script, Y) },
            { "key", K::Keys, REC(Script, Key) }, { "commands", K::Lines, REC(Script, Commands) } });
    // x and y belong to the wrapper, the two points x1, y1 and x2, y2 to the record. Writing x or
    // y still emits the change signal but does not tell the editor that the control changed.
    m["MouseZoom"].props = with(common(true),
        { { "x", K::OwnDouble, OWN(MouseZoom, x) }, { "y", K::OwnDouble, OWN(MouseZoom, y) },
            { "x1", K::Double, REC(MouseZoom, X1) }, { "y1", K::Double, REC(MouseZoom, Y1) },
            { "x2", K::Double, REC(MouseZoom, X2) }, { "y2", K::Double, REC(MouseZoom, Y2) },
            { "speed", K::Double, REC(MouseZoom, Speed) },
            { "amplitude", K::Double, REC(MouseZoom, Amplitude) },
            { "override", K::Bool, REC(MouseZoom, Override) },
            { "wheelSettings", K::Int, REC(MouseZoom, WheelSettings) },
            { "keyModifier", K::Keys, REC(MouseZoom, KeyModifier) } });
    m["Tilt"].props = with(common(true),
        { { "x", K::Double, REC(Tilt, X) }, { "y", K::Double, REC(Tilt, Y) },
            { "radius", K::Double, REC(Tilt, Radius) }, { "speed", K::Double, REC(Tilt, Speed) },
            { "maxAngle", K::Double, REC(Tilt, MaxAngle) }, { "autoReset", K::Bool, REC(Tilt, AutoReset) },
            { "keyUp", K::Keys, REC(Tilt, KeyUp) }, { "keyDown", K::Keys, REC(Tilt, KeyDown) },
            { "keyLeft", K::Keys, REC(Tilt, KeyLeft) }, { "keyRight", K::Keys, REC(Tilt, KeyRight) } });
    // noCancelOnSwitch is an Int despite its name, unlike the Bool switches further down.
    m["MOBASkill"].props = with(common(true),
        { { "x", K::Double, REC(MOBASkill, X) }, { "y", K::Double, REC(MOBASkill, Y) },
            { "originX", K::Double, REC(MOBASkill, OriginX) },
            { "originY", K::Double, REC(MOBASkill, OriginY) },
            { "cancelX", K::Double, REC(MOBASkill, CancelX) },
            { "cancelY", K::Double, REC(MOBASkill, CancelY) },
            { "radius", K::Double, REC(MOBASkill, XRadius) },
            { "minSwipeRadius", K::Double, REC(MOBASkill, MinSwipeRadius) },
            { "minSkillTime", K::Int, REC(MOBASkill, MinSkillTime) },
            { "minSkillHoldTime", K::Int, REC(MOBASkill, MinSkillHoldTime) },
            { "noCancelOnSwitch", K::Int, REC(MOBASkill, NoCancelOnSwitch) },
            { "noCancelTime", K::Int, REC(MOBASkill, NoCancelTime) },
            { "deadzoneRadius", K::Double, REC(MOBASkill, DeadZoneRadius) },
            { "yAxisRatio", K::Double, REC(MOBASkill, YAxisRatio) },
            { "speed", K::Double, REC(MOBASkill, Speed) },
            { "cancelSpeed", K::Double, REC(MOBASkill, CancelSpeed) },
            { "isCancelSkillEnabled", K::Bool, REC(MOBASkill, IsCancelSkillEnabled) },
            { "stopMOBADpad", K::Bool, REC(MOBASkill, StopMOBADpad) },
            { "advancedMode", K::Bool, REC(MOBASkill, AdvancedMode) },
            { "autoAttack", K::Bool, REC(MOBASkill, AutoAttack) },
            { "autocastEnabled", K::Bool, REC(MOBASkill, AutocastEnabled) },
            { "keyActivate", K::Keys, REC(MOBASkill, KeyActivate) },
            { "keyAutocastToggle", K::Keys, REC(MOBASkill, KeyAutocastToggle) },
            { "keyCancel", K::Keys, REC(MOBASkill, KeyCancel) },
            { "gamepadStick", K::Text, REC(MOBASkill, GamepadStick) },
            { "originXExpr", K::Text, REC(MOBASkill, OriginXExpr) },
            { "originYExpr", K::Text, REC(MOBASkill, OriginYExpr) },
            { "cancelXExpr", K::Text, REC(MOBASkill, CancelXExpr) },
            { "cancelYExpr", K::Text, REC(MOBASkill, CancelYExpr) },
            { "cancelXOverlayOffset", K::Text, REC(MOBASkill, CancelXOverlayOffset) },
            { "cancelYOverlayOffset", K::Text, REC(MOBASkill, CancelYOverlayOffset) },
            { "cancelShowOnOverlayExpr", K::Text, REC(MOBASkill, CancelShowOnOverlayExpr) } });
    // speed maps to DpadSpeed, next to the separate charSpeed. keyMove is plain Text, whereas
    // keyCancel is a key list.
    m["MOBADpad"].props = with(common(true),
        { { "x", K::Double, REC(MOBADpad, X) }, { "y", K::Double, REC(MOBADpad, Y) },
            { "originX", K::Double, REC(MOBADpad, OriginX) },
            { "originY", K::Double, REC(MOBADpad, OriginY) },
            { "cancelX", K::Double, REC(MOBADpad, CancelX) },
            { "cancelY", K::Double, REC(MOBADpad, CancelY) }, { "radius", K::Double, REC(MOBADpad, XRadius) },
            { "speed", K::Double, REC(MOBADpad, DpadSpeed) },
            { "charSpeed", K::Double, REC(MOBADpad, CharSpeed) },
            { "isCancelSkillEnabled", K::Bool, REC(MOBADpad, IsCancelSkillEnabled) },
            { "keyMove", K::Text, REC(MOBADpad, KeyMove) },
            { "keyCancel", K::Keys, REC(MOBADpad, KeyCancel) },
            { "originXExpr", K::Text, REC(MOBADpad, OriginXExpr) },
            { "originYExpr", K::Text, REC(MOBADpad, OriginYExpr) },
            { "cancelXExpr", K::Text, REC(MOBADpad, CancelXExpr) },
            { "cancelYExpr", K::Text, REC(MOBADpad, CancelYExpr) },
            { "cancelXOverlayOffset", K::Text, REC(MOBADpad, CancelXOverlayOffset) },
            { "cancelYOverlayOffset", K::Text, REC(MOBADpad, CancelYOverlayOffset) },
            { "cancelShowOnOverlayExpr", K::Text, REC(MOBADpad, CancelShowOnOverlayExpr) } });
    m["FreeLook"].props = with(common(true),
        { { "x", K::Double, REC(FreeLook, X) }, { "y", K::Double, REC(FreeLook, Y) },
            { "sensitivity", K::Double, REC(FreeLook, Sensitivity) },
            { "speed", K::Double, REC(FreeLook, Speed) }, { "deviceType", K::Int, REC(FreeLook, DeviceType) },
            { "delay", K::Int, REC(FreeLook, Delay) },
            { "mouseAcceleration", K::Bool, REC(FreeLook, MouseAcceleration) },
            { "key", K::Keys, REC(FreeLook, Key) }, { "keyUp", K::Keys, REC(FreeLook, KeyUp) },
            { "keyDown", K::Keys, REC(FreeLook, KeyDown) }, { "keyLeft", K::Keys, REC(FreeLook, KeyLeft) },
            { "keyRight", K::Keys, REC(FreeLook, KeyRight) } });
    m["Zoom"].props = with(common(true),
        { { "x", K::OwnDouble, OWN(Zoom, x) }, { "y", K::OwnDouble, OWN(Zoom, y) },
            { "x1", K::Double, REC(Zoom, X1) }, { "y1", K::Double, REC(Zoom, Y1) },
            { "x2", K::Double, REC(Zoom, X2) }, { "y2", K::Double, REC(Zoom, Y2) },
            { "speed", K::Double, REC(Zoom, Speed) }, { "mode", K::Int, REC(Zoom, Mode) },
            { "resetDelay", K::Int, REC(Zoom, ResetDelay) }, { "override", K::Bool, REC(Zoom, Override) },
            { "keyIn", K::Keys, REC(Zoom, KeyIn) }, { "keyOut", K::Keys, REC(Zoom, KeyOut) },
            { "keyModifier", K::Keys, REC(Zoom, KeyModifier) } });
    // Zoom has 23 properties with the ids 0 to 22, so the extra signal gets the id 23. It is no
    // property's change signal, and write never emits it.
    m["Zoom"].radiusSignal = true;
    // This class and the next two have no properties beyond the nine common ones, so they need no
    // record access here.
    m["SendOriginalKeys"].props = common(false);
    m["DontForwardKeys"].props = common(false);
    m["Alias"].props = common(false);
    m["Callback"].props = with(common(false),
        { { "x", K::Double, REC(Callback, X) }, { "y", K::Double, REC(Callback, Y) },
            { "id", K::Text, REC(Callback, Id) }, { "action", K::Text, REC(Callback, Action) } });
    m["LockCursor"].props = with(common(false), { { "key", K::Keys, REC(LockCursor, Key) } });
    m["NativeCursor"].props = with(common(false),
        { { "relativeNorm", K::Double, REC(NativeCursor, RelativeNorm) },
            { "lockCursorOnRightMouseButtonPressed", K::Bool,
                REC(NativeCursor, LockCursorOnRightMouseButtonPressed) },
            { "key", K::Keys, REC(NativeCursor, Key) } });
    m["SmartScroll"].props = with(common(false),
        { { "x", K::Double, REC(SmartScroll, X) }, { "y", K::Double, REC(SmartScroll, Y) },
            { "speed", K::Double, REC(SmartScroll, Speed) } });
    return m;
}

#undef BASE
#undef REC
#undef OWN

// Qt resolves these types by name, so the vector's spelling must equal the name registered in
// classes().
const char* typeOf(Kind kind)
{
    switch (kind) {
    case Kind::Double:
    case Kind::OwnDouble:
        return "double";
    case Kind::Int:
        return "int";
    case Kind::Bool:
        return "bool";
    case Kind::Text:
        return "QString";
    case Kind::Keys:
    case Kind::Lines:
        return "std::vector<QString>";
    }
    // Reached only by a value outside the enum.
    return "";
}

// Declared ahead because classes() hands its address to the builder, while its body needs
// propClass, which in turn needs classes().
void staticMetacall(QObject* object, QMetaObject::Call call, int id, void** args);

// Built on first use, and once even if several threads arrive together, as the language guarantees
// for a local static. No entry is added or removed afterwards, so pointers to entries stay valid.
std::map<std::string_view, PropClass>& classes()
{
    static std::map<std::string_view, PropClass> table = [] {
        // Makes the type known to Qt under the name that typeOf gives, as the meta-objects refer
        // to it by that name.
        qRegisterMetaType<std::vector<QString>>("std::vector<QString>");
        std::map<std::string_view, PropClass> m = makeClasses();
        for (auto& [type, pc] : m) {
            // "Tap" becomes "KmmControlTap", the name kmmControlMetacast compares with.
            pc.className = "KmmControl" + std::string(type);
            QMetaObjectBuilder b;
            b.setClassName(QByteArray::fromStdString(pc.className));
            // The class sits directly under QObject, which matches kmmControlMetacall: it lets
            // QObject take its ids first and treats the rest as this class's own. Another level
            // here would shift the ids.
            b.setSuperClass(&QObject::staticMetaObject);
            // Signals are numbered in the order they are added, so adding them in property order
            // makes signal i the change signal of property i.
            for (const Prop& p : pc.props)
                b.addSignal(QByteArray(p.name) + "Changed()");
            // Added last, so that it does not shift the signals paired with properties.
            if (pc.radiusSignal)
                b.addSignal("radiusChanged()");
            for (size_t i = 0; i < pc.props.size(); ++i) {
                // The last argument is the index of the notify signal. For Tap's key it is 12, the
                // place of keyChanged() among the signals.
                QMetaPropertyBuilder p
                    = b.addProperty(pc.props[i].name, typeOf(pc.props[i].kind), static_cast<int>(i));
                p.setReadable(true);
                p.setWritable(true);
            }
            // One function serves all the classes; it works out the class from the control it is
            // given.
            b.setStaticMetacallFunction(staticMetacall);
            pc.meta = b.toMetaObject(); // lives as long as the process
        }
        return m;
    }();
    return table;
}

// Null for a type name without an entry, such as GenericSwipe. Callers then fall back to what
// QObject offers.
const PropClass* propClass(std::string_view type)
{
    const auto& table = classes();
    const auto it = table.find(type);
    return it == table.end() ? nullptr : &it->second;
}

// Copies a field to out, converted to the Qt type. out must point to a live object of the type
// typeOf names, because the value is assigned to it, not constructed there.
void read(KmmControl& c, const Prop& p, void* out)
{
    void* field = p.field(c);
    switch (p.kind) {
    case Kind::Double:
    case Kind::OwnDouble:
        *static_cast<double*>(out) = *static_cast<double*>(field);
        break;
    case Kind::Int:
        *static_cast<int*>(out) = *static_cast<int32_t*>(field);
        break;
    case Kind::Bool:
        *static_cast<bool*>(out) = *static_cast<bool*>(field);
        break;
    case Kind::Text:
        *static_cast<QString*>(out) = kmmQs(*static_cast<std::string*>(field));
        break;
    case Kind::Keys:
        *static_cast<std::vector<QString>*>(out) = kmmKeyCombosText(*static_cast<ImapKeyList*>(field));
        break;
    case Kind::Lines: {
        std::vector<QString> lines;
        for (const std::string& line : *static_cast<std::vector<std::string>*>(field))
            lines.push_back(kmmQs(line));
        *static_cast<std::vector<QString>*>(out) = std::move(lines);
        break;
    }
    }
}

// Stores a value that differs; true when it did.
template <class T> bool store(void* field, const T& value)
{
    // T comes from the value passed in, and the field is cast to it, so the value must already
    // have the field's type.
    T& current = *static_cast<T*>(field);
    // Doubles are compared exactly. A NaN equals nothing, itself included, so writing one counts
    // as a change each time.
    if (current == value)
        return false;
    current = value;
    return true;
}

// Stores the new value, then tells the editor and the signal's receivers, unless the value was
// equal. index must be a valid property index; staticMetacall checks it against the upper end.
void write(KmmControl& c, const PropClass& pc, int index, const void* in)
{
    const Prop& p = pc.props[static_cast<size_t>(index)];
    void* field = p.field(c);
    // Stays true for Keys and Lines, which are not compared: writing the same list again is
    // reported again. A receiver that answers the signal by writing the list back would loop.
    bool changed = true;
    switch (p.kind) {
    case Kind::Double:
    case Kind::OwnDouble:
        changed = store(field, *static_cast<const double*>(in));
        break;
    case Kind::Int:
        // The type is spelled out so that the field is accessed as the int32_t it is, whatever
        // type Qt's int maps to.
        changed = store<int32_t>(field, *static_cast<const int*>(in));
        break;
    case Kind::Bool:
        changed = store(field, *static_cast<const bool*>(in));
        break;
    case Kind::Text:
        changed = store(field, kmmUtf8(*static_cast<const QString*>(in)));
        break;
    case Kind::Keys: // always rebuilt and reported
        *static_cast<ImapKeyList*>(field) = kmmParseKeyCombos(*static_cast<const std::vector<QString>*>(in));
        break;
    case Kind::Lines: {
        auto& lines = *static_cast<std::vector<std::string>*>(field);
        // The new lines replace the old ones; without this they would be appended.
        lines.clear();
        for (const QString& line : *static_cast<const std::vector<QString>*>(in))
            lines.push_back(kmmUtf8(line));
        break;
    }
    }
    if (!changed)
        return;
    // The field is already stored here, so the editor and the signal's receivers both read the new
    // value. The editor is told first.
    if (p.kind != Kind::OwnDouble)
        kmmEditorOnControlChanged();
    // The property index serves as the signal index. The signals have no parameters, hence no
    // argument array.
    QMetaObject::activate(&c, pc.meta, index, nullptr);
}

// Handles a call for one control, with id counted from the class's first own signal or property.
// Qt passes no class here, so typeName() must give the one whose meta-object the call came
// through.
void staticMetacall(QObject* object, QMetaObject::Call call, int id, void** args)
{
    auto* c = static_cast<KmmControl*>(object);
    const PropClass* pc = propClass(c->typeName());
    if (!pc)
        return;
    const int props = static_cast<int>(pc->props.size());
    switch (call) {
    // Invoking a signal by id just emits it. id may equal props, as for Zoom's radiusChanged with
    // id 23, so it is not checked against props here.
    case QMetaObject::InvokeMetaMethod: // the signals
        QMetaObject::activate(c, pc->meta, id, nullptr);
        break;
    case QMetaObject::ReadProperty:
        if (id < props)
            read(*c, pc->props[static_cast<size_t>(id)], args[0]);
        break;
    case QMetaObject::WriteProperty:
        if (id < props)
            write(*c, *pc, id, args[0]);
        break;
    // Gives Qt the type id of a property whose type is not built in, which here means the string
    // vectors. The others answer -1, nothing to register.
    case QMetaObject::RegisterPropertyMetaType:
        *static_cast<int*>(args[0]) = id < props
                && (pc->props[static_cast<size_t>(id)].kind == Kind::Keys
                    || pc->props[static_cast<size_t>(id)].kind == Kind::Lines)
            ? qMetaTypeId<std::vector<QString>>()
            : -1;
        break;
    // The signals have no arguments, so there is no type to register.
    case QMetaObject::RegisterMethodArgumentMetaType:
        *static_cast<int*>(args[0]) = -1;
        break;
    // ResetProperty ends up here and changes nothing, as no property has a reset.
    default:
        break;
    }
}

} // namespace

// Never null: a type without an entry gets QObject's own meta-object and so shows none of the
// table's properties.
const QMetaObject* kmmControlMetaObject(std::string_view type)
{
    const PropClass* pc = propClass(type);
    return pc ? pc->meta : &QObject::staticMetaObject;
}

void* kmmControlMetacast(KmmControl* control, std::string_view type, const char* name)
{
    const PropClass* pc = propClass(type);
    if (pc && name && pc->className == name)
        return control;
    // The qualified name calls QObject's version directly. An unqualified call would be virtual
    // and could lead back here. A null name also takes this path.
    return control->QObject::qt_metacast(name);
}

// Follows Qt's rule for a metacall: a class handles the ids in its range and returns the id less
// its own count, so that a negative result means handled.
int kmmControlMetacall(
    KmmControl* control, std::string_view type, QMetaObject::Call call, int id, void** args)
{
    // Must come first: QObject takes the lowest ids and lowers the rest, after which 0 is this
    // class's first signal or property.
    id = control->QObject::qt_metacall(call, id, args);
    const PropClass* pc = propClass(type);
    if (id < 0 || !pc)
        return id;
    // Signals and properties are counted apart, since Zoom has 24 signals for 23 properties. Using
    // one count for both would misplace the ids of a class further down.
    const int methods = static_cast<int>(pc->props.size()) + (pc->radiusSignal ? 1 : 0);
    const int props = static_cast<int>(pc->props.size());
    switch (call) {
    case QMetaObject::InvokeMetaMethod:
    case QMetaObject::RegisterMethodArgumentMetaType:
        if (id < methods)
            staticMetacall(control, call, id, args);
        // Subtracted whether or not the call was handled. For Tap with 13 signals, id 12 becomes
        // -1 and is done, while id 14 becomes 1 and is left to a subclass.
        id -= methods;
        break;
    case QMetaObject::ReadProperty:
    case QMetaObject::WriteProperty:
    case QMetaObject::ResetProperty:
    case QMetaObject::RegisterPropertyMetaType:
        if (id < props)
            staticMetacall(control, call, id, args);
        id -= props;
        break;
    // These queries get no answer of their own, but their ids still have to be taken off, or a
    // subclass would misread them.
    case QMetaObject::QueryPropertyDesignable:
    case QMetaObject::QueryPropertyScriptable:
    case QMetaObject::QueryPropertyStored:
    case QMetaObject::QueryPropertyEditable:
    case QMetaObject::QueryPropertyUser:
        id -= props;
        break;
    // Other calls do not use up ids of this class, so id goes back as QObject left it.
    default:
        break;
    }
    return id;
}
