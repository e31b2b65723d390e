#pragma once
// What the pages of one web profile may do, set on the profile from QML:
//   WebEngineProfile { id: profile; offTheRecord: true }
//   UiPageGuard { pProfile: profile; pBudget: budget; pSiteData: UiPageGuard.NoSiteData }
// - Every request a page of the profile makes (a load, a fetch, a beacon,
//   ...) is charged to the budget (a UiPageBudget, through its invokable
//   chargeRequest) and refused once the budget says no. Qt hands the guard
//   each request on the GUI thread, the budget's; a request seen on another
//   thread cannot be charged and is refused.
// - pMaxSites (0: no bound) bounds the sites (origins) whose documents the
//   pages of the profile may load while the guard guards it, frames
//   included: a document of one more site is refused. A site's data (its
//   local and session storage, which no quota of the engine bounds, and its
//   share of the profile's quota) can only come from a document of its own,
//   so what all the pages keep is bounded as a whole. A new profile starts
//   the count afresh.
// - pSiteData says which cookies and site data (local storage, IndexedDB,
//   Web SQL, file systems: the engine asks the profile's cookie filter about
//   each of them) the pages may keep: all, those of the page's own site
//   (what a frame of another site would keep is refused), or none.
// - stopPage stops a page over its budget, whatever its view is doing: its
//   loading stops, every later navigation of its view is refused, and its
//   renderer process ends at once (what the page still had queued, its
//   requests among them, goes with it, where its view alone would go only
//   once the renderer came to it); a view between two renderers (its last
//   one gone, the next not there yet) has the next one ended as it comes.
//   The view stays stopped until it goes.
// - A page speaks to a web channel of its view through the transport Qt puts
//   in its main world (qt.webChannelTransport), which drops a message that
//   is no JSON object (or an empty one) before anything of ours hears it,
//   with a line of its own, however many the page sends. A script of the
//   profile's pages hands the transport every such message as one of no
//   type the channel knows (it leaves it be), which the channel's gate
//   (UiPageBudget::chargeChannel) hears and charges: every message a page
//   sends costs it. A frame's messages, which Qt drops too, go nowhere.
// The guard does not own the profile; either may go first.

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWebEngineUrlRequestInterceptor>

class QQuickWebEngineProfile;

class UiPageGuard : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
    Q_PROPERTY(QObject* pProfile READ profile WRITE setProfile NOTIFY pProfileChanged)
    Q_PROPERTY(QObject* pBudget READ budget WRITE setBudget NOTIFY pBudgetChanged)
    Q_PROPERTY(SiteData pSiteData READ siteData WRITE setSiteData NOTIFY pSiteDataChanged)
    Q_PROPERTY(int pMaxSites READ maxSites WRITE setMaxSites NOTIFY pMaxSitesChanged)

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
    int maxSites() const { return maxSites_; }
    void setMaxSites(int maxSites);

    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

    // Stops the page of view (a WebEngineView of the profile) for good; true
    // when a renderer of its own was ended now (the view's
    // renderProcessTerminated follows), false when it has none now.
    Q_INVOKABLE bool stopPage(QObject* view);

signals:
    void pProfileChanged();
    void pBudgetChanged();
    void pSiteDataChanged();
    void pMaxSitesChanged();

private slots:
    // Of a stopped view: a request to navigate (refused), a renderer that
    // came (ended).
    void refuseNavigation(QObject* request);
    void rendererCame();

private:
    void applySiteData();
    void addTransportGate();
    // A request charged to the budget, and its document's site admitted:
    // false when it is to be refused.
    bool charge();
    bool admitSite(const QWebEngineUrlRequestInfo& info);
    bool endRenderer(QObject* view);

    QPointer<QQuickWebEngineProfile> profile_;
    QPointer<QObject> budget_;
    SiteData siteData_ = AllSiteData;
    int maxSites_ = 0;
    QSet<QString> sites_; // whose documents the profile's pages loaded (GUI thread)
};
