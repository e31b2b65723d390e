// A game's onboarding page over its render area: the page image, a close
// button shown after its timer and, where the page asks, a pop-up beside it
// with "Close" and "Do not show again". The click areas are not items here:
// the player tests the window's pointer events against them. The player
// sets each page with fSetOnboardingImage and moves and closes the window.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15
import UiQuickWindow 1.0
import UiToolTipControl 1.0

UiQuickWindow {
    id: root

    property QtObject pOnboardingClosePopup: null
    property bool pShowCloseComponent: false
    readonly property bool pHasBackend: typeof plrBackend !== "undefined" && plrBackend !== null

    color: "transparent"
    flags: Qt.Window | Qt.FramelessWindowHint
    // Esc closes it as the pop-up's "Close" does, once the close button shows.
    pCancelButton: closeButton.visible ? escapeClose : null
    title: (typeof uiBackend !== "undefined" && uiBackend ? uiBackend.productName : "") + " Onboarding Window"

    // imagePath: the page's file; closeBtnX, closeBtnY: the close button's
    // corner in percent (kept where it was unless both are above 0);
    // closeBtnTimerSecs: the wait before the button shows (at once unless
    // above 0).
    function fSetOnboardingImage(imagePath, fillMode, horizontalAlign, verticalAlign, transparency,
                                 showDoNotShowAgain, closeBtnX, closeBtnY, closeBtnTimerSecs) {
        var path = String(imagePath)
        page.source = path.length === 0 ? "" : (path.charAt(0) === "/" ? "file://" : "file:///") + path
        page.fillMode = fillMode === "Stretch" ? Image.Stretch
                      : fillMode === "PreserveAspectFit" ? Image.PreserveAspectFit
                      : fillMode === "PreserveAspectCrop" ? Image.PreserveAspectCrop : Image.Pad
        page.horizontalAlignment = horizontalAlign === "left" ? Image.AlignLeft
                                 : horizontalAlign === "right" ? Image.AlignRight : Image.AlignHCenter
        page.verticalAlignment = verticalAlign === "top" ? Image.AlignTop
                               : verticalAlign === "bottom" ? Image.AlignBottom : Image.AlignVCenter
        root.color = transparency
        root.pShowCloseComponent = showDoNotShowAgain
        if (closeBtnX > 0 && closeBtnY > 0) {
            closeButton.x = Qt.binding(function() { return root.width * closeBtnX / 100 })
            closeButton.y = Qt.binding(function() { return root.height * closeBtnY / 100 })
        }
        if (closeBtnTimerSecs > 0) {
            closeTimer.interval = closeBtnTimerSecs * 1000
            closeTimer.start()
        } else {
            closeButton.visible = true
        }
    }

    function fCloseWindow() {
        root.close()
        if (pHasBackend)
            plrBackend.destroyOnboardingPopup()
    }

    onClosing: closeTimer.stop()

    QtObject {
        id: escapeClose
        signal clicked()
        onClicked: root.fCloseWindow()
    }

    UiImage {
        id: page
        objectName: "onboardingPage"
        anchors.fill: parent
        sourceSize: Qt.size(root.width, root.height)
        mipmap: false
        cache: false
    }

    UiImageButton {
        id: closeButton
        objectName: "onboardingCloseButton"
        visible: false
        width: 32
        height: 32
        asset: "CloseOnboard"
        pImageWidth: 32
        pImageHeight: 32
        UiToolTip.text: qsTr("Close")
        onClicked: {
            if (!root.pShowCloseComponent) {
                root.fCloseWindow()
                return
            }
            if (root.pOnboardingClosePopup) {
                if (root.pOnboardingClosePopup.visible)
                    root.pOnboardingClosePopup.close()
                return
            }
            var popup = root.keepChildWindow(closePopupComponent.createObject(null, { "transientParent": root,
                                                                                  "pToggleItem": closeButton }))
            if (!popup)
                return
            popup.closePopup.connect(function() { root.pOnboardingClosePopup = null })
            root.pOnboardingClosePopup = popup
            var p = closeButton.mapToGlobal(0, 0)
            popup.x = p.x - popup.width + popup.shadowThickness - 10
            popup.y = p.y - popup.shadowThickness
            popup.show()
        }
    }

    Timer {
        id: closeTimer
        objectName: "onboardingCloseTimer"
        repeat: false
        onTriggered: closeButton.visible = true
    }

    Component {
        id: closePopupComponent

        UiWindowedPopup {
            id: popup
            objectName: "onboardingClosePopup"
            contentWidth: column.implicitWidth
            contentHeight: column.implicitHeight

            function fDone() {
                popup.close()
            }

            UiColumnLayout {
                id: column
                spacing: 10
                padding: 10
                color: UiTheme.colors.primary70
                border.width: 1
                border.color: UiTheme.colors.primary60

                UiButton {
                    objectName: "onboardingCloseChoice"
                    Layout.preferredWidth: 140
                    pSize: UiTheme.buttons.sizes.small
                    pColor: UiTheme.buttons.colors.accent
                    text: qsTranslate("QObject", "Close")
                    onClicked: {
                        root.fCloseWindow()
                        popup.fDone()
                    }
                }

                UiButton {
                    objectName: "onboardingDoNotShowAgain"
                    Layout.preferredWidth: 140
                    pSize: UiTheme.buttons.sizes.small
                    pColor: UiTheme.buttons.colors.tertiary
                    text: qsTranslate("QObject", "Do not show again")
                    onClicked: {
                        if (root.pHasBackend)
                            plrBackend.doNotShowOnboardingAgain()
                        root.fCloseWindow()
                        popup.fDone()
                    }
                }
            }
        }
    }
}
