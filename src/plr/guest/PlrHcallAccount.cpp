// The guest's account host calls: Google logins of the instance, the product
// account id, and the Zintra account record shared with the sibling app.
#include "plr/base/PlrGlobals.h"
#include "plr/guest/PlrHcall.h"

#include "bridge/client/BridgeRpc.h"
#include "cld/Cld.h"
#include "conf/Conf.h"
#include "gcall/Gcall.h"
#include "hcall/Hcall.h"
#include "ipc/Ipc.h"
#include "prpc/PlrRpc.h"
#include "utl/UtlCrypt.h"
#include "utl/UtlDirs.h"
#include "utl/UtlNames.h"
#include "xcs/XcsUser.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"

#include <boost/json.hpp>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A text of the guest that the handlers keep or pass on: at most limit bytes.
bool withinLimit(const char* handler, const char* what, const std::string& text, size_t limit)
{
    // The size is counted in bytes, not characters, and a text of exactly the limit still passes.
    if (text.size() <= limit)
        return true;
    // The log gets just the sizes, so an oversized or private text does not end up in it.
    XLOGE(XLOG_MOD_PLR, "{} : {} of {} bytes refused (at most {})", handler, what, text.size(), limit);
    return false;
}

// Message 2025 to the player of every other configured instance, in name
// order; a player that does not run just does not get it.
void refreshOtherPlayers()
{
    const std::string current = confGetInstance();
    for (const std::string& name : confGetInstanceNames()) {
        if (name == current)
            continue;
        const std::string endpoint = utlObjectName("plr_" + name);
        IpcClient client;
        // A failed client costs only that one player its message; the loop goes on with the next
        // name.
        if (const int err = ipcClientInit(&client, endpoint)) {
            XLOGE(XLOG_MOD_PLR, "IPC client for {} init failed: err {}", endpoint, err);
            continue;
        }
        plrRefreshXcsRpc(&client);
    }
}

// The record's string member, or the empty text when it is missing; a member
// of another kind throws (the caller logs the parse failure).
std::string emailOf(const boost::json::value& element)
{
    const boost::json::value* email = element.as_object().if_contains("email");
    // as_string throws on a number, an object or null, so a null email counts as a malformed
    // record and not as a missing one.
    return email ? std::string(email->as_string()) : std::string();
}

} // namespace

// Applies one change to the stored login list: action 0 appends the address, 1 removes it. Any
// other action leaves the entries as they are, though the bridge still receives it and the list is
// still written back. A refused address reaches neither the bridge nor the list.
void plrGoogleAccountListUpdatedHcall(const std::string& email, int action)
{
    // The list is comma-separated: an address holding a comma would become
    // two entries.
    if (!withinLimit(__func__, "email", email, PLR_ACCOUNT_EMAIL_MAX))
        return;
    if (email.find(',') != std::string::npos) {
        XLOGE(XLOG_MOD_PLR, "{} : email {} refused: it holds a comma", __func__, hcallMaskEmail(email));
        return;
    }
    PlrGlobals& g = plrGlobals();
    plrWithBridge([&](IpcClient* bridge) {
        bridgeOnAccountListUpdatedRpc(bridge, g.instanceName.c_str(), email.c_str(), action);
    });
    std::vector<std::string> logins = confGetInstanceList("google_account_logins");
    if (action == 0)
        logins.push_back(email);
    else if (action == 1)
        logins.erase(std::remove(logins.begin(), logins.end(), email), logins.end());
    XLOGI(
        XLOG_MOD_PLR, "{} : {} action {}: {} logins", __func__, hcallMaskEmail(email), action, logins.size());
    confSetInstanceList("google_account_logins", logins);
    confCommit();
}

void plrOnGoogleLoginCompletedHcall(const std::string& email)
{
    if (withinLimit(__func__, "email", email, PLR_ACCOUNT_EMAIL_MAX)) {
        // The product account belongs to the first instance; an empty list
        // names none.
        const std::vector<std::string> images = confGetList("kbo.installed_images");
        // The empty test has to come first, since front() on an empty vector is undefined.
        if (!images.empty() && images.front() == plrGlobals().instanceName) {
            XLOGI(XLOG_MOD_PLR, "{} : account id {}", __func__, hcallMaskEmail(email));
            confSetString("kbo.kestrabox_account_id", email);
            confCommit();
        }
    }
    // Sent for every instance, whether or not the account id was stored above.
    cldSendGoogleLoginCompletedStats(email);
}

// With flag -1, asks for the removal of each named account in the guest's list; any other flag
// does nothing.
void plrOnGetAvailableZintraAccountsHcall(int flag, const std::string& accountsListJson)
{
    PlrGlobals& g = plrGlobals();
    std::lock_guard lock(g.stateMutex);
    if (flag != -1)
        return;
    try {
        const boost::json::value list = xjsonParse(accountsListJson);
        for (const boost::json::value& account : list.as_object().at("accounts").as_array()) {
            // An entry without a name, or with an empty one, is skipped. A name that is not a
            // string throws and ends the loop, with the removals for earlier entries already
            // requested.
            const boost::json::value* name = account.as_object().if_contains("accountName");
            const std::string accountName = name ? std::string(name->as_string()) : std::string();
            if (!accountName.empty())
                gcallRemoveZintraAccountRpc(accountName);
        }
    } catch (const std::exception& e) {
        XLOGE(XLOG_MOD_PLR, "{} : failed to parse accounts list, exc {}", __func__, e.what());
    }
}

// Turns the guest's account into a one-entry array and stores it under "xcs", replacing the whole
// previous value: with A stored, adding B leaves just B.
void plrOnZintraAccountAddedHcall(const std::string& accountJson)
{
    if (!withinLimit(__func__, "account", accountJson, PLR_ACCOUNT_JSON_MAX))
        return;
    // Declared outside the try because the write and the log line below use it. It starts as an
    // array so that as_array() is valid.
    boost::json::value record = boost::json::array();
    try {
        const boost::json::value account = xjsonParse(accountJson);
        // Accounts added by another caller are dropped without a log line.
        if (xjsonGetString(account, "addAccountCaller") != "android")
            return;
        const std::string token = xjsonGetString(account, "Token");
        const std::string userId = xjsonGetString(account, "UserId");
        const std::string email = xjsonGetString(account, "email");
        const UtlAESEncryption cipher(xcsGetAccountKey());
        boost::json::object entry;
        // Token and user id are stored encrypted, while the email stays readable because the
        // removal handler compares it with the account name.
        entry["Token"] = cipher.encrypt(token);
        entry["UserId"] = cipher.encrypt(userId);
        entry["email"] = email;
        record.as_array().emplace_back(std::move(entry));
    } catch (const std::exception& e) {
        XLOGE(XLOG_MOD_PLR, "{} : failed to parse accounts info, exc {}", __func__, e.what());
        return;
    }
    // The write comes before the notifications, so nobody is told of a record that failed to be
    // stored.
    if (!utlSetKbxRegString("xcs", xjsonPrettyString(record))) {
        XLOGE(XLOG_MOD_PLR, "{} : error in setting account info in registry", __func__);
        return;
    }
    XLOGI(XLOG_MOD_PLR, "{} : account {} stored", __func__,
        hcallMaskEmail(std::string(record.as_array().front().as_object().at("email").as_string())));
    plrWithBridge([](IpcClient* bridge) { bridgeOnZintraAccountsUpdatedRpc(bridge); });
    refreshOtherPlayers();
}

// Rebuilds the stored array without the entries whose email equals the name, and writes it back if
// that dropped something.
void plrOnZintraAccountRemovedHcall(const std::string& accountName)
{
    if (!withinLimit(__func__, "account name", accountName, PLR_ACCOUNT_EMAIL_MAX))
        return;
    const std::string stored = utlGetKbxRegString("xcs", "");
    if (stored.empty())
        return;
    boost::json::value kept = boost::json::array();
    bool removed = false;
    try {
        const boost::json::value all = xjsonParse(stored);
        for (const boost::json::value& element : all.as_array()) {
            const std::string email = emailOf(element);
            // The match is exact, including case. Entries without an email are kept, so an empty
            // account name removes nothing.
            if (email.empty() || email != accountName)
                kept.as_array().push_back(element);
            else
                removed = true;
        }
    } catch (const std::exception& e) {
        XLOGE(XLOG_MOD_PLR, "{}: error parsing accounts json from registry. exc {}", __func__, e.what());
        // A malformed record abandons the partly filled copy, and the stored value stays
        // untouched.
        return;
    }
    // Without a match there is no write, and neither the bridge nor the other players are
    // notified.
    if (!removed)
        return;
    // Removing the last account stores an empty array, not an empty text; the next removal parses
    // it, finds no match and stops.
    if (!utlSetKbxRegString("xcs", xjsonPrettyString(kept))) {
        XLOGE(XLOG_MOD_PLR, "{} : error in deleting account entry in registry", __func__);
        return;
    }
    XLOGI(XLOG_MOD_PLR, "{} : account {} removed", __func__, hcallMaskEmail(accountName));
    plrWithBridge([](IpcClient* bridge) { bridgeOnZintraAccountsUpdatedRpc(bridge); });
    refreshOtherPlayers();
}
