// The cloud client's decoding and its worker, against the bare calls.
//
// Figures to compare within one run:
//   BM_DecodeGzip   / BM_OneShotZlib     cldDecodeBody's 32 KiB steps vs one
//                                        inflate call into a buffer of the size
//   BM_DecodeBrotli / BM_OneShotBrotli   cldDecodeBody vs BrotliDecoderDecompress
//   BM_WorkerRoundTrip / BM_BareRoundTrip one GET on the local cloud (HTTPS,
//                                        keep-alive) through the worker and its
//                                        callback vs a bare QNetworkAccessManager
//   BM_SenderOnCaller / BM_FormByHand    a statistics sender's cost on the
//                                        calling thread (build the form, queue
//                                        it) vs building the same request and
//                                        form body by hand (nothing queued)
// The body: 1 MiB of JSON-like text (compresses about 20:1).
//
// The round trips are timed by the clock on the wall (the caller mostly
// waits, so its processor time would ask for hundreds of thousands of them).
// The sender runs a fixed number of events: its timed part is short and the
// worker's posts between the batches are not timed, so a run by time would
// post tens of thousands of statistics to the local cloud (about 25 minutes
// on a loaded machine).
#include "cld/Cld.h"
#include "cld/CldCore.h"
#include "cld/CldStats.h"
#include "cld/CldTest.h"
#include "cloudfixture/CloudFixture.h"
#include "conf/Conf.h"
#include "xpl/Xlog.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QUrlQuery>

#include <benchmark/benchmark.h>
#include <brotli/decode.h>
#include <zlib.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

namespace {

int quietIsEnabled(int, int level) { return level <= XLOG_LEVEL_E; }
int quietWrite(int, int, const char*, const char*, int, const char*, ...) { return 0; }

const std::string& text()
{
    static const std::string t = [] {
        std::string s;
        for (int i = 0; s.size() < (1u << 20); ++i)
            s += "{\"package\":\"com.game." + std::to_string(i % 977)
                + "\",\"score\":" + std::to_string(i * 31 % 10007) + "},";
        s.resize(1u << 20);
        return s;
    }();
    return t;
}

void BM_DecodeGzip(benchmark::State& state)
{
    const QByteArray coded = QByteArray::fromStdString(cloudGzip(text()));
    for (auto _ : state)
        benchmark::DoNotOptimize(cldDecodeBody(coded, "gzip"));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text().size()));
}

void BM_OneShotZlib(benchmark::State& state)
{
    const std::string coded = cloudGzip(text());
    std::string out(text().size(), '\0');
    for (auto _ : state) {
        z_stream z {};
        inflateInit2(&z, 15 + 16);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(coded.data()));
        z.avail_in = static_cast<uInt>(coded.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        inflate(&z, Z_FINISH);
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text().size()));
}

void BM_DecodeBrotli(benchmark::State& state)
{
    const QByteArray coded = QByteArray::fromStdString(cloudBrotli(text()));
    for (auto _ : state)
        benchmark::DoNotOptimize(cldDecodeBody(coded, "br"));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text().size()));
}

void BM_OneShotBrotli(benchmark::State& state)
{
    const std::string coded = cloudBrotli(text());
    std::string out(text().size(), '\0');
    for (auto _ : state) {
        size_t size = out.size();
        BrotliDecoderDecompress(coded.size(), reinterpret_cast<const uint8_t*>(coded.data()), &size,
            reinterpret_cast<uint8_t*>(out.data()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text().size()));
}

// The application object the local cloud and the client's worker need,
// made before either.
struct BenchApp {
    BenchApp()
    {
        static const XlogFuncs quiet = { quietIsEnabled, quietWrite };
        xlogLibInit(&quiet, "");
        static int argc = 1;
        static char name[] = "cld_bench";
        static char* argv[] = { name, nullptr };
        new QCoreApplication(argc, argv);
    }
};

// One local cloud and a started client for the round trips.
struct Cloud : BenchApp {
    CloudFixture fixture;
    Cloud()
    {
        cldTestTrustAuthority(CloudFixture::authorityFile());
        const auto dir = std::filesystem::temp_directory_path() / ("cld_bench." + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "kestrabox.conf")
            << "kbo.kestrabox_cloud_url=\"" << fixture.httpsBase() << "\"\n";
        confInit((dir / "kestrabox.conf").string(), false, false);
        cldInit("Pie64", false);
        fixture.setReply("/small", CloudReply::of(std::string(512, 'r')));
        fixture.setReply("/qv_suite/miscellaneousstats", CloudReply::of("{}"));
    }
};

Cloud& cloud()
{
    static Cloud* c = new Cloud;
    return *c;
}

void BM_WorkerRoundTrip(benchmark::State& state)
{
    Cloud& c = cloud();
    const QString url = QString::fromStdString(c.fixture.httpsBase() + "/small");
    std::mutex m;
    std::condition_variable cv;
    for (auto _ : state) {
        bool done = false;
        cldGetRequestAsync(cldNewRequest(url), [&](int, const QByteArray&) {
            std::lock_guard lock(m);
            done = true;
            cv.notify_one();
        });
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return done; });
    }
    c.fixture.clearRequests();
}

void BM_BareRoundTrip(benchmark::State& state)
{
    Cloud& c = cloud();
    QNetworkAccessManager nam;
    const QUrl url(QString::fromStdString(c.fixture.httpsBase() + "/small"));
    for (auto _ : state) {
        QNetworkReply* reply = nam.get(QNetworkRequest(url));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        benchmark::DoNotOptimize(reply->readAll());
        delete reply;
    }
    c.fixture.clearRequests();
}

// The sender's part on the calling thread; the worker's sending is left out
// (it waits, untimed, for the queued posts every 256 events, far below the
// bound on statistics in flight). 512 events (each a post of a few
// milliseconds for the worker), 16 in the smoke run.
int senderEvents() { return std::getenv("KBO_BENCH_SMOKE") ? 16 : 512; }

void BM_SenderOnCaller(benchmark::State& state)
{
    Cloud& c = cloud();
    int n = 0;
    for (auto _ : state) {
        cldSendMomentsStats("moments_saved_button", "com.example.game", "shortcut", "");
        if (++n % 256 == 0) {
            state.PauseTiming();
            cldTestWaitIdle(60000);
            c.fixture.clearRequests();
            state.ResumeTiming();
        }
    }
    cldTestWaitIdle(60000);
    c.fixture.clearRequests();
}

void BM_FormByHand(benchmark::State& state)
{
    Cloud& c = cloud();
    const QString url = QString::fromStdString(c.fixture.httpsBase() + "/qv_suite/miscellaneousstats");
    for (auto _ : state) {
        std::unique_ptr<QNetworkRequest> request(cldNewRequestWithInstanceHeaders(url));
        std::unique_ptr<QUrlQuery> query(cldNewPlayerQuery());
        query->addQueryItem("tag", "moments");
        query->addQueryItem("event_type", "moments_saved_button");
        query->addQueryItem("app_package", "com.example.game");
        query->addQueryItem("arg1", "shortcut");
        benchmark::DoNotOptimize(query->toString(QUrl::FullyEncoded).toUtf8());
    }
}

BENCHMARK(BM_DecodeGzip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneShotZlib)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeBrotli)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneShotBrotli)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorkerRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BareRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SenderOnCaller)->Unit(benchmark::kMicrosecond)->Iterations(senderEvents());
BENCHMARK(BM_FormByHand)->Unit(benchmark::kMicrosecond);

} // namespace
