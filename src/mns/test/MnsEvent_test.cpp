// Event records: every kind written and read back, and every rejection with
// the line it logs.

#include "MnsTestJson.h"
#include "ipctest/IpcTestKit.h"
#include "mns/MnsEvent.h"
#include "ui/keys/UiKeyCodes.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include <climits>
#include <string>

namespace {

// Turns JSON texts into event records, converts them to events, and checks either what the event
// writes back or the line logged when the record is refused. Accepted records go full circle
// through mnsConvertJsonObjToEvent and record(); refused ones must give null. Both text helpers
// serve the comparisons, so no test depends on the order in which members were written.
boost::json::object parse(const std::string& json) { return mnsTestParse(json); }

// Goes through a Qt object because that sorts the keys, which makes records with the same members
// compare equal as text.
std::string compact(const boost::json::object& o)
{
    return QJsonDocument(mnsTestQt(o)).toJson(QJsonDocument::Compact).toStdString();
}

TEST(MnsEvent, EveryKindIsWrittenAndReadBackUnchanged)
{
    // Records as the writer makes them (Qt orders the keys).
    const char* records[] = {
        R"({"EventType":"KeyDown","KeyName":"A","Timestamp":0})",
        R"({"EventType":"KeyUp","KeyName":"Shake","Timestamp":15})",
        R"({"EventType":"KeyDown","KeyName":"","Timestamp":16})", // the empty name is key 0
        R"({"Delta":0,"EventType":"MouseMove","X":12.34000015258789,"Y":0.5,"Timestamp":17})",
        R"({"Delta":-120,"EventType":"MouseWheel","X":1,"Y":2,"Timestamp":18})",
        R"({"Delta":0,"EventType":"MouseXButton2Up","X":1,"Y":2,"Timestamp":19})",
        R"({"EventType":"IME","Msg":"h\u00e9llo \ud83d\ude00","Timestamp":20})",
        R"({"EventType":"UiBack","Timestamp":21})",
        R"({"EventType":"UiHome","Timestamp":22})",
        R"({"EventType":"UiRecentApps","Timestamp":23})",
        R"({"EventType":"UiVolumeUp","Timestamp":24})",
        R"({"EventType":"UiVolumeDown","Timestamp":25})",
        R"({"EventType":"UiShake","Timestamp":26})",
        R"({"EventType":"UiVolumeSet","Level":4,"MaxLevel":15,"Mute":true,"Timestamp":27})",
        (R"({"Buttons":2,"EventType":"GamepadAnalog","LeftStickX":-5,"LeftStickY":6,"LeftTrigger":3,)"
         R"("PacketNumber":1,"RightStickX":7,"RightStickY":8,"RightTrigger":4,"Timestamp":2147483647})"),
    };
    for (const char* text : records) {
        const boost::json::object record = parse(text);
        std::unique_ptr<MnsInputEvent> event = mnsConvertJsonObjToEvent(record);
        ASSERT_NE(event, nullptr) << text;
        // The record is compared after the same sorting, not with the literal itself: the mouse
        // texts, for one, have "Timestamp" after "Y", where sorted keys would put it before "X".
        EXPECT_EQ(compact(event->record()), compact(record)) << text;
    }
}

// Level 3.5 becomes 4 and MaxLevel -2.5 becomes -3, so halves round away from zero. Times outside
// 32 bits are held at the nearest limit instead of failing the record.
TEST(MnsEvent, NumbersAreRoundedAndHeldToTheirRange)
{
    auto volume = mnsConvertJsonObjToEvent(
        parse(R"({"EventType":"UiVolumeSet","Mute":false,"Level":3.5,"MaxLevel":-2.5,"Timestamp":1e300})"));
    ASSERT_NE(volume, nullptr);
    // Casting to a reference throws if the event is of another class, so a wrong kind fails the
    // test here instead of being read as a volume event.
    const auto& v = dynamic_cast<const MnsUiVolumeSetEvent&>(*volume);
    EXPECT_EQ(v.level, 4);
    EXPECT_EQ(v.maxLevel, -3);
    EXPECT_EQ(v.Timestamp, INT_MAX); // beyond the 32-bit range
    // One below the smallest 32-bit value, to check the lower limit at its edge.
    auto key
        = mnsConvertJsonObjToEvent(parse(R"({"EventType":"KeyUp","KeyName":"A","Timestamp":-2147483649})"));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->Timestamp, INT_MIN);
    EXPECT_EQ(dynamic_cast<const MnsKeyEvent&>(*key).kind, 2);

    // Any kind but 1 writes "KeyUp"; an unnamed mouse type writes "".
    EXPECT_EQ(MnsKeyEvent(uiKeyNameToCode("A"), 7).record().at("EventType"), "KeyUp");
    EXPECT_EQ(MnsMouseEvent(99, 0, 0, 0).record().at("EventType"), "");
}

TEST(MnsEvent, InvalidRecordsAreRefusedWithTheirLine)
{
    // The type numbers in the messages follow the JSON value given: 1 for a bool, 2 a number, 3 a
    // string, 4 an array, 5 an object. A null counts as not defined. Type names are
    // case-sensitive, and one that matches no other kind is reported as a mouse event, as
    // "mousemove" and "Client" show. The key name "Undefined" is refused, although the empty name
    // is accepted as key 0.
    const struct {
        const char* record;
        const char* logged;
    } cases[] = {
        { R"({})", "json value EventType: Not defined" },
        { R"({"EventType":null})", "json value EventType: Not defined" },
        { R"({"EventType":3})", "json value EventType: Invalid type 2 expected String" },
        { R"({"EventType":"KeyDown","Timestamp":1})", "json value KeyName: Not defined" },
        { R"({"EventType":"KeyDown","KeyName":"Undefined","Timestamp":1})",
            "Invalid key name found Undefined" },
        { R"({"EventType":"KeyDown","KeyName":"NoSuchKey","Timestamp":1})",
            "Invalid key name found NoSuchKey" },
        { R"({"EventType":"KeyUp","KeyName":["A"],"Timestamp":1})",
            "json value KeyName: Invalid type 4 expected String" },
        { R"({"EventType":"Client","X":1,"Y":1,"Delta":0,"Timestamp":1})",
            "Invalid mouse event found Client" },
        { R"({"EventType":"mousemove","X":1,"Y":1,"Delta":0,"Timestamp":1})",
            "Invalid mouse event found mousemove" },
        { R"({"EventType":"MouseMove","X":"1","Y":1,"Delta":0,"Timestamp":1})",
            "json value X: Invalid type 3 expected Double" },
        { R"({"EventType":"MouseMove","X":1,"Y":1,"Timestamp":1})", "json value Delta: Not defined" },
        { R"({"EventType":"IME","Msg":{},"Timestamp":1})", "json value Msg: Invalid type 5 expected String" },
        { R"({"EventType":"UiVolumeSet","Mute":1,"Level":1,"MaxLevel":1,"Timestamp":1})",
            "json value Mute: Invalid type 2 expected Bool" },
        { R"({"EventType":"UiVolumeSet","Mute":true,"Level":1,"Timestamp":1})",
            "json value MaxLevel: Not defined" },
        { R"({"EventType":"GamepadAnalog","PacketNumber":1,"Buttons":true,"Timestamp":1})",
            "json value Buttons: Invalid type 1 expected Double" },
        { R"({"EventType":"UiBack"})", "json value Timestamp: Not defined" },
        { R"({"EventType":"UiBack","Timestamp":"5"})",
            "json value Timestamp: Invalid type 3 expected Double" },
    };
    for (const auto& c : cases) {
        // Made anew for each record, so only the lines of this conversion are searched.
        IpcLogCapture log;
        EXPECT_EQ(mnsConvertJsonObjToEvent(parse(c.record)), nullptr) << c.record;
        bool found = false;
        // The prefix and the reason must stand in the same line; finding them in two different
        // lines does not count. rfind with position 0 tests only the start of the line.
        for (const std::string& line : log.lines())
            found = found
                || (line.rfind("MNS: mnsConvertJsonObjToEvent: ", 0) == 0
                    && line.find(c.logged) != std::string::npos);
        EXPECT_TRUE(found) << c.record << " should log " << c.logged;
    }
    // A "UiBack" needs nothing but its type and time.
    EXPECT_NE(mnsConvertJsonObjToEvent(parse(R"({"EventType":"UiBack","Timestamp":0})")), nullptr);
}

} // namespace
