// The scheduler thread, its queue and the schedule file.
#include "mns/MnsSchedule.h"

#include "cld/Cld.h"
#include "conf/Conf.h"
#include "mns/Mns.h"
#include "mns/MnsFace.h"
#include "mns/MnsGlobals.h"
#include "mns/MnsQtText.h"
#include "mns/MnsScheduleMacroListModel.h"
#include "mns/MnsStore.h"
#include "xpl/Xerr.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <QDateTime>
#include <QFile>
#include <QSortFilterProxyModel>

#include <boost/json.hpp>

#include <chrono>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace {

int64_t systemNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch())
        .count();
}

MnsScheduleHooks defaultHooks()
{
    MnsScheduleHooks h;
    h.nowMs = systemNowMs;
    // Gives true when woken() came true and false when the time ran out; runScheduler tells an
    // interrupted wait from a due start by this.
    h.waitFor = [](std::condition_variable& cond, std::unique_lock<std::mutex>& lock, int64_t ms,
                    std::function<bool()> woken) {
        return cond.wait_for(lock, std::chrono::milliseconds(ms), std::move(woken));
    };
    h.play = [](const std::string& name) { mnsPlayMacro(name, 1); };
    h.logFailed = [](int64_t timeMs, const std::string& name) {
        mnsLogMacroEvent(timeMs, name, mnsDisplayName(), MNS_LOG_FAILED, false, false);
    };
    return h;
}

// The hooks in force; caller holds scheduleMutex.
MnsScheduleHooks& hooks(MnsMacroScheduleGlobals& g)
{
    // nowMs stands for all four hooks: the defaults are set as a whole, and
    // mnsSetScheduleHooksForTest leaves none of them empty.
    if (!g.scheduleHooks.nowMs)
        g.scheduleHooks = defaultHooks();
    return g.scheduleHooks;
}

// Takes no lock. A rename writes the same string, so runScheduler and mnsScheduleMacrosToBytes
// hold scheduleMutex when they get here.
std::string nameOf(const MnsScheduleMacro& e)
{
    return e.macroName ? e.macroName->toStdString() : std::string();
}

// A copy of the entry for the queue: same id, name, repeat and deleted flag.
MnsScheduleMacroPtr queuedCopy(const MnsScheduleMacro& e, int64_t start, int64_t repeat)
{
    // The name and the flag are passed on as pointers: a rename changes the name a waiting copy
    // will play, and one removal marks each copy made from the entry.
    return std::make_shared<MnsScheduleMacro>(e.scheduleMacroId, e.macroName, start, repeat, e.deleted);
}

// The row shows its next play time again (GUI thread; queued from others).
void refreshNextPlayTime(int32_t id, int64_t playedMs = INT64_MIN)
{
    auto refresh = [id, playedMs] {
        // Looked up when the call runs, not when it is queued, as the last removal may have
        // released the model in between.
        if (std::shared_ptr<MnsScheduleMacroListModel> model = mnsScheduleModel())
            model->updateNextPlayTimeAfter(id, playedMs);
    };
    if (mnsOnGuiThread())
        refresh();
    else
        mnsQueueOnGui(refresh);
}

std::string instanceName()
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.mutex);
    return g.instanceName;
}

const char* boolText(bool b) { return b ? "true" : "false"; }

} // namespace

// The next play time equals the start until the row is refreshed. Null pointers are replaced, so
// later code can dereference the name and the flag; the file reader passes a null flag and thereby
// gives each entry its own.
MnsScheduleMacro::MnsScheduleMacro(int32_t id, std::shared_ptr<QString> name, int64_t start, int64_t repeat,
    std::shared_ptr<bool> deletedFlag)
    : scheduleMacroId(id)
    , macroName(std::move(name))
    , mSecsFromEpochUTCStartTime(start)
    , mSecsFromEpochUTCNextPlayTime(start)
    , mSecsRepeatTime(repeat)
    , deleted(std::move(deletedFlag))
{
    if (!macroName)
        macroName = std::make_shared<QString>();
    if (!deleted)
        deleted = std::make_shared<bool>(false);
}

// The queue puts its greatest element on top, so comparing with > brings the earliest start there:
// of 3000 and 1000, 1000 is picked first.
bool mnsScheduleOrder(const MnsScheduleMacroPtr& a, const MnsScheduleMacroPtr& b)
{
    return a->mSecsFromEpochUTCStartTime > b->mSecsFromEpochUTCStartTime;
}

void mnsSetScheduleHooksForTest(MnsScheduleHooks h)
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.scheduleMutex);
    MnsScheduleHooks d = defaultHooks();
    g.scheduleHooks.nowMs = h.nowMs ? std::move(h.nowMs) : std::move(d.nowMs);
    g.scheduleHooks.waitFor = h.waitFor ? std::move(h.waitFor) : std::move(d.waitFor);
    g.scheduleHooks.play = h.play ? std::move(h.play) : std::move(d.play);
    g.scheduleHooks.logFailed = h.logFailed ? std::move(h.logFailed) : std::move(d.logFailed);
}

// The clock is copied out and called unlocked. The caller must not hold scheduleMutex, since it is
// taken here.
int64_t mnsScheduleNowMs()
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::function<int64_t()> now;
    {
        std::lock_guard lock(g.scheduleMutex);
        now = hooks(g).nowMs;
    }
    return now();
}

// Gives the first repetition strictly after now. With start 1000, repeat 300 and now 1700, 700 /
// 300 is 2, plus 1 is 3, so 1900; at now 1600 it is 1900 as well. A start still ahead comes back
// unchanged, and so does one with a repeat below 1, which also keeps zero out of the division.
int64_t mnsNextRepetitionAfter(int64_t start, int64_t repeat, int64_t now)
{
    if (start > now || repeat < 1)
        return start;
    return start + repeat * ((now - start) / repeat + 1);
}

// ---- the queue ---------------------------------------------------------------------------

void mnsAddScheduleMacro(const MnsScheduleMacroPtr& entry)
{
    XLOGI(XLOG_MOD_MNS, "ScheduleMacro: {} id: {}", __func__, entry->scheduleMacroId);
    MnsMacroScheduleGlobals& g = mnsGlobals();
    bool refresh = false;
    {
        std::lock_guard lock(g.scheduleMutex);
        const int64_t now = hooks(g).nowMs();
        const int64_t start = entry->mSecsFromEpochUTCStartTime;
        const int64_t repeat = entry->mSecsRepeatTime;
        // A start equal to now counts as passed. A repeating schedule then goes straight to its
        // next time: with start 1000, repeat 500 and now 2200 the copy waits for 2500, while the
        // entry keeps 1000 for the row and the file.
        if (start > now) {
            g.scheduleQueue.push(entry);
        } else if (repeat < 1) {
            return; // a one-time schedule in the past stays in the list and never plays
        } else {
            g.scheduleQueue.push(queuedCopy(*entry, mnsNextRepetitionAfter(start, repeat, now), repeat));
            refresh = true;
        }
        // The flag and the notification go together: the wait in runScheduler tests the flag, so a
        // notification alone would leave the thread asleep.
        g.isScheduleChanged = true;
        g.scheduleCondition.notify_all();
    }
    // Outside the lock: on the GUI thread the refresh runs at once and reaches mnsScheduleNowMs,
    // which locks scheduleMutex itself.
    if (refresh)
        refreshNextPlayTime(entry->scheduleMacroId);
}

// Only sets the shared flag; the queue is not searched. Copies stay there until runScheduler takes
// them from the top and drops them. Without notifyCond a thread already waiting for the entry
// sleeps on to its start and then skips it.
void mnsRemoveScheduleMacro(const MnsScheduleMacroPtr& entry, bool notifyCond)
{
    XLOGI(XLOG_MOD_MNS, "ScheduleMacro: {} id: {}, notifyCond: {}", __func__, entry->scheduleMacroId,
        boolText(notifyCond));
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.scheduleMutex);
    *entry->deleted = true;
    if (notifyCond) {
        g.isScheduleChanged = true;
        g.scheduleCondition.notify_all();
    }
}

namespace {

uint64_t scheduleGeneration()
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.scheduleMutex);
    return g.scheduleGeneration;
}

void runScheduler(uint64_t generation);

} // namespace

void mnsScheduleMacroThread() { runScheduler(scheduleGeneration()); }

void mnsStartScheduleThreads(int count)
{
    // Read here and not in the new thread: one started before a stop but first running after it
    // then holds the old number and ends.
    const uint64_t generation = scheduleGeneration();
    for (int i = 0; i < count; ++i)
        std::thread(runScheduler, generation).detach();
}

// Not detached, so the caller has to join it after the stop; destroying a joinable std::thread
// ends the program.
std::thread mnsStartScheduleThreadForTest() { return std::thread(runScheduler, scheduleGeneration()); }

namespace {

// Takes the earliest entry, queues its next repetition, waits for its start and plays it, giving
// up scheduleMutex only for the wait, the play and the failure log. Say an entry starts at 1000
// and repeats every 500: it is popped, 1500 is queued, and the thread waits. If the queue changes
// meanwhile, 1000 goes back with repeat 0, because with its repeat it would queue 1500 a second
// time.
void runScheduler(uint64_t generation)
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    // A test's stop moves the generation on: every thread started before ends.
    const auto stopping = [&] { return g.scheduleGeneration != generation; };
    for (;;) {
        XLOGI(XLOG_MOD_MNS, "ScheduleMacro: start");
        std::unique_lock lock(g.scheduleMutex);
        g.scheduleCondition.wait(lock, [&] { return !g.scheduleQueue.empty() || stopping(); });
        if (stopping())
            return;
        XLOGI(XLOG_MOD_MNS, "ScheduleMacro: entry received");
        while (!g.scheduleQueue.empty() && !stopping()) {
            const MnsScheduleMacroPtr entry = g.scheduleQueue.top();
            g.scheduleQueue.pop();
            const int32_t id = entry->scheduleMacroId;
            const int64_t start = entry->mSecsFromEpochUTCStartTime;
            XLOGI(XLOG_MOD_MNS, "ScheduleMacro: entry picked id: {}", id);
            // Tested before the next repetition is queued, so the chain of a removed schedule ends
            // here.
            if (*entry->deleted) {
                XLOGI(XLOG_MOD_MNS, "ScheduleMacro: entry already deleted id: {}", id);
                continue;
            }
            // The next repetition follows this one's own start, queued before it plays.
            if (entry->mSecsRepeatTime > 0) {
                XLOGI(XLOG_MOD_MNS, "ScheduleMacro: repeat entry pushed");
                g.scheduleQueue.push(
                    queuedCopy(*entry, start + entry->mSecsRepeatTime, entry->mSecsRepeatTime));
            }
            const MnsScheduleHooks h = hooks(g); // a copy: tests replace them meanwhile
            const int64_t now = h.nowMs();
            // A start that is not ahead of the clock is not played late, only logged under its
            // planned time. A repeating entry works through its missed times one by one: from 1000
            // with repeat 100 and now at 1250, 1000, 1100 and 1200 fail and 1300 is waited for.
            if (start <= now) {
                XLOGI(XLOG_MOD_MNS, "ScheduleMacro: time passed execution failed id: {}", id);
                const std::string name = nameOf(*entry);
                // The activity log takes a lock of all instances and tells
                // them: the list's reads of the names do not wait for that.
                lock.unlock();
                h.logFailed(start, name);
                lock.lock();
                // The lock is held again, which works because the refresh is queued for the GUI
                // thread and takes scheduleMutex later. Run on the GUI thread itself, this loop
                // would lock it twice.
                refreshNextPlayTime(id);
                continue;
            }
            XLOGI(XLOG_MOD_MNS, "ScheduleMacro: wait started id: {}, macroStartTime: {}, currentTime: {}", id,
                start, now);
            // The lock has been held since the entry was picked, so a change made after the pick
            // can only come once the wait gives up the lock; it then sets the flag again and cuts
            // the wait short.
            g.isScheduleChanged = false;
            const bool interrupted = h.waitFor(
                g.scheduleCondition, lock, start - now, [&] { return g.isScheduleChanged || stopping(); });
            XLOGI(XLOG_MOD_MNS, "ScheduleMacro: wait finished id: {}, cv_status: {}", id,
                boolText(interrupted));
            // Asked again because the wait gave up the lock: the entry may have been removed
            // meanwhile, with or without a wake-up. Its queued repetition shares the flag and is
            // dropped in turn.
            if (*entry->deleted || stopping())
                continue;
            if (interrupted) {
                // Waited for again after whatever is now the earliest; its
                // repetition is already queued.
                XLOGI(XLOG_MOD_MNS, "ScheduleMacro: wait interrupted id: {}", id);
                g.scheduleQueue.push(queuedCopy(*entry, start, 0));
                continue;
            }
            XLOGI(XLOG_MOD_MNS, "ScheduleMacro: executing id: {}", id);
            // Read after the wait, so a rename made meanwhile counts.
            const std::string name = nameOf(*entry);
            // A refused play is logged "Failed" too: played without the lock.
            lock.unlock();
            h.play(name);
            lock.lock();
            refreshNextPlayTime(id, start);
        }
    }
}

} // namespace

void mnsStopScheduleThreadsForTest()
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.scheduleMutex);
    ++g.scheduleGeneration;
    g.scheduleCondition.notify_all();
}

void mnsResetSchedulerForTest()
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::shared_ptr<MnsScheduleMacroListModel> model;
    {
        std::lock_guard lock(g.scheduleMutex);
        g.scheduleQueue = MnsScheduleQueue(mnsScheduleOrder);
        g.isScheduleChanged = false;
        g.scheduleHooks = defaultHooks();
        // Moved out so that the model is released after the lock is gone: the local pointer
        // outlives the inner block.
        model = std::move(g.scheduleListModel);
    }
}

// ---- the schedule file -------------------------------------------------------------------

fs::path mnsScheduleFilePath(const std::string& instance)
{
    return mnsMacroFolder() / (instance + MNS_SCHEDULE_FILE_SUFFIX);
}

// Times are written as text, the form mnsParseScheduleMacros demands, and the id as a number. The
// next play time is not saved, as adding the entry on loading works it out from start and repeat.
// The caller guards the name.
boost::json::object mnsScheduleMacroToJson(const MnsScheduleMacro& entry)
{
    boost::json::object o;
    o["ScheduleMacroId"] = entry.scheduleMacroId;
    o["MacroName"] = nameOf(entry);
    o["MSecsFromEpochUTCStartTime"] = std::to_string(entry.mSecsFromEpochUTCStartTime);
    o["MSecsRepeatTime"] = std::to_string(entry.mSecsRepeatTime);
    return o;
}

QByteArray mnsScheduleMacrosToBytes(const std::vector<MnsScheduleMacroPtr>& entries)
{
    boost::json::array a;
    {
        // The names are read under the lock that guards a rename.
        std::lock_guard lock(mnsGlobals().scheduleMutex);
        for (const MnsScheduleMacroPtr& e : entries)
            a.push_back(mnsScheduleMacroToJson(*e));
    }
    return QByteArray::fromStdString(xjsonPrettyString(a));
}

// Reads an optional sign and decimal digits after leading spaces and ignores what follows them:
// -12x gives -12, while a sign without digits gives false. out is written only on success.
bool mnsParseScheduleNumber(const QString& text, int64_t& out)
{
    int i = 0;
    const int n = text.size();
    while (i < n && text[i].isSpace())
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // Accumulated negatively, so that the most negative value fits.
    int64_t value = 0;
    int digits = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        const int d = text[i].unicode() - '0';
        // Tests that value * 10 - d still fits before doing it, as signed overflow is undefined.
        // At value -922337203685477580 a digit 8 gives exactly INT64_MIN and passes; for 9 the
        // bound is -922337203685477579, so it is refused.
        if (value < (INT64_MIN + d) / 10)
            return false;
        value = value * 10 - d;
    }
    // INT64_MIN has no positive counterpart, so 9223372036854775808 without a minus is refused
    // before -value could overflow.
    if (digits == 0 || (!negative && value == INT64_MIN))
        return false;
    out = negative ? value : -value;
    return true;
}

// Stops at the first element that does not fit and returns false, but the entries before it stay
// in out; mnsLoadScheduleMacros relies on that to keep them. error may be null and is written only
// on failure.
bool mnsParseScheduleMacros(
    const QByteArray& bytes, std::vector<MnsScheduleMacroPtr>& out, std::string* error)
{
    auto fail = [error](std::string why) {
        if (error)
            *error = std::move(why);
        return false;
    };
    boost::system::error_code ec;
    const boost::json::value doc = xjsonParse(std::string_view(bytes.constData(), bytes.size()), ec);
    if (ec)
        return fail("not JSON: " + ec.message());
    if (!doc.is_array())
        return fail("not an array");
    size_t index = 0;
    for (const boost::json::value& v : doc.get_array()) {
        const std::string at = "element " + std::to_string(index++) + ": ";
        const boost::json::object* o = v.if_object();
        if (!o)
            return fail(at + "not an object");
        int64_t numbers[2] = {};
        const char* numberKeys[2] = { "MSecsRepeatTime", "MSecsFromEpochUTCStartTime" };
        for (int k = 0; k < 2; ++k) {
            const boost::json::value* m = o->if_contains(numberKeys[k]);
            if (!m || !m->is_string())
                return fail(at + numberKeys[k] + " missing or not a string");
            if (!mnsParseScheduleNumber(
                    QString::fromUtf8(m->get_string().data(), m->get_string().size()), numbers[k]))
                return fail(at + numberKeys[k] + " is no number");
        }
        const boost::json::value* name = o->if_contains("MacroName");
        if (!name || !name->is_string())
            return fail(at + "MacroName missing or not a string");
        const boost::json::value* id = o->if_contains("ScheduleMacroId");
        if (!id || !(id->is_int64() || id->is_uint64()))
            return fail(at + "ScheduleMacroId missing or not an integer");
        const int64_t wide = id->is_int64() ? id->get_int64() : static_cast<int64_t>(id->get_uint64());
        out.push_back(std::make_shared<MnsScheduleMacro>(static_cast<int32_t>(wide),
            std::make_shared<QString>(
                QString::fromUtf8(name->get_string().data(), name->get_string().size())),
            numbers[1], numbers[0], nullptr));
    }
    return true;
}

void mnsSaveScheduleMacroTofile()
{
    XLOGI(XLOG_MOD_MNS, "{}", __func__);
    MnsMacroScheduleGlobals& g = mnsGlobals();
    if (!mnsEnsureMacroFolder())
        return;
    const fs::path path = mnsScheduleFilePath(instanceName());
    std::shared_ptr<MnsScheduleMacroListModel> model = g.scheduleListModel;
    if (model && model->count() > 0) {
        mnsSaveFileWhole(path, mnsScheduleMacrosToBytes(model->rows()), __func__);
        return;
    }
    // The last schedule went: the model, its sorted view and the file go together.
    g.scheduleListModel.reset();
    if (MnsFace* face = mnsFace())
        face->schedulesChanged(nullptr, nullptr);
    std::error_code ec;
    // remove gives false without an error when there was no file, so that case is not logged.
    if (!fs::remove(path, ec) && ec)
        XLOGE(XLOG_MOD_MNS, "{}: cannot delete {}: {}", __func__, path.filename().string(), ec.message());
}

void mnsLoadScheduleMacros(MnsScheduleMacroListModel& model, const std::string& instance)
{
    const fs::path path = mnsScheduleFilePath(instance);
    QByteArray bytes;
    const int rc = mnsReadFileWhole(path, bytes, __func__);
    if (rc == XERR_NOENT)
        return;
    std::vector<MnsScheduleMacroPtr> entries;
    // Stands for a failed read, where the parser does not run; a parser failure overwrites it.
    std::string error = "no regular file within the size allowed";
    const bool ok = rc == 0 && mnsParseScheduleMacros(bytes, entries, &error);
    for (const MnsScheduleMacroPtr& e : entries)
        model.addScheduleMacro(e);
    XLOGI(XLOG_MOD_MNS, "{}: {} schedules from {}", __func__, entries.size(), path.filename().string());
    if (ok)
        return;
    // Kept aside for the user; the rows read before the fault stay and the
    // next save writes them.
    const std::string stamp = QDateTime::currentDateTime().toString("yyyyMMdd'T'HHmmsszzz").toStdString();
    fs::path aside = path;
    aside += ".bad-" + stamp;
    std::error_code ec;
    fs::rename(path, aside, ec);
    if (ec)
        XLOGE(XLOG_MOD_MNS, "{}: {} does not read ({}) and cannot be moved aside: {}", __func__,
            path.filename().string(), error, ec.message());
    else
        XLOGE(XLOG_MOD_MNS, "{}: {} does not read ({}); moved to {}", __func__, path.filename().string(),
            error, aside.filename().string());
}

void mnsRemoveScheduleMacrosOf(const QString& macroName)
{
    XLOGI(XLOG_MOD_MNS, "ScheduleMacro: Delete all schedules related to macroName: {}",
        xlogEscape(macroName.toStdString()));
    std::shared_ptr<MnsScheduleMacroListModel> model = mnsScheduleModel();
    if (!model)
        return;
    bool removed = false;
    // Backwards, so that taking a row does not shift those still to be looked at.
    for (int row = model->count() - 1; row >= 0; --row) {
        if (*model->rows()[row]->macroName != macroName)
            continue;
        if (MnsScheduleMacroPtr e = model->takeRow(row)) {
            mnsRemoveScheduleMacro(e, false);
            removed = true;
        }
    }
    if (!removed)
        return;
    MnsMacroScheduleGlobals& g = mnsGlobals();
    {
        std::lock_guard lock(g.scheduleMutex);
        g.isScheduleChanged = true;
        g.scheduleCondition.notify_all();
    }
    mnsSaveScheduleMacroTofile();
}

void mnsRenameScheduleMacros(const QString& oldName, const QString& newName)
{
    if (std::shared_ptr<MnsScheduleMacroListModel> model = mnsScheduleModel())
        model->renameMacro(oldName, newName);
}

// ---- the model and the start-up ------------------------------------------------------------

std::shared_ptr<MnsScheduleMacroListModel> mnsScheduleModel() { return mnsGlobals().scheduleListModel; }

void mnsInitScheduleModel()
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    if (g.scheduleListModel)
        return;
    // Deleted later: the last row's removal releases the model from within its own slot.
    std::shared_ptr<MnsScheduleMacroListModel> model(
        new MnsScheduleMacroListModel, [](MnsScheduleMacroListModel* m) { m->deleteLater(); });
    g.scheduleListModel = model;
    MnsFace* face = mnsFace();
    if (!face)
        return;
    std::shared_ptr<QSortFilterProxyModel> proxy(
        new QSortFilterProxyModel, [](QSortFilterProxyModel* p) { p->deleteLater(); });
    proxy->setSourceModel(model.get());
    proxy->setSortRole(MnsScheduleMacroListModel::MSecsFromEpochUTCNextPlayTime);
    // Sorts again when rowChanged reports a row, so the soonest play stays first.
    proxy->setDynamicSortFilter(true);
    proxy->sort(0, Qt::AscendingOrder);
    face->schedulesChanged(model, proxy);
}

void mnsInitScheduler(const std::string& instance)
{
    std::error_code ec;
    // Without a file no model is made here, but the thread starts all the same and waits for an
    // entry.
    if (fs::exists(mnsScheduleFilePath(instance), ec)) {
        mnsInitScheduleModel();
        if (std::shared_ptr<MnsScheduleMacroListModel> model = mnsScheduleModel())
            mnsLoadScheduleMacros(*model, instance);
        // Nothing read from it: nothing to keep alive either.
        if (mnsScheduleModel() && mnsScheduleModel()->count() == 0)
            mnsSaveScheduleMacroTofile();
    }
    static std::once_flag started;
    std::call_once(started, [] { mnsStartScheduleThreads(1); });
}

// ---- times, statistics, names --------------------------------------------------------------

int64_t mnsMSecsFromEpochUTC(int year, int month, int day, int hour, int minute, int second)
{
    // mktime reads the fields as local time, so the arguments are local while the result counts
    // from the UTC epoch. It wants months from 0 and years from 1900: month 3 of 2024 goes in as 2
    // and 124.
    std::tm t {};
    t.tm_sec = second;
    t.tm_min = minute;
    t.tm_hour = hour;
    t.tm_mday = day;
    t.tm_mon = month - 1;
    t.tm_year = year - 1900;
    t.tm_isdst = -1; // the C library finds whether daylight saving applies
    const time_t seconds = mktime(&t);
    return static_cast<int64_t>(seconds) * 1000;
}

std::string mnsUtcTimeText(int64_t msecs)
{
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC)
        .toString("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'")
        .toStdString();
}

// entry may be null for the open event, which does not use it; a create without an entry, like any
// other event type, sends nothing.
void mnsSendScheduleStats(const std::string& eventType, const MnsScheduleMacro* entry)
{
    if (eventType == "schedulemacro_open") {
        cldSendMacroEventStats(eventType, confGetInstance());
    } else if (eventType == "schedulemacro_create" && entry) {
        cldSendMacroStats(eventType, nameOf(*entry), confGetInstance(),
            mnsUtcTimeText(entry->mSecsFromEpochUTCStartTime), std::to_string(entry->mSecsRepeatTime));
    }
}
