/*
 * Keeps one process-wide user id and token, read from the registry on first use and guarded by a
 * mutex. Public functions take the lock and then call the helpers, which expect it to be held. The
 * id's hash is computed on demand and cached, so whatever replaces the id must also empty the
 * hash.
 */
#include "xcs/XcsUser.h"

#include "utl/UtlCrypt.h"
#include "utl/UtlDirs.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"
#include "xpl/Xreg.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <boost/json.hpp>

#include <exception>
#include <mutex>

namespace {

// The key the sibling product's entries have always been stored under; the
// default of the account key setting.
constexpr const char* kBuiltInAccountKey = "Hq4TbN7xLp2RfW9e";
constexpr size_t kAccountKeyLength = 16;

struct XcsUserState {
    std::string userId;
    std::string hash; // empty until computed
    std::string token;
    // Also true after a failed read, so getters don't go back to the registry on every call.
    bool loaded = false;
    std::mutex mutex;
};

// Created before main and never freed, so that getters work during exit too.
XcsUserState& state()
{
    static XcsUserState* s = new XcsUserState;
    return *s;
}

// Reads the registry into s (mutex held).
void load(XcsUserState& s)
{
    const std::string accounts = utlGetKbxRegString("xcs", "");
    const std::string guid = utlGetKbxRegString("guid", "");
    // Without an account list the guid serves as the user id and the token stays empty.
    if (accounts.empty()) {
        s.userId = guid;
        return;
    }
    try {
        const boost::json::value list = xjsonParse(accounts);
        const UtlAESEncryption cipher(xcsGetAccountKey());
        // Id and token are overwritten separately, so the last non-empty value of each wins:
        // entries (A, T1) and (B, no token) give B with T1.
        for (const boost::json::value& account : list.as_array()) {
            const std::string userId = xjsonGetString(account, "UserId", "");
            const std::string token = xjsonGetString(account, "Token", "");
            if (!userId.empty())
                s.userId = cipher.decrypt(userId);
            if (!token.empty())
                s.token = cipher.decrypt(token);
        }
    } catch (const std::exception& e) {
        // Values taken from entries before the failure stay; the guid is not used as a fallback
        // here.
        XLOGE(
            XLOG_MOD_XCS, "{}: failed to parse accounts list from registry. exc {}", "xcsUserLoad", e.what());
    }
}

void reload(XcsUserState& s)
{
    s.userId.clear();
    s.token.clear();
    s.hash.clear();
    s.loaded = false;
    load(s);
    s.loaded = true;
}

void ensureLoaded(XcsUserState& s)
{
    if (!s.loaded)
        reload(s);
}

void ensureUserId(XcsUserState& s)
{
    ensureLoaded(s);
    // The default is stored, not just returned, so the id and its hash agree until the next
    // reload, set or clear.
    if (s.userId.empty())
        s.userId = XCS_DEFAULT_USER_ID;
}

} // namespace

std::string xcsUserGetId()
{
    XcsUserState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ensureUserId(s);
    return s.userId;
}

std::string xcsUserGetToken()
{
    XcsUserState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ensureLoaded(s);
    return s.token;
}

std::string xcsUserGetHash()
{
    XcsUserState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A non-empty hash implies a loaded id, so loading can be skipped.
    if (!s.hash.empty())
        return s.hash;
    ensureUserId(s);
    const QByteArray digest
        = QCryptographicHash::hash(QByteArray::fromStdString(s.userId), QCryptographicHash::Md5);
    // 16 digest bytes become 32 uppercase hex characters.
    s.hash = digest.toHex().toUpper().toStdString();
    return s.hash;
}

void xcsUserReload()
{
    XcsUserState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    reload(s);
}

void xcsUserSet(const std::string& userId, const std::string& token)
{
    XcsUserState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.userId = userId;
    s.token = token;
    s.hash.clear();
    // Keeps the next getter from replacing these values with the registry's.
    s.loaded = true;
}

void xcsUserClear()
{
    XcsUserState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.userId.clear();
    s.token.clear();
    s.hash.clear();
    // Makes the next getter read the registry again.
    s.loaded = false;
}

// Must not take the state mutex: load() calls this with it held, and std::mutex is not recursive.
std::string xcsGetAccountKey()
{
    const std::string key = xregReadString(
        XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, XCS_ACCOUNT_KEY_VALUE, kBuiltInAccountKey);
    // A 15-byte setting is rejected; a 20-byte one is returned whole, not cut to 16.
    if (key.size() < kAccountKeyLength) {
        XLOGW(XLOG_MOD_XCS, "{}: the setting {} is shorter than {} bytes; using the built-in key",
            "xcsGetAccountKey", XCS_ACCOUNT_KEY_VALUE, kAccountKeyLength);
        return kBuiltInAccountKey;
    }
    return key;
}
