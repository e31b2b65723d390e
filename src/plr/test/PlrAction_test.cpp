// Click actions: both parsers as tables (the action made, or none and the
// log line), clone and writeJson, and execute against the simulated guest,
// the installed-app cache and the cloud client's record.
#include "PlrBackendEnv.h"
#include "PlrCoreSvcKit.h"
#include "PlrTestUrls.h"

#include "plr/eng/PlrAction.h"

#include "appc/Appc.h"
#include "cld/Cld.h"
#include "cld/CldTest.h"
#include "testkit/XplTestLog.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <boost/json.hpp>

#include <regex>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrAction_test {

namespace {

// What an action holds, for comparing with a table row.
struct Made {
    // A row's bare {} is this default, and made() returns the same for a null action, so a row
    // that expects no action needs no null check of its own.
    int type = -1; // -1: no action
    std::string package;
    std::string value;
    std::string query;
    std::string source;
    bool hasAttempt = false;
    bool operator==(const Made&) const = default;
};

// GoogleTest prints both sides of a failed EXPECT_EQ with this operator; without it a mismatch
// would show as raw bytes. It has to stay in the namespace of Made to be found.
std::ostream& operator<<(std::ostream& os, const Made& m)
{
    return os << "{type " << m.type << ", package '" << m.package << "', value '" << m.value << "', query '"
              << m.query << "', source '" << m.source << "', attempt " << m.hasAttempt << "}";
}

// Flattens an action into plain fields so that one EXPECT_EQ covers its type and contents. A field
// that the concrete type does not hold stays empty, which is how the rows also check that nothing
// else was filled in.
Made made(const PlrAction* a)
{
    Made m;
    if (!a)
        return m;
    m.type = a->typeId();
    m.source = a->source;
    // The id differs from parse to parse, so no table row could name it; the rows compare just its
    // presence, and the clone test looks at the id itself.
    m.hasAttempt = !a->attemptId.empty();
    if (const auto* p = dynamic_cast<const PlrActionInstallPlay*>(a)) {
        m.package = p->packageName;
        m.query = p->queryParams;
    } else if (const auto* v = dynamic_cast<const PlrActionOpenVantor*>(a)) {
        m.package = v->packageName;
        m.query = v->queryParams;
    } else if (const auto* g = dynamic_cast<const PlrActionOpenGuestUrl*>(a)) {
        m.package = g->packageName;
        m.value = g->actionValue;
    } else if (const auto* b = dynamic_cast<const PlrActionUserBrowser*>(a)) {
        m.package = b->packageName;
        m.value = b->actionValue;
    }
    return m;
}

// The source the notification parser puts on its actions. It comes back as the last word of the
// LaunchAppStore call in the execute test.
const std::string kNote = "desktop_notification";

// The type decides which members are read: "packageName":7 does no harm to a None action, while
// "packageName":5 with no type means InstallPlay and fails. Type names are matched with their
// case, so "installplay" is refused.
TEST(PlrAction, NotificationParserTable)
{
    const struct {
        const char* json;
        Made expected;
        const char* logged; // a line that must be there ("" none)
    } cases[] = {
        // No type: InstallPlay.
        { R"({"packageName":"com.a","queryParams":"q=1"})", { 0, "com.a", "", "q=1", kNote, false }, "" },
        { R"({"clickGenericAction":"OpenVantor","packageName":"com.a"})", { 1, "com.a", "", "", kNote, true },
            "" },
        // "clickActionPackageName" wins over "packageName".
        { R"({"clickGenericAction":"InstallPlay","packageName":"com.a","clickActionPackageName":"com.b"})",
            { 0, "com.b", "", "", kNote, false }, "" },
        { R"({"clickGenericAction":"OpenGuestUrl","clickActionValue":"https://g"})",
            { 2, "", "https://g", "", kNote, false }, "" },
        { R"({"clickGenericAction":"UserBrowser","clickActionValue":"https://u","packageName":"com.a"})",
            { 3, "com.a", "https://u", "", kNote, false }, "" },
        { R"({"clickGenericAction":"None","packageName":7})", { 4, "", "", "", kNote, false }, "" },
        // Errors: no action, a line.
        { R"({"clickGenericAction":"installplay","packageName":"com.a"})", {},
            "PLR W: plrNotificationActionParseFromJson Invalid PlrAction type installplay" },
        { R"({"clickGenericAction":"InstallPlay"})", {}, "PLR W: plrNotificationActionParseFromJson: " },
        { R"({"packageName":5})", {}, "PLR W: plrNotificationActionParseFromJson: " },
        { R"({"clickGenericAction":"OpenGuestUrl","clickActionPackageName":null})", {},
            "PLR W: plrNotificationActionParseFromJson: " },
        { R"({"clickGenericAction":3,"packageName":"com.a"})", {},
            "PLR W: plrNotificationActionParseFromJson: " },
        { "not json", {}, "PLR W: plrNotificationActionParseFromJson: not JSON" },
        { R"({"packageName":"com.a",})", {}, "PLR W: plrNotificationActionParseFromJson: not JSON" },
        { R"(["com.a"])", {}, "PLR W: plrNotificationActionParseFromJson: not a JSON object" },
        { "", {}, "PLR W: plrNotificationActionParseFromJson: not JSON" },
    };
    for (const auto& c : cases) {
        XplTestLog log;
        const auto action = plrNotificationActionParseFromJson(c.json);
        EXPECT_EQ(made(action.get()), c.expected) << c.json;
        // For a failing row the log must hold the given text. Texts that end in a colon and a
        // space leave open the reason that follows. A row without text demands an empty log, so a
        // parse that succeeds must also be silent.
        if (*c.logged)
            EXPECT_TRUE(XplTestLog::contains(c.logged)) << c.json;
        else
            EXPECT_TRUE(XplTestLog::lines().empty()) << c.json;
    }
}

TEST(PlrAction, NotificationNestingIsLimited)
{
    // Builds a document exactly depth levels deep. The object is the first level and the loop adds
    // depth - 1 arrays: for 3 it gives "x":[[1]], one object and two arrays.
    const auto nested = [](int depth) {
        std::string inner = "1";
        for (int i = 1; i < depth; ++i)
            inner = "[" + inner + "]";
        return R"({"packageName":"com.a","x":)" + inner + "}";
    };
    XplTestLog log;
    // The limit itself is still accepted and one level more is refused, which pins the comparison
    // on both sides.
    EXPECT_NE(plrNotificationActionParseFromJson(nested(PLR_NOTIFICATION_MAX_DEPTH)), nullptr);
    EXPECT_EQ(plrNotificationActionParseFromJson(nested(PLR_NOTIFICATION_MAX_DEPTH + 1)), nullptr);
    // Far past the limit and never closed: the parser has to come back with null instead of
    // following the brackets down.
    EXPECT_EQ(plrNotificationActionParseFromJson(std::string(100000, '[')), nullptr);
}

// Unlike the notification parser, this one requires a type: a missing or null one is an error, not
// InstallPlay. A null package is accepted for OpenGuestUrl here, where the notification parser
// rejects it, but a package of the wrong type is an error in both.
TEST(PlrAction, PromotionParserTable)
{
    const std::string promo = "boot_promo";
    const struct {
        const char* json;
        Made expected;
        // The number after "Invalid type" is the QJsonValue::Type of the value found: true gives
        // 1, 12 gives 2, [] gives 4 and {} gives 5.
        const char* logged; // the line without its "file line: " part ("" none)
    } cases[] = {
        { R"({"click_generic_action":"InstallPlay","click_action_packagename":"com.a"})",
            { 0, "com.a", "", "", promo, false }, "" },
        { R"({"click_generic_action":"OpenVantor","click_action_packagename":"com.a"})",
            { 1, "com.a", "", "", promo, true }, "" },
        { R"({"click_generic_action":"OpenGuestUrl","click_action_value":"https://g"})",
            { 2, "", "https://g", "", promo, false }, "" },
        { R"({"click_generic_action":"OpenGuestUrl","click_action_value":"https://g","click_action_packagename":null})",
            { 2, "", "https://g", "", promo, false }, "" },
        { R"({"click_generic_action":"UserBrowser","click_action_value":"https://u","click_action_packagename":"com.a"})",
            { 3, "com.a", "https://u", "", promo, false }, "" },
        { R"({"click_generic_action":"None"})", { 4, "", "", "", promo, false }, "" },
        { R"({"click_generic_action":"OpenGuestUrl","click_action_value":"https://g","click_action_packagename":12})",
            {}, "json value click_action_packagename: Invalid type 2 expected String" },
        { R"({"click_generic_action":5})", {},
            "json value click_generic_action: Invalid type 2 expected String" },
        { R"({"click_generic_action":"openvantor","click_action_packagename":"com.a"})", {},
            "PLR W: plrPromotionActionParseFromJson Invalid PlrAction type openvantor" },
        { R"({})", {}, "json value click_generic_action: Not defined" },
        { R"({"click_generic_action":null})", {}, "json value click_generic_action: Not defined" },
        { R"({"click_generic_action":"InstallPlay"})", {},
            "json value click_action_packagename: Not defined" },
        { R"({"click_generic_action":"UserBrowser","click_action_value":[]})", {},
            "json value click_action_value: Invalid type 4 expected String" },
        { R"({"click_generic_action":"OpenVantor","click_action_packagename":{}})", {},
            "json value click_action_packagename: Invalid type 5 expected String" },
        { R"({"click_generic_action":"InstallPlay","click_action_packagename":true})", {},
            "json value click_action_packagename: Invalid type 1 expected String" },
    };
    for (const auto& c : cases) {
        XplTestLog log;
        // fromJson reports malformed text as a null document, whose object() is empty. A typo in a
        // row's JSON would therefore show up as "click_generic_action: Not defined", not as a
        // syntax error.
        const QJsonObject o = QJsonDocument::fromJson(c.json).object();
        const auto action = plrPromotionActionParseFromJson(o);
        EXPECT_EQ(made(action.get()), c.expected) << c.json;
        const std::vector<std::string> lines = XplTestLog::formatted();
        if (!*c.logged) {
            EXPECT_TRUE(lines.empty()) << c.json;
            continue;
        }
        // One problem gives one line, with no follow-up errors. It is an ASSERT because the code
        // below reads lines[0].
        ASSERT_EQ(lines.size(), 1u) << c.json;
        // A text that starts with the level is compared as the whole line. The others leave out
        // the head, since the source line number in it moves whenever the parser is edited.
        if (std::string(c.logged).rfind("PLR W: ", 0) == 0) {
            EXPECT_EQ(lines[0], c.logged);
        } else {
            // Level E, the parser's name and its source line first.
            static const std::regex head("PLR E: plrPromotionActionParseFromJson: [0-9]+: (.*)");
            // The match keeps iterators into lines[0], so lines has to be a named copy that
            // outlives it.
            std::smatch m;
            ASSERT_TRUE(std::regex_match(lines[0], m, head)) << lines[0];
            EXPECT_EQ(m[1].str(), c.logged);
        }
    }
}

TEST(PlrAction, CloneCopiesTheOwnFieldsAndAttemptButNotSourceOrQuery)
{
    const auto a = plrNotificationActionParseFromJson(
        R"({"clickGenericAction":"OpenVantor","packageName":"com.a","queryParams":"q"})");
    ASSERT_NE(a, nullptr);
    const auto copy = a->clone();
    // The original has the query "q" and the source "desktop_notification"; both are empty in the
    // copy, while type, package and attempt are kept.
    EXPECT_EQ(made(copy.get()), (Made { 1, "com.a", "", "", "", true }));
    // A clone stands for the same attempt, so it keeps the id and does not draw a new one.
    EXPECT_EQ(copy->attemptId, a->attemptId);
    // Attempt ids: a new lower-case 8-4-4-4-12 UUID each parse.
    EXPECT_TRUE(std::regex_match(
        a->attemptId, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
    EXPECT_NE(
        plrNotificationActionParseFromJson(R"({"clickGenericAction":"OpenVantor","packageName":"com.a"})")
            ->attemptId,
        a->attemptId);
    const auto url = plrNotificationActionParseFromJson(
        R"({"clickGenericAction":"UserBrowser","clickActionValue":"https://u","packageName":"com.a"})");
    EXPECT_EQ(made(url->clone().get()), (Made { 3, "com.a", "https://u", "", "", false }));
    EXPECT_EQ(made(PlrActionNone().clone().get()), (Made { 4, "", "", "", "", false }));
}

TEST(PlrAction, WriteJsonSetsTheTypeValueAndPackageOnly)
{
    // Both members are there beforehand: "keep" shows that foreign members survive, and "old"
    // shows that a type without a value leaves an existing one alone instead of clearing it.
    QJsonObject o { { "keep", "me" }, { "click_action_value", "old" } };
    const auto vantor = plrNotificationActionParseFromJson(
        R"({"clickGenericAction":"OpenVantor","packageName":"com.a","queryParams":"q"})");
    vantor->writeJson(o);
    // QJsonObject writes its keys in sorted order, so comparing the text is stable whatever order
    // writeJson sets them in.
    EXPECT_EQ(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(),
        R"({"click_action_packagename":"com.a","click_action_value":"old","click_generic_action":"OpenVantor","keep":"me"})");
    // OpenGuestUrl writes its package even when it is empty, whereas None writes nothing but the
    // type.
    const struct {
        const char* json;
        const char* written;
    } cases[] = {
        { R"({"packageName":"com.a"})",
            R"({"click_action_packagename":"com.a","click_generic_action":"InstallPlay"})" },
        { R"({"clickGenericAction":"OpenGuestUrl","clickActionValue":"u"})",
            R"({"click_action_packagename":"","click_action_value":"u","click_generic_action":"OpenGuestUrl"})" },
        { R"({"clickGenericAction":"UserBrowser","clickActionValue":"u","packageName":"p"})",
            R"({"click_action_packagename":"p","click_action_value":"u","click_generic_action":"UserBrowser"})" },
        { R"({"clickGenericAction":"None"})", R"({"click_generic_action":"None"})" },
    };
    for (const auto& c : cases) {
        QJsonObject out;
        // The action is read with the notification's member names but written with those that
        // plrPromotionActionParseFromJson reads.
        plrNotificationActionParseFromJson(c.json)->writeJson(out);
        EXPECT_EQ(QJsonDocument(out).toJson(QJsonDocument::Compact).toStdString(), c.written) << c.json;
    }
}

// ---- execute ----------------------------------------------------------------------------------

// The simulated guest, a cloud client whose record is empty, and an app
// cache that knows one game.
struct ActionEnv : PlrBackendEnv {
    ActionEnv()
    {
        // The reset comes before cldInit so that the record holds nothing from before, and
        // appcInit comes before the first use of appcGetInstance().
        cldTestReset();
        EXPECT_EQ(cldInit("Pie64", false), 0);
        appcInit("Pie64");
        EXPECT_EQ(appcGetInstance()->syncInstalledApps(
                      R"({"filename": "", "apps": [{"package": "com.example.game", "activity": "Main", )"
                      R"("appLabel": "Game", "versionCode": 3, "versionName": "1.0"}]})"),
            0);
    }
    // This body runs before the base class is destroyed, so the cloud client is closed while the
    // simulated guest still exists.
    ~ActionEnv() { cldDeinit(); }
    // ASSERT_NE needs a function that returns void. On a null action it leaves run() before
    // execute(), but the calling test goes on.
    void run(const std::string& json)
    {
        const auto action = plrNotificationActionParseFromJson(json);
        ASSERT_NE(action, nullptr) << json;
        action->execute();
    }
};

TEST(PlrAction, ExecuteOpensAStoreForAMissingAppAndLaunchesAnInstalledOne)
{
    // The steps run in a child process, so the cloud client and app cache that ActionEnv sets up
    // do not reach other tests.
    if (plrTestInChild())
        return;
    ActionEnv env;
    env.run(R"({"packageName":"com.example.game","queryParams":"level=2"})");
    env.run(R"({"packageName":"com.missing"})");
    // For an installed app OpenVantor does the same as InstallPlay: it launches the app with the
    // activity from the cache and passes the query on. The two types differ in which store they
    // open for a missing app.
    env.run(R"({"clickGenericAction":"OpenVantor","packageName":"com.example.game","queryParams":"q"})");
    // The quest app is launched, known to the cache or not.
    env.run(R"({"packageName":"com.kestrabox.quest","queryParams":"from=n"})");
    // Without a query the expected line still ends in the space that precedes it.
    env.run(R"({"clickGenericAction":"OpenVantor","packageName":"com.kestrabox.quest"})");
    env.run(R"({"clickGenericAction":"OpenGuestUrl","clickActionValue":"https://g.test/x"})");
    env.run(R"({"clickGenericAction":"None"})");
    // Seven actions ran but six calls are expected, because None does nothing.
    EXPECT_EQ(env.guestCalls(6),
        (Log { "LaunchActivity com.example.game Main level=2",
            "LaunchAppStore com.android.vending com.missing {} "
            "desktop_notification",
            "LaunchActivity com.example.game Main q",
            "LaunchActivity com.kestrabox.quest com.kestrabox.quest.QuestActivity from=n",
            "LaunchActivity com.kestrabox.quest com.kestrabox.quest.QuestActivity ",
            "LaunchUrl https://g.test/x" }));
    // Nothing of that was a new install from the game store.
    EXPECT_FALSE(cldTestWaitForSent(1, 200));
}

TEST(PlrAction, OpenVantorForAMissingAppSendsTheInstallStartOnceThenOpensTheGameStore)
{
    if (plrTestInChild())
        return;
    ActionEnv env;
    // Made by the promotion parser, so the source expected in the store call and in the statistic
    // is "boot_promo".
    const auto action = plrPromotionActionParseFromJson(QJsonObject {
        { "click_generic_action", "OpenVantor" }, { "click_action_packagename", "com.missing" } });
    ASSERT_NE(action, nullptr);
    action->execute();
    const Log calls = env.guestCalls(1);
    ASSERT_EQ(calls.size(), 1u);
    // The call reads: store package, app package, extra data as JSON, source. The JSON is cut out
    // from between this prefix and the last 11 characters, the space and "boot_promo".
    const std::string prefix = "LaunchAppStore com.kestrabox.vantor com.missing ";
    ASSERT_EQ(calls[0].rfind(prefix, 0), 0u) << calls[0];
    // Makes sure something is left between prefix and source; otherwise the length computed for
    // substr below could wrap around.
    ASSERT_GT(calls[0].size(), prefix.size() + std::string(" boot_promo").size());
    EXPECT_EQ(calls[0].substr(calls[0].size() - 11), " boot_promo");
    const boost::json::value extra
        = boost::json::parse(calls[0].substr(prefix.size(), calls[0].size() - prefix.size() - 11));
    // Objects compare without regard to member order. The attempt id is the action's own and
    // appears again in the statistic below, which ties the store launch to the install start.
    EXPECT_EQ(extra,
        (boost::json::value {
            { "app_name", "" }, { "is_auto_install", true }, { "attempt_id", action->attemptId } }));
    ASSERT_TRUE(cldTestWaitForSent(1));
    const auto sent = cldTestSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/qv_suite/appinstall_stats_v2");
    for (const auto& [name, value] :
        std::vector<std::pair<std::string, std::string>> { { "event_type", "apk_install_start" },
            { "app_package", "com.missing" }, { "app_versionCode", "0" }, { "app_versionName", "" },
            { "app_label", "" }, { "source", "boot_promo" }, { "source_extra_data", "" },
            { "attempt_id", action->attemptId }, { "event_status", "success" }, { "event_status_code", "0" },
            { "app_install_type", "install" }, { "arg1", "" } })
        EXPECT_EQ(sent[0].field(name), value) << name;
    // The copy has no source: the store launch gets an empty one.
    action->clone()->execute();
    // The list still holds the first execute's call, so the clone's is at index 1.
    const Log again = env.guestCalls(2);
    EXPECT_EQ(again[1].substr(again[1].size() - 1), " ");
}

TEST(PlrAction, TheHostBrowserOpensOnlyWebAddresses)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    PlrBackendEnv env;
    PlrTestUrls catcher;
    const struct {
        const char* url;
        bool opens;
    } cases[] = {
        { "https://kestrabox.test/page?x=1", true },
        { "HTTP://kestrabox.test/", true },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "ftp://kestrabox.test/a", false },
        { "kestrabox.test", false },
        { "https://", false },
        { "", false },
    };
    std::vector<std::string> opened;
    for (const auto& c : cases) {
        // The second argument is the name that heads the log line checked at the end.
        EXPECT_EQ(plrOpenInHostBrowser(c.url, "test"), c.opens) << c.url;
        if (c.opens)
            opened.push_back(QUrl(c.url).toString().toStdString());
    }
    EXPECT_EQ(catcher.urls, opened);
    EXPECT_TRUE(XplTestLog::contains("PLR W: test: not a web address, not opened: file:///etc/passwd"));
}

} // namespace

} // namespace PlrAction_test
