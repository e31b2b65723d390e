// Who asks: the default and identity headers of every request, the three
// query sets the form posts start from, the common query string.
#include "cld/Cld.h"
#include "cld/CldCore.h"
#include "cld/CldState.h"

#include "conf/Conf.h"
#include "xpl/Xstr.h"

#include <QNetworkRequest>
#include <QUrlQuery>

namespace {

// Asks the store on each call and keeps nothing here, so every request or query set carries the
// values as they stand when it is built.
QString conf(const char* key) { return QString::fromStdString(confGetString(key)); }

// A property of the client's own instance (empty without one): read by its
// full key, so that a request made before the player has chosen its current
// instance is not refused by the store.
std::string instanceKey(const char* name)
{
    // Without an instance name the key comes back empty; instanceConf and sessionId take that as
    // "no instance" and never ask the store.
    const std::string& instance = cldState().instanceName;
    return instance.empty() ? std::string() : std::string(kConfInstancePrefix) + instance + "." + name;
}

QString instanceConf(const char* name)
{
    const std::string key = instanceKey(name);
    return key.empty() ? QString() : QString::fromStdString(confGetString(key));
}

// The session id is a number in the store and goes out as decimal text. Without an instance it is
// "0", not an empty string, unlike the values read by instanceConf.
QString sessionId()
{
    const std::string key = instanceKey("status.session_id");
    return QString::number(key.empty() ? 0 : confGetI64(key));
}

QString imageName() { return QString::fromStdString(cldState().imageName); }

QByteArray utf8(const QString& s) { return s.toUtf8(); }

// The headers that tell who asks; the user agent carries the guid too.
constexpr const char* kIdentityHeaders[] = { "x_email", "x_google_aid", "x_machine_id",
    "x_version_machine_id", "vmname", "x_android_image", "x_android_id", "x_session_id" };

// The closing slash matters: for version 1.2, "KestraBox/1.2/" matches the agent that carries a
// guid, but not the guid-free "KestraBox/1.2 gzip" that cldDropIdentity puts in its place.
QString userAgentPrefix() { return QStringLiteral("KestraBox/%1/").arg(CLD_PRODUCT_VERSION); }

// Fills in the scheme's default, so an https address without a port and one with :443 compare
// equal. Any other scheme without a port gives -1.
int portOf(const QUrl& url)
{
    return url.port(url.scheme() == "https" ? 443 : url.scheme() == "http" ? 80 : -1);
}

} // namespace

QString cldCloudBase()
{
    const QString& base = cldState().baseUrl;
    // The address read at start wins. While the store has no path it is not asked, and the empty
    // base is returned; cldIsCloudAddress then matches nothing.
    if (!base.isEmpty() || confGetPath().empty())
        return base;
    return QString::fromStdString(confGetString("kbo.kestrabox_cloud_url"));
}

bool cldIsCloudAddress(const QUrl& url)
{
    const QUrl cloud(cldCloudBase(), QUrl::TolerantMode);
    // The host must not be empty, or a cloud setting without a host could match other addresses
    // that have none. The same host under http does not match an https cloud, whatever its port.
    return cloud.isValid() && !cloud.host().isEmpty() && url.scheme() == cloud.scheme()
        && url.host().compare(cloud.host(), Qt::CaseInsensitive) == 0 && portOf(url) == portOf(cloud);
}

bool cldCarriesIdentity(const QNetworkRequest& request)
{
    // Presence counts, not content: a header set to an empty but non-null value still makes the
    // request one that carries identity.
    for (const char* name : kIdentityHeaders)
        if (request.hasRawHeader(name))
            return true;
    return request.header(QNetworkRequest::UserAgentHeader).toString().startsWith(userAgentPrefix());
}

bool cldDropIdentity(QNetworkRequest& request)
{
    // Must be asked before the headers go; afterwards the answer would be false every time.
    const bool carried = cldCarriesIdentity(request);
    for (const char* name : kIdentityHeaders)
        request.setRawHeader(name, QByteArray()); // a null value takes the header off
    // Only the client's own agent with a guid is replaced; an agent set by a caller stays. "x_oem"
    // is not in kIdentityHeaders and stays too.
    if (request.header(QNetworkRequest::UserAgentHeader).toString().startsWith(userAgentPrefix()))
        request.setHeader(
            QNetworkRequest::UserAgentHeader, QStringLiteral("KestraBox/%1 gzip").arg(CLD_PRODUCT_VERSION));
    return carried;
}

void cldSetRequestDefaults(QNetworkRequest& request)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // This text must go on starting with userAgentPrefix(), or cldCarriesIdentity and
    // cldDropIdentity would no longer recognise the guid in it.
    request.setHeader(QNetworkRequest::UserAgentHeader,
        QString("KestraBox/%1/%2 gzip").arg(CLD_PRODUCT_VERSION, conf("kbo.guid")));
    // Fits the form posts. A request with another kind of body has to set its own type after this
    // call, since a later setHeader replaces this one.
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    request.setRawHeader("x_email", utf8(conf("kbo.kestrabox_account_id")));
    // Without an instance the value is null, so the header is left off rather than sent empty.
    request.setRawHeader("x_google_aid",
        cldState().instanceName.empty() ? QByteArray() : utf8(instanceConf("android_google_ad_id")));
    request.setRawHeader("x_machine_id", utf8(conf("kbo.machine_id")));
    request.setRawHeader("x_oem", CLD_OEM);
    request.setRawHeader("x_version_machine_id", utf8(conf("kbo.version_machine_id")));
}

QNetworkRequest* cldNewRequest(const QString& url)
{
    auto* request = new QNetworkRequest(QUrl(url, QUrl::TolerantMode));
    cldSetRequestDefaults(*request);
    return request;
}

QNetworkRequest* cldNewRequestFromStdString(const std::string& url)
{
    return cldNewRequest(QString::fromStdString(url));
}

QNetworkRequest* cldNewRequestWithInstanceHeaders(const QString& url)
{
    QNetworkRequest* request = cldNewRequest(url);
    // These four names also stand in kIdentityHeaders, which is how cldDropIdentity finds them. An
    // instance header added here has to be added there, or it would stay on a request stripped of
    // its identity.
    request->setRawHeader("vmname", QByteArray::fromStdString(cldState().instanceName));
    request->setRawHeader("x_android_image", utf8(imageName()));
    request->setRawHeader("x_android_id", utf8(instanceConf("android_id")));
    request->setRawHeader("x_session_id", utf8(sessionId()));
    return request;
}

// Skips cldSetRequestDefaults as a whole, so the redirect policy and the content type are left to
// Qt as well.
QNetworkRequest* cldNewBareRequest(const QString& url)
{
    return new QNetworkRequest(QUrl(url, QUrl::TolerantMode));
}

QUrlQuery* cldNewClientQuery()
{
    const QString campaign = conf("kbo.campaign_name");
    const QString hash = conf("kbo.campaign_hash");
    const QString guid = conf("kbo.guid");
    const QString locale = conf("kbo.locale");
    const QString version = CLD_PRODUCT_VERSION;
    auto* q = new QUrlQuery;
    // One value goes out under several keys: the version under eight, the campaign name, its hash,
    // the guid and the locale under two each. Each is read once above, so its copies agree.
    // "launcher_version" and "token" are present with empty values.
    q->setQueryItems({ { "campaign_name", campaign }, { "utm_campaign", campaign }, { "campaign_md5", hash },
        { "campaign_hash", hash }, { "email", conf("kbo.kestrabox_account_id") }, { "engine_guid", guid },
        { "guid", guid }, { "image_name", imageName() }, { "install_id", conf("kbo.install_id") },
        { "lang", locale }, { "locale", locale }, { "oem", CLD_OEM }, { "client_ver", version },
        { "client_version", version }, { "eng_ver", version }, { "engine_ver", version },
        { "engine_version", version }, { "prod_ver", version }, { "product_version", version },
        { "version", version }, { "installation_type", "FullEdition" }, { "launcher_version", "" },
        { "token", "" }, { "version_machine_id", conf("kbo.version_machine_id") } });
    return q;
}

QUrlQuery* cldNewPlayerQuery()
{
    auto* q = new QUrlQuery;
    // Without an instance, "android_id" and "instance" are empty and "session_id" is "0"; the keys
    // are still sent.
    q->setQueryItems({ { "android_id", instanceConf("android_id") }, { "android_image", imageName() },
        { "kestrabox_account_id", conf("kbo.kestrabox_account_id") },
        { "campaign_hash", conf("kbo.campaign_hash") }, { "country", conf("kbo.country") },
        { "guid", conf("kbo.guid") }, { "hypervisor", conf("kbo.status.hypervisor") },
        { "install_id", conf("kbo.install_id") },
        { "instance", QString::fromStdString(cldState().instanceName) }, { "locale", conf("kbo.locale") },
        { "machine_id", conf("kbo.machine_id") }, { "oem", CLD_OEM },
        { "player_version", CLD_PRODUCT_VERSION }, { "session_id", sessionId() },
        { "version_machine_id", conf("kbo.version_machine_id") } });
    return q;
}

QUrlQuery* cldNewLauncherQuery()
{
    auto* q = new QUrlQuery;
    // Takes everything from the store and nothing from cldState(), so it does not depend on an
    // instance. Here "launcher_version" has its stored value, while cldNewClientQuery sends it
    // empty.
    q->setQueryItems({ { "kestrabox_account_id", conf("kbo.kestrabox_account_id") },
        { "campaign_hash", conf("kbo.campaign_hash") }, { "country", conf("kbo.country") },
        { "guid", conf("kbo.guid") }, { "hypervisor", conf("kbo.status.hypervisor") },
        { "install_id", conf("kbo.install_id") }, { "locale", conf("kbo.locale") },
        { "launcher_guid", conf("kbo.launcher_guid") }, { "launcher_version", conf("kbo.launcher_version") },
        { "machine_id", conf("kbo.machine_id") }, { "oem", CLD_OEM },
        { "player_version", CLD_PRODUCT_VERSION },
        { "version_machine_id", conf("kbo.version_machine_id") } });
    return q;
}

QByteArray cldAcceptEncoding()
{
    // When forced, brotli is the only coding offered. Otherwise the weights prefer it (1.0) and
    // rank gzip and deflate equally behind it (0.8).
    return confGetBool("kbo.feature.force_grm_brotli_compression") ? "br"
                                                                   : "br;q=1.0, gzip;q=0.8, deflate;q=0.8";
}

std::string cldGetCommonQueryString(const std::string& address, bool localeSwitch)
{
    // A copy: the switch below changes only the address built here, not the stored locale. With
    // localeSwitch, "zh-cn" in any letter case goes out as "zh-TW"; without it, the locale goes
    // out as stored.
    std::string locale = confGetString("kbo.locale");
    if (localeSwitch && xstrEqualsNoCase(locale, "zh-CN"))
        locale = "zh-TW";
    // The "?" is added unconditionally, so the address has to come without a query of its own.
    // More parameters can be appended to the result with "&".
    return address + "?oem=" + CLD_OEM + "&prod_ver=" + CLD_PRODUCT_VERSION
        + "&eng_ver=" + CLD_PRODUCT_VERSION + "&guid=" + confGetString("kbo.guid") + "&locale=" + locale
        + "&launcher_version=&installation_type=FullEdition";
}
