#include "cloudfixture/CloudFixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include <boost/json.hpp>
#include <brotli/encode.h>
#include <cryptopp/aes.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>
#include <cryptopp/sha.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>

#include "xpl/Xlog.h"

namespace {

// The header by which the cloud client's test route names a request's
// original scheme, host and port.
constexpr char kRouteHeader[] = "x-kbo-test-route";

// HTTP header names are case-insensitive, so "Content-Length" and "content-length" must match.
bool equalsNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

// Compresses in one call; windowBits picks the wrapper around the data. Gives an empty string if
// zlib cannot start.
std::string zlibCode(const std::string& data, int windowBits)
{
    z_stream s {};
    if (deflateInit2(&s, Z_BEST_SPEED, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // deflateBound is asked after deflateInit2, so it covers the worst case for the chosen
    // wrapper. With that much room a single Z_FINISH call completes the stream, and total_out then
    // gives the real length.
    std::string out(deflateBound(&s, data.size()) + 32, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// The status line carries a phrase after the number; a code not listed here, such as 418, goes out
// with "Status".
const char* reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// The environment variable wins if it is set and not empty; otherwise the directory fixed at build
// time is used.
std::string certDir()
{
    if (const char* dir = std::getenv("KBO_CLOUDFIXTURE_CERTS"); dir && *dir)
        return dir;
    return KBO_CLOUDFIXTURE_CERTS;
}

} // namespace

// Adding 16 to the window bits makes zlib write a gzip header and trailer: 15 + 16 = 31 is gzip
// with the largest window.
std::string cloudGzip(const std::string& data) { return zlibCode(data, 15 + 16); }

// HTTP's "deflate" coding means the zlib format, which plain 15 selects, not a bare deflate
// stream.
std::string cloudDeflate(const std::string& data) { return zlibCode(data, 15); }

std::string cloudBrotli(const std::string& data)
{
    size_t size = BrotliEncoderMaxCompressedSize(data.size());
    std::string out(size ? size : data.size() + 1024, '\0');
    // size goes in as the room in the buffer and comes back as the number of bytes written, hence
    // the resize afterwards.
    if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
            reinterpret_cast<const uint8_t*>(data.data()), &size, reinterpret_cast<uint8_t*>(out.data())))
        return {};
    out.resize(size);
    return out;
}

// Encrypts with AES-256 in CBC mode under the SHA-256 of the passphrase and gives base64 of the IV
// followed by the ciphertext. The IV is random, so sealing the same text twice gives different
// strings. A 5-byte text pads to one block of 16, makes 32 bytes with the IV, and comes out as 44
// characters.
std::string cloudSeal(const std::string& plain, const std::string& passphrase)
{
    using namespace CryptoPP;
    SecByteBlock key(SHA256::DIGESTSIZE);
    SHA256().CalculateDigest(key, reinterpret_cast<const byte*>(passphrase.data()), passphrase.size());
    byte iv[AES::BLOCKSIZE];
    AutoSeededRandomPool().GenerateBlock(iv, sizeof iv);
    CBC_Mode<AES>::Encryption cipher(key, key.size(), iv);
    // The sealed bytes start with the IV, which a reader needs for decryption; the StringSink
    // below appends the ciphertext after it.
    std::string sealed(reinterpret_cast<const char*>(iv), sizeof iv);
    StringSource(plain, true, new StreamTransformationFilter(cipher, new StringSink(sealed)));
    std::string out;
    // The false turns off line breaks, so the result can stand inside a JSON string.
    StringSource(sealed, true, new Base64Encoder(new StringSink(out), false));
    return out;
}

// The first header of that name wins. An absent header and an empty one both give an empty string;
// hasHeader() tells them apart.
std::string CloudRequest::header(const std::string& name) const
{
    for (const auto& [k, v] : headers)
        if (equalsNoCase(k, name))
            return v;
    return {};
}

bool CloudRequest::hasHeader(const std::string& name) const
{
    return std::any_of(
        headers.begin(), headers.end(), [&](const auto& h) { return equalsNoCase(h.first, name); });
}

namespace {

// The parts of a multipart/form-data body: name and data of each.
CloudFields multipartFields(const std::string& body, const std::string& boundary)
{
    CloudFields out;
    const std::string delimiter = "--" + boundary;
    // Each turn starts with at on a delimiter. In "--B", a head with name="a", a blank line, "1",
    // then "--B--", the first turn yields a = 1 and the second sees the "--" after the delimiter
    // and stops.
    size_t at = body.find(delimiter);
    while (at != std::string::npos) {
        at += delimiter.size();
        if (body.compare(at, 2, "--") == 0)
            break;
        const size_t headEnd = body.find("\r\n\r\n", at);
        const size_t next = body.find("\r\n" + delimiter, headEnd);
        // A part without the end of its head or without a following delimiter is dropped, and the
        // parts found before it are kept.
        if (headEnd == std::string::npos || next == std::string::npos)
            break;
        const std::string head = body.substr(at, headEnd - at);
        std::string name;
        // The 6 is the length of name=" including its quote. A part without a name is still
        // listed, under an empty one.
        if (const size_t n = head.find("name=\""); n != std::string::npos)
            name = head.substr(n + 6, head.find('"', n + 6) - n - 6);
        out.emplace_back(name, body.substr(headEnd + 4, next - headEnd - 4));
        // Skips the CRLF before the next delimiter, which belongs to the delimiter and not to the
        // data.
        at = next + 2;
    }
    return out;
}

} // namespace

// Gives the raw header lines of the first part with this name, for checks on things fields()
// drops, such as a part's content type. Empty if the request has no boundary or no such part. The
// boundary is taken as everything after "boundary=", as in fields().
std::string CloudRequest::partHeaders(const std::string& name) const
{
    const std::string type = header("content-type");
    const size_t b = type.find("boundary=");
    if (b == std::string::npos)
        return {};
    const std::string delimiter = "--" + type.substr(b + 9);
    for (size_t at = body.find(delimiter); at != std::string::npos; at = body.find(delimiter, at + 1)) {
        const size_t headEnd = body.find("\r\n\r\n", at);
        if (headEnd == std::string::npos)
            break;
        // The extra 2 steps over the CRLF that ends the delimiter's line.
        const std::string head = body.substr(at + delimiter.size() + 2, headEnd - at - delimiter.size() - 2);
        if (head.find("name=\"" + name + "\"") != std::string::npos)
            return head;
    }
    return {};
}

// Decodes a multipart body by its parts and other text as a URL-encoded form. With an empty body
// the query is decoded instead, so a GET's parameters are read the same way as a POST's. Order and
// repeated names are kept.
CloudFields CloudRequest::fields() const
{
    const std::string type = header("content-type");
    if (type.rfind("multipart/form-data", 0) == 0 && type.find("boundary=") != std::string::npos)
        return multipartFields(body, type.substr(type.find("boundary=") + 9));
    const std::string& text = body.empty() ? query : body;
    CloudFields out;
    // '+' is a space in form bodies; QUrlQuery leaves it as it is.
    QString form = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
    // Must come before the percent-decoding, so that an encoded plus survives: "a+b%2Bc" becomes
    // "a b+c".
    form.replace('+', ' ');
    for (const auto& [k, v] : QUrlQuery(form).queryItems(QUrl::FullyDecoded))
        out.emplace_back(k.toStdString(), v.toStdString());
    return out;
}

// What the fixture and its server thread share, held by shared_ptr on both sides.
struct CloudFixture::State {
    // Guards the reply maps, the static root, the log path, the requests and hangUps. The ports
    // and the thread pointer are read without it, as they are set before the constructor returns.
    mutable std::mutex mutex;
    mutable std::condition_variable logged;
    // Replies are handed to the server's thread shared, not copied: a test
    // may serve bodies of many megabytes, many times over.
    using Reply = std::shared_ptr<const CloudReply>;
    // Fixed replies. In this map and the two below, a key is either a full URL without its query
    // or a bare path.
    std::map<std::string, Reply> replies;
    // Replies that hold from a given request number on, in the order they were added.
    std::map<std::string, std::vector<std::pair<uint64_t, Reply>>> versions;
    // Replies given out one after another. The list is not empty: setReplySequence() erases the
    // key instead of storing an empty script, and replyFor() relies on that when it subtracts 1
    // from the size.
    struct Script {
        std::vector<Reply> replies;
        size_t next = 0;
    };
    std::map<std::string, Script> scripts;
    std::string staticRoot;
    std::string logFile;
    std::vector<CloudRequest> requests;
    // 0 until the port listens, which is what ok() tests.
    int httpPort = 0;
    int httpsPort = 0;
    QThread* thread = nullptr;
    // Each server's closing of the connections it left hanging (queued to
    // the fixture's thread); registered while the servers live.
    std::vector<std::function<void()>> hangUps;

    // Adds the request to the record, writes it as one JSON line if a log file is set, and wakes
    // waitForRequests().
    void record(const CloudRequest& r)
    {
        std::lock_guard lock(mutex);
        requests.push_back(r);
        if (!logFile.empty()) {
            boost::json::object line { { "method", r.method }, { "url", r.url }, { "tls", r.tls } };
            boost::json::array headers;
            for (const auto& [k, v] : r.headers)
                headers.push_back(boost::json::array { k.c_str(), v.c_str() });
            line["headers"] = std::move(headers);
            line["body"] = r.body;
            std::ofstream(logFile, std::ios::app) << boost::json::serialize(line) << '\n';
        }
        logged.notify_all();
    }

    // The reply for a request, null for none.
    Reply replyFor(const CloudRequest& r)
    {
        // The lock also makes taking a script's next reply one step, so two requests cannot be
        // given the same turn.
        std::lock_guard lock(mutex);
        // Looks in scripts, then numbered versions, then fixed replies, then static files. Within
        // each of the maps the full URL goes before the path, but the kind of reply counts first:
        // a script under the path beats a fixed reply under the full URL.
        const std::string full = r.url.substr(0, r.url.find('?'));
        const std::string seq = r.header("X-Kbo-Test-Seq");
        for (const std::string& key : { full, r.path }) {
            auto it = scripts.find(key);
            if (it == scripts.end())
                continue;
            Script& script = it->second;
            // The last reply repeats once the script is used up. With two replies, next runs 0, 1,
            // 2 and the picks are the first, the second, and then min(2, 1) = 1, the second again.
            Reply out = script.replies[std::min(script.next, script.replies.size() - 1)];
            if (script.next < script.replies.size())
                ++script.next;
            return out;
        }
        for (const std::string& key : { full, r.path }) {
            auto v = versions.find(key);
            // A request without a sequence number cannot be placed among the versions and goes on
            // to the fixed replies.
            if (v == versions.end() || seq.empty())
                continue;
            const uint64_t n = std::stoull(seq);
            // Goes backwards so that the version added last wins among those that apply. With
            // versions from 3 and then from 8, request 9 gets the second, request 5 the first, and
            // request 2 falls through to the fixed replies.
            for (auto it = v->second.rbegin(); it != v->second.rend(); ++it) {
                if (it->first <= n)
                    return it->second;
            }
        }
        for (const std::string& key : { full, r.path }) {
            if (auto it = replies.find(key); it != replies.end())
                return it->second;
        }
        // Files answer GET requests only, and a path containing ".." is refused because it is
        // appended to the root as it stands.
        if (staticRoot.empty() || r.method != "GET" || r.path.find("..") != std::string::npos)
            return nullptr;
        QFile file(QString::fromStdString(staticRoot + r.path));
        if (QFileInfo(file).isFile() && file.open(QIODevice::ReadOnly))
            return std::make_shared<const CloudReply>(CloudReply::of(file.readAll().toStdString()));
        return nullptr;
    }
};

namespace {

// One listening port, plain or TLS. It is created, used and destroyed on the fixture's thread, so
// its sockets and hung_ need no lock.
class FixtureServer : public QTcpServer {
public:
    FixtureServer(std::shared_ptr<CloudFixture::State> state, bool tls, QObject* parent)
        : QTcpServer(parent)
        , state_(std::move(state))
        , tls_(tls)
    {
        if (tls_) {
            const std::string dir = certDir();
            QFile cert(QString::fromStdString(dir + "/server.pem"));
            QFile key(QString::fromStdString(dir + "/server.key"));
            // A missing certificate or key is logged and the port still opens, so ok() does not
            // report it. The key has to be RSA, and clients are not asked for a certificate.
            if (cert.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly)) {
                ssl_ = QSslConfiguration::defaultConfiguration();
                ssl_.setLocalCertificate(QSslCertificate(cert.readAll()));
                ssl_.setPrivateKey(QSslKey(key.readAll(), QSsl::Rsa));
                ssl_.setPeerVerifyMode(QSslSocket::VerifyNone);
            } else {
                XLOGE(XLOG_MOD_CLD, "local cloud: no certificate in {}", dir);
            }
        }
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket* s = nextPendingConnection())
                serve(s);
        });
        std::lock_guard lock(state_->mutex);
        state_->hangUps.push_back([this] {
            // Called from a test's thread with the state's mutex held. Queuing makes the closing
            // run on the server's own thread, where the sockets belong, and lets the caller go on
            // without waiting.
            QMetaObject::invokeMethod(
                this, [this] { closeHung(); }, Qt::QueuedConnection);
        });
    }

    // Closes every connection whose reply hangs or stalls: its request fails.
    void closeHung()
    {
        // The client may have hung up first; its socket is then deleted and the QPointer reads
        // null.
        for (const QPointer<QTcpSocket>& s : hung_) {
            if (s)
                s->disconnectFromHost();
        }
        hung_.clear();
    }

protected:
    // QTcpServer would make a plain socket, so for TLS an QSslSocket is made here and handed to
    // the same pending queue. From there on serve() treats both kinds alike. The configuration has
    // to be set before the handshake starts.
    void incomingConnection(qintptr fd) override
    {
        if (!tls_)
            return QTcpServer::incomingConnection(fd);
        auto* s = new QSslSocket(this);
        if (!s->setSocketDescriptor(fd)) {
            delete s;
            return;
        }
        s->setSslConfiguration(ssl_);
        s->startServerEncryption();
        addPendingConnection(s);
    }

private:
    // A piece of an answer still to go out, and what keeps its bytes.
    struct Piece {
        std::shared_ptr<const void> keep;
        const char* data = nullptr;
        qsizetype size = 0;
    };

    // One connection's state, shared by the handlers on its socket and by a delayed body's timer.
    struct Conn {
        QByteArray buffer;
        // Once set, no further request is taken from this connection; whatever else arrives stays
        // in the buffer.
        bool hung = false;
        // What is still to go out (the front piece from outAt on), handed to
        // the socket a little at a time as it drains: a body of many
        // megabytes is neither copied, encrypted nor buffered whole, and
        // stops going out when the client hangs up.
        std::deque<Piece> out;
        qsizetype outAt = 0;
    };

    // Connects the socket's signals: arriving bytes are gathered and as many whole requests as
    // they hold are answered, and drained bytes let more of the answer out. The handlers hold
    // conn, so it lives as long as the socket's connections do.
    void serve(QTcpSocket* s)
    {
        auto conn = std::make_shared<Conn>();
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QTcpSocket::readyRead, s, [this, s, conn] {
            conn->buffer += s->readAll();
            while (!conn->hung && take(s, conn)) { }
        });
        connect(s, &QIODevice::bytesWritten, s, [s, conn] { pump(s, *conn); });
        // pump() counts encrypted bytes as waiting too, so their leaving must also wake it, or a
        // TLS answer could stop halfway.
        if (auto* ssl = qobject_cast<QSslSocket*>(s))
            connect(ssl, &QSslSocket::encryptedBytesWritten, s, [s, conn] { pump(s, *conn); });
    }

    static void send(QTcpSocket* s, Conn& conn, Piece piece)
    {
        // An empty piece must not be queued: pump() would write 0 bytes, take that for a lost
        // connection and drop the rest.
        if (piece.size > 0)
            conn.out.push_back(std::move(piece));
        pump(s, conn);
    }

    static void pump(QTcpSocket* s, Conn& conn)
    {
        // 256 KiB, both the level below which more is written and the largest single write. Of a
        // 1,000,000-byte body the first 262,144 bytes go to the socket, and the next write waits
        // until the amount queued falls below that again.
        constexpr qint64 kAtOnce = 256 << 10;
        const auto queued = [s] {
            const auto* ssl = qobject_cast<const QSslSocket*>(s);
            return s->bytesToWrite() + (ssl ? ssl->encryptedBytesToWrite() : 0);
        };
        while (!conn.out.empty() && queued() < kAtOnce) {
            const Piece& front = conn.out.front();
            const qint64 n = s->write(front.data + conn.outAt, std::min(kAtOnce, front.size - conn.outAt));
            if (n <= 0) { // the connection is gone
                conn.out.clear();
                conn.outAt = 0;
                return;
            }
            conn.outAt += n;
            if (conn.outAt == front.size) {
                conn.out.pop_front();
                conn.outAt = 0;
            }
        }
    }

    // Takes one whole request from the buffer and answers it; false when
    // the buffer holds no whole request yet.
    bool take(QTcpSocket* s, const std::shared_ptr<Conn>& shared)
    {
        Conn& conn = *shared;
        // Nothing is consumed or recorded until the request is complete, so an incomplete one is
        // simply parsed again when more bytes arrive.
        const int end = conn.buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        const QList<QByteArray> lines = conn.buffer.left(end).split('\n');
        CloudRequest r;
        r.tls = tls_;
        // value() gives an empty string for a missing word, so a malformed request line leaves
        // method or target empty.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        r.method = first.value(0).toStdString();
        const std::string target = first.value(1).toStdString();
        std::string origin;
        size_t length = 0;
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const int colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            std::string name = line.left(colon).trimmed().toStdString();
            std::string value = line.mid(colon + 1).trimmed().toStdString();
            if (equalsNoCase(name, "content-length"))
                length = std::strtoull(value.c_str(), nullptr, 10);
            // The routing header sets the URL's origin and is left out of the recorded headers, so
            // the record shows the request as meant for its original host.
            if (equalsNoCase(name, kRouteHeader)) {
                origin = value;
                continue;
            }
            r.headers.emplace_back(std::move(name), std::move(value));
        }
        // With the head ending at 100 and a length of 20, the buffer must hold 124 bytes: the
        // head, its 4-byte blank line and the body.
        if (conn.buffer.size() < end + 4 + static_cast<qsizetype>(length))
            return false;
        r.body = conn.buffer.mid(end + 4, static_cast<int>(length)).toStdString();
        // Bytes after this request stay, as they may begin the next one on the same connection.
        conn.buffer.remove(0, end + 4 + static_cast<int>(length));
        const size_t q = target.find('?');
        r.path = target.substr(0, q);
        r.query = q == std::string::npos ? std::string() : target.substr(q + 1);
        // A request that was not routed gets the address it actually came to, so url is complete
        // either way.
        if (origin.empty())
            origin = (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(s->localPort());
        r.url = origin + target;
        // Recorded before it is answered, so a client that has its answer can count on the request
        // being in the record.
        state_->record(r);
        answer(s, shared, r);
        return true;
    }

    // Sends the matching reply, or an empty 404 if there is none. A hanging reply sends nothing
    // and keeps the connection open until closeHung(); a closing one hangs up without a byte. Both
    // have been recorded by then.
    void answer(QTcpSocket* s, const std::shared_ptr<Conn>& shared, const CloudRequest& r)
    {
        Conn& conn = *shared;
        CloudFixture::State::Reply found = state_->replyFor(r);
        if (!found)
            found = std::make_shared<const CloudReply>(CloudReply::of("", 404));
        const CloudReply& reply = *found;
        if (reply.hang) {
            conn.hung = true;
            hung_.emplace_back(s);
            return;
        }
        if (reply.close) {
            s->disconnectFromHost();
            return;
        }
        const std::string* body = &reply.body;
        std::string coded;
        std::string coding;
        QString codings = QString::fromStdString(reply.coding);
        // Codings are applied from left to right, each to the result of the one before: "gzip, br"
        // compresses with gzip and then brotli, and the header lists them in that order. An
        // unknown name is listed too but leaves the bytes as they are.
        for (const QString& c : codings.split(',', Qt::SkipEmptyParts)) {
            const QString name = c.trimmed();
            if (name == "gzip")
                coded = cloudGzip(*body);
            else if (name == "deflate")
                coded = cloudDeflate(*body);
            else if (name == "br")
                coded = cloudBrotli(*body);
            else
                coded = *body;
            body = &coded;
            coding += (coding.empty() ? "" : ", ") + name.toStdString();
        }
        int status = reply.status;
        // A redirect needs a 3xx status: 200 with a redirect goes out as 302, while an explicit
        // 307 stays.
        if (!reply.redirect.empty() && (status < 300 || status > 399))
            status = 302;
        std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
        // The length of the whole encoded body, even if less of it will be sent; a client
        // therefore goes on waiting for the rest of a stalled reply.
        head += "Content-Length: " + std::to_string(body->size()) + "\r\n";
        if (!coding.empty())
            head += "Content-Encoding: " + coding + "\r\n";
        if (!reply.redirect.empty())
            head += "Location: " + reply.redirect + "\r\n";
        for (const auto& [k, v] : reply.headers)
            head += k + ": " + v + "\r\n";
        head += "\r\n";
        // The text has to outlive this call, since a piece holds only a pointer into it and may
        // wait in the queue.
        auto heading = std::make_shared<const std::string>(std::move(head));
        send(s, conn, { heading, heading->data(), static_cast<qsizetype>(heading->size()) });
        // The body's bytes are the reply's own (or the coded copy's), kept
        // alive by the piece.
        std::shared_ptr<const std::string> kept = body == &reply.body
            ? std::shared_ptr<const std::string>(found, &reply.body)
            : std::make_shared<const std::string>(std::move(coded));
        // Only the first reply.sent bytes go out: for a body of 1000 with sent at 400, the client
        // is told 1000 and receives 400. For an uncoded body, kept points at the text but owns the
        // whole reply, so replacing or clearing replies meanwhile does not free it.
        const Piece piece { kept, kept->data(), static_cast<qsizetype>(std::min(kept->size(), reply.sent)) };
        // The head has already gone; only the body waits. The timer is tied to the socket, so it
        // does not fire once the socket is deleted.
        if (reply.bodyDelay.count() > 0)
            QTimer::singleShot(reply.bodyDelay, s, [s, shared, piece] { send(s, *shared, piece); });
        else
            send(s, conn, piece);
        // A cut-short reply counts as hung, so closeHung() can end it and no later request on this
        // connection is answered.
        if (reply.sent < kept->size()) {
            conn.hung = true;
            hung_.emplace_back(s);
        }
    }

    std::shared_ptr<CloudFixture::State> state_;
    bool tls_;
    QSslConfiguration ssl_;
    std::vector<QPointer<QTcpSocket>> hung_;
};

// Runs the event loop that both servers live on.
class FixtureThread : public QThread {
public:
    FixtureThread(std::shared_ptr<CloudFixture::State> state, int httpPort, int httpsPort)
        : state_(std::move(state))
        , httpPort_(httpPort)
        , httpsPort_(httpsPort)
    {
        setObjectName("CloudFixture");
    }
    // Fulfilled once both ports have been tried, whether or not they opened.
    std::promise<void> ready;

protected:
    void run() override
    {
        // Made inside run() so that the servers belong to this thread and are destroyed on it when
        // the loop ends.
        QObject root;
        auto* http = new FixtureServer(state_, false, &root);
        auto* https = new FixtureServer(state_, true, &root);
        // Port 0 lets the system pick a free one, so the real number is read back from the server.
        if (http->listen(QHostAddress::LocalHost, static_cast<quint16>(httpPort_)))
            state_->httpPort = http->serverPort();
        if (https->listen(QHostAddress::LocalHost, static_cast<quint16>(httpsPort_)))
            state_->httpsPort = https->serverPort();
        ready.set_value();
        exec();
        // The closures point at the servers, so they are removed under the lock before root
        // destroys those; a later closeHung() then finds nothing to call.
        std::lock_guard lock(state_->mutex);
        state_->hangUps.clear();
    }

private:
    std::shared_ptr<CloudFixture::State> state_;
    int httpPort_;
    int httpsPort_;
};

} // namespace

CloudFixture::CloudFixture(int httpPort, int httpsPort)
    : state_(std::make_shared<State>())
{
    // The server's thread runs an event loop, which needs the process's
    // application object.
    if (!QCoreApplication::instance()) {
        // Leaves the thread null and both ports 0: ok() is false and the destructor has nothing to
        // stop.
        XLOGE(XLOG_MOD_CLD, "local cloud: no application object: make one before the local cloud");
        return;
    }
    auto* thread = new FixtureThread(state_, httpPort, httpsPort);
    // The future is taken before the thread starts. Waiting on it means the ports are final when
    // the constructor returns, so they can be read without the lock.
    std::future<void> ready = thread->ready.get_future();
    state_->thread = thread;
    thread->start();
    ready.wait();
    if (!ok())
        XLOGE(XLOG_MOD_CLD, "local cloud: cannot listen on 127.0.0.1 (http {}, https {})", state_->httpPort,
            state_->httpsPort);
}

CloudFixture::~CloudFixture()
{
    if (!state_->thread)
        return;
    // quit() ends the event loop and wait() lets run() destroy its servers; deleting a thread that
    // is still running would abort the process.
    state_->thread->quit();
    state_->thread->wait();
    delete state_->thread;
}

bool CloudFixture::ok() const { return state_->httpPort > 0 && state_->httpsPort > 0; }

std::string CloudFixture::httpBase() const { return "http://127.0.0.1:" + std::to_string(state_->httpPort); }

std::string CloudFixture::httpsBase() const
{
    return "https://127.0.0.1:" + std::to_string(state_->httpsPort);
}

std::string CloudFixture::authorityFile() { return certDir() + "/ca.pem"; }

// Replaces the fixed reply for the key. An answer already under way holds the old reply and
// finishes with it.
void CloudFixture::setReply(const std::string& key, CloudReply reply)
{
    std::lock_guard lock(state_->mutex);
    state_->replies[key] = std::make_shared<const CloudReply>(std::move(reply));
}

// Adds a version instead of replacing one, so a request numbered below fromSeq still gets what
// held before, even if it arrives late.
void CloudFixture::setReplyFrom(const std::string& key, uint64_t fromSeq, CloudReply reply)
{
    std::lock_guard lock(state_->mutex);
    state_->versions[key].emplace_back(fromSeq, std::make_shared<const CloudReply>(std::move(reply)));
}

void CloudFixture::setReplySequence(const std::string& key, std::vector<CloudReply> replies)
{
    std::lock_guard lock(state_->mutex);
    // An empty list removes the script, and the key falls back to its versions and fixed replies.
    if (replies.empty()) {
        state_->scripts.erase(key);
        return;
    }
    State::Script& script = state_->scripts[key];
    // Starts the new script at its first reply, however far the old one had got.
    script = {};
    for (CloudReply& reply : replies)
        script.replies.push_back(std::make_shared<const CloudReply>(std::move(reply)));
}

// Returns once the closing is queued, which may be before the connections have ended.
void CloudFixture::closeHung()
{
    std::lock_guard lock(state_->mutex);
    for (const std::function<void()>& hangUp : state_->hangUps)
        hangUp();
}

// Drops the scripted, numbered and fixed replies; the static root and the record stay.
void CloudFixture::clearReplies()
{
    std::lock_guard lock(state_->mutex);
    state_->scripts.clear();
    state_->replies.clear();
    state_->versions.clear();
}

void CloudFixture::setStaticRoot(const std::string& root)
{
    std::lock_guard lock(state_->mutex);
    state_->staticRoot = root;
}

// An empty path turns the log off; otherwise lines are appended to what the file already holds.
void CloudFixture::setLogFile(const std::string& path)
{
    std::lock_guard lock(state_->mutex);
    state_->logFile = path;
}

// Reads replies.json and the files it names. Replies are gathered first and set only when all have
// been read, so a parse error or a missing file returns -1 and changes nothing; success returns 0.
int CloudFixture::loadFolder(const std::string& dir)
{
    try {
        std::ifstream in(dir + "/replies.json");
        if (!in)
            throw std::runtime_error("no replies.json");
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const boost::json::value doc = boost::json::parse(text);
        std::map<std::string, CloudReply> loaded;
        const auto readFile = [&dir](const std::string& name) {
            if (name.find("..") != std::string::npos)
                throw std::runtime_error("a file outside the folder: " + name);
            std::ifstream f(dir + "/" + name, std::ios::binary);
            if (!f)
                throw std::runtime_error("no body file " + name);
            return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        };
        // The ports can differ from run to run, so reply texts name the cloud by placeholders that
        // are filled in here. The 8 and 12 are the placeholders' own lengths.
        const auto withBases = [this](std::string text) {
            for (size_t at; (at = text.find("{{base}}")) != std::string::npos;)
                text.replace(at, 8, httpsBase());
            // Pages a web engine loads, which does not trust our authority.
            for (size_t at; (at = text.find("{{httpBase}}")) != std::string::npos;)
                text.replace(at, 12, httpBase());
            return text;
        };
        for (const auto& [key, v] : doc.as_object()) {
            const boost::json::object& o = v.as_object();
            CloudReply r;
            if (auto* p = o.if_contains("status"))
                r.status = static_cast<int>(p->as_int64());
            if (auto* p = o.if_contains("headers"))
                for (const auto& [k, hv] : p->as_object())
                    r.headers.emplace_back(std::string(k), std::string(hv.as_string()));
            if (auto* p = o.if_contains("body"))
                r.body = std::string(p->as_string());
            // A body file takes the place of a "body" given in the same entry.
            if (auto* p = o.if_contains("bodyFile"))
                r.body = readFile(std::string(p->as_string()));
            std::string sealKey;
            if (auto* p = o.if_contains("sealKey"))
                sealKey = std::string(p->as_string());
            // Replaces each sealed-file mark by that file's encrypted content. The result is
            // base64, which has no braces, so it cannot form a new mark and the loop ends.
            for (size_t at; (at = r.body.find("{{sealed:")) != std::string::npos;) {
                const size_t end = r.body.find("}}", at);
                if (end == std::string::npos || sealKey.empty())
                    throw std::runtime_error(std::string(key) + ": a sealed file needs \"}}\" and a sealKey");
                // The 9 is the length of "{{sealed:". For "{{sealed:a.json}}" at 0, end is 15, the
                // name is the 6 characters from 9 on, and 17 characters are replaced.
                const std::string name = r.body.substr(at + 9, end - at - 9);
                // The file's own placeholders are filled in before sealing, as they can no longer
                // be found once encrypted.
                r.body.replace(at, end + 2 - at, cloudSeal(withBases(readFile(name)), sealKey));
            }
            r.body = withBases(std::move(r.body));
            if (auto* p = o.if_contains("coding"))
                r.coding = std::string(p->as_string());
            if (auto* p = o.if_contains("redirect"))
                r.redirect = std::string(p->as_string());
            if (auto* p = o.if_contains("hang"))
                r.hang = p->as_bool();
            if (auto* p = o.if_contains("close"))
                r.close = p->as_bool();
            loaded[std::string(key)] = std::move(r);
        }
        // These become fixed replies, so a script or a matching version for the same key still
        // goes first.
        for (auto& [key, r] : loaded)
            setReply(key, std::move(r));
        if (QFileInfo(QString::fromStdString(dir + "/static")).isDir())
            setStaticRoot(dir + "/static");
        XLOGI(XLOG_MOD_CLD, "local cloud: {} replies from {}", loaded.size(), dir);
        return 0;
    } catch (const std::exception& e) {
        XLOGE(XLOG_MOD_CLD, "local cloud: cannot use the reply folder {}: {}", dir, e.what());
        return -1;
    }
}

// Returns a copy, so the caller can go through it while further requests are recorded.
std::vector<CloudRequest> CloudFixture::requests() const
{
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

// n counts the requests since the last clearRequests(), not since this call; if enough are already
// recorded it returns at once. False means the time ran out.
bool CloudFixture::waitForRequests(size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(state_->mutex);
    return state_->logged.wait_for(lock, timeout, [&] { return state_->requests.size() >= n; });
}

void CloudFixture::clearRequests()
{
    std::lock_guard lock(state_->mutex);
    state_->requests.clear();
}
