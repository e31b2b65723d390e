// Fuzz target: the control record reader on a control object made from
// arbitrary bytes, as scheme files from users and the cloud bring them.
//
// Byte 0 picks the type (one of the 24 scheme types). The rest is a list of
// members: one byte picks the key among every key a record reads (with and
// without "_alt1", and a few no table names), one byte the kind of value,
// then the value's bytes:
//   0 int64 (8 bytes)    1 uint64 (8)     2 double (8; NaN, which no JSON
//   3 true   4 false     5 null              text can carry, becomes 0)
//   6 string (1 length byte, then the bytes; a zero byte may be inside)
//   7 array of values    8 object of members (nested two levels at most)
// Reading must either give a record or throw the JSON layer's errors. A
// record is then written, read back and written again: both writes must be
// equal, and so must a copy's; finally its runtime is made and destroyed.
// A crash found here becomes a corpus entry (corpus/) and a regression test
// in src/imap/test. The corpus is shared with imap_expr_fuzz: every input is
// valid for both.

#include "imap/records/ImapControls.h"

#include "imap/ImapState.h"
#include "imap/runtimes/ImapRt.h"
#include "testkit/KboFuzz.h"

#include <boost/json.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace json = boost::json;

namespace {

const char* const kKeys[] = { "Tweaks", "Exclusive", "ExclusiveDelay", "XExpr", "YExpr", "XOverlayOffset",
    "YOverlayOffset", "StartCondition", "EnableCondition", "ShowOnOverlay", "X", "Y", "X1", "Y1", "X2", "Y2",
    "Key", "Count", "Delay", "RepeatUntilKeyUp", "Speed", "Hold", "KeyUpStop", "Commands", "Name", "Model",
    "Id", "Action", "KeyIn", "KeyOut", "Comments", "Amplitude", "Override", "MinDistance", "Mode",
    "ResetDelay", "KeyModifier", "WheelSettings", "XVelocity", "YVelocity", "XActiveMargin", "YActiveMargin",
    "SpeedUpFactor", "SpeedUpWaitTime", "EdgeScrollEnabled", "LockCursorOnRightMouseButtonPressed",
    "RelativeNorm", "KeyUp", "KeyDown", "KeyLeft", "KeyRight", "KeySpeedModifier1", "KeySpeedModifier2",
    "GamepadStick", "XRadius", "XRadius1", "XRadius2", "DeadzoneRadius", "ActivationSpeed", "ActivationTime",
    "DpadExpiryTime", "DpadTitle", "AnalogType", "Sensitivity", "DeviceType", "MouseAcceleration", "Radius",
    "MaxAngle", "AutoReset", "StartingAngle", "KeyClock", "KeyAntiClock", "Activate", "Deactivate", "Left",
    "Right", "Up", "Down", "Diff1", "Diff2", "Diff3", "Swipes", "KeyStartStop", "KeySuspend", "KeyLookAround",
    "SensitivityRatioY", "LButtonX", "LButtonY", "TapX", "TapY", "LookAroundX", "LookAroundY",
    "IsLookAroundEnabled", "IsShootOnClickEnabled", "GamepadSensitivity", "Top", "Bottom", "ActivationTimeMs",
    "KeyAction", "WaitAfterShootTime", "WaitAfterResetTime", "CrosshairX", "CrosshairY", "IsCrosshairEnabled",
    "CrosshairType", "CrosshairSize", "CrosshairOpacity", "CrosshairColor", "CrosshairImage",
    "CrosshairShowOnOverlayExpr", "LButtonXExpr", "LButtonYExpr", "LookAroundXExpr", "LookAroundYExpr",
    "OriginX", "OriginY", "CancelX", "CancelY", "DpadSpeed", "CharSpeed", "IsCancelSkillEnabled", "KeyMove",
    "KeyCancel", "OriginXExpr", "OriginYExpr", "CancelXExpr", "CancelYExpr", "CancelShowOnOverlayExpr",
    "YAxisRatio", "DeadZoneRadius", "CancelSpeed", "MinSwipeRadius", "NoCancelOnSwitch", "NoCancelTime",
    "MinSkillTime", "MinSkillHoldTime", "AutoAttack", "StopMOBADpad", "AdvancedMode", "AutocastEnabled",
    "KeyActivate", "KeyAutocastToggle", "ExtraData", "Type", "x", "" };
constexpr size_t kKeyCount = sizeof(kKeys) / sizeof(kKeys[0]);

class Bytes {
public:
    Bytes(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }
    bool empty() const { return m_at >= m_size; }
    uint8_t byte() { return empty() ? 0 : m_data[m_at++]; }
    uint64_t word()
    {
        uint64_t v = 0;
        const size_t n = std::min<size_t>(8, m_size - std::min(m_at, m_size));
        std::memcpy(&v, m_data + m_at, n);
        m_at += n;
        return v;
    }
    std::string text()
    {
        const size_t n = std::min<size_t>(byte(), m_size - std::min(m_at, m_size));
        std::string s(reinterpret_cast<const char*>(m_data + m_at), n);
        m_at += n;
        return s;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

json::value makeValue(Bytes& in, int depth);

json::object makeObject(Bytes& in, int depth, size_t members)
{
    json::object object;
    for (size_t i = 0; i < members && !in.empty(); ++i) {
        const uint8_t pick = in.byte();
        std::string key = kKeys[(pick >> 1) % kKeyCount];
        if (pick & 1)
            key += "_alt1";
        object[key] = makeValue(in, depth + 1);
    }
    return object;
}

json::value makeValue(Bytes& in, int depth)
{
    switch (in.byte() % 9) {
    case 0:
        return static_cast<int64_t>(in.word());
    case 1:
        return in.word();
    case 2: {
        const uint64_t bits = in.word();
        double d;
        std::memcpy(&d, &bits, 8);
        return std::isnan(d) ? 0.0 : d;
    }
    case 3:
        return true;
    case 4:
        return false;
    case 5:
        return nullptr;
    case 6:
        return json::string(in.text());
    case 7: {
        json::array array;
        const size_t n = depth < 3 ? in.byte() % 8 : 0;
        for (size_t i = 0; i < n && !in.empty(); ++i)
            array.push_back(makeValue(in, depth + 1));
        return array;
    }
    default:
        return depth < 3 ? json::value(makeObject(in, depth, in.byte() % 8)) : json::value(json::object {});
    }
}

json::object written(const ImapControl& control)
{
    json::object out;
    control.toJson(out);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool logOff = (kboFuzzQuietLog(), true);
    (void)logOff;

    Bytes in(data, size);
    const auto& types = imapControlTypeNames();
    const std::string_view type = types[in.byte() % types.size()];
    // Mostly objects; now and then any value, as a broken file has them.
    const json::value control = in.byte() % 16 ? json::value(makeObject(in, 0, SIZE_MAX)) : makeValue(in, 0);

    std::unique_ptr<ImapControl> record;
    try {
        record = imapReadControl(type, control);
    } catch (const std::exception&) {
        return 0; // a rejected control: the whole file is refused
    }
    if (!record)
        std::abort();
    const json::object first = written(*record);
    const json::object second = written(*imapReadControl(type, first));
    if (first != second)
        std::abort();
    if (written(*imapCopyControl(*record)) != first)
        std::abort();
    ImapLock lock(gImap->mutex);
    record->createRuntime().reset();
    gImap->anchorNames.clear();
    return 0;
}
