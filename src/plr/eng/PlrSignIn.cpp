// The browser sign-in: the loopback callback server, the state the sign-in
// page reads, the token reply.
#include "plr/eng/PlrSignIn.h"

#include "plr/eng/EngHost.h"
#include "plr/eng/EngQmlTables.h"
#include "plr/eng/PlrAction.h"
#include "plr/eng/PlrMomentsGlobals.h"

#include "cld/Cld.h"
#include "conf/Conf.h"
#include "utl/UtlMisc.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"
#include "xpl/XlogThin.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QPointer>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QUrlQuery>

#include <boost/json.hpp>

#include <array>
#include <mutex>
#include <utility>

namespace {

// Ends each header line of the two replies below, and appears once more on its own as the blank
// line that separates head from body.
constexpr char kCrlf[] = "\r\n";

// The values plrSignInStart hands to a newly created server. They start as the normal constants,
// so production code passes through here too; plrSignInSetForTest replaces all three at once.
struct SignInTestSettings {
    uint16_t firstPort = PLR_SIGNIN_FIRST_PORT;
    std::chrono::milliseconds openTime = PLR_SIGNIN_OPEN_TIME;
    std::chrono::milliseconds readTimeout = PLR_SIGNIN_READ_TIMEOUT;
};
SignInTestSettings gTest; // GUI thread

// Owned by its parent object, not by this pointer. When the parent deletes the server, or a plain
// delete runs here, the QPointer turns null by itself, and the next plrSignInStart builds a new
// one.
QPointer<PlrSignInServer> gServer; // GUI thread

std::string logText(const QByteArray& bytes)
{
    return xlogEscape(std::string_view(bytes.data(), bytes.size()));
}

// The value of a header line "Name: value" (name without regard to case),
// trimmed; null when the head has no such line.
QByteArray headerValue(const QList<QByteArray>& lines, const QByteArray& name)
{
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0 && lines[i].left(colon).trimmed().toLower() == name)
            return lines[i].mid(colon + 1).trimmed();
    }
    return {};
}

} // namespace

std::string plrSignInStateText(const PlrSignInStateFields& f)
{
    const std::array<std::pair<const char*, std::string>, 9> items { {
        { "login_clbk",
            "http://localhost:" + std::to_string(f.port) + PLR_SIGNIN_CALLBACK_PATH + "?"
                + PLR_SIGNIN_STATE_ITEM + "=" + f.callbackState },
        { "guid", f.guid },
        { "version_machine_id", f.versionMachineId },
        { "machine_id", f.machineId },
        { "player_version", CLD_PRODUCT_VERSION },
        { "app_package", f.package },
        { "oem", CLD_OEM },
        { "instance", f.instance },
        { "cloud_host", f.cloudHost },
    } };
    std::string text;
    for (const auto& [name, value] : items) {
        // The text is empty just before the first pair, so no separator leads the result.
        if (!text.empty())
            text += "||";
        text += std::string(name) + "|" + value;
    }
    return text;
}

QByteArray plrSignInOkReply()
{
    // The length 19 is the byte count of "POST data received!" and is written by hand: change the
    // two together, or the browser waits for missing bytes or cuts the text. The fallback reply
    // below computes its length instead.
    return QByteArray("HTTP/1.1 200 OK") + kCrlf + "Access-Control-Allow-Origin:*" + kCrlf
        + "Access-Control-Allow-Methods:'POST,GET,OPTIONS'" + kCrlf
        + "Access-Control-Allow-Headers:Content-Type,Authorization" + kCrlf + "Content-Length: 19" + kCrlf
        + kCrlf + "POST data received!";
}

QByteArray plrSignInFallbackReply()
{
    const QByteArray body = "Okay";
    return QByteArray("HTTP/1.1 200 Found") + kCrlf + "Access-Control-Allow-Origin:*" + kCrlf
        + "Content-Length: " + QByteArray::number(body.size()) + kCrlf + kCrlf + body;
}

// Parses from the start each time over all bytes received so far, so the caller keeps the whole
// buffer and calls again after Incomplete. The out parameter is written only on Complete.
PlrSignInRead plrSignInReadRequest(const QByteArray& bytes, PlrSignInRequest& out)
{
    const int headEnd = bytes.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return PlrSignInRead::Incomplete;
    // Splitting at the line feed leaves a carriage return at the end of the lines, which is why it
    // is removed from the request line and from each header line. An empty head still yields one
    // empty line, so lines[0] exists and the request ends as Malformed.
    const QList<QByteArray> lines = bytes.left(headEnd).split('\n');
    // The request line, split at single blanks: at least method and path.
    const QList<QByteArray> parts = QByteArray(lines[0]).replace('\r', "").split(' ');
    if (parts.size() < 2)
        return PlrSignInRead::Malformed;
    QList<QByteArray> headers;
    for (const QByteArray& line : lines)
        headers.push_back(QByteArray(line).replace('\r', ""));
    // The 4 skips the two line ends that close the head.
    const int bodyStart = headEnd + 4;
    QByteArray body = bytes.mid(bodyStart);
    const QByteArray length = headerValue(headers, "content-length");
    // Without a Content-Length the body is whatever has arrived behind the head. With
    // "Content-Length: 5", a body of "abc" so far is Incomplete, while "abcdefg" is cut to
    // "abcde". A length above the limit is refused here at once, before its bytes are collected.
    if (!length.isNull()) {
        bool ok = false;
        const qlonglong n = length.toLongLong(&ok);
        if (!ok || n < 0 || n > PLR_SIGNIN_MAX_REQUEST)
            return PlrSignInRead::Malformed;
        if (body.size() < n)
            return PlrSignInRead::Incomplete;
        body.truncate(static_cast<int>(n));
    }
    out = { parts[0], parts[1], body };
    return PlrSignInRead::Complete;
}

// ---- the server ------------------------------------------------------------------------------------

PlrSignInServer::PlrSignInServer(QObject* parent, uint16_t firstPort)
    : QObject(parent)
    , mFirstPort(firstPort)
{
    // Limits the whole sign-in, counted from the latest open(); the read timeout limits a single
    // connection.
    mOpenTimer.setSingleShot(true);
    mOpenTimer.setInterval(PLR_SIGNIN_OPEN_TIME);
    connect(&mServer, &QTcpServer::newConnection, this, &PlrSignInServer::onNewConnection);
    connect(&mOpenTimer, &QTimer::timeout, this, [this] {
        XLOGI(
            XLOG_MOD_PLR, "Sign-in: no callback on port {} in time, the sign-in ends", mServer.serverPort());
        close();
    });
}

PlrSignInServer::~PlrSignInServer() { close(); }

// The read timeout is taken when a connection is accepted, so connections already pending keep the
// earlier one.
void PlrSignInServer::setTimesForTest(
    std::chrono::milliseconds openTime, std::chrono::milliseconds readTimeout)
{
    mOpenTimer.setInterval(openTime);
    mReadTimeout = readTimeout;
}

// Starts or renews a sign-in and returns the port, or 0 when none of the tried ports can be
// listened on. A server that is already listening keeps its port but gets a new state and a full
// open time, so a callback from a page opened earlier no longer matches.
uint16_t PlrSignInServer::open()
{
    if (!mServer.isListening()) {
        // Tries PLR_SIGNIN_PORT_COUNT consecutive ports from mFirstPort and stops at the first
        // that listens.
        for (int i = 0; i < PLR_SIGNIN_PORT_COUNT && !mServer.isListening(); ++i) {
            const auto port = static_cast<uint16_t>(mFirstPort + i);
            // The loopback address only: the callback comes from this machine's browser.
            if (mServer.listen(QHostAddress::LocalHost, port))
                XLOGI(XLOG_MOD_PLR, "Server started successfully on port {}", port);
            else
                XLOGI(XLOG_MOD_PLR, "Failed to start server on port {}", port);
        }
        if (!mServer.isListening())
            return 0;
    }
    // The state only the page opened for this sign-in learns.
    std::array<quint32, 4> random {};
    // Four 32-bit values from the system's generator make 16 bytes, written as 32 hex digits. Hex
    // digits need no escaping inside the callback URL.
    QRandomGenerator::system()->fillRange(random.data(), random.size());
    mState = QByteArray(reinterpret_cast<const char*>(random.data()), sizeof(random)).toHex().toStdString();
    mOpenTimer.start();
    return mServer.serverPort();
}

// Ends the sign-in, whether through the timer, a finished callback or the destructor. Calling it
// again does no harm. Clearing mState makes hasState refuse any callback until the next open().
void PlrSignInServer::close()
{
    mOpenTimer.stop();
    mState.clear();
    if (mServer.isListening()) {
        XLOGI(XLOG_MOD_PLR, "Sign-in server on port {} closed", mServer.serverPort());
        mServer.close();
    }
    // Connections still sending belong to the sign-in that ended.
    const QList<QTcpSocket*> pending = mPending.keys();
    // Works on a copy of the keys because drop removes entries from mPending during the loop.
    for (QTcpSocket* socket : pending)
        drop(socket);
}

void PlrSignInServer::onNewConnection()
{
    // One signal may stand for several waiting connections, so the loop takes them until none is
    // left.
    while (QTcpSocket* socket = mServer.nextPendingConnection()) {
        // The socket would otherwise be a child of mServer; now it belongs to this object. An
        // entry in mPending means that its request has not been answered yet.
        socket->setParent(this);
        mPending.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { mPending.remove(socket); });
        // The receiver is the socket itself, so this connection survives socket->disconnect(this)
        // in answer and still frees the socket once the reply is sent and the connection ends.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Counts from the accept and is not restarted by arriving bytes, so a sender that trickles
        // data is cut off too. With the socket as context, the timer's call is dropped if the
        // socket is deleted first.
        QTimer::singleShot(mReadTimeout, socket, [this, socket] {
            if (mPending.contains(socket)) {
                XLOG_THIN(
                    XLOG_MOD_PLR, XLOG_LEVEL_W, "Sign-in server: a request did not arrive in time, closed");
                drop(socket);
            }
        });
        // Bytes that came with the connection.
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

// Ends a connection without a reply. Disconnecting from this object comes before abort, so that
// the signals abort raises do not come back here. The deletion is deferred because drop can run
// inside a handler of the same socket.
void PlrSignInServer::drop(QTcpSocket* socket)
{
    mPending.remove(socket);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void PlrSignInServer::onReadyRead(QTcpSocket* socket)
{
    auto it = mPending.find(socket);
    if (it == mPending.end())
        return; // answered already: later bytes are ignored
    // One byte beyond the limit tells a request that is too large.
    it->append(socket->read(PLR_SIGNIN_MAX_REQUEST + 1 - it->size()));
    PlrSignInRequest request;
    const PlrSignInRead read = plrSignInReadRequest(*it, request);
    if (read == PlrSignInRead::Incomplete && it->size() <= PLR_SIGNIN_MAX_REQUEST)
        return;
    if (read != PlrSignInRead::Complete) {
        XLOG_THIN(XLOG_MOD_PLR, XLOG_LEVEL_W, "Sign-in server: {} ({} bytes), closed without a reply",
            read == PlrSignInRead::Malformed ? "not a request" : "request too large", it->size());
        drop(socket);
        return;
    }
    // The entry goes before answer runs: answer may call close(), which aborts what is still
    // pending and would cut off this reply. It also makes later bytes from this socket be ignored.
    mPending.erase(it);
    answer(socket, request);
}

void PlrSignInServer::answer(QTcpSocket* socket, const PlrSignInRequest& request)
{
    const PlrSignInAnswer a = plrSignInAnswer(request, mState);
    // The reply is only queued here; disconnectFromHost closes after the queued bytes are written,
    // where abort would discard them.
    socket->write(a.okReply ? plrSignInOkReply() : plrSignInFallbackReply());
    socket->disconnect(this);
    socket->disconnectFromHost();
    // The server is closed before the code is announced, so receivers of codeReceived find this
    // sign-in ended. Emitting comes last, so no member is used after a receiver has run. A
    // finished callback without a code ends the sign-in silently.
    if (a.finished) {
        close();
        if (!a.code.isEmpty())
            emit codeReceived(a.code);
    }
}

namespace {

// Whether the request target's query (from queryAt, its "?"; -1 for none)
// carries the open sign-in's state.
bool hasState(const QByteArray& target, int queryAt, const std::string& state)
{
    // An absent query item reads as empty text, which would equal an empty state. Without this
    // test, a callback would match while no sign-in is open.
    if (state.empty() || queryAt < 0)
        return false;
    const QUrlQuery query(QString::fromUtf8(target.mid(queryAt + 1)));
    return query.queryItemValue(PLR_SIGNIN_STATE_ITEM, QUrl::FullyDecoded).toStdString() == state;
}

} // namespace

// Decides the reply without touching the server. OPTIONS is the browser's preflight before a
// cross-origin POST: it gets the OK reply, needs no state and leaves the sign-in open. A POST must
// carry the state. Other methods and paths change nothing in the answer, and the caller picks the
// fallback reply from okReply.
PlrSignInAnswer plrSignInAnswer(const PlrSignInRequest& request, const std::string& state)
{
    // The query holds the sign-in's state: method and path only are logged
    // (the body carries the authorization code). Any local process may send
    // requests as fast as it likes: the lines of each kind are thinned.
    const int queryAt = request.path.indexOf('?');
    const QByteArray path = queryAt < 0 ? request.path : request.path.left(queryAt);
    XLOG_THIN(XLOG_MOD_PLR, XLOG_LEVEL_I, "Sign-in server: {} {}", logText(request.method), logText(path));
    const bool callback = path == PLR_SIGNIN_CALLBACK_PATH;
    PlrSignInAnswer a;
    if (callback && request.method == "OPTIONS") {
        a.okReply = true;
    } else if (callback && request.method == "POST" && !hasState(request.path, queryAt, state)) {
        XLOG_THIN(
            XLOG_MOD_PLR, XLOG_LEVEL_W, "Sign-in server: a callback without this sign-in's state, not taken");
    } else if (callback && request.method == "POST") {
        boost::system::error_code ec;
        const boost::json::value doc = xjsonParse(
            std::string_view(request.body.constData(), static_cast<size_t>(request.body.size())), ec);
        if (ec || !doc.is_object()) {
            XLOG_THIN(XLOG_MOD_PLR, XLOG_LEVEL_E, "Failed to parse login callback. exc {}",
                ec ? ec.message() : "not an object");
        } else {
            const boost::json::value* value = doc.get_object().if_contains("code");
            if (value && value->is_string())
                a.code = QString::fromStdString(std::string(value->get_string()));
            else
                XLOGW(XLOG_MOD_PLR, "Sign-in server: the callback has no code");
            // Set for any JSON object, with or without a code. A body that does not parse leaves
            // it alone, so the page may post again until the open time runs out, although it gets
            // the OK reply too.
            a.finished = true;
        }
        a.okReply = true;
    }
    return a;
}

// ---- the player's sign-in ----------------------------------------------------------------------------

PlrSignInServer* plrSignInServer() { return gServer; }

void plrSignInSetForTest(
    uint16_t firstPort, std::chrono::milliseconds openTime, std::chrono::milliseconds readTimeout)
{
    gTest = { firstPort, openTime, readTimeout };
    // The first port is given to the constructor, so an existing server must go; the next
    // plrSignInStart creates one with the new settings.
    delete gServer;
}

namespace {

void requestTokens(const QString& code)
{
    const PlrMomentsSettings s = plrMomentsSettings();
    cldGetOauthTokenAsync(s.ssoHost, code.toStdString(), s.clientId, s.clientSecret, true,
        [](int error, const std::string& body) {
            // The reply is handled on the GUI thread. The closure holds its own copy of the body,
            // as the reference need not outlive this callback.
            engHost().runOnGui(true, [error, body] { plrOnSignInTokenReply(error, body); });
        });
}

} // namespace

// Opens the server first and the browser second, since the page's address contains the port and
// state that open() yields. From there the flow continues by signals: the callback's code goes to
// requestTokens, and its reply to plrOnSignInTokenReply. Calling this again during an open sign-in
// reuses the server and renews the state.
void plrSignInStart()
{
    const PlrMomentsSettings settings = plrMomentsSettings();
    if (settings.signInPageUrl.isEmpty()) {
        XLOGI(XLOG_MOD_PLR, "{}: no sign-in page", __func__);
        return;
    }
    if (!gServer) {
        QObject* parent = engHost().mainWindow();
        if (!parent)
            parent = QCoreApplication::instance();
        gServer = new PlrSignInServer(parent, gTest.firstPort);
        gServer->setTimesForTest(gTest.openTime, gTest.readTimeout);
        QObject::connect(gServer, &PlrSignInServer::codeReceived, gServer, requestTokens);
    }
    const uint16_t port = gServer->open();
    if (port == 0) {
        XLOGE(XLOG_MOD_PLR, "{}: no free port for the sign-in server", __func__);
        delete gServer;
        return;
    }
    PlrSignInStateFields fields;
    fields.port = port;
    fields.callbackState = gServer->state();
    fields.guid = confGetString("kbo.guid");
    fields.versionMachineId = confGetString("kbo.version_machine_id");
    fields.machineId = confGetString("kbo.machine_id");
    fields.cloudHost = confGetString("kbo.kestrabox_cloud_url");
    fields.package = engHost().foregroundPackage();
    fields.instance = engHost().instanceName();
    // Two states are nested here: the page's own "state" parameter carries the whole pair text,
    // and the callback URL inside it carries the server's state. The text contains "|", "?" and
    // "=", so it is encoded as one value. "&" requires that the configured URL already has a
    // query.
    const std::string address
        = settings.signInPageUrl.toStdString() + "&state=" + utlUrlEncode(plrSignInStateText(fields));
    // The user is sent to the browser once it opened the page; without a
    // browser the page's address, as the browser would have got it, is
    // offered instead, for a browser the user starts (the server waits for
    // the callback all the same).
    plrOpenInHostBrowser(address, "signinToZinTra", [address](bool opened) {
        if (opened)
            engMainShowCheckBrowserDialog();
        else
            engMainShowNoBrowserDialog(QString::fromStdString(plrHostBrowserAddress(address)));
    });
}

// Checks the entire reply before storing anything, so a malformed or refused one leaves the stored
// tokens as they were.
void plrOnSignInTokenReply(int error, const std::string& body)
{
    if (error != 0) {
        XLOGW(XLOG_MOD_PLR, "{}: the token request failed ({})", __func__, error);
        return;
    }
    boost::system::error_code ec;
    const boost::json::value doc = xjsonParse(body, ec);
    static const boost::json::object kNoObject;
    // A reply that is no object is read as the static empty one, so the lookups below give null
    // and the reason is worked out in one place. The static object also gives the reference
    // something lasting to bind to.
    const boost::json::object& reply = !ec && doc.is_object() ? doc.get_object() : kNoObject;
    const boost::json::value* success = reply.if_contains("success");
    const boost::json::value* token = reply.if_contains("token");
    const boost::json::value* refresh = reply.if_contains("refresh_token");
    std::string why;
    if (ec)
        why = ec.message();
    else if (!doc.is_object())
        why = "not an object";
    else if (success && !success->is_bool())
        why = "\"success\" is not a boolean";
    else if (token && !token->is_string())
        why = "\"token\" is not a text";
    else if (refresh && !refresh->is_string())
        why = "\"refresh_token\" is not a text";
    if (!why.empty()) {
        XLOGE(XLOG_MOD_PLR, "Failed to parse zintra token. exc {}", why);
        return;
    }
    // An absent "success" counts as a refusal. get_bool is valid here because a value of another
    // type has already returned above.
    if (!success || !success->get_bool()) {
        XLOGW(XLOG_MOD_PLR, "{}: the account service refused the sign-in", __func__);
        return;
    }
    // The tokens live in the configuration file (mode 0600), where the
    // product's other processes read them.
    confSetString("kbo.refresh_token", refresh ? std::string(refresh->get_string()) : std::string());
    confSetString("kbo.token", token ? std::string(token->get_string()) : std::string());
    // The commit has to come before the other instances are told to reload, or they would read the
    // old tokens. A failed commit is logged and the remaining steps still run.
    if (confCommit() != 0)
        XLOGE(XLOG_MOD_PLR, "{}: the tokens could not be stored", __func__);
    XLOGI(XLOG_MOD_PLR, "{}: signed in", __func__);
    // The other running instances read the new tokens.
    if (!engHost().reloadConfInAllInstances())
        XLOGD(XLOG_MOD_PLR, "{}: the other instances are not told", __func__);
    engHost().videoAccountSignedIn();
    engMainShowSigninSuccessfulDialog();
}

// True only for an exact package and activity pair from the table, and only while there is no
// Google login. "com.android.vending" with its AssetBrowserActivity gives true for an empty login
// list, but false with one login or with an activity that is not listed.
bool plrTroubleSigningInBtnRequired(
    const std::string& package, const std::string& activity, const std::vector<std::string>& googleLogins)
{
    static const std::array<std::pair<const char*, const char*>, 5> kScreens { {
        { "com.android.vending", "com.android.vending.AssetBrowserActivity" },
        { "com.android.vending",
            "com.google.android.finsky.unauthenticated.activity.UnauthenticatedMainActivity" },
        { "com.google.android.gms", "com.google.android.gms.auth.uiflows.addaccount.PreAddAccountActivity" },
        { "com.google.android.gms", "com.google.android.gms.auth.uiflows.minutemaid.MinuteMaidActivity" },
        { "com.google.android.gms", "com.google.android.gms.setupservices.GoogleServicesActivity" },
    } };
    if (!googleLogins.empty())
        return false;
    for (const auto& [p, a] : kScreens)
        if (package == p && activity == a)
            return true;
    return false;
}
