// Fuzz target: the macro folder's files as another instance, an older
// version or a hand edit may leave them, any bytes.
//
// The same input goes to the four readers: as one event record, as an
// events file, as "MetaData.json" and as a schedule file. An accepted event is written and must
// read back to the same record. An accepted metadata file is put into a
// macro list as the loader does (rows, folder tree, the macros' merge steps)
// and its walks run: the merge candidates of every row, and the layout and
// the cache of every merged macro over a folder without events files, which
// must end however the steps name each other. The import's converter reads
// the same bytes as a macro file of either format. A crash found here becomes a
// must end however the steps name each other. The schedules read from a
// schedule file (all of it or those before a fault) are written and must
// read back whole to the same entries. A crash found here becomes a
// corpus entry (corpus/) and a test in src/mns/test.

#include "mns/MnsConvert.h"
#include "mns/MnsFile.h"
#include "mns/MnsGlobals.h"
#include "mns/MnsMacroViewModel.h"
#include "mns/MnsSchedule.h"
#include "mns/MnsStore.h"
#include "testkit/KboFuzz.h"

#include <boost/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void eventRecord(const QByteArray& bytes)
{
    boost::json::value doc;
    if (mnsFileParse(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), doc) != 0
        || !doc.is_object())
        return;
    std::unique_ptr<MnsInputEvent> event = mnsConvertJsonObjToEvent(doc.get_object());
    if (!event)
        return;
    const boost::json::object written = event->record();
    std::unique_ptr<MnsInputEvent> again = mnsConvertJsonObjToEvent(written);
    if (!again || again->record() != written)
        __builtin_trap();
    // The written file reads back to the same record.
    boost::json::value back;
    if (mnsFileParse(mnsFileBytes(written), back) != 0 || !back.is_object()
        || mnsFileBytes(back) != mnsFileBytes(written))
        __builtin_trap();
}

void metadata(const QByteArray& bytes)
{
    MnsMetadata md;
    if (mnsParseMacroMetadata(bytes, md) != 0)
        return;
    auto shared = std::make_shared<MnsMacroViewModel>();
    MnsMacroViewModel& list = *shared;
    for (const MnsMacroInfoPtr& row : md.rows)
        list.insertMacroRow(row, -1);
    if (md.rebuilt)
        list.sortRowsByCreationTime();
    list.buildFolderTree();
    for (const MnsMacroInfoPtr& record : md.macros) {
        const int at = list.indexOfName(record->name);
        if (at < list.rowCount())
            list.rowAt(at)->mergeConfigurations = record->mergeConfigurations;
    }
    for (int i = -1; i < list.rowCount(); ++i)
        list.allowedMergeConfigrations(i);
    MnsMacroScheduleGlobals& g = mnsGlobals();
    {
        std::lock_guard lock(g.mutex);
        g.macroViewModel = shared;
    }
    list.refreshMacroRow({}); // publishes the merge steps for the cache's walk
    for (const MnsMacroInfoPtr& record : md.macros) {
        MnsEventList events;
        int offset = 0;
        list.flattenMacroEvents(record->name, offset, 1.0, events);
        mnsCacheMacroEvents(record->name);
    }
    g.eventsCache.clear();
    list.searchString("a");
    list.switchTab(1);
    list.switchTab(0);
    std::lock_guard lock(g.mutex);
    g.macroViewModel.reset();
}

void scheduleFile(const QByteArray& bytes)
{
    std::vector<MnsScheduleMacroPtr> entries;
    mnsParseScheduleMacros(bytes, entries, nullptr);
    std::vector<MnsScheduleMacroPtr> again;
    if (!mnsParseScheduleMacros(mnsScheduleMacrosToBytes(entries), again, nullptr)
        || again.size() != entries.size())
        __builtin_trap();
    for (size_t i = 0; i < entries.size(); ++i) {
        const MnsScheduleMacro& a = *entries[i];
        const MnsScheduleMacro& b = *again[i];
        if (a.scheduleMacroId != b.scheduleMacroId || *a.macroName != *b.macroName
            || a.mSecsFromEpochUTCStartTime != b.mSecsFromEpochUTCStartTime
            || a.mSecsRepeatTime != b.mSecsRepeatTime)
            __builtin_trap();
    }
}

} // namespace

// A data folder of its own, without a macro folder: every events file is
// missing.
void setUp()
{
    kboFuzzQuietLog();
    kboFuzzConfStore("Pie64");
    kboFuzzDataFolder();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = (setUp(), true);
    (void)ready;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    eventRecord(bytes);
    mnsParseMacroEvents(bytes);
    metadata(bytes);
    mnsConvertMacroFileBytes(bytes, QStringLiteral("fuzz.json"));
    scheduleFile(bytes);
    return 0;
}
