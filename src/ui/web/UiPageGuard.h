#pragma once
// What the pages of one web profile may do, set on the profile from QML:
//   WebEngineProfile { id: profile; offTheRecord: true }
//   UiPageGuard { pProfile: profile; pBudget: budget; pSiteData: UiPageGuard.NoSiteData }
// - Every request a page of the profile makes (a load, a fetch, a beacon,
//   ...) is charged to the budget (a UiPageBudget, through its invokable
//   chargeRequest) and refused once the budget says no. Qt hands the guard
//   each request on the GUI thread, the budget's; a request seen on another
//   thread cannot be charged and is refused.
// - pSiteData says which cookies and site data (local storage, IndexedDB,
//   Web SQL, file systems: the engine asks the profile's cookie filter about
//   each of them) the pages may keep: all, those of the page's own site
//   (what a frame of another site would keep is refused), or none.
// - endRenderer ends a page's renderer at once, for a page over its budget:
//   what the page still had queued (its requests among them) goes with it,
//   where its view alone would go only once the renderer came to it.
// The guard does not own the profile; either may go first.

#include <QObject>
#include <QPointer>
#include <QWebEngineUrlRequestInterceptor>

class QQuickWebEngineProfile;

class UiPageGuard : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
    Q_PROPERTY(QObject* pProfile READ profile WRITE setProfile NOTIFY pProfileChanged)
    Q_PROPERTY(QObject* pBudget READ budget WRITE setBudget NOTIFY pBudgetChanged)
    Q_PROPERTY(SiteData pSiteData READ siteData WRITE setSiteData NOTIFY pSiteDataChanged)

public:
    enum SiteData { AllSiteData, OwnSiteData, NoSiteData };
    Q_ENUM(SiteData)

    explicit UiPageGuard(QObject* parent = nullptr);
    ~UiPageGuard() override;

    QObject* profile() const;
    void setProfile(QObject* profile);
    QObject* budget() const { return budget_; }
    void setBudget(QObject* budget);
    SiteData siteData() const { return siteData_; }
    void setSiteData(SiteData siteData);

    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

    // Ends the renderer process of view (a WebEngineView of the profile):
    // false when it has none of its own (the view's renderProcessTerminated
    // follows a true).
    Q_INVOKABLE bool endRenderer(QObject* view);

signals:
    void pProfileChanged();
    void pBudgetChanged();
    void pSiteDataChanged();

private:
    void applySiteData();

    QPointer<QQuickWebEngineProfile> profile_;
    QPointer<QObject> budget_;
    SiteData siteData_ = AllSiteData;
};
