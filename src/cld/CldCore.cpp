#include "cld/CldCore.h"
#include "cld/Cld.h"
#include "cld/CldState.h"
#include "cld/CldTest.h"

#include "conf/Conf.h"
#include "utl/UtlGpu.h"
#include "xpl/Xerr.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"
#include "xpl/Xpl.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrlQuery>

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

CldState& cldState()
{
    static CldState* s = new CldState; // never destroyed: the worker may outlive main
    return *s;
}

namespace {

// The test route (cldTestRoute): scheme, host and port of the local cloud.
std::mutex gRouteMutex;
QUrl gRoute;

bool isLoopback(const QUrl& url) { return url.host() == "127.0.0.1" || url.host() == "localhost"; }

// The number of each request handed over, in the order of the hand-overs:
// the test route names it (the record keeps this order, and the local cloud
// answers with what was scripted when the request was made).
std::atomic<uint64_t> gSequence { 0 };

// Applies the test route, when one is set, to a request about to be sent.
void route(QNetworkRequest& request, uint64_t seq)
{
    std::lock_guard lock(gRouteMutex);
    if (gRoute.isEmpty())
        return;
    QUrl url = request.url();
    if (isLoopback(url))
        return;
    request.setRawHeader("X-Kbo-Test-Route", url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery).toEncoded());
    request.setRawHeader("X-Kbo-Test-Seq", QByteArray::number(static_cast<qulonglong>(seq)));
    url.setScheme(gRoute.scheme());
    url.setHost(gRoute.host());
    url.setPort(gRoute.port());
    request.setUrl(url);
}

QString urlText(const QNetworkReply* reply, const QNetworkRequest& request)
{
    const QByteArray routed = request.rawHeader("X-Kbo-Test-Route");
    const QUrl url = reply->request().url();
    const QUrl::FormattingOptions query
        = request.attribute(CLD_ATTR_LOG_WITHOUT_QUERY).toBool() ? QUrl::RemoveQuery : QUrl::None;
    if (routed.isEmpty())
        return url.toString(query);
    return QString::fromUtf8(routed) + url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | query);
}

// The worker's manager, or null (logged) when the client does not run.
QNetworkAccessManager* manager(const char* what)
{
    CldState& s = cldState();
    std::lock_guard lock(s.mutex);
    if (!s.manager || !s.running)
        XLOGW(XLOG_MOD_CLD, "{}: the cloud client does not run", what);
    return s.running ? s.manager : nullptr;
}

// Starts a request: counts it and hands the task to the worker (run at
// once when the caller is the worker).
bool handOver(const char* what, std::function<void(QNetworkAccessManager&)> task)
{
    QNetworkAccessManager* nam = manager(what);
    if (!nam)
        return false;
    cldBeginRequest();
    QMetaObject::invokeMethod(
        nam, [nam, task = std::move(task)] { task(*nam); }, Qt::AutoConnection);
    return true;
}

// The body limit, CLD_MAX_BODY unless a test sets a smaller one.
std::atomic<int64_t> gMaxBody { CLD_MAX_BODY };
qsizetype maxBody() { return static_cast<qsizetype>(gMaxBody.load(std::memory_order_relaxed)); }

// A body that grows past the limit (the request's own, when it names a
// smaller one) ends its reply (which then fails); so does one whose
// headers announce more than the limit in plain bytes, before any of it
// comes (a coded body's length says nothing of what it decodes to).
void capBody(QNetworkReply* reply)
{
    qsizetype limit = maxBody();
    if (const QVariant own = reply->request().attribute(CLD_ATTR_MAX_BODY); own.isValid())
        limit = std::min<qsizetype>(limit, static_cast<qsizetype>(std::max<qint64>(own.toLongLong(), 0)));
    const auto over = [reply, limit] {
        XLOGE(XLOG_MOD_CLD, "Cloud reply over {} bytes, url {}", limit,
            xlogEscape(reply->request().url().toString(QUrl::RemoveQuery).toStdString()));
        reply->abort();
    };
    QObject::connect(
        reply, &QNetworkReply::metaDataChanged, reply,
        [reply, limit, over] {
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            const QByteArray coding = reply->rawHeader("Content-Encoding").trimmed().toLower();
            if (length.isValid() && length.toLongLong() > limit && (coding.isEmpty() || coding == "identity"))
                over();
        },
        Qt::DirectConnection);
    QObject::connect(
        reply, &QNetworkReply::readyRead, reply,
        [reply, limit, over] {
            if (reply->bytesAvailable() > limit)
                over();
        },
        Qt::DirectConnection);
}

// The web's own schemes: an address from a reply that names a local file
// (file:), a resource of the program (qrc:) or inline data (data:) is not
// fetched.
bool webScheme(const QUrl& url) { return url.scheme() == "https" || url.scheme() == "http"; }

// Whether the worker may hand the address to the network manager: a web
// address, or one without a scheme (a path while no cloud is configured),
// which the manager fails itself as of an unknown protocol.
bool fetchable(const QUrl& url) { return webScheme(url) || url.scheme().isEmpty(); }

// The reply's error text; Qt's names the address, whose query goes when the
// request asks for it (CLD_ATTR_LOG_WITHOUT_QUERY): every form of the
// address asked (and of the one first asked) is cut at its query, whatever
// the query holds (blanks, the texts of other items). The server's reason
// phrase in it is outside text.
std::string errorText(const QNetworkReply* reply, const QNetworkRequest& request)
{
    QString text = reply->errorString();
    if (request.attribute(CLD_ATTR_LOG_WITHOUT_QUERY).toBool()) {
        for (const QUrl& url : { reply->url(), request.url() }) {
            if (!url.hasQuery())
                continue;
            for (const QUrl::ComponentFormattingOption form :
                { QUrl::PrettyDecoded, QUrl::FullyEncoded, QUrl::FullyDecoded }) {
                text.replace(url.toString(form), url.toString(form | QUrl::RemoveQuery));
                // What is left of the query anywhere else in the text.
                if (const QString query = url.query(form); !query.isEmpty())
                    text.remove(query);
            }
        }
    }
    return xlogEscape(text.toStdString());
}

bool workerEnded()
{
    auto* t = dynamic_cast<CldThread*>(QThread::currentThread());
    return !t || t->property("kboEnded").toBool();
}

enum class Kind { Get, GetDecoded, Post };

// One request from its hand-over to its callback: the redirects it has
// taken and the one the client follows itself or refused.
struct Exchange {
    std::shared_ptr<QNetworkRequest> request;
    Kind kind = Kind::Get;
    CldReplyCallback callback;
    std::function<QNetworkReply*(QNetworkAccessManager&, QNetworkRequest&)> issue;
    std::function<void()> release;
    uint64_t seq = 0;
    QUrl at; // the address asked last
    int redirects = 0;
    QUrl follow; // a redirect the client makes itself, without the identity headers
    QNetworkReply::NetworkError refused = QNetworkReply::NoError; // a redirect not taken
};

void start(QNetworkAccessManager& nam, const std::shared_ptr<Exchange>& x);

// A redirect is followed when it stays on the web's schemes, does not lead
// from https to http, and keeps the identity headers on their host: a cloud
// GET that leads elsewhere is asked again there without them, a cloud post
// is not forwarded.
void onRedirected(QNetworkReply* reply, Exchange& x, const QUrl& target)
{
    const QUrl from = x.at;
    x.at = target;
    if (!webScheme(target))
        x.refused = QNetworkReply::ProtocolUnknownError;
    else if (from.scheme() == "https" && target.scheme() == "http")
        x.refused = QNetworkReply::InsecureRedirectError;
    else if (cldCarriesIdentity(*x.request) && !cldIsCloudAddress(target)
        && (target.host() != from.host() || target.port() != from.port()
            || target.scheme() != from.scheme())) {
        if (x.kind == Kind::Post)
            x.refused = QNetworkReply::InsecureRedirectError;
        else
            x.follow = target;
    }
    if (x.refused != QNetworkReply::NoError || !x.follow.isEmpty()) {
        // Ended once the signal has returned: the reply waits for the verdict.
        QMetaObject::invokeMethod(
            reply, [reply] { reply->abort(); }, Qt::QueuedConnection);
        return;
    }
    emit reply->redirectAllowed();
}

// The reply handler of the kinds with a callback.
void onFinished(QNetworkReply* reply, QNetworkAccessManager* nam, const std::shared_ptr<Exchange>& x)
{
    if (workerEnded()) {
        // The worker's loop has ended: the request never completes.
        x->release();
        return;
    }
    const QNetworkRequest& request = *x->request;
    if (!x->follow.isEmpty()) {
        reply->deleteLater();
        if (++x->redirects > CLD_MAX_REDIRECTS) {
            x->follow.clear();
            x->refused = QNetworkReply::TooManyRedirectsError;
        } else {
            auto next = std::make_shared<QNetworkRequest>(request);
            next->setUrl(x->follow);
            next->setRawHeader("X-Kbo-Test-Route", QByteArray());
            next->setRawHeader("X-Kbo-Test-Seq", QByteArray());
            cldDropIdentity(*next);
            XLOGD(XLOG_MOD_CLD, "Following a redirect to another host without the identity headers");
            x->request = std::move(next);
            x->follow.clear();
            route(*x->request, x->seq);
            start(*nam, x);
            return;
        }
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    cldState().lastHttpStatus.store(status);
    const auto fail = [&](int code) {
        if (x->callback)
            x->callback(x->kind == Kind::Post ? -1 : code, QByteArray());
    };
    if (x->refused != QNetworkReply::NoError) {
        XLOGW(XLOG_MOD_CLD, "Cloud request failed: error redirect to {} refused, url {}",
            xlogEscape(x->at.toString(QUrl::RemoveQuery).toStdString()),
            urlText(reply, request).toStdString());
        fail(static_cast<int>(x->refused));
    } else if (reply->error() != QNetworkReply::NoError) {
        XLOGW(XLOG_MOD_CLD, "Cloud request failed: error {}, url {}", errorText(reply, request),
            urlText(reply, request).toStdString());
        fail(static_cast<int>(reply->error()));
    } else if (x->callback) {
        QByteArray body = reply->readAll();
        if (x->kind == Kind::GetDecoded)
            body = cldDecodeBody(body, QString::fromLatin1(reply->rawHeader("Content-Encoding")));
        x->callback(0, body);
    }
    // What the callback holds (a statistic's place among those in flight)
    // goes with the request, not later with the reply object.
    x->callback = nullptr;
    x->release();
    reply->deleteLater();
    cldOnRequestDone();
}

void start(QNetworkAccessManager& nam, const std::shared_ptr<Exchange>& x)
{
    x->request->setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    x->request->setMaximumRedirectsAllowed(CLD_MAX_REDIRECTS);
    x->at = x->request->url();
    QNetworkReply* reply = x->issue(nam, *x->request);
    capBody(reply);
    QObject::connect(
        reply, &QNetworkReply::redirected, reply,
        [reply, x](const QUrl& target) { onRedirected(reply, *x, target); }, Qt::DirectConnection);
    QObject::connect(
        reply, &QNetworkReply::finished, reply, [reply, nam = &nam, x] { onFinished(reply, nam, x); },
        Qt::DirectConnection);
}

int send(
    const char* what, QNetworkRequest* request, Kind kind, CldReplyCallback callback,
    std::function<QNetworkReply*(QNetworkAccessManager&, QNetworkRequest&)> issue,
    std::function<void()> release = [] {})
{
    auto x = std::make_shared<Exchange>();
    x->request.reset(request);
    x->kind = kind;
    x->callback = std::move(callback);
    x->issue = std::move(issue);
    x->release = std::move(release);
    x->seq = ++gSequence;
    handOver(what, [x](QNetworkAccessManager& nam) {
        if (!fetchable(x->request->url())) {
            XLOGE(XLOG_MOD_CLD, "Refusing to fetch {}: not an http or https address",
                xlogEscape(x->request->url().toString(QUrl::RemoveQuery).toStdString()));
            cldState().lastHttpStatus.store(0);
            if (x->callback)
                x->callback(
                    x->kind == Kind::Post ? -1 : static_cast<int>(QNetworkReply::ProtocolUnknownError),
                    QByteArray());
            x->callback = nullptr;
            x->release();
            cldOnRequestDone();
            return;
        }
        // Who asks is the cloud's business only (an address without a host
        // is a path of the cloud while none is configured).
        if (!x->request->url().host().isEmpty() && !cldIsCloudAddress(x->request->url()))
            cldDropIdentity(*x->request);
        route(*x->request, x->seq);
        start(nam, x);
    });
    return 0;
}

} // namespace

void cldFailOnWorker(std::function<void()> fn)
{
    handOver(__func__, [fn = std::move(fn)](QNetworkAccessManager&) {
        if (workerEnded())
            return;
        cldState().lastHttpStatus.store(0);
        fn();
        cldOnRequestDone();
    });
}

// ---- the worker -----------------------------------------------------------------------------

CldThread::CldThread() { setObjectName("CldThread"); }

CldThread::~CldThread() = default;

void CldThread::run()
{
    exec();
    // The loop has ended: replies aborted now call no callback.
    setProperty("kboEnded", true);
    CldState& s = cldState();
    QNetworkAccessManager* nam = nullptr;
    {
        std::lock_guard lock(s.mutex);
        if (s.manager && s.manager->thread() == this) {
            nam = s.manager;
            s.manager = nullptr;
        }
    }
    delete nam;
}

int cldInit(const std::string& instanceName, bool warmup)
{
    CldState& s = cldState();
    std::lock_guard lock(s.mutex);
    if (s.running)
        return XERR_SUCCESS;
    // The worker's loop and the network manager's own thread need the
    // process's application object.
    if (!QCoreApplication::instance()) {
        XLOGE(XLOG_MOD_CLD, "{}: no application object: the cloud client cannot start", __func__);
        return XERR_INVAL;
    }
    s.instanceName = instanceName;
    s.imageName = instanceName.substr(0, instanceName.find('_'));
    s.warmBoot = warmup ? 1 : 0;
    s.pending = 0;
    if (const char* ca = std::getenv("KBO_CLD_TEST_AUTHORITY"); ca && *ca)
        cldTestTrustAuthority(ca);
    // The manager exists before the worker starts, so that a request made
    // right after cldInit already has its target; its events wait for the
    // worker's loop.
    if (s.thread && s.thread->isFinished())
        delete s.thread; // an earlier worker whose loop has ended
    static const bool endsWithProcess = (xplAtEnd(cldDeinit), true);
    (void)endsWithProcess;
    auto* thread = new CldThread;
    auto* nam = new QNetworkAccessManager;
    nam->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    nam->moveToThread(thread);
    s.thread = thread;
    s.manager = nam;
    s.running = true;
    thread->start(QThread::InheritPriority);
    s.primaryGpu = utlGetPrimaryGpu();
    // A process without a configuration store (tests of other modules) has
    // no cloud address: every endpoint then fails as unreachable.
    s.baseUrl = confGetPath().empty() ? QString()
                                      : QString::fromStdString(confGetString("kbo.kestrabox_cloud_url"));
    XLOGI(XLOG_MOD_CLD, "{}: instance {}{}", __func__, instanceName, warmup ? " (warm-up)" : "");
    return XERR_SUCCESS;
}

namespace {

bool cldWaitForPendingRequests(std::unique_lock<std::mutex>& lock, int limitMs)
{
    CldState& s = cldState();
    return s.idle.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return s.pending <= 0; });
}

} // namespace

void cldDeinit()
{
    CldState& s = cldState();
    std::unique_lock lock(s.mutex);
    if (!s.running)
        return;
    if (!cldWaitForPendingRequests(lock, static_cast<int>(CLD_DEINIT_WAIT.count())))
        XLOGW(XLOG_MOD_CLD, "{}: {} requests still pending", __func__, s.pending);
    // The worker's run() deletes the manager, whose destructor ends the
    // manager's connection thread. A connection thread still at work while
    // exit() took Qt's globals down crashed the process. run() takes the
    // lock.
    s.running = false;
    QThread* thread = s.thread;
    lock.unlock();
    thread->quit();
    if (!thread->wait(static_cast<unsigned long>(CLD_WORKER_END_WAIT.count())))
        XLOGW(XLOG_MOD_CLD, "{}: the worker did not end within {} ms", __func__, CLD_WORKER_END_WAIT.count());
}

bool cldIsRunning()
{
    CldState& s = cldState();
    std::lock_guard lock(s.mutex);
    return s.running;
}

void cldBeginRequest()
{
    CldState& s = cldState();
    std::lock_guard lock(s.mutex);
    ++s.pending;
}

void cldOnRequestDone()
{
    CldState& s = cldState();
    {
        std::lock_guard lock(s.mutex);
        --s.pending;
    }
    s.idle.notify_one();
}

int cldGetLastHttpStatus() { return cldState().lastHttpStatus.load(); }

// ---- request kinds --------------------------------------------------------------------------

int cldGetRequestAsync(QNetworkRequest* request, CldReplyCallback callback)
{
    return send(__func__, request, Kind::Get, std::move(callback),
        [](QNetworkAccessManager& nam, QNetworkRequest& r) { return nam.get(r); });
}

int cldGetRequestDecodedAsync(QNetworkRequest* request, CldReplyCallback callback)
{
    return send(__func__, request, Kind::GetDecoded, std::move(callback),
        [](QNetworkAccessManager& nam, QNetworkRequest& r) { return nam.get(r); });
}

int cldPostFormAsync(QNetworkRequest* request, QUrlQuery* query, CldReplyCallback callback)
{
    const QByteArray body = query->toString(QUrl::FullyEncoded).toUtf8();
    delete query;
    return send(__func__, request, Kind::Post, std::move(callback),
        [body](QNetworkAccessManager& nam, QNetworkRequest& r) { return nam.post(r, body); });
}

int cldPostDataAsync(QNetworkRequest* request, const QByteArray& body, CldReplyCallback callback)
{
    return send(__func__, request, Kind::Post, std::move(callback),
        [body](QNetworkAccessManager& nam, QNetworkRequest& r) { return nam.post(r, body); });
}

int cldPostMultipartAsync(QNetworkRequest* request, const QList<CldMultipartFile>& files,
    const QList<CldFormField>& fields, CldReplyCallback callback)
{
    auto* multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QByteArray boundary = multi->boundary();
    boundary.replace('/', "");
    multi->setBoundary(boundary);
    for (const CldMultipartFile& f : files) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
            QString("form-data; name=\"%1\"; filename=\"%2\"").arg(f.fieldName, f.fileName));
        part.setHeader(QNetworkRequest::ContentTypeHeader, f.contentType);
        part.setBody(f.data);
        multi->append(part);
    }
    for (const CldFormField& f : fields) {
        QHttpPart part;
        part.setHeader(
            QNetworkRequest::ContentDispositionHeader, QString("form-data; name=\"%1\"").arg(f.name));
        part.setBody(f.value.toUtf8());
        multi->append(part);
    }
    request->setHeader(QNetworkRequest::ContentTypeHeader, "multipart/form-data; boundary=" + boundary);
    if (QNetworkAccessManager* nam = manager(__func__))
        multi->moveToThread(nam->thread());
    return send(
        __func__, request, Kind::Post, std::move(callback),
        [multi](QNetworkAccessManager& nam, QNetworkRequest& r) { return nam.post(r, multi); },
        [multi] { multi->deleteLater(); });
}

int cldPostUnansweredAsync(QNetworkRequest* request, const QByteArray& body, std::shared_ptr<void> hold)
{
    std::shared_ptr<QNetworkRequest> req(request);
    const uint64_t seq = ++gSequence;
    auto held = std::make_shared<std::shared_ptr<void>>(std::move(hold));
    handOver(__func__, [req, body, seq, held](QNetworkAccessManager& nam) {
        route(*req, seq);
        QNetworkReply* reply = nam.post(*req, body);
        QObject::connect(
            reply, &QNetworkReply::finished, reply,
            [reply, req, held] {
                if (workerEnded())
                    return;
                if (reply->error() != QNetworkReply::NoError)
                    XLOGW(XLOG_MOD_CLD, "Cloud request failed: error {}, url {}", errorText(reply, *req),
                        urlText(reply, *req).toStdString());
                held->reset(); // let go when done, not when the reply object goes
                reply->deleteLater();
                cldOnRequestDone();
            },
            Qt::DirectConnection);
    });
    return 0;
}

int cldDownloadFileAsync(const QString& url, const QString& path, CldTransferCallback callback)
{
    std::shared_ptr<QNetworkRequest> req(cldNewRequest(url));
    const QString scheme = req->url().scheme();
    const uint64_t seq = ++gSequence;
    handOver(__func__, [req, path, scheme, seq, callback = std::move(callback)](QNetworkAccessManager& nam) {
        auto report = [&callback](int status, int64_t a, int64_t b) {
            if (callback)
                callback(status, a, b);
        };
        // Addresses come from cloud replies: only the web's own schemes are
        // fetched (a file: address would copy a local file).
        if (scheme != "http" && scheme != "https") {
            XLOGE(XLOG_MOD_CLD, "Refusing to download {}: not an http or https address",
                req->url().toString().toStdString());
            report(-1, 0, 0);
            cldOnRequestDone();
            return;
        }
        auto file = std::make_shared<QFile>(path);
        if (!file->open(QIODevice::WriteOnly)) {
            XLOGE(XLOG_MOD_CLD, "Could not open {} for writing: {}", path.toStdString(),
                file->errorString().toStdString());
            report(-1, 0, 0);
            cldOnRequestDone();
            return;
        }
        if (!req->url().host().isEmpty() && !cldIsCloudAddress(req->url()))
            cldDropIdentity(*req);
        route(*req, seq);
        QNetworkReply* reply = nam.get(*req);
        QObject::connect(
            reply, &QNetworkReply::readyRead, reply, [reply, file] { file->write(reply->readAll()); },
            Qt::DirectConnection);
        QObject::connect(
            reply, &QNetworkReply::downloadProgress, reply,
            [callback](qint64 received, qint64 expected) {
                // The flag the callback returns changes nothing: certificate
                // errors are never ignored.
                if (callback)
                    callback(CLD_TRANSFER_PROGRESS, expected, received);
            },
            Qt::DirectConnection);
        QObject::connect(
            reply, &QNetworkReply::finished, reply,
            [reply, file, req, callback] {
                if (workerEnded())
                    return;
                file->write(reply->readAll());
                file->close();
                if (reply->error() != QNetworkReply::NoError) {
                    XLOGW(XLOG_MOD_CLD, "Cloud request failed: error {}, url {}", errorText(reply, *req),
                        urlText(reply, *req).toStdString());
                    file->remove(); // no partial file is left behind
                    if (callback)
                        callback(-1, 0, 0);
                } else if (callback) {
                    callback(0, file->size(), file->size());
                }
                reply->deleteLater();
                cldOnRequestDone();
            },
            Qt::DirectConnection);
    });
    return 0;
}

// ---- decoding --------------------------------------------------------------------------------

QByteArray cldDecodeBody(const QByteArray& body, const QString& contentEncoding)
{
    QByteArray out = body;
    const QStringList codings = contentEncoding.split(',');
    for (auto it = codings.rbegin(); it != codings.rend(); ++it) {
        const QString coding = it->trimmed();
        if (coding == "gzip")
            out = cldGzipDecompress(out, CldZFormat::Gzip);
        else if (coding == "deflate")
            out = cldGzipDecompress(out, CldZFormat::Zlib);
        else if (coding == "br")
            out = cldBrotliDecompress(out);
    }
    return out;
}

QByteArray cldGzipDecompress(const QByteArray& input, CldZFormat format)
{
    if (input.isEmpty())
        return {};
    z_stream z {};
    if (inflateInit2(&z, format == CldZFormat::Gzip ? 15 + 16 : 15) != Z_OK) {
        XLOGE(XLOG_MOD_CLD, "Failed to initialize gzip inflater");
        return {};
    }
    constexpr int kChunk = 32768;
    char out[kChunk];
    QByteArray result;
    int ret = Z_OK;
    for (qsizetype at = 0; at < input.size() && ret != Z_STREAM_END;) {
        const int piece = static_cast<int>(std::min<qsizetype>(kChunk, input.size() - at));
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData() + at));
        z.avail_in = static_cast<uInt>(piece);
        at += piece;
        do {
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = kChunk;
            ret = inflate(&z, Z_NO_FLUSH);
            if (ret == Z_NEED_DICT)
                ret = Z_DATA_ERROR;
            if (ret == Z_STREAM_ERROR || ret == Z_DATA_ERROR || ret == Z_MEM_ERROR) {
                inflateEnd(&z);
                XLOGE(XLOG_MOD_CLD, "Error in gzip decoding: {}", ret);
                return {};
            }
            result.append(out, kChunk - static_cast<int>(z.avail_out));
            if (result.size() > maxBody()) {
                inflateEnd(&z);
                XLOGE(XLOG_MOD_CLD, "Error in gzip decoding: body over {} bytes", maxBody());
                return {};
            }
        } while (z.avail_out == 0 && ret != Z_STREAM_END);
    }
    inflateEnd(&z);
    return result;
}

QByteArray cldBrotliDecompress(const QByteArray& input)
{
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    constexpr size_t kChunk = 262144;
    auto buffer = std::make_unique<uint8_t[]>(kChunk);
    size_t availIn = static_cast<size_t>(input.size());
    const auto* nextIn = reinterpret_cast<const uint8_t*>(input.constData());
    QByteArray result;
    for (;;) {
        size_t availOut = kChunk;
        uint8_t* nextOut = buffer.get();
        const BrotliDecoderResult r
            = BrotliDecoderDecompressStream(state, &availIn, &nextIn, &availOut, &nextOut, nullptr);
        result.append(reinterpret_cast<const char*>(buffer.get()), static_cast<int>(kChunk - availOut));
        if (result.size() > maxBody()) {
            XLOGE(XLOG_MOD_CLD, "Error in brotli decoding: body over {} bytes", maxBody());
            result.clear();
            break;
        }
        if (r == BROTLI_DECODER_RESULT_SUCCESS)
            break;
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
            XLOGW(XLOG_MOD_CLD, "No input available for brotli decoding");
            break;
        }
        if (r == BROTLI_DECODER_RESULT_ERROR) {
            XLOGE(XLOG_MOD_CLD, "Error in brotli decoding: {}",
                BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state)));
            break;
        }
    }
    BrotliDecoderDestroyInstance(state);
    return result;
}

// ---- test controls of the client --------------------------------------------------------------

void cldTestRoute(const std::string& base)
{
    std::lock_guard lock(gRouteMutex);
    gRoute = base.empty() ? QUrl() : QUrl(QString::fromStdString(base));
}

void cldTestSetMaxBody(int64_t bytes) { gMaxBody = bytes > 0 ? bytes : CLD_MAX_BODY; }

void cldTestEnsureApp()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "kbo_test";
    static char* argv[] = { name, nullptr };
    new QCoreApplication(argc, argv); // lives until the process ends
}

void cldTestTrustAuthority(const std::string& pemFile)
{
    const QList<QSslCertificate> certs = QSslCertificate::fromPath(QString::fromStdString(pemFile));
    if (certs.isEmpty()) {
        XLOGE(XLOG_MOD_CLD, "{}: no certificate in {}", __func__, pemFile);
        return;
    }
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.addCaCertificates(certs);
    QSslConfiguration::setDefaultConfiguration(conf);
    XLOGW(XLOG_MOD_CLD, "{}: trusting the test authority {}", __func__, pemFile);
}

uint64_t cldTestSequence() { return gSequence.load(); }

bool cldTestWaitIdle(int timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (cldTestPending() > 0) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool cldTestWorkerEnded()
{
    CldState& s = cldState();
    std::lock_guard lock(s.mutex);
    return !s.thread || s.thread->isFinished();
}

int cldTestPending()
{
    CldState& s = cldState();
    std::lock_guard lock(s.mutex);
    return s.pending;
}
