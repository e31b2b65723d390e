#include "UiPageGuard.h"

#include <QMetaMethod>
#include <QQmlListProperty>
#include <QThread>
#include <QWebEngineCookieStore>
#include <QtWebEngine/QQuickWebEngineProfile>
#include <QtWebEngine/QQuickWebEngineScript>

#include <csignal>
#include <unistd.h>

namespace {

// The page's half of its web channel's gate, run in the page's main world
// before any script of the page: the transport's send, fixed so that the page
// cannot put another in its place, hands on a JSON object of some member as
// it is, and anything else (which Qt's transport would drop: no JSON, an
// array or a value, an empty object) as a message of no type the channel
// knows, which it leaves be; a frame's messages, which Qt drops unheard, go
// nowhere.
const char kTransportGate[] = R"((function () {
    var qt = window.qt, transport = qt && qt.webChannelTransport;
    if (!transport || typeof transport.send !== "function")
        return;
    var send = transport.send.bind(transport), parse = JSON.parse, isArray = Array.isArray, keys = Object.keys;
    var heard = window === window.top;
    function gate(message) {
        if (!heard)
            return;
        var value = null;
        try { value = parse(message); } catch (e) {}
        var object = value !== null && typeof value === "object" && !isArray(value) && keys(value).length > 0;
        send(object ? message : '{"type":0}');
    }
    function fix(object, name, value) {
        Object.defineProperty(object, name, { value: value, writable: false, configurable: false, enumerable: true });
    }
    fix(transport, "send", gate);
    fix(qt, "webChannelTransport", transport);
    fix(window, "qt", qt);
})();)";

constexpr char kTransportGateName[] = "UiPageGuard transport gate";

// The index of object's signal named name, -1 when it has none.
int signalIndex(const QObject* object, const char* name)
{
    const QMetaObject* m = object->metaObject();
    for (int i = 0; i < m->methodCount(); ++i)
        if (m->method(i).methodType() == QMetaMethod::Signal && m->method(i).name() == name)
            return i;
    return -1;
}

// The index of object's slot given as SLOT(signature). By index, a view's
// signal (of a type the plugin does not see) reaches a slot of QObject*.
int slotIndex(const QObject* object, const char* slot)
{
    return object->metaObject()->indexOfSlot(slot + 1); // past SLOT's code
}

} // namespace

UiPageGuard::UiPageGuard(QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent)
{
}

UiPageGuard::~UiPageGuard()
{
    if (profile_)
        profile_->setUrlRequestInterceptor(nullptr);
}

QObject* UiPageGuard::profile() const { return profile_; }

void UiPageGuard::setProfile(QObject* profile)
{
    auto* p = qobject_cast<QQuickWebEngineProfile*>(profile);
    if (profile && !p)
        qWarning("UiPageGuard: %s is no WebEngineProfile", profile->metaObject()->className());
    if (p == profile_)
        return;
    if (profile_)
        profile_->setUrlRequestInterceptor(nullptr);
    profile_ = p;
    sites_.clear();
    if (profile_) {
        profile_->setUrlRequestInterceptor(this);
        applySiteData();
        addTransportGate();
    }
    emit pProfileChanged();
}

void UiPageGuard::setBudget(QObject* budget)
{
    if (budget == budget_)
        return;
    budget_ = budget;
    if (budget && budget->metaObject()->indexOfMethod("chargeRequest()") < 0)
        qWarning("UiPageGuard: %s has no chargeRequest()", budget->metaObject()->className());
    emit pBudgetChanged();
}

void UiPageGuard::setSiteData(SiteData siteData)
{
    if (siteData == siteData_)
        return;
    siteData_ = siteData;
    if (profile_)
        applySiteData();
    emit pSiteDataChanged();
}

void UiPageGuard::setMaxSites(int maxSites)
{
    if (maxSites == maxSites_)
        return;
    maxSites_ = maxSites;
    emit pMaxSitesChanged();
}

void UiPageGuard::applySiteData()
{
    // The engine asks the filter on its own threads and on the GUI thread, there
    // once for every request while a filter is set (the request waits for the
    // answer: a filter costs each request a turn of the GUI thread). It reads
    // nothing of the guard.
    QWebEngineCookieStore* store = profile_->cookieStore();
    switch (siteData_) {
    case AllSiteData:
        store->setCookieFilter(nullptr);
        break;
    case OwnSiteData:
        store->setCookieFilter([](const QWebEngineCookieStore::FilterRequest& r) { return !r.thirdParty; });
        break;
    case NoSiteData:
        store->setCookieFilter([](const QWebEngineCookieStore::FilterRequest&) { return false; });
        break;
    }
}

void UiPageGuard::addTransportGate()
{
    QQmlListProperty<QQuickWebEngineScript> scripts = profile_->userScripts();
    for (int i = 0; i < scripts.count(&scripts); ++i)
        if (scripts.at(&scripts, i)->name() == QLatin1String(kTransportGateName))
            return;
    // The profile's: it goes with the profile, whichever goes first.
    auto* gate = new QQuickWebEngineScript(profile_);
    gate->setName(QLatin1String(kTransportGateName));
    gate->setSourceCode(QLatin1String(kTransportGate));
    gate->setInjectionPoint(QQuickWebEngineScript::DocumentCreation);
    gate->setWorldId(QQuickWebEngineScript::MainWorld);
    gate->setRunOnSubframes(true);
    scripts.append(&scripts, gate);
}

void UiPageGuard::interceptRequest(QWebEngineUrlRequestInfo& info)
{
    if (!charge() || !admitSite(info))
        info.block(true);
}

bool UiPageGuard::charge()
{
    QObject* budget = budget_.data();
    if (!budget)
        return true;
    // UiPageBudget's invokable, by name: the plugin sees Qt only.
    bool allowed = false;
    if (QThread::currentThread() == budget->thread())
        QMetaObject::invokeMethod(budget, "chargeRequest", Qt::DirectConnection, Q_RETURN_ARG(bool, allowed));
    return allowed;
}

bool UiPageGuard::admitSite(const QWebEngineUrlRequestInfo& info)
{
    const auto type = info.resourceType();
    if (maxSites_ <= 0
        || (type != QWebEngineUrlRequestInfo::ResourceTypeMainFrame
            && type != QWebEngineUrlRequestInfo::ResourceTypeSubFrame))
        return true;
    if (QThread::currentThread() != thread())
        return false; // the sites are the GUI thread's
    const QUrl url = info.requestUrl();
    const QString site
        = url.scheme() + QLatin1String("://") + url.host() + QLatin1Char(':') + QString::number(url.port());
    if (sites_.contains(site))
        return true;
    if (sites_.size() >= maxSites_) {
        qWarning(
            "UiPageGuard: the pages have loaded documents of %d sites; one of another is refused", maxSites_);
        return false;
    }
    sites_.insert(site);
    return true;
}

bool UiPageGuard::stopPage(QObject* view)
{
    if (!view)
        return false;
    if (!view->property("uiPageGuardStopped").toBool()) {
        view->setProperty("uiPageGuardStopped", true);
        // Every navigation from now on (the page's own, a reload, one
        // already under way that asks again) is refused, and every renderer
        // the view gets from now on ends as it comes: the view stays stopped
        // until it goes.
        const int navigation = signalIndex(view, "navigationRequested");
        const int renderer = signalIndex(view, "renderProcessPidChanged");
        if (navigation >= 0)
            QMetaObject::connect(view, navigation, this, slotIndex(this, SLOT(refuseNavigation(QObject*))),
                Qt::DirectConnection);
        if (renderer >= 0)
            QMetaObject::connect(
                view, renderer, this, slotIndex(this, SLOT(rendererCame())), Qt::DirectConnection);
        if (navigation < 0 || renderer < 0)
            qWarning("UiPageGuard: %s is no web view", view->metaObject()->className());
        QMetaObject::invokeMethod(view, "stop", Qt::DirectConnection);
    }
    if (endRenderer(view))
        return true;
    qInfo("UiPageGuard: a page over its budget has no renderer now; the next one it gets is ended");
    return false;
}

void UiPageGuard::refuseNavigation(QObject* request)
{
    if (!request)
        return;
    const QMetaObject* m = sender() ? sender()->metaObject() : nullptr;
    const int e = m ? m->indexOfEnumerator("NavigationRequestAction") : -1;
    const int ignore = e >= 0 ? m->enumerator(e).keyToValue("IgnoreRequest") : -1;
    request->setProperty("action", ignore >= 0 ? ignore : 0xFF);
    qInfo("UiPageGuard: a navigation of a stopped page is refused");
}

void UiPageGuard::rendererCame() { endRenderer(sender()); }

bool UiPageGuard::endRenderer(QObject* view)
{
    const qint64 pid = view ? view->property("renderProcessPid").toLongLong() : 0;
    // A renderer in the player's own process (the engine's single-process
    // mode) goes with the view alone.
    if (pid <= 0 || pid == getpid())
        return false;
    qInfo("UiPageGuard: ending the renderer %lld of a page over its budget", pid);
    return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}
