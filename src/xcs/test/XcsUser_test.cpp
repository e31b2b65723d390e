/*
 * Runs the account getters against entries the tests themselves write to the registry, encrypted
 * by enc. The fixture empties the stored values and drops the cached record, so a test's first
 * getter call reads what that test has stored. After that a test has to call xcsUserReload to see
 * a changed value, since the record is kept. The captured log is part of the checks: a malformed
 * list must leave one line, and no line may hold a key or the token.
 */
#include "xcs/XcsUser.h"

#include "testkit/XplTestLog.h"
#include "utl/UtlCrypt.h"
#include "utl/UtlDirs.h"
#include "xpl/Xlog.h"
#include "xpl/Xreg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Must equal the built-in account key: AccountKeyIsASettingAndNeverLogged asserts it, and entries
// encrypted with it are readable while no setting is stored.
const std::string kKey = "Hq4TbN7xLp2RfW9e";

std::string enc(const std::string& text, const std::string& key = kKey)
{
    return UtlAESEncryption(key).encrypt(text);
}

class XcsUserTest : public testing::Test {
protected:
    // The cached record is dropped after the registry values are reset, so the next load sees the
    // empty ones; the log is cleared last so that lines from the reset don't count.
    void SetUp() override
    {
        xregDeleteValue(XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, XCS_ACCOUNT_KEY_VALUE);
        setAccounts("");
        utlSetKbxRegString("guid", "");
        xcsUserClear();
        XplTestLog::clear();
    }

    static void setAccounts(const std::string& json) { ASSERT_TRUE(utlSetKbxRegString("xcs", json)); }

    XplTestLog log; // every line the test's own calls write
};

TEST_F(XcsUserTest, LaterEntriesReplaceFieldByField)
{
    // The second entry has no UserId, so user-1 stays while token-2 replaces token-1; the extra
    // member email is passed over without a log line.
    setAccounts("[{\"UserId\":\"" + enc("user-1") + "\",\"Token\":\"" + enc("token-1")
        + "\",\"email\":\"a@b.c\"}," + "{\"Token\":\"" + enc("token-2") + "\"}]");
    EXPECT_EQ(xcsUserGetId(), "user-1");
    EXPECT_EQ(xcsUserGetToken(), "token-2");
    // And the other way round: an entry without a token keeps the one before.
    setAccounts("[{\"UserId\":\"" + enc("user-1") + "\",\"Token\":\"" + enc("token-1") + "\"},"
        + "{\"UserId\":\"" + enc("user-2") + "\"}]");
    xcsUserReload();
    EXPECT_EQ(xcsUserGetId(), "user-2");
    EXPECT_EQ(xcsUserGetToken(), "token-1");
    EXPECT_TRUE(XplTestLog::texts().empty());
}

TEST_F(XcsUserTest, EmptyArrayGivesDefaultId)
{
    setAccounts("[]");
    EXPECT_EQ(xcsUserGetToken(), "");
    EXPECT_EQ(xcsUserGetId(), XCS_DEFAULT_USER_ID);
    EXPECT_EQ(xcsUserGetHash(), "92275988E26AD81F447500A936A7AF98"); // MD5 of "XCS_DEF_K7M2W5QZ"
}

TEST_F(XcsUserTest, GuidStandsInWithoutAccounts)
{
    utlSetKbxRegString("guid", "abc");
    EXPECT_EQ(xcsUserGetId(), "abc");
    EXPECT_EQ(xcsUserGetHash(), "900150983CD24FB0D6963F7D28E17F72"); // RFC 1321 test suite
    EXPECT_EQ(xcsUserGetToken(), "");
}

TEST_F(XcsUserTest, LoadedOnceUntilReload)
{
    setAccounts("[{\"UserId\":\"" + enc("first") + "\"}]");
    EXPECT_EQ(xcsUserGetId(), "first");
    setAccounts("[{\"UserId\":\"" + enc("second") + "\"}]");
    EXPECT_EQ(xcsUserGetId(), "first"); // kept for the process
    xcsUserReload();
    EXPECT_EQ(xcsUserGetId(), "second");
}

TEST_F(XcsUserTest, SetReplacesWithoutReadingTheRegistry)
{
    setAccounts("[{\"UserId\":\"" + enc("stored") + "\"}]");
    // Loads the stored record first, so that xcsUserSet has an id and a hash to replace.
    EXPECT_EQ(xcsUserGetHash().size(), 32u);
    xcsUserSet("abc", "fresh-token");
    EXPECT_EQ(xcsUserGetHash(), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(xcsUserGetId(), "abc");
    EXPECT_EQ(xcsUserGetToken(), "fresh-token");
    // An empty id still counts as a set record: the default id comes back and the registry isn't
    // read.
    xcsUserSet("", "");
    EXPECT_EQ(xcsUserGetId(), XCS_DEFAULT_USER_ID); // not the registry's "stored"
}

TEST_F(XcsUserTest, MalformedAccountsKeepWhatWasRead)
{
    // Reading stops at the first bad entry and keeps the fields before it: in the third case 5 is
    // no object, so "kept" stays and "never" is not reached.
    const struct {
        std::string json;
        std::string userId;
    } cases[] = {
        { "not json", XCS_DEFAULT_USER_ID },
        { "{\"UserId\":\"x\"}", XCS_DEFAULT_USER_ID }, // not an array
        { "[{\"UserId\":\"" + enc("kept") + "\"}, 5, {\"UserId\":\"" + enc("never") + "\"}]", "kept" },
        { "[{\"UserId\":\"" + enc("kept") + "\"}, {\"UserId\":7}]", "kept" },
    };
    for (const auto& c : cases) {
        setAccounts(c.json);
        XplTestLog::clear();
        xcsUserReload();
        EXPECT_EQ(xcsUserGetId(), c.userId) << c.json;
        // ASSERT, since the next check indexes the first line.
        ASSERT_EQ(XplTestLog::texts().size(), 1u) << c.json;
        EXPECT_NE(
            XplTestLog::texts()[0].find("xcsUserLoad: failed to parse accounts list from registry. exc "),
            std::string::npos)
            << XplTestLog::texts()[0];
    }
}

TEST_F(XcsUserTest, UndecryptableEntryFallsBackToDefault)
{
    setAccounts("[{\"UserId\":\"" + enc("someone", "0000000000000000") + "\",\"Token\":\"!!\"}]");
    EXPECT_EQ(xcsUserGetId(), XCS_DEFAULT_USER_ID);
    EXPECT_EQ(xcsUserGetToken(), "");
}

TEST_F(XcsUserTest, AccountKeyIsASettingAndNeverLogged)
{
    EXPECT_EQ(xcsGetAccountKey(), kKey); // the built-in default

    const std::string custom = "Custom-Key-0123456789";
    ASSERT_TRUE(xregWriteString(XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, XCS_ACCOUNT_KEY_VALUE, custom));
    EXPECT_EQ(xcsGetAccountKey(), custom);
    setAccounts("[{\"UserId\":\"" + enc("custom-user", custom) + "\",\"Token\":\""
        + enc("secret-token", custom) + "\"}]");
    xcsUserReload();
    EXPECT_EQ(xcsUserGetId(), "custom-user");
    EXPECT_EQ(xcsUserGetToken(), "secret-token");

    // A key too short for AES-128 is not used.
    ASSERT_TRUE(
        xregWriteString(XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, XCS_ACCOUNT_KEY_VALUE, "tiny-k3y"));
    EXPECT_EQ(xcsGetAccountKey(), kKey);
    // The trailing 3 is no object, which forces a log line for the loop below to search; the token
    // read before it is kept.
    setAccounts("[{\"Token\":\"" + enc("secret-token") + "\"}, 3]");
    xcsUserReload();
    EXPECT_EQ(xcsUserGetToken(), "secret-token");

    ASSERT_FALSE(XplTestLog::texts().empty());
    for (const auto& line : XplTestLog::texts()) {
        EXPECT_EQ(line.find(kKey), std::string::npos) << line;
        EXPECT_EQ(line.find("tiny-k3y"), std::string::npos) << line;
        EXPECT_EQ(line.find("secret-token"), std::string::npos) << line;
    }
}

} // namespace
