#include "MnsTestJson.h"
#include "mns/MnsEvent.h"
#include "mns/MnsFile.h"
#include "ui/keys/UiKeyCodes.h"
#include "xpl/Xerr.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string readSample(const char* name)
{
    std::ifstream in(std::string(KBO_SOURCE_DIR) + "/src/mns/test/data/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string roundTrip(const std::string& bytes)
{
    boost::json::value v;
    EXPECT_EQ(mnsFileParse(bytes, v), 0);
    return mnsFileBytes(v);
}

std::string qtBytes(const QJsonValue& v)
{
    const QJsonDocument doc = v.isArray() ? QJsonDocument(v.toArray()) : QJsonDocument(v.toObject());
    return doc.toJson(QJsonDocument::Indented).toStdString();
}

} // namespace

// Files the player wrote when a macro was recorded and played (the events,
// the macro list with an empty merge list, the activity log) read and
// written again come back byte for byte.
TEST(MnsFile, RecordedFilesComeBackByteForByte)
{
    for (const char* name : { "recorded-events.json", "recorded-metadata.json", "recorded-logs.json" }) {
        const std::string bytes = readSample(name);
        ASSERT_FALSE(bytes.empty()) << name;
        EXPECT_EQ(roundTrip(bytes), bytes) << name;
    }
}

// Every kind of event as the events file writes it, numbers of every form
// among them, comes back byte for byte.
TEST(MnsFile, EveryEventKindComesBackByteForByte)
{
    MnsEventList events;
    events.push_back(std::make_unique<MnsKeyEvent>(uiKeyNameToCode("OemPlus"), 1));
    events.push_back(std::make_unique<MnsKeyEvent>(uiKeyNameToCode("GamepadA.2"), 2));
    for (const double x : { 45.3125, 100.0 / 3, 1e-7, 0.0001, 99.99999999999999, 0.0, -0.0, 50.0 })
        events.push_back(std::make_unique<MnsMouseEvent>(3, x, 100 - x, -120));
    events.push_back(std::make_unique<MnsImeEvent>("h\xc3\xa9llo \"q\" \\ /\t\x01"));
    events.push_back(std::make_unique<MnsUiEvent>("UiBack"));
    events.push_back(std::make_unique<MnsUiVolumeSetEvent>(true, 7, 15));
    auto pad = std::make_unique<MnsGamepadAnalogEvent>();
    pad->leftStickX = -32768;
    pad->rightStickY = 32767;
    events.push_back(std::move(pad));
    QJsonArray records;
    int64_t time = 0;
    for (const auto& e : events) {
        e->Timestamp = time;
        time = time * 7 + 2147483;
        records.append(mnsTestQt(e->record()));
    }
    const std::string bytes = qtBytes(QJsonObject { { "Events", records } });
    EXPECT_EQ(roundTrip(bytes), bytes);
}

// Numbers, strings and key order laid out as the files always had them.
TEST(MnsFile, ValuesAreLaidOutAsTheFilesHaveThem)
{
    const double doubles[] = { 0.1, 1e-7, 1e-5, 1.2345e-5, 0.0001, 0.00012345, 1.5, 45.3125,
        33.33333333333333, 1e15, 9007199254740992.0, 9007199254740994.0, 1e16 + 2, 123456789012345678.0, 1e19,
        1.8e19, 1e20, 1.5e20, 1e21, -2.5e-10, -9.2233720368547758e18, 5e-324, 1.7976931348623157e308, -0.0,
        2147483648.0, 1234567.125 };
    QJsonArray qt;
    boost::json::array ours;
    for (const double d : doubles) {
        qt.append(d);
        ours.emplace_back(d);
    }
    for (const int64_t i : { int64_t { 0 }, int64_t { -3 }, int64_t { 2147483647 }, int64_t { 1 } << 40 }) {
        qt.append(static_cast<qint64>(i));
        ours.emplace_back(i);
    }
    qt.append(true);
    ours.emplace_back(true);
    qt.append(QJsonValue());
    ours.emplace_back(nullptr);
    qt.append(QJsonArray());
    ours.emplace_back(boost::json::array());
    qt.append(QJsonObject());
    ours.emplace_back(boost::json::object());
    std::string text = "q\"b\\/\x7f \xc3\xa9 \xe2\x80\xa8";
    for (char c = 1; c < 0x20; ++c)
        text += c;
    qt.append(QString::fromStdString(text));
    ours.emplace_back(text);
    // Members in key order, whatever order they were made in.
    qt.append(QJsonObject { { "z", 1 }, { "a", 2 }, { "B", 3 }, { "_", 4 } });
    ours.emplace_back(boost::json::object { { "z", 1 }, { "a", 2 }, { "B", 3 }, { "_", 4 } });
    EXPECT_EQ(mnsFileBytes(ours), qtBytes(qt));
}

// Values a file cannot hold are null; bytes that are not one value are refused.
TEST(MnsFile, NoNumberAndNoDocument)
{
    const boost::json::array odd { std::numeric_limits<double>::infinity(), std::nan("") };
    EXPECT_EQ(mnsFileBytes(odd), "[\n    null,\n    null\n]\n");
    for (const char* bytes : { "", "{", "{\"Events\": [1,]}", "[] []" }) {
        boost::json::value v = 1;
        EXPECT_EQ(mnsFileParse(bytes, v), XERR_INVAL) << bytes;
        EXPECT_TRUE(v.is_null()) << bytes;
    }
}

// What the files have always been read with beyond strict JSON, and the
// numbers they never held.
TEST(MnsFile, LenientBytesAreReadAndNumbersOutOfRangeRefused)
{
    const std::string deep = std::string(1024, '[') + std::string(1024, ']');
    const struct {
        const char* what;
        std::string bytes;
        const char* value; // compact, or null when refused
    } cases[] = {
        { "byte order mark", "\xEF\xBB\xBF{\"a\": 1}", R"({"a":1})" },
        { "raw control characters", "{\"a\": \"x\ty\x01\"}", R"({"a":"x\ty\u0001"})" },
        { "lone surrogates", R"({"a": "\ud800-\udc00-\ud83d\ude00-\\ud800"})",
            "{\"a\":\"?-?-\xF0\x9F\x98\x80-\\\\ud800\"}" },
        { "an escaped quote before a tab", "{\"a\": \"\\\"\t\"}", R"({"a":"\"\t"})" },
        { "1e400", R"({"a": 1e400})", nullptr },
        { "-1e400", R"({"a": -1e400})", nullptr },
        { "1e-400", R"({"a": 1e-400})", nullptr },
        { "broken UTF-8", "{\"a\": \"\xff\"}", nullptr },
        { "a surrogate in UTF-8", "{\"a\": \"\xed\xa0\x80\"}", nullptr },
        { "a byte order mark inside", "{\xEF\xBB\xBF\"a\": 1}", nullptr },
        { "a control character outside strings", "{\"a\":\x01 1}", nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        boost::json::value v;
        const int rc = mnsFileParse(c.bytes, v);
        if (c.value) {
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(boost::json::serialize(v), c.value);
        } else {
            EXPECT_EQ(rc, XERR_INVAL);
            EXPECT_TRUE(v.is_null());
        }
    }
    boost::json::value v;
    EXPECT_EQ(mnsFileParse(deep, v), 0); // nesting: 1024 levels, not one more
    EXPECT_EQ(mnsFileParse("[" + deep + "]", v), XERR_INVAL);
    ASSERT_EQ(mnsFileParse("[4.9e-324, 1.7976931348623157e308]", v), 0); // the least and the largest double
    EXPECT_EQ(v.at(0).as_double(), std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(v.at(1).as_double(), std::numeric_limits<double>::max());
}
