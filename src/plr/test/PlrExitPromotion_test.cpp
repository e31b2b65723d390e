// The exit promotions: a list from the cloud becomes ready once every icon
// download of it ended, keeps the reply's order less the entries without
// an icon, and each row's click acts and reports; the close prompt offers a
// ready list in its own window.
#include "PlrBackendEnv.h"
#include "PlrTestUrls.h"

#include "plr/eng/PlrExitPromotionViewModel.h"

#include "cld/Cld.h"
#include "cld/CldStats.h"
#include "cld/CldTest.h"
#include "testkit/KboTest.h"

#include "ui/Ui.h"

#include <QAbstractItemModelTester>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>

#include <boost/json.hpp>

#include <chrono>
#include <future>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrExitPromotion_test {

namespace {

namespace fs = std::filesystem;

// A model in place, a cloud that serves icons, the installed games.
struct ExitEnv : PlrBackendEnv {
    // The registration and the replies must be in place before a test parses a list, because the
    // icon downloads start from that call and look up these addresses.
    ExitEnv()
    {
        cldTestReset();
        EXPECT_EQ(cldInit("Pie64", false), 0);
        installGames();
        // The parse and request functions take no model argument, so they reach this one through
        // the registration; a test that skipped it would have nothing to read the result from.
        plrSetExitPromotionViewModel(model);
        // The second argument is the error: 0 delivers the body, 503 makes the download fail. The
        // two images differ in size, so comparing file bytes shows which icon was saved under
        // which name.
        cldTestSetReply("https://cdn.test/a.png", 0, plrTestPng(1, 1));
        cldTestSetReply("https://cdn.test/bad.png", 503, "");
        cldTestSetReply("https://cdn.test/c.png", 0, plrTestPng(3, 3));
    }
    ~ExitEnv()
    {
        // Runs before the members are destroyed, so the registration is gone before the fixture
        // gives up its own reference to the model.
        plrSetExitPromotionViewModel(nullptr);
        cldDeinit();
    }

    // Reads the rows through data() in row order, so one comparison checks the number of entries,
    // their order and their labels.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (int r = 0; r < model->rowCount(); ++r)
            out.push_back(
                model->data(model->index(r), PlrExitPromotionViewModel::NameRole).toString().toStdString());
        return out;
    }
    // Waits for the list's last step: ready, or every download ended.
    bool settle(int downloads)
    {
        // The count includes downloads that failed, so this also ends for a list that never
        // becomes ready, where waiting for ready() would run into the time limit. It compares for
        // equality, so the number must be exactly that of the entries waited for.
        return plrTestWaitUntil([&] { return model->getDownloadedCount() == downloads; }, kPlrTestWait);
    }

    // Declared before the tester, which holds only a raw pointer to it: members are destroyed in
    // reverse order, so the tester goes first.
    std::shared_ptr<PlrExitPromotionViewModel> model = std::make_shared<PlrExitPromotionViewModel>();
    // Follows the model's signals through every test and checks that row changes are announced
    // consistently. In Warning mode a violation is logged and does not fail the test.
    QAbstractItemModelTester tester { model.get(), QAbstractItemModelTester::FailureReportingMode::Warning };
};

// Builds one entry as the cloud sends it, with type_id and order as strings. The label is the
// package in capitals, so "com.a" is listed as "COM.A". There is no description; a test that needs
// one adds it.
boost::json::object entry(const char* package, const char* icon, const char* action = "UserBrowser",
    const char* value = "https://shop.test/a?x=1")
{
    return boost::json::object { { "app_package", package },
        { "app_label", QString(package).toUpper().toStdString() }, { "app_category", "Puzzle" },
        { "action", action }, { "action_value", value }, { "app_icon", icon }, { "hash_tags", "#new" },
        { "type_id", "7" }, { "order", "2" } };
}

TEST(PlrExitPromotion, AListIsReadyOnceEveryIconEndedAndKeepsTheEntriesWithAnIcon)
{
    // Comes before the environment is built, so that on this return nothing has been set up or
    // registered.
    if (plrTestInChild())
        return;
    ExitEnv env;
    // Attached before the list is parsed, otherwise the one change of the heading could be missed.
    QSignalSpy title(env.model.get(), &PlrExitPromotionViewModel::pTitleStringChanged);
    boost::json::object described = entry("com.c", "https://cdn.test/c.png");
    described["description"] = "Match three";
    // Present but empty, unlike an absent description: the row has to fall back to the category
    // "Puzzle", as checked below.
    boost::json::object emptyDescription = entry("com.a", "https://cdn.test/a.png", "InstallPlay");
    emptyDescription["description"] = "";
    const boost::json::array apps {
        emptyDescription,
        entry("com.b", "https://cdn.test/bad.png"), // its icon fails
        42, // not an entry: takes no place and is not waited for
        entry("../../etc", "https://cdn.test/a.png"), // names no plain file
        entry("com.unknown", "https://cdn.test/a.png", "Uninstall"), // an action we do not run
        described,
    };
    plrParseExitPromotionsData("Wait!", apps);
    ASSERT_TRUE(plrTestWaitUntil([&] { return env.model->ready(); }, kPlrTestWait));
    // Of the six elements five are counted, all but the 42. The failed icon, the unusable name and
    // the unknown action count as ended too; if one did not, the list would wait for it for ever.
    EXPECT_EQ(env.model->getDownloadedCount(), 5);
    EXPECT_EQ(env.model->titleString(), "Wait!");
    // The heading is announced once for the whole list, not again as icons arrive.
    EXPECT_EQ(title.count(), 1);
    EXPECT_EQ(env.names(), (std::vector<std::string> { "COM.A", "COM.C" }));
    const fs::path folder = plrExitPromotionsFolder();
    // Turns any role into a string. An invalid value becomes an empty string here, so the checks
    // for "nothing there" further down call data() directly.
    auto role
        = [&](int row, int r) { return env.model->data(env.model->index(row), r).toString().toStdString(); };
    EXPECT_EQ(role(0, PlrExitPromotionViewModel::DescriptionRole), "Puzzle");
    EXPECT_EQ(role(1, PlrExitPromotionViewModel::DescriptionRole), "Match three");
    // The row points at the saved copy on disk and not at the cloud address, so the view needs no
    // download of its own.
    EXPECT_EQ(role(1, PlrExitPromotionViewModel::ImageRole),
        "file:///" + (folder / "ExitPromotion_com.c.png").string());
    EXPECT_EQ(role(0, PlrExitPromotionViewModel::ActionRole), "InstallPlay");
    EXPECT_EQ(plrTestReadFile(folder / "ExitPromotion_com.a.png"), plrTestPng(1, 1));
    EXPECT_EQ(plrTestReadFile(folder / "ExitPromotion_com.c.png"), plrTestPng(3, 3));
    EXPECT_FALSE(fs::exists(folder / "ExitPromotion_com.b.png"));
    EXPECT_FALSE(fs::exists(folder.parent_path().parent_path() / "etc.png"));
    // Outside the rows and roles there is nothing.
    EXPECT_FALSE(env.model->data(env.model->index(2), 0).isValid());
    // The row exists and only the role is out of range, so this tests the role check apart from
    // the row check above.
    EXPECT_FALSE(env.model->data(env.model->index(0), 4).isValid());
    // QML delegates bind to a role by this name, so the number and the name have to stay together.
    EXPECT_EQ(env.model->roleNames().value(2), "image");
    EXPECT_TRUE(env.model->setData(env.model->index(0), "Renamed", PlrExitPromotionViewModel::NameRole));
    EXPECT_EQ(role(0, PlrExitPromotionViewModel::NameRole), "Renamed");

    // A new list with nothing to show: the heading changes, never ready.
    plrParseExitPromotionsData("Empty", boost::json::array {});
    // Waits for the heading because an empty list never becomes ready and has no download to
    // count.
    ASSERT_TRUE(plrTestWaitUntil([&] { return env.model->titleString() == "Empty"; }, kPlrTestWait));
    EXPECT_EQ(env.model->rowCount(), 0);
    // Every entry dropped: setPReady(true) leaves it false.
    env.model->clear();
    plrParseExitPromotionsData("All bad", boost::json::array { entry("com.b", "https://cdn.test/bad.png") });
    // Holds only if the count starts over for the new list: going on from the five of the first
    // list it would read 6 and never 1.
    ASSERT_TRUE(env.settle(1));
    EXPECT_FALSE(env.model->ready());
    EXPECT_EQ(env.model->rowCount(), 0);
}

// An icon's name taken by a link to a file of the user's: the download
// wrote the icon into the user's file. The icon is saved as a new file
// renamed over its name, which replaces the link and leaves the file alone.
TEST(PlrExitPromotion, AnIconIsSavedOverALinkAtItsNameNeverThroughIt)
{
    if (plrTestInChild())
        return;
    ExitEnv env;
    // The file lies in a directory of its own, outside the icon folder, so only the link leads to
    // it.
    const fs::path user = kboTestMakeDir("exit-promotion-user") / "notes.txt";
    plrTestWriteFile(user, "the user's notes");
    const fs::path icon = plrExitPromotionsFolder() / "ExitPromotion_com.a.png";
    // Nothing has been downloaded yet in this environment, so the folder may not exist, and
    // create_symlink does not create parents.
    fs::create_directories(icon.parent_path());
    // create_symlink throws if the name is taken, for instance by an icon of an earlier run.
    // Removing a name that is not there is no error.
    fs::remove(icon);
    fs::create_symlink(user, icon);
    plrParseExitPromotionsData("Wait!", boost::json::array { entry("com.a", "https://cdn.test/a.png") });
    ASSERT_TRUE(plrTestWaitUntil([&] { return env.model->ready(); }, kPlrTestWait));
    EXPECT_EQ(plrTestReadFile(user), "the user's notes");
    // Needed beside the byte comparison below, which reads through links and would also pass if
    // the icon had been written into the user's file. is_symlink looks at the name itself.
    EXPECT_FALSE(fs::is_symlink(icon));
    EXPECT_EQ(plrTestReadFile(icon), plrTestPng(1, 1));
}

TEST(PlrExitPromotion, TheRequestSendsTheInstalledAppsAndABadReplyLeavesTheModelEmpty)
{
    if (plrTestInChild())
        return;
    ExitEnv env;
    // The reply is put together as text, so the whole way from the raw body to the ready list is
    // exercised, not only the parsing of an array.
    cldTestSetReply("/qv_suite/get_exit_popup_apps", 0,
        R"({"title_string": "Stay a while", "exit_popup_apps": [)"
            + boost::json::serialize(entry("com.a", "https://cdn.test/a.png")) + "]}");
    plrGetAppExitPromotions();
    ASSERT_TRUE(plrTestWaitUntil([&] { return env.model->ready(); }, kPlrTestWait));
    EXPECT_EQ(env.model->titleString(), "Stay a while");
    const std::vector<CldTestSent> sent = cldTestSent();
    // Only a lower bound: the request for the list comes first, and what is sent after it is not
    // checked here.
    ASSERT_GE(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/qv_suite/get_exit_popup_apps");
    EXPECT_EQ(sent[0].field("campaign_type"), "exit_popup");
    // Both sides are parsed, so spacing does not matter, but the order of the array does. Each
    // installed game is an object of its own with the package as key and the name as value.
    EXPECT_EQ(boost::json::parse(sent[0].field("installed_apps")),
        boost::json::parse(R"([{"com.example.game":"Game"},{"com.example.other":"Another"}])"));

    // A failed request and a reply that is no JSON: empty, untitled, not ready.
    for (const auto& [error, body] :
        { std::pair { 503, std::string() }, std::pair { 0, std::string("<html>") } }) {
        // The first round fails at the request; the second succeeds with error 0 but carries a
        // body that does not parse. Both must end in the same state.
        cldTestSetReply("/qv_suite/get_exit_popup_apps", error, body);
        // Earlier requests stay recorded, so the wait must be for one more than now; a fixed
        // number could be met before this round's request went out.
        const size_t before = cldTestSent().size();
        plrGetAppExitPromotions();
        ASSERT_TRUE(cldTestWaitForSent(before + 1));
        ASSERT_TRUE(cldTestWaitIdle());
        // The checks below are for absence and give no condition to wait for, so whatever was
        // queued for this thread has to run first.
        QCoreApplication::processEvents();
        // The first round starts from the ready, titled list with one row loaded above, so the
        // failure has to clear the old content and not merely add nothing.
        EXPECT_FALSE(env.model->ready());
        EXPECT_EQ(env.model->rowCount(), 0);
        EXPECT_TRUE(env.model->titleString().isEmpty());
    }
}

TEST(PlrExitPromotion, EachClickKindActsAndOnlyTheLinksReport)
{
    if (plrTestInChild())
        return;
    ExitEnv env;
    // Must exist before the clicks, since it collects the addresses that would otherwise go to the
    // browser.
    PlrTestUrls browser;
    plrParseExitPromotionsData("T",
        boost::json::array { entry("com.example.game", "https://cdn.test/a.png", "InstallPlay"),
            entry("com.missing", "https://cdn.test/a.png", "InstallPlay"),
            entry("com.example.other", "https://cdn.test/a.png", "OpenVantor"),
            entry("com.web", "https://cdn.test/a.png", "UserBrowser", "https://shop.test/a?x=1"),
            entry("com.js", "https://cdn.test/a.png", "UserBrowser", "javascript:alert(1)"),
            entry("com.guest", "https://cdn.test/a.png", "OpenGuestUrl", "https://g.test/x") });
    ASSERT_TRUE(plrTestWaitUntil([&] { return env.model->ready(); }, kPlrTestWait));
    ASSERT_EQ(env.model->rowCount(), 6);
    // Forgets the traffic of loading the list, so the count of sent requests below covers the
    // clicks alone.
    cldTestReset();
    // Outside the list: nothing.
    env.model->perfomClickAction(-1);
    // The rows are 0 to 5, so 6 is the first index past the end.
    env.model->perfomClickAction(6);
    for (int row = 0; row < 6; ++row)
        env.model->perfomClickAction(row);

    // Six clicks make five guest calls: one each for rows 0, 1 and 5, two for row 2, which tracks
    // and then launches, and none for rows 3 and 4, which concern the browser on the host.
    const auto calls = env.guestCalls(5);
    ASSERT_EQ(calls.size(), 5u);
    // Row 0 and row 1 carry the same action, InstallPlay. The installed package is launched by its
    // activity, the missing one opens the store page.
    EXPECT_EQ(calls[0], "LaunchActivity com.example.game A ");
    EXPECT_EQ(calls[1], "LaunchAppStore com.android.vending com.missing {} exit_popup");
    // rfind with position 0 tests for a prefix. What follows the prefix is not compared; it is
    // printed if the check fails.
    EXPECT_EQ(
        calls[2].rfind("AffiliateTrackingForPackage com.example.other VantorApkInstallationExitPopup ", 0),
        0u)
        << calls[2];
    EXPECT_EQ(calls[3], "LaunchActivity com.example.other B ");
    EXPECT_EQ(calls[4], "LaunchUrl https://g.test/x");
    // The browser opened the web address only.
    EXPECT_EQ(browser.urls, std::vector<std::string> { "https://shop.test/a?x=1" });

    // Statistics: one for each link click (the refused one too), none for
    // the launches and no install record for an installed app.
    ASSERT_TRUE(cldTestWaitForSent(3));
    // Three requests have arrived by now; waiting until the client is idle gives an unwanted
    // fourth the time to show up before the count is checked.
    ASSERT_TRUE(cldTestWaitIdle());
    const std::vector<CldTestSent> sent = cldTestSent();
    ASSERT_EQ(sent.size(), 3u);
    for (const CldTestSent& s : sent)
        EXPECT_EQ(s.path, "/qv_suite/promotionstats");
    // The rows were clicked in order, so the first record belongs to row 3, the first link. The
    // entry's order "2" is sent as app_position, its type_id "7" as promotion_type_id, and the
    // image is reported by its cloud address, not the local file.
    EXPECT_EQ(sent[0].field("promotion_action"), "UserBrowser");
    EXPECT_EQ(sent[0].field("promotion_action_value"), "https://shop.test/a?x=1");
    EXPECT_EQ(sent[0].field("source"), "exit_popup");
    EXPECT_EQ(sent[0].field("event_type"), "qv_suite_exit_popup");
    EXPECT_EQ(sent[0].field("hash_tags"), "#new");
    EXPECT_EQ(sent[0].field("app_position"), "2");
    EXPECT_EQ(sent[0].field("promotion_type_id"), "7");
    EXPECT_EQ(sent[0].field("app_image_url"), "https://cdn.test/a.png");
    EXPECT_EQ(sent[0].field("app_label"), "COM.WEB");
    // The record between, sent[1], is that of the javascript address, so the guest link of row 5
    // is the third.
    EXPECT_EQ(sent[2].field("promotion_action"), "OpenGuestUrl");
}

TEST(PlrExitPromotion, ALinkClickIsCountedAmongTheStatisticsInFlight)
{
    if (plrTestInChild())
        return;
    ExitEnv env;
    PlrTestUrls browser;
    plrParseExitPromotionsData("T", boost::json::array { entry("com.web", "https://cdn.test/a.png") });
    ASSERT_TRUE(plrTestWaitUntil([&] { return env.model->ready(); }, kPlrTestWait));
    // The loading of the list has to be over before the reset, or a late request would be recorded
    // after it and shift the indexes used below.
    ASSERT_TRUE(cldTestWaitIdle());
    cldTestReset();
    // The cloud worker held in a reply of its own: what is queued meanwhile
    // stays in flight. The promise goes before the client stops, so the
    // worker is let go however the test ends.
    std::promise<void> entered;
    std::promise<void> release;
    cldTestSetReply("https://hold.test/x", 0, "x");
    // The callback keeps the worker busy until the promise is fulfilled or destroyed. It holds a
    // shared future because a plain one can only be moved, which would make the lambda impossible
    // to copy.
    cldGetUrlAsync(
        "https://hold.test/x", [&entered, held = release.get_future().share()](int, const std::string&) {
            entered.set_value();
            held.wait();
        });
    // Only once the callback has been entered is the worker surely occupied; a click before that
    // could be sent at once and never be seen in flight.
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Compared relative to this value, so the test does not depend on the counter being at zero.
    const int before = cldStatsInFlight();
    env.model->perfomClickAction(0);
    // The click's statistic took a place under the bound of the statistics senders.
    EXPECT_EQ(cldStatsInFlight(), before + 1);
    release.set_value();
    // Two requests: the held address first, then the click's statistic, which is why the record is
    // read from sent[1].
    ASSERT_TRUE(cldTestWaitForSent(2));
    ASSERT_TRUE(cldTestWaitIdle());
    // The place is given back once the statistic has been sent; if it leaked, repeated clicks
    // would use up the bound.
    EXPECT_EQ(cldStatsInFlight(), before);
    const std::vector<CldTestSent> sent = cldTestSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].path, "/qv_suite/promotionstats");
    EXPECT_EQ(sent[1].field("promotion_action"), "UserBrowser");
    // The name handed to cldInit in the environment travels as a header with the statistic.
    EXPECT_EQ(sent[1].header("vmname"), "Pie64");
}

TEST(PlrExitPromotion, OpenVantorForAMissingAppRecordsTheInstallStartAndOpensTheGameStore)
{
    if (plrTestInChild())
        return;
    ExitEnv env;
    plrParseExitPromotionsData(
        "T", boost::json::array { entry("com.missing", "https://cdn.test/a.png", "OpenVantor") });
    ASSERT_TRUE(plrTestWaitUntil([&] { return env.model->ready(); }, kPlrTestWait));
    cldTestReset();
    env.model->perfomClickAction(0);
    const auto calls = env.guestCalls(2);
    ASSERT_EQ(calls.size(), 2u);
    const std::string tracking = "AffiliateTrackingForPackage com.missing VantorApkInstallationExitPopup ";
    ASSERT_EQ(calls[0].rfind(tracking, 0), 0u) << calls[0];
    // The id is different for each attempt, so it is taken from the call itself: everything after
    // the prefix. The store call and the cloud record must then carry the same one.
    const std::string attemptId = calls[0].substr(tracking.size());
    const std::string store = "LaunchAppStore com.kestrabox.vantor com.missing ";
    const std::string source = " VantorApkInstallationExitPopup";
    ASSERT_EQ(calls[1].rfind(store, 0), 0u) << calls[1];
    // Cuts out the JSON between the fixed start and end of the call. The start has 48 characters
    // and the end 31, so a call of 200 would leave 121.
    const std::string extra = calls[1].substr(store.size(), calls[1].size() - store.size() - source.size());
    // The guest gets an empty app_name although the entry has a label; the label goes to the cloud
    // record only. Comparing parsed values ignores the order of the members.
    EXPECT_EQ(boost::json::parse(extra),
        (boost::json::value { { "app_name", "" }, { "is_auto_install", false }, { "is_exit_popup", true },
            { "attempt_id", attemptId } }));
    ASSERT_TRUE(cldTestWaitForSent(1));
    const auto sent = cldTestSent();
    EXPECT_EQ(sent[0].path, "/qv_suite/appinstall_stats_v2");
    EXPECT_EQ(sent[0].field("source"), "exit_popup");
    // Equals the order the entry carries, "2", and not its row, which is 0.
    EXPECT_EQ(sent[0].field("source_extra_data"), "2");
    EXPECT_EQ(sent[0].field("app_label"), "COM.MISSING");
    EXPECT_EQ(sent[0].field("attempt_id"), attemptId);
}

TEST(PlrExitPromotion, TheClosePromptOffersAReadyListAndItsCloseButtonClosesThePlayer)
{
    if (plrTestInChild())
        return;
    ExitEnv env;
    plrParseExitPromotionsData("Try these", boost::json::array { entry("com.a", "https://cdn.test/a.png") });
    ASSERT_TRUE(plrTestWaitUntil([&] { return env.model->ready(); }, kPlrTestWait));
    // Has to come before the engine is asked for on the next line.
    uiInitQml();
    QQmlComponent component(uiGetQmlEngine());
    // A small window stands in for the player's: its pBackend offers what the top bar asks for and
    // counts the calls to close. The address at the end loads nothing; QML looks up types that are
    // not imported in the directory of the component, which is how PlrTopBar is found under qrc:/.
    component.setData(R"(
import QtQuick 2.15
import QtQuick.Window 2.15
Window {
    id: w
    width: 800; height: 500; visible: true
    property var pModel: null
    property int closes: 0
    property string pImageName: "" // what the top bar reads of its window
    property QtObject pBackend: QtObject {
        property var pExitPromotionViewModel: w.pModel
        property int pRecordMode: 0
        function onCloseCalled() { w.closes += 1 }
        function checkInFeedbackPopupIgnoredList(p) { return true }
    }
    PlrTopBar { objectName: "topbar"; width: 800; height: 32; pWindow: w }
}
)",
        QUrl(QStringLiteral("qrc:/PlrExitPromptTestWindow.qml")));
    // The model is set during creation, so bindings see it from the start. The window is declared
    // after the environment and therefore destroyed before the model it shows.
    std::unique_ptr<QObject> window(component.createWithInitialProperties(
        { { QStringLiteral("pModel"), QVariant::fromValue<QObject*>(env.model.get()) } }));
    ASSERT_NE(window, nullptr) << component.errorString().toStdString();
    auto* topbar = window->findChild<QQuickItem*>(QStringLiteral("topbar"));
    ASSERT_NE(topbar, nullptr);
    // Called by name, so a renamed QML function does not break the build; the result is false then
    // and stops the test.
    ASSERT_TRUE(QMetaObject::invokeMethod(topbar, "fShowClosePlrMsg"));
    QQuickWindow* exit = nullptr;
    ASSERT_TRUE(plrTestWaitUntil(
        [&] {
            // The prompt is a top-level window of its own, so it is searched among all of the
            // application's windows. A hidden one does not count, as it may exist before it is
            // shown.
            for (QWindow* t : QGuiApplication::topLevelWindows())
                if (t->objectName() == "exitPromotionsWindow" && t->isVisible())
                    exit = qobject_cast<QQuickWindow*>(t);
            return exit != nullptr;
        },
        kPlrTestWait));
    auto* heading = exit->findChild<QObject*>(QStringLiteral("exitPromotionsHeading"));
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->property("text").toString(), "Try these");
    auto* list = exit->findChild<QQuickItem*>(QStringLiteral("exitPromotionsList"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->property("count").toInt(), 1);
    // "Close" closes the window and then the player.
    auto* close = exit->findChild<QQuickItem*>(QStringLiteral("exitPromotionsClose"));
    ASSERT_NE(close, nullptr);
    // Emits the button's signal directly, so the test needs neither focus nor a mouse position.
    QMetaObject::invokeMethod(close, "clicked");
    EXPECT_TRUE(plrTestWaitUntil([&] { return window->property("closes").toInt() == 1; }, kPlrTestWait));

    // Not ready: the plain question.
    env.model->clear();
    // The same call as before: the state of the model alone decides which of the two windows
    // appears.
    ASSERT_TRUE(QMetaObject::invokeMethod(topbar, "fShowClosePlrMsg"));
    EXPECT_TRUE(plrTestWaitUntil(
        [&] {
            for (QWindow* t : QGuiApplication::topLevelWindows())
                if (t->objectName() == "closePrompt" && t->isVisible())
                    return true;
            return false;
        },
        kPlrTestWait));
}

} // namespace

} // namespace PlrExitPromotion_test
