#pragma once
// The registry: typed values under keys of a few roots.
//
// Each root is one JSON hive file in $KBO_ROOT/registry/ ("HKEY_LOCAL_MACHINE.json"...):
//
//   {
//     "SOFTWARE\\KestraBox_vyn": {
//       "InstallDir": {"type": "REG_SZ", "data": "/opt/kestrabox"},
//       "Count":      {"type": "REG_DWORD", "data": 3},
//       "Curve":      {"type": "REG_BINARY", "data": "00a0ff"}
//     }
//   }
//
// Key paths take "\" or "/" between their parts; key and value names compare
// without regard to ASCII case, as the system's registry does. Readers see a
// whole hive file or none; every change re-reads the hive under a
// cross-process lock and replaces the file atomically (temporary file, then
// rename), so concurrent writers of different values never lose each other's.
// A hive file that does not parse reads as empty, never stops the process
// and is logged once per process and cause; the next change keeps it aside
// as "<hive>.json.corrupt-<time>" and starts a fresh hive.
//
// Readers fall back to their default (or false, or 2) in every failing case
// and log nothing, with the one exception of a damaged hive.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The predefined root keys (values as on Windows).
enum XregRoot : uint32_t {
    XREG_HKEY_CLASSES_ROOT = 0x80000000u,
    XREG_HKEY_CURRENT_USER = 0x80000001u,
    XREG_HKEY_LOCAL_MACHINE = 0x80000002u,
    XREG_HKEY_USERS = 0x80000003u,
};

// Value types (numbers as on Windows).
enum XregType : int {
    XREG_SZ = 1,
    XREG_EXPAND_SZ = 2,
    XREG_BINARY = 3,
    XREG_DWORD = 4,
    XREG_QWORD = 11,
};

// A plain string (REG_SZ) up to its first zero character; def for a missing
// key or value and for a value of any other type (expandable strings included).
std::string xregReadString(
    XregRoot root, const std::string& subKey, const std::string& valueName, const std::string& def);

// An expandable string (REG_EXPAND_SZ) as stored, variables not expanded; def otherwise.
std::string xregReadExpandString(
    XregRoot root, const std::string& subKey, const std::string& valueName, const std::string& def);

// A 32-bit number (REG_DWORD); def for anything else.
int xregReadDword(XregRoot root, const std::string& subKey, const std::string& valueName, int def);

// A 64-bit number (REG_QWORD); def for anything else.
uint64_t xregReadQword(XregRoot root, const std::string& subKey, const std::string& valueName, uint64_t def);

// The raw data of a value of any type, as the system's registry holds it:
// strings as UTF-16LE with their terminating zero, numbers little-endian,
// binary data as is. *size gives the buffer size and receives the data size.
// 0, or 2 (XERR_NOENT) for every failure: a missing key or value, or a buffer
// too small (*size then receives the size needed). A null buffer asks only
// for the size.
int xregReadValue(
    XregRoot root, const std::string& subKey, const std::string& valueName, void* buffer, uint32_t* size);

// The type of a value (XregType), or -1 when the key or the value is missing.
int xregReadType(XregRoot root, const std::string& subKey, const std::string& valueName);

// The names of the direct sub-keys of a key, in the hive's order.
std::vector<std::string> xregEnumSubKeys(XregRoot root, const std::string& subKey);

// Writers create the key when it is missing and replace a value of the same
// name whatever its type; true on success. Strings must be valid UTF-8.
bool xregWriteString(
    XregRoot root, const std::string& subKey, const std::string& valueName, const std::string& value);
bool xregWriteExpandString(
    XregRoot root, const std::string& subKey, const std::string& valueName, const std::string& value);
bool xregWriteDword(XregRoot root, const std::string& subKey, const std::string& valueName, uint32_t value);
bool xregWriteQword(XregRoot root, const std::string& subKey, const std::string& valueName, uint64_t value);
bool xregWriteBinary(
    XregRoot root, const std::string& subKey, const std::string& valueName, const void* data, size_t size);

// Deletes a value; true when it existed and was deleted.
bool xregDeleteValue(XregRoot root, const std::string& subKey, const std::string& valueName);

// Why a root's hive file cannot be read, for the user: "<hive>: it is not
// JSON: <the parser's reason> at byte N", "<hive>: it is not a JSON object",
// "...: it is not a regular file"...; empty when it reads or does not exist.
std::string xregHiveProblem(XregRoot root);

// The hive file of a root ("HKEY_CURRENT_USER.json" in the registry folder);
// empty for an unknown root or when the registry folder cannot be made.
std::string xregHivePath(XregRoot root);
