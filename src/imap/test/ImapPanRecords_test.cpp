// The writers of the Pan, LockCursor and NativeCursor records: the key
// manager's key order, the Pan's conditional keys and new-record values, and
// what a second read gives back.

#include "imap/records/ImapControls.h"

#include "ui/keys/UiKeyCodes.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace ImapPanRecords_test {

namespace json = boost::json;

namespace {

// Hands back its own copy, so the control may be a temporary, as in written(*read(...)). A
// Boost.JSON object iterates in insertion order, so the result also records the order in which
// toJson added its keys.
json::object written(const ImapControl& control)
{
    json::object out;
    control.toJson(out);
    return out;
}

// The keys after the ten base keys.
std::vector<std::string> ownKeys(const json::object& object)
{
    std::vector<std::string> keys;
    for (const auto& member : object)
        keys.emplace_back(member.key());
    // The min keeps the start iterator in range: 12 keys give the last 2, while 10 or fewer give
    // an empty list.
    return std::vector<std::string>(keys.begin() + std::min<size_t>(10, keys.size()), keys.end());
}

// The caller owns the record. The tests downcast it with an unchecked static_cast, so the type
// name passed here has to match the class they cast to.
std::unique_ptr<ImapControl> read(const std::string& type, const json::value& value)
{
    return imapReadControl(type, value);
}

TEST(ImapPanRecords, PanWritesInTheManagersOrderWithItsConditionalKeysLast)
{
    // The input sets only the second look-around key and a reset wait of 0. The first key must
    // still be written, and 0 must count as a set wait.
    const auto pan = read("Pan", json::parse(R"({"X": 1, "Y": 2, "KeyStartStop": "F1",
        "KeyLookAround_alt1": "GamepadA", "WaitAfterShootTime": 300, "WaitAfterResetTime": 0, "TapX": 3,
        "TapY": 4})"));
    const json::object out = written(*pan);
    // Comparing whole vectors catches a missing, extra or moved key alike. The order comes from
    // the writer: KeyStartStop is third in the input but follows MouseAcceleration here.
    EXPECT_EQ(ownKeys(out),
        (std::vector<std::string> { "X", "Y", "LookAroundX", "LookAroundY", "LButtonX", "LButtonY",
            "Sensitivity", "SensitivityRatioY", "GamepadSensitivity", "DeadzoneRadius", "IsLookAroundEnabled",
            "IsShootOnClickEnabled", "MouseAcceleration", "KeyStartStop", "KeyStartStop_alt1", "KeySuspend",
            "KeySuspend_alt1", "KeyLookAround", "KeyLookAround_alt1", "KeyAction", "GamepadStick",
            "IsCrosshairEnabled", "CrosshairX", "CrosshairY", "CrosshairType", "CrosshairSize",
            "CrosshairOpacity", "CrosshairColor", "CrosshairImage", "CrosshairShowOnOverlayExpr",
            "LButtonXExpr", "LButtonYExpr", "LButtonXOverlayOffset", "LButtonYOverlayOffset",
            "LButtonShowOnOverlayExpr", "LookAroundXExpr", "LookAroundYExpr", "LookAroundXOverlayOffset",
            "LookAroundYOverlayOffset", "LookAroundShowOnOverlayExpr", "Left", "Right", "Top", "Bottom",
            "ActivationTimeMs", "Speed", "WaitAfterShootTime", "WaitAfterResetTime", "TapX", "TapY" }));
    EXPECT_EQ(out.at("KeyLookAround_alt1"), "GamepadA");
    // Object equality in Boost.JSON ignores key order, so this checks keys and values only; the
    // list above pins the order.
    EXPECT_EQ(written(*read("Pan", out)), out);
}

TEST(ImapPanRecords, PanLeavesOutUnsetWaitsAndAnIncompleteTapPoint)
{
    // In the expected values -1 doubles as "key not written", which is also what a second read
    // gives for an absent key.
    struct Case {
        const char* extra;
        int32_t shootWait, resetWait;
        double tapX, tapY; // after a second read
    };
    // Only -1 means unset for a wait, so -5 is written and survives. The tap point is kept or
    // dropped as a pair: with TapX 0.5 and TapY 0 neither key is written, and both read back as
    // -1.
    const std::vector<Case> cases = {
        { "", -1, -1, -1, -1 },
        { R"(, "WaitAfterShootTime": 0)", 0, -1, -1, -1 },
        { R"(, "WaitAfterResetTime": -5)", -1, -5, -1, -1 },
        { R"(, "TapX": 0.5, "TapY": 0)", -1, -1, -1, -1 },
        { R"(, "TapX": 0.5, "TapY": 0.25)", -1, -1, 0.5, 0.25 },
        { R"(, "TapX": -3, "TapY": 40)", -1, -1, -1, -1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra);
        // The extra text brings its own leading comma, so an empty one still leaves valid JSON.
        const json::object out
            = written(*read("Pan", json::parse(std::string(R"({"X": 1, "Y": 2)") + c.extra + "}")));
        EXPECT_EQ(out.contains("WaitAfterShootTime"), c.shootWait != -1);
        EXPECT_EQ(out.contains("WaitAfterResetTime"), c.resetWait != -1);
        EXPECT_EQ(out.contains("TapX"), c.tapX != -1);
        EXPECT_EQ(out.contains("TapY"), c.tapY != -1);
        const auto again = read("Pan", out);
        // The reference points into the record held by again, which must outlive it.
        const auto& pan = static_cast<const ImapControlPan&>(*again);
        EXPECT_EQ(pan.WaitAfterShootTime, c.shootWait);
        EXPECT_EQ(pan.WaitAfterResetTime, c.resetWait);
        EXPECT_EQ(pan.TapX, c.tapX);
        EXPECT_EQ(pan.TapY, c.tapY);
    }
}

TEST(ImapPanRecords, ANewPanHasTheEditorsValuesWhileAReadOneHasTheReadersDefaults)
{
    const ImapControlPan fresh;
    // Just the position is given, so every other field shows the reader's default.
    const auto readOne = read("Pan", json::parse(R"({"X": 0, "Y": 0})"));
    const auto& r = static_cast<const ImapControlPan&>(*readOne);
    // A key list has two slots even when unused; an unset one holds code 0.
    EXPECT_EQ(
        fresh.KeyStartStop, (ImapKeyList { ImapKeyCombo { uiKeyNameToCode("F1") }, ImapKeyCombo { 0 } }));
    EXPECT_EQ(fresh.KeySuspend, (ImapKeyList { ImapKeyCombo { UI_KEY_ALT }, ImapKeyCombo { 0 } }));
    EXPECT_EQ(r.KeyStartStop, (ImapKeyList { ImapKeyCombo { 0 }, ImapKeyCombo { 0 } }));
    struct Field {
        const char* name;
        double fresh, read; // the two records' values
        double wantFresh, wantRead;
    };
    // ActivationTimeMs is cast because brace initialisation rejects a narrowing integer-to-double
    // conversion.
    const std::vector<Field> fields = {
        { "Sensitivity", fresh.Sensitivity, r.Sensitivity, 1, -1 },
        { "SensitivityRatioY", fresh.SensitivityRatioY, r.SensitivityRatioY, 1, -1 },
        { "GamepadSensitivity", fresh.GamepadSensitivity, r.GamepadSensitivity, 1, -1 },
        { "DeadzoneRadius", fresh.DeadzoneRadius, r.DeadzoneRadius, 0, 14 },
        { "Left", fresh.Left, r.Left, 0, 250 },
        { "Right", fresh.Right, r.Right, 0, 250 },
        { "Top", fresh.Top, r.Top, 0, 1000 },
        { "Bottom", fresh.Bottom, r.Bottom, 0, 1000 },
        { "Speed", fresh.Speed, r.Speed, 0, 10 },
        { "ActivationTimeMs", double(fresh.ActivationTimeMs), double(r.ActivationTimeMs), 0, 40 },
    };
    for (const Field& f : fields) {
        EXPECT_EQ(f.fresh, f.wantFresh) << f.name;
        EXPECT_EQ(f.read, f.wantRead) << f.name;
    }
    EXPECT_EQ(fresh.LButtonX, -1);
    EXPECT_EQ(fresh.WaitAfterShootTime, -1);
    EXPECT_FALSE(fresh.IsLookAroundEnabled);
    // Zeros must be written out for this to hold: without its key, a DeadzoneRadius of 0 would
    // come back as 14.
    EXPECT_EQ(written(*read("Pan", written(fresh))), written(fresh));
}

TEST(ImapPanRecords, LockCursorAndNativeCursorKeepTheirKeysAndOrder)
{
    const json::object lock = written(*read("LockCursor", json::parse(R"({"Key_alt1": "GamepadX"})")));
    EXPECT_EQ(ownKeys(lock), (std::vector<std::string> { "Key", "Key_alt1" }));
    EXPECT_EQ(lock.at("Key"), "");
    // The second key stays in its own slot after another read, although the first is empty.
    EXPECT_EQ(written(*read("LockCursor", lock)).at("Key_alt1"), "GamepadX");

    const json::object native = written(*read("NativeCursor",
        json::parse(R"({"Key": "R", "RelativeNorm": 2, "LockCursorOnRightMouseButtonPressed": true})")));
    EXPECT_EQ(ownKeys(native),
        (std::vector<std::string> {
            "Key", "Key_alt1", "RelativeNorm", "LockCursorOnRightMouseButtonPressed" }));
    // Boost.JSON does not treat an integer and a double as equal, so the integer 2 from the input
    // must have been written as a double.
    EXPECT_EQ(native.at("RelativeNorm"), 2.0);
    EXPECT_EQ(written(*read("NativeCursor", native)), native);
}

} // namespace

} // namespace ImapPanRecords_test
