#pragma once
// The browser sign-in of the moments account: a small HTTP server on the
// loopback address receives the authorization code that the service's
// sign-in page posts back, and the player exchanges it for tokens.
//
//   plrSignInStart();   // PlrBackend::signinToZinTra: listen, open the page
//   ... the page posts {"code": ...} to the callback address of the state,
//       http://localhost:PORT/moments/login_clbk?state=STATE
//   ... the token request's reply, on the GUI thread: plrOnSignInTokenReply
//
// The server listens only while a sign-in the player started is open: from
// plrSignInStart until the callback brings a JSON body, or until
// PLR_SIGNIN_OPEN_TIME passes. Each sign-in has a fresh random STATE that
// only the page the player opened knows: any page the user visits meanwhile
// can post to the loopback port, and a callback without the state is not
// taken. The server listens on 127.0.0.1 only, reads each connection's
// request whole (at most PLR_SIGNIN_MAX_REQUEST bytes, within
// PLR_SIGNIN_READ_TIMEOUT), and logs only a request's method and path
// (without its query). Everything here runs on the GUI thread.

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class QTcpSocket;

inline constexpr uint16_t PLR_SIGNIN_FIRST_PORT = 8080;
inline constexpr int PLR_SIGNIN_PORT_COUNT = 10; // 8080 to 8089
inline constexpr int PLR_SIGNIN_MAX_REQUEST = 64 * 1024;
// How long one connection may take to send its request.
inline constexpr std::chrono::milliseconds PLR_SIGNIN_READ_TIMEOUT { 10000 };
// How long a sign-in waits for the page's callback.
inline constexpr std::chrono::milliseconds PLR_SIGNIN_OPEN_TIME { 15 * 60 * 1000 };
inline constexpr char PLR_SIGNIN_CALLBACK_PATH[] = "/moments/login_clbk";
// The callback address's query item that carries the sign-in's state back.
inline constexpr char PLR_SIGNIN_STATE_ITEM[] = "state";

// What the state text tells the sign-in page.
struct PlrSignInStateFields {
    uint16_t port = 0; // of the callback address
    std::string callbackState; // the sign-in's state, in the callback address's query
    std::string guid;
    std::string versionMachineId;
    std::string machineId;
    std::string package; // the app in front
    std::string instance;
    std::string cloudHost;
};
// The state before percent-encoding: "name|value" items joined by "||", in
// the order the page reads them.
std::string plrSignInStateText(const PlrSignInStateFields& fields);

// The reply to the callback and its preflight, and to anything else.
QByteArray plrSignInOkReply();
QByteArray plrSignInFallbackReply();

// One HTTP request read from a connection's bytes.
struct PlrSignInRequest {
    QByteArray method;
    QByteArray path;
    QByteArray body;
};
enum class PlrSignInRead {
    Incomplete, // more bytes are needed
    Complete, // request filled in
    Malformed, // no request line of method and path, or a bad length: closed without a reply
};
// The head ends at the first CRLF CRLF; the body is "Content-Length" bytes
// after it (without that header, the bytes that came with the head). The
// request line is split at single blanks.
PlrSignInRead plrSignInReadRequest(const QByteArray& bytes, PlrSignInRequest& out);

// What the server does with a whole request while the sign-in of state is
// open (see PlrSignInServer): the reply (the OK reply, else the fallback
// reply), whether the sign-in ends, and the code the callback brought
// (empty when it brought none). The request is logged as the server logs it.
struct PlrSignInAnswer {
    bool okReply = false;
    bool finished = false;
    QString code;
};
PlrSignInAnswer plrSignInAnswer(const PlrSignInRequest& request, const std::string& state);

// The callback server. open() starts a sign-in (keeping the port of one
// still open); the code of its callback comes out as codeReceived.
//
// OPTIONS on the callback path gets the OK reply (a preflight carries
// nothing); a POST there is this sign-in's callback only when its query's
// "state" is the sign-in's state, else it gets the fallback reply, is logged
// and the sign-in stays open; anything else gets the fallback reply.
class PlrSignInServer : public QObject {
    Q_OBJECT
public:
    explicit PlrSignInServer(QObject* parent = nullptr, uint16_t firstPort = PLR_SIGNIN_FIRST_PORT);
    ~PlrSignInServer() override;

    // Listens on the first free port of the range, or keeps the port it
    // listens on, (re)starts the time the sign-in stays open and makes the
    // sign-in's state anew (a state given out before is no longer taken).
    // The port, or 0 when every port is taken (each refusal logged).
    uint16_t open();
    // Ends the sign-in: stops listening and drops the connections still
    // sending.
    void close();
    bool isOpen() const { return mServer.isListening(); }
    uint16_t port() const { return mServer.isListening() ? mServer.serverPort() : 0; }
    // The open sign-in's state (32 hexadecimal digits of a system random
    // source); empty while none is open.
    const std::string& state() const { return mState; }

    void setTimesForTest(std::chrono::milliseconds openTime, std::chrono::milliseconds readTimeout);

signals:
    // A callback brought a JSON object with a string "code".
    void codeReceived(const QString& code);

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const PlrSignInRequest& request);
    void drop(QTcpSocket* socket);

    QTcpServer mServer;
    QTimer mOpenTimer;
    uint16_t mFirstPort;
    std::chrono::milliseconds mReadTimeout = PLR_SIGNIN_READ_TIMEOUT;
    QHash<QTcpSocket*, QByteArray> mPending; // connections still sending, and what came so far
    std::string mState;
};

// Starts a sign-in (PlrBackend::signinToZinTra): nothing without a sign-in
// page; else the server listens and the page goes to the browser with the
// state; once the browser opened it the main window shows
// "fShowCheckBrowserDialog", and when no browser could, "fShowNoBrowserDialog"
// with the page's address as the browser gets it (plrHostBrowserAddress). A
// sign-in already open keeps its port and opens the page again, with a new
// state.
void plrSignInStart();
// The token request's reply, on the GUI thread: a reply with "success"
// true stores "token" and "refresh_token" (committed), tells the other
// instances, hands over to the media gallery (flags, channel handle, user
// info, portal list) and shows "fShowSigninSuccessfulDialog"; anything else stores
// nothing (a reply that is no JSON object or has members of the wrong type
// is logged, without its text).
void plrOnSignInTokenReply(int error, const std::string& body);
// The process's server while one exists.
PlrSignInServer* plrSignInServer();

// Whether the "Trouble signing in?" button shows: one of the guest's Google
// sign-in screens is in front and the guest has no Google account.
bool plrTroubleSigningInBtnRequired(
    const std::string& package, const std::string& activity, const std::vector<std::string>& googleLogins);

// Tests move the port range and shorten the times of the next server made.
void plrSignInSetForTest(uint16_t firstPort, std::chrono::milliseconds openTime,
    std::chrono::milliseconds readTimeout = PLR_SIGNIN_READ_TIMEOUT);
