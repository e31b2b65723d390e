/*
 * Keeps typed values in one JSON file per registry root, as a flat object whose members are full
 * key paths, each holding its values as objects with "type" and "data". A read loads and parses
 * the whole file, finds the key, then the value, and decodes it; no parsed hive is kept between
 * calls, so the next read sees what another process stored. Reads take no lock and rely on the
 * file being replaced whole by a rename. Writes and deletes go through modifyHive, which holds a
 * cross-process lock from loading to storing. Key and value names match without regard to ASCII
 * case, and key paths are normalized before they are compared.
 */
#include "xpl/Xreg.h"

#include "xpl/Xerr.h"
#include "xpl/Xfile.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"
#include "xpl/Xmutex.h"
#include "xpl/Xroot.h"
#include "xpl/Xstr.h"

#include <boost/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace json = boost::json;

namespace {

// A hive larger than this is treated as damaged rather than read into memory.
constexpr off_t kMaxHiveBytes = 16 * 1024 * 1024;

// The name serves as the file name of the hive and as part of its lock name, so changing one would
// orphan the existing file. Null for a value outside the four roots; xregHivePath turns that into
// an empty path, which callers check before going on.
const char* hiveName(XregRoot root)
{
    switch (root) {
    case XREG_HKEY_CLASSES_ROOT:
        return "HKEY_CLASSES_ROOT";
    case XREG_HKEY_CURRENT_USER:
        return "HKEY_CURRENT_USER";
    case XREG_HKEY_LOCAL_MACHINE:
        return "HKEY_LOCAL_MACHINE";
    case XREG_HKEY_USERS:
        return "HKEY_USERS";
    }
    return nullptr;
}

// These texts are what the hive files store, so they must stay stable. Null for an unknown type.
const char* typeName(int type)
{
    switch (type) {
    case XREG_SZ:
        return "REG_SZ";
    case XREG_EXPAND_SZ:
        return "REG_EXPAND_SZ";
    case XREG_BINARY:
        return "REG_BINARY";
    case XREG_DWORD:
        return "REG_DWORD";
    case XREG_QWORD:
        return "REG_QWORD";
    }
    return nullptr;
}

int typeFromName(json::string_view name)
{
    // Has to list the same types as typeName: one missing here could be written but would no
    // longer decode, and one unknown to typeName would compare against a null pointer.
    for (int t : { XREG_SZ, XREG_EXPAND_SZ, XREG_BINARY, XREG_DWORD, XREG_QWORD })
        if (name == typeName(t))
            return t;
    return -1;
}

// Only A to Z change; bytes of multi-byte UTF-8 characters pass through untouched, so names that
// differ in the case of an accented letter are different names. Independent of the locale.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

// "A\\B/C\\" -> "A\\B\\C": either separator, empty parts dropped.
std::string normalizeKey(std::string_view key)
{
    std::string out;
    size_t start = 0;
    // The bound is inclusive so that an empty rest after a trailing separator gets its turn and is
    // dropped by the end > start test. For "A//B" the parts are "A", "" and "B", giving "A\B"; a
    // key of separators alone gives an empty text. Letter case is kept.
    while (start <= key.size()) {
        size_t end = key.find_first_of("\\/", start);
        if (end == std::string_view::npos)
            end = key.size();
        if (end > start) {
            if (!out.empty())
                out += '\\';
            out.append(key.substr(start, end - start));
        }
        start = end + 1;
    }
    return out;
}

// One decoded value; type selects which of the other members counts, and -1 means no known type.
// It owns its data, so it outlives the hive it was decoded from.
struct Value {
    int type = -1;
    std::string text; // REG_SZ, REG_EXPAND_SZ
    uint64_t number = 0; // REG_DWORD, REG_QWORD
    std::vector<uint8_t> bytes; // REG_BINARY
};

// Boost.JSON parses a number that fits into int64 as int64 and only larger ones as uint64, so both
// kinds have to be accepted. Negative numbers and floating-point forms such as 1.0 give nullopt.
std::optional<uint64_t> unsignedOf(const json::value& v)
{
    if (v.is_uint64())
        return v.get_uint64();
    if (v.is_int64() && v.get_int64() >= 0)
        return static_cast<uint64_t>(v.get_int64());
    return std::nullopt;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = lowerAscii(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// A stored value; nullopt when it is not one of the known, well-formed shapes.
std::optional<Value> decodeValue(const json::value& stored)
{
    const json::object* o = stored.if_object();
    if (!o)
        return std::nullopt;
    const json::value* t = o->if_contains("type");
    const json::value* d = o->if_contains("data");
    if (!t || !d || !t->is_string())
        return std::nullopt;
    Value v;
    v.type = typeFromName(t->get_string());
    // An unknown type name has become -1 here, matches no case and ends at the final nullopt.
    switch (v.type) {
    case XREG_SZ:
    case XREG_EXPAND_SZ:
        if (!d->is_string())
            return std::nullopt;
        v.text = std::string(d->get_string());
        return v;
    case XREG_DWORD:
    case XREG_QWORD: {
        auto n = unsignedOf(*d);
        // 4294967296 is refused as REG_DWORD but is fine as REG_QWORD; refusing it here lets
        // xregReadDword narrow the number without losing bits.
        if (!n || (v.type == XREG_DWORD && *n > 0xFFFFFFFFull))
            return std::nullopt;
        v.number = *n;
        return v;
    }
    case XREG_BINARY: {
        // The even length is what makes hex[i + 1] below a valid index.
        if (!d->is_string() || d->get_string().size() % 2 != 0)
            return std::nullopt;
        const json::string& hex = d->get_string();
        for (size_t i = 0; i < hex.size(); i += 2) {
            const int hi = hexDigit(hex[i]);
            const int lo = hexDigit(hex[i + 1]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            // "1f" gives 1 << 4 | 15 = 31. Upper-case digits are read too, though encodeValue
            // writes lower case.
            v.bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
        }
        return v;
    }
    }
    return std::nullopt;
}

// The inverse of decodeValue. The type must be a known one, since typeName gives null otherwise.
json::value encodeValue(const Value& v)
{
    json::object o;
    o["type"] = typeName(v.type);
    switch (v.type) {
    case XREG_SZ:
    case XREG_EXPAND_SZ:
        o["data"] = v.text;
        break;
    case XREG_DWORD:
    case XREG_QWORD:
        o["data"] = v.number;
        break;
    case XREG_BINARY: {
        static const char kHex[] = "0123456789abcdef";
        std::string hex;
        hex.reserve(v.bytes.size() * 2);
        for (uint8_t b : v.bytes) {
            hex += kHex[b >> 4];
            hex += kHex[b & 15];
        }
        o["data"] = hex;
        break;
    }
    }
    return o;
}

// The raw data of a value as the system's registry returns it.
std::vector<uint8_t> rawData(const Value& v)
{
    std::vector<uint8_t> out;
    switch (v.type) {
    case XREG_SZ:
    case XREG_EXPAND_SZ:
        // Each UTF-16 unit goes out low byte first, followed by a two-byte terminator that counts
        // towards the size: "Hi" becomes 48 00 69 00 00 00, six bytes. An empty text still yields
        // two bytes.
        for (char16_t unit : xstrToWide(v.text)) {
            out.push_back(static_cast<uint8_t>(unit & 0xFF));
            out.push_back(static_cast<uint8_t>(unit >> 8));
        }
        out.push_back(0);
        out.push_back(0);
        break;
    case XREG_DWORD:
    case XREG_QWORD:
        // Little-endian whatever the host's byte order: the REG_DWORD 0x01020304 becomes 04 03 02
        // 01.
        for (int i = 0; i < (v.type == XREG_DWORD ? 4 : 8); i++)
            out.push_back(static_cast<uint8_t>(v.number >> (8 * i)));
        break;
    case XREG_BINARY:
        out = v.bytes;
        break;
    }
    return out;
}

// Missing and Damaged both read as empty, but they are kept apart because a damaged file is
// reported and, before a change, moved aside, while a missing one is the normal start of a hive.
enum class HiveState { Ok, Missing, Damaged };

// Reads a hive into hive, whose memory resource the parse uses too (callers
// pass a monotonic one: a hive is read, used once and dropped). A damaged
// hive leaves why it is in *why, when given.
HiveState loadHive(const std::string& path, json::object& hive, std::string* why = nullptr)
{
    hive.clear();
    auto damaged = [why](std::string text) {
        if (why)
            *why = std::move(text);
        return HiveState::Damaged;
    };
    // O_NOFOLLOW makes the open fail with ELOOP when the last path component is a symbolic link,
    // which counts as damage below.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // Saved at once, because building the message could overwrite errno.
        const int err = errno;
        if (err == ENOENT)
            return HiveState::Missing;
        return damaged(err == ELOOP
                ? std::string("it is a symbolic link")
                : "it cannot be opened: err " + std::to_string(err) + " [" + xerrToString(err) + "]");
    }
    struct stat st = {};
    // The checks use the open descriptor, so they describe the very file that is read even if the
    // path is replaced meanwhile. A failed fstat leaves st zeroed and is reported as not a regular
    // file. Exactly 16 MiB is still accepted.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxHiveBytes) {
        const bool large = S_ISREG(st.st_mode) && st.st_size > kMaxHiveBytes;
        close(fd);
        return damaged(large ? "it is larger than " + std::to_string(kMaxHiveBytes) + " bytes"
                             : std::string("it is not a regular file"));
    }
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    // A read may deliver less than asked, so it repeats until the size from fstat is reached. It
    // stops early at an error or when the file has become shorter; the text is then cut to what
    // arrived.
    while (got < text.size()) {
        const ssize_t n = read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    text.resize(got);
    // The stream parser tells where the text stops being JSON; a leading
    // byte-order mark is skipped as by every reader of JSON texts.
    json::stream_parser parser;
    // Parsing into the hive's own memory resource lets the final move assignment take over the
    // tree; with different resources Boost.JSON would copy it element by element.
    parser.reset(hive.storage());
    boost::system::error_code ec;
    // The count starts behind a skipped byte-order mark. An empty file produces no error here but
    // fails in finish, as no complete value was seen, so it is damaged rather than missing.
    const size_t used = parser.write(xjsonSkipBom(text), ec);
    if (!ec)
        parser.finish(ec);
    if (ec)
        return damaged("it is not JSON: " + ec.message() + " at byte " + std::to_string(used));
    json::value doc = parser.release();
    if (!doc.is_object())
        return damaged("it is not a JSON object");
    hive = std::move(doc.get_object());
    return HiveState::Ok;
}

// A damaged hive reads as empty; it is logged once per process and cause.
void reportDamage(const std::string& path, const std::string& why)
{
    static std::mutex mutex;
    static std::set<std::string> reported;
    {
        // Held only for the set, so logging runs outside the lock. Path and cause together form
        // the entry: the same hive is logged again when it becomes damaged in another way.
        std::lock_guard lock(mutex);
        if (!reported.insert(path + '\n' + why).second)
            return;
    }
    XLOGE(XLOG_MOD_XPROC, "registry hive {} is damaged ({}); it reads as empty", path, why);
}

// Loads a hive for reading: a damaged one is reported and reads as empty.
bool loadForReading(const std::string& path, json::object& hive)
{
    std::string why;
    // A missing hive also returns false, but without a log line.
    const HiveState state = loadHive(path, hive, &why);
    if (state == HiveState::Damaged)
        reportDamage(path, why);
    return state == HiveState::Ok;
}

// Compares the whole path, with key already normalized by the caller. Stored names are normalized
// on the way, so an entry written by hand as "Software/Tool" is found as "Software\Tool". Members
// that are not objects are skipped and the first match wins. The pointer leads into hive and may
// dangle once a member is added to or erased from it.
json::object* findKey(json::object& hive, const std::string& key)
{
    for (auto& kv : hive)
        if (kv.value().is_object() && sameName(normalizeKey(kv.key()), key))
            return &kv.value().get_object();
    return nullptr;
}

// Value names are compared as they stand, without normalizing: a slash or backslash in them is an
// ordinary character. An empty name is looked up like the others.
json::key_value_pair* findEntry(json::object& keyObj, const std::string& name)
{
    for (auto& kv : keyObj)
        if (sameName(kv.key(), name))
            return &kv;
    return nullptr;
}

// The common path of the typed readers. Nullopt covers an unknown root, a missing or damaged hive,
// a missing key or value and a malformed value alike, so callers can't tell these apart.
std::optional<Value> readValue(XregRoot root, const std::string& subKey, const std::string& valueName)
{
    const std::string path = xregHivePath(root);
    if (path.empty())
        return std::nullopt;
    // Declared before hive so that it is destroyed after it; the hive's nodes live in this memory.
    json::monotonic_resource memory;
    json::object hive(&memory);
    if (!loadForReading(path, hive))
        return std::nullopt;
    json::object* key = findKey(hive, normalizeKey(subKey));
    if (!key)
        return std::nullopt;
    json::key_value_pair* entry = findEntry(*key, valueName);
    if (!entry)
        return std::nullopt;
    return decodeValue(entry->value());
}

// Puts each key and each value on a line of its own, with the value's type and data kept together:
// a value n under key A appears indented by four blanks as "n": {"type":"REG_DWORD","data":5}. The
// result must remain valid JSON, since loadHive reads it back.
std::string pretty(const json::object& hive)
{
    std::string out = "{";
    bool firstKey = true;
    for (const auto& kv : hive) {
        out += firstKey ? "\n  " : ",\n  ";
        firstKey = false;
        out += json::serialize(kv.key());
        out += ": ";
        const json::object* values = kv.value().if_object();
        // Members that are not key objects are written back as they were, so a change elsewhere in
        // the hive doesn't lose them.
        if (!values || values->empty()) {
            out += json::serialize(kv.value());
            continue;
        }
        out += '{';
        bool first = true;
        for (const auto& v : *values) {
            out += first ? "\n    " : ",\n    ";
            first = false;
            out += json::serialize(v.key());
            out += ": ";
            out += json::serialize(v.value());
        }
        out += "\n  }";
    }
    // firstKey is still set when the hive had no members; the text is then just {} and a newline.
    out += firstKey ? "}\n" : "\n}\n";
    return out;
}

// Writes the hive beside its file and renames it over the file.
bool storeHive(const std::string& path, const json::object& hive)
{
    XfileAtomicOptions options;
    // The name is fixed, so two writers at once would share the temporary file; modifyHive's lock
    // prevents that.
    options.tempPath = path + ".tmp";
    options.mode = 0600;
    return xfileWriteAtomic(path, pretty(hive), options) == 0;
}

// What a change did to the hive it was given.
enum class HiveEdit {
    Changed, // store the hive
    Unchanged, // the hive holds what was asked already: nothing to store
    Refused, // the change cannot be made
};

// Runs change on the current hive under the hive's cross-process lock and
// stores the result when change made one. True unless the change was refused
// or the hive could not be stored.
template <typename Change> bool modifyHive(XregRoot root, Change&& change)
{
    // Checked before hiveName is used below: a path that isn't empty means the root is known and
    // its name isn't null.
    const std::string path = xregHivePath(root);
    if (path.empty())
        return false;
    XmutexNamed lock;
    if (lock.init(std::string("kbo_registry_") + hiveName(root)) != 0)
        return false;
    // Covers loading, changing and storing as one step. Otherwise two processes could load the
    // same state, and the later store would drop the earlier one's change.
    std::lock_guard<XmutexNamed> hold(lock);
    json::monotonic_resource memory;
    json::object hive(&memory);
    std::string why;
    if (loadHive(path, hive, &why) == HiveState::Damaged) {
        // Nanoseconds in the name keep successive damaged copies apart, so a later one doesn't
        // replace an earlier one.
        const auto stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::system_clock::now().time_since_epoch())
                               .count();
        const std::string aside = path + ".corrupt-" + std::to_string(stamp);
        const bool kept = rename(path.c_str(), aside.c_str()) == 0;
        XLOGE(XLOG_MOD_XPROC, "registry hive {} is damaged ({}); {}, starting a fresh hive", path, why,
            kept ? "kept as " + aside : std::string("could not keep it aside"));
        // Going on would overwrite the only copy of the damaged data, so the change fails instead.
        if (!kept)
            return false;
        hive.clear();
    }
    // A missing or set-aside hive reaches the change as an empty object. If the change is then
    // refused, nothing is stored, and after a set-aside the hive file is simply missing.
    switch (change(hive)) {
    case HiveEdit::Changed:
        return storeHive(path, hive);
    case HiveEdit::Unchanged:
        return true;
    case HiveEdit::Refused:
        break;
    }
    return false;
}

bool writeValue(XregRoot root, const std::string& subKey, const std::string& valueName, const Value& v)
{
    const std::string key = normalizeKey(subKey);
    // Checked before the hive is touched: the JSON parser rejects invalid UTF-8, so one bad name
    // or text stored here would make the whole hive read as damaged. Number and binary values pass
    // with their empty text.
    if (!xstrIsValidUtf8(key) || !xstrIsValidUtf8(valueName) || !xstrIsValidUtf8(v.text))
        return false;
    return modifyHive(root, [&](json::object& hive) {
        json::object* keyObj = findKey(hive, key);
        if (!keyObj) {
            // A malformed entry of that name (not an object) is replaced.
            for (auto it = hive.begin(); it != hive.end();)
                it = sameName(normalizeKey(it->key()), key) ? hive.stable_erase(it) : it + 1;
            // A new key is stored in its normalized form with the caller's letter case; an
            // existing one keeps the spelling it has in the file.
            keyObj = &hive[key].emplace_object();
        }
        json::value encoded = encodeValue(v);
        if (json::key_value_pair* entry = findEntry(*keyObj, valueName)) {
            // Writing a value it holds already leaves the file alone (no
            // rewrite, no sync): installers set their values on every run.
            if (entry->value() == encoded)
                return HiveEdit::Unchanged;
            // Only the value is replaced, so the entry keeps its place and the spelling of its
            // name.
            entry->value() = std::move(encoded);
        } else {
            (*keyObj)[valueName] = std::move(encoded);
        }
        return HiveEdit::Changed;
    });
}

} // namespace

// An empty path means an unknown root or no registry folder, and callers treat it as having no
// hive. Otherwise the file is named after the root, such as HKEY_USERS.json.
std::string xregHivePath(XregRoot root)
{
    const char* name = hiveName(root);
    if (!name)
        return {};
    const std::filesystem::path dir = xplRegistryDir();
    if (dir.empty())
        return {};
    return (dir / (std::string(name) + ".json")).string();
}

// Only looks: unlike a read it logs nothing, and unlike a write it doesn't move the damaged file.
// Empty also for a missing hive, which is not a problem.
std::string xregHiveProblem(XregRoot root)
{
    const std::string path = xregHivePath(root);
    if (path.empty())
        return {};
    json::monotonic_resource memory;
    json::object hive(&memory);
    std::string why;
    if (loadHive(path, hive, &why) != HiveState::Damaged)
        return {};
    return path + ": " + why;
}

// The type must match exactly: a REG_EXPAND_SZ value gives def here, not its text.
std::string xregReadString(
    XregRoot root, const std::string& subKey, const std::string& valueName, const std::string& def)
{
    std::optional<Value> v = readValue(root, subKey, valueName);
    if (!v || v->type != XREG_SZ)
        return def;
    // Ends the text at its first NUL, as a C string would: "ab\0cd" gives "ab". Without a NUL,
    // find returns npos and substr keeps everything. xregReadValue does not make this cut itself.
    return v->text.substr(0, v->text.find('\0'));
}

// Returns the text as stored; variable references in it are not filled in.
std::string xregReadExpandString(
    XregRoot root, const std::string& subKey, const std::string& valueName, const std::string& def)
{
    std::optional<Value> v = readValue(root, subKey, valueName);
    if (!v || v->type != XREG_EXPAND_SZ)
        return def;
    return v->text.substr(0, v->text.find('\0'));
}

int xregReadDword(XregRoot root, const std::string& subKey, const std::string& valueName, int def)
{
    std::optional<Value> v = readValue(root, subKey, valueName);
    if (!v || v->type != XREG_DWORD)
        return def;
    // Values from 2147483648 up come out negative: 4294967295 gives -1, which a caller passing -1
    // as def can't tell from a missing value.
    return static_cast<int>(static_cast<uint32_t>(v->number));
}

uint64_t xregReadQword(XregRoot root, const std::string& subKey, const std::string& valueName, uint64_t def)
{
    std::optional<Value> v = readValue(root, subKey, valueName);
    if (!v || v->type != XREG_QWORD)
        return def;
    return v->number;
}

// Meant to be called twice: with a null buffer to learn the size in bytes, then with a buffer of
// that size. The value is read anew each time, so it may have grown in between and the second call
// can still fail.
int xregReadValue(
    XregRoot root, const std::string& subKey, const std::string& valueName, void* buffer, uint32_t* size)
{
    if (!size)
        return XERR_NOENT;
    std::optional<Value> v = readValue(root, subKey, valueName);
    if (!v)
        return XERR_NOENT;
    const std::vector<uint8_t> data = rawData(*v);
    if (data.size() > UINT32_MAX)
        return XERR_NOENT;
    const auto needed = static_cast<uint32_t>(data.size());
    if (!buffer) {
        *size = needed;
        return 0;
    }
    // Returns the same code as a missing value, but stores the needed size, whereas *size stays
    // untouched when there is no value. Nothing is copied in part.
    if (*size < needed) {
        *size = needed;
        return XERR_NOENT;
    }
    // An empty binary value may have a null data pointer, which memcpy must not be given even for
    // zero bytes.
    if (!data.empty())
        memcpy(buffer, data.data(), data.size());
    *size = needed;
    return 0;
}

// -1 stands for a missing value and also for a stored one that can't be decoded.
int xregReadType(XregRoot root, const std::string& subKey, const std::string& valueName)
{
    std::optional<Value> v = readValue(root, subKey, valueName);
    return v ? v->type : -1;
}

// Derives the children from the flat list of paths. With only "A\B\C" stored, "A" has the child
// "B" although "A\B" has no entry of its own. Names come in file order.
std::vector<std::string> xregEnumSubKeys(XregRoot root, const std::string& subKey)
{
    std::vector<std::string> names;
    const std::string path = xregHivePath(root);
    json::monotonic_resource memory;
    json::object hive(&memory);
    if (path.empty() || !loadForReading(path, hive))
        return names;
    const std::string parent = normalizeKey(subKey);
    for (const auto& kv : hive) {
        const std::string key = normalizeKey(kv.key());
        std::string rest;
        if (parent.empty()) {
            // An empty parent means the root itself, so every path contributes its first part.
            rest = key;
        } else if (key.size() > parent.size() + 1 && key[parent.size()] == '\\'
            && sameName(std::string_view(key).substr(0, parent.size()), parent)) {
            rest = key.substr(parent.size() + 1);
        } else {
            continue;
        }
        const std::string child = rest.substr(0, rest.find('\\'));
        bool seen = false;
        // Several paths can share a child, in different letter case too; the spelling met first is
        // the one returned.
        for (const std::string& n : names)
            seen = seen || sameName(n, child);
        if (!child.empty() && !seen)
            names.push_back(child);
    }
    return names;
}

// The text is stored whole, even with a NUL inside, although xregReadString returns only the part
// before it.
bool xregWriteString(
    XregRoot root, const std::string& subKey, const std::string& valueName, const std::string& value)
{
    Value v;
    v.type = XREG_SZ;
    v.text = value;
    return writeValue(root, subKey, valueName, v);
}

bool xregWriteExpandString(
    XregRoot root, const std::string& subKey, const std::string& valueName, const std::string& value)
{
    Value v;
    v.type = XREG_EXPAND_SZ;
    v.text = value;
    return writeValue(root, subKey, valueName, v);
}

bool xregWriteDword(XregRoot root, const std::string& subKey, const std::string& valueName, uint32_t value)
{
    Value v;
    v.type = XREG_DWORD;
    // The unsigned parameter keeps the number within the range decodeValue accepts for this type.
    v.number = value;
    return writeValue(root, subKey, valueName, v);
}

bool xregWriteQword(XregRoot root, const std::string& subKey, const std::string& valueName, uint64_t value)
{
    Value v;
    v.type = XREG_QWORD;
    v.number = value;
    return writeValue(root, subKey, valueName, v);
}

bool xregWriteBinary(
    XregRoot root, const std::string& subKey, const std::string& valueName, const void* data, size_t size)
{
    // Null is allowed with size 0 and stores an empty binary value.
    if (size > 0 && !data)
        return false;
    Value v;
    v.type = XREG_BINARY;
    const auto* p = static_cast<const uint8_t*>(data);
    v.bytes.assign(p, p + size);
    return writeValue(root, subKey, valueName, v);
}

// Returns false when the key or value doesn't exist, so deleting the same value twice fails the
// second time. Removing the last value leaves the key behind as an empty object, which
// xregEnumSubKeys still lists.
bool xregDeleteValue(XregRoot root, const std::string& subKey, const std::string& valueName)
{
    const std::string key = normalizeKey(subKey);
    return modifyHive(root, [&](json::object& hive) {
        json::object* keyObj = findKey(hive, key);
        if (!keyObj)
            return HiveEdit::Refused;
        for (auto it = keyObj->begin(); it != keyObj->end(); ++it) {
            if (sameName(it->key(), valueName)) {
                // Erasing invalidates the iterator, so the loop must be left at once. stable_erase
                // keeps the order of the remaining values, where a plain erase would move the last
                // one into the gap.
                keyObj->stable_erase(it);
                return HiveEdit::Changed;
            }
        }
        return HiveEdit::Refused;
    });
}
