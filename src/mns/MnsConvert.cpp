/*
 * Turns the bytes of a macro file into a macro record with its events, for the current file format
 * and the previous one. A file is read whole, parsed as JSON and sent down one of two paths by
 * whether it has a MacroSchemaVersion field. In the previous format a plain macro's events are
 * converted one by one, while a merged macro is flattened: its recordings are collected by name,
 * then laid end to end on one running millisecond offset. A failure at any step gives null, so a
 * caller never gets a partly filled macro.
 */
#include "mns/MnsConvert.h"

#include "mns/MnsFile.h"
#include "mns/MnsGlobals.h"
#include "mns/MnsJson.h"
#include "mns/MnsMacroViewModel.h"
#include "mns/MnsQtText.h"
#include "mns/MnsStore.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace {

using mnsjson::asObject;
using mnsjson::asString;
using mnsjson::readArray;
using mnsjson::readBool;
using mnsjson::readDouble;
using mnsjson::readInt;
using mnsjson::readString;

// The quoted T is a literal: 20240131T093000 reads as 31 January 2024, 09:30:00.
constexpr const char* kZq4TimeFormat = "yyyyMMdd'T'HHmmss";

// A merged macro's layout stops after this many recording runs: loops of
// recordings without events would otherwise spin for as long as the counts say.
constexpr int64_t kZq4MaxRecordingRuns = 1'000'000;
// Merged recordings nest no deeper than this (the walk is recursive).
constexpr size_t kZq4MaxNesting = 64;

bool zq4InIntRange(double v)
{
    // Converting a double outside the range of int is undefined behaviour, so times are checked
    // here before each cast. NaN and infinity fail as well.
    return std::isfinite(v) && v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
}

// True when some other macro of the list already has exactly this shortcut.
bool convertShortcutInUse(const QString& shortcut)
{
    if (shortcut.isEmpty())
        return false;
    const std::shared_ptr<MnsMacroViewModel> list = mnsMacroList();
    if (!list)
        return false;
    // The shared pointer keeps the snapshot's rows alive for the whole walk.
    const std::shared_ptr<const MnsMacroSnapshot> snap = list->snapshot();
    for (const MnsMacroSnapshot::Row& row : snap->rows)
        if (!row.isFolder && row.info && row.info->shortcut == shortcut)
            return true;
    return false;
}

QString zq4ReplaceLast(QString text, const QString& word, const QString& with)
{
    // Only the last occurrence changes, and a text without the word comes back as it was.
    const int at = text.lastIndexOf(word);
    return at < 0 ? text : text.replace(at, word.size(), with);
}

// The unify of a merged macro of the previous format: its steps name the
// recordings carried in the file, which are laid end to end.
struct Zq4Unify {
    // Keyed by each recording's own Name, the same text the MacrosToRun steps use.
    std::map<QString, boost::json::object> recordings;
    MnsMacro& macro;
    std::set<QString> expanding; // merged recordings being laid out
    // Counts every name run in the whole layout, nested ones included, and is never reset.
    int64_t runs = 0;

    bool addSeconds(int& offset, double seconds, const char* key)
    {
        // Seconds become milliseconds on top of the offset, with fractions cut: offset 1500 and
        // 0.25 seconds give 1750. On failure the offset stays unchanged.
        const double next = std::trunc(seconds * 1000 + offset);
        if (!zq4InIntRange(next)) {
            XLOGE(XLOG_MOD_MNS, "{}: {} {} takes the macro past the 32-bit millisecond range", __func__, key,
                seconds);
            return false;
        }
        offset = static_cast<int>(next);
        return true;
    }

    // Walks the configurations in order, running each one's names LoopCount times; a count of 0 or
    // less lays out nothing. The offset is shared with nested calls, so each recording starts
    // where the one before left off. Example: LoopCount 2, one recording whose last event is at
    // 300, Acceleration 1, LoopInterval 1 and DelayNextScript 2. The first pass moves the offset
    // to 300, 1300 and 3300, so the second pass puts that last event at 3600.
    bool mnsUnifyZq4MergeMacroEvents(const boost::json::object& merged, int& offset)
    {
        const boost::json::array* configurations = nullptr;
        if (!readArray(merged, "MergedMacroConfigurations", configurations, XJSON_HERE(XLOG_MOD_MNS)))
            return false;
        for (const boost::json::value& value : *configurations) {
            const boost::json::object& config = asObject(value);
            int count = 0;
            if (!readInt(config, "LoopCount", count, XJSON_HERE(XLOG_MOD_MNS)))
                return false;
            for (int k = 0; k < count; ++k) {
                const boost::json::array* names = nullptr;
                if (!readArray(config, "MacrosToRun", names, XJSON_HERE(XLOG_MOD_MNS)))
                    return false;
                for (const boost::json::value& nameValue : *names) {
                    if (++runs > kZq4MaxRecordingRuns) {
                        XLOGE(
                            XLOG_MOD_MNS, "{}: more than {} recording runs", __func__, kZq4MaxRecordingRuns);
                        return false;
                    }
                    static const boost::json::object unknown;
                    const QString name = asString(nameValue);
                    const auto it = recordings.find(name);
                    // A name with no recording stands for an empty record and so takes the
                    // single-recording branch below.
                    const boost::json::object& recording = it == recordings.end() ? unknown : it->second;
                    if (!recording.contains("MergedMacroConfigurations")) {
                        double acceleration = 0;
                        if (!readDouble(config, "Acceleration", acceleration, XJSON_HERE(XLOG_MOD_MNS)))
                            return false;
                        if (!mnsUnifyZq4SingleMacroEvents(recording, acceleration, offset))
                            return false;
                    } else {
                        // Checked before the insert, so 64 merged recordings may be open at once
                        // and a 65th is refused. A nested recording is timed by its own
                        // configurations; the outer Acceleration is not read for it.
                        if (expanding.size() >= kZq4MaxNesting) {
                            XLOGE(
                                XLOG_MOD_MNS, "{}: recordings nest deeper than {}", __func__, kZq4MaxNesting);
                            return false;
                        }
                        // The set holds the recordings open on the current path, so A running B
                        // running A fails here. The nesting limit would not catch such a loop,
                        // because inserting a repeated name does not make the set grow.
                        if (!expanding.insert(name).second) {
                            XLOGE(XLOG_MOD_MNS, "{}: recording {} runs itself", __func__,
                                xlogEscape(name.toStdString()));
                            return false;
                        }
                        if (!mnsUnifyZq4MergeMacroEvents(recording, offset))
                            return false;
                        // Taking the name out again lets the same recording run later, for
                        // instance on the next loop pass; only running inside itself is refused.
                        expanding.erase(name);
                    }
                    // The interval follows every name, the last of a pass included;
                    // DelayNextScript is then added once per pass.
                    double interval = 0;
                    if (!readDouble(config, "LoopInterval", interval, XJSON_HERE(XLOG_MOD_MNS))
                        || !addSeconds(offset, interval, "LoopInterval"))
                        return false;
                }
                double delay = 0;
                if (!readDouble(config, "DelayNextScript", delay, XJSON_HERE(XLOG_MOD_MNS))
                    || !addSeconds(offset, delay, "DelayNextScript"))
                    return false;
            }
        }
        return true;
    }

    // Appends one recording's events to the macro, moved to the running offset and sped up by the
    // acceleration. Afterwards the offset stands at the last event appended, and the next interval
    // counts from there.
    bool mnsUnifyZq4SingleMacroEvents(const boost::json::object& recording, double acceleration, int& offset)
    {
        const boost::json::array* events = nullptr;
        if (!readArray(recording, "Events", events, XJSON_HERE(XLOG_MOD_MNS)))
            return false;
        // The timestamps are divided by this value, so zero must not get through. NaN needs the
        // isfinite test, since comparing it with 0 is always false.
        if (!std::isfinite(acceleration) || acceleration <= 0) {
            XLOGE(XLOG_MOD_MNS, "{}: Acceleration {} is not above 0", __func__, acceleration);
            return false;
        }
        for (const boost::json::value& value : *events) {
            boost::json::object record;
            double t = 0;
            if (!mnsCheckZq4MacroEvents(value, record)
                || !readDouble(record, "Timestamp", t, XJSON_HERE(XLOG_MOD_MNS)))
                return false;
            // With an offset of 500 and an acceleration of 2, a timestamp of 1000 lands at 1000 /
            // 2 + 500 = 1000.
            const double at = std::trunc(t / acceleration + offset);
            if (!zq4InIntRange(at)) {
                XLOGE(XLOG_MOD_MNS, "{}: Timestamp {} is past the 32-bit millisecond range", __func__, t);
                return false;
            }
            // The new time goes into the copy made by mnsCheckZq4MacroEvents. The stored recording
            // keeps its original times, which a later run of it needs.
            record["Timestamp"] = static_cast<int>(at);
            std::unique_ptr<MnsInputEvent> event = mnsConvertJsonObjToEvent(record);
            if (!event)
                return false;
            // The limit covers the whole merged macro, not one recording, and is tested before the
            // event is added.
            if (macro.events.size() >= MNS_MAX_LAID_OUT_EVENTS) {
                XLOGE(XLOG_MOD_MNS, "{}: more than {} events", __func__, MNS_MAX_LAID_OUT_EVENTS);
                return false;
            }
            macro.events.push_back(std::move(event));
        }
        if (!macro.events.empty())
            offset = static_cast<int>(macro.events.back()->Timestamp);
        return true;
    }
};

// A current single file: its record, less a shortcut another macro has.
std::unique_ptr<MnsMacro> convertCurrentFile(const boost::json::object& root)
{
    std::unique_ptr<MnsMacroInfo> info = mnsConvertJsonObjToMacroInfo(root);
    if (!info)
        return nullptr;
    auto macro = std::make_unique<MnsMacro>();
    macro->info = std::move(*info);
    macro->info.mergeConfigurations.clear(); // exported macros are plain
    // The imported macro gives way: it loses its shortcut and the macro already in the list keeps
    // its own.
    if (convertShortcutInUse(macro->info.shortcut))
        macro->info.shortcut.clear();
    const boost::json::array* events = nullptr;
    if (!readArray(root, "Events", events, XJSON_HERE(XLOG_MOD_MNS)))
        return nullptr;
    for (const boost::json::value& value : *events) {
        // One event that cannot be converted fails the whole file.
        std::unique_ptr<MnsInputEvent> event = mnsConvertJsonObjToEvent(asObject(value));
        if (!event)
            return nullptr;
        macro->events.push_back(std::move(event));
    }
    return macro;
}

} // namespace

// Copies one event of the previous format into out and rewrites its input-method text to the
// current form; other event types pass through unchanged. The source value is never altered. On
// false, out may already hold the copy and must not be used.
bool mnsCheckZq4MacroEvents(const boost::json::value& value, boost::json::object& out)
{
    if (!value.is_object()) {
        XLOGE(XLOG_MOD_MNS, "Invalid type {} for Events", xjsonTypeNumber(&value));
        return false;
    }
    out = value.get_object();
    QString type;
    if (!readString(out, "EventType", type, XJSON_HERE(XLOG_MOD_MNS)))
        return false;
    // One such event makes the whole file fail, as both callers stop at the first false.
    if (type == QLatin1String("Client")) {
        XLOGE(XLOG_MOD_MNS, "Invalid EventType: Client");
        return false;
    }
    if (type == QLatin1String("IME")) {
        QString msg;
        if (!readString(out, "Msg", msg, XJSON_HERE(XLOG_MOD_MNS)))
            return false;
        // The first "start" is shortened but the last "end", "del" and "enter", so earlier uses of
        // those three words stay. For instance "start=0 end=5 del=1" becomes "s=0 e=5 dl=1 cp=0".
        const int start = msg.indexOf(QLatin1String("start"));
        if (start >= 0)
            msg.replace(start, 5, QLatin1String("s"));
        msg = zq4ReplaceLast(msg, "end", "e");
        msg = zq4ReplaceLast(msg, "del", "dl");
        msg = zq4ReplaceLast(msg, "enter", "en");
        msg += QLatin1String(" cp=0");
        out["Msg"] = mnsU8(msg);
    }
    return true;
}

std::unique_ptr<MnsMacro> mnsLoadZq4Macro(const boost::json::object& root)
{
    auto macro = std::make_unique<MnsMacro>();
    MnsMacroInfo& info = macro->info;
    QString created;
    QString loopType;
    double acceleration = 0;
    // The reads stop at the first one that fails, and the macro is dropped with whatever was
    // filled so far.
    if (!readString(root, "TimeCreated", created, XJSON_HERE(XLOG_MOD_MNS))
        || !readString(root, "LoopType", loopType, XJSON_HERE(XLOG_MOD_MNS))
        || !readInt(root, "LoopNumber", info.loopNumber, XJSON_HERE(XLOG_MOD_MNS))
        || !readInt(root, "LoopTime", info.loopTime, XJSON_HERE(XLOG_MOD_MNS))
        || !readInt(root, "LoopInterval", info.loopInterval, XJSON_HERE(XLOG_MOD_MNS))
        || !readBool(root, "DonotShowWindowOnFinish", info.isDoNotShowOnFinish, XJSON_HERE(XLOG_MOD_MNS))
        || !readDouble(root, "Acceleration", acceleration, XJSON_HERE(XLOG_MOD_MNS))
        || !readBool(root, "RestartPlayer", info.isRestartPlayer, XJSON_HERE(XLOG_MOD_MNS))
        || !readInt(
            root, "RestartPlayerAfterMinutes", info.restartPlayerAfterMinutes, XJSON_HERE(XLOG_MOD_MNS)))
        return nullptr;
    if (!std::isfinite(acceleration) || acceleration <= 0) {
        XLOGE(XLOG_MOD_MNS, "{}: Acceleration {} is not above 0", __func__, acceleration);
        return nullptr;
    }
    // A text that does not fit the format gives an invalid date, which does not fail the load.
    info.creationTime = QDateTime::fromString(created, kZq4TimeFormat);
    // Any loop type other than these two words, unknown ones included, becomes 0.
    info.loopType = loopType == QLatin1String("TillTime") ? 1
        : loopType == QLatin1String("UntilStopped")       ? 2
                                                          : 0;
    info.acceleration = acceleration;

    // A plain macro keeps its timestamps as written, and its acceleration is only stored in the
    // record. In a merged macro the acceleration of each configuration is worked into the
    // timestamps themselves.
    if (!root.contains("MergedMacroConfigurations")) {
        const boost::json::array* events = nullptr;
        if (!readArray(root, "Events", events, XJSON_HERE(XLOG_MOD_MNS)))
            return nullptr;
        for (const boost::json::value& value : *events) {
            boost::json::object record;
            if (!mnsCheckZq4MacroEvents(value, record))
                return nullptr;
            std::unique_ptr<MnsInputEvent> event = mnsConvertJsonObjToEvent(record);
            if (!event)
                return nullptr;
            macro->events.push_back(std::move(event));
        }
        return macro;
    }

    if (!root.contains("SourceRecordings")) {
        XLOGE(XLOG_MOD_MNS, "Not a valid merged macro: SourceRecordings source recording is missing");
        return nullptr;
    }
    const boost::json::array* sources = nullptr;
    if (!readArray(root, "SourceRecordings", sources, XJSON_HERE(XLOG_MOD_MNS)))
        return nullptr;
    // The unify holds a reference to the macro and appends straight to its events, so the macro
    // must outlive it.
    Zq4Unify unify { {}, *macro, {}, 0 };
    for (const boost::json::value& source : *sources) {
        // Each recording is a file's text of its own; not one: an empty record.
        boost::json::value parsed;
        if (source.is_string())
            mnsFileParse(source.get_string(), parsed);
        boost::json::object recording = asObject(parsed);
        QString name;
        if (!readString(recording, "Name", name, XJSON_HERE(XLOG_MOD_MNS)))
            return nullptr;
        // The name was read before this line, as the move leaves the local recording without its
        // contents.
        unify.recordings[name] = std::move(recording); // a later one of the same name wins
    }
    // The file's root is the outermost merged macro, and its layout starts at 0 milliseconds.
    int offset = 0;
    if (!unify.mnsUnifyZq4MergeMacroEvents(root, offset))
        return nullptr;
    return macro;
}

std::unique_ptr<MnsMacro> mnsConvertMacroFileBytes(const QByteArray& bytes, const QString& path)
{
    // Not JSON, or not an object: an empty object, which fails as an old file.
    boost::json::value doc;
    mnsFileParse(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), doc);
    // The root may refer into doc, so doc has to live until the conversion is done.
    const boost::json::object& root = asObject(doc);
    std::unique_ptr<MnsMacro> macro
        = root.contains("MacroSchemaVersion") ? convertCurrentFile(root) : mnsLoadZq4Macro(root);
    if (!macro) {
        XLOGE(XLOG_MOD_MNS, "Failed to parse macro file {}", xlogEscape(path.toStdString()));
        return nullptr;
    }
    // The name comes from the file, whatever the record says, and only the last extension is cut:
    // "Daily.v2.json" gives "Daily.v2".
    macro->info.name = QFileInfo(path).completeBaseName();
    return macro;
}

std::unique_ptr<MnsMacro> mnsConvertAllMacroFileVersions(const std::string& pathUtf8)
{
    const QString path = QString::fromStdString(pathUtf8);
    QByteArray bytes;
    // A file that cannot be read gives null, as one that cannot be parsed does. The path goes
    // along below because the macro is named after it.
    if (mnsReadFileWhole(pathUtf8, bytes, __func__) != 0)
        return nullptr;
    return mnsConvertMacroFileBytes(bytes, path);
}
