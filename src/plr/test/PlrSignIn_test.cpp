// The browser sign-in on real sockets: the callback server's replies byte
// for byte, its ports, its life, what it reads and logs, and the token reply.
#include "PlrCoreSvcKit.h"
#include "PlrTestUrls.h"
#include "PlrTestUtil.h"

#include "plr/base/PlrGlobals.h"
#include "plr/eng/PlrMomentsGlobals.h"
#include "plr/eng/PlrSignIn.h"
#include "plr/face/PlrBackend.h"
#include "plr/guest/PlrHcall.h"
#include "plr/rec/PlrMediaGalleryBackend.h"

#include "cld/Cld.h"
#include "cld/CldTest.h"
#include "conf/Conf.h"
#include "testkit/KboTestGui.h"
#include "testkit/XplTestLog.h"
#include "xpl/XlogThin.h"
#include "xpl/Xstr.h"

#include <QApplication>
#include <QNetworkInterface>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrSignIn_test {

namespace {

using namespace std::chrono_literals;

const QByteArray kOk = "HTTP/1.1 200 OK\r\n"
                       "Access-Control-Allow-Origin:*\r\n"
                       "Access-Control-Allow-Methods:'POST,GET,OPTIONS'\r\n"
                       "Access-Control-Allow-Headers:Content-Type,Authorization\r\n"
                       "Content-Length: 19\r\n"
                       "\r\n"
                       "POST data received!";
const QByteArray kFallback = "HTTP/1.1 200 Found\r\n"
                             "Access-Control-Allow-Origin:*\r\n"
                             "Content-Length: 4\r\n"
                             "\r\n"
                             "Okay";

// A POST of the callback with the body, its length announced, to the
// callback address with that state (none when null).
QByteArray callback(const QByteArray& body, const std::string& state)
{
    const QByteArray query = state.empty() ? QByteArray() : "?state=" + QByteArray::fromStdString(state);
    return "POST /moments/login_clbk" + query
        + " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
          "Content-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The first port of ten in a row that nothing listens on, below the
// ephemeral range; tests of other processes pick their own at random.
uint16_t freePortBlock()
{
    std::mt19937 random(std::random_device {}());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto first = static_cast<uint16_t>(20000 + 10 * (random() % 1000));
        bool free = true;
        for (int i = 0; i < PLR_SIGNIN_PORT_COUNT && free; ++i) {
            QTcpServer probe;
            free = probe.listen(QHostAddress::LocalHost, static_cast<uint16_t>(first + i));
        }
        if (free)
            return first;
    }
    ADD_FAILURE() << "no free block of ports";
    return 0;
}

// What one connection got: whether it connected, and the bytes the server
// sent before it closed the connection.
struct Exchange {
    bool connected = false;
    bool closedByServer = false;
    QByteArray reply;
};

// Connects, sends the pieces one after the other (each reaches the server
// on its own: the test waits until the server has read it without
// answering), and collects the reply until the server closes.
Exchange exchange(uint16_t port, const std::vector<QByteArray>& pieces,
    const QHostAddress& address = QHostAddress::LocalHost)
{
    Exchange out;
    QTcpSocket socket;
    socket.connectToHost(address, port);
    plrTestWaitUntil(
        [&] {
            return socket.state() == QAbstractSocket::ConnectedState
                || socket.state() == QAbstractSocket::UnconnectedState;
        },
        kPlrTestWait);
    out.connected = socket.state() == QAbstractSocket::ConnectedState;
    if (!out.connected)
        return out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        socket.write(pieces[i]);
        plrTestWaitUntil([&] { return socket.bytesToWrite() == 0; }, kPlrTestWait);
        if (i + 1 < pieces.size()) {
            // An early answer to a part of the request would show here.
            plrTestWaitUntil([&] { return socket.bytesAvailable() > 0; }, 100ms);
            EXPECT_EQ(socket.bytesAvailable(), 0) << "answered after piece " << i;
        }
    }
    out.closedByServer = plrTestWaitUntil(
        [&] {
            out.reply += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        kPlrTestWait);
    out.reply += socket.readAll();
    return out;
}

// The player's side of a sign-in, in a child process: the configuration of
// instance Pie64, a running cloud client, a main window whose QML records
// the functions called, the browser caught, the sign-in page configured.
struct SignInEnv {
    SignInEnv()
    {
        EXPECT_NE(kboTestGuiApp(), nullptr);
        data = plrTestInstallProduct(plrTestConfFor({ "Pie64" }));
        EXPECT_EQ(confInit(xstrPathToUtf8(data / "kestrabox.conf"), false, false), 0);
        EXPECT_EQ(confSetCurrentInstance("Pie64"), 0);
        confSetString("kbo.guid", "g-1");
        confSetString("kbo.machine_id", "m 2");
        confSetString("kbo.version_machine_id", "v|3");
        confSetString("kbo.kestrabox_cloud_url", "https://cloud.example");
        EXPECT_EQ(confCommit(), 0);
        cldTestReset();
        EXPECT_EQ(cldInit("Pie64", false), 0);
        auto* qml = new QQmlEngine; // lives as long as the child
        QQmlComponent component(qml);
        component.setData(R"(
import QtQuick 2.15
import QtQuick.Window 2.15
Window {
    property var calls: []
    function fShowCheckBrowserDialog() { calls = calls.concat(["fShowCheckBrowserDialog"]) }
    function fShowNoBrowserDialog(address) { calls = calls.concat(["fShowNoBrowserDialog " + address]) }
    function fShowSigninSuccessfulDialog() { calls = calls.concat(["fShowSigninSuccessfulDialog"]) }
    function fShowTroubleSigningInBtn(show) { calls = calls.concat(["fShowTroubleSigningInBtn:" + show]) }
}
)",
            QUrl());
        main = qobject_cast<QQuickWindow*>(component.create());
        EXPECT_NE(main, nullptr) << component.errorString().toStdString();
        PlrGlobals& g = plrGlobals();
        g.mainWindow = main;
        g.instanceName = "Pie64";
        g.foregroundPackage = "com.example.game";
        firstPort = freePortBlock();
        plrSignInSetForTest(firstPort, PLR_SIGNIN_OPEN_TIME);
        plrSetMomentsSettings(
            { "https://signin.example/login?client=kbo", "https://sso.example", "cid", "c-secret" });
        backendPtr = std::make_unique<PlrBackend>();
    }
    ~SignInEnv() { cldDeinit(); }

    std::vector<std::string> calls()
    {
        QCoreApplication::processEvents();
        std::vector<std::string> out;
        for (const QVariant& v : main->property("calls").toList())
            out.push_back(v.toString().toStdString());
        return out;
    }

    // The state the last opened page address carries, decoded.
    std::string lastState()
    {
        if (urls.urls.empty())
            return {};
        const QUrl url(QString::fromStdString(urls.urls.back()));
        return QUrlQuery(url).queryItemValue("state", QUrl::FullyDecoded).toStdString();
    }

    std::filesystem::path data;
    uint16_t firstPort = 0;
    QQuickWindow* main = nullptr;
    PlrTestUrls urls;
    // Made in the constructor, once the data directory exists: the backend
    // reads it when it is made.
    std::unique_ptr<PlrBackend> backendPtr;
    PlrBackend& backend() { return *backendPtr; }
};

} // namespace

TEST(PlrSignIn, TheCallbackServerAnswersExactlyAndListensUntilTheCallbackBringsAnObject)
{
    if (plrTestInChild())
        return;
    SignInEnv env;
    XplTestLog log;
    env.backend().signinToZinTra();
    PlrSignInServer* server = plrSignInServer();
    ASSERT_NE(server, nullptr);
    const uint16_t port = env.firstPort;
    EXPECT_EQ(server->port(), port);
    const std::string first = server->state();
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
    ASSERT_EQ(env.urls.urls.size(), 1u);
    EXPECT_EQ(env.urls.urls[0].rfind("https://signin.example/login?client=kbo&state=", 0), 0u)
        << env.urls.urls[0];
    EXPECT_EQ(env.lastState(),
        "login_clbk|http://localhost:" + std::to_string(port) + "/moments/login_clbk?state=" + first
            + "||guid|g-1||version_machine_id|v|3||machine_id|m "
              "2||player_version|5.13.200.1028"
              "||app_package|com.example.game||oem|vyn||instance|Pie64||cloud_host|https://cloud.example");
    EXPECT_EQ(env.calls(), std::vector<std::string> { "fShowCheckBrowserDialog" });
    // A second sign-in while the first is open keeps the port and opens the
    // page again with a state of its own; on a machine without a browser the
    // user gets its address.
    env.urls.opens = false;
    env.backend().signinToZinTra();
    EXPECT_EQ(plrSignInServer(), server);
    const std::string state = server->state();
    EXPECT_NE(state, first);
    ASSERT_EQ(env.urls.urls.size(), 2u);
    EXPECT_EQ(env.lastState().rfind("login_clbk|http://localhost:" + std::to_string(port)
                      + "/moments/login_clbk?state=" + state + "||guid|g-1||",
                  0),
        0u)
        << env.lastState();
    EXPECT_EQ(env.calls(),
        (std::vector<std::string> {
            "fShowCheckBrowserDialog", "fShowNoBrowserDialog " + env.urls.encoded.back() }));
    env.urls.opens = true;

    const struct {
        const char* what;
        std::vector<QByteArray> pieces;
        QByteArray reply;
    } kept[] = {
        { "preflight", { "OPTIONS /moments/login_clbk HTTP/1.1\r\nHost: localhost\r\n\r\n" }, kOk },
        { "preflight with the state", { "OPTIONS /moments/login_clbk?state=x HTTP/1.1\r\n\r\n" }, kOk },
        { "stray request", { "GET / HTTP/1.1\r\n\r\n" }, kFallback },
        { "callback path in another case",
            { "POST /Moments/login_clbk?state=" + QByteArray::fromStdString(state) + " HTTP/1.1\r\n\r\n" },
            kFallback },
        { "no request line", { "GARBAGE\r\n\r\n" }, "" },
        { "lying length",
            { "POST /moments/login_clbk?state=" + QByteArray::fromStdString(state)
                + " HTTP/1.1\r\nContent-Length: x1\r\n\r\n" },
            "" },
        // A page that did not open for this sign-in knows no state.
        { "callback without a state", { callback(R"({"code":"c-forged-1"})", "") }, kFallback },
        { "callback with the first sign-in's state", { callback(R"({"code":"c-forged-2"})", first) },
            kFallback },
        { "callback with a state of its own", { callback(R"({"code":"c-forged-3"})", std::string(32, '0')) },
            kFallback },
        { "callback with the state in the body",
            { callback(R"({"code":"c-forged-4","state":")" + QByteArray::fromStdString(state) + "\"}", "") },
            kFallback },
        { "body not JSON", { callback("code=c-secret-1", state) }, kOk },
        { "body not an object", { callback(R"(["c-secret-2"])", state) }, kOk },
    };
    for (const auto& c : kept) {
        const Exchange e = exchange(port, c.pieces);
        EXPECT_TRUE(e.connected && e.closedByServer) << c.what;
        EXPECT_EQ(e.reply, c.reply) << c.what;
        EXPECT_TRUE(server->isOpen()) << c.what;
    }
    EXPECT_TRUE(log.contains("Failed to parse login callback. exc"));
    EXPECT_TRUE(log.contains("Sign-in server: a callback without this sign-in's state, not taken"));

    // The callback, its head and body arriving apart: the code goes to the account service.
    const QByteArray body = R"({"code":"c-secret-3","state":"x"})";
    const QByteArray request = callback(body, state);
    const int split = request.indexOf("\r\n\r\n") + 4;
    const Exchange done = exchange(port, { request.left(split), body.left(5), body.mid(5) });
    EXPECT_EQ(done.reply, kOk);
    EXPECT_FALSE(server->isOpen());
    // cldTestSent: the statistics of the two sign-ins, then the one token request.
    ASSERT_TRUE(cldTestWaitForSent(3));
    const std::vector<CldTestSent> sent = cldTestSent();
    std::vector<CldTestSent> tokens;
    std::copy_if(sent.begin(), sent.end(), std::back_inserter(tokens),
        [](const CldTestSent& s) { return s.path == "/accounts/oauth2/v1/token"; });
    ASSERT_EQ(tokens.size(), 1u);
    const CldTestSent token = tokens[0];
    EXPECT_EQ(token.url, "https://sso.example/accounts/oauth2/v1/token");
    EXPECT_EQ(token.field("code"), "c-secret-3");
    EXPECT_EQ(token.field("client_id"), "cid");
    EXPECT_EQ(token.field("client_secret"), "c-secret");
    EXPECT_EQ(cldTestSent()[0].field("event_type"), "moments_signin_popup_signin_clicked");
    EXPECT_EQ(cldTestSent()[0].field("app_package"), "com.example.game");

    // No sign-in open: nothing answers on the port.
    EXPECT_FALSE(exchange(port, { callback(R"({"code":"late"})", state) }).connected);
    EXPECT_EQ(server->state(), "");
    // Method and path are logged, never what the page sent.
    EXPECT_TRUE(log.contains("Sign-in server: POST /moments/login_clbk"));
    EXPECT_TRUE(log.contains("Sign-in server: OPTIONS /moments/login_clbk"));
    EXPECT_FALSE(log.contains("login_clbk?state="));
    for (const char* secret : { "c-secret-1", "c-secret-2", "c-secret-3", "c-secret" })
        EXPECT_FALSE(log.contains(secret)) << secret;
}

TEST(PlrSignIn, ACallbackWithoutACodeEndsTheSignInWithoutATokenRequest)
{
    if (plrTestInChild())
        return;
    SignInEnv env;
    env.backend().signinToZinTra();
    ASSERT_TRUE(cldTestWaitForSent(1));
    for (const QByteArray& body : { QByteArray(R"({"state":"x"})"), QByteArray(R"({"code":17})") }) {
        env.backend().signinToZinTra();
        ASSERT_NE(plrSignInServer(), nullptr);
        EXPECT_EQ(exchange(env.firstPort, { callback(body, plrSignInServer()->state()) }).reply, kOk)
            << body.toStdString();
        EXPECT_FALSE(plrSignInServer()->isOpen()) << body.toStdString();
    }
    // Only the three sign-ins' statistics went out.
    cldSendMomentsStats("marker", "", "", "");
    ASSERT_TRUE(cldTestWaitForSent(4));
    EXPECT_EQ(cldTestSent()[3].field("event_type"), "marker");
}

// The sign-in page's address comes from the cloud: without a browser the
// user copies it as the browser would have got it, encoded, never with its
// line breaks, blanks or quotes, which a paste into a terminal would run.
TEST(PlrSignIn, WithoutABrowserTheAddressOfferedIsTheOneTheBrowserGets)
{
    if (plrTestInChild())
        return;
    SignInEnv env;
    plrSetMomentsSettings({ "https://signin.example/login?client=kbo\nrm -rf ~ `id` \"q\"&x=<a>",
        "https://sso.example", "cid", "c-secret" });
    env.urls.opens = false;
    env.backend().signinToZinTra();
    ASSERT_EQ(env.urls.encoded.size(), 1u);
    const std::vector<std::string> calls = env.calls();
    ASSERT_EQ(calls.size(), 1u);
    const std::string prefix = "fShowNoBrowserDialog ";
    ASSERT_EQ(calls[0].rfind(prefix, 0), 0u) << calls[0];
    const std::string offered = calls[0].substr(prefix.size());
    EXPECT_EQ(offered, env.urls.encoded[0]);
    EXPECT_EQ(offered.rfind(
                  "https://signin.example/login?client=kbo%0Arm%20-rf%20~%20%60id%60%20%22q%22&x=%3Ca%3E", 0),
        0u)
        << offered;
}

TEST(PlrSignIn, BusyPortsAreSkippedAndWithAllTakenNothingOpens)
{
    if (plrTestInChild())
        return;
    SignInEnv env;
    XplTestLog log;
    // The first two ports are taken (by this test).
    std::vector<std::unique_ptr<QTcpServer>> taken;
    for (int i = 0; i < 2; ++i) {
        taken.push_back(std::make_unique<QTcpServer>());
        ASSERT_TRUE(taken.back()->listen(QHostAddress::LocalHost, static_cast<uint16_t>(env.firstPort + i)));
    }
    env.backend().signinToZinTra();
    ASSERT_NE(plrSignInServer(), nullptr);
    EXPECT_EQ(plrSignInServer()->port(), env.firstPort + 2);
    EXPECT_NE(env.lastState().find("login_clbk|http://localhost:" + std::to_string(env.firstPort + 2) + "/"),
        std::string::npos);
    EXPECT_TRUE(log.contains("Failed to start server on port " + std::to_string(env.firstPort + 1)));
    EXPECT_TRUE(log.contains("Server started successfully on port " + std::to_string(env.firstPort + 2)));
    EXPECT_EQ(env.calls(), std::vector<std::string> { "fShowCheckBrowserDialog" });

    // Every port taken: no page, no dialog, no server.
    const uint16_t first = freePortBlock();
    plrSignInSetForTest(first, PLR_SIGNIN_OPEN_TIME);
    taken.clear();
    for (int i = 0; i < PLR_SIGNIN_PORT_COUNT; ++i) {
        taken.push_back(std::make_unique<QTcpServer>());
        ASSERT_TRUE(taken.back()->listen(QHostAddress::LocalHost, static_cast<uint16_t>(first + i)));
    }
    env.urls.urls.clear();
    env.main->setProperty("calls", QVariantList {});
    env.backend().signinToZinTra();
    EXPECT_EQ(plrSignInServer(), nullptr);
    EXPECT_TRUE(env.urls.urls.empty());
    EXPECT_TRUE(env.calls().empty());
    EXPECT_TRUE(log.contains("Failed to start server on port " + std::to_string(first + 9)));
}

TEST(PlrSignIn, WithoutASignInPageNothingListens)
{
    if (plrTestInChild())
        return;
    SignInEnv env;
    plrSetMomentsSettings({});
    env.backend().signinToZinTra();
    EXPECT_EQ(plrSignInServer(), nullptr);
    EXPECT_TRUE(env.urls.urls.empty());
    // Its statistic still goes out.
    ASSERT_TRUE(cldTestWaitForSent(1));
    EXPECT_EQ(cldTestSent()[0].field("event_type"), "moments_signin_popup_signin_clicked");
}

// The server alone: which connections it serves, what it reads, how long.
TEST(PlrSignIn, ServesEveryLoopbackConnectionWithBoundedReads)
{
    ASSERT_NE(kboTestGuiApp(), nullptr);
    PlrSignInServer server(nullptr, freePortBlock());
    server.setTimesForTest(PLR_SIGNIN_OPEN_TIME, 300ms);
    const uint16_t port = server.open();
    ASSERT_NE(port, 0);

    // Two connections at once, the later one sending first: both are answered.
    QTcpSocket first;
    first.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(
        plrTestWaitUntil([&] { return first.state() == QAbstractSocket::ConnectedState; }, kPlrTestWait));
    EXPECT_EQ(exchange(port, { "GET /a HTTP/1.1\r\n\r\n" }).reply, kFallback);
    first.write("OPTIONS /moments/login_clbk HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(
        plrTestWaitUntil([&] { return first.state() == QAbstractSocket::UnconnectedState; }, kPlrTestWait));
    EXPECT_EQ(first.readAll(), kOk);

    // Too large, announced or sent: closed without a reply.
    const QByteArray big(PLR_SIGNIN_MAX_REQUEST, 'a');
    EXPECT_EQ(exchange(port,
                  { "POST /moments/login_clbk HTTP/1.1\r\nContent-Length: "
                      + QByteArray::number(PLR_SIGNIN_MAX_REQUEST + 1) + "\r\n\r\n" })
                  .reply,
        "");
    const Exchange flood = exchange(port, { "GET /" + big });
    EXPECT_TRUE(flood.closedByServer);
    EXPECT_EQ(flood.reply, "");
    // A request that never ends is closed once its time is up.
    const Exchange slow = exchange(port, { "GET / HTTP/1.1\r\n" });
    EXPECT_TRUE(slow.closedByServer);
    EXPECT_EQ(slow.reply, "");
    EXPECT_TRUE(server.isOpen());

    // The machine's other addresses reach nothing.
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.isLoopback() || address.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        EXPECT_FALSE(exchange(port, { "GET / HTTP/1.1\r\n\r\n" }, address).connected)
            << address.toString().toStdString();
    }
}

// Any local process may send requests as fast as it likes: each is
// answered, but of each kind of line only the first few reach the log.
TEST(PlrSignIn, RequestsWithoutEndLeaveAFewLinesInTheLog)
{
    ASSERT_NE(kboTestGuiApp(), nullptr);
    XplTestLog log;
    PlrSignInServer server(nullptr, freePortBlock());
    const uint16_t port = server.open();
    ASSERT_NE(port, 0);
    for (int i = 0; i < 60; ++i) {
        ASSERT_EQ(exchange(port, { "GET /stray HTTP/1.1\r\n\r\n" }).reply, kFallback) << i;
        ASSERT_EQ(exchange(port, { "\r\n\r\n" }).reply, "") << i;
    }
    size_t requests = 0, malformed = 0;
    for (const std::string& line : XplTestLog::texts(XLOG_MOD_PLR)) {
        requests += line == "Sign-in server: GET /stray";
        malformed += line.rfind("Sign-in server: not a request", 0) == 0;
    }
    EXPECT_EQ(requests, XLOG_THIN_LINES);
    EXPECT_EQ(malformed, XLOG_THIN_LINES);
    EXPECT_TRUE(server.isOpen());
}

TEST(PlrSignIn, TheSignInEndsWhenItsTimeIsUp)
{
    ASSERT_NE(kboTestGuiApp(), nullptr);
    PlrSignInServer server(nullptr, freePortBlock());
    server.setTimesForTest(200ms, PLR_SIGNIN_READ_TIMEOUT);
    const uint16_t port = server.open();
    ASSERT_NE(port, 0);
    // A connection still sending when the time is up is dropped with it.
    QTcpSocket sending;
    sending.connectToHost(QHostAddress::LocalHost, port);
    sending.write("POST /moments/login_clbk HTTP/1.1\r\nContent-Length: 10\r\n\r\n{\"co");
    EXPECT_TRUE(plrTestWaitUntil([&] { return !server.isOpen(); }, kPlrTestWait));
    EXPECT_TRUE(
        plrTestWaitUntil([&] { return sending.state() == QAbstractSocket::UnconnectedState; }, kPlrTestWait));
    EXPECT_EQ(sending.readAll(), "");
    EXPECT_FALSE(exchange(port, { "GET / HTTP/1.1\r\n\r\n" }).connected);
    // A new sign-in listens again.
    EXPECT_EQ(server.open(), port);
}

TEST(PlrSignIn, OnlyASuccessfulTokenReplyStoresTheTokens)
{
    if (plrTestInChild())
        return;
    SignInEnv env;
    XplTestLog log;
    const struct {
        const char* what;
        int error;
        std::string body;
        const char* logged;
    } refused[] = {
        { "transport error", 5, R"({"success":true,"token":"t-secret"})", "" },
        { "success false", 0, R"({"success":false,"token":"t-secret"})", "" },
        { "success missing", 0, R"({"token":"t-secret"})", "" },
        { "not JSON", 0, "t-secret", "Failed to parse zintra token. exc" },
        { "not an object", 0, R"(["t-secret"])", "Failed to parse zintra token. exc not an object" },
        { "success not a bool", 0, R"({"success":"true","token":"t-secret"})",
            "\"success\" is not a boolean" },
        { "token not a text", 0, R"({"success":true,"token":7})", "\"token\" is not a text" },
    };
    ASSERT_EQ(plrInitMediaGallery("Pie64"), 0);
    MediaGalleryBackend* gallery = plrMediaGallery();
    for (const auto& c : refused) {
        plrOnSignInTokenReply(c.error, c.body);
        EXPECT_EQ(confGetString("kbo.token"), "") << c.what;
        if (*c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << c.what;
        }
    }
    EXPECT_TRUE(env.calls().empty());
    EXPECT_FALSE(gallery->zintraAccountSignedIn());

    plrOnSignInTokenReply(0, R"({"success":true,"token":"t-secret","refresh_token":"r-secret","extra":1})");
    EXPECT_EQ(confGetString("kbo.token"), "t-secret");
    EXPECT_EQ(confGetString("kbo.refresh_token"), "r-secret");
    EXPECT_FALSE(confIsModified());
    // Committed to the file only its owner may read.
    const auto file = env.data / "kestrabox.conf";
    EXPECT_NE(plrTestReadFile(file).find("r-secret"), std::string::npos);
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(env.calls(), std::vector<std::string> { "fShowSigninSuccessfulDialog" });
    // The gallery learns of the account.
    EXPECT_TRUE(gallery->zintraAccountSignedIn());
    for (const char* secret : { "t-secret", "r-secret" })
        EXPECT_FALSE(log.contains(secret)) << secret;
}

TEST(PlrSignIn, TheTroubleButtonShowsOnGoogleSignInScreensOfAGuestWithoutAccount)
{
    const struct {
        const char* package;
        const char* activity;
        bool expected;
    } cases[] = {
        { "com.android.vending", "com.android.vending.AssetBrowserActivity", true },
        { "com.android.vending",
            "com.google.android.finsky.unauthenticated.activity.UnauthenticatedMainActivity", true },
        { "com.google.android.gms", "com.google.android.gms.auth.uiflows.addaccount.PreAddAccountActivity",
            true },
        { "com.google.android.gms", "com.google.android.gms.auth.uiflows.minutemaid.MinuteMaidActivity",
            true },
        { "com.google.android.gms", "com.google.android.gms.setupservices.GoogleServicesActivity", true },
        // Pairs crossed, or another case: not listed.
        { "com.google.android.gms", "com.android.vending.AssetBrowserActivity", false },
        { "com.android.vending", "com.android.vending.assetbrowseractivity", false },
        { "com.example.game", "Main", false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plrTroubleSigningInBtnRequired(c.package, c.activity, {}), c.expected) << c.activity;
        EXPECT_FALSE(plrTroubleSigningInBtnRequired(c.package, c.activity, { "a@example.com" }))
            << c.activity;
    }
}

TEST(PlrSignIn, EachAppInFrontTellsTheWindowWhetherTheTroubleButtonShows)
{
    if (plrTestInChild())
        return;
    SignInEnv env;
    plrGlobals().state = PLR_STATE_READY;
    plrGlobals().foregroundPackage.clear();
    plrOnActivityDisplayedHcall("com.android.vending", "com.android.vending.AssetBrowserActivity", "");
    plrOnActivityDisplayedHcall("com.example.game", "com.example.game.Main", "");
    // With a Google account in the guest the sign-in screen needs no help.
    confSetInstanceList("google_account_logins", { "a@example.com" });
    plrOnActivityDisplayedHcall("com.android.vending", "com.android.vending.AssetBrowserActivity", "");
    EXPECT_EQ(env.calls(),
        (std::vector<std::string> { "fShowTroubleSigningInBtn:true", "fShowTroubleSigningInBtn:false",
            "fShowTroubleSigningInBtn:false" }));
}

} // namespace PlrSignIn_test
