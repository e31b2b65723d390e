// The account host calls: the instance's Google logins, the product account
// id, and the Zintra account record shared with the sibling app, with the
// notifications to the central server and the other players. Each test runs
// in a child of its own: the store, the registry and the endpoints are per
// process.

#include "PlrCoreSvcKit.h"
#include "PlrTestGuest.h"
#include "PlrTestUtil.h"

#include "plr/base/PlrGlobals.h"
#include "plr/guest/PlrHcall.h"

#include "bridge/client/BridgeRpc.h"
#include "cld/Cld.h"
#include "cld/CldTest.h"
#include "conf/Conf.h"
#include "ipc/Ipc.h"
#include "ipctest/IpcTestKit.h"
#include "prpc/PlrRpc.h"
#include "testkit/XplTestLog.h"
#include "utl/UtlCrypt.h"
#include "utl/UtlDirs.h"
#include "utl/UtlNames.h"
#include "xcs/XcsUser.h"
#include "xpl/Xstr.h"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrAccounts_test {

namespace {

const std::vector<std::string> kInstances = { "Pie64", "Pie64_1", "Pie64_2" };

// The store with the three instances, Pie64 current, and the bridge.
class Accounts {
public:
    explicit Accounts(const std::string& extraConf = "")
    {
        ipcTestEnsureApp();
        const auto data = plrTestInstallProduct(plrTestConfFor(kInstances) + extraConf);
        EXPECT_EQ(confInit(xstrPathToUtf8(data / "kestrabox.conf"), false, false), 0);
        EXPECT_EQ(confSetCurrentInstance("Pie64"), 0);
        plrGlobals().instanceName = "Pie64";
        bridge = std::make_unique<IpcCapture>(utlObjectName("launcher_bridge"));
        client = ipcClientCreate(utlObjectName("launcher_bridge"));
        plrGlobals().bridgeClient = client.get();
    }
    ~Accounts() { plrGlobals().bridgeClient = nullptr; }

    // Opcodes that reached the bridge, once there are n (or after the wait).
    std::vector<uint32_t> bridgeOpcodes(size_t n)
    {
        bridge->waitForPackets(n, 2000);
        return opcodes(*bridge);
    }
    static std::vector<uint32_t> opcodes(const IpcCapture& endpoint)
    {
        std::vector<uint32_t> out;
        for (const IpcCapturedPacket& p : endpoint.packets())
            out.push_back(p.bytes.size() < 4 ? 0u
                                             : uint32_t(p.bytes[0]) | uint32_t(p.bytes[1]) << 8
                        | uint32_t(p.bytes[2]) << 16 | uint32_t(p.bytes[3]) << 24);
        return out;
    }

    std::unique_ptr<IpcCapture> bridge;
    std::unique_ptr<IpcClient> client;
};

std::string addedJson(const std::string& caller, const std::string& email)
{
    boost::json::object o;
    o["addAccountCaller"] = caller;
    o["Token"] = "TOKEN-" + email;
    o["UserId"] = "USER-" + email;
    o["email"] = email;
    return boost::json::serialize(o);
}

// The shared record's emails, with each token and user id decrypted.
struct Stored {
    std::string email, token, userId;
    bool operator==(const Stored&) const = default;
};
std::vector<Stored> storedAccounts()
{
    std::vector<Stored> out;
    const UtlAESEncryption cipher(xcsGetAccountKey());
    const boost::json::value record = boost::json::parse(utlGetKbxRegString("xcs", "[]"));
    for (const auto& e : record.as_array()) {
        const auto& o = e.as_object();
        out.push_back(
            { std::string(o.at("email").as_string()), cipher.decrypt(std::string(o.at("Token").as_string())),
                cipher.decrypt(std::string(o.at("UserId").as_string())) });
    }
    return out;
}

// No captured line of any module holds text.
void expectNeverLogged(const std::string& text)
{
    for (const std::string& line : XplTestLog::texts())
        EXPECT_EQ(line.find(text), std::string::npos) << line;
}

TEST(PlrAccounts, GoogleLoginsAddDuplicatesRemoveAllAndAlwaysCommit)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    Accounts a;
    const struct {
        const char* email;
        int action;
        std::vector<std::string> logins;
    } steps[] = {
        { "a@example.com", 0, { "a@example.com" } },
        { "a@example.com", 0, { "a@example.com", "a@example.com" } },
        { "b@example.com", 0, { "a@example.com", "a@example.com", "b@example.com" } },
        { "b@example.com", 2, { "a@example.com", "a@example.com", "b@example.com" } },
        { "a@example.com", 1, { "b@example.com" } },
        { "c@example.com", 1, { "b@example.com" } },
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.action);
        confSetString("kbo.locale", "x-" + std::to_string(s.action)); // pending: committed by the handler
        plrGoogleAccountListUpdatedHcall(s.email, s.action);
        EXPECT_FALSE(confIsModified());
        ASSERT_EQ(confReload(), 0);
        EXPECT_EQ(confGetInstanceList("google_account_logins"), s.logins);
    }
    EXPECT_EQ(a.bridgeOpcodes(6).size(), 6u);
    expectNeverLogged("a@example.com");

    // An address with a comma would split into two entries: refused.
    plrGoogleAccountListUpdatedHcall("x@y.com,z@w.com", 0);
    EXPECT_EQ(confGetInstanceList("google_account_logins"), std::vector<std::string> { "b@example.com" });
    EXPECT_TRUE(plrTestLogged("refused: it holds a comma"));
}

TEST(PlrAccounts, GoogleSignInSetsTheAccountIdOnlyInTheFirstInstance)
{
    const struct {
        const char* installed; // "kbo.installed_images"
        const char* instance;
        bool set;
    } cases[] = {
        { "Pie64,Pie64_1", "Pie64", true }, { "Pie64,Pie64_1", "Pie64_1", false }, // a clone
        { "", "Pie64", false }, // no entry to compare with
    };
    if (plrTestInChild())
        return;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.installed) + " " + c.instance);
        XplTestLog log;
        Accounts a(std::string("kbo.installed_images=\"") + c.installed + "\"\n");
        plrGlobals().instanceName = c.instance;
        cldTestReset();
        ASSERT_EQ(cldInit(c.instance, false), 0);
        plrOnGoogleLoginCompletedHcall("me@example.com");
        ASSERT_EQ(confReload(), 0);
        EXPECT_EQ(confGetString("kbo.kestrabox_account_id"), c.set ? "me@example.com" : "");
        // The sign-in statistic goes from every instance.
        ASSERT_TRUE(cldTestWaitForSent(1));
        EXPECT_EQ(cldTestSent().back().field("event"), "google_login_completed");
        cldDeinit();
        expectNeverLogged("me@example.com");
    }
}

TEST(PlrAccounts, AvailableZintraAccountsRemovesNamedOnesOnlyForFlagMinusOne)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    Accounts a;
    PlrTestGuest guest;
    plrOnGetAvailableZintraAccountsHcall(0, "not even json");
    plrOnGetAvailableZintraAccountsHcall(
        -1, R"({"accounts": [{"accountName": ""}, {}, {"accountName": "a"}]})");
    ASSERT_TRUE(guest.waitCalls(1));
    EXPECT_EQ(guest.calls(), std::vector<std::string> { "RemoveZintraAccount a" });
    EXPECT_TRUE(plrTestLog().empty());

    // A bad element stops the list; calls made before it stay made.
    plrOnGetAvailableZintraAccountsHcall(-1, R"({"accounts": [{"accountName": "b"}, {"accountName": 3}]})");
    ASSERT_TRUE(guest.waitCalls(2));
    EXPECT_EQ(guest.calls().back(), "RemoveZintraAccount b");
    EXPECT_TRUE(plrTestLogged("plrOnGetAvailableZintraAccountsHcall : failed to parse accounts list, exc"));
    for (const char* bad : { "[]", R"({"accounts": {}})", "{" }) {
        XplTestLog::clear();
        plrOnGetAvailableZintraAccountsHcall(-1, bad);
        EXPECT_TRUE(plrTestLogged("failed to parse accounts list")) << bad;
    }
    EXPECT_EQ(guest.calls().size(), 2u);
}

TEST(PlrAccounts, AnAddedAccountReplacesTheRecordAndTellsTheOtherPlayers)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    Accounts a;
    // The other two players: one runs, one has stopped (no endpoint).
    IpcCapture running(utlObjectName("plr_Pie64_2"));
    ASSERT_TRUE(utlSetKbxRegString("xcs", "[]"));

    // Not from Android: nothing changes, nothing is logged.
    plrOnZintraAccountAddedHcall(addedJson("cloud", "x@example.com"));
    EXPECT_EQ(utlGetKbxRegString("xcs", ""), "[]");
    EXPECT_TRUE(plrTestLog().empty());

    plrOnZintraAccountAddedHcall(addedJson("android", "one@example.com"));
    plrOnZintraAccountAddedHcall(addedJson("android", "two@example.com"));
    EXPECT_EQ(storedAccounts(),
        (std::vector<Stored> { { "two@example.com", "TOKEN-two@example.com", "USER-two@example.com" } }));
    // Written encrypted, never logged.
    EXPECT_EQ(utlGetKbxRegString("xcs", "").find("TOKEN-"), std::string::npos);
    expectNeverLogged("TOKEN-");
    expectNeverLogged("USER-");
    expectNeverLogged("two@example.com");

    EXPECT_EQ(a.bridgeOpcodes(2), std::vector<uint32_t>(2, BRIDGE_RPC_ON_ZINTRA_ACCOUNTS_UPDATED));
    ASSERT_TRUE(running.waitForPackets(2));
    EXPECT_EQ(Accounts::opcodes(running), std::vector<uint32_t>(2, PLR_RPC_REFRESH_XCS));

    // A member missing: nothing written or sent.
    plrOnZintraAccountAddedHcall(R"({"addAccountCaller": "android", "Token": "t", "email": "e"})");
    EXPECT_TRUE(plrTestLogged("plrOnZintraAccountAddedHcall : failed to parse accounts info, exc"));
    EXPECT_EQ(storedAccounts().size(), 1u);
    plrOnZintraAccountAddedHcall(std::string(PLR_ACCOUNT_JSON_MAX + 1, ' '));
    EXPECT_TRUE(plrTestLogged("refused"));
    EXPECT_EQ(Accounts::opcodes(running).size(), 2u);
}

TEST(PlrAccounts, ARemovedAccountLeavesTheOthersAndNoMatchChangesNothing)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    Accounts a;
    IpcCapture p1(utlObjectName("plr_Pie64_1"));
    IpcCapture p2(utlObjectName("plr_Pie64_2"));
    IpcCapture own(utlObjectName("plr_Pie64")); // sent to first, were it sent to
    const std::string record = R"([{"Token": "t1", "UserId": "u1", "email": "a@x.com"},)"
                               R"({"Token": "t2", "UserId": "u2"},)"
                               R"({"Token": "t3", "UserId": "u3", "email": "b@x.com"}])";
    ASSERT_TRUE(utlSetKbxRegString("xcs", record));

    plrOnZintraAccountRemovedHcall("nobody@x.com");
    EXPECT_EQ(utlGetKbxRegString("xcs", ""), record);

    plrOnZintraAccountRemovedHcall("a@x.com");
    const auto kept = boost::json::parse(utlGetKbxRegString("xcs", "")).as_array();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_FALSE(kept[0].as_object().contains("email"));
    EXPECT_EQ(kept[1].as_object().at("email").as_string(), "b@x.com");

    // Only the change was announced, to the bridge and both other players.
    EXPECT_EQ(a.bridgeOpcodes(1), std::vector<uint32_t> { BRIDGE_RPC_ON_ZINTRA_ACCOUNTS_UPDATED });
    ASSERT_TRUE(p1.waitForPackets(1));
    ASSERT_TRUE(p2.waitForPackets(1));
    EXPECT_EQ(p1.count() + p2.count(), 2u);
    EXPECT_EQ(own.count(), 0u);

    ASSERT_TRUE(utlSetKbxRegString("xcs", R"([{"email": 5}])"));
    plrOnZintraAccountRemovedHcall("a@x.com");
    EXPECT_TRUE(
        plrTestLogged("plrOnZintraAccountRemovedHcall: error parsing accounts json from registry. exc"));
    EXPECT_EQ(utlGetKbxRegString("xcs", ""), R"([{"email": 5}])");
}

} // namespace

} // namespace PlrAccounts_test
