// The key-controls overlay: a frameless window over the render area of the
// player window that never takes input (a child of the main window, or a
// transparent tool window of its own where windows blend). The key-mapping
// manager puts the items of the selected scheme's controls into it and keeps
// it on the render area; it holds the smart-scroll pop-up while one is open.
import QtQuick 2.15
import QtQuick.Window 2.15

Window {
    id: root

    // The player's main window: the pop-up's transient parent.
    property var pMainWindow: null
    property var pSmartScrollControl: null

    function fShowSmartScrollPopup(x, y, screenWidth, scalingFactor, index, count) {
        if (pSmartScrollControl) {
            pSmartScrollControl.fRestartTimer(index)
            return
        }
        var component = Qt.createComponent("KmmOverlaySmartScrollPopup.qml")
        if (component.status !== Component.Ready) {
            console.warn("KmmOverlayWindow: " + component.errorString())
            return
        }
        var popup = component.createObject(pMainWindow, { transientParent: pMainWindow })
        if (!popup)
            return
        pSmartScrollControl = popup
        popup.pClosed.connect(function() { root.pSmartScrollControl = null })
        popup.fShowScrollOverlay(x, y, screenWidth, scalingFactor, index, count)
    }

    function fCloseSmartScrollPopup() {
        if (pSmartScrollControl)
            pSmartScrollControl.fClosePopup()
    }

    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowTransparentForInput
    color: "transparent"
    title: (typeof uiBackend !== "undefined" && uiBackend ? uiBackend.productName : "") + " Keymap Overlay"
}
