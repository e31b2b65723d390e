// The command line: its options, the special first arguments, the link of
// the product's URL scheme and the log text of the arguments.

#include "plr/process/PlrCmdLine.h"
#include "plr/process/PlrHandover.h"
#include "plr/process/PlrInstance.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrCmdLine_test {

namespace {

QStringList parsed(const QStringList& args)
{
    QCommandLineParser p;
    plrAddCmdLineOptions(p);
    EXPECT_TRUE(p.parse(args)) << p.errorText().toStdString();
    QStringList out;
    for (const QString& name : p.optionNames())
        out << name + "=" + p.value(name);
    return out;
}

TEST(PlrCmdLine, TwentyOptionsInOrderWithTheirValueKinds)
{
    const char* const names[] = { "cmd", "filepath", "hidden", "instance", "package", "query", "store",
        "extras", "url", "warmup", "appname", "launchedFromDct", "uid", "token", "source", "csid", "bridge",
        "attemptId", "debugPort", "restarted" };
    const auto& options = plrCmdLineOptions();
    ASSERT_EQ(options.size(), 20u);
    for (size_t i = 0; i < options.size(); i++) {
        EXPECT_STREQ(options[i].name, names[i]);
        const std::string n = names[i];
        const bool flag
            = n == "hidden" || n == "warmup" || n == "launchedFromDct" || n == "bridge" || n == "restarted";
        EXPECT_EQ(options[i].hasValue, !flag) << n;
    }

    // A flag takes no value: the word after it stays a positional argument.
    QCommandLineParser p;
    plrAddCmdLineOptions(p);
    ASSERT_TRUE(p.parse({ "QV-Player", "--hidden", "x", "--instance", "Pie64", "--token=t" }));
    EXPECT_TRUE(p.isSet("hidden"));
    EXPECT_EQ(p.value("instance"), "Pie64");
    EXPECT_EQ(p.value("token"), "t");
    EXPECT_EQ(p.positionalArguments(), QStringList { "x" });
    EXPECT_FALSE(p.parse({ "QV-Player", "--nosuch" }));
}

TEST(PlrCmdLine, SpecialFirstArgumentsIgnoreLetterCase)
{
    EXPECT_TRUE(plrIsNotificationActivation("-notificationActivated"));
    EXPECT_TRUE(plrIsNotificationActivation("-NOTIFICATIONACTIVATED"));
    EXPECT_TRUE(plrIsNotificationActivation("-notificationActivated:extra"));
    EXPECT_FALSE(plrIsNotificationActivation("--notificationActivated"));
    EXPECT_TRUE(plrIsLinkArgument("kestraboxgp://x"));
    EXPECT_TRUE(plrIsLinkArgument("KestraBoxGP:abc"));
    EXPECT_FALSE(plrIsLinkArgument("kestrabox:abc"));
}

TEST(PlrCmdLine, LinkBecomesInstanceAndInstallRequest)
{
    // The seven characters after the scheme are skipped unread.
    const QString prefix = "kestraboxgp:1234567";
    struct Case {
        QString link;
        QStringList args;
    };
    const Case cases[] = {
        { prefix + R"({"app_pkg":"com.game","app_name":"Game","instance":"Pie64"})",
            { " ", "--instance", "Pie64", "--cmd", "installApp", "--package", "com.game", "--store",
                "com.android.vending" } },
        // Instance only: no install request.
        { prefix + R"({"instance":"Nougat64"})", { " ", "--instance", "Nougat64" } },
        { prefix + R"({"app_pkg":"","instance":null})", { " ", "--instance", "" } },
        // Percent-encoded as a browser hands it over, letters in any case.
        { "KESTRABOXGP:1234567" + QString::fromLatin1(QUrl::toPercentEncoding(R"({"app_pkg":"a.b c"})")),
            { " ", "--instance", "", "--cmd", "installApp", "--package", "a.b c", "--store",
                "com.android.vending" } },
        // Not JSON, or not an object: every key missing, no error.
        { prefix + "not json", { " ", "--instance", "" } },
        { prefix + R"(["app_pkg"])", { " ", "--instance", "" } },
        { "kestraboxgp:", { " ", "--instance", "" } },
        // A field of another type abandons the whole link.
        { prefix + R"({"app_pkg":"com.game","app_name":3,"instance":"Pie64"})", { " " } },
        { prefix + R"({"instance":["Pie64"]})", { " " } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(plrLinkToArguments(c.link), c.args) << c.link.toStdString();

    // What the parser then holds.
    EXPECT_EQ(parsed(plrLinkToArguments(prefix + R"({"app_pkg":"p","instance":"Pie64"})")),
        (QStringList { "instance=Pie64", "cmd=installApp", "package=p", "store=com.android.vending" }));
    EXPECT_TRUE(parsed(plrLinkToArguments(prefix + R"({"app_name":1})")).isEmpty());
}

TEST(PlrCmdLine, TokenValuesNeverReachTheLog)
{
    EXPECT_EQ(plrArgsForLog({ "QV-Player" }), "");
    EXPECT_EQ(plrArgsForLog({ "QV-Player", "--instance", "Pie64" }), "--instance Pie64 ");
    EXPECT_EQ(plrArgsForLog({ "QV-Player", "--cmd", "updateEffect", "--uid", "7", "--token", "s3cret" }),
        "--cmd updateEffect --uid 7 --token *** ");
    EXPECT_EQ(plrArgsForLog({ "QV-Player", "--token=s3cret", "--hidden" }), "--token=*** --hidden ");
    EXPECT_EQ(plrArgsForLog({ "QV-Player", "-token", "s3cret" }), "-token *** ");
    // A token as the last argument has no value to hide.
    EXPECT_EQ(plrArgsForLog({ "QV-Player", "--token" }), "--token ");
}

TEST(PlrCmdLine, RemoteDebuggingOnlyOnTheLoopbackAndOnlyForAPort)
{
    const std::pair<std::string, std::string> table[] = {
        { "9222", "127.0.0.1:9222" },
        { "1", "127.0.0.1:1" },
        { "65535", "127.0.0.1:65535" },
        { "", "" },
        { "0", "" },
        { "65536", "" },
        { "-1", "" },
        { "0.0.0.0:9222", "" },
        { "9222 ", "" },
        { "92a2", "" },
        { "99999999999999999999", "" },
    };
    for (const auto& [port, address] : table)
        EXPECT_EQ(plrRemoteDebuggingAddress(port), address) << port;
}

TEST(PlrCmdLine, DefaultExtrasOfAnInstall)
{
    const boost::json::value v = boost::json::parse(plrDefaultInstallExtras("My Game", "a1"));
    const boost::json::object& o = v.as_object();
    ASSERT_EQ(o.size(), 3u);
    auto it = o.begin();
    EXPECT_EQ(it->key(), "app_name");
    EXPECT_EQ(it->value().as_string(), "My Game");
    ++it;
    EXPECT_EQ(it->key(), "is_auto_install");
    EXPECT_TRUE(it->value().as_bool());
    ++it;
    EXPECT_EQ(it->key(), "attempt_id");
    EXPECT_EQ(it->value().as_string(), "a1");
}

} // namespace

} // namespace PlrCmdLine_test
