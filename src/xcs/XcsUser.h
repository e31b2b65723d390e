#pragma once
// The account of the sibling cloud-gaming product (KestraBox X) the user is
// signed in to: its user id, its token and a hash of the user id.
//
// The sibling product keeps its accounts in its registry key: "xcs" holds a
// JSON array of objects whose "UserId" and "Token" are UtlAESEncryption
// cipher texts under the account key; "guid" is used as the user id when
// "xcs" is empty. The record is read on first use and kept until
// xcsUserReload or xcsUserSet replaces it. Without a user id the default id
// XCS_DEFAULT_USER_ID stands in. The hash (MD5 of the user id, 32 upper-case
// hex digits) names the user's folder of effects data.
//
// The account key is the setting "XcsAccountKey" of the product's registry
// key, by default the key the product has always used; it and the token
// never reach a log line.
//
// Thread safety: every function may be called from any thread; the state is
// guarded by one mutex, and getters return copies.

#include <string>

inline constexpr const char* XCS_DEFAULT_USER_ID = "XCS_DEF_K7M2W5QZ";
// The registry value (product key, HKEY_LOCAL_MACHINE) holding the account key.
inline constexpr const char* XCS_ACCOUNT_KEY_VALUE = "XcsAccountKey";

// The user id; loads the record when needed; the default id when none is known.
std::string xcsUserGetId();

// The token (possibly empty); loads the record when needed.
std::string xcsUserGetToken();

// MD5 of the user id (the default id when none is known) in upper-case hex.
std::string xcsUserGetHash();

// Forgets the record and reads the registry again.
void xcsUserReload();

// Replaces the record with a refreshed account; the registry is not read
// afterwards until xcsUserReload.
void xcsUserSet(const std::string& userId, const std::string& token);

// Forgets the record; the next getter reads the registry again.
void xcsUserClear();

// The key of the stored account entries (at least 16 bytes): the setting
// when it holds one, else the built-in key. The player encrypts the entries
// it writes with the same key.
std::string xcsGetAccountKey();
