// The store object, the file format, load, reload and commit.
#include "conf/ConfStore.h"

#include "utl/UtlDirs.h"
#include "utl/UtlNames.h"
#include "xpl/Xerr.h"
#include "xpl/Xfile.h"
#include "xpl/XfileRead.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

ConfStore& confStore()
{
    static ConfStore store;
    return store;
}

ConfInstanceKey confSplitInstanceKey(std::string_view key)
{
    constexpr size_t prefixLen = sizeof(kConfInstancePrefix) - 1;
    const size_t dot = key.find('.', prefixLen);
    if (dot == std::string_view::npos)
        return { key.substr(prefixLen), key };
    return { key.substr(prefixLen, dot - prefixLen), key.substr(dot + 1) };
}

std::string confStripLineBreaks(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (char c : value)
        if (c != '\r' && c != '\n')
            out.push_back(c);
    return out;
}

size_t confEntryLength(std::string_view key, std::string_view value)
{
    return key.size() + value.size() + 4; // ="" and the new line
}

bool confEntryFits(std::string_view key, std::string_view value)
{
    return confEntryLength(key, value) < static_cast<size_t>(kConfMaxLineLength);
}

namespace {

constexpr char kTempSuffix[] = "-temp";

// Holds the cross-process file mutex for a scope.
class FileLock {
public:
    explicit FileLock(ConfStore& s)
        : m_(s.fileMutex.get())
    {
        if (m_)
            m_->lock();
    }
    ~FileLock()
    {
        if (m_)
            m_->unlock();
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    XmutexNamed* m_;
};

// A malformed line is named by its number and length, never by its text,
// which may hold a token.
std::string describeLine(int lineNo, size_t length)
{
    return fmt::format("line {} ({} characters)", lineNo, length);
}

// A line longer than any reader takes holds no value of ours: one entry the
// store goes without, not a file it cannot start from. The next commit
// leaves it out.
void skipLongLine(int lineNo, uint64_t length)
{
    XLOGW(XLOG_MOD_CONF, "conf file {} is longer than {} characters: skipped",
        describeLine(lineNo, static_cast<size_t>(length)), kConfMaxLineLength);
}

// Classifies and stores one line (at most kConfMaxLineLength characters).
// Returns false when the line is malformed or its key unknown, with the
// reason in stop: a strict load stops there. hint follows the insertions,
// which makes a file in key order cost one step a line.
bool loadLine(ConfStore& s, std::string_view line, int lineNo, ConfLoadMode mode,
    ConfValueMap::iterator& hint, ConfLoadStopReason& stop)
{
    const size_t eq = line.find('=');
    // The value sits between the character after "=" and the last character,
    // so a line needs at least one character after its "=".
    if (line.empty() || eq == std::string_view::npos || eq + 1 >= line.size()) {
        XLOGE(XLOG_MOD_CONF, "conf file not in correct format, {}", describeLine(lineNo, line.size()));
        stop = ConfLoadStopReason::Malformed;
        return mode == ConfLoadMode::Lenient;
    }
    const std::string_view key = line.substr(0, eq);
    const std::string_view value = line.substr(eq + 2, line.size() - eq - 3);

    const ConfProp* prop = nullptr;
    if (confIsInstanceKey(key)) {
        const ConfInstanceKey parts = confSplitInstanceKey(key);
        if (s.noDirectory)
            confRegisterInstanceProp(
                std::string(parts.name), ConfPropType::String, std::string(value), false, false);
        auto it = s.instanceDir.find(parts.name);
        if (it != s.instanceDir.end()) {
            prop = &it->second;
            if (s.instances.find(parts.instance) == s.instances.end())
                confCreateInstance(std::string(parts.instance));
        } else if (mode == ConfLoadMode::Strict) {
            XLOGE(XLOG_MOD_CONF, "{} prop not found in iprop dir: {}", xlogEscape(key),
                describeLine(lineNo, line.size()));
            stop = ConfLoadStopReason::UnknownKey;
            return false;
        }
    } else if (key.starts_with(kConfGlobalPrefix)) {
        const std::string_view name = key.substr(4);
        if (s.noDirectory)
            confRegisterProp(std::string(name), ConfPropType::String, std::string(value), false, false);
        auto it = s.globalDir.find(name);
        if (it != s.globalDir.end()) {
            prop = &it->second;
        } else if (mode == ConfLoadMode::Strict) {
            XLOGE(XLOG_MOD_CONF, "{} prop not found in prop dir: {}", xlogEscape(key),
                describeLine(lineNo, line.size()));
            stop = ConfLoadStopReason::UnknownKey;
            return false;
        }
    } else if (mode == ConfLoadMode::Strict) {
        XLOGE(XLOG_MOD_CONF, "{} prop not found in prop dir: {}", xlogEscape(key),
            describeLine(lineNo, line.size()));
        stop = ConfLoadStopReason::UnknownKey;
        return false;
    }

    if (!prop) {
        // Lenient: an entry this directory does not know (a newer peer's
        // setting, say) is carried through the commit untouched.
        XLOGW(XLOG_MOD_CONF, "{} not in the property directory, kept as it is", xlogEscape(key));
        s.foreign.insert_or_assign(std::string(key), std::string(value));
        return true;
    }
    if (prop->deprecated)
        s.deprecatedKeys.emplace(key);
    // A stale hint (after an instance creation, or in an unsorted file) only
    // costs the ordinary search.
    if (hint != s.committed.end() && hint->first == key)
        hint->second.assign(value);
    else
        hint = s.committed.insert_or_assign(hint, std::string(key), std::string(value));
    ++hint;
    return true;
}

} // namespace

int confLoad(ConfStore& s, ConfLoadMode mode)
{
    std::lock_guard lock(s.mutex);
    if (s.path.empty())
        return 0;
    s.loadStop = {};
    // Read a line at a time, each within the limit and its CR: a file of any
    // size, a line of any length, costs the load the same memory.
    XfileLineReader reader(static_cast<size_t>(kConfMaxLineLength) + 1);
    if (reader.open(s.path) != 0) {
        XLOGE(XLOG_MOD_CONF, "open failed for {}", s.path);
        return -1;
    }

    // The layers as they were: a read that fails midway puts them back, so
    // that a file that cannot be read changes nothing.
    std::set<std::string, std::less<>> instancesBefore;
    ConfValueMap committedBefore;
    ConfValueMap foreignBefore;
    instancesBefore.swap(s.instances);
    committedBefore.swap(s.committed);
    foreignBefore.swap(s.foreign);
    const std::set<std::string, std::less<>> deprecatedBefore = s.deprecatedKeys;
    if (!s.noDirectory)
        confSeedGlobalDefaults(s);

    auto hint = s.committed.begin();
    int lineNo = 0;
    for (;;) {
        const XfileLineReader::Result r = reader.next();
        if (r == XfileLineReader::End)
            return 0;
        if (r == XfileLineReader::Error) {
            XLOGE(XLOG_MOD_CONF, "Error while processing {} file", s.path);
            s.instances.swap(instancesBefore);
            s.committed.swap(committedBefore);
            s.foreign.swap(foreignBefore);
            s.deprecatedKeys = deprecatedBefore;
            return -1;
        }
        ++lineNo;
        std::string_view line = reader.line();
        if (r == XfileLineReader::Line && line.ends_with('\r'))
            line.remove_suffix(1);
        if (r == XfileLineReader::Long || line.size() > static_cast<size_t>(kConfMaxLineLength)) {
            skipLongLine(lineNo, r == XfileLineReader::Long ? reader.length() : line.size());
            continue;
        }
        ConfLoadStopReason stop = ConfLoadStopReason::None;
        if (!loadLine(s, line, lineNo, mode, hint, stop)) {
            s.loadStop = { lineNo, stop };
            return -1;
        }
    }
}

ConfLoadStop confLastLoadStop()
{
    ConfStore& s = confStore();
    std::lock_guard lock(s.mutex);
    return s.loadStop;
}

std::string confDefaultPath() { return (utlDataDir() / kConfFileName).string(); }

int confInit(const std::string& path, bool allowDeprecated, bool noDirectory)
{
    ConfStore& s = confStore();
    std::lock_guard lock(s.mutex);
    s.allowDeprecated = allowDeprecated;
    s.noDirectory = noDirectory;
    if (!noDirectory)
        confInitPropDir(true);
    s.path = path;
    auto mutex = std::make_unique<XmutexNamed>();
    if (const int rc = mutex->init(utlGlobalObjectName("conf")); rc != 0)
        return rc;
    s.fileMutex = std::move(mutex);
    FileLock fileLock(s);
    return confLoad(s, ConfLoadMode::Strict);
}

int confReload()
{
    ConfStore& s = confStore();
    std::lock_guard lock(s.mutex);
    FileLock fileLock(s);
    return confLoad(s, ConfLoadMode::Strict);
}

namespace {

// "kbo.instance.X." for every instance with a key in the deleted set.
std::set<std::string> deletedInstancePrefixes(const std::set<std::string, std::less<>>& deleted)
{
    std::set<std::string> out;
    for (const std::string& key : deleted)
        if (confIsInstanceKey(key) && key.find('.', sizeof(kConfInstancePrefix) - 1) != std::string::npos)
            out.insert(
                std::string(kConfInstancePrefix) + std::string(confSplitInstanceKey(key).instance) + ".");
    return out;
}

bool startsWithAny(const std::string& key, const std::set<std::string>& prefixes)
{
    auto it = prefixes.upper_bound(key);
    if (it == prefixes.begin())
        return false;
    --it;
    return key.starts_with(*it);
}

// Appends one entry; false when a changed entry's line would not fit the
// limit. An entry as read from the file is written back unchanged even when
// it is longer than this writer would make it: refusing it would fail every
// later commit of every process.
bool appendEntry(std::string& out, const std::string& key, const std::string& value, bool changed)
{
    if (confHasLineBreak(key) || key.find('=') != std::string::npos) {
        // Unreachable through the API (setters refuse such keys); a key that
        // cannot be read back as itself is dropped rather than written.
        XLOGE(XLOG_MOD_CONF, "conf key not writable, dropped: {}", xlogEscape(key));
        return true;
    }
    // Values reach the store without line breaks; a hand-edited file may
    // still hold a lone CR, which never goes back out inside an entry.
    std::string stripped;
    const std::string* v = &value;
    if (confHasLineBreak(value)) {
        stripped = confStripLineBreaks(value);
        v = &stripped;
    }
    if (changed && !confEntryFits(key, *v)) {
        XLOGE(XLOG_MOD_CONF, "invalid conf entry {}, prop len = {}, max len = {}", xlogEscape(key),
            confEntryLength(key, *v), kConfMaxLineLength);
        return false;
    }
    out += key;
    out += "=\"";
    out += *v;
    out += "\"\n";
    return true;
}

} // namespace

int confCommitToFile(const std::string& path)
{
    XLOGI(XLOG_MOD_CONF, "confCommitToFile args: {}", path);
    if (path.empty()) {
        XLOGE(XLOG_MOD_CONF, "{}: no configuration file", __func__);
        return XERR_INVAL;
    }
    ConfStore& s = confStore();
    std::lock_guard lock(s.mutex);
    FileLock fileLock(s);

    // The file holds tokens: the temporary file is made anew, readable by the
    // user only, so that nobody can have opened it before.
    XfileAtomicOptions options;
    options.tempPath = path + kTempSuffix;
    options.mode = 0600;
    XfileAtomic temp;
    if (const int rc = temp.open(path, options); rc != 0) {
        XLOGE(XLOG_MOD_CONF, "{}: xfileOpen failed, err = {} [{}]", __func__, rc, xerrToString(rc));
        return rc;
    }

    // Take over what other processes committed since we last read the file.
    if (confLoad(s, ConfLoadMode::Lenient) != 0)
        return -1;

    // The new content is streamed from the layers without changing them: the
    // store takes it over only once the file has been replaced, so a failed
    // commit keeps the pending changes.
    const std::set<std::string> goneInstances = deletedInstancePrefixes(s.deleted);
    auto leaves = [&](const std::string& key, bool foreignOnly) {
        return (!s.deleted.empty() && s.deleted.contains(key))
            || (!s.deprecatedKeys.empty() && s.deprecatedKeys.contains(key))
            || (foreignOnly && !goneInstances.empty() && startsWithAny(key, goneInstances));
    };
    std::string out;
    out.reserve((s.committed.size() + s.foreign.size()) * 48);
    auto c = s.committed.begin();
    auto p = s.pending.begin();
    auto f = s.foreign.begin();
    while (c != s.committed.end() || p != s.pending.end() || f != s.foreign.end()) {
        const std::string* key = nullptr;
        if (c != s.committed.end())
            key = &c->first;
        if (p != s.pending.end() && (!key || p->first < *key))
            key = &p->first;
        if (f != s.foreign.end() && (!key || f->first < *key))
            key = &f->first;
        const bool inCommitted = c != s.committed.end() && c->first == *key;
        const bool inPending = p != s.pending.end() && p->first == *key;
        const bool inForeign = f != s.foreign.end() && f->first == *key;
        const std::string& value = inPending ? p->second : inCommitted ? c->second : f->second;
        const bool ok = leaves(*key, !inPending && !inCommitted) || appendEntry(out, *key, value, inPending);
        c = inCommitted ? std::next(c) : c;
        p = inPending ? std::next(p) : p;
        f = inForeign ? std::next(f) : f;
        if (!ok)
            return XERR_2BIG;
    }

    if (const int rc = temp.write(out); rc != 0) {
        XLOGE(XLOG_MOD_CONF, "xfileWrite failed for {}, err = {} [{}]", path + kTempSuffix, rc,
            xerrToString(rc));
        return rc;
    }
    if (const int rc = temp.finish(); rc != 0) {
        XLOGE(XLOG_MOD_CONF, "xfileClose failed, err = {} [{}]", rc, xerrToString(rc));
        return rc;
    }
    if (const int rc = temp.commit(); rc != 0) {
        XLOGE(XLOG_MOD_CONF, "xfileMove failed, err = {} [{}]", rc, xerrToString(rc));
        return rc;
    }

    // The store now mirrors what was written.
    auto hint = s.committed.begin();
    for (auto& [key, value] : s.pending) {
        hint = s.committed.insert_or_assign(hint, key, std::move(value));
        ++hint;
    }
    for (const std::string& key : s.deleted)
        s.committed.erase(key);
    for (const std::string& key : s.deprecatedKeys)
        s.committed.erase(key);
    std::erase_if(s.foreign,
        [&](const auto& entry) { return s.committed.contains(entry.first) || leaves(entry.first, true); });
    s.pending.clear();
    s.deleted.clear();
    return 0;
}

int confCommit()
{
    ConfStore& s = confStore();
    std::lock_guard lock(s.mutex);
    if (!confIsModified()) {
        XLOGD(XLOG_MOD_CONF, "No changes in conf file, so nothing to commit.");
        return 0;
    }
    return confCommitToFile(s.path);
}

void confDiscard()
{
    ConfStore& s = confStore();
    std::lock_guard lock(s.mutex);
    s.pending.clear();
    s.deleted.clear();
}

bool confIsModified()
{
    ConfStore& s = confStore();
    std::lock_guard lock(s.mutex);
    if (!s.deleted.empty())
        return true;
    for (const auto& [key, value] : s.pending) {
        auto it = s.committed.find(key);
        if (it == s.committed.end() || it->second != value)
            return true;
    }
    return false;
}

bool confIsPropModified(const std::string& key)
{
    ConfStore& s = confStore();
    std::lock_guard lock(s.mutex);
    if (s.deleted.contains(key))
        return true;
    auto p = s.pending.find(key);
    if (p == s.pending.end())
        return false;
    auto c = s.committed.find(key);
    return c == s.committed.end() || c->second != p->second;
}

std::string confGetPath()
{
    ConfStore& s = confStore();
    std::lock_guard lock(s.mutex);
    return s.path;
}

void confFini()
{
    ConfStore& s = confStore();
    std::lock_guard lock(s.mutex);
    s.globalDir.clear();
    s.instanceDir.clear();
    s.committed.clear();
    s.pending.clear();
    s.deleted.clear();
    s.deprecatedKeys.clear();
    s.foreign.clear();
    s.path.clear();
    s.fileMutex.reset();
    s.currentPrefix.clear();
    s.allowDeprecated = false;
    s.noDirectory = false;
    s.instances.clear();
    s.loadStop = {};
}
