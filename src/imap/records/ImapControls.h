#pragma once
// The control records of every type: one ImapControl subclass per control
// type of a key-mapping scheme, each read from one JSON object of the scheme
// file's "GameControls" array and written back to one.
//
// Reading (the JSON constructors) runs the base reader first (ImapControl.h),
// then the type's keys in the order of its table below:
//   number      a JSON integer or floating-point number, kept as a double
//   position    a number that is a place on the screen ("X", "Y", "X1",
//               "Y1", "X2", "Y2"): percent of the guest display, 0 to 100
//               inclusive; anything else (1e308, -0.5) throws
//               std::invalid_argument ("position outside the screen: X = 1e+308")
//   integer     a JSON integer that fits in 64 signed bits; the low 32 bits
//               are kept ("Tweaks": 4294967296 reads as 0); 16.0 is refused
//   boolean     true or false
//   text        a string, taken up to its first zero character
//   key field   two texts, "Name" and "Name_alt1", each "" when missing,
//               parsed by imapReadKeysFromJson
// A missing member takes the default shown; "required" members must be
// there. A missing required member throws std::out_of_range; a member of the
// wrong kind throws std::invalid_argument ("bool required", "not an int64",
// "not a string", "array required", "not an object" -- the last also for a
// control that is no object), except a number member (or an element of an
// array of numbers) of another kind, which logs "Illegal type for a double
// value. index = KEY" and throws XjsonParseError (xpl/Xjson.h). The readers
// catch nothing: the key-mapping manager rejects the whole scheme file.
// Members that no table names are ignored.
//
// Writing (toJson) adds the ten base keys, then every key of the type,
// always, in table order: integers as JSON integers, numbers as JSON doubles
// (also when whole), key fields as their two texts ("Ctrl + A"). "$type" and
// "Type" are the key-mapping manager's.
//
// Copies are member-wise and share nothing with their source. A record made
// by a default constructor has the reading defaults (ShowOnOverlay true, the
// required numbers 0) unless the type says otherwise.
//
// createRuntime: each type makes its own runtime (ImapRt*.h).

#include "imap/records/ImapControl.h"

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Appends to keys one combination parsed from the text member name of json
// and one from name + "_alt1"; a missing member counts as "". A member that
// is no string throws std::invalid_argument ("not a string").
void imapReadKeysFromJson(ImapKeyList& keys, const boost::json::value& json, std::string_view name);

// Every record class repeats these members.
#define IMAP_CONTROL_CLASS(Class)                                                                            \
public:                                                                                                      \
    Class();                                                                                                 \
    explicit Class(const boost::json::value& json);                                                          \
    Class(const Class&) = default;                                                                           \
    Class& operator=(const Class&) = default;                                                                \
    void toJson(boost::json::object& out) const override;                                                    \
    std::unique_ptr<ImapRt> createRuntime() override;                                                        \
    template <class Self, class Fields> static void fields(Self& self, Fields& f);

// "Tap": a touch at X, Y while Key is held.
class ImapControlTap : public ImapControl {
    IMAP_CONTROL_CLASS(ImapControlTap)
    double X = 0; // required
    double Y = 0; // required
    ImapKeyList Key;
};

// "TapRepeat": repeated taps at X, Y.
class ImapControlTapRepeat : public ImapControl {
    IMAP_CONTROL_CLASS(ImapControlTapRepeat)
    double X = 0; // required
    double Y = 0; // required
    ImapKeyList Key;
    int32_t Count = 1; // taps per press without RepeatUntilKeyUp
    int32_t Delay = 16; // ms down and between taps
    bool RepeatUntilKeyUp = true;
};

// "Swipe": a touch moved from (X1, Y1) to (X2, Y2).
class ImapControlSwipe : public ImapControl {
    IMAP_CONTROL_CLASS(ImapControlSwipe)
    double X1 = 0; // required
    double Y1 = 0; // required
    double X2 = 0; // required
    double Y2 = 0; // required
    double Speed = 200;
    bool Hold = false; // stays at the end until the key is released
    bool KeyUpStop = false; // the key's release lifts the touch at once
    ImapKeyList Key;
};

// "Script": a script of command lines run by its key.
class ImapControlScript : public ImapControl {
    IMAP_CONTROL_CLASS(ImapControlScript)
    double X = 0; // required
    double Y = 0; // required
    ImapKeyList Key;
    std::vector<std::string> Commands; // required, one command line each
};

// "State": a tag switched by a key.
class ImapControlState : public ImapControl {
    IMAP_CONTROL_CLASS(ImapControlState)
    double X = 0; // required
    double Y = 0; // required
    int32_t Delay = 0; // ms
    ImapKeyList Key;
    std::string Name; // the tag
    std::string Model = "Modifier"; // "Modifier" or "Toggle"
};

// "Callback": an identifier and action for the key-mapping manager.
class ImapControlCallback : public ImapControl {
    IMAP_CONTROL_CLASS(ImapControlCallback)
    double X = 0; // required
    double Y = 0; // required
    std::string Id;
    std::string Action;
};

// "Alias": KeyIn's events handed on as KeyOut's first key.
class ImapControlAlias : public ImapControl {
    IMAP_CONTROL_CLASS(ImapControlAlias)
    ImapKeyList KeyIn;
    ImapKeyList KeyOut;
};

// "LockCursor": Key switches native-mouse panning.
class ImapControlLockCursor : public ImapControl {
    IMAP_CONTROL_CLASS(ImapControlLockCursor)
    ImapKeyList Key;
};

// "DontForwardKeys": every key goes to the runtimes.
class ImapControlDontForwardKeys : public ImapControl {
    IMAP_CONTROL_CLASS(ImapControlDontForwardKeys)
};

// "SendOriginalKeys": key events go to the guest as scan codes.
class ImapControlSendOriginalKeys : public ImapControl {
    IMAP_CONTROL_CLASS(ImapControlSendOriginalKeys)
    std::string Comments;
};

// "Scroll": the wheel scrolls at the pointer.
class ImapControlScroll : public ImapControl {
    IMAP_CONTROL_CLASS(ImapControlScroll)
    double X = 0; // required
    double Y = 0; // required
    double Speed = 100;
    double Amplitude = 20; // percent per wheel notch
    bool Override = true; // replaces the built-in scroll
};

// "Zoom": a pinch while KeyIn or KeyOut is held. The default record is the
// editor's and the built-in one's start: X1..Y2 -1, KeyIn "OemPlus", KeyOut
// "OemMinus".
class ImapControlZoom : public ImapControl {
    IMAP_CONTROL_CLASS(ImapControlZoom)
    double X1 = 0;
    double Y1 = 0;
    double X2 = 0;
    double Y2 = 0;
    double Reserved = 0; // in the record, never read or written
    double Speed = 1;
    double MinDistance = 5;
    int32_t Mode = 0; // 0 the fingers' line, 1 the control's line
    int32_t ResetDelay = 75; // ms
    bool Override = true;
    ImapKeyList KeyIn;
    ImapKeyList KeyOut;
    ImapKeyList KeyModifier;
};

// "MouseZoom": a pinch per wheel notch. The default record: X1..Y2 -1,
// KeyModifier "Ctrl".
class ImapControlMouseZoom : public ImapControl {
    IMAP_CONTROL_CLASS(ImapControlMouseZoom)
    double X1 = 0;
    double Y1 = 0;
    double X2 = 0;
    double Y2 = 0;
    double Speed = 40;
    double Amplitude = 25;
    bool Override = true;
    int32_t WheelSettings = 0;
    ImapKeyList KeyModifier;
};

// "EdgeScroll": scrolling while the pointer is near an edge.
class ImapControlEdgeScroll : public ImapControl {
    IMAP_CONTROL_CLASS(ImapControlEdgeScroll)
    double X = 0; // required
    double Y = 0; // required
    double XVelocity = 100;
    double YVelocity = 100;
    double XActiveMargin = 3;
    double YActiveMargin = 3;
    double SpeedUpFactor = 2;
    int32_t ResetDelay = 150; // ms
    int32_t SpeedUpWaitTime = 200; // ms
    bool EdgeScrollEnabled = true;
};

// "NativeCursor": the guest's own pointer.
class ImapControlNativeCursor : public ImapControl {
    IMAP_CONTROL_CLASS(ImapControlNativeCursor)
    bool LockCursorOnRightMouseButtonPressed = false;
    double RelativeNorm = 1;
    ImapKeyList Key;
};

// The engine's own timed event player (the built-in "Shake"); never in a
// scheme file, so it has no JSON constructor. Its writer writes "Key".
class ImapControlRaw : public ImapControl {
public:
    ImapControlRaw();
    ImapControlRaw(const ImapControlRaw&) = default;
    ImapControlRaw& operator=(const ImapControlRaw&) = default;
    void toJson(boost::json::object& out) const override;
    std::unique_ptr<ImapRt> createRuntime() override;
    template <class Self, class Fields> static void fields(Self& self, Fields& f);

    ImapKeyList Key;
};

// "Dpad": a virtual stick driven by four keys or a gamepad stick. The default
// record: keys W, S, A, D, XRadius 8.
class ImapControlDpad : public ImapControl {
    IMAP_CONTROL_CLASS(ImapControlDpad)
    double X = 0; // required
    double Y = 0; // required
    ImapKeyList KeyUp;
    ImapKeyList KeyDown;
    ImapKeyList KeyLeft;
    ImapKeyList KeyRight;
    ImapKeyList KeySpeedModifier1;
    ImapKeyList KeySpeedModifier2;
    std::string GamepadStick;
    double XRadius = 0;
    double XRadius1 = 0;
    double XRadius2 = 0;
    double DeadzoneRadius = 0;
    double Speed = 150;
    double ActivationSpeed = 0;
    int32_t ActivationTime = 50; // ms
    int32_t DpadExpiryTime = 0; // ms
    std::string DpadTitle;
    int32_t AnalogType = 0; // written (before DpadTitle), never read
};

// "FreeLook": a look-around touch driven by the mouse or four keys. The
// default record: Key V, the arrow keys, Speed 20.
class ImapControlFreeLook : public ImapControl {
    IMAP_CONTROL_CLASS(ImapControlFreeLook)
    double X = 0; // required
    double Y = 0; // required
    ImapKeyList Key;
    ImapKeyList KeyUp;
    ImapKeyList KeyDown;
    ImapKeyList KeyLeft;
    ImapKeyList KeyRight;
    double Sensitivity = 1;
    double Speed = 100;
    int32_t DeviceType = 0; // 0 keys, 1 mouse
    int32_t Delay = 50; // ms
    bool MouseAcceleration = false;
};

// "Tilt": accelerometer tilt. The default record: the arrow keys, MaxAngle 20,
// Speed 90.
class ImapControlTilt : public ImapControl {
    IMAP_CONTROL_CLASS(ImapControlTilt)
    double X = 0; // required
    double Y = 0; // required
    double Radius = 10;
    double MaxAngle = 45; // degrees
    double Speed = 45; // degrees per second
    bool AutoReset = true;
    ImapKeyList KeyUp;
    ImapKeyList KeyDown;
    ImapKeyList KeyLeft;
    ImapKeyList KeyRight;
};

// "Rotate": a touch turned on a circle. The default record: KeyClock X,
// KeyAntiClock Z.
class ImapControlRotate : public ImapControl {
    IMAP_CONTROL_CLASS(ImapControlRotate)
    double X = 0; // required
    double Y = 0; // required
    double XRadius = 6;
    double StartingAngle = 90; // degrees anticlockwise from +X
    int32_t Speed = 60; // degrees per second
    int32_t ActivationTime = 100; // ms
    ImapKeyList KeyClock;
    ImapKeyList KeyAntiClock;
};

// "GenericSwipe": records swipe data.
class ImapControlGenericSwipe : public ImapControl {
    IMAP_CONTROL_CLASS(ImapControlGenericSwipe)
    double X = 0; // required
    double Y = 0; // required
    ImapKeyList Activate;
    ImapKeyList Deactivate;
    ImapKeyList Left;
    ImapKeyList Right;
    ImapKeyList Up;
    ImapKeyList Down;
    ImapKeyList Diff1;
    ImapKeyList Diff2;
    ImapKeyList Diff3;
};

// One element of a SmartScroll's "Swipes"; it must be a JSON object.
class ImapSmartScrollSwipe {
public:
    ImapSmartScrollSwipe();
    explicit ImapSmartScrollSwipe(const boost::json::value& json);
    void toJson(boost::json::object& out) const;
    template <class Self, class Fields> static void fields(Self& self, Fields& f);

    double X1 = 0; // required
    double Y1 = 0; // required
    double X2 = 0; // required
    double Y2 = 0; // required
    double Speed = 0; // required
    std::string Name;
    std::string EnableCondition; // over the image tags
    ImapKeyList Key;
};

// "SmartScroll": swipes chosen by key or by the wheel.
class ImapControlSmartScroll : public ImapControl {
    IMAP_CONTROL_CLASS(ImapControlSmartScroll)
    double X = 50;
    double Y = 50;
    double Speed = 200; // not used: each swipe has its own
    std::vector<ImapSmartScrollSwipe> Swipes; // required
};

// "Pan": shooting mode with a mouse- or stick-driven camera touch.
class ImapControlPan : public ImapControl {
    IMAP_CONTROL_CLASS(ImapControlPan)
    double X = 0; // required
    double Y = 0; // required
    ImapKeyList KeyStartStop;
    ImapKeyList KeySuspend;
    ImapKeyList KeyLookAround;
    double Sensitivity = -1;
    double SensitivityRatioY = -1;
    double LButtonX = -1; // the shoot point; -1 none
    double LButtonY = -1;
    double TapX = -1;
    double TapY = -1;
    double LookAroundX = -1; // -1 none
    double LookAroundY = -1;
    bool MouseAcceleration = false;
    bool IsLookAroundEnabled = false; // read default: LookAroundX or LookAroundY not -1
    bool IsShootOnClickEnabled = false; // read default: LButtonX or LButtonY not -1
    std::string GamepadStick;
    double GamepadSensitivity = -1;
    double DeadzoneRadius = 14; // pixels
    double Left = 250; // pixels
    double Right = 250;
    double Top = 1000;
    double Bottom = 1000;
    double Speed = 10;
    int32_t ActivationTimeMs = 40;
    std::string KeyAction = "MouseLButton";
    int32_t WaitAfterShootTime = -1; // ms
    int32_t WaitAfterResetTime = -1; // ms
    double CrosshairX = 50.05;
    double CrosshairY = 50.05;
    bool IsCrosshairEnabled = false;
    bool CrosshairShown = true; // set by the control update, never stored
    std::string CrosshairType = "Cross";
    double CrosshairSize = 1;
    double CrosshairOpacity = 100;
    std::string CrosshairColor = "#FFFFFF";
    std::string CrosshairImage;
    std::string CrosshairShowOnOverlayExpr;
    std::string LButtonXExpr;
    std::string LButtonYExpr;
    std::string LButtonXOverlayOffset;
    std::string LButtonYOverlayOffset;
    std::string LookAroundXExpr;
    std::string LookAroundYExpr;
    std::string LookAroundXOverlayOffset;
    std::string LookAroundYOverlayOffset;
    std::string LookAroundShowOnOverlayExpr;
    std::string LButtonShowOnOverlayExpr;
};

// "MOBADpad": a movement pad steered by mouse clicks. A new record has no
// character position (OriginX, OriginY -1).
class ImapControlMOBADpad : public ImapControl {
    IMAP_CONTROL_CLASS(ImapControlMOBADpad)
    double X = 0; // required
    double Y = 0; // required
    double OriginX = 50;
    double OriginY = 50;
    double CancelX = -1; // -1 none
    double CancelY = -1;
    double XRadius = 6;
    double DpadSpeed = 120;
    double CharSpeed = 10;
    bool IsCancelSkillEnabled = false; // read default: CancelX or CancelY not -1
    std::string KeyMove = "MouseRButton";
    ImapKeyList KeyCancel;
    std::string OriginXExpr;
    std::string OriginYExpr;
    std::string CancelXExpr;
    std::string CancelYExpr;
    std::string CancelXOverlayOffset;
    std::string CancelYOverlayOffset;
    std::string CancelShowOnOverlayExpr;
};

// "MOBASkill": a skill button dragged by the mouse.
class ImapControlMOBASkill : public ImapControl {
    IMAP_CONTROL_CLASS(ImapControlMOBASkill)
    double X = 0; // required
    double Y = 0; // required
    double OriginX = 50;
    double OriginY = 50;
    double CancelX = -1; // -1 none
    double CancelY = -1;
    double YAxisRatio = 0;
    double XRadius = 8;
    double DeadZoneRadius = 0;
    double Speed = 200;
    double CancelSpeed = 200;
    double MinSwipeRadius = 0;
    int32_t NoCancelOnSwitch = 0;
    int32_t NoCancelTime = 0; // ms
    int32_t MinSkillTime = 0; // ms
    int32_t MinSkillHoldTime = 0; // ms
    bool IsCancelSkillEnabled = false; // read default: CancelX or CancelY not -1
    bool AutoAttack = false;
    bool StopMOBADpad = false;
    bool AutocastEnabled = true; // written before AdvancedMode; flipped by KeyAutocastToggle
    bool AdvancedMode = true;
    ImapKeyList KeyActivate;
    ImapKeyList KeyAutocastToggle;
    ImapKeyList KeyCancel;
    std::string GamepadStick;
    std::string OriginXExpr;
    std::string OriginYExpr;
    std::string CancelXExpr;
    std::string CancelYExpr;
    std::string CancelXOverlayOffset;
    std::string CancelYOverlayOffset;
    std::string CancelShowOnOverlayExpr;
    std::vector<double> ExtraData; // two counts, then four numbers a point
};

#undef IMAP_CONTROL_CLASS

// ---- Types by name ----------------------------------------------------------

// The record of a scheme type name ("Tap", ..., "MOBASkill") read from json;
// null for a name that is no scheme type (the caller logs and skips it).
// Throws as the constructors do.
std::unique_ptr<ImapControl> imapReadControl(std::string_view type, const boost::json::value& json);
// The type name of a record ("Tap"), "" for ImapControlRaw and other classes.
std::string_view imapControlTypeName(const ImapControl& control);
// A member-wise copy of a record of any type; null for a class that is no
// record type of this header.
std::unique_ptr<ImapControl> imapCopyControl(const ImapControl& control);
// The 24 scheme type names in the order of the type table.
const std::vector<std::string_view>& imapControlTypeNames();
