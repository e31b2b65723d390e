/*
 * Converts macro input events to and from JSON records and replays them. mnsConvertJsonObjToEvent
 * picks a class by "EventType" and fills it from the record; record() writes the same keys back,
 * so a key added on one side must be added on the other. Two name tables, indexed by event code,
 * serve both directions. In play(), a key or button press first leaves a copy in the shared
 * globals under their mutex; then the event is mirrored, unless it came from a driving instance,
 * and last it is handed on locally.
 */
#include "mns/MnsEvent.h"

#include "imap/Imap.h"
#include "mns/MnsGlobals.h"
#include "mns/MnsJson.h"
#include "prpc/PlrRpc.h"
#include "ui/keys/UiKeyCodes.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Indexed by type minus kFirstMouseType, so the order is tied to the type numbers: type 7 is entry
// 4, "MouseMButtonUp". A name added at the end needs kLastMouseType raised with it.
constexpr const char* kMouseNames[] = {
    "MouseMove", // 3
    "MouseDown", // 4, left button
    "MouseUp", // 5
    "MouseMButtonDown", "MouseMButtonUp", "MouseRButtonDown", "MouseRButtonUp", "MouseXButton1Down",
    "MouseXButton1Up", "MouseXButton2Down", "MouseXButton2Up",
    "MouseWheel", // 14
};
constexpr int kFirstMouseType = 3;
constexpr int kLastMouseType = 14;

// The position is the code given to the mirror and to mnsApplyUiEvent. mnsUiEventCode walks the
// table up to and including MNS_UI_SHAKE, so there must be an entry for every code through that
// one.
constexpr const char* kUiNames[]
    = { "UiBack", "UiHome", "UiRecentApps", "UiVolumeUp", "UiVolumeDown", "UiShake" };

} // namespace

int mnsRoundToInt(double value)
{
    // NaN compares false with both limits below and would otherwise reach the cast, which is
    // undefined for it.
    if (std::isnan(value))
        return 0;
    const double r = std::round(value); // halves away from zero
    // The limits are tested before the cast because converting a double outside the int range is
    // undefined: 3000000000 gives 2147483647.
    if (r >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (r <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(r);
}

// Takes any JSON number, whole or not: 2.5 becomes 3 and -2.5 becomes -3. mnsFileBytes writes a
// whole double without a point, so a number's kind can change when it is written and read again
// and must not matter here.
bool mnsjson::readInt(
    const boost::json::object& obj, const char* key, int& out, const XjsonWhere& where, XjsonNeed need)
{
    return readAs(
        obj, key, out, where, need, "Double", [](const boost::json::value& v) { return v.is_number(); },
        [](const boost::json::value& v) { return mnsRoundToInt(v.to_number<double>()); });
}

// Stricter than readInt: a number that is not whole or does not fit an int gives dflt instead of
// being rounded or clamped, so 3.0 gives 3 but 2.5 gives dflt.
int mnsjson::asInt(const boost::json::value& v, int dflt)
{
    if (!v.is_number())
        return dflt;
    const double d = v.to_number<double>();
    const bool whole
        = std::trunc(d) == d && d >= std::numeric_limits<int>::min() && d <= std::numeric_limits<int>::max();
    return whole ? static_cast<int>(d) : dflt;
}

const char* mnsMouseEventName(int type)
{
    if (type < kFirstMouseType || type > kLastMouseType)
        return "";
    return kMouseNames[type - kFirstMouseType];
}

int mnsMouseEventType(std::string_view name)
{
    for (int t = kFirstMouseType; t <= kLastMouseType; ++t)
        if (name == kMouseNames[t - kFirstMouseType])
            return t;
    // 0 can stand for "no such name" because the types start at 3.
    return 0;
}

bool mnsIsMouseButtonDown(int type)
{
    // The presses are the even types from 4 to 12. The wheel, 14, is even too but is no press, so
    // a parity test would not do.
    return type == 4 || type == 6 || type == 8 || type == 10 || type == 12;
}

int mnsUiEventCode(const std::string& name)
{
    for (int c = 0; c <= MNS_UI_SHAKE; ++c)
        if (name == kUiNames[c])
            return c;
    return -1;
}

const char* mnsUiEventName(int code) { return code >= 0 && code <= MNS_UI_SHAKE ? kUiNames[code] : ""; }

// ---- records ------------------------------------------------------------------------------

boost::json::object MnsInputEvent::record() const { return {}; }

// A class without its own override, such as MnsGamepadAnalogEvent, can be written and read but
// does nothing when played.
void MnsInputEvent::play(bool) { }

boost::json::object MnsInputEvent::header(const char* eventType) const
{
    return { { "Timestamp", Timestamp }, { "EventType", eventType } };
}

boost::json::object MnsKeyEvent::record() const
{
    // Any kind other than 1 is written as "KeyUp". The key is stored by name, which the reader
    // turns back into a code with uiKeyNameToCode.
    boost::json::object o = header(kind == 1 ? "KeyDown" : "KeyUp");
    o["KeyName"] = uiKeyCodeToName(keyCode);
    return o;
}

boost::json::object MnsMouseEvent::record() const
{
    boost::json::object o = header(mnsMouseEventName(type));
    o["X"] = X;
    o["Y"] = Y;
    o["Delta"] = delta;
    return o;
}

boost::json::object MnsImeEvent::record() const
{
    boost::json::object o = header("IME");
    o["Msg"] = text;
    return o;
}

boost::json::object MnsUiEvent::record() const { return header(name.c_str()); }

boost::json::object MnsUiVolumeSetEvent::record() const
{
    boost::json::object o = header("UiVolumeSet");
    o["Mute"] = mute;
    o["Level"] = level;
    o["MaxLevel"] = maxLevel;
    return o;
}

boost::json::object MnsGamepadAnalogEvent::record() const
{
    boost::json::object o = header("GamepadAnalog");
    o["PacketNumber"] = packetNumber;
    o["Buttons"] = buttons;
    o["LeftTrigger"] = leftTrigger;
    o["RightTrigger"] = rightTrigger;
    o["LeftStickX"] = leftStickX;
    o["LeftStickY"] = leftStickY;
    o["RightStickX"] = rightStickX;
    o["RightStickY"] = rightStickY;
    return o;
}

// Returns null at the first key that cannot be read, so a caller gets no half-filled event. The
// last branch takes any name not claimed before it as a mouse event, so a new type has to be
// tested ahead of it.
std::unique_ptr<MnsInputEvent> mnsConvertJsonObjToEvent(const boost::json::object& record)
{
    using namespace mnsjson;
    std::string type;
    if (!readString(record, "EventType", type, XJSON_HERE(XLOG_MOD_MNS)))
        return nullptr;

    std::unique_ptr<MnsInputEvent> event;
    if (type == "KeyUp" || type == "KeyDown") {
        std::string name;
        if (!readString(record, "KeyName", name, XJSON_HERE(XLOG_MOD_MNS)))
            return nullptr;
        const int code = uiKeyNameToCode(name);
        if (code == UI_KEY_UNDEFINED) {
            XLOGE(XLOG_MOD_MNS, "{}: Invalid key name found {}", __func__, xlogEscape(name));
            return nullptr;
        }
        event = std::make_unique<MnsKeyEvent>(code, type == "KeyDown" ? 1 : 2);
    } else if (type == "IME") {
        std::string msg;
        if (!readString(record, "Msg", msg, XJSON_HERE(XLOG_MOD_MNS)))
            return nullptr;
        event = std::make_unique<MnsImeEvent>(std::move(msg));
    } else if (mnsUiEventCode(type) >= 0) {
        event = std::make_unique<MnsUiEvent>(type);
    } else if (type == "UiVolumeSet") {
        // This name is not in the UI table, so mnsUiEventCode gave -1 and it got past the branch
        // above.
        auto e = std::make_unique<MnsUiVolumeSetEvent>();
        if (!readBool(record, "Mute", e->mute, XJSON_HERE(XLOG_MOD_MNS))
            || !readInt(record, "Level", e->level, XJSON_HERE(XLOG_MOD_MNS))
            || !readInt(record, "MaxLevel", e->maxLevel, XJSON_HERE(XLOG_MOD_MNS)))
            return nullptr;
        event = std::move(e);
    } else if (type == "GamepadAnalog") {
        auto e = std::make_unique<MnsGamepadAnalogEvent>();
        if (!readInt(record, "PacketNumber", e->packetNumber, XJSON_HERE(XLOG_MOD_MNS))
            || !readInt(record, "Buttons", e->buttons, XJSON_HERE(XLOG_MOD_MNS))
            || !readInt(record, "LeftTrigger", e->leftTrigger, XJSON_HERE(XLOG_MOD_MNS))
            || !readInt(record, "RightTrigger", e->rightTrigger, XJSON_HERE(XLOG_MOD_MNS))
            || !readInt(record, "LeftStickX", e->leftStickX, XJSON_HERE(XLOG_MOD_MNS))
            || !readInt(record, "LeftStickY", e->leftStickY, XJSON_HERE(XLOG_MOD_MNS))
            || !readInt(record, "RightStickX", e->rightStickX, XJSON_HERE(XLOG_MOD_MNS))
            || !readInt(record, "RightStickY", e->rightStickY, XJSON_HERE(XLOG_MOD_MNS)))
            return nullptr;
        event = std::move(e);
    } else {
        const int mouseType = mnsMouseEventType(type);
        if (mouseType == 0) {
            XLOGE(XLOG_MOD_MNS, "{}: Invalid mouse event found {}", __func__, xlogEscape(type));
            return nullptr;
        }
        auto e = std::make_unique<MnsMouseEvent>();
        e->type = mouseType;
        if (!readDouble(record, "X", e->X, XJSON_HERE(XLOG_MOD_MNS))
            || !readDouble(record, "Y", e->Y, XJSON_HERE(XLOG_MOD_MNS))
            || !readInt(record, "Delta", e->delta, XJSON_HERE(XLOG_MOD_MNS)))
            return nullptr;
        event = std::move(e);
    }
    // Time stamps are kept in the 32-bit range the files have always held.
    int stamp = 0;
    if (!readInt(record, "Timestamp", stamp, XJSON_HERE(XLOG_MOD_MNS)))
        return nullptr;
    event->Timestamp = stamp;
    return event;
}

// ---- replay -------------------------------------------------------------------------------

void MnsKeyEvent::play(bool fromSync)
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    if (kind == 1) {
        // The globals own a copy, so it does not depend on this event's lifetime; a later press
        // replaces it. The lock ends with this block, before the mirroring and the engine call,
        // since play() must not hold the mutex there.
        auto copy = std::make_unique<MnsKeyEvent>(*this);
        copy->Timestamp = 0;
        std::lock_guard lock(g.mutex); // the held input a stop releases
        g.lastKeyDownEvent = std::move(copy);
    }
    if (!fromSync)
        mnsMirrorUnlocked([&] { return plrMnsSyncKeyEventPacket(keyCode, kind == 1); });
    imapHandleEventKey(kind, keyCode, 0);
}

void MnsMouseEvent::play(bool fromSync)
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    // Moves, releases and the wheel leave the stored press as it is; a release does not clear it
    // here.
    if (mnsIsMouseButtonDown(type)) {
        auto copy = std::make_unique<MnsMouseEvent>(*this);
        copy->Timestamp = 0;
        std::lock_guard lock(g.mutex);
        g.lastButtonDownEvent = std::move(copy);
    }
    if (!fromSync)
        mnsMirrorUnlocked([&] { return plrMnsSyncMouseEventPacket(type, X, Y, delta); });
    // X and Y are narrowed to float for this call only; the event and its record keep the doubles.
    imapHandleEventMouse(0, type, static_cast<float>(X), static_cast<float>(Y), delta);
}

void MnsImeEvent::play(bool fromSync)
{
    if (!fromSync)
        mnsMirrorUnlocked([&] { return plrMnsSyncImeEventPacket(text.c_str()); });
    imapSendText(text);
}

void MnsUiEvent::play(bool fromSync)
{
    // A name outside the table plays as the back key, as the player always did.
    const int code = std::max(0, mnsUiEventCode(name));
    if (!fromSync)
        mnsMirrorUnlocked([&] { return plrMnsSyncUiEventPacket(code); });
    mnsApplyUiEvent(code);
}

// This override is needed: the class does not set the inherited name, so the base replay would
// take it for the back key.
void MnsUiVolumeSetEvent::play(bool fromSync)
{
    if (!fromSync)
        mnsMirrorUnlocked([&] { return plrMnsSyncUiVolumeEventPacket(mute, level, maxLevel); });
    mnsApplyVolume(mute, level, maxLevel);
}
