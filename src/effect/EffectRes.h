#pragma once
// The effect files of a package, in the folder shared with the guest
// ("Effects" below it), read and written with Jansson.
//
// Folders (below the shared folder; package, effect id, share id and user
// hash are each one plain path component, anything else is refused with a
// log line):
//   Effects/package                         shipped "events.cfg", "effects.cfg", "event_data.cfg"
//   Effects/UserFiles/package               the user's copies; edits write here; marker "cs_init"
//   CsUsers/user hash/Effects/package       the signed-in account's copies
//   Share/share id/Effects/package          a shared configuration (share package only)
//   Effects/Resources/effect id             a built-in effect ("desc.cfg")
//   Effects/UserFiles/Resources/effect id   a user-made effect ("desc.cfg")
//   Effects/UserFiles/package/Resources/id  the user's per-package "desc.cfg"
//   Effects/package/Resources/id            the shipped per-package "desc.cfg"
//
// Lookup of a package's file (effectResFindFile): the share's copy when a
// share request names the package (a missing shared "events.cfg" falls back,
// any other missing shared file is not found), then the account's, the
// user's and the shipped copy.
//
// "events.cfg": {"Events": [{"Enabled", "Name", "Tip", "EnableCondition",
// "TakeScreenshot"}, ...], "Images": [...]} ("Images" goes to the key-mapping
// manager, effectResLoadImages). "effects.cfg": {event name: {"Active": [...],
// "Candidate": [...]}} with ids as strings or {"Id": id}. "desc.cfg":
// {"Description": {"Name", "FrameInterval", "LoopCount", "ImageX", "ImageY",
// "ImageWidth", "ImageHeight"}}. "event_data.cfg": {"Enabled": false}
// switches a package's effects off.
//
// Safety: nothing below the shared folder is reached through a symbolic link
// (a link anywhere on the way is refused, XERR_LOOP), only regular files are
// read, each file kind has its size cap, and files are written under a
// temporary name and renamed into place, so a failed write keeps the old
// copy. A file-system error ends the operation with its code and a log line.
//
// Locking: loads and edits run under the module lock (their callers in
// Effect.cpp take it); effectResLoadImages and effectIsAppFirstLaunch take it
// only to read the share fields.

#include "imap/languages/ImapExpr.h"

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct json_t;

// Size caps of the files read.
inline constexpr int64_t EFFECT_CFG_MAX_BYTES = 1 << 20; // events, effects, event_data
inline constexpr int64_t EFFECT_DESC_MAX_BYTES = 64 << 10; // desc.cfg

inline constexpr const char* EFFECT_EVENTS_FILE = "events.cfg";
inline constexpr const char* EFFECT_EFFECTS_FILE = "effects.cfg";
inline constexpr const char* EFFECT_DESC_FILE = "desc.cfg";
inline constexpr const char* EFFECT_EVENT_DATA_FILE = "event_data.cfg";
inline constexpr const char* EFFECT_FIRST_LAUNCH_MARKER = "cs_init";

struct EffectJsonDecref {
    void operator()(json_t* json) const;
};
using EffectJson = std::unique_ptr<json_t, EffectJsonDecref>;

struct EffectExprFree {
    void operator()(ImapExprTree* tree) const { imapFreeExprTree(tree); }
};

// One effect of an event.
struct EffectInfo {
    std::string id;
    std::string name;
    int32_t imageX = 0;
    int32_t imageY = 0;
    int32_t imageWidth = 0;
    int32_t imageHeight = 0;
    int32_t frameInterval = 30;
    int32_t loopCount = 1;
    bool builtIn = false; // found in Effects/Resources rather than UserFiles/Resources
};

// One game event of a package.
struct EffectEvent {
    int32_t enabled = 1;
    std::string name;
    std::string tip;
    std::unique_ptr<ImapExprTree, EffectExprFree> condition; // none: never detected
    int32_t takeScreenshot = 0;
    std::map<std::string, EffectInfo> effects; // loaded candidates by id
    std::vector<std::string> active;
    std::vector<std::string> candidates;
};
// The events of the package in front, in the order of its "events.cfg";
// names are unique (the first of a name stays). Detection looks at them in
// this order.
using EffectEventTable = std::vector<std::unique_ptr<EffectEvent>>;

// ---- paths ----------------------------------------------------------------------------

// The shipped folder of package: Effects/package.
std::filesystem::path effectResPackageFolder(const std::string& package);
// base[/UserFiles]/package/fileName.
std::filesystem::path effectResPackagePath(
    const std::filesystem::path& base, bool user, const std::string& package, const std::string& fileName);
// One component appended.
std::filesystem::path effectResAppendPath(const std::filesystem::path& path, std::string_view name);
// Whether name may name a folder: one plain component; refused ones are
// logged with what: "[caller] refused package [..]".
bool effectResIsPlainName(std::string_view name, const char* caller, const char* what);
// 0 when path (below the shared folder) is reached through no symbolic link
// (parts that do not exist yet count as fine), XERR_LOOP when it would be,
// else the error of the status query.
int effectResCheckPath(const std::filesystem::path& path);

// ---- lookup ---------------------------------------------------------------------------

// The copy of a package's file to use: 0 and path; 2 when there is none; -1
// for a missing shared copy that may not fall back; 22 for a name refused.
int effectResFindFile(const std::string& package, const std::string& fileName, std::filesystem::path& path);
// The parsed file, or none (logged: "Parse json failed with [..]").
EffectJson effectResLoadJson(const std::filesystem::path& path, int64_t maxBytes = EFFECT_CFG_MAX_BYTES);
// effectResFindFile then effectResLoadJson; none, unlogged, when not found.
EffectJson effectResLoadJsonUserFirst(const std::string& package, const std::string& fileName);
// The effect's folder: Effects/Resources/id (built in) or
// Effects/UserFiles/Resources/id; 2 when neither exists.
int effectResFindEffectFolder(const std::string& effectId, std::filesystem::path& folder, bool& builtIn);
// The first "desc.cfg" that exists and parses of the user's and the shipped
// per-package folders, else the effect folder's (its parse result), else none.
EffectJson effectResLoadDesc(
    const std::filesystem::path& effectFolder, const std::string& package, const std::string& effectId);

// ---- loading --------------------------------------------------------------------------

// False only when the package's "event_data.cfg" has "Enabled": false.
bool effectResIsPackageEnabled(const std::string& package);
// Empties table and loads the package's events and their effects into it. 0,
// or the code of what could not be loaded (the table keeps what loaded).
int effectResLoadCfg(const std::string& package, EffectEventTable& table);
int effectResLoadEvents(const std::string& package, EffectEventTable& table);
int effectResLoadEvent(const json_t* element, size_t index, EffectEvent& event);
int effectResLoadEffects(EffectEventTable& table, const std::string& package);
int effectResLoadEffectForEvent(EffectEvent& event, const json_t* effects, const std::string& package);
int effectResLoadEffectByID(
    std::map<std::string, EffectInfo>& effects, const std::string& package, const std::string& effectId);
// The ids of a JSON array (strings, or objects with a string "Id"); other
// elements and empty ids are skipped.
void effectResReadIdList(const json_t* array, std::vector<std::string>& list);
void effectResClearEvents(EffectEventTable& table);

// The package's "events.cfg" as a whole for the key-mapping manager (its
// "Images"), or a null value: effects off, no file, or a file that does not
// read or parse (logged).
boost::json::value effectResLoadImages(const std::string& package);
// True once per marker Effects/UserFiles/package/"cs_init": the marker is
// deleted.
bool effectIsAppFirstLaunch(const std::string& package);

// ---- edits (the user's copies) ----------------------------------------------------------

// The effect id goes once to the end of the event's "Candidate", and its
// "desc.cfg" ({"Description": {"Name", "FrameInterval"}}) is written to
// Effects/UserFiles/Resources/id.
int effectResCreateCfg(const std::string& package, const std::string& eventName, const std::string& effectId,
    const std::string& effectName, int frameInterval);
// The first equal id leaves the user's "Candidate" and the folder
// UserFiles/package/Resources/id goes.
int effectResDeleteCfg(const std::string& package, const std::string& eventName, const std::string& effectId);
// The event's "Active" becomes ids.
int effectResSaveEventCfg(
    const std::string& package, const std::string& eventName, const std::vector<std::string>& ids);
