/*
 * Turns the settings of a macro and the steps of a merged macro into JSON records and back. The
 * two record() methods write whatever the fields hold; the two convert functions give up with null
 * at the first required key that does not read, then limit the loop count and the acceleration.
 * Both directions share the loop type words and the time format, so a key or word changed on one
 * side must be changed on the other.
 */
#include "mns/MnsMacroInfo.h"

#include "mns/MnsJson.h"
#include "mns/MnsQtText.h"
#include "xpl/Xlog.h"

#include <cmath>

namespace {

// The position of a word is its loopType value, so the order is fixed: "TillTime" is 1. The bound
// 2 in record() and the bound 3 in the reading loop follow the length of this table.
constexpr const char* kLoopTypes[] = { "TillLoopNumber", "TillTime", "UntilStopped" };
// The quotes make Qt take the T as a plain letter. Writing and reading both use this format, so a
// written time reads back.
constexpr const char* kCreationTimeFormat = "yyyyMMdd'T'HHmmss";

// Loop counts above what the windows take read as their limit.
int clampLoopCount(int count, const char* key, const char* function)
{
    // Only the upper end is limited: 100000 becomes 99999, while 0 and negative counts pass
    // unchanged.
    if (count <= MNS_MAX_LOOP_COUNT)
        return count;
    XLOGW(XLOG_MOD_MNS, "{}: {} {} read as {}", function, key, count, MNS_MAX_LOOP_COUNT);
    return MNS_MAX_LOOP_COUNT;
}

// Playback divides every time by the acceleration: only a finite number above
// 0 makes sense; anything else plays at normal speed.
double checkedAcceleration(double value, const char* function)
{
    // The sign test alone would let infinity through, and that would turn every divided time into
    // 0.
    if (std::isfinite(value) && value > 0)
        return value;
    XLOGW(XLOG_MOD_MNS, "{}: Acceleration {} read as 1.0", function, value);
    return 1.0;
}

} // namespace

QString mnsFormatCreationTime(const QDateTime& time) { return time.toString(kCreationTimeFormat); }

boost::json::object MnsMergeConfigration::record() const
{
    boost::json::array names;
    for (const QString& name : macrosToRun)
        names.emplace_back(mnsU8(name));
    return { { "MacrosToRun", std::move(names) }, { "LoopIterations", loopIterations },
        { "LoopInterval", loopInterval }, { "DelayNextScript", delayNextScript },
        { "Acceleration", acceleration } };
}

boost::json::object MnsMacroInfo::record() const
{
    boost::json::array merges;
    for (const MnsMergeConfigrationPtr& m : mergeConfigurations)
        merges.emplace_back(m->record());
    // Some keys differ from their fields: loopNumber goes out as "LoopIterations", loopTime as
    // "LoopDuration". isPlayOnStart has no key here; populate derives it from the start-up
    // setting. A loopType outside 0 to 2 is written as "TillLoopNumber" instead of indexing past
    // the table.
    return { { "Name", mnsU8(name) }, { "Shortcut", mnsU8(shortcut) },
        { "CreationTime", mnsU8(mnsFormatCreationTime(creationTime)) },
        { "LoopType", kLoopTypes[loopType >= 0 && loopType <= 2 ? loopType : 0] },
        { "LoopIterations", loopNumber }, { "LoopDuration", loopTime }, { "LoopInterval", loopInterval },
        { "Acceleration", acceleration }, { "DoNotShowWindowOnFinish", isDoNotShowOnFinish },
        { "RestartPlayer", isRestartPlayer }, { "RestartPlayerAfterMinutes", restartPlayerAfterMinutes },
        { "StopOnHomeScreen", stopOnHome }, { "MergeConfigurations", std::move(merges) } };
}

std::unique_ptr<MnsMergeConfigration> mnsConvertJsonObjToMergeConfigration(const boost::json::object& record)
{
    using namespace mnsjson;
    auto m = std::make_unique<MnsMergeConfigration>();
    const boost::json::array* names = nullptr;
    // The chain stops at the first key that fails. names points into record, so it may be used
    // only while record lives.
    if (!readInt(record, "LoopIterations", m->loopIterations, XJSON_HERE(XLOG_MOD_MNS))
        || !readInt(record, "LoopInterval", m->loopInterval, XJSON_HERE(XLOG_MOD_MNS))
        || !readInt(record, "DelayNextScript", m->delayNextScript, XJSON_HERE(XLOG_MOD_MNS))
        || !readDouble(record, "Acceleration", m->acceleration, XJSON_HERE(XLOG_MOD_MNS))
        || !readArray(record, "MacrosToRun", names, XJSON_HERE(XLOG_MOD_MNS)))
        return nullptr;
    m->loopIterations = clampLoopCount(m->loopIterations, "LoopIterations", __func__);
    m->acceleration = checkedAcceleration(m->acceleration, __func__);
    for (const boost::json::value& v : *names)
        m->macrosToRun.append(asString(v)); // not a string: an empty name
    return m;
}

std::unique_ptr<MnsMacroInfo> mnsConvertJsonObjToMacroInfo(const boost::json::object& record)
{
    using namespace mnsjson;
    auto info = std::make_unique<MnsMacroInfo>();
    QString creationTime;
    QString loopType;
    if (!readString(record, "CreationTime", creationTime, XJSON_HERE(XLOG_MOD_MNS))
        || !readString(record, "LoopType", loopType, XJSON_HERE(XLOG_MOD_MNS)))
        return nullptr;
    // A text that does not fit the format does not reject the macro: Qt gives an invalid time,
    // which is written back as an empty text.
    info->creationTime = QDateTime::fromString(creationTime, kCreationTimeFormat);
    info->loopType = 0;
    for (int t = 0; t < 3; ++t)
        if (loopType == QLatin1String(kLoopTypes[t]))
            info->loopType = t;
    // "Shortcut" and "Name" may be absent, but never null nor of another type.
    if (record.contains("Shortcut")
        && !readString(record, "Shortcut", info->shortcut, XJSON_HERE(XLOG_MOD_MNS)))
        return nullptr;
    if (record.contains("Name") && !readString(record, "Name", info->name, XJSON_HERE(XLOG_MOD_MNS)))
        return nullptr;
    // "StopOnHomeScreen" alone may be missing here; the field then keeps its default, false.
    if (!readInt(record, "LoopIterations", info->loopNumber, XJSON_HERE(XLOG_MOD_MNS))
        || !readInt(record, "LoopDuration", info->loopTime, XJSON_HERE(XLOG_MOD_MNS))
        || !readInt(record, "LoopInterval", info->loopInterval, XJSON_HERE(XLOG_MOD_MNS))
        || !readDouble(record, "Acceleration", info->acceleration, XJSON_HERE(XLOG_MOD_MNS))
        || !readBool(record, "DoNotShowWindowOnFinish", info->isDoNotShowOnFinish, XJSON_HERE(XLOG_MOD_MNS))
        || !readBool(record, "RestartPlayer", info->isRestartPlayer, XJSON_HERE(XLOG_MOD_MNS))
        || !readInt(
            record, "RestartPlayerAfterMinutes", info->restartPlayerAfterMinutes, XJSON_HERE(XLOG_MOD_MNS))
        || !readBool(
            record, "StopOnHomeScreen", info->stopOnHome, XJSON_HERE(XLOG_MOD_MNS), XjsonNeed::Optional))
        return nullptr;
    info->loopNumber = clampLoopCount(info->loopNumber, "LoopIterations", __func__);
    info->acceleration = checkedAcceleration(info->acceleration, __func__);
    // Without the key the list stays empty, which marks a plain macro. One step that does not read
    // rejects the whole macro, so a merged macro is not loaded with a step missing.
    if (record.contains("MergeConfigurations")) {
        const boost::json::array* merges = nullptr;
        if (!readArray(record, "MergeConfigurations", merges, XJSON_HERE(XLOG_MOD_MNS)))
            return nullptr;
        for (const boost::json::value& v : *merges) {
            std::unique_ptr<MnsMergeConfigration> m = mnsConvertJsonObjToMergeConfigration(asObject(v));
            if (!m)
                return nullptr;
            info->mergeConfigurations.append(MnsMergeConfigrationPtr(std::move(m)));
        }
    }
    return info;
}
