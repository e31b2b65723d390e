// The product's own small browser: a frameless window of the framework's
// look with tabs, an address row and one web view per tab. Opened without a
// parent (x 300, y 50, 1000 x 800) with one empty tab; the opener loads the
// first page into pCurrentWebView and later ones through createNewTab.
// Pop-ups the user did not ask for and protocol-handler registrations are
// refused; a page's other new views become tabs or another browser window.
// Each view's page is held to a budget (UiPageBudget): every event it makes
// its view raise is charged (its title, address, icon, progress, requests
// for windows and dialogs, ...), its console reaches the log thinned out and
// cut short, and a page over its budget is stopped for good (its tab
// closes). The windows share a profile of their own (UiBrowserProfile),
// which lives while they do: kept off the disk, holding the site data of a
// bounded number of sites within the engine's quota but none of frames of
// other sites; every request of their pages is charged to its budget, and
// over it every window closes.
import QtQuick 2.15
import QtQml 2.15
import QtQuick.Window 2.15
import QtQuick.Controls 1.4 as C1
import QtQuick.Controls.Styles 1.4 as C1Styles
import QtWebEngine 1.10
import UiBrowserProfile 1.0
import UiPageBudget 1.0
import "UiHeldWindows.js" as UiHeldWindows

Window {
    id: root

    readonly property var pBackend: typeof uiBackend !== "undefined" ? uiBackend : null
    readonly property Item pCurrentWebView: tabs.count > 0 && tabs.getTab(tabs.currentIndex)
        ? tabs.getTab(tabs.currentIndex).item : null
    property int pPreviousWindowState: Qt.WindowMaximized
    property int pWindowStateBeforeMinimized: -1
    readonly property bool pMaximized: visibility === Window.Maximized
    readonly property int pFrameMargin: pMaximized ? 0 : 2
    readonly property int pResizeBand: pMaximized ? 0 : 3
    readonly property int pTitleBarHeight: 32
    readonly property int pTabBarHeight: 32
    readonly property int pAddressRowHeight: 40
    // Where a new browser window opens for a page's window or dialog request.
    readonly property rect pNewWindowGeometry: Qt.rect(300, 50, 1000, 800)

    // Opens another view's new-view request in a new tab, made current.
    function createNewTab(request) {
        var view = fAddTab(true)
        if (view && request)
            request.openIn(view)
        return view
    }

    // A new tab (made current when asked); its web view.
    function fAddTab(makeCurrent) {
        var tab = tabs.addTab("", webViewComponent)
        // Under the address row.
        tab.anchors.topMargin = root.pAddressRowHeight
        tab.active = true
        tab.title = Qt.binding(function() {
            return tab.item && tab.item.title ? tab.item.title : qsTr("New Tab")
        })
        if (makeCurrent)
            tabs.currentIndex = tabs.count - 1
        return tab.item
    }

    // Removing the last tab closes the window.
    function fCloseTab(index) {
        if (tabs.count <= 1) {
            root.close()
            return
        }
        tabs.removeTab(index)
    }

    function fCloseView(view) {
        for (var i = 0; i < tabs.count; ++i) {
            if (tabs.getTab(i).item === view) {
                fCloseTab(i)
                return
            }
        }
    }

    function fToggleMaximized() {
        if (pMaximized)
            showNormal()
        else
            showMaximized()
    }

    flags: Qt.Window | Qt.FramelessWindowHint | Qt.WindowMinimizeButtonHint | Qt.WindowMaximizeButtonHint
    color: "transparent"
    x: 300
    y: 50
    width: 1000
    height: 800
    minimumWidth: 400
    minimumHeight: 300
    visible: true
    title: pCurrentWebView && pCurrentWebView.title ? pCurrentWebView.title : titleText.text

    // Back from minimized to a window that was maximized before: maximized.
    onVisibilityChanged: {
        if (visibility === Window.Minimized) {
            pWindowStateBeforeMinimized = pPreviousWindowState
        } else if (visibility === Window.Windowed && pWindowStateBeforeMinimized === Qt.WindowMaximized) {
            pWindowStateBeforeMinimized = -1
            showMaximized()
            return
        } else if (visibility !== Window.Hidden) {
            pWindowStateBeforeMinimized = -1
        }
        if (visibility === Window.Maximized)
            pPreviousWindowState = Qt.WindowMaximized
        else if (visibility === Window.Windowed)
            pPreviousWindowState = Qt.WindowNoState
    }
    onClosing: {
        while (tabs.count > 0)
            tabs.removeTab(0)
        UiHeldWindows.release(root)
        root.destroy()
    }
    // Open, the window is held: one a page opens, or the banner's, may be
    // referred to by nothing else.
    Component.onCompleted: {
        UiHeldWindows.hold(root)
        UiBrowserProfile.fJoin()
        fAddTab(true)
    }
    // However it goes (closed, or deleted with the engine).
    Component.onDestruction: UiBrowserProfile.fLeave()
    // Pages over their budget: every browser window stops its pages and closes.
    Connections {
        target: UiBrowserProfile.pBudget
        function onExceeded() {
            for (var i = tabs.count - 1; i >= 0; --i) {
                if (tabs.getTab(i).item)
                    tabs.getTab(i).item.fStop()
            }
        }
    }

    Component {
        id: webViewComponent

        WebEngineView {
            id: view

            readonly property bool pIsLoading: loadProgress > 0 && loadProgress < 100

            profile: UiBrowserProfile.pProfile

            // Set when the page is stopped: its renderer's end is no crash to
            // reload after. The guard stops it for good, whatever its view is
            // doing (its renderer ends, now or as it comes; it loads nothing
            // more); its tab closes once the engine has seen its renderer end,
            // or at once when it had none.
            property bool pStopped: false
            function fStop() {
                if (pStopped)
                    return
                pStopped = true
                if (!UiBrowserProfile.pGuard.stopPage(view))
                    closeTimer.start()
            }

            UiPageBudget {
                id: budget
                pName: "Browser page"
                onExceeded: view.fStop()
            }
            // Every event of the page is charged (its console lines logged).
            // The profile stays while a view of it does.
            Component.onCompleted: {
                UiBrowserProfile.fViewJoin()
                budget.chargeView(view)
            }
            Component.onDestruction: UiBrowserProfile.fViewLeave()

            onNewViewRequested: {
                if (view.pStopped)
                    return
                if (!request.userInitiated) {
                    console.info("Warning: Blocked a popup window.")
                    return
                }
                if (request.destination === WebEngineView.NewViewInTab) {
                    root.createNewTab(request)
                } else if (request.destination === WebEngineView.NewViewInBackgroundTab) {
                    request.openIn(root.fAddTab(false))
                } else {
                    var other = UiBrowserProfile.fOpenWindow(root.pNewWindowGeometry)
                    if (other)
                        request.openIn(other.pCurrentWebView)
                }
            }
            // A page may not make itself the handler of a scheme.
            onRegisterProtocolHandlerRequested: {
                console.info("refusing registerProtocolHandler request for " + request.scheme + " from " + request.origin)
                request.reject()
            }
            onRenderProcessTerminated: {
                var status = ["(normal exit)", "(abnormal exit)", "(crashed)", "(killed)"][terminationStatus]
                console.info("Render process exited with code " + exitCode + " " + status)
                if (view.pStopped)
                    closeTimer.start()
                else
                    reloadTimer.running = true
            }
            onWindowCloseRequested: root.fCloseView(view)

            Timer {
                id: reloadTimer
                interval: 0
                onTriggered: view.reload()
            }
            // Each view's own (Qt.callLater would run one of several views
            // stopped at once).
            Timer {
                id: closeTimer
                interval: 0
                onTriggered: root.fCloseView(view)
            }
        }
    }

    // The frame, with the resize band along its edges.
    Rectangle {
        id: frame
        anchors.fill: parent
        anchors.margins: root.pFrameMargin
        color: UiTheme.colors.primary80
        border.width: root.pMaximized ? 0 : 1
        border.color: UiTheme.colors.primary60

        // Title bar: logo, "%1 Browser", the window buttons.
        Rectangle {
            id: titleBar
            x: 1
            y: 1
            width: parent.width - 2
            height: root.pTitleBarHeight
            color: UiTheme.colors.primary90

            MouseArea {
                anchors.fill: parent
                property point pPressed: Qt.point(0, 0)
                onPressed: pPressed = Qt.point(mouse.x, mouse.y)
                onPositionChanged: {
                    if (pressed && !root.pMaximized) {
                        root.x += mouse.x - pPressed.x
                        root.y += mouse.y - pPressed.y
                    }
                }
                onReleased: {
                    if (root.y < root.screen.virtualY)
                        root.y = root.screen.virtualY
                }
                onDoubleClicked: root.fToggleMaximized()
            }

            Row {
                anchors.left: parent.left
                anchors.leftMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8

                UiImage {
                    asset: "AppIcon"
                    pImageWidth: 20
                    pImageHeight: 20
                    anchors.verticalCenter: parent.verticalCenter
                }
                UiText {
                    id: titleText
                    objectName: "browserTitleText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("%1 Browser").arg(root.pBackend ? root.pBackend.productName : "KestraBox")
                    font: UiTheme.fonts.titleSmall
                }
            }

            Row {
                anchors.right: parent.right
                height: parent.height

                UiImageButton {
                    objectName: "browserMinimize"
                    width: 32
                    height: 32
                    asset: "TitlebarMinimize"
                    pImageWidth: 20
                    pImageHeight: 20
                    onClicked: root.showMinimized()
                }
                UiImageButton {
                    objectName: "browserMaximize"
                    visible: !root.pMaximized
                    width: 32
                    height: 32
                    asset: "TitlebarMaximize"
                    pImageWidth: 20
                    pImageHeight: 20
                    onClicked: root.showMaximized()
                }
                UiImageButton {
                    objectName: "browserRestore"
                    visible: root.pMaximized
                    width: 32
                    height: 32
                    asset: "TitlebarRestore"
                    pImageWidth: 20
                    pImageHeight: 20
                    onClicked: root.showNormal()
                }
                UiImageButton {
                    objectName: "browserClose"
                    width: 32
                    height: 32
                    asset: "TitlebarClose"
                    pImageWidth: 20
                    pImageHeight: 20
                    onClicked: root.close()
                }
            }
        }

        // The address row of the current tab.
        Rectangle {
            id: addressRow
            x: 1
            y: titleBar.y + titleBar.height + root.pTabBarHeight
            width: parent.width - 2
            height: root.pAddressRowHeight
            color: UiTheme.colors.primary70

            Row {
                id: navigation
                anchors.left: parent.left
                anchors.leftMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2

                UiImageButton {
                    objectName: "browserBack"
                    width: 28
                    height: 28
                    asset: "Backward"
                    pImageWidth: 18
                    pImageHeight: 18
                    enabled: root.pCurrentWebView !== null && root.pCurrentWebView.canGoBack
                    opacity: enabled ? 1 : 0.4
                    onClicked: root.pCurrentWebView.goBack()
                }
                UiImageButton {
                    objectName: "browserForward"
                    width: 28
                    height: 28
                    asset: "Forward"
                    pImageWidth: 18
                    pImageHeight: 18
                    enabled: root.pCurrentWebView !== null && root.pCurrentWebView.canGoForward
                    opacity: enabled ? 1 : 0.4
                    onClicked: root.pCurrentWebView.goForward()
                }
                UiImageButton {
                    objectName: "browserReload"
                    readonly property bool pLoading: root.pCurrentWebView !== null && root.pCurrentWebView.pIsLoading
                    width: 28
                    height: 28
                    asset: pLoading ? "CloseIcon" : "Reload"
                    pImageWidth: 18
                    pImageHeight: 18
                    enabled: root.pCurrentWebView !== null
                    onClicked: pLoading ? root.pCurrentWebView.stop() : root.pCurrentWebView.reload()
                }
            }

            UiTextField {
                id: addressField
                objectName: "browserAddress"
                anchors.left: navigation.right
                anchors.leftMargin: 8
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                pSize: UiTheme.textFields.sizes.small
                text: root.pCurrentWebView ? root.pCurrentWebView.url.toString() : ""
                onAccepted: {
                    if (root.pCurrentWebView && root.pBackend)
                        root.pCurrentWebView.url = root.pBackend.fromUserInputInBrowser(text)
                }
            }
        }

        // The tabs; each holds its page's view under the address row.
        C1.TabView {
            id: tabs
            objectName: "browserTabs"
            x: 1
            y: titleBar.y + titleBar.height
            width: parent.width - 2
            height: parent.height - y - 1
            frameVisible: false

            readonly property real pTabWidth: Math.min((width - 36) / Math.max(1, count), (width - 36) / 4)

            style: C1Styles.TabViewStyle {
                tabOverlap: 0
                frameOverlap: 0
                tabsMovable: false
                tabBar: Rectangle { color: UiTheme.colors.primary90 }
                frame: Rectangle { color: UiTheme.colors.primary100 }
                tab: Item {
                    id: tabItem
                    readonly property bool pLast: styleData.index === control.count - 1
                    readonly property Item pView: control.getTab(styleData.index) ? control.getTab(styleData.index).item : null
                    implicitWidth: control.pTabWidth + (pLast ? 32 : 0)
                    implicitHeight: root.pTabBarHeight

                    Rectangle {
                        width: control.pTabWidth
                        height: parent.height
                        color: styleData.selected ? UiTheme.colors.primary70 : styleData.hovered ? UiTheme.colors.primary80 : UiTheme.colors.primary90

                        Image {
                            id: favicon
                            x: 8
                            anchors.verticalCenter: parent.verticalCenter
                            width: 16
                            height: 16
                            sourceSize.width: 16
                            sourceSize.height: 16
                            source: tabItem.pView && tabItem.pView.pIsLoading ? "qrc:/qrcAssets/SiteLoader.svg"
                                : tabItem.pView && tabItem.pView.icon.toString() !== "" ? tabItem.pView.icon
                                : "qrc:/qrcAssets/DefaultFavicon.svg"
                            RotationAnimator on rotation {
                                from: 0
                                to: 360
                                duration: 1000
                                loops: Animation.Infinite
                                running: tabItem.pView !== null && tabItem.pView.pIsLoading
                                onRunningChanged: if (!running) favicon.rotation = 0
                            }
                        }
                        Text {
                            textFormat: Text.PlainText
                            objectName: "browserTabTitle"
                            anchors.left: favicon.right
                            anchors.leftMargin: 8
                            anchors.right: tabClose.left
                            anchors.rightMargin: 4
                            anchors.verticalCenter: parent.verticalCenter
                            text: styleData.title
                            elide: Text.ElideRight
                            font: UiTheme.fonts.bodySmall
                            color: styleData.selected ? "#FFFFFF" : UiTheme.colors.primary20
                        }
                        UiImageButton {
                            id: tabClose
                            objectName: "browserTabClose"
                            anchors.right: parent.right
                            anchors.rightMargin: 6
                            anchors.verticalCenter: parent.verticalCenter
                            width: 16
                            height: 16
                            asset: "CloseIcon"
                            pImageWidth: 12
                            pImageHeight: 12
                            onClicked: root.fCloseTab(styleData.index)
                        }
                    }
                    UiImageButton {
                        objectName: "browserAddTab"
                        visible: tabItem.pLast
                        x: control.pTabWidth
                        width: 32
                        height: 32
                        asset: "AddSmall"
                        pImageWidth: 16
                        pImageHeight: 16
                        onClicked: root.fAddTab(true)
                    }
                }
            }
        }

        // The resize band along the edges, above what the frame holds there
        // (title bar, tabs, page): one area for each edge and corner. An
        // item holds the points of its far edges too: each area stops half a
        // pixel short of the next.
        Repeater {
            model: root.pResizeBand > 0 ? [Qt.TopEdge | Qt.LeftEdge, Qt.TopEdge, Qt.TopEdge | Qt.RightEdge,
                                           Qt.LeftEdge, Qt.RightEdge, Qt.BottomEdge | Qt.LeftEdge,
                                           Qt.BottomEdge, Qt.BottomEdge | Qt.RightEdge] : []

            MouseArea {
                readonly property int pEdges: modelData
                readonly property int pBand: root.pResizeBand
                objectName: "browserResize" + pEdges
                x: pEdges & Qt.LeftEdge ? 0 : pEdges & Qt.RightEdge ? frame.width - pBand : pBand
                y: pEdges & Qt.TopEdge ? 0 : pEdges & Qt.BottomEdge ? frame.height - pBand : pBand
                width: (pEdges & (Qt.LeftEdge | Qt.RightEdge) ? pBand : frame.width - 2 * pBand) - 0.5
                height: (pEdges & (Qt.TopEdge | Qt.BottomEdge) ? pBand : frame.height - 2 * pBand) - 0.5
                hoverEnabled: true
                acceptedButtons: Qt.LeftButton
                cursorShape: pEdges === (Qt.TopEdge | Qt.LeftEdge) || pEdges === (Qt.BottomEdge | Qt.RightEdge)
                    ? Qt.SizeFDiagCursor
                    : pEdges === (Qt.TopEdge | Qt.RightEdge) || pEdges === (Qt.BottomEdge | Qt.LeftEdge)
                    ? Qt.SizeBDiagCursor
                    : pEdges & (Qt.TopEdge | Qt.BottomEdge) ? Qt.SizeVerCursor : Qt.SizeHorCursor
                onPressed: root.startSystemResize(pEdges)
            }
        }
    }
}
