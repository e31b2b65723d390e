// Typed accessors, instances and the property text handed to the guest.
#include "conf/ConfStore.h"

#include "utl/UtlNames.h"
#include "xpl/Xerr.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace {

// A key that cannot be written back as one entry of the file: the reader
// splits lines at LF (and drops a CR before it) and keys at the first "=".
bool keyIsWritable(std::string_view key)
{
    // The length is passed explicitly because the set holds a zero byte, which would otherwise end
    // the literal and drop out of the search.
    return key.find_first_of(std::string_view("\r\n=\0", 4)) == key.npos;
}

// An instance name that makes keys which read back as that same instance.
bool instanceNameIsValid(std::string_view inst)
{
    // The dot is barred on top of the breaks because confSplitInstanceKey ends the instance at the
    // first dot: with the name "a.b", the key "kbo.instance.a.b.dpi" would read back as instance
    // "a" and property "b.dpi".
    return !inst.empty() && inst.find_first_of(std::string_view(".\r\n=\0", 5)) == inst.npos;
}

std::string instanceKey(ConfStore& s, const std::string& name)
{
    std::lock_guard lock(s.mutex);
    // currentPrefix already carries its trailing dot, so with "Pie64" selected "dpi" becomes
    // "kbo.instance.Pie64.dpi". With nothing selected the result is "kbo.instance.dpi", which
    // names no property of an instance.
    return kConfInstancePrefix + s.currentPrefix + name;
}

// The default text of the property a key belongs to ("" when unknown).
std::string defaultFor(const std::string& key)
{
    ConfStore& s = confStore();
    std::lock_guard lock(s.mutex);
    if (confIsInstanceKey(key)) {
        // For an instance key without a second dot the split returns the whole key as the name, so
        // the lookup misses and the default is "".
        auto it = s.instanceDir.find(std::string(confSplitInstanceKey(key).name));
        return it != s.instanceDir.end() ? it->second.defaultValue : std::string();
    }
    // Four is the length of "kbo."; substr(4) on a shorter key would throw.
    if (key.size() < 4)
        return {};
    auto it = s.globalDir.find(key.substr(4));
    return it != s.globalDir.end() ? it->second.defaultValue : std::string();
}

// Base-10 conversion with leading blanks and a sign, stopping at the first
// non-digit and clamping to the type. A non-zero result stands even when text
// follows the digits; zero only when the whole text was taken (so "" is 0 and
// "0x10" is malformed).
template <typename T> bool parseInteger(const std::string& text, T& out)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    long long v = std::strtoll(begin, &end, 10);
    // Only narrower types are clamped here, as strtoll has already saturated at the 64-bit limits.
    // For int32_t "3000000000" becomes 2147483647.
    if (v < std::numeric_limits<T>::min())
        v = std::numeric_limits<T>::min();
    if (v > std::numeric_limits<T>::max())
        v = std::numeric_limits<T>::max();
    // Written before the verdict, so a caller that gets false finds 0 here: "abc" gives 0 and
    // false, "12abc" gives 12 and true.
    out = static_cast<T>(v);
    return v != 0 || end == begin + text.size();
}

// Shared body of the integer getters. An empty stored text parses as 0 and so does not fall back
// to the directory's default; only malformed text does.
template <typename T> T readInteger(const std::string& key, ConfPropType type, const char* function)
{
    const std::string text = confGetStringInternal(key, type);
    T value = 0;
    if (parseInteger(text, value))
        return value;
    XLOGE(XLOG_MOD_CONF, "{} error for {}:{}\n", function, xlogEscape(key), xlogEscape(text));
    // A malformed stored text reads as the property's default.
    parseInteger(defaultFor(key), value);
    // The outcome of parsing the default is ignored on purpose of the result: a default that is
    // empty or not a number leaves 0. A stored "abc" with the default "240" reads as 240.
    return value;
}

// Stricter than the integer getters: just the exact texts "1" and "0" count, so an empty value is
// logged as an error and reads as the directory's default.
bool readBool(const std::string& key, const char* function)
{
    const std::string text = confGetStringInternal(key, ConfPropType::Bool);
    if (text == "1")
        return true;
    if (text == "0")
        return false;
    XLOGE(XLOG_MOD_CONF, "{} error for {}:{}\n", function, xlogEscape(key), xlogEscape(text));
    return defaultFor(key) == "1";
}

// Empty items are kept: "a,,b" gives three items and "a," gives "a" and "". Only a wholly empty
// text gives no items.
std::vector<std::string> splitList(const std::string& text)
{
    std::vector<std::string> items;
    if (text.empty())
        return items;
    size_t pos = 0;
    for (;;) {
        const size_t comma = text.find(',', pos);
        if (comma == std::string::npos) {
            items.push_back(text.substr(pos));
            return items;
        }
        items.push_back(text.substr(pos, comma - pos));
        pos = comma + 1;
    }
}

// Items are not escaped, so they must not contain a comma: { "a,b" } is stored as "a,b" and read
// back by splitList as two items. A list holding a single empty string joins to "" and reads back
// as the empty list.
std::string joinList(const std::vector<std::string>& items)
{
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ',';
        out += items[i];
    }
    return out;
}

bool hasBreakOrZero(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) != text.npos;
}

} // namespace

// ---- The two paths every accessor takes ----------------------------------------

std::string confGetStringInternal(const std::string& key, ConfPropType type)
{
    ConfStore& s = confStore();
    bool allowDeprecated = false;
    {
        std::lock_guard lock(s.mutex);
        // Without a directory, loadLine registers every key it meets as String, so a typed getter
        // would otherwise fail validation on its own type.
        if (s.noDirectory)
            type = ConfPropType::String;
        allowDeprecated = s.allowDeprecated;
    }
    if (!confValidateProp(key, type, allowDeprecated))
        XFATAL(XLOG_MOD_CONF);
    std::lock_guard lock(s.mutex);
    // Reading a key marked for deletion stops the process. The mark goes when the key is set
    // again, or with the next successful commit or a confDiscard.
    if (s.deleted.contains(key)) {
        XLOGE(XLOG_MOD_CONF, "{} Trying to access deleted prop: [{}]", __func__, xlogEscape(key));
        XFATAL(XLOG_MOD_CONF);
    }
    // Pending is looked up first so that this process sees its own changes before they are
    // committed.
    if (auto p = s.pending.find(key); p != s.pending.end())
        return p->second;
    if (auto c = s.committed.find(key); c != s.committed.end())
        return c->second;
    // A registered property with no stored value ends up here, not at its default; the typed
    // getters then decide what empty text means.
    return {};
}

int confSetStringInternal(const std::string& key, ConfPropType type, const std::string& value)
{
    ConfStore& s = confStore();
    {
        std::lock_guard lock(s.mutex);
        if (s.noDirectory)
            type = ConfPropType::String;
    }
    // Deprecated keys are refused for writing even when confInit allowed them to be read, hence
    // the fixed false.
    if (type != ConfPropType::None && !confValidateProp(key, type, false))
        XFATAL(XLOG_MOD_CONF);
    // The instance part of a key is free text; one holding a line break or
    // "=" would write an entry that no later load can read.
    if (!keyIsWritable(key)) {
        XLOGE(XLOG_MOD_CONF, "{}: key holds a line break or \"=\": {}", __func__, xlogEscape(key));
        return XERR_INVAL;
    }
    std::lock_guard lock(s.mutex);
    // The first write to an unknown instance creates it, so its other properties have their
    // defaults at once. confCreateInstance locks the same mutex while it is held here, so that
    // mutex must be recursive.
    if (confIsInstanceKey(key)) {
        const std::string inst(confSplitInstanceKey(key).instance);
        if (!inst.empty() && !s.instances.contains(inst))
            confCreateInstance(inst);
    }
    // Stored even when equal to the committed value; confIsModified compares the two, so such a
    // write alone causes no commit.
    s.pending[key] = confStripLineBreaks(value);
    // Setting a key revokes its deletion; with the mark left in place the commit would drop the
    // new value.
    s.deleted.erase(key);
    return 0;
}

void confSetStringUnsafe(const std::string& key, const std::string& value)
{
    ConfStore& s = confStore();
    std::lock_guard lock(s.mutex);
    // The committed layer alone decides here: a key that so far has only a pending value counts as
    // not found and is left alone.
    if (!s.committed.contains(key)) {
        XLOGI(XLOG_MOD_CONF, "confSetStringUnsafe {} property not found", xlogEscape(key));
        return;
    }
    // Cloud updates are outside input: a line break would split the entry.
    s.pending[key] = confStripLineBreaks(value);
}

int confRestorePropDefault(const std::string& key)
{
    ConfStore& s = confStore();
    std::string defaultValue;
    {
        std::lock_guard lock(s.mutex);
        // A key too short to hold the prefix is looked up as the empty name, which avoids the
        // exception from substr; an unregistered name then stops the process.
        auto it = s.globalDir.find(key.size() >= 4 ? key.substr(4) : std::string());
        if (it == s.globalDir.end()) {
            XLOGE(XLOG_MOD_CONF, "{} prop not found in prop dir", xlogEscape(key));
            XFATAL(XLOG_MOD_CONF);
        }
        defaultValue = it->second.defaultValue;
        auto c = s.committed.find(key);
        if (c != s.committed.end() && c->second == defaultValue)
            return 0;
    }
    // The key has just been found in the directory and its text comes from there, so no type check
    // is asked for.
    return confSetStringInternal(key, ConfPropType::None, defaultValue);
}

// ---- Typed accessors -------------------------------------------------------------

std::string confGetString(const std::string& key) { return confGetStringInternal(key, ConfPropType::String); }
bool confGetBool(const std::string& key) { return readBool(key, "confGetBool"); }

bool confGetBoolDefaultWhenEmpty(const std::string& key, bool defaultValue)
{
    // Differs from confGetBool in its fallback: the caller's defaultValue is returned, not the
    // directory's. Empty text gives it silently, other malformed text gives it after an error in
    // the log.
    const std::string text = confGetStringInternal(key, ConfPropType::Bool);
    if (text == "1")
        return true;
    if (text == "0")
        return false;
    if (!text.empty())
        XLOGE(XLOG_MOD_CONF, "confGetBoolDefaultWhenEmpty error for {}:{}\n", xlogEscape(key),
            xlogEscape(text));
    return defaultValue;
}

int32_t confGetI32(const std::string& key)
{
    return readInteger<int32_t>(key, ConfPropType::I32, "confGetI32");
}
int64_t confGetI64(const std::string& key)
{
    return readInteger<int64_t>(key, ConfPropType::I64, "confGetI64");
}
std::vector<std::string> confGetList(const std::string& key)
{
    return splitList(confGetStringInternal(key, ConfPropType::List));
}
std::string confGetListString(const std::string& key)
{
    return confGetStringInternal(key, ConfPropType::List);
}

// The instance getters and setters resolve the name against the instance selected at the moment of
// the call, then go through the same validation as the global ones.
std::string confGetInstanceString(const std::string& name)
{
    return confGetString(instanceKey(confStore(), name));
}
bool confGetInstanceBool(const std::string& name) { return confGetBool(instanceKey(confStore(), name)); }
int32_t confGetInstanceI32(const std::string& name) { return confGetI32(instanceKey(confStore(), name)); }
int64_t confGetInstanceI64(const std::string& name) { return confGetI64(instanceKey(confStore(), name)); }
std::vector<std::string> confGetInstanceList(const std::string& name)
{
    return confGetList(instanceKey(confStore(), name));
}

int confSetString(const std::string& key, const std::string& value)
{
    return confSetStringInternal(key, ConfPropType::String, value);
}
int confSetBool(const std::string& key, bool value)
{
    return confSetStringInternal(key, ConfPropType::Bool, value ? "1" : "0");
}
int confSetI32(const std::string& key, int32_t value)
{
    return confSetStringInternal(key, ConfPropType::I32, std::to_string(value));
}
int confSetI64(const std::string& key, int64_t value)
{
    return confSetStringInternal(key, ConfPropType::I64, std::to_string(value));
}
int confSetList(const std::string& key, const std::vector<std::string>& value)
{
    return confSetStringInternal(key, ConfPropType::List, joinList(value));
}
// The text is stored as given, so the caller must already have joined the items with commas.
int confSetListString(const std::string& key, const std::string& value)
{
    return confSetStringInternal(key, ConfPropType::List, value);
}

int confSetInstanceString(const std::string& name, const std::string& value)
{
    return confSetString(instanceKey(confStore(), name), value);
}
int confSetInstanceBool(const std::string& name, bool value)
{
    return confSetBool(instanceKey(confStore(), name), value);
}
int confSetInstanceI32(const std::string& name, int32_t value)
{
    return confSetI32(instanceKey(confStore(), name), value);
}
int confSetInstanceI64(const std::string& name, int64_t value)
{
    return confSetI64(instanceKey(confStore(), name), value);
}
int confSetInstanceList(const std::string& name, const std::vector<std::string>& value)
{
    return confSetList(instanceKey(confStore(), name), value);
}

bool confIsInstancePropModified(const std::string& name)
{
    return confIsPropModified(instanceKey(confStore(), name));
}

// ---- Instances ---------------------------------------------------------------------

std::set<std::string> confGetInstanceNames()
{
    ConfStore& s = confStore();
    std::lock_guard lock(s.mutex);
    // Built from a range because the store's set uses a transparent comparator and is a different
    // type. The result is a copy that stays valid when instances change later.
    return { s.instances.begin(), s.instances.end() };
}

std::string confGetInstance()
{
    ConfStore& s = confStore();
    std::lock_guard lock(s.mutex);
    // The stored prefix is "Pie64." and the name is what comes before its last dot.
    const size_t dot = s.currentPrefix.rfind('.');
    return dot == std::string::npos ? std::string() : s.currentPrefix.substr(0, dot);
}

int confSetCurrentInstance(const std::string& inst)
{
    ConfStore& s = confStore();
    std::lock_guard lock(s.mutex);
    if (!s.instances.contains(inst)) {
        XLOGE(XLOG_MOD_CONF, "Instance {} doesn't exist", xlogEscape(inst));
        return -1;
    }
    // Selecting does not touch the file or the pending layer; the choice lives in this process
    // only.
    s.currentPrefix = inst + ".";
    return 0;
}

// The defaults go into the committed layer, not the pending one, so creating an instance does not
// by itself make confIsModified true.
void confCreateInstance(const std::string& inst)
{
    ConfStore& s = confStore();
    std::lock_guard lock(s.mutex);
    s.instances.insert(inst);
    // The directory is in name order, so the keys come in key order and each
    // lands right after the one before.
    std::string key = kConfInstancePrefix + inst + ".";
    const size_t prefixLen = key.size();
    auto hint = s.committed.lower_bound(key);
    for (const auto& [name, prop] : s.instanceDir) {
        // Cuts the key back to "kbo.instance.<inst>." so that one buffer serves all names.
        key.resize(prefixLen);
        key += name;
        // try_emplace leaves an existing value alone, so calling this for an instance already
        // loaded only fills gaps. It returns the entry's position either way, and the step after
        // it makes the hint fit the next key.
        hint = s.committed.try_emplace(hint, key, prop.defaultValue);
        ++hint;
    }
}

int confCopyInstance(const std::string& src, const std::string& dst)
{
    ConfStore& s = confStore();
    std::lock_guard lock(s.mutex);
    if (!s.instances.contains(src)) {
        XLOGE(XLOG_MOD_CONF, "Instance {} doesn't exist", xlogEscape(src));
        return -1;
    }
    if (!instanceNameIsValid(dst)) {
        XLOGE(XLOG_MOD_CONF, "{}: invalid instance name: {}", __func__, xlogEscape(dst));
        return -1;
    }
    const std::string from = kConfInstancePrefix + src + ".";
    const std::string to = kConfInstancePrefix + dst + ".";
    // The map is sorted, so an instance's keys form one run starting at lower_bound. The dot
    // ending the prefix keeps "Pie64" from also matching "Pie64_1".
    for (auto it = s.committed.lower_bound(from); it != s.committed.end() && it->first.starts_with(from);
         ++it) {
        if (s.deprecatedKeys.contains(it->first))
            continue;
        std::string key = to + it->first.substr(from.size());
        // dst may have been deleted earlier in this session; a mark left behind would make the
        // commit skip the copied key.
        s.deleted.erase(key);
        s.pending[std::move(key)] = it->second;
    }
    s.instances.insert(dst);
    return 0;
}

int confDeleteInstance(const std::string& inst)
{
    ConfStore& s = confStore();
    std::lock_guard lock(s.mutex);
    const std::string prefix = kConfInstancePrefix + inst + ".";
    for (auto it = s.committed.lower_bound(prefix); it != s.committed.end() && it->first.starts_with(prefix);
         ++it) {
        // The entry itself stays in the committed layer until a commit succeeds. That commit also
        // drops unregistered keys of the instance, which it finds through the prefixes of the
        // marked keys.
        s.deleted.insert(it->first);
        s.pending.erase(it->first);
    }
    // Keys set but never committed go too, or the commit would bring the
    // instance back.
    for (auto it = s.pending.lower_bound(prefix); it != s.pending.end() && it->first.starts_with(prefix);) {
        // Marked as well as removed, since the commit reads the file again and another process may
        // have written the same key meanwhile.
        s.deleted.insert(it->first);
        it = s.pending.erase(it);
    }
    s.instances.erase(inst);
    // An unknown instance is no error: nothing matches and the result is still 0.
    return 0;
}

// ---- Guest export ------------------------------------------------------------------

int confGetGuestProps(
    char* buffer, int capacity, int* outLength, const ConfGuestPropsCallback& onInvalidEntry)
{
    ConfStore& s = confStore();
    std::string text;
    std::vector<std::pair<std::string, std::string>> invalid;
    std::string instance;
    {
        std::lock_guard lock(s.mutex);
        // With no instance selected no instance key is exported.
        const std::string current
            = s.currentPrefix.empty() ? std::string() : kConfInstancePrefix + s.currentPrefix;
        text.reserve(s.committed.size() * 32);
        std::string exported;
        // Only committed values are exported; pending changes reach the guest text after a commit.
        for (const auto& [key, value] : s.committed) {
            if (confIsInstanceKey(key)) {
                if (current.empty() || !key.starts_with(current))
                    continue;
                const std::string name = key.substr(current.size());
                auto it = s.instanceDir.find(name);
                // A name missing from the directory is not treated as host-only and goes on to the
                // length checks.
                if (it != s.instanceDir.end() && it->second.hostOnly)
                    continue;
                // The guest sees instance properties as global ones: "kbo.instance.Pie64.dpi"
                // leaves as "kbo.dpi".
                exported = kConfGlobalPrefix + name;
            } else if (key.starts_with(kConfGlobalPrefix)) {
                auto it = s.globalDir.find(key.substr(4));
                if (it != s.globalDir.end() && it->second.hostOnly)
                    continue;
                exported = key;
            } else {
                continue;
            }
            // A line break or zero byte would forge or cut lines of the text.
            if (exported.size() >= static_cast<size_t>(kConfGuestMaxNameLength)
                || value.size() > static_cast<size_t>(kConfGuestMaxValueLength) || hasBreakOrZero(exported)
                || hasBreakOrZero(value)) {
                // The name limit counts the "kbo." prefix: 31 characters pass and 32 do not, while
                // a value may have exactly 91. The report carries the key as stored, not the
                // shortened guest name.
                invalid.emplace_back(key, value);
                continue;
            }
            text += exported;
            text += '=';
            text += value;
            text += '\n';
        }
        if (!s.currentPrefix.empty())
            instance = s.currentPrefix.substr(0, s.currentPrefix.size() - 1);
    }
    // Instance names come from the file's keys, which may hold a lone CR.
    instance.erase(std::remove_if(instance.begin(), instance.end(),
                       [](char c) { return c == '\r' || c == '\n' || c == '\0'; }),
        instance.end());
    text += "kbo.oem=";
    text += UTL_EDITION;
    text += "\nkbo.version=";
    text += kConfProductVersion;
    text += "\nkbo.instance=";
    text += instance;
    text += '\n';

    // Reported outside the store mutex: the handler may log and send statistics.
    if (onInvalidEntry)
        for (const auto& [key, value] : invalid)
            onInvalidEntry(key.c_str(), value.c_str());

    const size_t needed = text.size() + 1;
    // Set before the capacity check, so a caller can pass a null buffer to learn the size and call
    // again. The store may change between the calls, so the second result needs checking too, and
    // invalid entries are reported on both.
    if (outLength)
        *outLength = static_cast<int>(needed);
    if (!buffer || capacity < 0 || static_cast<size_t>(capacity) < needed)
        return XERR_FBIG;
    // needed includes the terminating zero that c_str supplies, so it is copied along.
    std::memcpy(buffer, text.c_str(), needed);
    return 0;
}
