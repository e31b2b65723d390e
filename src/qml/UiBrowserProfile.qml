pragma Singleton
// What the pages of the player's browser windows share ("import
// UiBrowserProfile 1.0"; made with the first window, kept for the process):
// one profile kept off the disk (its cookies and site data live in memory,
// within the engine's quota), the budget their requests are charged to, and
// the guard that charges them and refuses what a frame of another site would
// keep. A page opens its new windows in this profile too. The windows join as
// they open and leave as they go; once none is open, the next starts the
// budget afresh. (The profile stays: the engine may still be ending a page's
// requests after its window has gone.)
import QtQml 2.15
import QtWebEngine 1.10
import UiPageBudget 1.0
import UiPageGuard 1.0

QtObject {
    id: root

    readonly property WebEngineProfile pProfile: WebEngineProfile {
        offTheRecord: true
    }
    readonly property UiPageBudget pBudget: UiPageBudget {
        pName: "Browser page"
    }
    readonly property UiPageGuard pGuard: UiPageGuard {
        pProfile: root.pProfile
        pBudget: root.pBudget
        pSiteData: UiPageGuard.OwnSiteData
    }
    // The browser windows open now.
    property int pWindows: 0

    function fJoin() {
        if (pWindows === 0)
            pBudget.restart()
        pWindows += 1
    }
    function fLeave() {
        pWindows = Math.max(0, pWindows - 1)
    }
}
