// A short message that fades in, stays and fades out; fShow(text, duration).
import QtQuick 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15

UiRowLayout {
    id: root

    property int pDefaultTime: 3000
    property int pTime: pDefaultTime
    property int pFadeTime: 300
    property bool pShowCross: true
    property real pMaximumWidth: Screen.desktopAvailableWidth * Screen.devicePixelRatio

    function fShow(text, duration) {
        message.text = text
        pTime = duration === undefined ? pDefaultTime : Math.max(duration, 2 * pFadeTime)
        fade.restart()
    }

    // From the text's own height, not the layout's: a text wrapping to more
    // lines than the last one made the layout's height depend on itself.
    implicitHeight: Math.max(message.implicitHeight, root.pShowCross ? cross.implicitHeight : 0) + topPadding
        + bottomPadding
    color: UiTheme.colors.overlayPrimary
    border.color: UiTheme.colors.primary50
    border.width: 1
    radius: 6
    leftPadding: 10
    rightPadding: 10
    topPadding: 4
    bottomPadding: 4
    spacing: 10
    opacity: 0

    Text {
        id: message
        objectName: "toastText"
        textFormat: Text.PlainText
        Layout.maximumWidth: root.pMaximumWidth - root.leftPadding - root.rightPadding
            - (root.pShowCross ? 12 + root.spacing : 0)
        font: UiTheme.fonts.bodyExtraSmall
        color: UiTheme.colors.primary10
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
    }
    UiImageButton {
        id: cross
        objectName: "toastCross"
        visible: root.pShowCross
        asset: "CloseSmall"
        pImageWidth: 12
        pImageHeight: 12
        onClicked: {
            fade.stop()
            fadeOut.restart()
        }
    }

    SequentialAnimation {
        id: fade
        NumberAnimation { target: root; property: "opacity"; to: 1; duration: root.pFadeTime }
        PauseAnimation { duration: Math.max(0, root.pTime - 2 * root.pFadeTime) }
        NumberAnimation { target: root; property: "opacity"; to: 0; duration: root.pFadeTime }
    }
    NumberAnimation {
        id: fadeOut
        target: root
        property: "opacity"
        to: 0
        duration: root.pFadeTime
    }
}
