// The media gallery's video account against the local cloud: the calls
// after a sign-in, the channel handle with every outcome of the token
// refresh, the user info, the portal pages, the portal listing page by
// page, the portal's copies of deleted and renamed videos, and sign-out with
// the comments of every instance's videos rewritten and the other player
// told. Each test runs in a child process of its own (one cloud client,
// one instance monitor); no token or secret may reach its log.
#include "PlrCoreSvcKit.h"
#include "PlrTestUtil.h"

#include "plr/rec/PlrMediaGalleryBackend.h"
#include "plr/rec/PlrPortalReply.h"
#include "plr/rec/PlrScreenRecord.h"
#include "plr/rec/RecHost.h"

#include "cld/Cld.h"
#include "cld/CldTest.h"
#include "conf/Conf.h"
#include "csm/Csm.h"
#include "ipc/Ipc.h"
#include "testkit/KboTest.h"
#include "testkit/KboTestGui.h"
#include "testkit/XplTestLog.h"
#include "utl/UtlDirs.h"
#include "utl/UtlNames.h"
#include "xpl/Xexception.h"
#include "xpl/Xstr.h"

#include <QApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrMediaGalleryAccount_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// TestHost hands this base to the gallery as its portal address. The local cloud records a portal
// GET under its full address, so sent() also compares each path with this base in front.
const std::string kSso = "https://sso.example";
// AccountEnv's destructor searches each log line for these values. "t-new-secret" does not contain
// "t-secret", so it needs an entry of its own; a test that brings in another token value has to
// add it here, or the log check does not cover it.
const char* const kSecrets[] = { "t-secret", "r-secret", "c-secret", "t-new-secret" };

// These paths serve both as keys for the prepared replies and as arguments of sent(), so they stay
// without the base address.
const std::string kChannel = "/api/vid/v1/getChannel";
const std::string kToken = "/accounts/oauth2/v1/token";
const std::string kUserInfo = "/accounts/users/v1/userinfo";
const std::string kList = "/api/vid/v1/getVideoList";
const std::string kUpdate = "/api/vid/v1/updateVideo";
const std::string kStats = "/qv_suite/miscellaneousstats";

// The player as the gallery sees it: GUI hand-offs through the event loop,
// QML calls, opened pages and reload requests recorded.
class TestHost : public RecHost {
public:
    RecSession session() override { return { "Pie64", 0, 0, 0 }; }
    // Work handed to the GUI runs only while the test pumps the event loop. That is why the tests
    // call processEvents() or wait with until() before they look at flags or items.
    void runOnGui(bool queued, std::function<void()> fn) override { plrTestRunOnGui(queued, std::move(fn)); }
    void callQml(Qml where, const char* function, const QVariantList& args, bool) override
    {
        // One call becomes one string: a prefix for the window, the function name, then ":" and
        // the text of each argument. The arguments false and "" for the sidebar give
        // "sidebar.fToggleMediaLoaderState:false:", where the last colon stands for the empty
        // argument.
        std::string call = (where == Qml::Sidebar                ? "sidebar."
                                   : where == Qml::GalleryWindow ? "gallery."
                                                                 : "")
            + std::string(function);
        for (const QVariant& a : args)
            call += ":" + a.toString().toStdString();
        add(call);
    }
    QString tr(const char* text) override { return QString::fromUtf8(text); }
    void openFolder(const QString&) override { }
    void selectFile(const QString&) override { }
    void showRecordingUnsupported() override { }
    PlrScreenRecord* recorder() override { return recorderPtr; }
    // Read from the configuration at each call, so a test signs the account out for the gallery by
    // changing this one key.
    bool momentsSignedIn() override { return confGetBool("kbo.zintra_signin_completed"); }
    // The address comes from a field rather than from kSso, so that a test can swap in a base that
    // must be refused while the gallery already exists.
    RecAccountSettings accountSettings() override { return { sso, "cid", "c-secret", 900 }; }
    bool reloadConfInAllInstances(bool currentOnly) override
    {
        add(std::string("reload:") + (currentOnly ? "1" : "0"));
        return true;
    }
    void signinToZinTra() override { add("signinToZinTra"); }
    bool openUrl(const std::string& address) override
    {
        add("open:" + address);
        return true;
    }
    std::string foregroundPackage() override { return "com.example.game"; }
    bool startWorker(const char*, std::function<void()> work) override
    {
        // The work runs on a real second thread that nobody joins. A test that starts such work
        // has to wait for something it does at its end, as the sign-out test waits for the event,
        // before the objects the work uses go away.
        std::thread(std::move(work)).detach();
        return true;
    }
    bool galleryWindowOpen() override { return galleryOpen; }

    std::vector<std::string> calls()
    {
        // Returns a copy made under the lock, so a caller can compare the list while other threads
        // go on recording.
        std::lock_guard lock(mutex);
        return recorded;
    }
    bool called(const std::string& call)
    {
        const auto c = calls();
        return std::find(c.begin(), c.end(), call) != c.end();
    }
    void add(std::string call)
    {
        // Calls can come from the worker thread as well as from the test's own, so each entry is
        // appended under the lock.
        std::lock_guard lock(mutex);
        recorded.push_back(std::move(call));
    }

    std::string sso = kSso;
    // Stays null unless a test sets it; the sign-out test does, because the video comments are
    // rewritten through this recorder.
    PlrScreenRecord* recorderPtr = nullptr;
    bool galleryOpen = false;
    std::mutex mutex;
    std::vector<std::string> recorded;
};

// The child's set-up: a signed-in account of instance Pie64 (a second
// instance configured beside it), the cloud client on the local cloud, the
// test host in place. At the end: no secret in the log.
struct AccountEnv {
    // The order matters: the product's files are laid out first, then the configuration is read
    // from them, the instance chosen and the account keys committed, and only then is the cloud
    // client started. The host goes in last, so a gallery must be created after this object, which
    // also means that it is destroyed before it.
    explicit AccountEnv(const std::vector<std::string>& instances = { "Pie64" })
    {
        EXPECT_NE(kboTestGuiApp(), nullptr);
        data = plrTestInstallProduct(plrTestConfFor(instances));
        EXPECT_EQ(confInit(xstrPathToUtf8(data / "kestrabox.conf"), false, false), 0);
        EXPECT_EQ(confSetCurrentInstance("Pie64"), 0);
        confSetString("kbo.kestrabox_cloud_url", "https://cloud.example");
        confSetBool("kbo.zintra_signin_completed", true);
        confSetString("kbo.token", "t-secret");
        confSetString("kbo.refresh_token", "r-secret");
        // With this default handle the listing asks for "channelHandle=chan". Tests that need
        // another starting point overwrite the key themselves.
        confSetString("kbo.channel_handle", "chan");
        EXPECT_EQ(confCommit(), 0);
        cldTestReset();
        EXPECT_EQ(cldInit("Pie64", false), 0);
        recSetHost(&host);
    }
    ~AccountEnv()
    {
        // Pending replies and the hand-offs they queued are finished while the host is still
        // installed; taking it away first would leave them without one. The log is searched after
        // cldDeinit(), so that lines written during the shutdown are covered too.
        EXPECT_TRUE(cldTestWaitIdle());
        QCoreApplication::processEvents();
        recSetHost(nullptr);
        cldDeinit();
        for (const std::string& line : XplTestLog::formatted())
            for (const char* secret : kSecrets)
                EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }

    // The requests of a path (a GET of the portal is known by its address).
    std::vector<CldTestSent> sent(const std::string& path)
    {
        std::vector<CldTestSent> out;
        // Requests to the cloud are matched by the bare path, portal GETs by the full address. The
        // order of sending is kept, so index 0 is the first attempt and index 1 its repeat.
        for (const CldTestSent& s : cldTestSent())
            if (s.path == path || s.path == kSso + path)
                out.push_back(s);
        return out;
    }
    // Runs the event loop until done, or fails after the test wait.
    bool until(const std::function<bool()>& done) { return plrTestWaitUntil(done, kPlrTestWait); }

    fs::path data;
    TestHost host;
    // As a member it exists before the constructor's body runs and until the destructor's body has
    // ended, so it captures the lines of the set-up and can still be searched at the end.
    XplTestLog log;
};

// The raw literal stops just after the quote that opens the token value, and the last literal
// closes it: "abc" gives {"success":true,"token":"abc"}. The token is put in unescaped, so it must
// not contain quotes or backslashes.
std::string tokenReply(const std::string& token) { return R"({"success":true,"token":")" + token + "\"}"; }

// Builds an item for the model alone: the path under /videos is made up and no file is created. A
// test that works on the disk has to replace filePath, as the title change does.
PlrMediaGalleryItem item(
    const std::string& name, bool isMoment, bool synced, const std::string& videoId, bool publishing = false)
{
    auto i = std::make_shared<PlrMediaGalleryItemInfo>();
    i->name = QString::fromStdString(name);
    i->filePath = QString::fromStdString("/videos/" + name + ".mp4");
    i->isMoment = isMoment;
    i->synced = synced;
    i->videoId = QString::fromStdString(videoId);
    i->isPublishing = publishing;
    i->isVisible = true;
    return i;
}

// Gives the first item of that name, or null when there is none. Tests use the null as proof that
// an item was removed, so a name that is expected to be present is the only kind that may be
// dereferenced directly.
PlrMediaGalleryItem byName(MediaGalleryBackend& g, const std::string& name)
{
    for (int r = 0; r < g.itemModel().rowCount(); ++r)
        if (g.itemModel().getItemAt(r)->name.toStdString() == name)
            return g.itemModel().getItemAt(r);
    return nullptr;
}

} // namespace

// Only the reply readers and the log are involved here, so this test needs neither AccountEnv nor
// a child process.
TEST(PlrPortalReply, RequiredAndDefaultedMembersAndTheirFailures)
{
    XplTestLog log;
    // One member of each kind, including a null, so that each reader can be given both a fitting
    // member and one of the wrong kind.
    const boost::json::value reply = plrPortalParse(R"({"s":"x","b":true,"n":null,"a":[1],"o":{}})");
    EXPECT_EQ(plrPortalString(reply, "s"), "x");
    // A default makes a member optional: "missing" without one is a failure in the table below,
    // with "d" it yields "d". It does not excuse a member that is present with the wrong kind.
    EXPECT_EQ(plrPortalString(reply, "missing", "d"), "d");
    EXPECT_TRUE(plrPortalBool(reply, "b"));
    EXPECT_FALSE(plrPortalBool(reply, "missing", false));
    EXPECT_EQ(plrPortalArray(reply, "a").size(), 1u);
    EXPECT_TRUE(plrPortalObject(reply, "o").empty());
    // Each entry has its own expected text, so a line logged by an earlier case cannot satisfy a
    // later one.
    const struct {
        const char* what;
        std::function<void()> read;
        const char* text;
    } failures[] = {
        { "missing required", [&] { plrPortalString(reply, "missing"); }, "no \"missing\"" },
        { "wrong kind with default", [&] { plrPortalString(reply, "b", ""); }, "\"b\" is not a string" },
        { "null is a wrong kind", [&] { plrPortalBool(reply, "n", false); }, "\"n\" is not a boolean" },
        { "array expected", [&] { plrPortalArray(reply, "o"); }, "\"o\" is not an array" },
        { "not an object", [] { plrPortalString(plrPortalParse("[1]"), "s", ""); }, "not a JSON object" },
        { "not JSON", [] { plrPortalParse("{oops"); }, "not JSON" },
    };
    for (const auto& f : failures) {
        // A failed read turns into a false result and one log line made of the caller's title, "
        // exc " and the reason; nothing escapes to the caller.
        EXPECT_FALSE(plrReadPortalReply("Failed to parse it.", f.read)) << f.what;
        EXPECT_TRUE(log.contains(std::string("Failed to parse it. exc ")) && log.contains(f.text)) << f.what;
    }
    // A read that runs to its end reports true, and the title is used only for failures.
    EXPECT_TRUE(plrReadPortalReply("never", [] {}));
}

TEST(PlrMediaGalleryAccount, ASignInTurnsTheFlagsOnThenAsksForChannelUserAndList)
{
    // A true result means that this process has nothing more to do. The body runs in the child
    // process, where the single cloud client and the configuration can be set up without touching
    // the other tests.
    if (plrTestInChild())
        return;
    AccountEnv env;
    MediaGalleryBackend g;
    // Both spies are attached before the sign-in, because a spy counts only the signals sent after
    // its construction.
    QSignalSpy button(&g, &MediaGalleryBackend::cloudFolderBtnVisibleChanged);
    QSignalSpy signedIn(&g, &MediaGalleryBackend::zintraAccountSignInChanged);
    g.onBrowserSignIn();
    EXPECT_TRUE(g.zintraAccountSignedIn());
    EXPECT_TRUE(g.cloudFolderBtnVisible());
    EXPECT_EQ(button.count(), 1);
    EXPECT_EQ(signedIn.count(), 1);
    // An assertion rather than an expectation: the lines below index three requests. They also fix
    // the order of sending, which is channel, user info, list.
    ASSERT_TRUE(cldTestWaitForSent(3));
    const auto sent = cldTestSent();
    EXPECT_EQ(sent[0].path, kSso + kChannel);
    EXPECT_EQ(sent[1].path, kSso + kUserInfo);
    EXPECT_EQ(sent[2].path, kSso + kList);
    // The token goes only where the service needs it.
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer t-secret");
    EXPECT_EQ(sent[1].header("Authorization"), "Bearer t-secret");
    EXPECT_FALSE(
        sent[2].url.find("t-secret") != std::string::npos || !sent[2].header("Authorization").empty());
    // Both signals every time, changed or not.
    g.setZintraAccountSignedIn(true);
    EXPECT_EQ(button.count(), 2);
    EXPECT_EQ(signedIn.count(), 2);

    // The success dialog's part: completed, committed, the others told.
    g.onSignInCompleted();
    EXPECT_TRUE(confGetBool("kbo.zintra_signin_completed"));
    // "reload:0" means currentOnly was false, so the request goes to all instances and not just to
    // this one.
    EXPECT_TRUE(env.host.called("reload:0"));
}

TEST(PlrMediaGalleryAccount, TheChannelHandleAfterEachOutcomeOfTheTokenRefresh)
{
    if (plrTestInChild())
        return;
    AccountEnv env;
    // A row gives the replies for the two services, the number of requests they must cause and the
    // state left behind. The last reply of a sequence is used again for further requests: a single
    // 401 for the channel answers both the first attempt and the repeat.
    const struct Case {
        const char* what;
        std::vector<CldTestReply> channel;
        std::vector<CldTestReply> token;
        size_t channelRequests, tokenRequests;
        bool button, signedIn; // the gallery flags afterwards
        std::string handle; // kbo.channel_handle afterwards
        bool opened; // the channel page
    } cases[] = {
        { "handle", { { 200, R"({"channelHandle":"c h/1"})" } }, {}, 1, 0, true, true, "c h/1", true },
        { "no handle", { { 200, R"({"other":1})" } }, {}, 1, 0, false, true, "", false },
        { "unreadable", { { 200, R"({"channelHandle":5})" } }, {}, 1, 0, true, true, "old", false },
        { "new token", { { 401, "" }, { 200, R"({"channelHandle":"c2"})" } },
            { { 200, tokenReply("t-new-secret") } }, 2, 1, true, true, "c2", true },
        { "refresh refused", { { 401, "" } }, { { 200, R"({"success":false})" } }, 1, 1, true, true, "old",
            false },
        { "refresh unreadable", { { 401, "" } }, { { 200, R"({"success":true})" } }, 1, 1, true, true, "old",
            false },
        { "refresh expired", { { 401, "" } }, { { 401, "" } }, 1, 1, false, false, "old", false },
        { "refresh failed", { { 401, "" } }, { { 503, "" } }, 1, 1, true, true, "old", false },
        // A service that refuses the token it has just given: one refresh only.
        { "401 after a new token", { { 401, "" } }, { { 200, tokenReply("t-new-secret") } }, 2, 1, false,
            false, "old", false },
        { "other failure", { { 500, "" } }, {}, 1, 0, true, true, "old", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the requests and replies of the previous case, so that the counts below start at
        // zero.
        cldTestReset();
        env.host.recorded.clear();
        // A case that refreshes stores "t-new-secret", so the token is put back for each one. The
        // handle "old" is a marker that tells an untouched key from one that was emptied or
        // replaced.
        confSetString("kbo.token", "t-secret");
        confSetString("kbo.channel_handle", "old");
        MediaGalleryBackend g;
        // Starts with both flags on, so that a false afterwards can only come from the reply being
        // tested.
        g.setZintraAccountSignedIn(true);
        cldTestSetReplySequence(kChannel, c.channel);
        cldTestSetReplySequence(kToken, c.token);
        // The true asks for the channel page as soon as a handle has arrived, which the last
        // column checks.
        g.getZintraChannelHandle(true);
        // Waiting for the sum covers a whole chain: the "new token" case sends channel, token,
        // channel, so 2 + 1 = 3. The wait for idle then lets a request too many show up in the
        // counts.
        ASSERT_TRUE(cldTestWaitForSent(c.channelRequests + c.tokenRequests));
        ASSERT_TRUE(cldTestWaitIdle());
        // The hand-offs to the GUI thread: the flags, then the page.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(env.sent(kChannel).size(), c.channelRequests);
        EXPECT_EQ(env.sent(kToken).size(), c.tokenRequests);
        if (c.channelRequests == 2) {
            // The repeat must carry the token just received; sending the one read at the start
            // would only earn another 401.
            EXPECT_EQ(env.sent(kChannel)[1].header("Authorization"), "Bearer t-new-secret");
        }
        EXPECT_EQ(g.zintraAccountSignedIn(), c.signedIn);
        EXPECT_EQ(g.cloudFolderBtnVisible(), c.button);
        // Even where the gallery's flags go off, as after an expired refresh, the key in the
        // configuration stays set: only a sign-out clears it.
        EXPECT_TRUE(confGetBool("kbo.zintra_signin_completed")) << "a refused refresh keeps the sign-in";
        EXPECT_EQ(confGetString("kbo.channel_handle"), c.handle);
        // The handle is one path segment, so its slash is encoded along with the space: "c h/1"
        // becomes "c%20h%2F1". For the other cases the address is built from the key's final
        // value, so a page opened with the old handle would be noticed.
        const std::string page = kSso + "/videos/" + (c.handle == "c h/1" ? "c%20h%2F1" : c.handle);
        EXPECT_EQ(env.host.called("open:" + page), c.opened);
        // The fields are looked at only where the token service answered with 200. The refresh
        // token and the client secret travel as form fields, and no Authorization header goes with
        // them.
        if (!c.token.empty() && c.token[0].status == 200 && c.tokenRequests) {
            const CldTestSent t = env.sent(kToken)[0];
            EXPECT_EQ(t.field("refresh_token"), "r-secret");
            EXPECT_EQ(t.field("client_secret"), "c-secret");
            EXPECT_EQ(t.header("Authorization"), "");
        }
    }
    EXPECT_TRUE(env.log.contains("token is expired in get channel handle"));
    EXPECT_TRUE(env.log.contains("Failed to parse zintra channel handle. exc"));
    EXPECT_TRUE(env.log.contains("Failed to parse zintra token without refresh token. exc"));
}

TEST(PlrMediaGalleryAccount, OneRefreshAtATimeGivesEveryCallerItsOutcome)
{
    if (plrTestInChild())
        return;
    AccountEnv env;
    MediaGalleryBackend g;
    cldTestSetReplySequence(kToken, { { 200, tokenReply("t-new-secret") } });
    cldTestSetReply("/hold", 0, "{}");
    // The outcomes are recorded on the worker thread and read on the test's own, so both sides
    // take this lock.
    std::mutex mutex;
    std::vector<PlrTokenRefresh> outcomes;
    auto record = [&](PlrTokenRefresh r) {
        std::lock_guard lock(mutex);
        outcomes.push_back(r);
    };
    // Both asked on the worker thread, so that the first refresh's reply
    // cannot come between them.
    cldGetUrlAsync(kSso + "/hold", [&](int, const std::string&) {
        // The text is the reason written to the log, and the false says that the caller has not
        // yet tried a new token. The second call finds the first refresh running and joins it
        // instead of sending its own request.
        g.refreshZintraToken("first expired", false, record);
        g.refreshZintraToken("second expired", false, record);
    });
    ASSERT_TRUE(env.until([&] {
        std::lock_guard lock(mutex);
        return outcomes.size() == 2;
    }));
    EXPECT_EQ(
        outcomes, (std::vector<PlrTokenRefresh> { PlrTokenRefresh::NewToken, PlrTokenRefresh::NewToken }));
    // Two callers but one request: each got NewToken from the same reply.
    EXPECT_EQ(env.sent(kToken).size(), 1u);
    EXPECT_EQ(confGetString("kbo.token"), "t-new-secret");
    EXPECT_TRUE(env.log.contains("first expired") && env.log.contains("second expired"));
    // The next 401 starts a refresh of its own; one right after a new token does not.
    g.refreshZintraToken("again", false, record);
    // The true marks a 401 that came right after a new token. The answer is Expired without a
    // request, since refreshing again could go on forever.
    g.refreshZintraToken("after a new token", true, record);
    ASSERT_TRUE(env.until([&] {
        std::lock_guard lock(mutex);
        return outcomes.size() == 4;
    }));
    // The second call answers first. It needs no request and records Expired at once, while the
    // first one waits for its reply; hence Expired at index 2, NewToken at index 3, and only one
    // token request more than before.
    EXPECT_EQ(outcomes[2], PlrTokenRefresh::Expired);
    EXPECT_EQ(outcomes[3], PlrTokenRefresh::NewToken);
    EXPECT_EQ(env.sent(kToken).size(), 2u);
}

TEST(PlrMediaGalleryAccount, UserInfoIsStoredOnlyFromAGoodReply)
{
    if (plrTestInChild())
        return;
    AccountEnv env;
    MediaGalleryBackend g;
    // The good reply has to stay the last row: the stored name and address are not cleared between
    // cases, so a failing case after it would find "Ann" where it expects an empty string.
    const struct {
        const char* what;
        int status;
        std::string body;
        bool stored;
    } cases[] = {
        { "failed", 503, "", false },
        { "success false", 200, R"({"success":false,"userData":{"name":"N"}})", false },
        { "no user data", 200, R"({"success":true})", false },
        { "unreadable", 200, R"({"success":true,"userData":{"name":7}})", false },
        { "not an object", 200, R"(["x"])", false },
        { "good", 200, R"({"success":true,"userData":{"userId":"u-1","name":"Ann","email":"a@x"}})", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cldTestReset();
        env.host.recorded.clear();
        cldTestSetReplySequence(kUserInfo, { { c.status, c.body } });
        g.getZintraUserInfo();
        // A stored reply leads to a second request, the event that names the user; a rejected one
        // ends with the user info request itself.
        ASSERT_TRUE(cldTestWaitForSent(c.stored ? 2 : 1));
        ASSERT_TRUE(cldTestWaitIdle());
        EXPECT_EQ(confGetString("kbo.zintra_username"), c.stored ? "Ann" : "");
        EXPECT_EQ(confGetString("kbo.zintra_email"), c.stored ? "a@x" : "");
        EXPECT_EQ(env.host.called("reload:0"), c.stored);
    }
    // No refresh for this request; the event names the user.
    EXPECT_TRUE(env.sent(kToken).empty());
    // Each case begins with a reset, so the record now holds only the requests of the good one,
    // and exactly one event is expected.
    const auto stats = env.sent(kStats);
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0].field("event_type"), "moments_signin_completed_popup");
    EXPECT_EQ(stats[0].field("app_package"), "com.example.game");
    EXPECT_EQ(stats[0].field("arg1"), "u-1");
    // An argument without a value is left out of the event rather than sent empty.
    EXPECT_FALSE(stats[0].has("arg2"));
    EXPECT_TRUE(env.log.contains("Failed to parse GetZintraUserInfo. exc"));
}

TEST(PlrMediaGalleryAccount, PortalPagesOpenEncodedWebAddressesOnly)
{
    if (plrTestInChild())
        return;
    AccountEnv env;
    MediaGalleryBackend g;
    // A handle made of characters that would change the address. Unencoded, "/../" would lead to
    // another path and "?" would start a query; encoded, all of it stays one segment below
    // /videos/.
    confSetString("kbo.channel_handle", "my chan/../x?y");
    g.openZintraChannel();
    g.playMoments("v/1&a=b");
    // An empty id is not refused: it opens the watch address with nothing behind the last slash,
    // and an event is sent for it as well.
    g.playMoments("");
    EXPECT_EQ(env.host.calls(),
        (std::vector<std::string> { "open:" + kSso + "/videos/my%20chan%2F..%2Fx%3Fy",
            "open:" + kSso + "/videos/watch/v%2F1%26a%3Db", "open:" + kSso + "/videos/watch/" }));
    ASSERT_TRUE(cldTestWaitForSent(3));
    const auto stats = env.sent(kStats);
    ASSERT_EQ(stats.size(), 3u);
    EXPECT_EQ(stats[0].field("event_type"), "moments_portal_opened");
    // The event gets the handle as it is stored; the encoding belongs to the page address alone.
    EXPECT_EQ(stats[0].field("arg2"), "my chan/../x?y");
    EXPECT_EQ(stats[1].field("event_type"), "moments_play_on_cloud_clicked");
    EXPECT_EQ(stats[1].field("arg2"), "v/1&a=b");
    EXPECT_TRUE(env.log.contains("Play moments"));

    // A base that is not a web address opens nothing.
    env.host.recorded.clear();
    // Two other schemes and an empty base. The gallery was created with a good base, so this also
    // requires it to ask the host for the address at the time of each call.
    for (const char* base : { "file:///etc", "javascript:alert(1)//", "" }) {
        env.host.sso = base;
        g.openZintraChannel();
        g.playMoments("v1");
    }
    EXPECT_TRUE(env.host.calls().empty());
    EXPECT_TRUE(env.log.contains("not a web address, not opened"));

    // Signed out: the sign-in dialog, no request.
    env.host.sso = kSso;
    // Removes the events and replies of the first part before the signed-out case.
    cldTestReset();
    confSetBool("kbo.zintra_signin_completed", false);
    g.openZintraChannel();
    // Comparing the whole list shows that the dialog was the only thing that happened and that no
    // page was opened.
    EXPECT_EQ(env.host.calls(), std::vector<std::string> { "fShowSigninRequiredDialog" });
    // Signed in without a handle: asked for, and opened from the reply.
    confSetBool("kbo.zintra_signin_completed", true);
    confSetString("kbo.channel_handle", "");
    cldTestSetReplySequence(kChannel, { { 200, R"({"channelHandle":"fresh"})" } });
    g.openZintraChannel();
    // The page opens from the reply and not from the call, so the test has to keep the event loop
    // running until the hand-off has arrived.
    ASSERT_TRUE(env.until([&] { return env.host.called("open:" + kSso + "/videos/fresh"); }));
    EXPECT_EQ(env.sent(kChannel).size(), 1u);
}

TEST(PlrMediaGalleryAccount, AListingOfThreePagesResetsTheMarksOnceAfterTheLast)
{
    if (plrTestInChild())
        return;
    AccountEnv env;
    MediaGalleryBackend g;
    // Items: one listed on the last page, one deleted on the portal, one
    // uploading without an id yet, one never uploaded.
    g.itemModel().addItem(item("late", true, true, "v-230"), -1);
    g.itemModel().addItem(item("gone", false, true, "v-gone"), -1);
    g.itemModel().addItem(item("uploading", true, false, "", true), -1);
    g.itemModel().addItem(item("local", false, false, ""), -1);
    // Builds one portal page with the ids v-first to v-(first + count - 1): page(200, 50, "")
    // holds v-200 to v-249 and so the id of "late", v-230. An empty cursor leaves the member out,
    // which marks the last page.
    auto page = [](int first, int count, const std::string& cursor) {
        boost::json::array videos;
        for (int i = first; i < first + count; ++i)
            videos.push_back(boost::json::object { { "videoId", "v-" + std::to_string(i) } });
        boost::json::object o { { "status", "Success" }, { "videos", videos } };
        if (!cursor.empty())
            o["cursor"] = cursor;
        return CldTestReply { 200, boost::json::serialize(o) };
    };
    // Both cursors contain a character with a meaning in an address, so a cursor passed on
    // unencoded would show up in the requests checked below.
    cldTestSetReplySequence(kList, { page(0, 100, "c/1"), page(100, 100, "c&2"), page(200, 50, "") });
    g.getZintraVideoList("");
    ASSERT_TRUE(cldTestWaitForSent(3));
    ASSERT_TRUE(cldTestWaitIdle());
    // The set collects the ids of all pages: 100 + 100 + 50 = 250.
    ASSERT_TRUE(env.until([&] { return g.cloudVideoIds().size() == 250; }));
    // The marks are changed on the GUI side, so one more turn of the event loop comes before they
    // are read.
    QCoreApplication::processEvents();
    const auto lists = env.sent(kList);
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_NE(lists[0].url.find("channelHandle=chan&limit=100"), std::string::npos);
    EXPECT_EQ(lists[0].url.find("cursor"), std::string::npos);
    EXPECT_NE(lists[1].url.find("&cursor=c%2F1"), std::string::npos) << lists[1].url;
    // An unencoded "&" would end the cursor after "c" and turn "2" into a parameter of its own.
    EXPECT_NE(lists[2].url.find("&cursor=c%262"), std::string::npos) << lists[2].url;
    for (const CldTestSent& l : lists)
        EXPECT_EQ(l.header("Authorization"), "");
    // A reset before the last page would have cleared "late" for good.
    EXPECT_TRUE(byName(g, "late")->synced);
    EXPECT_FALSE(byName(g, "gone")->synced);
    // The item has no id that the portal could have listed, so its upload counts as not running
    // any more and the mark goes.
    EXPECT_FALSE(byName(g, "uploading")->isPublishing);

    // The next listing starts its set anew: the ids only the last one had go.
    cldTestSetReplySequence(kList, { page(0, 1, "") });
    g.getZintraVideoList("");
    // The record was not reset, so the new listing's only request is the fourth: three pages
    // before it and this one.
    ASSERT_TRUE(cldTestWaitForSent(4));
    ASSERT_TRUE(cldTestWaitIdle());
    ASSERT_TRUE(env.until([&] { return g.cloudVideoIds().size() == 1; })) << g.cloudVideoIds().size();
    QCoreApplication::processEvents();
    // The new set holds only v-0. "late" was kept by v-230 in the previous listing and now loses
    // its mark, which shows that old ids are not carried over.
    EXPECT_FALSE(byName(g, "late")->synced);
}

TEST(PlrMediaGalleryAccount, AListingThatEndsEarlyResetsNothing)
{
    if (plrTestInChild())
        return;
    AccountEnv env;
    // Only a listing that reaches its last page may reset marks. With a partial set, a video on a
    // page that did not arrive would look deleted.
    const struct {
        const char* what;
        std::vector<CldTestReply> pages;
        size_t requests;
        size_t ids; // in the set afterwards
        bool reset;
    } cases[] = {
        { "first page fails", { { 503, "" } }, 1, 0, false },
        { "status in lower case", { { 200, R"({"status":"success","videos":[{"videoId":"v-1"}]})" } }, 1, 0,
            false },
        { "second page fails",
            { { 200, R"({"status":"Success","videos":[{"videoId":"v-1"}],"cursor":"c"})" }, { 503, "" } }, 2,
            1, false },
        { "unreadable page", { { 200, R"({"status":"Success","videos":[{"videoId":3}]})" } }, 1, 0, false },
        { "videos not an array", { { 200, R"({"status":"Success","videos":{}})" } }, 1, 0, false },
        // An element without an id adds the empty id: an item without an id keeps its mark.
        { "no id", { { 200, R"({"status":"Success","videos":[{}],"cursor":5})" } }, 1, 1, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cldTestReset();
        // A new gallery for each case, so that its set of ids starts empty and the marks are
        // fresh.
        MediaGalleryBackend g;
        g.itemModel().addItem(item("gone", false, true, "v-gone"), -1);
        g.itemModel().addItem(item("uploading", true, false, "", true), -1);
        cldTestSetReplySequence(kList, c.pages);
        g.getZintraVideoList("");
        ASSERT_TRUE(cldTestWaitForSent(c.requests));
        ASSERT_TRUE(cldTestWaitIdle());
        QCoreApplication::processEvents();
        EXPECT_EQ(env.sent(kList).size(), c.requests);
        EXPECT_EQ(g.cloudVideoIds().size(), c.ids);
        EXPECT_EQ(byName(g, "gone")->synced, !c.reset);
        // Kept in each case, for two reasons: without a reset nothing is touched, and in the "no
        // id" case the empty id in the set matches this item's empty id.
        EXPECT_TRUE(byName(g, "uploading")->isPublishing);
    }
    EXPECT_TRUE(env.log.contains("Failed to parse GetZintraVideoList. exc"));
}

TEST(PlrMediaGalleryAccount, SignedOutAListingOnlyClearsTheCloudState)
{
    if (plrTestInChild())
        return;
    AccountEnv env;
    MediaGalleryBackend g;
    g.itemModel().addItem(item("moment", true, true, "v-1"), -1);
    g.itemModel().addItem(item("recording", false, true, "v-2"), -1);
    confSetBool("kbo.zintra_signin_completed", false);
    // The argument would continue a listing at a cursor; signed out, it has no effect.
    g.getZintraVideoList("any");
    // The two kinds are treated differently: a moment leaves the list, while a recording stays and
    // only loses its synced mark.
    EXPECT_EQ(byName(g, "moment"), nullptr);
    ASSERT_NE(byName(g, "recording"), nullptr);
    EXPECT_FALSE(byName(g, "recording")->synced);
    // Success here means that the short wait runs out, so this line always costs its full time
    // when the test passes.
    EXPECT_FALSE(cldTestWaitForSent(1, 300)) << "nothing is asked";
}

TEST(PlrMediaGalleryAccount, PortalDeletionAndTitleChangeRepeatOnceAfterANewToken)
{
    if (plrTestInChild())
        return;
    AccountEnv env;
    MediaGalleryBackend g;
    const fs::path dir = kboTestMakeDir("videos") / "KestraBox-Pie64";
    fs::create_directories(dir / "Moments");
    // The gallery is pointed at these folders before a file is added, with the moments in a folder
    // below the recordings.
    plrSetMediaFolders({ dir, dir / "Moments" });

    // Deletion of the portal's copy only (an empty path): nothing local
    // changes. 401, a new token, the repeat goes through.
    plrTestWriteFile(dir / "kept.mp4", "mp4");
    g.addMediaItem((dir / "kept.mp4").string(), false);
    // The recordings tab has to be the current one for the count of visible items below to include
    // kept.mp4.
    g.handleTabSwitch(PLR_GALLERY_TAB_RECORDINGS);
    cldTestSetReplySequence(kUpdate, { { 401, "" }, { 200, "{}" } });
    cldTestSetReplySequence(kToken, { { 200, tokenReply("t-new-secret") } });
    g.deleteVideoFile("", "v 1");
    EXPECT_EQ(g.visibleItemCount(), 1);
    EXPECT_TRUE(fs::exists(dir / "kept.mp4"));
    EXPECT_TRUE(env.log.contains("in deleteVideoFile, filepath:  and id: v 1"));
    // With an empty path nothing changes locally, so the log line is the sign that the repeat has
    // succeeded.
    ASSERT_TRUE(env.until([&] { return env.log.contains("File deleted from portal"); }));
    auto updates = env.sent(kUpdate);
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].header("Authorization"), "Bearer t-secret");
    EXPECT_EQ(updates[1].header("Authorization"), "Bearer t-new-secret");
    // The id goes into a JSON body, so "v 1" keeps its space, unlike the ids in page addresses. A
    // deletion sends the title too, but empty.
    const auto body = boost::json::parse(updates[1].body).as_object();
    EXPECT_EQ(body.at("state"), "Deleted");
    EXPECT_EQ(body.at("videoId"), "v 1");
    EXPECT_EQ(body.at("title"), "");
    EXPECT_TRUE(env.log.contains("token is expired in cldUpdateVideo"));

    // Deletion refused again after the new token: no second refresh; any
    // other failure is logged.
    cldTestReset();
    // This one 401 answers both attempts, so the requests are update, token, update: three in all.
    // After the wait for idle a second refresh would show in the counts.
    cldTestSetReplySequence(kUpdate, { { 401, "" } });
    cldTestSetReplySequence(kToken, { { 200, tokenReply("t-new-secret") } });
    g.deleteVideoFile("", "v2");
    ASSERT_TRUE(cldTestWaitForSent(3));
    ASSERT_TRUE(cldTestWaitIdle());
    EXPECT_EQ(env.sent(kToken).size(), 1u);
    EXPECT_EQ(env.sent(kUpdate).size(), 2u);
    // Replaces the 401 without a reset, so the next deletion meets a failure that a new token
    // could not cure.
    cldTestSetReplySequence(kUpdate, { { 500, "" } });
    g.deleteVideoFile("", "v3");
    ASSERT_TRUE(env.until([&] { return env.log.contains("Failed to delete video in portal."); }));

    // Title change of a renamed synced video: repeated once with the new
    // token, and a second 401 is not refreshed again.
    cldTestReset();
    plrTestWriteFile(dir / "clip.mp4", "mp4");
    plrTestWriteFile(dir / "clip.jpg", "jpg");
    auto synced = item("clip", false, true, "v-9");
    // item() gives a made-up path, so it is replaced by the file just written: the rename gets a
    // video that is really on the disk.
    synced->filePath = QString::fromStdString((dir / "clip.mp4").string());
    g.itemModel().addItem(synced, -1);
    cldTestSetReplySequence(kUpdate, { { 401, "" } });
    cldTestSetReplySequence(kToken, { { 200, tokenReply("t-new-secret") } });
    // The item is synced and has an id, so the local rename also sends the new title to the
    // portal.
    ASSERT_TRUE(g.onRenameVideo("Best run", synced->filePath));
    ASSERT_TRUE(cldTestWaitForSent(3));
    ASSERT_TRUE(cldTestWaitIdle());
    updates = env.sent(kUpdate);
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(env.sent(kToken).size(), 1u);
    // The repeat has to be complete: both bodies must hold the state, the title and the id, not
    // just the first one.
    for (const CldTestSent& u : updates) {
        const auto o = boost::json::parse(u.body).as_object();
        EXPECT_EQ(o.at("state"), "Published");
        EXPECT_EQ(o.at("title"), "Best run");
        EXPECT_EQ(o.at("videoId"), "v-9");
    }
    EXPECT_EQ(updates[1].header("Authorization"), "Bearer t-new-secret");
    cldTestSetReplySequence(kUpdate, { { 500, "" } });
    // Called directly, because this part is about the failure alone and needs no further rename.
    g.updatePortalTitle("v-9", "x");
    ASSERT_TRUE(env.until([&] { return env.log.contains("failed to update title for video in portal"); }));
}

namespace {

// One second of ffmpeg's test picture (encoded once a child) with the
// comment written by the recorder, as a recording or a moment carries it.
void clip(PlrScreenRecord& recorder, const fs::path& path, const std::string& comment)
{
    // Static, so that the clips after the first are plain copies of the same ten frames and differ
    // only in path and comment.
    static fs::path encoded;
    if (encoded.empty()) {
        encoded = kboTestMakeDir("encoded") / "clip.mp4";
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg",
            { "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v",
                "libx264", "-pix_fmt", "yuv420p", QString::fromStdString(encoded.string()) });
        ASSERT_TRUE(ffmpeg.waitForFinished(60000));
        ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    }
    fs::create_directories(path.parent_path());
    fs::copy_file(encoded, path, fs::copy_options::overwrite_existing);
    recorder.setMetadatas(QString::fromStdString(path.string()), { { "comment", comment } });
}

// The container's comment as ffprobe reads it.
std::string probedComment(const fs::path& path)
{
    QProcess ffprobe;
    ffprobe.start("ffprobe",
        { "-v", "error", "-show_entries", "format_tags=comment", "-of", "default=nw=1:nk=1",
            QString::fromStdString(path.string()) });
    EXPECT_TRUE(ffprobe.waitForFinished(30000));
    return ffprobe.readAllStandardOutput().trimmed().toStdString();
}

} // namespace

TEST(PlrMediaGalleryAccount, SignOutClearsTheAccountRewritesEveryInstanceAndTellsTheOtherPlayers)
{
    if (plrTestInChild())
        return;
    // The second instance is there to show that a sign-out reaches the videos and the player of an
    // instance other than its own.
    AccountEnv env({ "Pie64", "Nougat32" });
    EXPECT_EQ(csmInit("Pie64"), 0);
    // The other player's endpoint.
    std::atomic<int> signedOutMessages { 0 };
    IpcServerThread* other = nullptr;
    ASSERT_EQ(ipcServerInit(&other, utlObjectName("plr_Nougat32"),
                  [&](IpcConnection*, const uint8_t* data, uint32_t len, void*, uint32_t) {
                      // The message is a bare header whose code stands in the first two bytes, low
                      // byte first: 2033 is 0x07F1, so data[0] is 0xF1 and data[1] is 0x07.
                      // Anything longer or with another code is not counted.
                      if (len == IPC_HEADER_LEN && data[0] == (2033 & 0xff) && data[1] == (2033 >> 8))
                          ++signedOutMessages;
                      return true;
                  }),
        0);
    PlrScreenRecord recorder;
    env.host.recorderPtr = &recorder;
    const fs::path videos = utlGetVideosDir();
    // The upload status and the video id belong to the account and must go, while the mode
    // describes the file and must stay.
    const std::string uploaded = R"({"mode":"fullRecording","uploadStatus":"true","videoId":"v-1"})";
    const std::string uploadedMoment = R"({"mode":"moments","uploadStatus":"true","videoId":"v-2"})";
    const fs::path own = videos / "KestraBox-Pie64";
    clip(recorder, own / "Recording-1.mp4", uploaded);
    clip(recorder, own / "CAPS.MP4", uploaded);
    clip(recorder, own / "Moments" / "m1.mp4", uploadedMoment);
    clip(recorder, videos / "KestraBox-Nougat32" / "Moments" / "m2.mp4", uploadedMoment);
    confSetString("kbo.zintra_username", "Ann");
    confSetString("kbo.zintra_email", "a@x");
    // Committed before the sign-out, so that the later check of confIsModified() speaks about the
    // sign-out's own changes.
    EXPECT_EQ(confCommit(), 0);

    MediaGalleryBackend g;
    g.setZintraAccountSignedIn(true);
    // These two exist only in the model and show what happens to the list; the files written above
    // show what happens on the disk.
    g.itemModel().addItem(item("m1", true, true, "v-2"), -1);
    g.itemModel().addItem(item("Recording-1", false, true, "v-1"), -1);
    g.signOutZintraAccount();
    // The event goes after every rewrite (one ffmpeg run each).
    ASSERT_TRUE(plrTestWaitUntil([&] { return !env.sent(kStats).empty(); }, 40s));
    EXPECT_EQ(env.sent(kStats)[0].field("event_type"), "moments_signout_clicked");
    QCoreApplication::processEvents();

    EXPECT_FALSE(confGetBool("kbo.zintra_signin_completed"));
    for (const char* key :
        { "kbo.refresh_token", "kbo.token", "kbo.channel_handle", "kbo.zintra_username", "kbo.zintra_email" })
        EXPECT_EQ(confGetString(key), "") << key;
    // The emptied keys have to be committed as well as set, or the other instances would reload
    // the old account from the file.
    EXPECT_FALSE(confIsModified());
    const auto calls = env.host.calls();
    // An assertion, since three entries are indexed. The window closes and the sidebar is switched
    // before the others are told to reload.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0], "fCloseMediaGalleryWindow");
    EXPECT_EQ(calls[1], "sidebar.fToggleMediaLoaderState:false:");
    EXPECT_EQ(calls[2], "reload:0");
    EXPECT_FALSE(g.zintraAccountSignedIn());
    EXPECT_FALSE(g.cloudFolderBtnVisible());
    EXPECT_EQ(byName(g, "m1"), nullptr);
    EXPECT_FALSE(byName(g, "Recording-1")->synced);

    EXPECT_TRUE(env.until([&] { return signedOutMessages == 1; }));
    EXPECT_EQ(probedComment(own / "Recording-1.mp4"), R"({"mode":"fullRecording"})");
    EXPECT_EQ(probedComment(own / "Moments" / "m1.mp4"), R"({"mode":"moments"})");
    EXPECT_EQ(probedComment(videos / "KestraBox-Nougat32" / "Moments" / "m2.mp4"), R"({"mode":"moments"})");
    EXPECT_EQ(probedComment(own / "CAPS.MP4"), uploaded) << "only \".mp4\" exactly";
    // The other instance first, this one last.
    const int otherAt = plrTestLogIndex("Clearing video metadata for instance : Nougat32");
    const int ownAt = plrTestLogIndex("Clearing video metadata for instance : Pie64");
    EXPECT_GE(otherAt, 0);
    // Greater than otherAt, which was just found not to be negative, so this also proves that the
    // second line exists.
    EXPECT_GT(ownAt, otherAt);
    // The endpoint's callback refers to the local counter, so the server is ended before the test
    // leaves the scope.
    EXPECT_EQ(ipcServerFini(&other), 0);

    // A name that could leave the Videos folder is skipped.
    env.host.recorded.clear();
    // Without this the event of the first sign-out would still be on record and the wait below
    // would end at once.
    cldTestReset();
    // Differs from the normal host in the instance name alone and records its calls in a list of
    // its own.
    struct BadNameHost : TestHost {
        RecSession session() override { return { "../Pie64", 0, 0, 0 }; }
    } bad;
    bad.recorderPtr = &recorder;
    recSetHost(&bad);
    clip(recorder, own / "Recording-2.mp4", uploaded);
    g.signOutZintraAccount();
    // The event arrives although the instance was skipped, so a bad name leaves out the rewriting
    // but does not stop the sign-out.
    ASSERT_TRUE(plrTestWaitUntil([&] { return !env.sent(kStats).empty(); }, 40s));
    // The usual host goes back in before the local one is destroyed at the end of the scope.
    recSetHost(&env.host);
    EXPECT_TRUE(env.log.contains("the instance name ../Pie64 is no plain name: skipped"));
    // The unchanged comment shows that the name was not shortened to "Pie64", which would have led
    // to this very folder.
    EXPECT_EQ(probedComment(own / "Recording-2.mp4"), uploaded);
}

TEST(PlrMediaGalleryAccount, ASignOutElsewhereRebuildsAnOpenGalleryOnly)
{
    if (plrTestInChild())
        return;
    AccountEnv env;
    // The same sign-out with the window open and closed; only the reopening at the end may differ.
    for (const bool open : { true, false }) {
        SCOPED_TRACE(open ? "gallery open" : "gallery closed");
        env.host.recorded.clear();
        env.host.galleryOpen = open;
        MediaGalleryBackend g;
        g.setZintraAccountSignedIn(true);
        g.itemModel().addItem(item("m1", true, true, "v-2"), -1);
        g.itemModel().addItem(item("r1", false, true, "v-1"), -1);
        g.handleRemoteSignOut();
        std::vector<std::string> expected { "fCloseMediaGalleryWindow",
            "sidebar.fToggleMediaLoaderState:false:" };
        if (open)
            expected.push_back("fOpenMediaGalleryWindow");
        // The whole list is compared, so a reload request would fail the test as well: the player
        // that is told must not start telling the others again.
        EXPECT_EQ(env.host.calls(), expected);
        EXPECT_FALSE(g.zintraAccountSignedIn());
        // The same rule as for a sign-out in this player: moments leave the list, recordings stay
        // without their mark.
        EXPECT_EQ(byName(g, "m1"), nullptr);
        EXPECT_FALSE(byName(g, "r1")->synced);
        // The configuration is the signing-out player's to change.
        EXPECT_TRUE(confGetBool("kbo.zintra_signin_completed"));
    }
}

} // namespace PlrMediaGalleryAccount_test
