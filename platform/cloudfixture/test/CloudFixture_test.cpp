// The local cloud as a client sees it: a bare QNetworkAccessManager that
// trusts the fixture's authority.
#include "cloudfixture/CloudFixture.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <cryptopp/aes.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cryptopp/sha.h>

#include <fstream>
#include <gtest/gtest.h>

namespace {

// Made on the first call and kept until the process ends; the tests share it, since Qt allows one
// application object at a time and the network manager's event loop needs it.
QCoreApplication& app()
{
    // QCoreApplication keeps a reference to argc and uses argv for its whole life, so both are
    // static rather than locals of this call.
    static int argc = 1;
    static char name[] = "cloudfixture_test";
    static char* argv[] = { name, nullptr };
    static QCoreApplication* a = new QCoreApplication(argc, argv);
    return *a;
}

// error is a QNetworkReply::NetworkError as a number, 0 for success; status is 0 when no HTTP
// answer arrived.
struct Got {
    int error = -1;
    int status = 0;
    QByteArray body;
    QByteArray coding;
};

// One request, waited for; the reply's body as the network manager hands it.
Got fetch(const std::string& url, const QByteArray& post = {}, const QByteArray& acceptEncoding = {})
{
    app();
    QNetworkAccessManager nam;
    QNetworkRequest req(QUrl(QString::fromStdString(url)));
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setCaCertificates(QSslCertificate::fromPath(QString::fromStdString(CloudFixture::authorityFile())));
    req.setSslConfiguration(ssl);
    // Redirects are followed within fetch, so Got describes the last answer of the chain; a step
    // from https down to http ends in an error instead.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Setting this header by hand turns off Qt's own decompression. Left empty, the manager asks
    // for codings itself and hands over the inflated body.
    if (!acceptEncoding.isEmpty())
        req.setRawHeader("Accept-Encoding", acceptEncoding);
    req.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    // Null, not empty, decides: the default argument sends a GET, while an empty but non-null
    // array would send a POST without a body.
    QNetworkReply* r = post.isNull() ? nam.get(req) : nam.post(req, post);
    QEventLoop loop;
    QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // No timeout is set, so fetch suits replies that finish; CloudReply::hanging() would keep this
    // loop running.
    loop.exec();
    Got g { r->error(), r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), r->readAll(),
        r->rawHeader("Content-Encoding") };
    delete r;
    return g;
}

TEST(CloudFixture, ServesRepliesOverBothPortsAndLogsEachRequest)
{
    app();
    CloudFixture cloud;
    ASSERT_TRUE(cloud.ok());
    cloud.setReply("/a", CloudReply::of("hello", 201).withHeader("X-Extra", "1"));
    Got https = fetch(cloud.httpsBase() + "/a?x=1");
    EXPECT_EQ(https.error, 0);
    EXPECT_EQ(https.status, 201);
    EXPECT_EQ(https.body, "hello");
    Got http = fetch(cloud.httpBase() + "/a", "k=a+b&v=%26");
    EXPECT_EQ(http.body, "hello");
    Got missing = fetch(cloud.httpBase() + "/nothing");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.error, QNetworkReply::ContentNotFoundError);

    // The server logs on its own thread, so the log is read after a wait. Each fetch ended before
    // the next began, hence log[0] to log[2] follow the order of the calls.
    ASSERT_TRUE(cloud.waitForRequests(3));
    const auto log = cloud.requests();
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_TRUE(log[0].tls);
    EXPECT_EQ(log[0].url, cloud.httpsBase() + "/a?x=1");
    EXPECT_EQ(log[0].path, "/a");
    EXPECT_EQ(log[0].fields(), (CloudFields { { "x", "1" } }));
    EXPECT_EQ(log[1].method, "POST");
    EXPECT_FALSE(log[1].tls);
    EXPECT_EQ(log[1].header("content-type"), "application/x-www-form-urlencoded");
    // The pairs are split before decoding: + turns into a space, and %26 becomes & inside the
    // value of v without starting a new item.
    EXPECT_EQ(log[1].fields(), (CloudFields { { "k", "a b" }, { "v", "&" } }));
}

TEST(CloudFixture, CodesBodiesInTheListedOrder)
{
    app();
    CloudFixture cloud;
    // 5000 equal characters shrink to far below the 200 bytes checked at the end, so a body sent
    // uncoded could not pass.
    const std::string text(5000, 'z');
    for (const std::string coding : { "gzip", "deflate", "br", "gzip, br" }) {
        SCOPED_TRACE(coding);
        cloud.setReply("/c", CloudReply::of(text).withCoding(coding));
        // An own Accept-Encoding: the manager hands the coded bytes over.
        Got got = fetch(cloud.httpBase() + "/c", {}, "br, gzip, deflate");
        EXPECT_EQ(got.coding.toStdString(), coding);
        std::string expected = text;
        if (coding == "gzip")
            expected = cloudGzip(text);
        else if (coding == "deflate")
            expected = cloudDeflate(text);
        else if (coding == "br")
            expected = cloudBrotli(text);
        else
            expected = cloudBrotli(cloudGzip(text));
        // For "gzip, br" gzip runs first and brotli over its result, so a client has to undo them
        // from right to left.
        EXPECT_EQ(got.body.toStdString(), expected);
        EXPECT_LT(got.body.size(), 200);
    }
}

TEST(CloudFixture, RedirectsAndLeavesNoReplyBehindADeadConnection)
{
    app();
    CloudFixture cloud;
    cloud.setReply("/old", CloudReply::redirectTo(cloud.httpsBase() + "/new"));
    cloud.setReply("/new", CloudReply::of("moved"));
    cloud.setReply("/to-http", CloudReply::redirectTo(cloud.httpBase() + "/new"));
    cloud.setReply("/closed", CloudReply::closing());
    Got moved = fetch(cloud.httpsBase() + "/old");
    EXPECT_EQ(moved.body, "moved");
    EXPECT_EQ(moved.status, 200);
    // https to http: the no-less-safe policy refuses it.
    Got refused = fetch(cloud.httpsBase() + "/to-http");
    EXPECT_EQ(refused.error, QNetworkReply::InsecureRedirectError);
    Got closed = fetch(cloud.httpBase() + "/closed");
    EXPECT_NE(closed.error, 0);
    EXPECT_TRUE(closed.body.isEmpty());
}

TEST(CloudFixture, LoadsAReplyFolderWithStaticFilesAndALogFile)
{
    QTemporaryDir dir;
    const std::string d = dir.path().toStdString();
    // The temporary stream closes at the end of its statement, so the file is complete on disk
    // before loadFolder reads it.
    std::ofstream(d + "/replies.json") << R"({
        "/conf": {"status": 200, "body": "at {{base}}/cfg", "headers": {"X-A": "b"}},
        "/page": {"body": "see {{httpBase}}/ad.html"},
        "/file": {"bodyFile": "body.bin", "coding": "gzip"},
        "https://cdn.example/pic.png": {"body": "routed"}
    })";
    std::ofstream(d + "/body.bin") << "from a file";
    QDir(dir.path()).mkpath("static/web");
    std::ofstream(d + "/static/web/index.html") << "<p>page</p>";
    app();
    CloudFixture cloud;
    cloud.setLogFile(d + "/requests.log");
    ASSERT_EQ(cloud.loadFolder(d), 0);
    EXPECT_EQ(fetch(cloud.httpsBase() + "/conf").body.toStdString(), "at " + cloud.httpsBase() + "/cfg");
    EXPECT_EQ(fetch(cloud.httpsBase() + "/page").body.toStdString(), "see " + cloud.httpBase() + "/ad.html");
    EXPECT_EQ(fetch(cloud.httpBase() + "/file").body, "from a file"); // the manager inflates it
    EXPECT_EQ(fetch(cloud.httpBase() + "/web/index.html").body, "<p>page</p>");
    // Two steps up from static/web is the folder itself, where replies.json does exist; the 404
    // shows that this path does not lead out of static.
    EXPECT_EQ(fetch(cloud.httpBase() + "/web/../../replies.json").status, 404);
    ASSERT_TRUE(cloud.waitForRequests(5));
    std::ifstream log(d + "/requests.log");
    std::string line;
    int lines = 0;
    while (std::getline(log, line))
        lines += line.find("\"method\":\"GET\"") != std::string::npos;
    // The five fetches above, the 404 included. The search text has no space after the colon, so
    // it depends on the log's compact JSON.
    EXPECT_EQ(lines, 5);

    EXPECT_EQ(cloud.loadFolder(d + "/nowhere"), -1);
}

// What the player does with a sealed field (AES-256-CBC, the key the
// SHA-256 digest of the passphrase, the IV in front), apart from the sealer.
std::string unseal(const std::string& base64, const std::string& passphrase)
{
    using namespace CryptoPP;
    SecByteBlock key(SHA256::DIGESTSIZE);
    SHA256().CalculateDigest(key, reinterpret_cast<const byte*>(passphrase.data()), passphrase.size());
    std::string raw;
    StringSource(base64, true, new Base64Decoder(new StringSink(raw)));
    // A sealed value has 16 bytes of IV and at least one 16-byte block, as PKCS #7 pads even an
    // empty text; anything under 32 bytes cannot be one.
    if (raw.size() < 2 * AES::BLOCKSIZE)
        return {};
    CBC_Mode<AES>::Decryption cipher(key, key.size(), reinterpret_cast<const byte*>(raw.data()));
    std::string plain;
    // Decrypts what follows the IV; the filter strips the padding and throws when it is malformed,
    // as a wrong passphrase nearly always makes it.
    StringSource(
        raw.substr(AES::BLOCKSIZE), true, new StreamTransformationFilter(cipher, new StringSink(plain)));
    return plain;
}

TEST(CloudFixture, SealsAFileIntoABodyWithTheReplysKey)
{
    QTemporaryDir dir;
    const std::string d = dir.path().toStdString();
    std::ofstream(d + "/replies.json") << R"({
        "/boot": {"body": "{\"data\": \"{{sealed:account.json}}\", \"at\": \"{{base}}\"}", "sealKey": "pass-1"}
    })";
    // The bases in this file are replaced before sealing, so the decrypted text below holds real
    // addresses.
    std::ofstream(d + "/account.json") << R"({"host": "{{base}}", "page": "{{httpBase}}/in"})";
    app();
    CloudFixture cloud;
    ASSERT_EQ(cloud.loadFolder(d), 0);
    const QJsonObject boot = QJsonDocument::fromJson(fetch(cloud.httpsBase() + "/boot").body).object();
    EXPECT_EQ(boot.value("at").toString().toStdString(), cloud.httpsBase());
    const std::string sealed = boot.value("data").toString().toStdString();
    EXPECT_EQ(unseal(sealed, "pass-1"),
        R"({"host": ")" + cloud.httpsBase() + R"(", "page": ")" + cloud.httpBase() + R"(/in"})");
    // A random IV: the same text sealed again reads differently.
    EXPECT_NE(cloudSeal("same", "k"), cloudSeal("same", "k"));
    EXPECT_EQ(unseal(cloudSeal("same", "k"), "k"), "same");

    // No key, no closing braces, a file outside the folder: the folder is refused.
    for (const std::string reply :
        { R"("body": "{{sealed:account.json}}")", R"("body": "{{sealed:account.json", "sealKey": "k")",
            R"("body": "{{sealed:../x}}", "sealKey": "k")" }) {
        SCOPED_TRACE(reply);
        // Opening the stream truncates the file, so each round tests one broken reply alone.
        std::ofstream(d + "/replies.json") << "{\"/bad\": {" + reply + "}}";
        EXPECT_EQ(cloud.loadFolder(d), -1);
    }
}

} // namespace

TEST(CloudFixture, AScriptAnswersInTurnRepeatsItsLastReplyAndComesBeforeTheOtherReplies)
{
    app();
    CloudFixture cloud;
    ASSERT_TRUE(cloud.ok());
    cloud.setReply("/token", CloudReply::of("plain"));
    // The four fetches that follow get 401, "one", "two" and "two" again.
    cloud.setReplySequence(
        "/token", { CloudReply::of("", 401), CloudReply::of("one"), CloudReply::of("two") });
    const std::string url = cloud.httpBase() + "/token";
    // Kept in a variable, since each fetch on the key takes a reply from the script.
    const Got first = fetch(url);
    EXPECT_EQ(first.status, 401);
    EXPECT_EQ(fetch(url).body, "one");
    // The query is no part of the key; the last reply repeats.
    EXPECT_EQ(fetch(url + "?a=1").body, "two");
    EXPECT_EQ(fetch(url).body, "two");
    // A new script starts from its own first reply; an empty one leaves the plain reply.
    cloud.setReplySequence("/token", { CloudReply::of("again") });
    EXPECT_EQ(fetch(url).body, "again");
    cloud.setReplySequence("/token", {});
    // The plain reply set at the start was hidden by the scripts, not replaced.
    EXPECT_EQ(fetch(url).body, "plain");
    cloud.setReplySequence("/token", { CloudReply::of("scripted") });
    cloud.clearReplies();
    // The 404 shows both gone: a script left over would answer "scripted", a leftover setReply
    // "plain".
    EXPECT_EQ(fetch(url).status, 404);
}
