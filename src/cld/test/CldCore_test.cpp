// The worker and its request kinds against the local cloud over HTTPS: the
// callback contract, redirects, decoding and its limit, the pending count,
// shutdown, multipart bodies and downloads.
#include "CldTestEnv.h"

#include "testkit/XplTestChild.h"
#include "xpl/Xerr.h"

#include <QDir>
#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>

#include <chrono>
#include <tuple>

#include <sys/stat.h>

namespace {

// The body limit lowered to 1 MiB: the bombs below cross it in a moment.
constexpr int64_t kTestMaxBody = 1 << 20;

class CldCoreTest : public CldEnv {
protected:
    void SetUp() override
    {
        CldEnv::SetUp();
        cldTestSetMaxBody(kTestMaxBody);
    }
    void TearDown() override
    {
        cldTestSetMaxBody(0);
        CldEnv::TearDown();
    }
};

QNetworkRequest* req(const std::string& url) { return cldNewRequest(QString::fromStdString(url)); }

TEST_F(CldCoreTest, EachKindGivesItsStatusAndBodyOnTheWorker)
{
    cloud_.setReply("/ok", CloudReply::of("body"));
    cloud_.setReply("/empty", CloudReply::of(""));
    cloud_.setReply("/missing", CloudReply::of("not here", 404));
    cloud_.setReply("/broken", CloudReply::of("oops", 500));
    const std::string unreachable = "https://127.0.0.1:1/x"; // nothing listens on port 1
    const struct {
        const char* what;
        std::function<void(CldReplyCallback)> start;
        int status;
        std::string body;
        int http;
    } cases[] = {
        { "GET 200", [&](auto cb) { cldGetRequestAsync(req(url("/ok")), cb); }, 0, "body", 200 },
        { "GET 200 empty", [&](auto cb) { cldGetRequestAsync(req(url("/empty")), cb); }, 0, "", 200 },
        { "GET 404", [&](auto cb) { cldGetRequestAsync(req(url("/missing")), cb); },
            QNetworkReply::ContentNotFoundError, "", 404 },
        { "GET 500", [&](auto cb) { cldGetRequestAsync(req(url("/broken")), cb); },
            QNetworkReply::InternalServerError, "", 500 },
        { "GET unreachable", [&](auto cb) { cldGetRequestAsync(req(unreachable), cb); },
            QNetworkReply::ConnectionRefusedError, "", 0 },
        { "form POST 200",
            [&](auto cb) {
                auto* q = new QUrlQuery;
                q->addQueryItem("a", "b c&d");
                cldPostFormAsync(req(url("/ok")), q, cb);
            },
            0, "body", 200 },
        { "form POST 404", [&](auto cb) { cldPostFormAsync(req(url("/missing")), new QUrlQuery, cb); }, -1,
            "", 404 },
        { "form POST unreachable", [&](auto cb) { cldPostFormAsync(req(unreachable), new QUrlQuery, cb); },
            -1, "", 0 },
        { "data POST 500", [&](auto cb) { cldPostDataAsync(req(url("/broken")), "{}", cb); }, -1, "", 500 },
    };
    CldCalls calls;
    size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.start(calls.raw());
        ASSERT_TRUE(calls.waitFor(++n));
        const CldCalls::Call got = calls.at(n - 1);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.body, c.body);
        EXPECT_EQ(got.httpStatus, c.http);
        EXPECT_NE(got.thread, std::this_thread::get_id());
        EXPECT_EQ(got.thread, calls.at(0).thread); // one worker
    }
    // The form is sent fully encoded; failures are logged.
    const auto log = cloud_.requests();
    ASSERT_EQ(log.size(), 7u); // all but the two unreachable ones
    EXPECT_EQ(log[4].method, "POST");
    EXPECT_EQ(log[4].body, "a=b%20c%26d");
    EXPECT_TRUE(XplTestLog::contains("Cloud request failed: error "));
}

TEST_F(CldCoreTest, RedirectsAreFollowedExceptFromHttpsToHttp)
{
    cloud_.setReply("/old", CloudReply::redirectTo(url("/new")));
    cloud_.setReply("/new", CloudReply::of("moved", 201));
    cloud_.setReply("/down", CloudReply::redirectTo(cloud_.httpBase() + "/new"));
    CldCalls calls;
    cldGetRequestAsync(req(url("/old")), calls.raw());
    cldGetRequestAsync(req(url("/down")), calls.raw());
    ASSERT_TRUE(calls.waitFor(2));
    const auto first = calls.at(0).body == "moved" ? calls.at(0) : calls.at(1);
    const auto second = calls.at(0).body == "moved" ? calls.at(1) : calls.at(0);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.httpStatus, 201); // the final reply's
    EXPECT_EQ(second.status, QNetworkReply::InsecureRedirectError);
    EXPECT_EQ(second.body, "");
    for (const CloudRequest& r : cloud_.requests())
        EXPECT_TRUE(r.tls) << r.url; // nothing reached the plain port
}

// Addresses from replies may name anything: only http and https are
// fetched. A FIFO named by a file: address held the worker for good, and a
// file: or qrc: address copied a local file or one of the program's own.
TEST_F(CldCoreTest, OnlyWebAddressesAreFetched)
{
    const std::string fifo = (kboTestMakeDir("fifo") / "pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    cloud_.setReply("/to-file", CloudReply::redirectTo("file:///etc/hostname"));
    const struct {
        std::string url;
        bool post;
        int status;
    } cases[] = {
        { "file://" + fifo, false, QNetworkReply::ProtocolUnknownError },
        { "file:///etc/hostname", false, QNetworkReply::ProtocolUnknownError },
        { "qrc:/plr.qml", false, QNetworkReply::ProtocolUnknownError },
        { "data:text/plain,hello", false, QNetworkReply::ProtocolUnknownError },
        { "file:///etc/hostname", true, -1 },
        { url("/to-file"), false, QNetworkReply::ProtocolUnknownError },
    };
    CldCalls calls;
    size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        if (c.post)
            cldPostDataAsync(req(c.url), "{}", calls.raw());
        else
            cldGetRequestAsync(req(c.url), calls.raw());
        ASSERT_TRUE(calls.waitFor(++n));
        EXPECT_EQ(calls.at(n - 1).status, c.status);
        EXPECT_EQ(calls.at(n - 1).body, "");
    }
    EXPECT_TRUE(XplTestLog::contains("Refusing to fetch file://" + fifo + ": not an http or https address"));
    EXPECT_TRUE(cldTestWaitIdle()); // every refusal ended its request
}

// The identity headers (the account, the machine ids, the guid) go to the
// configured cloud only: not to another host, nor to one a cloud reply
// redirects to; a cloud post is not forwarded to another host at all.
TEST_F(CldCoreTest, TheIdentityHeadersGoToTheConfiguredCloudOnly)
{
    // localhost is another host than the cloud's 127.0.0.1 (the fixture's
    // certificate names both).
    const std::string other
        = "https://localhost:" + cloud_.httpsBase().substr(cloud_.httpsBase().rfind(':') + 1);
    cloud_.setReply("/ok", CloudReply::of("ok"));
    cloud_.setReply("/hop", CloudReply::redirectTo(other + "/ok"));
    cloud_.setReply("/stay", CloudReply::redirectTo(url("/ok")));
    cloud_.setReply("/post-hop", CloudReply::redirectTo(other + "/ok", 307));
    CldCalls calls;
    const auto sentTo = [&](const std::string& host, size_t n) {
        std::vector<CloudRequest> out;
        EXPECT_TRUE(cloud_.waitForRequests(n));
        for (const CloudRequest& r : cloud_.requests())
            if (r.header("Host").rfind(host, 0) == 0)
                out.push_back(r);
        return out;
    };
    const auto identityOf = [](const CloudRequest& r) {
        return std::make_tuple(r.header("x_email"), r.header("x_machine_id"), r.header("User-Agent"));
    };
    cldGetRequestAsync(req(other + "/ok"), calls.raw());
    ASSERT_TRUE(calls.waitFor(1));
    cldGetRequestAsync(req(url("/hop")), calls.raw());
    ASSERT_TRUE(calls.waitFor(2));
    EXPECT_EQ(calls.at(1).status, 0);
    EXPECT_EQ(calls.at(1).body, "ok");
    for (const CloudRequest& r : sentTo("localhost", 3)) {
        EXPECT_EQ(identityOf(r),
            std::make_tuple(std::string(), std::string(), std::string("KestraBox/5.13.200.1028 gzip")))
            << r.url;
        EXPECT_EQ(r.header("x_oem"), "vyn");
    }
    EXPECT_EQ(sentTo("localhost", 3).size(), 2u);
    // On the cloud they stay, through a redirect of its own too.
    cloud_.clearRequests();
    cldGetRequestAsync(req(url("/stay")), calls.raw());
    ASSERT_TRUE(calls.waitFor(3));
    EXPECT_EQ(calls.at(2).body, "ok");
    for (const CloudRequest& r : sentTo("127.0.0.1", 2))
        EXPECT_EQ(identityOf(r),
            std::make_tuple(std::string("me@example.org"), std::string("M1"),
                std::string("KestraBox/5.13.200.1028/a b&c gzip")))
            << r.url;
    // A cloud post redirected elsewhere goes no further.
    cloud_.clearRequests();
    cldPostDataAsync(req(url("/post-hop")), "{\"guid\":\"a b&c\"}", calls.raw());
    ASSERT_TRUE(calls.waitFor(4));
    EXPECT_EQ(calls.at(3).status, -1);
    EXPECT_TRUE(sentTo("localhost", 1).empty());
    EXPECT_TRUE(XplTestLog::contains("redirect to " + other + "/ok refused"));
}

TEST_F(CldCoreTest, ALimitedGetEndsAtItsLimit)
{
    cloud_.setReply("/big", CloudReply::of(std::string(200000, 'x')));
    cloud_.setReply("/small", CloudReply::of("small"));
    CldCalls calls;
    cldGetUrlLimitedAsync(url("/big"), 1000, calls.fn());
    ASSERT_TRUE(calls.waitFor(1));
    EXPECT_EQ(calls.at(0).status, QNetworkReply::OperationCanceledError);
    EXPECT_EQ(calls.at(0).body, "");
    // One whose headers announce more ends before its body comes: this
    // server sends 10 bytes of it and then nothing.
    cloud_.setReply("/announced", CloudReply::of(std::string(200000, 'x')).cutAt(10));
    cldGetUrlLimitedAsync(url("/announced"), 1000, calls.fn());
    ASSERT_TRUE(calls.waitFor(2));
    EXPECT_EQ(calls.at(1).status, QNetworkReply::OperationCanceledError);
    EXPECT_EQ(calls.at(1).body, "");
    cldGetUrlLimitedAsync(url("/small"), 1000, calls.fn());
    ASSERT_TRUE(calls.waitFor(3));
    EXPECT_EQ(calls.at(2).status, 0);
    EXPECT_EQ(calls.at(2).body, "small");
    // A file named by a reply comes over https only.
    cldGetUrlAsync(cloud_.httpBase() + "/small", calls.fn());
    ASSERT_TRUE(calls.waitFor(4));
    EXPECT_EQ(calls.at(3).status, QNetworkReply::ProtocolUnknownError);
    for (const CloudRequest& r : cloud_.requests())
        EXPECT_TRUE(r.tls) << r.url;
}

TEST_F(CldCoreTest, DecodingFollowsTheCodingListFromTheLast)
{
    const std::string text = std::string(3000, 'a') + "end";
    const struct {
        const char* coding; // applied by the cloud in this order
        const char* header; // sent as Content-Encoding instead, when set
        bool decoded;
    } cases[] = {
        { "gzip", nullptr, true }, { "deflate", nullptr, true }, { "br", nullptr, true },
        { "gzip, br", nullptr, true }, { "br, deflate", nullptr, true },
        { "gzip", "GZIP", false }, // coding names are case-sensitive
        { "", "x-unknown, ", true }, // unknown and empty pieces leave the body
    };
    CldCalls calls;
    size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.coding);
        CloudReply reply = CloudReply::of(text).withCoding(c.coding);
        if (c.header) {
            reply = CloudReply::of(c.coding == std::string("gzip") ? cloudGzip(text) : text);
            reply.withHeader("Content-Encoding", c.header);
        }
        cloud_.setReply("/coded", reply);
        cldGetUrlCompressedAsync(url("/coded"), calls.fn());
        ASSERT_TRUE(calls.waitFor(++n));
        EXPECT_EQ(calls.at(n - 1).status, 0);
        EXPECT_EQ(calls.at(n - 1).body == text, c.decoded);
    }
    EXPECT_EQ(cloud_.requests().at(0).header("Accept-Encoding"), "br;q=1.0, gzip;q=0.8, deflate;q=0.8");
}

TEST_F(CldCoreTest, BadCodedBodiesGiveStatusZeroAndWhatDecoded)
{
    const std::string text(100000, 'q');
    std::string corrupt = cloudGzip(text + "tail");
    corrupt[corrupt.size() / 2] ^= 0x55;
    corrupt[corrupt.size() / 2 + 1] ^= 0x55;
    std::string brText;
    for (int i = 0; brText.size() < 600000; ++i)
        brText += std::to_string(i * 7919) + ",";
    const std::string br = cloudBrotli(brText);
    const std::string bomb = cloudGzip(std::string(kTestMaxBody + 1024, '\0'));
    const std::string brBomb = cloudBrotli(std::string(kTestMaxBody + 1024, '\0'));
    const struct {
        const char* what;
        std::string body;
        const char* coding;
        const char* line;
    } cases[] = {
        { "corrupt gzip", corrupt, "gzip", "Error in gzip decoding: -3" },
        { "cut brotli", br.substr(0, br.size() / 2), "br", "No input available for brotli decoding" },
        { "gzip over the limit", bomb, "gzip", "Error in gzip decoding: body over" },
        { "brotli over the limit", brBomb, "br", "Error in brotli decoding: body over" },
        { "not gzip at all", "{\"plain\": true}", "gzip", "Error in gzip decoding: -3" },
    };
    CldCalls calls;
    size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        XplTestLog::clear();
        cloud_.setReply("/bad", CloudReply::of(c.body).withHeader("Content-Encoding", c.coding));
        cldGetUrlCompressedAsync(url("/bad"), calls.fn());
        ASSERT_TRUE(calls.waitFor(++n));
        const auto got = calls.at(n - 1);
        EXPECT_EQ(got.status, 0);
        if (std::string(c.what) == "cut brotli") {
            // What was decoded before the cut.
            EXPECT_FALSE(got.body.empty());
            EXPECT_EQ(got.body, brText.substr(0, got.body.size()));
        } else {
            EXPECT_EQ(got.body, "");
        }
        EXPECT_TRUE(XplTestLog::contains(c.line));
    }
}

TEST_F(CldCoreTest, ABodyOverTheLimitFailsTheRequest)
{
    // The network manager inflates gzip itself for plain GETs: a small reply
    // that would grow past the limit ends the request.
    cloud_.setReply("/bomb", CloudReply::of(std::string(kTestMaxBody + 4096, '\0')).withCoding("gzip"));
    CldCalls calls;
    cldGetRequestAsync(req(url("/bomb")), calls.raw());
    ASSERT_TRUE(calls.waitFor(1));
    EXPECT_EQ(calls.at(0).status, QNetworkReply::OperationCanceledError);
    EXPECT_EQ(calls.at(0).body, "");
    EXPECT_TRUE(XplTestLog::contains("Cloud reply over"));
}

TEST_F(CldCoreTest, ACallbackStartsTheNextRequestAtOnceAndCountsIt)
{
    cloud_.setReply("/one", CloudReply::of("1"));
    cloud_.setReply("/two", CloudReply::of("2"));
    CldCalls calls;
    int pendingInside = -1;
    cldGetRequestAsync(req(url("/one")), [&](int, const QByteArray&) {
        cldGetRequestAsync(req(url("/two")), calls.raw());
        pendingInside = cldTestPending(); // this one and the new one
        calls.add(0, "first");
    });
    ASSERT_TRUE(calls.waitFor(2));
    EXPECT_EQ(pendingInside, 2);
    EXPECT_EQ(calls.at(1).body, "2");
}

TEST_F(CldCoreTest, AnEmptyCallbackStillMakesTheRequestAndEndsIt)
{
    cloud_.setReply("/quiet", CloudReply::of("x"));
    cldGetRequestAsync(req(url("/quiet")), nullptr);
    cldPostDataAsync(req(url("/quiet")), "d", nullptr);
    ASSERT_TRUE(cloud_.waitForRequests(2));
    // The count returns to 0 once both replies are handled.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (cldTestPending() != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(cldTestPending(), 0);
}

TEST_F(CldCoreTest, DeinitWaitsForAHungRequestAtMostItsLimitAndNeverCallsIt)
{
    cloud_.setReply("/hang", CloudReply::hanging());
    CldCalls calls;
    cldGetRequestAsync(req(url("/hang")), calls.raw());
    ASSERT_TRUE(cloud_.waitForRequests(1));
    const auto start = std::chrono::steady_clock::now();
    cldDeinit();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_TRUE(XplTestLog::contains("cldDeinit: 1 requests still pending"));
    // The worker has ended, and its manager and connection thread with it:
    // a connection thread still at work when the process ended crashed it in
    // exit().
    EXPECT_TRUE(cldTestWorkerEnded());
    // A new worker runs; the old request's callback never comes.
    ASSERT_EQ(cldInit("Pie64_2", false), 0);
    cloud_.setReply("/after", CloudReply::of("a"));
    cldGetRequestAsync(req(url("/after")), calls.raw());
    ASSERT_TRUE(calls.waitFor(1));
    EXPECT_EQ(calls.at(0).body, "a");
    XplTestLog::clear();
    cldDeinit(); // idle: nothing pending
    EXPECT_FALSE(XplTestLog::contains("still pending"));
    EXPECT_EQ(calls.got.size(), 1u);
    ASSERT_EQ(cldInit("Pie64_2", false), 0);
}

TEST_F(CldCoreTest, DeinitBoundsItsWaitForAnUnansweredPostThatNeverGetsAReply)
{
    cloud_.setReply("/notify", CloudReply::hanging());
    cloud_.setReply("/hang", CloudReply::hanging());
    CldCalls calls;
    QNetworkRequest* post = req(url("/notify"));
    post->setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    EXPECT_EQ(cldPostUnansweredAsync(post, R"({"data":[]})"), 0);
    cldGetRequestAsync(req(url("/hang")), calls.raw());
    ASSERT_TRUE(cloud_.waitForRequests(2));
    EXPECT_EQ(cldTestPending(), 2);
    const auto start = std::chrono::steady_clock::now();
    cldDeinit();
    EXPECT_GE(std::chrono::steady_clock::now() - start, CLD_DEINIT_WAIT - std::chrono::milliseconds(100));
    EXPECT_TRUE(XplTestLog::contains("cldDeinit: 2 requests still pending"));
    // The next worker starts from a count of its own: the abandoned requests
    // neither call back nor lower it when their old worker lets them go.
    ASSERT_EQ(cldInit("Pie64_2", false), 0);
    cloud_.setReply("/after", CloudReply::of("a"));
    cldGetRequestAsync(req(url("/after")), calls.raw());
    ASSERT_TRUE(calls.waitFor(1));
    ASSERT_TRUE(cldTestWaitIdle());
    EXPECT_EQ(cldTestPending(), 0);
    EXPECT_EQ(calls.got.size(), 1u);
    EXPECT_EQ(calls.at(0).body, "a");
    const std::vector<CloudRequest> got = cloud_.requests(); // arrivals come in any order
    const auto notify
        = std::find_if(got.begin(), got.end(), [](const auto& r) { return r.path == "/notify"; });
    ASSERT_NE(notify, got.end());
    EXPECT_EQ(notify->method, "POST");
    EXPECT_EQ(notify->body, R"({"data":[]})");
}

TEST(CldCoreNoApp, InitRefusesToStartWithoutAnApplicationObject)
{
    if (xplTestIsChild()) {
        // This process has no application object.
        XplTestLog log;
        if (cldInit("Pie64", false) != XERR_INVAL || cldIsRunning())
            std::exit(3);
        std::exit(XplTestLog::contains("CLD E: cldInit: no application object") ? 0 : 4);
    }
    XprocHandle child {};
    ASSERT_EQ(xplTestStartChild(&child), 0);
    EXPECT_EQ(xplTestFinish(&child), 0);
}

TEST_F(CldCoreTest, MultipartBodiesCarryFilesThenFields)
{
    CldCalls calls;
    const QList<CldMultipartFile> files { { QByteArray("\x01\x02", 2), "a.bin", "application/x-a", "first" },
        { "second file", "b.txt", "text/plain", "second" } };
    const QList<CldFormField> fields { { "name", "välue" }, { "other", "" } };
    cldPostMultipartAsync(req(url("/upload")), files, fields, calls.raw());
    ASSERT_TRUE(calls.waitFor(1));
    const CloudRequest r = cloud_.requests().at(0);
    const std::string type = r.header("Content-Type");
    ASSERT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u) << type;
    EXPECT_EQ(type.find('/', 20), std::string::npos) << "no / in the boundary";
    EXPECT_EQ(r.fields(),
        (CloudFields { { "first", std::string("\x01\x02", 2) }, { "second", "second file" },
            { "name", "välue" }, { "other", "" } }));
    EXPECT_NE(
        r.partHeaders("first").find("form-data; name=\"first\"; filename=\"a.bin\""), std::string::npos);
    EXPECT_NE(r.partHeaders("first").find("application/x-a"), std::string::npos);
    EXPECT_NE(r.partHeaders("name").find("form-data; name=\"name\""), std::string::npos);
    EXPECT_EQ(calls.at(0).status, -1); // no reply scripted: 404
}

TEST_F(CldCoreTest, DownloadsWriteTheFileOrLeaveNone)
{
    const QString dir = QString::fromStdString(kboTestMakeDir("downloads").string());
    cloud_.setReply("/file", CloudReply::of(std::string(200000, 'f')));
    struct Report {
        std::mutex m;
        std::condition_variable cv;
        std::vector<std::array<int64_t, 3>> got;
        CldTransferCallback fn()
        {
            return [this](int s, int64_t a, int64_t b) {
                std::lock_guard lock(m);
                got.push_back({ s, a, b });
                cv.notify_all();
                return true;
            };
        }
        std::array<int64_t, 3> last()
        {
            std::unique_lock lock(m);
            cv.wait_for(lock, std::chrono::seconds(20),
                [&] { return !got.empty() && got.back()[0] != CLD_TRANSFER_PROGRESS; });
            return got.empty() ? std::array<int64_t, 3> { 99, 0, 0 } : got.back();
        }
    };
    const struct {
        const char* what;
        std::string url;
        QString path;
        std::array<int64_t, 3> end;
        bool fileLeft;
    } cases[] = {
        { "ok", url("/file"), dir + "/ok.bin", { 0, 200000, 200000 }, true },
        { "404", url("/none"), dir + "/none.bin", { -1, 0, 0 }, false },
        { "file: address", "file:///etc/hostname", dir + "/host.bin", { -1, 0, 0 }, false },
        { "folder missing", url("/file"), dir + "/no/such/dir.bin", { -1, 0, 0 }, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Report report;
        cldDownloadFileAsync(QString::fromStdString(c.url), c.path, report.fn());
        EXPECT_EQ(report.last(), c.end);
        EXPECT_EQ(QFile::exists(c.path), c.fileLeft);
        if (c.fileLeft) {
            EXPECT_EQ(QFile(c.path).size(), 200000);
            std::lock_guard lock(report.m);
            EXPECT_EQ(report.got.front()[0], CLD_TRANSFER_PROGRESS);
            // Progress reports the whole size first, then the bytes received so far.
            for (size_t i = 0; i + 1 < report.got.size(); ++i) {
                EXPECT_EQ(report.got[i][1], 200000) << "report " << i;
                EXPECT_LE(report.got[i][2], 200000) << "report " << i;
            }
        }
    }
    EXPECT_TRUE(XplTestLog::contains("Refusing to download file:///etc/hostname"));

    // A slow server sends the first 1000 bytes 300 ms after its headers and
    // then stalls: their report holds the whole size, then the 1000 bytes.
    // (The report lives as long as the request, which the test leaves pending.)
    cloud_.setReply("/slow",
        CloudReply::of(std::string(200000, 's')).cutAt(1000).delayBody(std::chrono::milliseconds(300)));
    auto slow = std::make_shared<Report>();
    cldDownloadFileAsync(QString::fromStdString(url("/slow")), dir + "/slow.bin",
        [slow, fn = slow->fn()](int s, int64_t a, int64_t b) { return fn(s, a, b); });
    std::unique_lock lock(slow->m);
    ASSERT_TRUE(slow->cv.wait_for(lock, std::chrono::seconds(20), [&] { return !slow->got.empty(); }));
    EXPECT_EQ(slow->got.front(), (std::array<int64_t, 3> { CLD_TRANSFER_PROGRESS, 200000, 1000 }));
}

TEST_F(CldCoreTest, RequestsAfterDeinitAreNotCarriedOut)
{
    cldDeinit();
    CldCalls calls;
    EXPECT_EQ(cldGetRequestAsync(req(url("/x")), calls.raw()), 0);
    EXPECT_TRUE(XplTestLog::contains("the cloud client does not run"));
    ASSERT_EQ(cldInit("Pie64_2", false), 0);
    EXPECT_TRUE(calls.got.empty());
}

} // namespace
