/*
 * Keeps the macro activity log in three places: a JSON file shared between processes, a copy of
 * its entries in this process, and the list model the GUI shows. A new event goes through all
 * three under a named lock: the file is read again, the entry is put in front, copy and model are
 * refreshed, the file is replaced and the other instances are told. An instance that is told
 * queues one reload on its GUI thread, which reads the file into a new model. The named lock is
 * taken before the in-process mutex is used for the entries, and that mutex is held just long
 * enough to copy them.
 */
#include "mns/MnsLog.h"

#include "conf/Conf.h"
#include "csm/Csm.h"
#include "ipc/Ipc.h"
#include "mns/Mns.h"
#include "mns/MnsFace.h"
#include "mns/MnsFile.h"
#include "mns/MnsGlobals.h"
#include "mns/MnsJson.h"
#include "mns/MnsQtText.h"
#include "mns/MnsStore.h"
#include "prpc/PlrRpc.h"
#include "utl/UtlNames.h"
#include "xpl/Xerr.h"
#include "xpl/Xfile.h"
#include "xpl/XfileRead.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"
#include "xpl/Xmutex.h"

#include <QCoreApplication>
#include <QFile>

#include <boost/json.hpp>

#include <filesystem>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// One string both writes and parses the stamps, so changing it makes the stamps of existing files
// unreadable. It carries no time zone: a stamp is read back as local time.
constexpr const char* kTimeFormat = "yyyyMMdd'T'HHmmss";

// The entries as this process last read or wrote them, and the log lock;
// `mutex` guards `entries` within the process.
struct LogState {
    std::mutex mutex;
    std::vector<MnsMacroHistoryInfo> entries;
    XmutexNamed lock;
    // Guarded by mutex, like entries; lock itself may be used once this is true.
    bool lockReady = false;
};

LogState& logState()
{
    static LogState* s = new LogState; // detached threads may log at exit
    return *s;
}

// Takes the log lock; false (logged) when it cannot be made.
bool takeLogLock(const char* caller)
{
    LogState& s = logState();
    {
        std::lock_guard guard(s.mutex);
        // A failed init leaves lockReady false, so the next call tries again.
        if (!s.lockReady) {
            s.lockReady = s.lock.init(mnsLogLockName()) == 0;
            if (!s.lockReady) {
                XLOGE(XLOG_MOD_MNS, "{}: no log lock {}", caller, mnsLogLockName());
                return false;
            }
        }
    }
    // Taken after the mutex is released: waiting for another process must not hold up threads that
    // just want the entries. On true the caller owes the unlock.
    s.lock.lock();
    return true;
}

fs::path logPath() { return mnsMacroFolder() / MNS_LOG_FILE; }

boost::json::object record(const MnsMacroHistoryInfo& e)
{
    // An invalid time is stored as empty text, which reads back as an invalid time. The keys must
    // match those logsOf looks up.
    return { { "Timestamp",
                 e.timestamp.isValid() ? mnsU8(e.timestamp.toString(kTimeFormat)) : std::string() },
        { "Activity", mnsU8(e.activity) }, { "Source", mnsU8(e.source) }, { "Status", e.status },
        { "Success", e.success } };
}

// The model of the GUI thread follows the entries (once the module made one).
void publish(std::vector<MnsMacroHistoryInfo> entries)
{
    {
        MnsMacroScheduleGlobals& g = mnsGlobals();
        std::lock_guard lock(g.mutex);
        if (!g.historyViewModel)
            return;
    }
    // The model is fetched again when the queued call runs, because a reload may have replaced it
    // by then. The shared pointer keeps it alive after the mutex is released, so setEntries emits
    // its signals without that lock.
    mnsQueueOnGui([entries = std::move(entries)] {
        std::shared_ptr<MnsMacroHistoryViewModel> model;
        {
            MnsMacroScheduleGlobals& g = mnsGlobals();
            std::lock_guard lock(g.mutex);
            model = g.historyViewModel;
        }
        if (model)
            model->setEntries(entries);
    });
}

// Message 2021 to every other started or ready instance.
void tellOtherInstances(bool skipShuttingDown)
{
    const MnsPlayerHooks hooks = mnsPlayerHooks();
    for (const CsmInstanceState& instance : csmGetInstanceStates()) {
        if (instance.state != CSM_STATE_STARTING && instance.state != CSM_STATE_READY)
            continue;
        // An unset hook counts as nobody shutting down.
        if (skipShuttingDown && hooks.isInShutdownList && hooks.isInShutdownList(instance.name))
            continue;
        std::unique_ptr<IpcClient> client = ipcClientCreate(utlObjectName("plr_" + instance.name));
        plrMnsOnMacroLogsChangedRpc(client.get());
    }
}

} // namespace

std::string mnsLogLockName()
{
    // Processes of the same version and edition build the same name and so exclude each other.
    return std::string("KboShm_") + kConfProductVersion + "_" + std::string(UTL_EDITION);
}

QString mnsLogStatusWord(int status)
{
    // The status code is the index, so the order must follow the codes: 0 gives "Started", 4
    // "Failed". The words are only marked for translation here and are translated on each call.
    static const char* const kWords[] = {
        QT_TRANSLATE_NOOP("QObject", "Started"),
        QT_TRANSLATE_NOOP("QObject", "Stopped"),
        QT_TRANSLATE_NOOP("QObject", "Finished"),
        QT_TRANSLATE_NOOP("QObject", "Paused"),
        QT_TRANSLATE_NOOP("QObject", "Failed"),
    };
    // A code outside the table, such as the -1 that setData stores for an unknown word, gives an
    // empty text.
    if (status < 0 || status > MNS_LOG_FAILED)
        return {};
    return QCoreApplication::translate("QObject", kWords[status]);
}

namespace {

// The entries of a parsed log file; false when it holds no log.
bool logsOf(const boost::json::value& doc, std::vector<MnsMacroHistoryInfo>& out)
{
    out.clear();
    using namespace mnsjson;
    // A document that is not an object has no members here and so yields null. True therefore
    // implies an object, which readLogFile relies on when it calls get_object.
    const boost::json::value& logs = member(asObject(doc), "Logs");
    if (logs.is_null())
        return false;
    for (const boost::json::value& v : asArray(logs)) {
        if (static_cast<int>(out.size()) >= MNS_MAX_LOG_ENTRIES)
            break; // newest first: the rest is older than what the log keeps
        if (!v.is_object())
            continue;
        const boost::json::object& o = v.get_object();
        MnsMacroHistoryInfo e;
        // A stamp that does not parse leaves the time invalid; the entry is still kept.
        e.timestamp = QDateTime::fromString(asString(member(o, "Timestamp")), kTimeFormat);
        e.activity = asString(member(o, "Activity"));
        e.source = asString(member(o, "Source"));
        // A missing status, or one that is no whole number, becomes 0, the code of "Started".
        e.status = asInt(member(o, "Status"));
        e.success = asBool(member(o, "Success"));
        out.push_back(std::move(e));
    }
    return true;
}

} // namespace

bool mnsParseMacroLogs(const QByteArray& bytes, std::vector<MnsMacroHistoryInfo>& out)
{
    boost::json::value doc;
    mnsFileParse(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), doc);
    return logsOf(doc, out);
}

namespace {

// Missing and Aside leave the caller's root and entries untouched and allow a fresh file; only
// Read fills them.
enum class LogFileRead { Missing, Read, Aside, Unusable };

// Reads the log file under the log lock. A file that does not read (no
// regular file, over MNS_MAX_LOG_FILE_BYTES, or holding no log) is kept
// aside for the user ("MacroLogs.json.bad-<time>"), so that the next write
// starts afresh without losing it; Unusable when even that failed (logged),
// and then nothing may write over it.
LogFileRead readLogFile(
    const char* caller, boost::json::object& root, std::vector<MnsMacroHistoryInfo>& entries)
{
    const std::string path = logPath().string();
    std::string text;
    std::string why;
    const int rc = xfileReadRegular(path, &text, MNS_MAX_LOG_FILE_BYTES, &why);
    if (rc == XERR_NOENT)
        return LogFileRead::Missing;
    if (rc == 0) {
        boost::json::value doc;
        mnsFileParse(text, doc);
        // Parsed into a local because logsOf clears its output first: the caller's entries must
        // survive a file that holds no log.
        std::vector<MnsMacroHistoryInfo> stored;
        if (logsOf(doc, stored)) {
            // The file's other members stay as they are.
            root = std::move(doc.get_object());
            entries = std::move(stored);
            return LogFileRead::Read;
        }
        why = "it holds no log";
    }
    std::string aside;
    if (const int moved = xfileKeepAside(path, &aside)) {
        XLOGE(XLOG_MOD_MNS, "{}: {} does not read ({}) and cannot be kept aside: {}", caller, MNS_LOG_FILE,
            why, xerrToString(moved));
        return LogFileRead::Unusable;
    }
    XLOGW(XLOG_MOD_MNS, "{}: {} does not read ({}); kept as {}", caller, MNS_LOG_FILE, why,
        fs::path(aside).filename().string());
    return LogFileRead::Aside;
}

} // namespace

void mnsLoadMacroLogs()
{
    // Without the lock the current entries and model stay as they are.
    if (!takeLogLock(__func__))
        return;
    std::vector<MnsMacroHistoryInfo> entries;
    boost::json::object root;
    // The result does not matter here, as nothing is written: unless the file was read, the list
    // is simply empty.
    readLogFile(__func__, root, entries);
    LogState& s = logState();
    {
        std::lock_guard guard(s.mutex);
        s.entries = entries;
    }
    s.lock.unlock();
    auto model = std::make_shared<MnsMacroHistoryViewModel>();
    model->setEntries(entries);
    MnsMacroScheduleGlobals& g = mnsGlobals();
    {
        // The mutex covers just the swap; the face is told after its release.
        std::lock_guard lock(g.mutex);
        g.historyViewModel = model;
    }
    if (MnsFace* face = mnsFace())
        face->historyChanged(model);
}

void mnsLogMacroEvent(int64_t timeMs, const std::string& activity, const std::string& source, int status,
    bool success, bool skipShuttingDown)
{
    MnsMacroHistoryInfo entry;
    // Whole seconds, as the file keeps them.
    entry.timestamp = QDateTime::fromSecsSinceEpoch(timeMs / 1000);
    entry.activity = QString::fromStdString(activity);
    entry.source = QString::fromStdString(source);
    entry.status = status;
    entry.success = success;
    XLOGI(XLOG_MOD_MNS, "{}: {} {} from {}", __func__, xlogEscape(activity),
        mnsLogStatusWord(status).toStdString(), xlogEscape(source));
    if (!takeLogLock(__func__))
        return;
    LogState& s = logState();
    // Adopts the lock takeLogLock already holds, so that every return below releases it.
    std::unique_lock<XmutexNamed> held(s.lock, std::adopt_lock);
    std::error_code ec;
    // An error is not handled here; a folder that is still missing shows up when the file is
    // opened.
    fs::create_directories(mnsMacroFolder(), ec);
    const fs::path path = logPath();
    boost::json::object root;
    std::vector<MnsMacroHistoryInfo> entries;
    {
        std::lock_guard guard(s.mutex);
        // The starting point when the file is missing or was set aside, so the known history is
        // written again. A file that reads replaces it, bringing in what other processes logged.
        entries = s.entries;
    }
    if (readLogFile(__func__, root, entries) == LogFileRead::Unusable) {
        XLOGE(XLOG_MOD_MNS, "{}: the entry is dropped", __func__);
        return;
    }
    // Newest first: in a full list the resize below then cuts off the oldest entry.
    entries.insert(entries.begin(), entry);
    if (static_cast<int>(entries.size()) > MNS_MAX_LOG_ENTRIES)
        entries.resize(MNS_MAX_LOG_ENTRIES);
    {
        // Copy and model change before the save, so the entry is shown in this process even when
        // writing fails.
        std::lock_guard guard(s.mutex);
        s.entries = entries;
    }
    publish(entries);

    boost::json::array logs;
    for (const MnsMacroHistoryInfo& e : entries)
        logs.emplace_back(record(e));
    // Replaces this member alone; the others read from the file are written back.
    root["Logs"] = std::move(logs);
    XfileAtomicOptions options;
    options.mode = 0600;
    options.followLink = true;
    XfileAtomic save;
    if (const int err = save.open(path.string(), options); err != 0) {
        XLOGE(XLOG_MOD_MNS, "Failed in file open : {}", xerrToString(err));
        return;
    }
    save.write(mnsFileBytes(root));
    if (const int err = save.commit(); err != 0) {
        XLOGE(XLOG_MOD_MNS, "{}: Failed to commit changes to file: err {} ({})", __func__, save.failedStep(),
            xerrToString(err));
        return;
    }
    // Reached only after a successful commit. The lock is still held, but mnsOnMacroLogsChanged
    // merely queues the reload, which then waits for it.
    tellOtherInstances(skipShuttingDown);
}

std::vector<MnsMacroHistoryInfo> mnsLogEntriesForTest()
{
    LogState& s = logState();
    std::lock_guard guard(s.mutex);
    return s.entries;
}

void mnsOnMacroLogsChanged()
{
    // Another process can send this as often as it likes: one reload waits at
    // a time and reads the file as it is when it runs.
    if (mnsGlobals().isLogReloadPending.exchange(true)) {
        XLOGD(XLOG_MOD_MNS, "{}: a reload is already pending", __func__);
        return;
    }
    XLOGI(XLOG_MOD_MNS, "{}", __func__);
    // The pending flag stays set until the queued call clears it. The exchange returns the old
    // value, so of several simultaneous callers one gets here.
    mnsQueueOnGui(mnsReloadMacroLogsAndWindow);
}

void mnsReloadMacroLogsAndWindow()
{
    // Cleared before the file is read: a write after this point queues the next reload.
    mnsGlobals().isLogReloadPending = false;
    QObject* root = nullptr;
    {
        MnsMacroScheduleGlobals& g = mnsGlobals();
        std::lock_guard lock(g.mutex);
        root = g.rootWindow;
    }
    // Must be read before the window is destroyed, as it decides whether to open it again.
    const bool windowOpen = root && root->property("pMacroManagerWindow").value<QObject*>() != nullptr;
    // The window goes before its model is replaced, and the reopened one starts with the new
    // model.
    mnsRootDestroyMacroManagerWindow();
    mnsLoadMacroLogs();
    if (windowOpen)
        mnsRootOpenMacroManagerWindow();
}

// ---- the list of the logs tab ----------------------------------------------------------------

int MnsMacroHistoryViewModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant MnsMacroHistoryViewModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const MnsMacroHistoryInfo& e = *entries_[static_cast<size_t>(index.row())];
    switch (role) {
    case Timestamp:
        return e.timestamp.toString("yyyy-MM-dd hh:mm:ss");
    case Activity:
        return e.activity;
    case Source:
        return e.source;
    case Status:
        return mnsLogStatusWord(e.status);
    case Success:
        return e.success;
    case OddColor:
        return e.oddColor;
    default:
        return {};
    }
}

bool MnsMacroHistoryViewModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return false;
    MnsMacroHistoryInfo& e = *entries_[static_cast<size_t>(index.row())];
    switch (role) {
    case Timestamp:
        e.timestamp = QDateTime::fromString(value.toString(), "yyyy-MM-dd hh:mm:ss");
        break;
    case Activity:
        e.activity = value.toString();
        break;
    case Source:
        e.source = value.toString();
        break;
    case Status: {
        // Maps the translated word back to its code by comparing with what data() would show; a
        // word that matches none leaves -1.
        e.status = -1;
        for (int code = 0; code <= MNS_LOG_FAILED; ++code)
            if (mnsLogStatusWord(code) == value.toString())
                e.status = code;
        break;
    }
    case Success:
        e.success = value.toBool();
        break;
    case OddColor:
        e.oddColor = value.toBool();
        break;
    default:
        return false;
    }
    emit dataChanged(index, index, { role });
    return true;
}

QHash<int, QByteArray> MnsMacroHistoryViewModel::roleNames() const
{
    return { { Timestamp, "timestamp" }, { Activity, "activity" }, { Source, "source" }, { Status, "status" },
        { Success, "success" }, { OddColor, "oddColor" } };
}

void MnsMacroHistoryViewModel::addEntry(const MnsMacroHistoryInfoPtr& entry, int position)
{
    if (position < 0 || position > rowCount())
        position = rowCount();
    // A full list first gives up its last row, and the position is then clamped again. With a
    // limit of 3 and position 3, removal leaves 2 rows and the entry goes in at 2.
    if (rowCount() >= maxEntries) {
        const int last = rowCount() - 1;
        beginRemoveRows({}, last, last);
        entries_.pop_back();
        endRemoveRows();
        position = std::min(position, rowCount());
    }
    beginInsertRows({}, position, position);
    // The entry is shared with the caller, not copied: setData and refreshOddColors write through
    // the pointer.
    entries_.insert(entries_.begin() + position, entry);
    endInsertRows();
    refreshOddColors();
}

void MnsMacroHistoryViewModel::setEntries(const std::vector<MnsMacroHistoryInfo>& entries)
{
    beginResetModel();
    entries_.clear();
    for (const MnsMacroHistoryInfo& e : entries) {
        if (static_cast<int>(entries_.size()) >= maxEntries)
            break;
        // Each entry is copied, so edits through the model do not reach the caller's list.
        entries_.push_back(std::make_shared<MnsMacroHistoryInfo>(e));
    }
    endResetModel();
    // After the reset has ended, since it emits dataChanged for the new rows.
    refreshOddColors();
}

void MnsMacroHistoryViewModel::refreshOddColors()
{
    for (size_t i = 0; i < entries_.size(); ++i) {
        // Rows 0, 2, 4 get true. An insertion shifts the rows below it, so all are recomputed.
        entries_[i]->oddColor = i % 2 == 0;
        const QModelIndex at = index(static_cast<int>(i));
        emit dataChanged(at, at, { OddColor });
    }
}
