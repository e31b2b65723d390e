#pragma once
// The macro activity log that every instance of the machine shares:
// "MacroLogs.json" in the macro folder, {"Logs": [entry, ...]} with the 100
// newest entries, newest first; each entry {"Timestamp": "yyyyMMddTHHmmss",
// "Activity", "Source", "Status", "Success"}. Other keys of the file are kept.
//
// Writers of all processes take the log lock, a named mutex that the death of
// its holder frees; after a write every other started or ready instance gets
// message 2021 and reloads its copy. The logs tab shows the list through
// MnsMacroHistoryViewModel (GUI thread).

#include <QAbstractListModel>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline constexpr const char* MNS_LOG_FILE = "MacroLogs.json";
inline constexpr int MNS_MAX_LOG_ENTRIES = 100;
// The largest log file read: 100 entries take some 30 KB. A larger file, or
// one that is no regular file or holds no log, is kept aside
// ("MacroLogs.json.bad-<time>") and the log starts afresh.
inline constexpr int64_t MNS_MAX_LOG_FILE_BYTES = 1 << 20;

struct MnsMacroHistoryInfo {
    QDateTime timestamp; // local time, whole seconds
    QString activity;
    QString source;
    int status = 0; // MnsLogStatus
    bool success = false;
    bool oddColor = false; // display only
};
using MnsMacroHistoryInfoPtr = std::shared_ptr<MnsMacroHistoryInfo>;

// The word of a status code in the user's language; empty for another code.
QString mnsLogStatusWord(int status);

class MnsMacroHistoryViewModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role : int { Timestamp = 0, Activity, Source, Status, Success, OddColor };

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QHash<int, QByteArray> roleNames() const override;

    // Inserts at position (-1: after the last); the oldest goes beyond 100 entries.
    void addEntry(const MnsMacroHistoryInfoPtr& entry, int position);
    // Replaces every entry (the first 100).
    void setEntries(const std::vector<MnsMacroHistoryInfo>& entries);
    void refreshOddColors();
    const std::vector<MnsMacroHistoryInfoPtr>& entries() const { return entries_; }

    const int maxEntries = MNS_MAX_LOG_ENTRIES;

private:
    std::vector<MnsMacroHistoryInfoPtr> entries_;
};

// Reads the log file into a new history model (GUI thread; mnsInit and the reload).
void mnsLoadMacroLogs();
// The reload after message 2021 (GUI thread): the open manager window is
// re-created around it. mnsOnMacroLogsChanged queues at most one at a time:
// messages that come while one waits are served by it.
void mnsReloadMacroLogsAndWindow();

// The entries of a log document, the first 100 (readable ones; a record that
// is no object is left out, a key missing or mistyped reads empty). false when
// the text is no JSON object or its "Logs" is missing or null.
bool mnsParseMacroLogs(const QByteArray& bytes, std::vector<MnsMacroHistoryInfo>& out);

// The log lock's name: the product's shared memory name.
std::string mnsLogLockName();
// The entries this process last read or wrote, newest first.
std::vector<MnsMacroHistoryInfo> mnsLogEntriesForTest();
