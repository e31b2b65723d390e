#pragma once
// The store object behind Conf.h; private to the conf module.

#include "conf/Conf.h"
#include "xpl/Xmutex.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

// Ordered bytewise; looked up by string_view without building a key.
using ConfPropMap = std::map<std::string, ConfProp, std::less<>>;
using ConfValueMap = std::map<std::string, std::string, std::less<>>;

struct ConfStore {
    // Directories: bare property name -> entry.
    ConfPropMap globalDir;
    ConfPropMap instanceDir;
    // The file as last loaded plus the defaults of registration and instance creation.
    ConfValueMap committed;
    // Changes since the last commit or discard.
    ConfValueMap pending;
    // Keys to erase at the next commit (confDeleteInstance).
    std::set<std::string, std::less<>> deleted;
    // Keys of deprecated properties; every commit erases them; never emptied.
    std::set<std::string, std::less<>> deprecatedKeys;
    // Well-formed entries of keys the directory does not know, met by the
    // re-read of a commit; written back unchanged so that a newer peer's
    // settings survive our commits.
    ConfValueMap foreign;
    std::string path;
    // Guards every field; taken before the file mutex.
    std::recursive_mutex mutex;
    // Serialises loads and commits of all processes.
    std::unique_ptr<XmutexNamed> fileMutex;
    // Name of the current instance followed by "."; empty until one is selected.
    std::string currentPrefix;
    bool allowDeprecated = false;
    bool noDirectory = false;
    std::set<std::string, std::less<>> instances;
    // Where the last load stopped short.
    ConfLoadStop loadStop;
};

ConfStore& confStore();

// Puts the built-in global defaults into the committed layer (emptied by the
// caller), in key order so that each insertion is constant time.
void confSeedGlobalDefaults(ConfStore& store);

// Instance-form key split: instance name and property name. The property name
// is the whole key when no "." follows the instance name.
struct ConfInstanceKey {
    std::string_view instance;
    std::string_view name;
};
inline bool confIsInstanceKey(std::string_view key) { return key.starts_with(kConfInstancePrefix); }
inline bool confIsGlobalKey(std::string_view key)
{
    return key.starts_with(kConfGlobalPrefix) && !key.starts_with(kConfInstancePrefix);
}
ConfInstanceKey confSplitInstanceKey(std::string_view key);

// Loads the file into the committed layer. Strict: stops at the first bad
// line and reports -1. Lenient (inside a commit): skips malformed lines and
// keeps well-formed entries of unknown keys in the foreign layer, so that one
// bad line cannot block every later commit.
enum class ConfLoadMode { Strict, Lenient };
int confLoad(ConfStore& store, ConfLoadMode mode);

// Whether text holds a byte that would break a line of the file or the guest text.
inline bool confHasLineBreak(std::string_view text)
{
    // One pass; find_first_of would search the set once per character.
    for (char c : text)
        if (c == '\r' || c == '\n')
            return true;
    return false;
}
// Removes every CR and LF.
std::string confStripLineBreaks(std::string_view value);
