// Macro files given to the import: current single files and the previous
// generation's single and merged macros.

#include "MnsPlayEnv.h"
#include "MnsTestJson.h"
#include "mns/MnsConvert.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace fs = std::filesystem;

namespace {

// Builds macro files as JSON in memory, runs them through the import, and checks the resulting
// macro or, on failure, the null result and the logged lines. The helpers stack: this one gives
// the root settings of the older format, mergedRoot adds two recordings and the steps that run
// them, and convert serialises the root and hands over the bytes with a path. Expected event times
// are in milliseconds, while step intervals and delays are in seconds. The last test needs a play
// environment, because there the outcome depends on the shortcuts other macros hold.
QJsonObject zq4Root(const QJsonObject& extra = {})
{
    QJsonObject o {
        { "TimeCreated", "20200102T030405" },
        { "LoopType", "TillTime" },
        { "LoopNumber", 2.5 },
        { "LoopTime", 10 },
        { "LoopInterval", 1 },
        { "DonotShowWindowOnFinish", true },
        { "Acceleration", 1.5 },
        { "RestartPlayer", true },
        { "RestartPlayerAfterMinutes", 30 },
    };
    // Inserted after the defaults, so an entry with the same key replaces the default: passing
    // LoopNumber -2.5 overrides 2.5.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

QJsonObject uiEvent(const char* type, double at) { return { { "EventType", type }, { "Timestamp", at } }; }

// A recording of the merged format, as the text "SourceRecordings" holds.
QString recording(const char* name, const QJsonArray& events)
{
    // Each source recording is a JSON text inside a string, not a nested object, so it has to be
    // serialised here before it goes into the array.
    return QString::fromUtf8(
        QJsonDocument(QJsonObject { { "Name", name }, { "Events", events } }).toJson(QJsonDocument::Compact));
}

// Names must match the "Name" of a source recording. Interval and delay are in seconds: an
// interval of 1 moves what follows by 1000 ms.
QJsonObject step(const QStringList& names, double loops, double acceleration, double interval, double delay)
{
    return { { "LoopCount", loops }, { "MacrosToRun", QJsonArray::fromStringList(names) },
        { "Acceleration", acceleration }, { "LoopInterval", interval }, { "DelayNextScript", delay } };
}

// The path matters even though nothing is read from disk: the macro takes its name from it, here
// "Old farm".
std::unique_ptr<MnsMacro> convert(const QJsonObject& root, const QString& path = "/in/Old farm.json")
{
    return mnsConvertMacroFileBytes(QJsonDocument(root).toJson(), path);
}

std::vector<int64_t> times(const MnsMacro& m)
{
    std::vector<int64_t> out;
    for (const auto& e : m.events)
        out.push_back(e->Timestamp);
    return out;
}

// A ends at 1000 and B at 500, so the two can be told apart in the expected times.
QJsonObject mergedRoot(const QJsonArray& steps)
{
    const QJsonArray sources {
        recording("A", { uiEvent("UiBack", 0), uiEvent("UiHome", 1000) }),
        recording("B", { uiEvent("UiBack", 0), uiEvent("UiHome", 500) }),
    };
    return zq4Root({ { "SourceRecordings", sources }, { "MergedMacroConfigurations", steps } });
}

} // namespace

TEST(MnsConvert, AnOldSingleMacroKeepsItsSettingsAndTimesAndRewritesInputMethodTexts)
{
    // Covers all the rewrites at once: start becomes s, end becomes e, del= becomes dl=, enter=
    // becomes en=, and cp=0 is appended.
    QJsonObject ime { { "EventType", "IME" }, { "Msg", "start_hi_end del=0 enter=1" }, { "Timestamp", 7 } };
    std::unique_ptr<MnsMacro> m
        = convert(zq4Root({ { "Events", QJsonArray { uiEvent("UiBack", 5), ime } }, { "Name", "Inner" } }));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->info.name, "Old farm"); // the file's name, never "Name"
    EXPECT_EQ(m->info.creationTime, QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5)));
    EXPECT_EQ(m->info.loopType, 1);
    // Halves round away from zero: 2.5 gives 3 here, and -2.5 gives -3 below.
    EXPECT_EQ(m->info.loopNumber, 3);
    EXPECT_EQ(m->info.loopTime, 10);
    EXPECT_TRUE(m->info.isDoNotShowOnFinish);
    EXPECT_EQ(m->info.acceleration, 1.5);
    EXPECT_TRUE(m->info.isRestartPlayer);
    EXPECT_EQ(m->info.restartPlayerAfterMinutes, 30);
    EXPECT_TRUE(m->info.shortcut.isEmpty());
    EXPECT_EQ(times(*m), (std::vector<int64_t> { 5, 7 }));
    EXPECT_EQ(m->events[1]->record().at("Msg"), "s_hi_e dl=0 en=1 cp=0");

    // An unknown loop type or an unreadable creation time does not fail the import; they become
    // type 0 and an invalid date.
    m = convert(zq4Root({ { "LoopNumber", -2.5 }, { "LoopType", "Other" }, { "TimeCreated", "yesterday" },
        { "Events", QJsonArray {} } }));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->info.loopNumber, -3);
    EXPECT_EQ(m->info.loopType, 0);
    EXPECT_FALSE(m->info.creationTime.isValid());

    boost::json::object out;
    ASSERT_TRUE(
        mnsCheckZq4MacroEvents(boost::json::object { { "EventType", "IME" }, { "Msg", "abc" } }, out));
    EXPECT_EQ(out["Msg"], "abc cp=0");
    // Only the first "start" and the last "end" are shortened; the ones between them are text the
    // user typed and must survive.
    ASSERT_TRUE(mnsCheckZq4MacroEvents(
        boost::json::object { { "EventType", "IME" }, { "Msg", "start start end end" } }, out));
    EXPECT_EQ(out["Msg"], "s start end e cp=0");
}

TEST(MnsConvert, AnOldMergedMacroLaysItsRecordingsEndToEnd)
{
    // A at 0 and 1000, B at 0 and 500, twice as fast, a second between runs,
    // three after the step; the next step starts where that left off (5750).
    std::unique_ptr<MnsMacro> m = convert(mergedRoot({
        step({ "A", "B" }, 1, 2, 1, 3),
        step({ "B" }, 1, 1, 0, 0),
    }));
    ASSERT_NE(m, nullptr);
    // At double speed A lands on 0 and 500. One second later B starts at 1500 and ends at 1750.
    // The interval also follows the last recording of a run, so the next step starts at 1750 +
    // 1000 + 3000 = 5750.
    EXPECT_EQ(times(*m), (std::vector<int64_t> { 0, 500, 1500, 1750, 5750, 6250 }));
    // The result is a plain macro: the steps have been turned into events, and no merge list
    // remains.
    EXPECT_TRUE(m->info.mergeConfigurations.isEmpty());

    // A loop count of 0 or below runs the step no times. That is a valid macro without events, not
    // a failure.
    m = convert(mergedRoot({ step({ "A" }, 0, 1, 0, 0), step({ "A" }, -1, 1, 0, 0) }));
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->events.empty());

    // A merged recording inside, with its own speed.
    QJsonObject inner { { "Name", "Inner" },
        { "MergedMacroConfigurations", QJsonArray { step({ "A" }, 2, 4, 0, 0) } } };
    QJsonObject root = mergedRoot({ step({ "Inner", "B" }, 1, 1, 0, 0) });
    // toArray returns a copy, so the extended array has to be put back into the root.
    QJsonArray sources = root["SourceRecordings"].toArray();
    sources.append(QString::fromUtf8(QJsonDocument(inner).toJson()));
    root["SourceRecordings"] = sources;
    m = convert(root);
    ASSERT_NE(m, nullptr);
    // Inner plays A twice at four times the speed, giving 0, 250, 250, 500; B then follows from
    // 500 at normal speed. Events that share a time stay in playing order.
    EXPECT_EQ(times(*m), (std::vector<int64_t> { 0, 250, 250, 500, 500, 1000 }));
}

TEST(MnsConvert, FilesThatDoNotConvertFailWholeWithTheirReason)
{
    const QJsonObject twoSelves { { "Name", "Loop" },
        { "MergedMacroConfigurations", QJsonArray { step({ "Loop" }, 1, 1, 0, 0) } } };
    // Ping runs Pong and Pong runs Ping, so the loop shows only when the whole chain of names is
    // followed.
    const QJsonObject ping { { "Name", "Ping" },
        { "MergedMacroConfigurations", QJsonArray { step({ "Pong" }, 1, 1, 0, 0) } } };
    const QJsonObject pong { { "Name", "Pong" },
        { "MergedMacroConfigurations", QJsonArray { step({ "Ping" }, 1, 1, 0, 0) } } };
    auto withSources = [](QJsonObject root, const QJsonObject& extra) {
        QJsonArray sources = root["SourceRecordings"].toArray();
        sources.append(QString::fromUtf8(QJsonDocument(extra).toJson()));
        root["SourceRecordings"] = sources;
        return root;
    };
    // The logged text is only a part of the expected line. For the range cases, a delay of 3e6
    // seconds is 3,000,000,000 ms, above 2,147,483,647, and is refused even with no step after it;
    // 1000 ms at speed 1e-7 becomes 1e10 ms.
    const struct {
        const char* what;
        QByteArray bytes;
        const char* logged;
    } cases[] = {
        { "empty", "", "mnsLoadZq4Macro: " },
        { "not JSON", "{ nope", "json value TimeCreated: Not defined" },
        { "Client event",
            QJsonDocument(
                zq4Root({ { "Events", QJsonArray { uiEvent("UiBack", 0), uiEvent("Client", 1) } } }))
                .toJson(),
            "Invalid EventType: Client" },
        { "event not an object", QJsonDocument(zq4Root({ { "Events", QJsonArray { 5 } } })).toJson(),
            "Invalid type 2 for Events" },
        { "SourceRecordings missing",
            QJsonDocument(zq4Root({ { "MergedMacroConfigurations", QJsonArray {} } })).toJson(),
            "Not a valid merged macro: SourceRecordings source recording is missing" },
        { "unknown recording", QJsonDocument(mergedRoot({ step({ "C" }, 1, 1, 0, 0) })).toJson(),
            "json value Events: Not defined" },
        { "runs itself",
            QJsonDocument(withSources(mergedRoot({ step({ "Loop" }, 1, 1, 0, 0) }), twoSelves)).toJson(),
            "recording Loop runs itself" },
        { "runs itself through another",
            QJsonDocument(withSources(withSources(mergedRoot({ step({ "Ping" }, 1, 1, 0, 0) }), ping), pong))
                .toJson(),
            "runs itself" },
        { "acceleration 0", QJsonDocument(mergedRoot({ step({ "A" }, 1, 0, 0, 0) })).toJson(),
            "Acceleration 0 is not above 0" },
        { "root acceleration below 0",
            QJsonDocument(zq4Root({ { "Acceleration", -1 }, { "Events", QJsonArray {} } })).toJson(),
            "is not above 0" },
        { "offset past 32 bits", QJsonDocument(mergedRoot({ step({ "A" }, 1, 1, 0, 3e6) })).toJson(),
            "past the 32-bit millisecond range" },
        { "time past 32 bits", QJsonDocument(mergedRoot({ step({ "A" }, 1, 1e-7, 0, 0) })).toJson(),
            "past the 32-bit millisecond range" },
        { "the folder's own metadata", R"({"MacroSchemaVersion":3,"Macros":[],"Organization":[]})",
            "json value CreationTime: Not defined" },
    };
    for (const auto& c : cases) {
        // A new capture for each case, so a line logged by an earlier case cannot satisfy this
        // one.
        IpcLogCapture log;
        EXPECT_EQ(mnsConvertMacroFileBytes(c.bytes, "/in/x.json"), nullptr) << c.what;
        EXPECT_TRUE(log.contains(c.logged)) << c.what;
        EXPECT_TRUE(log.contains("Failed to parse macro file /in/x.json")) << c.what;
    }
    EXPECT_EQ(mnsConvertAllMacroFileVersions("/nonexistent/dir/x.json"), nullptr);
}

TEST(MnsConvert, ACurrentFileKeepsItsShortcutOnlyWhenNoOtherMacroUsesIt)
{
    MnsPlayEnv env;
    MnsMacroInfoPtr taken = env.addMacro("Taken", std::vector<std::pair<int, int>> { { 0, 0 } });
    taken->shortcut = "Ctrl + F1";
    // The shortcut was set directly on the shared info, so the change is announced before the
    // import looks for shortcuts in use.
    env.settingsChanged(taken);

    MnsMacroInfo info;
    info.shortcut = "Ctrl + F2";
    info.loopNumber = 4;
    // Starting from a written record gives the root the fields of the current format. "Name" is
    // then removed, as the file name supplies it.
    QJsonObject root = mnsTestQt(info.record());
    root.remove("Name");
    root["Events"] = QJsonArray { uiEvent("UiHome", 12) };
    root["MacroSchemaVersion"] = QJsonValue(); // any value, null too, marks the current format
    const fs::path dir = kboTestMakeDir("in");
    mnsTestWrite(dir / "Farm.v2.json", QJsonDocument(root).toJson().toStdString());

    std::unique_ptr<MnsMacro> m = mnsConvertAllMacroFileVersions((dir / "Farm.v2.json").string());
    ASSERT_NE(m, nullptr);
    // Only the last extension is cut off, so a dot within the name stays.
    EXPECT_EQ(m->info.name, "Farm.v2");
    EXPECT_EQ(m->info.shortcut, "Ctrl + F2");
    EXPECT_EQ(m->info.loopNumber, 4);
    EXPECT_EQ(times(*m), (std::vector<int64_t> { 12 }));

    // A shortcut already in use is dropped, and the rest of the macro is still imported.
    root["Shortcut"] = "Ctrl + F1";
    m = convert(root);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->info.shortcut.isEmpty());

    // "Events" is required: without it the same root gives no macro at all.
    root.remove("Events");
    EXPECT_EQ(convert(root), nullptr);
}
