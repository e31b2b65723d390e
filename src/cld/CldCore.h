#pragma once
// The cloud client's core: one worker thread (CldThread) owns the one
// QNetworkAccessManager and carries out every request; request functions
// count the request as pending, hand a task to the worker and return 0 at
// once. The callback runs once on the worker when the reply has finished:
// (0, body) on success; on failure an empty body and, as status, the
// network error code for GETs or -1 for posts. cldGetLastHttpStatus (in
// cld/Cld.h), read in the callback, is that reply's HTTP status (0 when none
// came).
//
//   QNetworkRequest* req = cldNewRequest(url);        // default and identity headers
//   cldGetRequestAsync(req, [](int status, const QByteArray& body) { ... });
//
// Requests go over HTTPS with certificates checked; only http and https
// addresses are fetched (any other fails, nothing read). Redirects are
// followed unless they lead from https to http or to another scheme. The
// identity headers go to the configured cloud only: a request for another
// address is sent without them, and a redirect of a cloud GET to another
// host is followed without them (of a cloud post: refused). There is no
// time-out or retry of the client's own. A request or query set handed over
// belongs to the client.

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QString>
#include <QThread>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QUrlQuery;

using CldReplyCallback = std::function<void(int status, const QByteArray& body)>;
// A download's reports: (CLD_TRANSFER_PROGRESS, bytes expected or -1, bytes
// received) while it runs, then (0, size, size) or (-1, 0, 0). The returned
// flag is not used.
using CldTransferCallback = std::function<bool(int status, int64_t first, int64_t second)>;
inline constexpr int CLD_TRANSFER_PROGRESS = 115;

// A decoded or received body larger than this fails (far above the largest
// rule file the cloud sends): a reply cannot fill the memory.
inline constexpr qsizetype CLD_MAX_BODY = 64 * 1024 * 1024;

struct CldMultipartFile {
    QByteArray data;
    QString fileName;
    QString contentType;
    QString fieldName;
};

struct CldFormField {
    QString name;
    QString value;
};

// The worker: its event loop carries out the requests.
class CldThread : public QThread {
public:
    CldThread();
    ~CldThread() override;

protected:
    void run() override;
};

int cldGetRequestAsync(QNetworkRequest* request, CldReplyCallback callback);
// A GET whose body is decoded by the reply's Content-Encoding.
int cldGetRequestDecodedAsync(QNetworkRequest* request, CldReplyCallback callback);
// Posts the set in fully encoded form.
int cldPostFormAsync(QNetworkRequest* request, QUrlQuery* query, CldReplyCallback callback);
int cldPostDataAsync(QNetworkRequest* request, const QByteArray& body, CldReplyCallback callback);
// A multipart/form-data body: the file parts, then the text fields.
int cldPostMultipartAsync(QNetworkRequest* request, const QList<CldMultipartFile>& files,
    const QList<CldFormField>& fields, CldReplyCallback callback);
// Fetches an http or https address into a file; any other scheme fails
// with (-1, 0, 0), logged. A failed download removes its partial file.
int cldDownloadFileAsync(const QString& url, const QString& path, CldTransferCallback callback);
// A POST whose reply nobody reads (logged when it fails). hold, when given,
// is kept until the request has ended or was given up.
int cldPostUnansweredAsync(
    QNetworkRequest* request, const QByteArray& body, std::shared_ptr<void> hold = nullptr);

// A request attribute: when true, a failure of the request is logged with
// its address without the query (the query carries the user's data).
inline constexpr QNetworkRequest::Attribute CLD_ATTR_LOG_WITHOUT_QUERY = QNetworkRequest::User;
// A request attribute: the largest body (qint64 bytes) the reply may have,
// below CLD_MAX_BODY; a larger one ends the reply, which fails.
inline constexpr QNetworkRequest::Attribute CLD_ATTR_MAX_BODY
    = static_cast<QNetworkRequest::Attribute>(QNetworkRequest::User + 1);
// The most redirects one request follows.
inline constexpr int CLD_MAX_REDIRECTS = 20;

// The pending counter: every request function calls cldBeginRequest before
// its hand-over, every reply handler cldOnRequestDone last.
void cldBeginRequest();
void cldOnRequestDone();

// Decoding of "Content-Encoding" lists, last coding first; unknown codings
// leave the body as it is. A gzip or deflate error, or a result over
// CLD_MAX_BODY, gives an empty body (logged at E).
enum class CldZFormat { Gzip, Zlib };
QByteArray cldDecodeBody(const QByteArray& body, const QString& contentEncoding);
QByteArray cldGzipDecompress(const QByteArray& input, CldZFormat format);
QByteArray cldBrotliDecompress(const QByteArray& input);

// ---- request identity ------------------------------------------------------------------

// A request for the address (parsed tolerantly) with the default and
// identity headers; the caller hands it to a request function.
QNetworkRequest* cldNewRequest(const QString& url);
QNetworkRequest* cldNewRequestFromStdString(const std::string& url);
// cldNewRequest, then "vmname", "x_android_image", "x_android_id", "x_session_id".
QNetworkRequest* cldNewRequestWithInstanceHeaders(const QString& url);
void cldSetRequestDefaults(QNetworkRequest& request);
// A request with none of the client's headers (the address echo services).
QNetworkRequest* cldNewBareRequest(const QString& url);
// The configured cloud's address: kbo.kestrabox_cloud_url as cldInit read
// it, or as the store holds it now when it had none then.
QString cldCloudBase();
// Whether the address lies on the configured cloud (its scheme, host and
// port).
bool cldIsCloudAddress(const QUrl& url);
// Takes the identity headers off the request ("x_email", "x_google_aid",
// "x_machine_id", "x_version_machine_id", the instance headers, and the
// guid of the client's own user agent); whether it carried any.
bool cldDropIdentity(QNetworkRequest& request);
// Whether the request carries identity headers.
bool cldCarriesIdentity(const QNetworkRequest& request);
// The three query sets the form posts start from.
QUrlQuery* cldNewClientQuery();
QUrlQuery* cldNewPlayerQuery();
QUrlQuery* cldNewLauncherQuery();
// The value of "Accept-Encoding" for the rule-file downloads.
QByteArray cldAcceptEncoding();
