// The records of the movement controls: Dpad, FreeLook, Tilt, Rotate,
// GenericSwipe and SmartScroll with its swipes.

#include "imap/records/ImapControls.h"

#include "imap/records/ImapFields.h"
#include "imap/runtimes/ImapRt.h"
#include "imap/runtimes/ImapRtDpad.h"
#include "imap/runtimes/ImapRtFreeLook.h"
#include "imap/runtimes/ImapRtRotate.h"
#include "imap/runtimes/ImapRtSwipe.h"

#include <boost/json.hpp>

// ---- Dpad -------------------------------------------------------------------

template <class Self, class Fields> void ImapControlDpad::fields(Self& self, Fields& f)
{
    // Reading, writing and the key defaults all walk this list, so moving a line also moves the
    // key in the written JSON. The third argument matters to reading alone.
    f.position("X", self.X);
    f.position("Y", self.Y);
    f.keys("KeyUp", self.KeyUp);
    f.keys("KeyDown", self.KeyDown);
    f.keys("KeyLeft", self.KeyLeft);
    f.keys("KeyRight", self.KeyRight);
    f.keys("KeySpeedModifier1", self.KeySpeedModifier1);
    f.keys("KeySpeedModifier2", self.KeySpeedModifier2);
    f.text("GamepadStick", self.GamepadStick, "");
    f.number("XRadius", self.XRadius, 0);
    f.number("XRadius1", self.XRadius1, 0);
    f.number("XRadius2", self.XRadius2, 0);
    f.number("DeadzoneRadius", self.DeadzoneRadius, 0);
    f.number("Speed", self.Speed, 150);
    f.number("ActivationSpeed", self.ActivationSpeed, 0);
    f.integer("ActivationTime", self.ActivationTime, 50);
    f.integer("DpadExpiryTime", self.DpadExpiryTime, 0);
    // The writer puts this key out but the reader ignores it. Whatever number the JSON holds,
    // loading leaves AnalogType at its initial value, and a save then writes that value.
    f.unread("AnalogType", self.AnalogType);
    f.text("DpadTitle", self.DpadTitle, "");
}
// A new pad: W, S, A, D and a radius of 8.
ImapControlDpad::ImapControlDpad()
{
    // Has to run before the parses, since it resets all six key fields. The two speed modifiers
    // get nothing further and stay empty.
    imapDefaultKeys(*this);
    imapParseKeys(KeyUp, "W", "");
    imapParseKeys(KeyDown, "S", "");
    imapParseKeys(KeyLeft, "A", "");
    imapParseKeys(KeyRight, "D", "");
    // Needed because key defaults leave numbers alone. An XRadius absent from the JSON reads as 0
    // instead.
    XRadius = 8;
}
// The base constructor reads the common part, then imapReadFields adds this class's fields.
// Writing is arranged differently, as imapWriteFields calls the base toJson itself.
ImapControlDpad::ImapControlDpad(const boost::json::value& json)
    : ImapControl(json)
{
    imapReadFields(*this, json);
}
void ImapControlDpad::toJson(boost::json::object& out) const { imapWriteFields(*this, out); }
std::unique_ptr<ImapRt> ImapControlDpad::createRuntime() { return std::make_unique<ImapRtDpad>(*this); }

// ---- FreeLook ---------------------------------------------------------------

template <class Self, class Fields> void ImapControlFreeLook::fields(Self& self, Fields& f)
{
    f.position("X", self.X);
    f.position("Y", self.Y);
    f.keys("Key", self.Key);
    f.keys("KeyUp", self.KeyUp);
    f.keys("KeyDown", self.KeyDown);
    f.keys("KeyLeft", self.KeyLeft);
    f.keys("KeyRight", self.KeyRight);
    f.number("Sensitivity", self.Sensitivity, 1);
    f.number("Speed", self.Speed, 100);
    f.integer("DeviceType", self.DeviceType, 0);
    f.integer("Delay", self.Delay, 50);
    f.boolean("MouseAcceleration", self.MouseAcceleration, false);
}
// A new free look: V for the mouse, the arrow keys, 20 percent a second.
ImapControlFreeLook::ImapControlFreeLook()
{
    // Resets the five key fields, so the parses must follow it.
    imapDefaultKeys(*this);
    imapParseKeys(Key, "V", "");
    imapParseKeys(KeyUp, "Up", "");
    imapParseKeys(KeyDown, "Down", "");
    imapParseKeys(KeyLeft, "Left", "");
    imapParseKeys(KeyRight, "Right", "");
    // The reading default is 100, so JSON without Speed gives five times the speed of a new
    // control. Once saved, a new control carries its 20 and reads back as 20.
    Speed = 20;
}
ImapControlFreeLook::ImapControlFreeLook(const boost::json::value& json)
    : ImapControl(json)
{
    imapReadFields(*this, json);
}
void ImapControlFreeLook::toJson(boost::json::object& out) const { imapWriteFields(*this, out); }
std::unique_ptr<ImapRt> ImapControlFreeLook::createRuntime()
{
    return std::make_unique<ImapRtFreeLook>(*this);
}

// ---- Tilt -------------------------------------------------------------------

template <class Self, class Fields> void ImapControlTilt::fields(Self& self, Fields& f)
{
    f.position("X", self.X);
    f.position("Y", self.Y);
    f.number("Radius", self.Radius, 10);
    f.number("MaxAngle", self.MaxAngle, 45);
    f.number("Speed", self.Speed, 45);
    // AutoReset is on when the key is absent; to turn it off the JSON must hold an explicit false,
    // which the writer does put out.
    f.boolean("AutoReset", self.AutoReset, true);
    f.keys("KeyUp", self.KeyUp);
    f.keys("KeyDown", self.KeyDown);
    f.keys("KeyLeft", self.KeyLeft);
    f.keys("KeyRight", self.KeyRight);
}
// A new tilt: the arrow keys, 20 degrees at most, 90 degrees a second.
ImapControlTilt::ImapControlTilt()
{
    imapDefaultKeys(*this);
    imapParseKeys(KeyUp, "Up", "");
    imapParseKeys(KeyDown, "Down", "");
    imapParseKeys(KeyLeft, "Left", "");
    imapParseKeys(KeyRight, "Right", "");
    // Both this and Speed differ from reading, where either one gives 45 when its key is absent.
    MaxAngle = 20;
    Speed = 90;
}
ImapControlTilt::ImapControlTilt(const boost::json::value& json)
    : ImapControl(json)
{
    imapReadFields(*this, json);
}
void ImapControlTilt::toJson(boost::json::object& out) const { imapWriteFields(*this, out); }
std::unique_ptr<ImapRt> ImapControlTilt::createRuntime() { return std::make_unique<ImapRtTilt>(*this); }

// ---- Rotate -----------------------------------------------------------------

template <class Self, class Fields> void ImapControlRotate::fields(Self& self, Fields& f)
{
    f.position("X", self.X);
    f.position("Y", self.Y);
    f.number("XRadius", self.XRadius, 6);
    f.number("StartingAngle", self.StartingAngle, 90);
    // Speed is an int32_t here, though the other records keep it as a double, so it has to go
    // through integer and not number. The reader takes the field by reference, and the wrong call
    // would not compile.
    f.integer("Speed", self.Speed, 60);
    f.integer("ActivationTime", self.ActivationTime, 100);
    f.keys("KeyClock", self.KeyClock);
    f.keys("KeyAntiClock", self.KeyAntiClock);
}
// A new rotation: X clockwise, Z anticlockwise.
ImapControlRotate::ImapControlRotate()
{
    imapDefaultKeys(*this);
    imapParseKeys(KeyClock, "X", "");
    imapParseKeys(KeyAntiClock, "Z", "");
}
ImapControlRotate::ImapControlRotate(const boost::json::value& json)
    : ImapControl(json)
{
    imapReadFields(*this, json);
}
void ImapControlRotate::toJson(boost::json::object& out) const { imapWriteFields(*this, out); }
std::unique_ptr<ImapRt> ImapControlRotate::createRuntime() { return std::make_unique<ImapRtRotate>(*this); }

// ---- GenericSwipe -----------------------------------------------------------

template <class Self, class Fields> void ImapControlGenericSwipe::fields(Self& self, Fields& f)
{
    f.position("X", self.X);
    f.position("Y", self.Y);
    // The nine key fields are read with their alternate, but the writer leaves the alternate out.
    // A second combination given in the JSON is loaded and then gone once the control is saved.
    f.primaryKeys("Activate", self.Activate);
    f.primaryKeys("Deactivate", self.Deactivate);
    f.primaryKeys("Left", self.Left);
    f.primaryKeys("Right", self.Right);
    f.primaryKeys("Up", self.Up);
    f.primaryKeys("Down", self.Down);
    f.primaryKeys("Diff1", self.Diff1);
    f.primaryKeys("Diff2", self.Diff2);
    f.primaryKeys("Diff3", self.Diff3);
}
// There are no preset keys: all nine key fields start as the parse of empty texts.
ImapControlGenericSwipe::ImapControlGenericSwipe() { imapDefaultKeys(*this); }
ImapControlGenericSwipe::ImapControlGenericSwipe(const boost::json::value& json)
    : ImapControl(json)
{
    imapReadFields(*this, json);
}
void ImapControlGenericSwipe::toJson(boost::json::object& out) const { imapWriteFields(*this, out); }
std::unique_ptr<ImapRt> ImapControlGenericSwipe::createRuntime()
{
    return std::make_unique<ImapRtGenericSwipe>(*this);
}

// ---- SmartScroll ------------------------------------------------------------

template <class Self, class Fields> void ImapSmartScrollSwipe::fields(Self& self, Fields& f)
{
    // The four coordinates have no default and are required, each from 0 to 100, unlike the
    // position of SmartScroll itself.
    f.position("X1", self.X1);
    f.position("Y1", self.Y1);
    f.position("X2", self.X2);
    f.position("Y2", self.Y2);
    f.number("Speed", self.Speed);
    f.text("Name", self.Name, "");
    f.text("EnableCondition", self.EnableCondition, "");
    f.primaryKeys("Key", self.Key);
}
ImapSmartScrollSwipe::ImapSmartScrollSwipe()
{
    // Does directly what imapDefaultKeys does for a control; of this list only Key is changed.
    ImapFieldKeyDefaults defaults;
    fields(*this, defaults);
}
ImapSmartScrollSwipe::ImapSmartScrollSwipe(const boost::json::value& json)
{
    // The reader holds a reference to the JSON and not a copy, so it must not outlive the value
    // passed in.
    ImapFieldReader reader(json);
    fields(*this, reader);
}
void ImapSmartScrollSwipe::toJson(boost::json::object& out) const
{
    // imapWriteFields does not fit here, because it begins with ImapControl::toJson and a swipe
    // writes only its own fields.
    ImapFieldWriter writer(out);
    fields(*this, writer);
}

// ---- SmartScroll ------------------------------------------------------------

template <class Self, class Fields> void ImapControlSmartScroll::fields(Self& self, Fields& f)
{
    // An absent position means the centre here, while the other controls of this group require X
    // and Y.
    f.position("X", self.X, 50);
    f.position("Y", self.Y, 50);
    f.number("Speed", self.Speed, 200);
    f.swipes("Swipes", self.Swipes);
}
// A new control of the editor sits at the corner: X 0, Y 0.
ImapControlSmartScroll::ImapControlSmartScroll()
{
    // imapDefaultKeys is not called since this list has no key field; the keys sit in the swipes,
    // which set their own default. The 0 is written on saving, so it does not become the 50 of an
    // absent position.
    X = 0;
    Y = 0;
}
ImapControlSmartScroll::ImapControlSmartScroll(const boost::json::value& json)
    : ImapControl(json)
{
    imapReadFields(*this, json);
}
void ImapControlSmartScroll::toJson(boost::json::object& out) const { imapWriteFields(*this, out); }
std::unique_ptr<ImapRt> ImapControlSmartScroll::createRuntime()
{
    return std::make_unique<ImapRtSmartScroll>(*this);
}
