// The field visitors, the records of the simple control
// types and the table of types by name.

#include "imap/records/ImapControls.h"

#include "imap/languages/ImapExpr.h"
#include "imap/records/ImapFields.h"
#include "imap/runtimes/ImapLockCursor.h"
#include "imap/runtimes/ImapNativeCursor.h"
#include "imap/runtimes/ImapRaw.h"
#include "imap/runtimes/ImapRt.h"
#include "imap/runtimes/ImapRtKeys.h"
#include "imap/runtimes/ImapRtScript.h"
#include "imap/runtimes/ImapRtSwipe.h"
#include "imap/runtimes/ImapRtTap.h"
#include "imap/runtimes/ImapRtZoom.h"
#include "xpl/Xjson.h"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <stdexcept>
#include <typeinfo>

// ---- Field visitors ---------------------------------------------------------

void imapReadKeysFromJson(ImapKeyList& keys, const boost::json::value& json, std::string_view name)
{
    // The alternate binding has its own member: "Key" goes with "Key_alt1".
    const std::string alternate = std::string(name) + "_alt1";
    // Appends two combinations, primary then alternate, and does not clear the list first. An
    // absent member is read as an empty text, so the list still grows by two.
    keys.push_back(imapParseKeyCombo(xjsonGetString(json, name, "")));
    keys.push_back(imapParseKeyCombo(xjsonGetString(json, alternate, "")));
}

// No default is passed here, unlike in the overload below.
void ImapFieldReader::number(const char* key, double& out) { out = xjsonGetDouble(m_json, key); }
void ImapFieldReader::number(const char* key, double& out, double dflt)
{
    out = xjsonGetDouble(m_json, key, dflt);
}
namespace {

// A position is percent of the screen, 0 to 100. A negative one marks a
// control that is not placed (stored schemes hold -1; the overlay shows no
// badge for it), so the mirror range is read too. Anything beyond is no
// place a control can touch, and a huge one would overflow the touch
// table's scaling.
void checkPosition(const char* key, double value)
{
    // Written as a test for the good range so that NaN, which fails both comparisons, goes on to
    // the throw. -1, 0 and 100 pass; 100.5 does not.
    if (value >= -100 && value <= 100)
        return;
    throw std::invalid_argument(fmt::format("position outside the screen: {} = {}", key, value));
}

} // namespace

// The value is stored before it is checked. When the check throws, out already holds the bad
// value, but in a record's JSON constructor the exception means that no record comes into being.
void ImapFieldReader::position(const char* key, double& out)
{
    out = xjsonGetDouble(m_json, key);
    checkPosition(key, out);
}
void ImapFieldReader::position(const char* key, double& out, double dflt)
{
    // The check covers the default too, so a default outside -100 to 100 would throw for an object
    // without the key.
    out = xjsonGetDouble(m_json, key, dflt);
    checkPosition(key, out);
}
void ImapFieldReader::integer(const char* key, int32_t& out, int32_t dflt)
{
    out = xjsonGetInt(m_json, key, dflt);
}
void ImapFieldReader::boolean(const char* key, bool& out, bool dflt)
{
    out = xjsonGetBool(m_json, key, dflt);
}

void ImapFieldReader::text(const char* key, std::string& out, const char* dflt)
{
    out = xjsonGetString(m_json, key, dflt);
}

void ImapFieldReader::keys(const char* name, ImapKeyList& out)
{
    // imapReadKeysFromJson appends, so without this a second read would leave four combinations,
    // with the old ones still in front.
    out.clear();
    imapReadKeysFromJson(out, m_json, name);
}

void ImapFieldReader::texts(const char* key, std::vector<std::string>& out)
{
    out = xjsonGetStringVector(m_json, key);
}

void ImapFieldReader::numbers(const char* key, std::vector<double>& out)
{
    // An empty list is the default for an absent key.
    out = xjsonGetDoubleVector(m_json, key, {});
}

void ImapFieldReader::swipes(const char* key, std::vector<ImapSmartScrollSwipe>& out)
{
    // at throws for an absent key, and as_object and as_array throw for the wrong kind, so this
    // list is required. The lookups come before the clear, so such a failure leaves out as it was.
    const boost::json::array& items = m_json.as_object().at(key).as_array();
    out.clear();
    out.reserve(items.size());
    for (const boost::json::value& item : items) {
        // Tested before the element is constructed. A bad element in the middle throws with the
        // earlier ones already in out.
        if (!item.is_object())
            throw std::invalid_argument("not an object");
        out.emplace_back(item);
    }
}

// The unnamed last parameter is the reader's default. It is accepted so that one fields template
// can call reader and writer alike, and ignored so that a value equal to its default is still
// written.
void ImapFieldWriter::number(const char* key, double value, double) { m_out[key] = value; }
void ImapFieldWriter::integer(const char* key, int32_t value, int32_t) { m_out[key] = value; }
void ImapFieldWriter::boolean(const char* key, bool value, bool) { m_out[key] = value; }
void ImapFieldWriter::text(const char* key, const std::string& value, const char*) { m_out[key] = value; }

// Writes both members even if the list is short: a missing combination is written as the empty
// string. Entries past the second are not written.
void ImapFieldWriter::keys(const char* name, const ImapKeyList& value)
{
    const ImapKeyCombo none;
    m_out[name] = imapKeyComboToString(value.size() > 0 ? value[0] : none);
    m_out[std::string(name) + "_alt1"] = imapKeyComboToString(value.size() > 1 ? value[1] : none);
}

// Writes the first combination under the name itself and leaves out the "_alt1" member that keys
// would add.
void ImapFieldWriter::primaryKeys(const char* name, const ImapKeyList& value)
{
    m_out[name] = imapKeyComboToString(value.empty() ? ImapKeyCombo {} : value[0]);
}

void ImapFieldWriter::texts(const char* key, const std::vector<std::string>& value)
{
    // Filled locally and then moved in, so an existing member of that name is replaced as a whole,
    // and an empty list is written as an empty array.
    boost::json::array items;
    items.reserve(value.size());
    for (const std::string& text : value)
        items.emplace_back(text);
    m_out[key] = std::move(items);
}

void ImapFieldWriter::numbers(const char* key, const std::vector<double>& value)
{
    boost::json::array items;
    items.reserve(value.size());
    for (double number : value)
        items.emplace_back(number);
    m_out[key] = std::move(items);
}

void ImapFieldWriter::swipes(const char* key, const std::vector<ImapSmartScrollSwipe>& value)
{
    boost::json::array items;
    items.reserve(value.size());
    for (const ImapSmartScrollSwipe& swipe : value) {
        // A fresh object for each swipe, since the previous one was moved into the array.
        boost::json::object item;
        swipe.toJson(item);
        items.emplace_back(std::move(item));
    }
    m_out[key] = std::move(items);
}

// Two empty texts give the same two-entry list that reading an object without the key members
// gives, so new and loaded records have key lists of the same shape.
void ImapFieldKeyDefaults::keys(const char*, ImapKeyList& out) { imapParseKeys(out, "", ""); }

// ---- Tap --------------------------------------------------------------------

template <class Self, class Fields> void ImapControlTap::fields(Self& self, Fields& f)
{
    // The one list of this type's own fields, used for reading, writing and defaults. Self is a
    // template parameter so that it can be the const record in toJson and the mutable one in the
    // constructors. X and Y are passed without a default, unlike the positions of Zoom.
    f.position("X", self.X);
    f.position("Y", self.Y);
    f.keys("Key", self.Key);
}
// Gives the key list its two empty combinations; left alone, it would have none.
ImapControlTap::ImapControlTap() { imapDefaultKeys(*this); }
ImapControlTap::ImapControlTap(const boost::json::value& json)
    : ImapControl(json)
{
    // The base constructor has already read the common keys from the same object, so this adds the
    // fields of Tap. An exception from either step leaves no half-read record behind.
    imapReadFields(*this, json);
}
void ImapControlTap::toJson(boost::json::object& out) const { imapWriteFields(*this, out); }
std::unique_ptr<ImapRt> ImapControlTap::createRuntime() { return std::make_unique<ImapRtTap>(*this); }

// ---- TapRepeat --------------------------------------------------------------

template <class Self, class Fields> void ImapControlTapRepeat::fields(Self& self, Fields& f)
{
    f.position("X", self.X);
    f.position("Y", self.Y);
    // These defaults stand in for members missing from a stored object: it then taps once, with a
    // delay of 16. They differ from the values the default constructor sets.
    f.integer("Count", self.Count, 1);
    f.integer("Delay", self.Delay, 16);
    f.boolean("RepeatUntilKeyUp", self.RepeatUntilKeyUp, true);
    f.keys("Key", self.Key);
}
// A new control of the editor taps five times, 100 ms apart.
ImapControlTapRepeat::ImapControlTapRepeat()
{
    imapDefaultKeys(*this);
    // Set after imapDefaultKeys. They apply to new records and not to loaded ones, where the
    // defaults in fields count.
    Count = 5;
    Delay = 100;
}
ImapControlTapRepeat::ImapControlTapRepeat(const boost::json::value& json)
    : ImapControl(json)
{
    imapReadFields(*this, json);
}
void ImapControlTapRepeat::toJson(boost::json::object& out) const { imapWriteFields(*this, out); }
std::unique_ptr<ImapRt> ImapControlTapRepeat::createRuntime()
{
    return std::make_unique<ImapRtTapRepeat>(*this);
}

// ---- Swipe ------------------------------------------------------------------

template <class Self, class Fields> void ImapControlSwipe::fields(Self& self, Fields& f)
{
    // Start and end are separate points, and each of the four coordinates is range-checked on
    // reading.
    f.position("X1", self.X1);
    f.position("Y1", self.Y1);
    f.position("X2", self.X2);
    f.position("Y2", self.Y2);
    // The three options have defaults: a stored swipe without them has speed 200, Hold off and
    // KeyUpStop off.
    f.number("Speed", self.Speed, 200);
    f.boolean("Hold", self.Hold, false);
    f.boolean("KeyUpStop", self.KeyUpStop, false);
    f.keys("Key", self.Key);
}
ImapControlSwipe::ImapControlSwipe() { imapDefaultKeys(*this); }
ImapControlSwipe::ImapControlSwipe(const boost::json::value& json)
    : ImapControl(json)
{
    imapReadFields(*this, json);
}
void ImapControlSwipe::toJson(boost::json::object& out) const { imapWriteFields(*this, out); }
std::unique_ptr<ImapRt> ImapControlSwipe::createRuntime() { return std::make_unique<ImapRtSwipe>(*this); }

// ---- Script -----------------------------------------------------------------

template <class Self, class Fields> void ImapControlScript::fields(Self& self, Fields& f)
{
    f.position("X", self.X);
    f.position("Y", self.Y);
    f.keys("Key", self.Key);
    // The script is kept as its text lines. They are not parsed here, so a record with a faulty
    // script still loads; parsing is the work of ImapScript.
    f.texts("Commands", self.Commands);
}
ImapControlScript::ImapControlScript() { imapDefaultKeys(*this); }
ImapControlScript::ImapControlScript(const boost::json::value& json)
    : ImapControl(json)
{
    imapReadFields(*this, json);
}
void ImapControlScript::toJson(boost::json::object& out) const { imapWriteFields(*this, out); }
std::unique_ptr<ImapRt> ImapControlScript::createRuntime() { return std::make_unique<ImapRtScript>(*this); }

// ---- State ------------------------------------------------------------------

template <class Self, class Fields> void ImapControlState::fields(Self& self, Fields& f)
{
    f.position("X", self.X);
    f.position("Y", self.Y);
    f.integer("Delay", self.Delay, 0);
    f.keys("Key", self.Key);
    f.text("Name", self.Name, "");
    // The default covers a stored object without the member, which then reads as "Modifier". A new
    // record has an empty Model instead.
    f.text("Model", self.Model, "Modifier");
}
// A new control of the editor has no Model yet (the runtime reports it).
ImapControlState::ImapControlState()
{
    imapDefaultKeys(*this);
    // Comes after imapDefaultKeys, so Model ends up empty whatever value it had before.
    Model.clear();
}
ImapControlState::ImapControlState(const boost::json::value& json)
    : ImapControl(json)
{
    imapReadFields(*this, json);
}
void ImapControlState::toJson(boost::json::object& out) const { imapWriteFields(*this, out); }
std::unique_ptr<ImapRt> ImapControlState::createRuntime() { return std::make_unique<ImapRtState>(*this); }

// ---- Callback ---------------------------------------------------------------

template <class Self, class Fields> void ImapControlCallback::fields(Self& self, Fields& f)
{
    f.position("X", self.X);
    f.position("Y", self.Y);
    f.text("Id", self.Id, "");
    f.text("Action", self.Action, "");
}
// This type has no key lists, so there is nothing for imapDefaultKeys to fill. Adding a keys field
// would call for a constructor body like the one of Tap.
ImapControlCallback::ImapControlCallback() = default;
ImapControlCallback::ImapControlCallback(const boost::json::value& json)
    : ImapControl(json)
{
    imapReadFields(*this, json);
}
void ImapControlCallback::toJson(boost::json::object& out) const { imapWriteFields(*this, out); }
std::unique_ptr<ImapRt> ImapControlCallback::createRuntime()
{
    return std::make_unique<ImapRtCallback>(*this);
}

// ---- Alias ------------------------------------------------------------------

template <class Self, class Fields> void ImapControlAlias::fields(Self& self, Fields& f)
{
    // Two independent bindings, each with its own alternate, so four members are involved:
    // "KeyIn", "KeyIn_alt1", "KeyOut" and "KeyOut_alt1".
    f.keys("KeyIn", self.KeyIn);
    f.keys("KeyOut", self.KeyOut);
}
ImapControlAlias::ImapControlAlias() { imapDefaultKeys(*this); }
ImapControlAlias::ImapControlAlias(const boost::json::value& json)
    : ImapControl(json)
{
    imapReadFields(*this, json);
}
void ImapControlAlias::toJson(boost::json::object& out) const { imapWriteFields(*this, out); }
std::unique_ptr<ImapRt> ImapControlAlias::createRuntime() { return std::make_unique<ImapRtAlias>(*this); }

// ---- LockCursor -------------------------------------------------------------

template <class Self, class Fields> void ImapControlLockCursor::fields(Self& self, Fields& f)
{
    // The binding is the whole of this type's own data; it has no position, as it names no point
    // on the screen.
    f.keys("Key", self.Key);
}
ImapControlLockCursor::ImapControlLockCursor() { imapDefaultKeys(*this); }
ImapControlLockCursor::ImapControlLockCursor(const boost::json::value& json)
    : ImapControl(json)
{
    imapReadFields(*this, json);
}
void ImapControlLockCursor::toJson(boost::json::object& out) const { imapWriteFields(*this, out); }
std::unique_ptr<ImapRt> ImapControlLockCursor::createRuntime()
{
    return std::make_unique<ImapRtLockCursor>(*this);
}

// ---- DontForwardKeys --------------------------------------------------------

template <class Self, class Fields> void ImapControlDontForwardKeys::fields(Self&, Fields&) { }
ImapControlDontForwardKeys::ImapControlDontForwardKeys() = default;
// The list of fields is empty, so the base constructor reads all there is and the body needs no
// imapReadFields. A field added to the list later would be written but not read until that call is
// added here.
ImapControlDontForwardKeys::ImapControlDontForwardKeys(const boost::json::value& json)
    : ImapControl(json)
{
}
void ImapControlDontForwardKeys::toJson(boost::json::object& out) const { imapWriteFields(*this, out); }
std::unique_ptr<ImapRt> ImapControlDontForwardKeys::createRuntime()
{
    return std::make_unique<ImapRtDontForwardKeys>(*this);
}

// ---- SendOriginalKeys -------------------------------------------------------

template <class Self, class Fields> void ImapControlSendOriginalKeys::fields(Self& self, Fields& f)
{
    // Free text with an empty default, the one field this type adds to the base.
    f.text("Comments", self.Comments, "");
}
ImapControlSendOriginalKeys::ImapControlSendOriginalKeys() = default;
ImapControlSendOriginalKeys::ImapControlSendOriginalKeys(const boost::json::value& json)
    : ImapControl(json)
{
    imapReadFields(*this, json);
}
void ImapControlSendOriginalKeys::toJson(boost::json::object& out) const { imapWriteFields(*this, out); }
std::unique_ptr<ImapRt> ImapControlSendOriginalKeys::createRuntime()
{
    return std::make_unique<ImapRtSendOriginalKeys>(*this);
}

// ---- Scroll -----------------------------------------------------------------

template <class Self, class Fields> void ImapControlScroll::fields(Self& self, Fields& f)
{
    // The position has no default here, while speed, amplitude and Override fall back to 100, 20
    // and true.
    f.position("X", self.X);
    f.position("Y", self.Y);
    f.number("Speed", self.Speed, 100);
    f.number("Amplitude", self.Amplitude, 20);
    f.boolean("Override", self.Override, true);
}
ImapControlScroll::ImapControlScroll() = default;
ImapControlScroll::ImapControlScroll(const boost::json::value& json)
    : ImapControl(json)
{
    imapReadFields(*this, json);
}
void ImapControlScroll::toJson(boost::json::object& out) const { imapWriteFields(*this, out); }
std::unique_ptr<ImapRt> ImapControlScroll::createRuntime() { return std::make_unique<ImapRtScroll>(*this); }

// ---- Zoom -------------------------------------------------------------------

template <class Self, class Fields> void ImapControlZoom::fields(Self& self, Fields& f)
{
    // With a default of 0 passed for the coordinates, a stored object without them is read as
    // placed at the top left. New records start at -1 instead, which marks them as not placed.
    f.position("X1", self.X1, 0);
    f.position("Y1", self.Y1, 0);
    f.position("X2", self.X2, 0);
    f.position("Y2", self.Y2, 0);
    f.number("Speed", self.Speed, 1);
    f.number("MinDistance", self.MinDistance, 5);
    f.integer("Mode", self.Mode, 0);
    f.integer("ResetDelay", self.ResetDelay, 75);
    f.boolean("Override", self.Override, true);
    // An absent key member reads as an empty binding. The plus and minus keys of a new record are
    // not defaults for stored ones.
    f.keys("KeyIn", self.KeyIn);
    f.keys("KeyOut", self.KeyOut);
    f.keys("KeyModifier", self.KeyModifier);
}
// Does without imapDefaultKeys, as each of the three key lists is set explicitly in the body.
ImapControlZoom::ImapControlZoom()
    : X1(-1)
    , Y1(-1)
    , X2(-1)
    , Y2(-1)
{
    // The empty second text still makes an alternate entry, so these lists have two entries like
    // those read from JSON.
    imapParseKeys(KeyIn, "OemPlus", "");
    imapParseKeys(KeyOut, "OemMinus", "");
    imapParseKeys(KeyModifier, "", "");
}
ImapControlZoom::ImapControlZoom(const boost::json::value& json)
    : ImapControl(json)
{
    imapReadFields(*this, json);
}
void ImapControlZoom::toJson(boost::json::object& out) const { imapWriteFields(*this, out); }
std::unique_ptr<ImapRt> ImapControlZoom::createRuntime() { return std::make_unique<ImapRtZoom>(*this); }

// ---- MouseZoom --------------------------------------------------------------

template <class Self, class Fields> void ImapControlMouseZoom::fields(Self& self, Fields& f)
{
    // As with Zoom, absent coordinates read as 0 while a new record gets -1.
    f.position("X1", self.X1, 0);
    f.position("Y1", self.Y1, 0);
    f.position("X2", self.X2, 0);
    f.position("Y2", self.Y2, 0);
    f.number("Speed", self.Speed, 40);
    f.number("Amplitude", self.Amplitude, 25);
    f.boolean("Override", self.Override, true);
    f.integer("WheelSettings", self.WheelSettings, 0);
    f.keys("KeyModifier", self.KeyModifier);
}
ImapControlMouseZoom::ImapControlMouseZoom()
    : X1(-1)
    , Y1(-1)
    , X2(-1)
    , Y2(-1)
{
    // "Ctrl" is the modifier of new records; a stored object without "KeyModifier" gets an empty
    // one.
    imapParseKeys(KeyModifier, "Ctrl", "");
}
ImapControlMouseZoom::ImapControlMouseZoom(const boost::json::value& json)
    : ImapControl(json)
{
    imapReadFields(*this, json);
}
void ImapControlMouseZoom::toJson(boost::json::object& out) const { imapWriteFields(*this, out); }
std::unique_ptr<ImapRt> ImapControlMouseZoom::createRuntime()
{
    return std::make_unique<ImapRtMouseZoom>(*this);
}

// ---- EdgeScroll -------------------------------------------------------------

template <class Self, class Fields> void ImapControlEdgeScroll::fields(Self& self, Fields& f)
{
    f.position("X", self.X);
    f.position("Y", self.Y);
    // From here down the fields are optional, each with its own default; X and Y above are passed
    // without one.
    f.number("XVelocity", self.XVelocity, 100);
    f.number("YVelocity", self.YVelocity, 100);
    f.number("XActiveMargin", self.XActiveMargin, 3);
    f.number("YActiveMargin", self.YActiveMargin, 3);
    f.number("SpeedUpFactor", self.SpeedUpFactor, 2);
    f.integer("ResetDelay", self.ResetDelay, 150);
    f.integer("SpeedUpWaitTime", self.SpeedUpWaitTime, 200);
    f.boolean("EdgeScrollEnabled", self.EdgeScrollEnabled, true);
}
// No key lists here either, so new records need nothing beyond their member initialisers.
ImapControlEdgeScroll::ImapControlEdgeScroll() = default;
ImapControlEdgeScroll::ImapControlEdgeScroll(const boost::json::value& json)
    : ImapControl(json)
{
    imapReadFields(*this, json);
}
void ImapControlEdgeScroll::toJson(boost::json::object& out) const { imapWriteFields(*this, out); }
std::unique_ptr<ImapRt> ImapControlEdgeScroll::createRuntime()
{
    return std::make_unique<ImapRtEdgeScroll>(*this);
}

// ---- NativeCursor -----------------------------------------------------------

template <class Self, class Fields> void ImapControlNativeCursor::fields(Self& self, Fields& f)
{
    // Used for reading. toJson below spells out its own order, so a new field has to be added in
    // both places or it will be read but not saved.
    f.boolean("LockCursorOnRightMouseButtonPressed", self.LockCursorOnRightMouseButtonPressed, false);
    f.number("RelativeNorm", self.RelativeNorm, 1);
    f.keys("Key", self.Key);
}
ImapControlNativeCursor::ImapControlNativeCursor() { imapDefaultKeys(*this); }
ImapControlNativeCursor::ImapControlNativeCursor(const boost::json::value& json)
    : ImapControl(json)
{
    imapReadFields(*this, json);
}
// The writer's order differs from the reading order.
void ImapControlNativeCursor::toJson(boost::json::object& out) const
{
    // The base keys go first, then "Key", "Key_alt1", "RelativeNorm" and
    // "LockCursorOnRightMouseButtonPressed". A JSON object keeps the order of insertion, so the
    // order of these calls is the order in the stored text.
    ImapControl::toJson(out);
    ImapFieldWriter f(out);
    f.keys("Key", Key);
    f.number("RelativeNorm", RelativeNorm);
    f.boolean("LockCursorOnRightMouseButtonPressed", LockCursorOnRightMouseButtonPressed);
}
std::unique_ptr<ImapRt> ImapControlNativeCursor::createRuntime()
{
    return std::make_unique<ImapRtNativeCursor>(*this);
}

// ---- Raw --------------------------------------------------------------------

template <class Self, class Fields> void ImapControlRaw::fields(Self& self, Fields& f)
{
    f.keys("Key", self.Key);
}
// There is no constructor from JSON beside this one, so a Raw record is made in code. It can still
// be written and copied.
ImapControlRaw::ImapControlRaw() { imapDefaultKeys(*this); }
void ImapControlRaw::toJson(boost::json::object& out) const { imapWriteFields(*this, out); }
std::unique_ptr<ImapRt> ImapControlRaw::createRuntime() { return std::make_unique<ImapRtRaw>(*this); }

// ---- Types by name ----------------------------------------------------------

namespace {

// One row of the type table: it ties the name used in schemes to the C++ type and to the functions
// that make such a record. It lets the lookups below work from a name or from a base reference
// without a switch over the types.
struct TypeEntry {
    std::string_view name; // "" for the engine's own Raw
    // A reference because type_info cannot be copied; the object it refers to lasts for the whole
    // program.
    const std::type_info& type;
    // Null for a type that cannot be read from JSON, so test it before calling.
    std::unique_ptr<ImapControl> (*read)(const boost::json::value& json);
    std::unique_ptr<ImapControl> (*copy)(const ImapControl& control);
};

// Gives each constructor the same plain function signature, so that its address fits in the table.
// Exceptions of the constructor pass through to the caller.
template <class T> std::unique_ptr<ImapControl> readAs(const boost::json::value& json)
{
    return std::make_unique<T>(json);
}

// The cast is not checked at run time. It is right only when control really is a T, which holds
// because findType picks the row by exact type. Copying through T keeps the derived fields that a
// copy of the base would lose.
template <class T> std::unique_ptr<ImapControl> copyAs(const ImapControl& control)
{
    return std::make_unique<T>(static_cast<const T&>(control));
}

// Taking the address of readAs<T> compiles the JSON constructor call, so T must have one. That is
// why the row of Raw is written out by hand with a null reader.
template <class T> TypeEntry entry(std::string_view name)
{
    return { name, typeid(T), &readAs<T>, &copyAs<T> };
}

// Made on the first call and constant from then on, so pointers to its rows stay valid. A control
// type missing here cannot be read, named or copied by the functions below. The order of the rows
// is the order of imapControlTypeNames.
const std::vector<TypeEntry>& types()
{
    static const std::vector<TypeEntry> table = {
        entry<ImapControlTap>("Tap"),
        entry<ImapControlTapRepeat>("TapRepeat"),
        entry<ImapControlSwipe>("Swipe"),
        entry<ImapControlScript>("Script"),
        entry<ImapControlState>("State"),
        entry<ImapControlCallback>("Callback"),
        entry<ImapControlAlias>("Alias"),
        entry<ImapControlLockCursor>("LockCursor"),
        entry<ImapControlDontForwardKeys>("DontForwardKeys"),
        entry<ImapControlSendOriginalKeys>("SendOriginalKeys"),
        entry<ImapControlScroll>("Scroll"),
        entry<ImapControlZoom>("Zoom"),
        entry<ImapControlMouseZoom>("MouseZoom"),
        entry<ImapControlEdgeScroll>("EdgeScroll"),
        entry<ImapControlNativeCursor>("NativeCursor"),
        TypeEntry { "", typeid(ImapControlRaw), nullptr, &copyAs<ImapControlRaw> },
        entry<ImapControlDpad>("Dpad"),
        entry<ImapControlFreeLook>("FreeLook"),
        entry<ImapControlTilt>("Tilt"),
        entry<ImapControlRotate>("Rotate"),
        entry<ImapControlGenericSwipe>("GenericSwipe"),
        entry<ImapControlSmartScroll>("SmartScroll"),
        entry<ImapControlPan>("Pan"),
        entry<ImapControlMOBADpad>("MOBADpad"),
        entry<ImapControlMOBASkill>("MOBASkill"),
    };
    return table;
}

const TypeEntry* findType(const ImapControl& control)
{
    // typeid of a reference to a polymorphic object gives its actual type. The match is exact: a
    // class derived from a listed one is not found under its base.
    for (const TypeEntry& e : types())
        if (e.type == typeid(control))
            return &e;
    return nullptr;
}

} // namespace

std::unique_ptr<ImapControl> imapReadControl(std::string_view type, const boost::json::value& json)
{
    // Testing e.read first keeps an empty type name from reaching Raw, whose name is "" and whose
    // reader is null; "" therefore returns null like an unknown name. Names are compared with
    // case, so "tap" does not find "Tap". Null means an unknown type, while a bad object of a
    // known type throws.
    for (const TypeEntry& e : types())
        if (e.read && e.name == type)
            return e.read(json);
    return nullptr;
}

std::string_view imapControlTypeName(const ImapControl& control)
{
    const TypeEntry* e = findType(control);
    // The result is empty both for Raw and for a type that is not listed, so an empty name alone
    // does not tell the two apart. Otherwise the view refers to a string literal and does not
    // depend on the control.
    return e ? e->name : std::string_view {};
}

std::unique_ptr<ImapControl> imapCopyControl(const ImapControl& control)
{
    const TypeEntry* e = findType(control);
    // The new record belongs to the caller. Raw can be copied too, since its row has a copy
    // function; a type not in the table gives null.
    return e ? e->copy(control) : nullptr;
}

const std::vector<std::string_view>& imapControlTypeNames()
{
    // Collected once from the table. Raw is left out because it has no reader, so a name in this
    // list can be passed to imapReadControl: of the 25 rows, 24 names remain.
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> out;
        for (const TypeEntry& e : types())
            if (e.read)
                out.push_back(e.name);
        return out;
    }();
    return names;
}
