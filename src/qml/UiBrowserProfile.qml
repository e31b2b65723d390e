pragma Singleton
// What the pages of the player's browser windows share ("import
// UiBrowserProfile 1.0"): one profile kept off the disk (its cookies and
// site data live in memory), the budget their requests are charged to, and
// the guard that charges them and refuses what a frame of another site would
// keep. A page opens its new windows in this profile too.
//
// The profile lives as long as browser windows do: it is made with the first
// window and destroyed once the last window and every view of it are gone,
// and the engine then frees all its pages kept (what a page walking site
// after site stored for each stays until then); a moment later the heap's
// free memory goes back to the system. While it lives, the guard
// holds its pages to a bounded number of sites (pMaxSites), and the engine
// each site to its quota: what they keep is bounded as a whole. The next
// window starts a new profile, with the budget and the sites afresh. The
// windows join as they open and leave as they go, their views likewise.
import QtQml 2.15
import QtWebEngine 1.10
import UiPageBudget 1.0
import UiPageGuard 1.0

QtObject {
    id: root

    // The browser windows' profile; null while none is open.
    property WebEngineProfile pProfile: null
    readonly property UiPageBudget pBudget: UiPageBudget {
        pName: "Browser page"
    }
    readonly property UiPageGuard pGuard: UiPageGuard {
        pProfile: root.pProfile
        pBudget: root.pBudget
        pSiteData: UiPageGuard.OwnSiteData
        pMaxSites: 64
    }
    // The browser windows and their web views open now.
    property int pWindows: 0
    property int pViews: 0

    readonly property Component pProfileComponent: Component {
        WebEngineProfile {
            offTheRecord: true
        }
    }
    // What the engine frees of a profile's pages as it goes (a page walking
    // site after site kept hundreds of MB) stays with the allocator, which
    // gives back little of it by itself: a moment later, once the engine's
    // own threads have let go of them too, it goes back to the system (not
    // when a new profile has come meanwhile).
    readonly property Timer pTrim: Timer {
        interval: 2000
        onTriggered: {
            if (!root.pProfile && typeof uiBackend !== "undefined" && uiBackend)
                uiBackend.trimMemory()
        }
    }
    // The profile goes one turn of the event loop after the last window and
    // view went, once the engine has let go of their pages.
    readonly property Timer pRelease: Timer {
        interval: 0
        onTriggered: {
            if (root.pWindows > 0 || root.pViews > 0 || !root.pProfile)
                return
            var gone = root.pProfile
            root.pProfile = null
            gone.destroy()
            root.pTrim.restart()
        }
    }

    // A new browser window at g (x, y, width, height); null when none could
    // be made (logged). Every browser window is made here, in this object's
    // context, which lasts as long as the engine: one made in the context of
    // what opened it (a banner slot, a view of another window) would have
    // that context's end run its Component.onDestruction while it is still
    // open (it would leave the profile, which then goes with its pages) and
    // end its bindings and handlers: a dead window on the screen.
    function fOpenWindow(g) {
        var c = Qt.createComponent("qrc:/UiBrowserWindow.qml")
        if (c.status !== Component.Ready) {
            console.warn("UiBrowserProfile: no browser window:", c.errorString())
            return null
        }
        return c.createObject(null, { x: g.x, y: g.y, width: g.width, height: g.height })
    }

    function fJoin() {
        if (pWindows === 0) {
            pRelease.stop()
            pBudget.restart()
            if (!pProfile)
                pProfile = pProfileComponent.createObject(root)
        }
        pWindows += 1
    }
    function fLeave() {
        pWindows = Math.max(0, pWindows - 1)
        fReleaseWhenUnused()
    }
    function fViewJoin() {
        pViews += 1
    }
    function fViewLeave() {
        pViews = Math.max(0, pViews - 1)
        fReleaseWhenUnused()
    }
    function fReleaseWhenUnused() {
        if (pWindows === 0 && pViews === 0 && pProfile)
            pRelease.restart()
    }
}
