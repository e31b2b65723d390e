// The interstitial ad: a frameless window over the game with the ad's
// picture, its "Ad" mark, an optional action button and, after a
// countdown, the close button. A click on the picture or the button is the
// ad's click (plrBackend.handleAdsClick(false)); the close button, once
// shown, closes it (handleAdsClick(true)). The player sets the picture with
// fSetFlyerImage and moves, pins and closes the window itself.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import UiQuickWindow 1.0

UiQuickWindow {
    id: root

    property bool pStatusChanged: false
    readonly property bool pHasBackend: typeof plrBackend !== "undefined" && plrBackend !== null
    // The picture is scaled to the window's height once it is first loaded
    // taller than the window.
    property bool pFitHeight: false
    property bool pLoadedOnce: false

    color: "#E6080A1F"
    flags: Qt.Window | Qt.FramelessWindowHint
    title: (typeof uiBackend !== "undefined" && uiBackend ? uiBackend.productName : "") + " Flyer Window"

    // imagePath: the picture's file; crossButtonDelayMs: the countdown
    // before the close button (none when 0 or less); buttonText: the action
    // button's text (no button when empty). isCpmStarAd is not used here.
    function fSetFlyerImage(imagePath, crossButtonDelayMs, isCpmStarAd, buttonText) {
        var path = String(imagePath)
        flyer.source = path.length === 0 ? "" : (path.charAt(0) === "/" ? "file://" : "file:///") + path
        if (String(buttonText).length > 0) {
            actionButton.text = qsTr(buttonText)
            actionButton.visible = true
        } else {
            actionButton.visible = false
        }
        if (crossButtonDelayMs > 0) {
            closeTimer.interval = crossButtonDelayMs
            counterText.text = String(crossButtonDelayMs / 1000)
            countTimer.start()
            closeTimer.start()
        } else {
            fShowCloseIcon()
        }
    }

    function fShowCloseIcon() {
        countTimer.stop()
        counterText.visible = false
        closeIcon.visible = true
    }

    function fClick(close) {
        if (pHasBackend)
            plrBackend.handleAdsClick(close)
    }

    onClosing: {
        countTimer.stop()
        closeTimer.stop()
    }

    Image {
        id: flyer
        objectName: "adsFlyer"
        anchors.centerIn: parent
        width: root.pFitHeight ? height * implicitWidth / Math.max(1, implicitHeight) : root.width * 0.8
        height: root.pFitHeight ? root.height : width * implicitHeight / Math.max(1, implicitWidth)
        fillMode: Image.PreserveAspectFit
        asynchronous: false
        cache: false
        onStatusChanged: {
            if (status !== Image.Ready || root.pLoadedOnce)
                return
            root.pLoadedOnce = true
            if (root.width * 0.8 * implicitHeight / Math.max(1, implicitWidth) > root.height)
                root.pFitHeight = true
        }

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: root.fClick(false)
        }
    }

    Rectangle {
        objectName: "adsMark"
        anchors.top: flyer.top
        anchors.right: flyer.right
        width: 24
        height: 20
        color: UiTheme.colors.warning

        Text {
            anchors.centerIn: parent
            textFormat: Text.PlainText
            text: qsTr("Ad")
            font: UiTheme.fonts.bodySmall
            color: UiTheme.colors.primary100
        }
    }

    UiButton {
        id: actionButton
        objectName: "adsActionButton"
        visible: false
        anchors.right: flyer.right
        anchors.bottom: flyer.bottom
        anchors.rightMargin: 36
        anchors.bottomMargin: 36
        pSize: UiTheme.buttons.sizes.extraLarge
        pColor: UiTheme.buttons.colors.accentWhiteBorder
        text: qsTr("Play Now")
        onClicked: root.fClick(false)
    }

    Rectangle {
        id: counter
        objectName: "adsCloseCounter"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 24
        width: 40
        height: 40
        radius: 20
        color: counterMouse.containsMouse ? UiTheme.colors.primary40 : UiTheme.colors.primary60

        Text {
            id: counterText
            objectName: "adsCounterText"
            anchors.centerIn: parent
            textFormat: Text.PlainText
            font: UiTheme.fonts.bodyExtraLarge
            color: UiTheme.colors.white
        }

        MouseArea {
            id: counterMouse
            anchors.fill: parent
            hoverEnabled: true
            onClicked: {
                if (closeIcon.visible)
                    root.fClick(true)
            }
        }
    }

    UiImage {
        id: closeIcon
        objectName: "adsCloseIcon"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 36
        width: 16
        height: 16
        visible: false
        asset: "CloseIcon"
        pImageWidth: 16
        pImageHeight: 16
    }

    Timer {
        id: countTimer
        interval: 1000
        repeat: true
        onTriggered: counterText.text = String(parseInt(counterText.text) - 1)
    }

    Timer {
        id: closeTimer
        repeat: false
        onTriggered: root.fShowCloseIcon()
    }
}
