/*
 * Finds, reads and edits the effect files below the shared folder and builds the event table that
 * detection walks. Loading goes from the package's Enabled switch to its events, then to each
 * event's active and candidate ids, and last to each candidate's folder and description. A lookup
 * takes the first copy present, from the share's folder down to the shipped one. Creating an
 * effect and saving an active list start from the copy found that way, while deleting reads the
 * UserFiles copy alone; all three write below UserFiles. Package names and effect ids are checked
 * as plain names before they become parts of these paths.
 */
#include "effect/EffectRes.h"

#include "effect/EffectInternal.h"
#include "utl/UtlDirs.h"
#include "xcs/XcsUser.h"
#include "xpl/Xerr.h"
#include "xpl/Xfile.h"
#include "xpl/XfileRead.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <boost/json.hpp>
#include <jansson.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <system_error>

namespace fs = std::filesystem;

// Drops the owner's one reference. Values got with json_object_get or json_array_get are borrowed
// from the document, so they must not be used after its EffectJson is gone.
void EffectJsonDecref::operator()(json_t* json) const { json_decref(json); }

namespace {

// Shared folder, share id and share package, read under the module lock.
struct Bases {
    fs::path shared;
    std::string shareId;
    std::string sharePackage;
};

// Copies all three under one hold of the lock, so that a share id is not paired with the package
// of another request. The file access that follows runs on the copies, after this hold has ended.
Bases bases()
{
    EffectState& s = effectState();
    std::lock_guard lock(s.lock);
    return { effectSharedFolder(), s.shareId, s.sharePackage };
}

fs::path effectsFolder() { return effectSharedFolder() / "Effects"; }

std::string escRes(const std::string& text) { return xlogEscape(text); }
std::string escRes(const fs::path& path) { return xlogEscape(path.string()); }

// Whether there is an entry at path (a file, a folder or a link); a status
// query that fails otherwise than "not there" ends in code.
bool entryExists(const fs::path& path, int* code = nullptr)
{
    struct stat st;
    // lstat does not follow a link, so a dangling one counts as present. The lookup then settles
    // on it and the path check made before reading decides, instead of a lower copy quietly taking
    // its place.
    if (lstat(path.c_str(), &st) == 0)
        return true;
    // ENOTDIR means that a parent is a plain file, which is as good as absent. On absence code is
    // left as it was, so the caller has to set it to 0 first.
    if (code && errno != ENOENT && errno != ENOTDIR)
        *code = errno;
    return false;
}

// Whether path is there and reached through no link.
bool existsSafely(const fs::path& path) { return effectResCheckPath(path) == 0 && entryExists(path); }

int32_t toInt32(json_int_t v)
{
    // Clamps instead of wrapping: 3000000000 becomes 2147483647, where a bare cast would give
    // -1294967296.
    return static_cast<int32_t>(std::clamp<json_int_t>(v, INT32_MIN, INT32_MAX));
}

// A member read into an int: any other JSON type reads as 0.
void readInt(const json_t* obj, const char* key, size_t index, int32_t& out)
{
    const json_t* v = json_object_get(obj, key);
    // A missing member leaves out untouched, so the default the caller's field already holds
    // stays.
    if (!v) {
        XLOGD(XLOG_MOD_EFFECT, "{} not defined for effect at index {}\n", key, index);
        return;
    }
    // Only a JSON integer has a value here: true and 1.5 both read as 0.
    out = toInt32(json_integer_value(v));
    XLOGD(XLOG_MOD_EFFECT, "index {}, {} = {}\n", index, key, out);
}

// A member read into a string: any other JSON type reads as "".
void readString(const json_t* obj, const char* key, size_t index, std::string& out)
{
    const json_t* v = json_object_get(obj, key);
    // As in readInt, a missing member keeps the caller's default, while one of the wrong type
    // overwrites it with "".
    if (!v) {
        XLOGD(XLOG_MOD_EFFECT, "{} not defined for effect at index {}\n", key, index);
        return;
    }
    out = json_is_string(v) ? std::string(json_string_value(v), json_string_length(v)) : std::string();
    XLOGD(XLOG_MOD_EFFECT, "index {}, {} = {}\n", index, key, escRes(out));
}

// Creates folder and its missing parents below the shared folder.
int makeFolder(const fs::path& folder, const char* caller)
{
    // Checked before anything is made, because create_directories follows a link among the
    // existing parents and would create folders at its target.
    int rc = effectResCheckPath(folder);
    std::error_code ec;
    if (rc == 0) {
        fs::create_directories(folder, ec);
        // The error code decides, not the return value: create_directories also returns false when
        // the folder is already there, which is a success here.
        rc = ec ? ec.value() : 0;
    }
    if (rc != 0)
        XLOGE(XLOG_MOD_EFFECT, "[{}] create folder [{}] failed! err {}", caller, escRes(folder), rc);
    return rc;
}

// Writes json (indent 4, members in order) in place of path, by rename.
int writeJson(const json_t* json, const fs::path& path, const char* caller)
{
    int rc = effectResCheckPath(path);
    if (rc == 0) {
        // json_dumps hands over a malloc'ed text, which is freed right after the write whether
        // that worked or not.
        char* text = json_dumps(json, JSON_INDENT(4));
        if (!text) {
            rc = XERR_NOMEM;
        } else {
            const char* step = nullptr;
            rc = xfileWriteAtomic(path.string(), text, {}, &step);
            free(text);
            if (rc != 0)
                XLOGE(XLOG_MOD_EFFECT, "[{}] write [{}] failed: {}, err {}", caller, escRes(path),
                    step ? step : "", rc);
            return rc;
        }
    }
    // Reached only when the path check or the dump failed. A failed write has been logged above
    // with its step, so each failure gives one line.
    XLOGE(XLOG_MOD_EFFECT, "[{}] write [{}] failed: err {}", caller, escRes(path), rc);
    return rc;
}

} // namespace

// ---- paths ----------------------------------------------------------------------------

fs::path effectResPackageFolder(const std::string& package) { return effectsFolder() / package; }

// Joins the parts without checking them. With base "E", user set, package "p" and file "f" the
// result is "E/UserFiles/p/f". An absolute package or file name would replace what stands before
// it, so both have to be plain already.
fs::path effectResPackagePath(
    const fs::path& base, bool user, const std::string& package, const std::string& fileName)
{
    fs::path p = base;
    if (user)
        p /= "UserFiles";
    return p / package / fileName;
}

// An absolute name replaces path instead of extending it: "a" with "/b" gives "/b".
fs::path effectResAppendPath(const fs::path& path, std::string_view name) { return path / fs::path(name); }

// caller and what only word the log line, and the refused name is escaped there because it may
// hold any characters.
bool effectResIsPlainName(std::string_view name, const char* caller, const char* what)
{
    if (utlIsPlainFileName(name))
        return true;
    XLOGW(XLOG_MOD_EFFECT, "[{}] refused {} [{}]: not one plain folder name", caller, what,
        xlogEscape(std::string(name)));
    return false;
}

// 0 when the path may be used, else an error code; effectResLoadJson takes XERR_LOOP to mean a
// symbolic link on the way. The shared folder is asked for on each call.
int effectResCheckPath(const fs::path& path)
{
    return xfileCheckBelow(effectSharedFolder().string(), path.string());
}

// ---- lookup ---------------------------------------------------------------------------

int effectResFindFile(const std::string& package, const std::string& fileName, fs::path& path)
{
    // The package becomes a folder name in each candidate below. fileName is not checked, so
    // callers must pass one of the fixed file names.
    if (!effectResIsPlainName(package, __func__, "package"))
        return XERR_INVAL;
    const Bases b = bases();
    int code = 0;
    // The share counts only for the package it was requested for. Its id becomes a folder name as
    // well, so one that is not plain is ignored and the normal lookup runs.
    if (!b.shareId.empty() && b.sharePackage == package && utlIsPlainFileName(b.shareId)) {
        fs::path candidate = b.shared / "Share" / b.shareId / "Effects" / package / fileName;
        if (entryExists(candidate, &code)) {
            path = std::move(candidate);
            return 0;
        }
        // In a shared package only the events file may fall back to the user's or shipped copy.
        // Another missing file ends the lookup with the status error or -1, so that effects from
        // elsewhere are not taken for the shared ones.
        if (fileName != EFFECT_EVENTS_FILE)
            return code ? code : -1;
    }
    const std::string hash = xcsUserGetHash();
    // The order is the priority: the folder of the user's hash, then UserFiles, then the shipped
    // files. A hash that is no plain name only drops the first candidate.
    std::vector<fs::path> candidates;
    if (utlIsPlainFileName(hash))
        candidates.push_back(b.shared / "CsUsers" / hash / "Effects" / package / fileName);
    candidates.push_back(b.shared / "Effects" / "UserFiles" / package / fileName);
    candidates.push_back(b.shared / "Effects" / package / fileName);
    for (fs::path& c : candidates) {
        if (entryExists(c, &code)) {
            path = std::move(c);
            return 0;
        }
        // A copy that cannot be looked at ends the search. Going on would pass off a lower copy as
        // the one in force.
        if (code) {
            XLOGE(XLOG_MOD_EFFECT, "[{}] cannot look at [{}]: err {}", __func__, escRes(c), code);
            return code;
        }
    }
    return XERR_NOENT;
}

EffectJson effectResLoadJson(const fs::path& path, int64_t maxBytes)
{
    std::string text;
    std::string why;
    int rc = effectResCheckPath(path);
    // Only a link gets a reason of its own; other refusals by the path check are logged with their
    // code and an empty reason.
    if (rc == XERR_LOOP)
        why = "reached through a symbolic link";
    else if (rc == 0)
        rc = xfileReadRegular(path.string(), &text, maxBytes, &why);
    if (rc != 0) {
        XLOGE(XLOG_MOD_EFFECT, "Parse json failed with [{}: {} (err {})]", escRes(path), why, rc);
        return nullptr;
    }
    json_error_t error;
    // The size is passed, so the text needs no terminator. Without JSON_DECODE_ANY the top level
    // must be an object or an array, and callers still have to test which one they got.
    EffectJson json(json_loadb(text.data(), text.size(), 0, &error));
    if (!json)
        XLOGE(XLOG_MOD_EFFECT, "Parse json failed with [{}: line {} column {}: {}]", escRes(path), error.line,
            error.column, xlogEscape(error.text));
    return json;
}

// Null stands for not found, not readable and not parseable alike, so a caller cannot tell a
// missing file from a broken one.
EffectJson effectResLoadJsonUserFirst(const std::string& package, const std::string& fileName)
{
    fs::path path;
    if (effectResFindFile(package, fileName, path) != 0)
        return nullptr;
    XLOGI(XLOG_MOD_EFFECT, "Try to load json file [{}]", escRes(path));
    // The first copy present decides. If it does not parse the result is null, and the next copy
    // is not tried.
    return effectResLoadJson(path);
}

namespace {

// The package's "effects.cfg" (the user's copy first) as an object to read or
// edit; null, logged at `level`, when there is none or it is not an object.
EffectJson loadEffectsForEdit(const std::string& package, const char* caller, int level = XLOG_LEVEL_W)
{
    EffectJson doc = effectResLoadJsonUserFirst(package, EFFECT_EFFECTS_FILE);
    if (doc && json_is_object(doc.get()))
        return doc;
    XLOG(XLOG_MOD_EFFECT, level, "[{}] [{}] for [{}] not usable!", caller, EFFECT_EFFECTS_FILE,
        escRes(package));
    return nullptr;
}

// Writes `doc` as the user's copy of the package's "effects.cfg".
int saveUserEffects(const json_t* doc, const std::string& package, const char* caller)
{
    // The same target whichever copy doc was read from, so an edit of the shipped file leaves that
    // file alone and creates the user's.
    const fs::path folder = effectsFolder() / "UserFiles" / package;
    int rc = makeFolder(folder, caller);
    if (rc == 0)
        rc = writeJson(doc, folder / EFFECT_EFFECTS_FILE, caller);
    return rc;
}

} // namespace

int effectResFindEffectFolder(const std::string& effectId, fs::path& folder, bool& builtIn)
{
    if (!effectResIsPlainName(effectId, __func__, "effect id"))
        return XERR_INVAL;
    const fs::path root = effectsFolder();
    // Here the shipped folder wins over the user's, the reverse of effectResFindFile, so a user
    // effect with a shipped id is not reached. A folder behind a link counts as missing. On
    // failure folder and builtIn keep their values.
    if (fs::path f = root / "Resources" / effectId; existsSafely(f)) {
        folder = std::move(f);
        builtIn = true;
        return 0;
    }
    if (fs::path f = root / "UserFiles" / "Resources" / effectId; existsSafely(f)) {
        folder = std::move(f);
        builtIn = false;
        return 0;
    }
    return XERR_NOENT;
}

// Tries the package's own description in UserFiles, then the shipped one for the package, and last
// the one in the effect's folder. effectId goes into the paths unchecked; effectResLoadEffectByID
// has had it checked by effectResFindEffectFolder before it calls this.
EffectJson effectResLoadDesc(
    const fs::path& effectFolder, const std::string& package, const std::string& effectId)
{
    const fs::path root = effectsFolder();
    for (const fs::path& p : { root / "UserFiles" / package / "Resources" / effectId / EFFECT_DESC_FILE,
             root / package / "Resources" / effectId / EFFECT_DESC_FILE }) {
        if (!entryExists(p))
            continue;
        // Unlike effectResLoadJsonUserFirst, a description that is there but does not load gives
        // way to the next one.
        if (EffectJson json = effectResLoadJson(p, EFFECT_DESC_MAX_BYTES))
            return json;
    }
    const fs::path own = effectFolder / EFFECT_DESC_FILE;
    if (entryExists(own))
        return effectResLoadJson(own, EFFECT_DESC_MAX_BYTES);
    return nullptr;
}

// ---- loading --------------------------------------------------------------------------

bool effectResIsPackageEnabled(const std::string& package)
{
    const EffectJson json = effectResLoadJsonUserFirst(package, EFFECT_EVENT_DATA_FILE);
    if (!json || !json_is_object(json.get()))
        return true;
    // Only a literal false switches the package off. A missing or unusable file, a missing member
    // and even the number 0 leave it on.
    return !json_is_false(json_object_get(json.get(), "Enabled"));
}

// Destroys the events, so whoever clears the module's table must also drop currentEvent, which
// points into it, under the same lock.
void effectResClearEvents(EffectEventTable& table) { table.clear(); }

int effectResLoadCfg(const std::string& package, EffectEventTable& table)
{
    // Emptied before anything can fail or return, so events of the former package do not survive.
    // A disabled package ends with an empty table and 0, which is no error.
    effectResClearEvents(table);
    if (!effectResIsPackageEnabled(package)) {
        XLOGI(XLOG_MOD_EFFECT, "Effect for [{}] disabled!", escRes(package));
        return 0;
    }
    return effectResLoadEvents(package, table);
}

int effectResLoadEvents(const std::string& package, EffectEventTable& table)
{
    const EffectJson doc = effectResLoadJsonUserFirst(package, EFFECT_EVENTS_FILE);
    if (!doc || !json_is_object(doc.get())) {
        XLOGE(
            XLOG_MOD_EFFECT, "[{}] [{}] for [{}] not usable!", __func__, EFFECT_EVENTS_FILE, escRes(package));
        return XERR_INVAL;
    }
    const json_t* events = json_object_get(doc.get(), "Events");
    if (!json_is_array(events)) {
        XLOGW(XLOG_MOD_EFFECT, "[{}] Array [{}] not found!", __func__, "Events");
        return XERR_NOENT;
    }
    for (size_t i = 0; i < json_array_size(events); ++i) {
        auto event = std::make_unique<EffectEvent>();
        // An element that is no object is skipped, and the rest of the array is still loaded.
        if (effectResLoadEvent(json_array_get(events, i), i, *event) != 0)
            continue;
        // The name is the key into the effects file, so two events of one name would share an
        // entry. The first one stays. Events without a name all have the name "", so only one of
        // them is kept.
        const bool taken
            = std::any_of(table.begin(), table.end(), [&](const auto& e) { return e->name == event->name; });
        if (taken) {
            XLOGW(XLOG_MOD_EFFECT, "[{}] event [{}] at index {} is there already: dropped", __func__,
                escRes(event->name), i);
            continue;
        }
        table.push_back(std::move(event));
    }
    XLOGI(XLOG_MOD_EFFECT, "[{}] Found [{}] events!", __func__, table.size());
    // The result is not passed on: without a usable effects file the events stay in the table with
    // no effects, and one that takes a screenshot needs none.
    effectResLoadEffects(table, package);
    return 0;
}

int effectResLoadEvent(const json_t* element, size_t index, EffectEvent& event)
{
    if (!json_is_object(element))
        return XERR_INVAL;
    readInt(element, "Enabled", index, event.enabled);
    readString(element, "Name", index, event.name);
    readString(element, "Tip", index, event.tip);
    std::string condition;
    readString(element, "EnableCondition", index, condition);
    // An empty condition and one that does not parse both leave the pointer null, and detection
    // passes over such an event. Only the second is logged.
    if (!condition.empty()) {
        // The event takes ownership of the tree that imapCreateExprTree returns.
        event.condition.reset(imapCreateExprTree(condition));
        if (!event.condition)
            XLOGW(XLOG_MOD_EFFECT, "[{}] EnableCondition [{}] of event [{}] does not parse: never detected",
                __func__, escRes(condition), escRes(event.name));
    }
    readInt(element, "TakeScreenshot", index, event.takeScreenshot);
    return 0;
}

int effectResLoadEffects(EffectEventTable& table, const std::string& package)
{
    // Read once for all events; each of them picks its own entry by name.
    const EffectJson doc = loadEffectsForEdit(package, __func__, XLOG_LEVEL_E);
    if (!doc)
        return XERR_INVAL;
    for (const auto& event : table) {
        XLOGD(XLOG_MOD_EFFECT, "[{}] Try load effects for event [{}]", __func__, escRes(event->name));
        effectResLoadEffectForEvent(*event, doc.get(), package);
    }
    return 0;
}

// For {"Active": ["a"], "Candidate": ["a", "b"]} the active list becomes a, and effects gets those
// of a and b whose folder exists. Only candidates are loaded, so an active id missing among them
// is still drawn by detection but then not found.
int effectResLoadEffectForEvent(EffectEvent& event, const json_t* effects, const std::string& package)
{
    const json_t* entry = json_object_get(effects, event.name.c_str());
    if (!json_is_object(entry))
        return XERR_INVAL;
    effectResReadIdList(json_object_get(entry, "Active"), event.active);
    effectResReadIdList(json_object_get(entry, "Candidate"), event.candidates);
    for (const std::string& id : event.candidates)
        effectResLoadEffectByID(event.effects, package, id);
    XLOGI(XLOG_MOD_EFFECT, "[{}] Found [{}] effects for [{}], [{}] exist, [{}] actived!", __func__,
        event.candidates.size(), escRes(event.name), event.effects.size(), event.active.size());
    return 0;
}

int effectResLoadEffectByID(
    std::map<std::string, EffectInfo>& effects, const std::string& package, const std::string& effectId)
{
    fs::path folder;
    bool builtIn = false;
    if (const int rc = effectResFindEffectFolder(effectId, folder, builtIn); rc != 0)
        return rc;
    // A candidate listed twice is loaded once; the entry made first stays as it is.
    if (effects.count(effectId))
        return 0;
    // The entry is made before the description is read. An effect with a folder but no usable
    // description therefore still counts as existing and can be played, with the defaults of
    // EffectInfo.
    EffectInfo& info = effects[effectId];
    info.id = effectId;
    info.builtIn = builtIn;
    const EffectJson doc = effectResLoadDesc(folder, package, effectId);
    const json_t* d = doc ? json_object_get(doc.get(), "Description") : nullptr;
    if (!json_is_object(d))
        return 0;
    readString(d, "Name", 0, info.name);
    readInt(d, "FrameInterval", 0, info.frameInterval);
    readInt(d, "LoopCount", 0, info.loopCount);
    readInt(d, "ImageX", 0, info.imageX);
    readInt(d, "ImageY", 0, info.imageY);
    readInt(d, "ImageWidth", 0, info.imageWidth);
    readInt(d, "ImageHeight", 0, info.imageHeight);
    return 0;
}

// Takes plain ids and objects with an "Id", and drops everything else: ["a", {"Id": "b"}, "", 5]
// gives a and b. The old content of list is gone even when array is null or no array.
void effectResReadIdList(const json_t* array, std::vector<std::string>& list)
{
    list.clear();
    if (!json_is_array(array))
        return;
    for (size_t i = 0; i < json_array_size(array); ++i) {
        const json_t* e = json_array_get(array, i);
        if (json_is_object(e))
            e = json_object_get(e, "Id");
        if (json_is_string(e) && json_string_length(e) > 0)
            list.emplace_back(json_string_value(e), json_string_length(e));
    }
}

// Hands out the events file as a Boost.JSON value. The result is a JSON null for a disabled
// package, a missing file and a failed read, and exceptions of the read or the parser do not leave
// the function.
boost::json::value effectResLoadImages(const std::string& package)
{
    if (!effectResIsPackageEnabled(package))
        return nullptr;
    fs::path path;
    if (effectResFindFile(package, EFFECT_EVENTS_FILE, path) != 0) {
        XLOGW(XLOG_MOD_EFFECT, "[{}] [{}] for pkg [{}] not found!", __func__, EFFECT_EVENTS_FILE,
            escRes(package));
        return nullptr;
    }
    try {
        // Thrown rather than returned, so that a refused path takes the same log line and null
        // result as a failed read.
        if (const int rc = effectResCheckPath(path); rc != 0)
            throw std::system_error(rc, std::generic_category(), "reached through a symbolic link");
        return xjsonReadFromFile(path.string(), EFFECT_CFG_MAX_BYTES);
    } catch (const std::exception& e) {
        XLOGE(XLOG_MOD_EFFECT, "{} : failed to parse cfg data from effect resource : package {}, error {}",
            __func__, escRes(package), e.what());
        return nullptr;
    }
}

// Asking uses the answer up: the marker is deleted, so the next call returns false. Ask once per
// launch and keep the result if it is needed again.
bool effectIsAppFirstLaunch(const std::string& package)
{
    if (!effectResIsPlainName(package, __func__, "package"))
        return false;
    const fs::path marker
        = effectSharedFolder() / "Effects" / "UserFiles" / package / EFFECT_FIRST_LAUNCH_MARKER;
    if (effectResCheckPath(marker) != 0 || !entryExists(marker))
        return false;
    // A failed delete does not change the answer, but the marker stays and the next call returns
    // true again.
    if (const int rc = xfileDelete(marker.string()); rc != 0)
        XLOGE(XLOG_MOD_EFFECT, "Failed to delete file {}. Err = {}", escRes(marker), rc);
    return true;
}

// ---- edits ----------------------------------------------------------------------------

namespace {

// The event's entry of the effects document (an object) or null.
json_t* eventEntry(json_t* doc, const std::string& eventName)
{
    // The entry still belongs to doc, so changes made through it are part of what is written when
    // doc is saved.
    json_t* entry = json_object_get(doc, eventName.c_str());
    return json_is_object(entry) ? entry : nullptr;
}

// A null effectId means that the operation has no single id to check.
bool plainArgs(const char* caller, const std::string& package, const std::string* effectId)
{
    return effectResIsPlainName(package, caller, "package")
        && (!effectId || effectResIsPlainName(*effectId, caller, "effect id"));
}

} // namespace

// Enters the id in the event's candidates and gives the effect a folder with a description. The
// event must already have an entry with a candidate array; none is created for it. A failure after
// the list was saved returns its code but leaves the id listed.
int effectResCreateCfg(const std::string& package, const std::string& eventName, const std::string& effectId,
    const std::string& effectName, int frameInterval)
{
    XLOGI(XLOG_MOD_EFFECT, "[{}] package:{}, eventName:{}, effectID:{}, effectName:{}", __func__,
        escRes(package), escRes(eventName), escRes(effectId), escRes(effectName));
    if (!plainArgs(__func__, package, &effectId))
        return XERR_INVAL;
    const EffectJson doc = loadEffectsForEdit(package, __func__);
    if (!doc)
        return XERR_INVAL;
    json_t* entry = eventEntry(doc.get(), eventName);
    json_t* candidates = entry ? json_object_get(entry, "Candidate") : nullptr;
    if (!json_is_array(candidates))
        return XERR_INVAL;
    // Runs from the end because a removal moves the later elements down. With x as the id, [a, x,
    // b, x] loses index 3, then 1, and the append below makes it [a, b, x], so the id is listed
    // once and last.
    for (size_t i = json_array_size(candidates); i-- > 0;) {
        const json_t* e = json_array_get(candidates, i);
        if (json_is_string(e) && effectId == json_string_value(e))
            json_array_remove(candidates, i);
    }
    json_array_append_new(candidates, json_stringn(effectId.data(), effectId.size()));
    // The list goes first: if it cannot be written, no folder is made for the effect.
    if (const int rc = saveUserEffects(doc.get(), package, __func__); rc != 0)
        return rc;
    // "s%" takes the text with its size_t length. Name "Fire" and interval 40 give {"Description":
    // {"Name": "Fire", "FrameInterval": 40}}, the shape effectResLoadEffectByID reads.
    const EffectJson desc(json_pack("{s:{s:s%, s:i}}", "Description", "Name", effectName.data(),
        effectName.size(), "FrameInterval", frameInterval));
    if (!desc)
        return XERR_INVAL; // a name that is no UTF-8
    // Not below the package: effectResFindEffectFolder looks here for user effects, whatever
    // package asks.
    const fs::path effectFolder = effectsFolder() / "UserFiles" / "Resources" / effectId;
    int rc = makeFolder(effectFolder, __func__);
    if (rc == 0)
        rc = writeJson(desc.get(), effectFolder / EFFECT_DESC_FILE, __func__);
    return rc;
}

int effectResDeleteCfg(const std::string& package, const std::string& eventName, const std::string& effectId)
{
    XLOGI(XLOG_MOD_EFFECT, "[{}] pkg:{}, name:{}, id:{}", __func__, escRes(package), escRes(eventName),
        escRes(effectId));
    if (!plainArgs(__func__, package, &effectId))
        return XERR_INVAL;
    const fs::path root = effectsFolder();
    // The UserFiles copy is opened directly, without the lookup, so a package that has none there
    // ends in XERR_INVAL.
    const fs::path file = root / "UserFiles" / package / EFFECT_EFFECTS_FILE;
    const EffectJson doc = entryExists(file) ? effectResLoadJson(file) : nullptr;
    json_t* entry = doc && json_is_object(doc.get()) ? eventEntry(doc.get(), eventName) : nullptr;
    if (!entry) {
        XLOGW(XLOG_MOD_EFFECT, "[{}] invalid json", __func__);
        return XERR_INVAL;
    }
    json_t* candidates = json_object_get(entry, "Candidate");
    if (!json_is_array(candidates)) {
        XLOGW(XLOG_MOD_EFFECT, "[{}] event [{}] not found!", __func__, escRes(eventName));
        return 0;
    }
    for (size_t i = 0; i < json_array_size(candidates); ++i) {
        const json_t* e = json_array_get(candidates, i);
        if (!json_is_string(e) || effectId != json_string_value(e))
            continue;
        XLOGI(XLOG_MOD_EFFECT, "[{}] Remove effect [{}]", __func__, escRes(effectId));
        // One removal is enough, since effectResCreateCfg keeps an id single, and leaving the loop
        // avoids using the shifted index. The file is written only when something was removed.
        json_array_remove(candidates, i);
        if (const int rc = writeJson(doc.get(), file, __func__); rc != 0)
            return rc;
        break;
    }
    // The package's own folder for this effect, where effectResLoadDesc looks first. The folder
    // below UserFiles/Resources, which other packages can use too, is not touched.
    const fs::path folder = root / "UserFiles" / package / "Resources" / effectId;
    // Nothing to remove is a success, so deleting the same effect twice returns 0 both times. A
    // folder reached through a link is left alone in the same way.
    if (!existsSafely(folder))
        return 0;
    XLOGI(XLOG_MOD_EFFECT, "[{}] Remove [{}]", __func__, escRes(folder));
    std::error_code ec;
    const auto removed = fs::remove_all(folder, ec); // links inside go, never what they name
    // Tested before removed is used, because on an error remove_all returns the largest value of
    // its type and not a count.
    if (ec) {
        XLOGW(XLOG_MOD_EFFECT, "[{}] Remove Failed:{}", __func__, ec.message());
        return ec.value();
    }
    XLOGI(XLOG_MOD_EFFECT, "[{}] [{}] files removed!", __func__, removed);
    return 0;
}

// Replaces the event's whole active list, in the order given. An empty ids writes an empty array,
// after which the draw finds nothing for the event. The ids are not compared with the candidates.
int effectResSaveEventCfg(
    const std::string& package, const std::string& eventName, const std::vector<std::string>& ids)
{
    XLOGI(XLOG_MOD_EFFECT, "[{}] package:{}, eventName:{}", __func__, escRes(package), escRes(eventName));
    if (!plainArgs(__func__, package, nullptr))
        return XERR_INVAL;
    const EffectJson doc = loadEffectsForEdit(package, __func__);
    if (!doc)
        return XERR_INVAL;
    json_t* entry = eventEntry(doc.get(), eventName);
    if (!entry) {
        XLOGW(XLOG_MOD_EFFECT, "[{}] [{}] not found!", __func__, escRes(eventName));
        return XERR_INVAL;
    }
    json_t* active = json_array();
    for (const std::string& id : ids)
        json_array_append_new(active, json_stringn(id.data(), id.size()));
    // Takes over the reference to active, so it is not released here, and replaces an older
    // "Active" or adds the member.
    json_object_set_new(entry, "Active", active);
    XLOGI(XLOG_MOD_EFFECT, "[{}] save change into the user's [{}] of [{}] for [{}]", __func__,
        EFFECT_EFFECTS_FILE, escRes(package), escRes(eventName));
    return saveUserEffects(doc.get(), package, __func__);
}
