#pragma once
// The configuration store: every persistent setting of the product, shared
// by all its processes through the file "kestrabox.conf".
//
// Keys are "kbo." + name for a global property and
// "kbo.instance." + instance + "." + name for a property of one emulator
// instance. Every value is text; the property directory says how the typed
// accessors convert it. Setters change a pending layer that only this process
// sees; confCommit re-reads the file under a cross-process mutex, applies the
// pending changes on top and replaces the file atomically.
//
//   confInit(dataDir / "kestrabox.conf", false, false);
//   confSetCurrentInstance("Pie64");
//   int dpi = confGetInstanceI32("dpi");
//   confSetBool("kbo.enable_adb_access", true);
//   confCommit();
//
// A key refused by the directory (unknown, wrong type, deprecated) is a
// programming error and stops the process; callers taking keys from data
// look them up with confGetPropType first.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// How a property's text is read and written by the typed accessors.
enum class ConfPropType : int32_t {
    None = 0, // only as confGetPropType's answer for an unknown name
    I32 = 1, // decimal text of a signed 32-bit integer
    I64 = 2, // decimal text of a signed 64-bit integer
    List = 3, // items joined by ","; the empty text is the empty list
    Bool = 4, // "0" or "1"
    String = 5, // any text without CR or LF
};

// One entry of the property directory.
struct ConfProp {
    ConfPropType type = ConfPropType::None;
    std::string defaultValue; // empty reads as 0 for I32 and I64
    bool hostOnly = false; // never handed to the guest
    bool deprecated = false; // refused by the accessors, dropped by the next commit
};

// Receives each property the guest text leaves out: its stored key and value.
using ConfGuestPropsCallback = std::function<void(const char* key, const char* value)>;

// Prefixes of the two key forms.
inline constexpr char kConfGlobalPrefix[] = "kbo.";
inline constexpr char kConfInstancePrefix[] = "kbo.instance.";

// Longest line the reader accepts, line end not counted (a longer one is
// skipped); the writer keeps every line, new line included, below this length.
inline constexpr int kConfMaxLineLength = 4096;

// Guest text limits: names of this length or longer and values longer than
// kConfGuestMaxValueLength are reported instead of exported.
inline constexpr int kConfGuestMaxNameLength = 32;
inline constexpr int kConfGuestMaxValueLength = 91;

// ---- Property directory ----------------------------------------------------

void confRegisterProp(const std::string& name, ConfPropType type, const std::string& defaultValue,
    bool hostOnly, bool deprecated);
void confRegisterInstanceProp(const std::string& name, ConfPropType type, const std::string& defaultValue,
    bool hostOnly, bool deprecated);
// Registers the built-in global properties and, when asked, the instance ones.
void confInitPropDir(bool withInstanceProps);
// The instance directory's type when isInstance is set and the name is there,
// else the global directory's; None when in neither.
ConfPropType confGetPropType(const std::string& name, bool isInstance);
// Whether key names a registered property of that type that may be used.
bool confValidateProp(const std::string& key, ConfPropType type, bool allowDeprecated);
// A copy of the global (isInstance false) or instance directory.
std::map<std::string, ConfProp> confGetPropDir(bool isInstance);

// ---- File, load and commit -------------------------------------------------

inline constexpr char kConfFileName[] = "kestrabox.conf";

// The data directory's configuration file, the path the player hands to
// confInit. Stops the process when no data directory is registered.
std::string confDefaultPath();

// Sets up the store on the file at path (the data directory's "kestrabox.conf")
// and loads it. -1 when the file is missing or malformed; the store then holds
// the defaults and the entries before the first bad line.
int confInit(const std::string& path, bool allowDeprecated, bool noDirectory);
// Reads the file again; pending changes survive and still win in reads.
int confReload();
// Where the last load of the file stopped short, for the user's message:
// the line (counted from 1) and why; line 0 when it did not stop at a line
// (it read the whole file, or could not open or read it).
enum class ConfLoadStopReason { None, Malformed, UnknownKey };
struct ConfLoadStop {
    int line = 0;
    ConfLoadStopReason reason = ConfLoadStopReason::None;
};
ConfLoadStop confLastLoadStop();
// Commits when something is modified; 0 when nothing is.
int confCommit();
// Re-reads path under the file mutex, applies the pending changes, writes
// path + "-temp" and moves it over path. On failure the file keeps its old
// content and the pending changes stay for the next commit.
int confCommitToFile(const std::string& path);
// Drops the pending changes and pending instance deletions.
void confDiscard();
// The length of an entry's line in the file, new line included, and whether
// the writer takes it (below kConfMaxLineLength): a value from outside that
// does not fit is refused where it comes in, not at every commit.
size_t confEntryLength(std::string_view key, std::string_view value);
bool confEntryFits(std::string_view key, std::string_view value);
bool confIsModified();
bool confIsPropModified(const std::string& key);
// The file's path given to confInit (empty before).
std::string confGetPath();
// Returns the store to its state before confInit (tests, shutdown).
void confFini();

// ---- Accessors ---------------------------------------------------------------

std::string confGetString(const std::string& key);
bool confGetBool(const std::string& key);
bool confGetBoolDefaultWhenEmpty(const std::string& key, bool defaultValue);
int32_t confGetI32(const std::string& key);
int64_t confGetI64(const std::string& key);
std::vector<std::string> confGetList(const std::string& key);
std::string confGetListString(const std::string& key);

std::string confGetInstanceString(const std::string& name);
bool confGetInstanceBool(const std::string& name);
int32_t confGetInstanceI32(const std::string& name);
int64_t confGetInstanceI64(const std::string& name);
std::vector<std::string> confGetInstanceList(const std::string& name);

// Setters return 0, or 22 (XERR_INVAL) for a key that could not be written
// back to the file as one entry (a CR, LF or "=" in its instance name).
int confSetString(const std::string& key, const std::string& value);
int confSetBool(const std::string& key, bool value);
int confSetI32(const std::string& key, int32_t value);
int confSetI64(const std::string& key, int64_t value);
int confSetList(const std::string& key, const std::vector<std::string>& value);
int confSetListString(const std::string& key, const std::string& value);

int confSetInstanceString(const std::string& name, const std::string& value);
int confSetInstanceBool(const std::string& name, bool value);
int confSetInstanceI32(const std::string& name, int32_t value);
int confSetInstanceI64(const std::string& name, int64_t value);
int confSetInstanceList(const std::string& name, const std::vector<std::string>& value);

// The one read path: pending value, else committed value, else "".
std::string confGetStringInternal(const std::string& key, ConfPropType type);
// The one write path; type None skips validation (restoring defaults).
int confSetStringInternal(const std::string& key, ConfPropType type, const std::string& value);
// Writes a key that already has a value without validating it (configuration
// updates from the cloud). CR and LF are removed from the value.
void confSetStringUnsafe(const std::string& key, const std::string& value);
// Puts a global key back to its default when its committed value differs.
int confRestorePropDefault(const std::string& key);
bool confIsInstancePropModified(const std::string& name);

// ---- Instances ---------------------------------------------------------------

std::set<std::string> confGetInstanceNames();
// The current instance's name, "" until one is selected.
std::string confGetInstance();
// 0, or -1 when the instance is unknown.
int confSetCurrentInstance(const std::string& inst);
// Adds the instance and gives its keys without a value their defaults.
void confCreateInstance(const std::string& inst);
// Copies src's committed keys to dst as pending values; 0 or -1.
int confCopyInstance(const std::string& src, const std::string& dst);
// Marks every committed key of inst for erasure at the next commit; 0.
int confDeleteInstance(const std::string& inst);

// ---- Guest export ------------------------------------------------------------

// The program version handed to the guest (the player's application version).
inline constexpr char kConfProductVersion[] = "5.13.200.1028";

// Writes the property text for the guest ("name=value\n" lines, then
// kbo.oem, kbo.version and kbo.instance) with a terminating zero. outLength
// gets the size needed, zero included; 27 (XERR_FBIG) when capacity is
// smaller, the buffer then untouched. Entries too long for the guest, or
// holding CR, LF or a zero byte, go to onInvalidEntry instead.
int confGetGuestProps(
    char* buffer, int capacity, int* outLength, const ConfGuestPropsCallback& onInvalidEntry);
