// The JSON texts the player reads from the cloud, the registry and a link:
// each read alike with or without a leading UTF-8 byte-order mark.
#include "PlrBackendEnv.h"
#include "PlrCoreSvcKit.h"

#include "plr/eng/PlrBootTimeData.h"
#include "plr/eng/PlrExitPromotionViewModel.h"
#include "plr/eng/PlrSignIn.h"
#include "plr/process/PlrCloudReplies.h"
#include "plr/process/PlrCmdLine.h"
#include "plr/rec/PlrPortalReply.h"
#include "plr/window/PlrActions.h"

#include "cld/Cld.h"
#include "cld/CldTest.h"
#include "conf/Conf.h"
#include "hcall/Hcall.h"
#include "utl/UtlCrypt.h"
#include "utl/UtlDirs.h"
#include "xcs/XcsUser.h"

#include <QByteArray>
#include <QTest>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <functional>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrJsonTexts_test {

namespace {

TEST(PlrJsonTexts, EveryReaderSkipsALeadingByteOrderMark)
{
    if (plrTestInChild())
        return;
    PlrBackendEnv env;
    cldTestReset();
    ASSERT_EQ(cldInit("Pie64", false), 0);
    auto exitPromotions = std::make_shared<PlrExitPromotionViewModel>();
    plrSetExitPromotionViewModel(exitPromotions);
    const UtlAESEncryption cipher(xcsGetAccountKey());

    const struct {
        const char* reader;
        std::string text;
        std::function<std::string(const std::string&)> read; // what the player made of the text
        std::string expected;
    } readers[] = {
        { "the sign-in's token reply", R"({"success": true, "token": "t-1"})",
            [](const std::string& text) {
                confSetString("kbo.token", "");
                plrOnSignInTokenReply(0, text);
                return confGetString("kbo.token");
            },
            "t-1" },
        { "the stored accounts",
            R"([{"Token": ")" + cipher.encrypt("t-2") + R"(", "email": "a@example.com"}])",
            [](const std::string& text) {
                EXPECT_TRUE(utlSetKbxRegString("xcs", text));
                plrRefreshZintraAccount();
                return xcsUserGetToken();
            },
            "t-2" },
        { "the exit promotions", R"({"title_string": "Try", "exit_popup_apps": []})",
            [&](const std::string& text) {
                // Any reply sets the title, an empty one too.
                exitPromotions->setPTitleString("before");
                plrOnExitPromotionsReply(0, text);
                EXPECT_TRUE(QTest::qWaitFor([&] { return exitPromotions->titleString() != "before"; }));
                return exitPromotions->titleString().toStdString();
            },
            "Try" },
        { "the boot-time data", R"({"force_reset_client_ad_setting": true})",
            [](const std::string& text) {
                confSetBool("kbo.enable_programmatic_ads", false);
                plrOnBootTimeData(0, text);
                return std::string(confGetBool("kbo.enable_programmatic_ads") ? "reset" : "kept");
            },
            "reset" },
        { "the package titles", R"({"success": true, "pkg_name_map": {"com.a": {"title": "Game A"}}})",
            [](const std::string& text) {
                plrOnAppPackageCustomInfo(0, text);
                return plrPackageDisplayTitle("com.a");
            },
            "Game A" },
        { "the configuration updates", R"({"properties": {"kbo.some_key": "on"}})",
            [](const std::string& text) {
                std::vector<std::pair<std::string, std::string>> values;
                plrReadCloudConfUpdates(text, values);
                return values.size() == 1 ? values[0].first + "=" + values[0].second : std::string();
            },
            "kbo.some_key=on" },
        { "a portal reply", R"({"channelHandle": "h"})",
            [](const std::string& text) {
                try {
                    return plrPortalString(plrPortalParse(text), "channelHandle", "");
                } catch (const std::exception& e) {
                    return std::string(e.what());
                }
            },
            "h" },
        { "the link", R"({"instance": "Nougat64"})",
            [](const std::string& text) {
                // Encoded from the bytes: QString::fromStdString would drop the mark.
                const QByteArray encoded = QByteArray::fromStdString(text).toPercentEncoding();
                return plrLinkToArguments("kestraboxgp:1234567" + QString::fromLatin1(encoded))
                    .join(",")
                    .toStdString();
            },
            " ,--instance,Nougat64" },
    };
    // The marked text first: what the plain one leaves behind (a package's
    // title) cannot then pass for it.
    for (const auto& r : readers) {
        EXPECT_EQ(r.read("\xEF\xBB\xBF" + r.text), r.expected) << r.reader << ", with the mark";
        EXPECT_EQ(r.read(r.text), r.expected) << r.reader;
    }
    EXPECT_TRUE(hcallWaitIdle(kPlrTestWait)); // the accounts handed to the guest
    plrSetExitPromotionViewModel(nullptr);
    cldDeinit();
}

} // namespace

} // namespace PlrJsonTexts_test
