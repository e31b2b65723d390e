// One banner slot of the player window's banner column: a bordered
// rectangle with the banner page's web view. The page talks to the player
// over the web channel the view is given ("GmApi"). A link the page opens
// (a click, or a new window it asks for) is reported as adSlotClicked; with
// the browser preference "kbo" it opens in our own browser window first.
//
// The page is a third party's, so it opens nothing by itself: only a link
// the user's own click in the view led to opens, one a click (a scripted
// click or window.open is dropped). Every event it makes its view raise
// (its title, address, icon, progress, requests for windows and dialogs, its
// console lines, ...) and its requests are charged to the page's budget
// (pPageBudget, its banner view's, which its calls over the web channel
// take too): the lines reach the log thinned out
// and cut short, a request over the budget is refused, and the banner view
// stops a page over its budget (adCloseClicked: the view goes). Every
// message the page sends over the web channel is charged before the channel
// reads it, whether a call of "GmApi" or not, a JSON object or not (the
// guard's transport gate). It keeps no cookies or site
// data, and what it holds in memory goes with its view. A link opens in our
// browser window by its address: the window's pages have a profile of their
// own (a view takes over a new window's page only from a view of its own
// profile, and the slot's profile charges every request to the banner's
// budget and keeps no site data), and the page gets no hold on its opener.
import QtQuick 2.15
import QtQuick.Window 2.15
import QtWebEngine 1.10
import UiBrowserProfile 1.0
import UiPageGuard 1.0

Rectangle {
    id: root

    readonly property Item pWebEngineView: viewLoader.item
    property string pAdSlotBrowserPreference: "default"
    // What the view shows: its page, web channel, user agent and zoom.
    property string pUrl: "about:blank"
    property var pWebChannel: null
    property string pUserAgent: ""
    property real pZoomFactor: 1
    // Our own browser window while it is open.
    property var pBrowserWindow: null
    // When the user last pressed or released a button on the view (ms); a
    // link opens only shortly after it, and takes it.
    property real pUserGestureAt: 0
    readonly property int kUserGestureMs: 5000
    // What the page may cost (a UiPageBudget).
    property QtObject pPageBudget: null

    signal adSlotClicked(string clickUrl)

    color: "transparent"
    border.width: 4
    border.color: UiTheme.colors.primary80

    // Runs a script of the player in the page.
    function fRunScript(script) {
        if (pWebEngineView)
            pWebEngineView.runJavaScript(script)
    }
    // The view goes (the banner was closed); a new page brings it back.
    function fDestroyWebView() {
        viewLoader.active = false
    }
    onPUrlChanged: viewLoader.active = true

    // Whether a click of the user may open a link now; it is used up.
    function fTakeUserGesture() {
        var recent = pUserGestureAt > 0 && Date.now() - pUserGestureAt <= kUserGestureMs
        pUserGestureAt = 0
        return recent
    }

    onPWebChannelChanged: {
        if (pWebEngineView && pWebChannel) {
            pWebEngineView.webChannel = pWebChannel
            fChargeChannel()
        }
    }
    // The view connects its channel to the page once it is ready, before
    // its page starts loading at the latest: from then on the page's
    // messages are charged.
    function fChargeChannel() {
        if (pPageBudget && pWebEngineView && pWebEngineView.webChannel)
            pPageBudget.chargeChannel(pWebEngineView.webChannel)
    }

    // Every event of the view's page is charged to its budget (its console
    // lines logged).
    function fChargeView(view) {
        if (pPageBudget && view)
            pPageBudget.chargeView(view)
    }
    onPPageBudgetChanged: fChargeView(pWebEngineView)

    // The browser window outlives the slot (it is made in the browser
    // profile's own context): the slot lets go of it when either goes.
    function fForgetBrowserWindow() {
        pBrowserWindow = null
    }
    Component.onDestruction: {
        if (pBrowserWindow)
            pBrowserWindow.closing.disconnect(fForgetBrowserWindow)
    }

    // Opens url in our browser window: a new window, else a new tab of the
    // open one.
    function fOpenInBrowser(url, wasMaximizedBeforeMinimized) {
        if (!pBrowserWindow) {
            pBrowserWindow = UiBrowserProfile.fOpenWindow(Qt.rect(300, 50, 1000, 800))
            if (!pBrowserWindow)
                return
            pBrowserWindow.closing.connect(fForgetBrowserWindow)
            pBrowserWindow.pCurrentWebView.url = url
        } else {
            var view = pBrowserWindow.createNewTab(null)
            if (view)
                view.url = url
        }
        if (pBrowserWindow.visibility === Window.Maximized || wasMaximizedBeforeMinimized)
            pBrowserWindow.showMaximized()
        else
            pBrowserWindow.showNormal()
        pBrowserWindow.raise()
        pBrowserWindow.requestActivate()
    }

    // The slot's pages have a profile of their own, kept off the disk: its
    // guard charges each of their requests to the page's budget and refuses
    // them every cookie and site data.
    WebEngineProfile {
        id: adProfile
        offTheRecord: true
        httpUserAgent: root.pUserAgent
    }
    UiPageGuard {
        id: guard
        pProfile: adProfile
        pBudget: root.pPageBudget
        pSiteData: UiPageGuard.NoSiteData
    }

    Loader {
        id: viewLoader
        anchors.fill: parent
        anchors.margins: 4
        sourceComponent: webViewComponent
    }

    Component {
        id: webViewComponent
        WebEngineView {
            id: webView
            objectName: "adSlotWebView"
            profile: adProfile
            url: root.pUrl
            // The channel before the page loads (a view without one has none).
            Component.onCompleted: {
                if (root.pWebChannel)
                    webChannel = root.pWebChannel
                root.fChargeView(webView)
            }
            onLoadingChanged: root.fChargeChannel()
            zoomFactor: root.pZoomFactor
            settings.javascriptEnabled: true
            // No window without a click (the engine's own pop-up rule).
            settings.javascriptCanOpenWindows: false
            settings.showScrollBars: false

            onNewViewRequested: function(request) {
                var gesture = root.fTakeUserGesture()
                if (!request.userInitiated || !gesture) {
                    console.warn("BannerAd page: a window it opened without a click is not shown")
                    return
                }
                if (root.pAdSlotBrowserPreference === "kbo") {
                    var wasMaximized = root.pBrowserWindow !== null
                        && root.pBrowserWindow.pWindowStateBeforeMinimized === Qt.WindowMaximized
                    root.fOpenInBrowser(request.requestedUrl, wasMaximized)
                }
                root.adSlotClicked(String(request.requestedUrl))
            }
            onNavigationRequested: function(request) {
                if (request.navigationType !== WebEngineNavigationRequest.LinkClickedNavigation)
                    return
                request.action = WebEngineNavigationRequest.IgnoreRequest
                if (!root.fTakeUserGesture()) {
                    console.warn("BannerAd page: a link it followed without a click is not opened")
                    return
                }
                if (root.pAdSlotBrowserPreference === "kbo")
                    root.fOpenInBrowser(request.url, false)
                root.adSlotClicked(String(request.url))
            }
            // A page over its budget is stopped at once and for good: it
            // loads nothing more and its renderer ends, now or as it comes
            // (the banner view has its view go too).
            Connections {
                target: root.pPageBudget
                function onExceeded() { guard.stopPage(webView) }
            }
        }
    }

    // The user's presses and releases on the view: watched, never taken
    // (the view below still gets them).
    Item {
        anchors.fill: viewLoader
        PointHandler {
            acceptedButtons: Qt.AllButtons
            onActiveChanged: root.pUserGestureAt = Date.now()
        }
    }
}
