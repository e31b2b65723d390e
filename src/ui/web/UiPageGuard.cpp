#include "UiPageGuard.h"

#include <QThread>
#include <QWebEngineCookieStore>
#include <QtWebEngine/QQuickWebEngineProfile>

#include <csignal>
#include <unistd.h>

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
    if (profile_) {
        profile_->setUrlRequestInterceptor(this);
        applySiteData();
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

void UiPageGuard::applySiteData()
{
    // The engine calls the filter on its own thread: it reads nothing of the guard.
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

void UiPageGuard::interceptRequest(QWebEngineUrlRequestInfo& info)
{
    QObject* budget = budget_.data();
    if (!budget)
        return;
    // UiPageBudget's invokable, by name: the plugin sees Qt only.
    bool allowed = false;
    if (QThread::currentThread() == budget->thread())
        QMetaObject::invokeMethod(budget, "chargeRequest", Qt::DirectConnection, Q_RETURN_ARG(bool, allowed));
    if (!allowed)
        info.block(true);
}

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
