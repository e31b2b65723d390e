#pragma once
// The macro scheduler: schedules play macros at wall-clock times, once or
// repeating at a fixed interval.
//
// The schedule list model (mns/MnsScheduleMacroListModel.h) holds the
// instance's schedules and hands each to the queue (mnsAddScheduleMacro); one
// scheduler thread for the life of the process sleeps until the earliest
// entry is due, plays it (source "schedule") and has queued its next
// repetition before that. An entry whose time has passed when it comes to the
// top is not played but logged "Failed" with its time. A change that can make
// another entry the earliest wakes the thread, which queues the entry it
// waited for again (without a second repetition).
//
// The schedules are stored in the macro folder as "<instance>_scheduleMacro.json",
// a JSON array in row order, each element
//   {"ScheduleMacroId": 123, "MacroName": "Farm", "MSecsFromEpochUTCStartTime": "1714552200000",
//    "MSecsRepeatTime": "0"}
// which exists only while a schedule exists. A file that does not read is
// moved aside ("<name>.bad-<time>"), keeping the rows read before the fault.
//
// Lock order: scheduleMutex before the macro mutex, never the reverse. The
// thread lets scheduleMutex go while it plays or writes the activity log, so
// the list's reads of the shared names never wait for another instance.

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

class MnsScheduleMacroListModel;
class QByteArray;
namespace boost::json {
class object;
}

inline constexpr const char* MNS_SCHEDULE_FILE_SUFFIX = "_scheduleMacro.json";

// One schedule entry, always held shared. The name and the deleted flag are
// shared by the list's entry and every queued copy of it: a rename reaches
// them all, and a removal or an edit drops them all when they come up. Both
// change only under scheduleMutex.
struct MnsScheduleMacro {
    MnsScheduleMacro(int32_t id, std::shared_ptr<QString> name, int64_t start, int64_t repeat,
        std::shared_ptr<bool> deleted);

    bool isNew = false; // made since start-up and not yet hovered in the window
    int32_t scheduleMacroId = -1;
    std::shared_ptr<QString> macroName;
    int64_t mSecsFromEpochUTCStartTime = 0; // first play of this copy
    int64_t mSecsFromEpochUTCNextPlayTime = 0; // as the list shows it
    int64_t mSecsRepeatTime = 0; // 0 or less: once
    std::shared_ptr<bool> deleted;
};
using MnsScheduleMacroPtr = std::shared_ptr<MnsScheduleMacro>;

// a before b in the heap's sense: the top is the entry with the smallest start.
bool mnsScheduleOrder(const MnsScheduleMacroPtr& a, const MnsScheduleMacroPtr& b);
using MnsScheduleQueue = std::priority_queue<MnsScheduleMacroPtr, std::vector<MnsScheduleMacroPtr>,
    bool (*)(const MnsScheduleMacroPtr&, const MnsScheduleMacroPtr&)>;

// What the scheduler asks of the world; the defaults are the system clock,
// a wait on the steady clock, mnsPlayMacro(name, 1) and the activity log.
struct MnsScheduleHooks {
    // Wall-clock milliseconds since the epoch (UTC).
    std::function<int64_t()> nowMs;
    // Waits on cond (lock held on entry and return) until woken holds or ms
    // milliseconds have passed; true when woken ended it.
    std::function<bool(std::condition_variable& cond, std::unique_lock<std::mutex>& lock, int64_t ms,
        std::function<bool()> woken)>
        waitFor;
    std::function<void(const std::string& macroName)> play;
    // A due time that had passed: the activity log's "Failed" entry.
    std::function<void(int64_t timeMs, const std::string& macroName)> logFailed;
};
// Replaces the hooks (a missing member keeps its default); {} restores them.
void mnsSetScheduleHooksForTest(MnsScheduleHooks hooks);
// The scheduler's wall clock (milliseconds since the epoch).
int64_t mnsScheduleNowMs();

// The first repetition of start strictly after now (start itself while it lies ahead).
int64_t mnsNextRepetitionAfter(int64_t start, int64_t repeat, int64_t now);

// Queues an entry: one still ahead as it is; a repeating one whose start has
// passed as a copy at its next repetition (the list's row shows it); a
// one-time one in the past not at all. Any thread.
void mnsAddScheduleMacro(const MnsScheduleMacroPtr& entry);
// Marks the entry (and its queued copies) deleted; notifyCond wakes the thread.
void mnsRemoveScheduleMacro(const MnsScheduleMacroPtr& entry, bool notifyCond);

// The scheduler thread's body; returns only when a test stops it
// (mnsStopScheduleThreadsForTest) after its start.
void mnsScheduleMacroThread();
// Starts count detached scheduler threads (the module's start-up: one).
void mnsStartScheduleThreads(int count);
// One scheduler thread for a test to join after mnsStopScheduleThreadsForTest.
std::thread mnsStartScheduleThreadForTest();
// Ends every scheduler thread at its next wake-up and empties the queue (tests join theirs).
void mnsStopScheduleThreadsForTest();
// Empties the queue and lets a scheduler thread start again (tests).
void mnsResetSchedulerForTest();

// ---- the schedule file -----------------------------------------------------------------

std::filesystem::path mnsScheduleFilePath(const std::string& instance);
// One element of the file: its four members in the file's order.
boost::json::object mnsScheduleMacroToJson(const MnsScheduleMacro& entry);
// The file's bytes for these entries, in this order.
QByteArray mnsScheduleMacrosToBytes(const std::vector<MnsScheduleMacroPtr>& entries);
// Reads a schedule document: the entries in array order (deleted flag false,
// isNew false). Stops at the first element that does not read: false then,
// with the entries read before it, and *error says why.
bool mnsParseScheduleMacros(
    const QByteArray& bytes, std::vector<MnsScheduleMacroPtr>& out, std::string* error);
// A decimal number as the file stores it: leading blanks, a sign, then digits
// up to the first other character; false without digits or past 64 bits.
bool mnsParseScheduleNumber(const QString& text, int64_t& out);

// Writes the rows of the module's list model to the instance's file, or,
// without rows, deletes the file and releases the model and its sorted view
// (the backend's properties read none). GUI thread.
void mnsSaveScheduleMacroTofile();
// Fills the model from the instance's file (GUI thread; nothing when there is
// none). A file that does not read is moved aside (logged); the rows read
// before the fault stay and the next save writes them.
void mnsLoadScheduleMacros(MnsScheduleMacroListModel& model, const std::string& instance);

// Every schedule of a deleted macro goes (one wake-up, one save), and a
// renamed macro's schedules follow its new name. GUI thread.
void mnsRemoveScheduleMacrosOf(const QString& macroName);
void mnsRenameScheduleMacros(const QString& oldName, const QString& newName);

// ---- the list model's helpers (GUI thread) ---------------------------------------------

// Makes the module's schedule model and its sorted view when there is none,
// and hands both to the backend.
void mnsInitScheduleModel();
// The module's schedule model, or null.
std::shared_ptr<MnsScheduleMacroListModel> mnsScheduleModel();
// The module start-up's step: the model filled from the file when one exists,
// then the scheduler thread.
void mnsInitScheduler(const std::string& instance);

// Local wall-clock fields as the C library reads them (daylight saving found
// by it) to milliseconds since the epoch; -1000 when mktime fails.
int64_t mnsMSecsFromEpochUTC(int year, int month, int day, int hour, int minute, int second);
// A time in milliseconds since the epoch as "2024-05-01T08:30:00.000Z".
std::string mnsUtcTimeText(int64_t msecs);
// The statistics of the scheduler windows: "schedulemacro_open" and
// "schedulemacro_create" (with the entry); other types send nothing.
void mnsSendScheduleStats(const std::string& eventType, const MnsScheduleMacro* entry);
