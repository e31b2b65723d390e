// The launches that leave the guest's launcher (the store, the sibling app,
// the app-click reply) and the small services that hand host state to the
// guest (accounts, translations). Tests with windows or a guest run in a
// child of their own.

#include "PlrBackendEnv.h"
#include "PlrCoreSvcKit.h"
#include "PlrTestUrls.h"

#include "mns/qml/MnsBackend.h"
#include "mns/qml/MnsQml.h"
#include "plr/window/PlrActions.h"
#include "plr/window/PlrUi.h"

#include "appc/Appc.h"
#include "conf/Conf.h"
#include "effect/Effect.h"
#include "grm/Grm.h"
#include "mns/Mns.h"
#include "testkit/KboTest.h"
#include "testkit/XplTestLog.h"
#include "utl/UtlCrypt.h"
#include "utl/UtlDirs.h"
#include "xcs/XcsUser.h"
#include "xpl/Xproc.h"
#include "xpl/Xreg.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTranslator>

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrActions_test {

namespace fs = std::filesystem;

namespace {

using Log = std::vector<std::string>;

// The install prompt needs three things at once: the com.android.vending store, promptAllowed and
// an empty login list. The first case has all of them and each later case takes one away, so each
// condition is shown to matter on its own.
TEST(PlrActions, StoreLaunchesPromptCloseOrGoToTheGuest)
{
    // A true result ends the test here, so the process-wide state set below (the instance name,
    // the login list) is touched only in the run that gets false and goes on.
    if (plrTestInChild())
        return;
    PlrBackendEnv env;
    plrGlobals().instanceName = "Pie64";
    const struct {
        const char* store;
        bool promptAllowed;
        std::vector<std::string> logins;
        bool prompt; // the install prompt instead of the guest call
    } cases[] = {
        { "com.android.vending", true, {}, true },
        { "com.android.vending", false, {}, false },
        { "com.android.vending", true, { "a@example.com" }, false },
        { "com.other.store", true, {}, false },
    };
    // The guest's record is not emptied by clearCalls(), so the expected list grows across the
    // cases: one entry after the second case, three after the fourth, four after the button's
    // call.
    Log expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(
            std::string(c.store) + (c.promptAllowed ? " prompt" : "") + (c.logins.empty() ? "" : " login"));
        // Set for every case, also when empty, because the stored list outlives a round: the last
        // case would otherwise still see the third case's login.
        confSetInstanceList("google_account_logins", c.logins);
        env.clearCalls();
        // The empty third argument reaches the prompt and the guest as {}, which is why the
        // expected texts below have it between the game and the word ad.
        plrLaunchAppStore(c.store, "com.a.game", "", "ad", c.promptAllowed);
        if (c.prompt) {
            // The prompt case adds nothing to the expected list. A guest call made here by mistake
            // would shift the entries and fail the next comparison.
            EXPECT_EQ(
                env.calls(), (Log { std::string("fShowFlePopup ") + c.store + " com.a.game {} ad Pie64" }));
            continue;
        }
        expected.push_back(std::string("LaunchAppStore ") + c.store + " com.a.game {} ad");
        EXPECT_EQ(env.guestCalls(expected.size()), expected);
        // The wait compares the whole record, so a prompt opened along with the guest call would
        // keep it from matching.
        EXPECT_TRUE(plrTestWaitUntil([&] { return env.calls() == Log { "fCloseFlePopup" }; }, kPlrTestWait));
    }
    // The prompt's install button goes straight to the guest.
    env.backend.launchAppStore("com.android.vending", "com.a.game", "{}", "ad");
    expected.push_back("LaunchAppStore com.android.vending com.a.game {} ad");
    EXPECT_EQ(env.guestCalls(expected.size()), expected);
}

// A requirement rule set that holds on every build, for one trigger ("0" an
// app's launch, "1" an install or a store page, "2" both).
std::string storeRule(const std::string& package, const char* trigger)
{
    // The package and the trigger are spliced into the JSON as they are, so neither may hold a
    // quote or a backslash. The one expression asks for a product version of at least 0.1.
    return R"([{"pkgName": ")" + package + R"(", "RuleSets": [{"description": "d", "ruleId": "store",
        "grmEvaluation": ")"
        + trigger + R"(", "rules": [{"expressions": [{"contextJson": "",
        "leftOperand": "productVersion", "rightOperand": "0.1", "operator": "GreaterThanEqual"}]}],
        "messageWindow": {"headerStringKey": "h", "messageStringKey": "m", "messageType": "Error",
        "dontShowOption": false, "buttons": []}}]}])";
}

TEST(PlrActions, AStorePageRuleStopsTheStoreLaunchAndAnAppLaunchRuleDoesNot)
{
    if (plrTestInChild())
        return;
    PlrBackendEnv env;
    plrGlobals().instanceName = "Pie64";
    // With a login stored the install prompt is out of the question, although the launches below
    // allow it. What stops a launch in this test is then the rule and not the prompt.
    confSetInstanceList("google_account_logins", { "a@example.com" });
    const struct {
        const char* trigger;
        bool refused;
    } cases[] = { { "0", false }, { "1", true }, { "2", true } };
    Log expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trigger);
        // A package of its own for each trigger lets the guest's record tell which case an entry
        // came from.
        const std::string game = std::string("com.trigger") + c.trigger + ".game";
        // Rules of the round before must go first, so that each launch is judged by its own rule
        // set alone.
        grmResetForTest();
        ASSERT_EQ(grmLoadRules(storeRule(game, c.trigger), "{}"), 0);
        env.clearCalls();
        plrLaunchAppStore("com.android.vending", game, "", "ad", true);
        if (!c.refused)
            expected.push_back("LaunchAppStore com.android.vending " + game + " {} ad");
        // Either way an open install prompt closes.
        EXPECT_TRUE(plrTestWaitUntil([&] { return env.calls() == Log { "fCloseFlePopup" }; }, kPlrTestWait));
    }
    // A game without rules goes to the guest: every call before it has arrived.
    grmResetForTest();
    plrLaunchAppStore("com.android.vending", "com.b.game", "", "ad", true);
    expected.push_back("LaunchAppStore com.android.vending com.b.game {} ad");
    // Two entries are expected: com.trigger0.game and com.b.game. Had the launch for trigger 1 or
    // 2 gone through, its entry would stand between them, so this one comparison proves both
    // refusals without waiting for something that must not happen.
    EXPECT_EQ(env.guestCalls(expected.size()), expected);
}

TEST(PlrActions, TheIntroWindowComesOnceThenTheSiblingAppItself)
{
    if (plrTestInChild())
        return;
    PlrBackendEnv env;
    PlrTestUrls urls;
    // The flag has to start out true, or the first launch below would skip the window and the test
    // would show nothing about it.
    ASSERT_TRUE(confGetBool("kbo.show_kbx_launch_intro_popup"));
    plrLaunchKbxWithIntro();
    EXPECT_EQ(env.calls(), (Log { "fOpenLaunchKbxWindow" }));
    // Showing the window clears the flag, and this is what sends the second launch past it.
    EXPECT_FALSE(confGetBool("kbo.show_kbx_launch_intro_popup"));
    env.clearCalls();
    plrGlobals().backend = &env.backend;
    plrLaunchKbxWithIntro(); // no sibling installed: its web page, no window
    EXPECT_EQ(env.calls(), Log {});
    EXPECT_EQ(urls.urls.size(), 1u);
    // The backend belongs to the local env, so the global pointer is cleared before env is
    // destroyed.
    plrGlobals().backend = nullptr;
}

// The sibling program: a script that writes its arguments and environment.
class PlrSibling : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = kboTestMakeDir("sibling");
        program = dir / "kbx";
        // The order of the script's steps matters to awaitRun(): the arguments are written first,
        // and the environment goes to a temporary name and is then renamed. Once the .env file
        // exists, both files are complete. Both lie beside the program because $0 is the path it
        // was started with.
        kboTestWriteFile(program,
            "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\nenv > \"$0.env.tmp\"\nmv \"$0.env.tmp\" "
            "\"$0.env\"\n");
        // The group may read and run the file but not write it: a program that the group or others
        // can write is refused, and the launches would fail.
        fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        ASSERT_TRUE(utlSetKbxRegString("run", program.string()));
    }
    // An empty "run" value counts as no sibling installed, so a later test in this process does
    // not find this script.
    void TearDown() override { utlSetKbxRegString("run", ""); }

    // Waits for one run of the script and returns the environment it saw. The .env file is removed
    // afterwards, since the next call would otherwise take the old file for the new run. The .args
    // file may stay: each run overwrites it before its .env appears.
    std::string awaitRun()
    {
        const fs::path env = program.string() + ".env";
        EXPECT_TRUE(plrTestWaitUntil([&] { return fs::exists(env); }, kPlrTestWait));
        const std::string text = kboTestReadFile(env);
        fs::remove(env);
        return text;
    }

    fs::path dir;
    fs::path program;
};

TEST_F(PlrSibling, StartsWithItsArgumentAndAnEnvironmentWithoutTheScale)
{
    if (plrTestInChild())
        return;
    xprocSetEnv("QT_SCALE_FACTOR", "1.25");
    xprocSetEnv("KBO_SIBLING_MARK", "kept");
    // An empty argument is replaced by -cloudgames, while any other is handed on unchanged; the
    // pairs hold what is given and what the script must receive.
    for (const auto& [argument, passed] :
        { std::pair { "", "-cloudgames" }, { "-fle=com.a.b", "-fle=com.a.b" } }) {
        ASSERT_TRUE(plrLaunchKbx(argument));
        const std::string env = awaitRun();
        // The script prints one argument per line, so comparing the whole file also proves that
        // exactly one argument was passed.
        EXPECT_EQ(kboTestReadFile(program.string() + ".args"), std::string(passed) + "\n");
        // The equals sign limits the search to this variable; other Qt variables begin with the
        // same letters.
        EXPECT_EQ(env.find("QT_SCALE_FACTOR="), std::string::npos);
        // The mark shows that the rest of the environment is inherited. Without this check an
        // empty environment would pass the one above.
        EXPECT_NE(env.find("KBO_SIBLING_MARK=kept"), std::string::npos);
    }
    EXPECT_EQ(xprocGetEnv("QT_SCALE_FACTOR"), "1.25"); // the player's own stays
    xprocSetEnv("QT_SCALE_FACTOR", "");
    xprocSetEnv("KBO_SIBLING_MARK", "");
}

TEST_F(PlrSibling, OnlyAnAbsoluteExecutableFileOthersCannotWriteStarts)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    const fs::path data = dir / "data.txt";
    kboTestWriteFile(data, "x");
    // Nobody but the owner can write this file, so the missing execute bit is what remains to
    // explain its EACCES.
    fs::permissions(data, fs::perms::owner_read | fs::perms::owner_write);
    const struct {
        const char* what;
        std::string path;
        fs::perms perms; // set on the program first, when not none
        int error;
    } cases[] = {
        { "not installed", "", fs::perms::none, ENOENT },
        { "missing", (dir / "none").string(), fs::perms::none, ENOENT },
        { "relative", "kbx", fs::perms::none, EINVAL },
        { "a folder", dir.string(), fs::perms::none, EACCES },
        { "not executable", data.string(), fs::perms::none, EACCES },
        { "others may write", program.string(), fs::perms::owner_all | fs::perms::others_write, EACCES },
        { "the group may write", program.string(), fs::perms::owner_all | fs::perms::group_write, EACCES },
        { "good", program.string(), fs::perms::owner_all | fs::perms::group_exec, 0 },
    };
    // The order of the cases counts: two of them leave the program writable by others or by the
    // group, and the last one sets a permitted mode again before the real start.
    for (const auto& c : cases) {
        // The mode is set on the script itself, not on the case's path; the cases that use other
        // paths leave it alone.
        if (c.perms != fs::perms::none)
            fs::permissions(program, c.perms);
        EXPECT_EQ(plrCheckKbxProgram(c.path), c.error) << c.what;
        ASSERT_TRUE(utlSetKbxRegString("run", c.path));
        // The launch must agree with the check: it returns true exactly where the check gives 0,
        // and false for every errno value.
        EXPECT_EQ(plrLaunchKbx(""), c.error == 0) << c.what;
        // Only the good case starts anything, so only there is a run to wait for.
        if (c.error == 0)
            awaitRun();
    }
}

TEST(PlrActions, AnAppClickReplyRefreshesTheCachedCategory)
{
    if (plrTestInChild())
        return;
    const auto data = kboTestMakeDir("clickdata");
    ASSERT_TRUE(
        xregWriteString(XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_DATA_DIR, data.string()));
    // The directories are cached, so the registry value written above takes effect only after this
    // reset, which must come before the app cache is opened.
    utlResetDirCachesForTest();
    appcInit("Pie64");
    const auto cache = appcGetInstance();
    // The game starts out as Arcade, a category that no case below expects, so an update that did
    // not happen cannot pass for one that did.
    ASSERT_EQ(cache->syncInstalledApps(R"({"filename": "", "apps": [{"package": "com.a.game", "activity": "A",
        "appLabel": "Game", "versionCode": 1, "versionName": "1", "category": "Arcade"}]})"),
        0);
    // The cases build on each other, as nothing resets the cache between them. A body counts when
    // it parses, "success" is a boolean of either value and "category" is a string; the error code
    // plays no part. After the third case the category is Card, and every later body breaks one of
    // these rules and leaves it so.
    const struct {
        int error;
        std::string body;
        std::string category; // cached afterwards
    } cases[] = {
        { 0, R"({"success": true, "category": "Puzzle"})", "Puzzle" },
        { 0, R"({"success": false, "category": "Board"})", "Board" }, // still counts
        { 3, R"({"success": true, "category": "Card"})", "Card" }, // a failed request's body still counts
        { 0, R"({"success": 1, "category": "X"})", "Card" },
        { 0, R"({"category": "X"})", "Card" },
        { 0, R"({"success": true, "category": 5})", "Card" },
        { 0, R"({"success": true})", "Card" },
        { 0, "[1", "Card" },
        { 3, "", "Card" },
    };
    XplTestLog log;
    for (const auto& c : cases) {
        plrOnAppClickStatsReply("com.a.game", c.error, c.body);
        AppcAppInfo app;
        ASSERT_EQ(appcGetAppInfo(cache, "com.a.game", app), 0);
        EXPECT_EQ(app.category, c.category) << c.body;
    }
    // An app that left the cache meanwhile stays gone.
    plrOnAppClickStatsReply("com.gone.app", 0, R"({"success": true, "category": "Puzzle"})");
    AppcAppInfo app;
    // The reply may update an entry but must not create one: -1 says the package is still not in
    // the cache.
    EXPECT_EQ(appcGetAppInfo(cache, "com.gone.app", app), -1);
}

// The stored accounts: "Token" and "UserId" encrypted with the account key.
std::string accountList(const std::vector<std::tuple<std::string, std::string, std::string>>& accounts)
{
    // The key must be the one the reading side uses, or the stored tokens could not be decrypted.
    const UtlAESEncryption cipher(xcsGetAccountKey());
    boost::json::array list;
    for (const auto& [token, email, userId] : accounts) {
        boost::json::object o;
        // An empty token is stored as an empty string and not as the encryption of one, which
        // gives the test an account that has no token at all. An empty user id leaves its member
        // out altogether.
        o["Token"] = token.empty() ? "" : cipher.encrypt(token);
        o["email"] = email;
        if (!userId.empty())
            o["UserId"] = cipher.encrypt(userId);
        list.push_back(o);
    }
    return boost::json::serialize(list);
}

TEST(PlrActions, StoredAccountsGoToTheGuestAndTheEffects)
{
    if (plrTestInChild())
        return;
    PlrBackendEnv env;
    // Each account with a token gives one AddZintraAccount call, and GetZintraAccounts closes the
    // list, even an empty one; a value that is not a list gives no call. In the second case u1
    // comes from the first account, the account without a token contributes neither a call nor its
    // u9, and t2 is the token that remains.
    const struct {
        const char* what;
        std::string stored;
        Log calls;
        std::string userId;
        std::string token;
    } cases[] = {
        { "empty value", "", { "GetZintraAccounts -1" }, XCS_DEFAULT_USER_ID, "" },
        { "two accounts",
            accountList({ { "t1", "one@example.com", "u1" }, { "", "skipped@example.com", "u9" },
                { "t2", "a\"quote@example.com", "" } }),
            { R"(AddZintraAccount {"refreshToken":"t1","email":"one@example.com"})",
                R"(AddZintraAccount {"refreshToken":"t2","email":"a\"quote@example.com"})",
                "GetZintraAccounts -1" },
            "u1", "t2" },
        { "no UserId", accountList({ { "t3", "three@example.com", "" } }),
            { R"(AddZintraAccount {"refreshToken":"t3","email":"three@example.com"})",
                "GetZintraAccounts -1" },
            XCS_DEFAULT_USER_ID, "t3" },
        { "not a list", R"({"Token": "x"})", {}, XCS_DEFAULT_USER_ID, "" },
    };
    // The guest's record keeps the calls of earlier cases, so this marks where the current case's
    // part begins: 0, then 1, then 4, then 6.
    size_t seen = 0;
    for (const auto& c : cases) {
        ASSERT_TRUE(utlSetKbxRegString("xcs", c.stored)) << c.what;
        XplTestLog log;
        plrRefreshZintraAccount();
        const Log calls = env.guestCalls(seen + c.calls.size());
        EXPECT_EQ(Log(calls.begin() + static_cast<long>(seen), calls.end()), c.calls) << c.what;
        seen = calls.size();
        // The order of the cases makes these two checks stronger: the default id must replace the
        // u1 of the case before, and the last case must clear the t3 before it.
        EXPECT_EQ(xcsUserGetId(), c.userId) << c.what;
        EXPECT_EQ(xcsUserGetToken(), c.token) << c.what;
        for (const XplLogLine& line : log.lines()) // secrets never reach the log
            for (const char* secret : { "t1", "t2", "t3", "u1" })
                EXPECT_EQ(line.text.find(secret), std::string::npos) << line.text;
    }
}

TEST(PlrActions, ATranslationLoadsAndAMissingOneKeepsTheTexts)
{
    if (plrTestInChild())
        return;
    PlrBackendEnv env;
    // Looks the text up anew on each call. Qt returns the source text when no installed translator
    // knows it, so English here means that no German translator is active.
    const auto text = [] { return QCoreApplication::translate("PlrGameSetting", "Launch in fullscreen"); };
    ASSERT_EQ(text(), "Launch in fullscreen");
    EXPECT_TRUE(plrApplyTranslation("de-DE"));
    EXPECT_EQ(text(), QString::fromUtf8("Im Vollbild starten"));
    XplTestLog log;
    EXPECT_FALSE(plrApplyTranslation("xx-XX"));
    // The German text is still there, so a failed load must not take away the translator already
    // in use.
    EXPECT_EQ(text(), QString::fromUtf8("Im Vollbild starten"));
    EXPECT_EQ(
        log.texts(XLOG_MOD_PLR), (Log { "Failed to load translation : xx-XX, the texts stay as they are" }));
    EXPECT_EQ(log.lines().back().level, XLOG_LEVEL_W);
    EXPECT_FALSE(plrApplyTranslation("")); // an empty "kbo.locale" names no file: not a fault
    EXPECT_EQ(log.texts(XLOG_MOD_PLR).back(), "No locale chosen: the texts stay as they are");
    EXPECT_EQ(log.lines().back().level, XLOG_LEVEL_I);
    // English needs no file: switching back shows the written texts again.
    for (const char* english : { "en-US", "en-GB" }) {
        EXPECT_TRUE(plrApplyTranslation(english)) << english;
        EXPECT_EQ(text(), "Launch in fullscreen") << english;
        // German is loaded again so that the next English locale has something to undo; without it
        // en-GB would pass even if it did nothing.
        EXPECT_TRUE(plrApplyTranslation("de-DE"));
    }
}

// A German page shows no English label: every text of the shortcuts page and
// of the eco-mode, game-orientation and top-bar-menu pop-ups is translated.
TEST(PlrActions, TheGermanTranslationHasEveryTextOfTheShortcutsPageAndThePopUps)
{
    QTranslator german;
    ASSERT_TRUE(german.load(QStringLiteral(":/i18n.de-DE.qm")));
    // Captures a double-quoted literal that is directly followed by the closing bracket. Inside
    // it, a backslash takes the next character with it, so an escaped quote does not end the text.
    // Calls with a second argument or with single quotes are not matched.
    const QRegularExpression tr(QStringLiteral(R"re(qsTr\("((?:[^"\\]|\\.)*)"\))re"));
    for (const char* page :
        { "PlrShortcutsSetting", "PlrEcoModePopup", "PlrGameOrientationPopup", "PlrTopBarMenu" }) {
        // The page name serves twice, as the file's name and as the translation context, because
        // qsTr uses the QML file's base name as its context.
        QFile file(QStringLiteral(":/%1.qml").arg(QLatin1String(page)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << page;
        const QString qml = QString::fromUtf8(file.readAll());
        int texts = 0;
        for (auto it = tr.globalMatch(qml); it.hasNext(); ++texts) {
            // The capture is source code, while the translation is keyed by the text itself, so an
            // escaped quote is turned back into a plain one before the lookup.
            const QString source
                = it.next().captured(1).replace(QStringLiteral("\\\""), QStringLiteral("\""));
            // Asked directly, a translator returns an empty string for a text it does not have;
            // there is no fallback to the source text that could hide a gap.
            EXPECT_FALSE(german.translate(page, source.toUtf8().constData()).isEmpty())
                << page << ": \"" << source.toStdString() << "\" has no German text";
        }
        // A pattern that matched nothing would let the loop pass without a single check, so at
        // least four texts are required.
        EXPECT_GT(texts, 3) << page; // the page's texts were found
    }
}

TEST(PlrActions, AirplaneModeAdvisesARestartOnlyAfterMoreThanSevenDays)
{
    const QDateTime now(QDate(2026, 3, 10), QTime(12, 0, 0));
    // Seven days are 7 * 86400 = 604800 seconds. Empty or unreadable times give 0, and a time five
    // minutes ahead of now gives -300, so none of these can exceed the limit.
    const struct {
        const char* stored;
        int64_t seconds;
    } cases[] = {
        { "20260303T120000", 604800 }, // exactly seven days: no advice
        { "20260303T115959", 604801 }, { "", 0 }, { "yesterday", 0 },
        { "20260310T120500", -300 }, // the clock went back
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plrAirplaneModeSeconds(c.stored, now), c.seconds) << c.stored;
        // The first two cases pin the constant to exactly 604800: that value must not exceed it,
        // and 604801 must.
        EXPECT_EQ(plrAirplaneModeSeconds(c.stored, now) > PLR_AIRPLANE_RESTART_SECONDS, c.seconds > 604800);
    }
}

TEST(PlrActions, AirplaneModeGoingOffAdvisesARestartOnlyAfterMoreThanSevenDaysOn)
{
    if (plrTestInChild())
        return;
    PlrBackendEnv env;
    auto dialogs = std::make_shared<PlrTestDialogs>();
    plrSetDialogPresenter(dialogs);
    const QDateTime now(QDate(2026, 3, 10), QTime(12, 0, 0));
    // With the clock fixed, the times made by ago() are exact to the second; on the real clock the
    // cases at 604800 and 604801 could not be told apart reliably.
    plrSetAirplaneClockForTest([now] { return now; });
    // A negative count gives a time in the future: ago(-86400) is 20260311T120000, one day after
    // the fixed now.
    const auto ago
        = [&](int64_t seconds) { return now.addSecs(-seconds).toString("yyyyMMddTHHmmss").toStdString(); };
    const struct {
        std::string stored;
        bool advice;
    } cases[] = {
        { ago(60), false },
        { ago(PLR_AIRPLANE_RESTART_SECONDS - 3600), false },
        { ago(604800), false }, // exactly seven days
        { ago(604801), true },
        { ago(PLR_AIRPLANE_RESTART_SECONDS + 3600), true },
        { ago(30 * 86400), true },
        { ago(-86400), false }, // the clock went back
        { "", false },
        { "last week", false },
    };
    // The presenter keeps all dialogs shown so far, so the count is a running total: 0 for the
    // first three cases, then 1, 2 and 3, and still 3 to the end.
    size_t advised = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // Each round has to begin with the mode on, since the round before switched it off.
        confSetInstanceBool("airplane_mode_active", true);
        confSetInstanceString("airplane_mode_active_time", c.stored);
        plrSetAirplaneMode(false);
        QCoreApplication::processEvents(); // a dialog is shown from the event loop
        advised += c.advice ? 1 : 0;
        EXPECT_EQ(dialogs->shown().size(), advised);
        // Drops changes that were not committed, so the check below passes only if switching off
        // also committed its change.
        confDiscard(); // committed
        EXPECT_FALSE(confGetInstanceBool("airplane_mode_active"));
    }
    for (const PlrDialogInfo& d : dialogs->shown())
        EXPECT_EQ(d.title, "Restart required");
    // Going on stores the clock's time.
    plrSetAirplaneMode(true);
    EXPECT_EQ(confGetInstanceString("airplane_mode_active_time"), "20260310T120000");
    // The clock and the presenter are set process-wide, so both are taken out again before the
    // test ends.
    plrSetAirplaneClockForTest(nullptr);
    plrSetDialogPresenter(nullptr);
}

TEST(PlrActions, AChangedDisplayNameReachesTheTitleAndTheMacroWindows)
{
    if (plrTestInChild())
        return;
    PlrBackendEnv env;
    ASSERT_EQ(mnsInit("Pie64", env.main), 0);
    // The macro backend is found as a child of the main window, so mnsInit() with that window has
    // to come first.
    auto* macros = env.main->findChild<MnsBackend*>();
    ASSERT_NE(macros, nullptr);
    // The spy is connected before the name changes, so that the first announcement is counted too.
    QSignalSpy announced(macros, &MnsBackend::selfInstanceDisplayNameChanged);
    ASSERT_EQ(confSetInstanceString("display_name", "Racing box"), 0);
    plrRefreshDisplayName();
    ASSERT_TRUE(plrTestWaitUntil([&] { return announced.count() == 1; }, kPlrTestWait));
    EXPECT_EQ(macros->property("pSelfInstanceDisplayName").toString(), "Racing box");
    EXPECT_EQ(env.main->title(), "Racing box");
    // The same name again is announced again: the windows reread it.
    plrRefreshDisplayName();
    EXPECT_TRUE(plrTestWaitUntil([&] { return announced.count() == 2; }, kPlrTestWait));
}

} // namespace

} // namespace PlrActions_test
