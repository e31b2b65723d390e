// The records of the camera and MOBA controls: Pan, MOBADpad and MOBASkill.
// Some reading defaults follow from fields read before them: a flag that a
// point is in use is true when either coordinate is not -1 (a NaN counts as
// not -1), unless the key itself is there.

#include "imap/records/ImapControls.h"

#include "imap/records/ImapFields.h"
#include "imap/runtimes/ImapPan.h"
#include "imap/runtimes/ImapRt.h"
#include "imap/runtimes/ImapRtMOBA.h"

#include <boost/json.hpp>

namespace {

// The comparison is exact, which works because -1 is the very default that the lists below give an
// absent coordinate. One coordinate is enough: (-1, 30) gives true, and so does (0, -1), since 0
// is a real place at the edge of the display.
bool isSet(double x, double y) { return x != -1.0 || y != -1.0; }

} // namespace

// ---- Pan --------------------------------------------------------------------

template <class Self, class Fields> void ImapControlPan::fields(Self& self, Fields& f)
{
    // Only the JSON constructor and imapDefaultKeys run this list, because toJson below is written
    // by hand. A new field must be added in both places, or it would be read and then lost on the
    // next save.
    f.position("X", self.X);
    f.position("Y", self.Y);
    f.keys("KeyStartStop", self.KeyStartStop);
    f.keys("KeySuspend", self.KeySuspend);
    f.keys("KeyLookAround", self.KeyLookAround);
    f.number("Sensitivity", self.Sensitivity, -1);
    f.number("SensitivityRatioY", self.SensitivityRatioY, -1);
    f.number("LButtonX", self.LButtonX, -1);
    f.number("LButtonY", self.LButtonY, -1);
    f.number("TapX", self.TapX, -1);
    f.number("TapY", self.TapY, -1);
    f.number("LookAroundX", self.LookAroundX, -1);
    f.number("LookAroundY", self.LookAroundY, -1);
    f.boolean("MouseAcceleration", self.MouseAcceleration, false);
    // The default is worked out when this call is made, so LookAroundX and LookAroundY must
    // already have been read. With 20 and 30 in the JSON and no flag it is true; with neither
    // coordinate both are -1 and it is false. Moved above them, the line would judge the initial
    // values of the members.
    f.boolean("IsLookAroundEnabled", self.IsLookAroundEnabled, isSet(self.LookAroundX, self.LookAroundY));
    // Depends in the same way on LButtonX and LButtonY, read further up.
    f.boolean("IsShootOnClickEnabled", self.IsShootOnClickEnabled, isSet(self.LButtonX, self.LButtonY));
    f.text("GamepadStick", self.GamepadStick, "");
    f.number("GamepadSensitivity", self.GamepadSensitivity, -1);
    f.number("DeadzoneRadius", self.DeadzoneRadius, 14);
    f.number("Left", self.Left, 250);
    f.number("Right", self.Right, 250);
    f.number("Top", self.Top, 1000);
    f.number("Bottom", self.Bottom, 1000);
    f.number("Speed", self.Speed, 10);
    f.integer("ActivationTimeMs", self.ActivationTimeMs, 40);
    f.text("KeyAction", self.KeyAction, "MouseLButton");
    // For both waits -1 marks an absent key, and toJson tests for the same value, so the two
    // places must change together.
    f.integer("WaitAfterShootTime", self.WaitAfterShootTime, -1);
    f.integer("WaitAfterResetTime", self.WaitAfterResetTime, -1);
    f.number("CrosshairX", self.CrosshairX, 50.05);
    f.number("CrosshairY", self.CrosshairY, 50.05);
    f.boolean("IsCrosshairEnabled", self.IsCrosshairEnabled, false);
    f.text("CrosshairType", self.CrosshairType, "Cross");
    f.number("CrosshairSize", self.CrosshairSize, 1);
    f.number("CrosshairOpacity", self.CrosshairOpacity, 100);
    f.text("CrosshairColor", self.CrosshairColor, "#FFFFFF");
    f.text("CrosshairImage", self.CrosshairImage, "");
    f.text("CrosshairShowOnOverlayExpr", self.CrosshairShowOnOverlayExpr, "");
    f.text("LButtonXExpr", self.LButtonXExpr, "");
    f.text("LButtonYExpr", self.LButtonYExpr, "");
    f.text("LButtonXOverlayOffset", self.LButtonXOverlayOffset, "");
    f.text("LButtonYOverlayOffset", self.LButtonYOverlayOffset, "");
    f.text("LookAroundXExpr", self.LookAroundXExpr, "");
    f.text("LookAroundYExpr", self.LookAroundYExpr, "");
    f.text("LookAroundXOverlayOffset", self.LookAroundXOverlayOffset, "");
    f.text("LookAroundYOverlayOffset", self.LookAroundYOverlayOffset, "");
    f.text("LookAroundShowOnOverlayExpr", self.LookAroundShowOnOverlayExpr, "");
    f.text("LButtonShowOnOverlayExpr", self.LButtonShowOnOverlayExpr, "");
}
// A new record as the key-mapping editor makes it.
ImapControlPan::ImapControlPan()
{
    // Comes first because it overwrites the three key fields with the empty default. Run after the
    // two parses below, it would wipe out F1 and Alt; KeyLookAround stays empty.
    imapDefaultKeys(*this);
    imapParseKeys(KeyStartStop, "F1", "");
    imapParseKeys(KeySuspend, "Alt", "");
    // The values below differ from the reading defaults: JSON without Sensitivity gives -1 and
    // without DeadzoneRadius 14, while a new record has 1 and 0. toJson writes these fields
    // without conditions, so a new record that is saved and read again keeps its 0 and does not
    // turn into 14.
    Sensitivity = 1;
    SensitivityRatioY = 1;
    GamepadSensitivity = 1;
    DeadzoneRadius = 0;
    Left = Right = Top = Bottom = 0;
    Speed = 0;
    ActivationTimeMs = 0;
}
// The base constructor takes the common part from the same JSON. It has to be named here because
// imapReadFields runs only this class's own list.
ImapControlPan::ImapControlPan(const boost::json::value& json)
    : ImapControl(json)
{
    imapReadFields(*this, json);
}
// The key-mapping manager's order, not the reading order; the waits are
// written only when set, the tap point only when both coordinates are.
void ImapControlPan::toJson(boost::json::object& out) const
{
    // The common keys go in first, and a Boost.JSON object keeps insertion order, so the calls
    // below fix the key order of the output. imapWriteFields makes this base call itself; a
    // handwritten toJson must do it.
    ImapControl::toJson(out);
    ImapFieldWriter f(out);
    f.position("X", X);
    f.position("Y", Y);
    f.number("LookAroundX", LookAroundX);
    f.number("LookAroundY", LookAroundY);
    f.number("LButtonX", LButtonX);
    f.number("LButtonY", LButtonY);
    f.number("Sensitivity", Sensitivity);
    f.number("SensitivityRatioY", SensitivityRatioY);
    f.number("GamepadSensitivity", GamepadSensitivity);
    f.number("DeadzoneRadius", DeadzoneRadius);
    // Both flags are written whatever their value, so a saved record no longer relies on the
    // derived default. If the look-around point is set back to -1 later, a saved true still reads
    // back as true.
    f.boolean("IsLookAroundEnabled", IsLookAroundEnabled);
    f.boolean("IsShootOnClickEnabled", IsShootOnClickEnabled);
    f.boolean("MouseAcceleration", MouseAcceleration);
    f.keys("KeyStartStop", KeyStartStop);
    f.keys("KeySuspend", KeySuspend);
    f.keys("KeyLookAround", KeyLookAround);
    f.text("KeyAction", KeyAction);
    f.text("GamepadStick", GamepadStick);
    f.boolean("IsCrosshairEnabled", IsCrosshairEnabled);
    f.number("CrosshairX", CrosshairX);
    f.number("CrosshairY", CrosshairY);
    f.text("CrosshairType", CrosshairType);
    f.number("CrosshairSize", CrosshairSize);
    f.number("CrosshairOpacity", CrosshairOpacity);
    f.text("CrosshairColor", CrosshairColor);
    f.text("CrosshairImage", CrosshairImage);
    f.text("CrosshairShowOnOverlayExpr", CrosshairShowOnOverlayExpr);
    f.text("LButtonXExpr", LButtonXExpr);
    f.text("LButtonYExpr", LButtonYExpr);
    f.text("LButtonXOverlayOffset", LButtonXOverlayOffset);
    f.text("LButtonYOverlayOffset", LButtonYOverlayOffset);
    f.text("LButtonShowOnOverlayExpr", LButtonShowOnOverlayExpr);
    f.text("LookAroundXExpr", LookAroundXExpr);
    f.text("LookAroundYExpr", LookAroundYExpr);
    f.text("LookAroundXOverlayOffset", LookAroundXOverlayOffset);
    f.text("LookAroundYOverlayOffset", LookAroundYOverlayOffset);
    f.text("LookAroundShowOnOverlayExpr", LookAroundShowOnOverlayExpr);
    f.number("Left", Left);
    f.number("Right", Right);
    f.number("Top", Top);
    f.number("Bottom", Bottom);
    f.integer("ActivationTimeMs", ActivationTimeMs);
    f.number("Speed", Speed);
    // Leaving out -1 loses nothing, as reading an absent key gives -1 again. A wait of 0 is a real
    // value and is written.
    if (WaitAfterShootTime != -1)
        f.integer("WaitAfterShootTime", WaitAfterShootTime);
    if (WaitAfterResetTime != -1)
        f.integer("WaitAfterResetTime", WaitAfterResetTime);
    // Here a coordinate counts as set only above 0, a narrower test than isSet. With TapX 0 and
    // TapY 40 neither key is written, and both read back as -1.
    if (TapX > 0 && TapY > 0) {
        f.number("TapX", TapX);
        f.number("TapY", TapY);
    }
}
std::unique_ptr<ImapRt> ImapControlPan::createRuntime() { return std::make_unique<ImapRtPan>(*this); }

// ---- MOBADpad ---------------------------------------------------------------

template <class Self, class Fields> void ImapControlMOBADpad::fields(Self& self, Fields& f)
{
    // This list serves reading, writing and key defaults alike, so its order is also the key order
    // of the JSON that toJson produces.
    f.position("X", self.X);
    f.position("Y", self.Y);
    // An origin absent from the JSON falls to the centre of the display.
    f.number("OriginX", self.OriginX, 50);
    f.number("OriginY", self.OriginY, 50);
    f.number("CancelX", self.CancelX, -1);
    f.number("CancelY", self.CancelY, -1);
    f.number("XRadius", self.XRadius, 6);
    f.number("DpadSpeed", self.DpadSpeed, 120);
    f.number("CharSpeed", self.CharSpeed, 10);
    // Needs CancelX and CancelY read first: a CancelX of 80 without CancelY makes the default
    // true, and an explicit false in the JSON still wins.
    f.boolean("IsCancelSkillEnabled", self.IsCancelSkillEnabled, isSet(self.CancelX, self.CancelY));
    f.text("KeyMove", self.KeyMove, "MouseRButton");
    f.keys("KeyCancel", self.KeyCancel);
    f.text("OriginXExpr", self.OriginXExpr, "");
    f.text("OriginYExpr", self.OriginYExpr, "");
    f.text("CancelXExpr", self.CancelXExpr, "");
    f.text("CancelYExpr", self.CancelYExpr, "");
    f.text("CancelXOverlayOffset", self.CancelXOverlayOffset, "");
    f.text("CancelYOverlayOffset", self.CancelYOverlayOffset, "");
    f.text("CancelShowOnOverlayExpr", self.CancelShowOnOverlayExpr, "");
}
// A new pad has no character position yet.
ImapControlMOBADpad::ImapControlMOBADpad()
{
    imapDefaultKeys(*this);
    // The -1 survives saving, because the writer puts it out as an ordinary number; only an absent
    // key would read as 50.
    OriginX = -1;
    OriginY = -1;
}
ImapControlMOBADpad::ImapControlMOBADpad(const boost::json::value& json)
    : ImapControl(json)
{
    imapReadFields(*this, json);
}
void ImapControlMOBADpad::toJson(boost::json::object& out) const { imapWriteFields(*this, out); }
std::unique_ptr<ImapRt> ImapControlMOBADpad::createRuntime()
{
    return std::make_unique<ImapRtMOBADpad>(*this);
}

// ---- MOBASkill --------------------------------------------------------------

template <class Self, class Fields> void ImapControlMOBASkill::fields(Self& self, Fields& f)
{
    f.position("X", self.X);
    f.position("Y", self.Y);
    f.number("OriginX", self.OriginX, 50);
    f.number("OriginY", self.OriginY, 50);
    f.number("CancelX", self.CancelX, -1);
    f.number("CancelY", self.CancelY, -1);
    f.number("YAxisRatio", self.YAxisRatio, 0);
    f.number("XRadius", self.XRadius, 8);
    f.number("DeadZoneRadius", self.DeadZoneRadius, 0);
    f.number("Speed", self.Speed, 200);
    f.number("CancelSpeed", self.CancelSpeed, 200);
    f.number("MinSwipeRadius", self.MinSwipeRadius, 0);
    f.integer("NoCancelOnSwitch", self.NoCancelOnSwitch, 0);
    f.integer("NoCancelTime", self.NoCancelTime, 0);
    f.integer("MinSkillTime", self.MinSkillTime, 0);
    f.integer("MinSkillHoldTime", self.MinSkillHoldTime, 0);
    // The cancel point has to be read above this line, as its coordinates decide the default when
    // the key is absent.
    f.boolean("IsCancelSkillEnabled", self.IsCancelSkillEnabled, isSet(self.CancelX, self.CancelY));
    f.boolean("AutoAttack", self.AutoAttack, false);
    f.boolean("StopMOBADpad", self.StopMOBADpad, false);
    // This flag and AdvancedMode are on when the key is absent, unlike AutoAttack and
    // StopMOBADpad, so a record that means off must carry an explicit false. The writer puts out
    // flags of either value, which keeps an off setting off after a reload.
    f.boolean("AutocastEnabled", self.AutocastEnabled, true);
    f.boolean("AdvancedMode", self.AdvancedMode, true);
    f.keys("KeyActivate", self.KeyActivate);
    f.keys("KeyAutocastToggle", self.KeyAutocastToggle);
    f.keys("KeyCancel", self.KeyCancel);
    f.text("GamepadStick", self.GamepadStick, "");
    f.text("OriginXExpr", self.OriginXExpr, "");
    f.text("OriginYExpr", self.OriginYExpr, "");
    f.text("CancelXExpr", self.CancelXExpr, "");
    f.text("CancelYExpr", self.CancelYExpr, "");
    f.text("CancelXOverlayOffset", self.CancelXOverlayOffset, "");
    f.text("CancelYOverlayOffset", self.CancelYOverlayOffset, "");
    f.text("CancelShowOnOverlayExpr", self.CancelShowOnOverlayExpr, "");
    f.numbers("ExtraData", self.ExtraData);
}
// Touches only the three key fields. The defaults in the list, such as 200 for Speed, belong to
// reading and are ignored here, so the other fields keep the initial values of the class.
ImapControlMOBASkill::ImapControlMOBASkill() { imapDefaultKeys(*this); }
ImapControlMOBASkill::ImapControlMOBASkill(const boost::json::value& json)
    : ImapControl(json)
{
    imapReadFields(*this, json);
}
void ImapControlMOBASkill::toJson(boost::json::object& out) const { imapWriteFields(*this, out); }
std::unique_ptr<ImapRt> ImapControlMOBASkill::createRuntime()
{
    return std::make_unique<ImapRtMOBASkill>(*this);
}
