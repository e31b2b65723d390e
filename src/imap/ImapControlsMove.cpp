// The records of the movement controls: Dpad, FreeLook, Tilt, Rotate,
// GenericSwipe and SmartScroll with its swipes.

#include "imap/ImapControls.h"

#include "imap/ImapFields.h"
#include "imap/ImapRt.h"

#include <boost/json.hpp>

// ---- Dpad -------------------------------------------------------------------

template <class Self, class Fields> void ImapControlDpad::fields(Self& self, Fields& f)
{
    // Reading and writing go through this one list, so a field added here takes part in both. The
    // names are the keys of the scheme's JSON; renaming one cuts existing schemes off from their
    // value. A third argument is the field's default: 0 for XRadius, 150 for Speed. The template
    // is defined in this source, so the code that uses it has to stay here too.
    f.number("X", self.X);
    f.number("Y", self.Y);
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
    f.text("DpadTitle", self.DpadTitle, "");
    f.unread("AnalogType", self.AnalogType);
}
// Without JSON there is nothing to read, so the key fields are given their defaults instead.
ImapControlDpad::ImapControlDpad() { imapDefaultKeys(*this); }
ImapControlDpad::ImapControlDpad(const boost::json::value& json)
    : ImapControl(json)
{
    // The base constructor has already been given the same JSON; this adds the fields that belong
    // to Dpad itself.
    imapReadFields(*this, json);
}
void ImapControlDpad::toJson(boost::json::object& out) const { imapWriteFields(*this, out); }
// The new runtime belongs to the caller, but it is made from this record, which must stay alive
// and unmoved as long as the runtime exists.
std::unique_ptr<ImapRt> ImapControlDpad::createRuntime() { return imapCreateInertRuntime(*this); }

// ---- FreeLook ---------------------------------------------------------------

template <class Self, class Fields> void ImapControlFreeLook::fields(Self& self, Fields& f)
{
    f.number("X", self.X);
    f.number("Y", self.Y);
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
ImapControlFreeLook::ImapControlFreeLook() { imapDefaultKeys(*this); }
ImapControlFreeLook::ImapControlFreeLook(const boost::json::value& json)
    : ImapControl(json)
{
    imapReadFields(*this, json);
}
void ImapControlFreeLook::toJson(boost::json::object& out) const { imapWriteFields(*this, out); }
std::unique_ptr<ImapRt> ImapControlFreeLook::createRuntime() { return imapCreateInertRuntime(*this); }

// ---- Tilt -------------------------------------------------------------------

template <class Self, class Fields> void ImapControlTilt::fields(Self& self, Fields& f)
{
    f.number("X", self.X);
    f.number("Y", self.Y);
    f.number("Radius", self.Radius, 10);
    f.number("MaxAngle", self.MaxAngle, 45);
    f.number("Speed", self.Speed, 45);
    // On by default, the reverse of FreeLook's MouseAcceleration, so a scheme has to say false to
    // switch it off.
    f.boolean("AutoReset", self.AutoReset, true);
    f.keys("KeyUp", self.KeyUp);
    f.keys("KeyDown", self.KeyDown);
    f.keys("KeyLeft", self.KeyLeft);
    f.keys("KeyRight", self.KeyRight);
}
ImapControlTilt::ImapControlTilt() { imapDefaultKeys(*this); }
ImapControlTilt::ImapControlTilt(const boost::json::value& json)
    : ImapControl(json)
{
    imapReadFields(*this, json);
}
void ImapControlTilt::toJson(boost::json::object& out) const { imapWriteFields(*this, out); }
std::unique_ptr<ImapRt> ImapControlTilt::createRuntime() { return imapCreateInertRuntime(*this); }

// ---- Rotate -----------------------------------------------------------------

template <class Self, class Fields> void ImapControlRotate::fields(Self& self, Fields& f)
{
    f.number("X", self.X);
    f.number("Y", self.Y);
    f.number("XRadius", self.XRadius, 6);
    f.number("StartingAngle", self.StartingAngle, 90);
    // Visited as an integer, while the other records here take Speed as a number, so a fractional
    // speed does not fit this field.
    f.integer("Speed", self.Speed, 60);
    f.integer("ActivationTime", self.ActivationTime, 100);
    f.keys("KeyClock", self.KeyClock);
    f.keys("KeyAntiClock", self.KeyAntiClock);
}
ImapControlRotate::ImapControlRotate() { imapDefaultKeys(*this); }
ImapControlRotate::ImapControlRotate(const boost::json::value& json)
    : ImapControl(json)
{
    imapReadFields(*this, json);
}
void ImapControlRotate::toJson(boost::json::object& out) const { imapWriteFields(*this, out); }
std::unique_ptr<ImapRt> ImapControlRotate::createRuntime() { return imapCreateInertRuntime(*this); }

// ---- GenericSwipe -----------------------------------------------------------

template <class Self, class Fields> void ImapControlGenericSwipe::fields(Self& self, Fields& f)
{
    // Nothing in this record names a default: the two coordinates and the nine key fields get
    // whatever the visitor does for a field without one.
    f.number("X", self.X);
    f.number("Y", self.Y);
    f.keys("Activate", self.Activate);
    f.keys("Deactivate", self.Deactivate);
    f.keys("Left", self.Left);
    f.keys("Right", self.Right);
    f.keys("Up", self.Up);
    f.keys("Down", self.Down);
    f.keys("Diff1", self.Diff1);
    f.keys("Diff2", self.Diff2);
    f.keys("Diff3", self.Diff3);
}
ImapControlGenericSwipe::ImapControlGenericSwipe() { imapDefaultKeys(*this); }
ImapControlGenericSwipe::ImapControlGenericSwipe(const boost::json::value& json)
    : ImapControl(json)
{
    imapReadFields(*this, json);
}
void ImapControlGenericSwipe::toJson(boost::json::object& out) const { imapWriteFields(*this, out); }
std::unique_ptr<ImapRt> ImapControlGenericSwipe::createRuntime() { return imapCreateInertRuntime(*this); }

// ---- SmartScroll ------------------------------------------------------------

template <class Self, class Fields> void ImapSmartScrollSwipe::fields(Self& self, Fields& f)
{
    // A swipe is part of a SmartScroll and no control of its own: it passes no JSON to a base and
    // makes no runtime, so it lists its own Name and EnableCondition.
    f.number("X1", self.X1);
    f.number("Y1", self.Y1);
    f.number("X2", self.X2);
    f.number("Y2", self.Y2);
    f.number("Speed", self.Speed);
    f.text("Name", self.Name, "");
    f.text("EnableCondition", self.EnableCondition, "");
    f.keys("Key", self.Key);
}
ImapSmartScrollSwipe::ImapSmartScrollSwipe()
{
    ImapFieldKeyDefaults defaults;
    fields(*this, defaults);
}
ImapSmartScrollSwipe::ImapSmartScrollSwipe(const boost::json::value& json)
{
    ImapFieldReader reader(json);
    fields(*this, reader);
}
void ImapSmartScrollSwipe::toJson(boost::json::object& out) const
{
    // This method is const, so Self becomes the const record, while the constructors pass a
    // writable one. That is why fields takes the record's type as a parameter and one list can
    // serve both directions.
    ImapFieldWriter writer(out);
    fields(*this, writer);
}

// ---- SmartScroll ------------------------------------------------------------

template <class Self, class Fields> void ImapControlSmartScroll::fields(Self& self, Fields& f)
{
    // X and Y do have a default here, 50 each, unlike in the controls above.
    f.number("X", self.X, 50);
    f.number("Y", self.Y, 50);
    f.number("Speed", self.Speed, 200);
    // The nested swipes go through a visitor call of their own, so a visitor used with this record
    // needs swipes besides number.
    f.swipes("Swipes", self.Swipes);
}
// This record lists no key field of its own, so there are no key defaults to fill; a swipe sees to
// its keys in its own constructor.
ImapControlSmartScroll::ImapControlSmartScroll() = default;
ImapControlSmartScroll::ImapControlSmartScroll(const boost::json::value& json)
    : ImapControl(json)
{
    imapReadFields(*this, json);
}
void ImapControlSmartScroll::toJson(boost::json::object& out) const { imapWriteFields(*this, out); }
std::unique_ptr<ImapRt> ImapControlSmartScroll::createRuntime() { return imapCreateInertRuntime(*this); }
