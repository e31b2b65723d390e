// The screen translation over the render area: the guest's screen went up
// for translation; until the answer comes the window says so, then it shows
// the translated picture ("LiveImageProvider") or why there is none. The
// main window places it and calls fShowWaiting and fShowResult.
import QtQuick 2.15
import QtQuick.Window 2.15
import UiLiveImage 1.0

Window {
    id: root

    // "waiting", "shown" or "failed"
    property string pState: "waiting"
    // Width over height of the guest's screen, so the picture keeps its shape;
    // 0 when unknown (the picture then takes the whole width).
    readonly property real pAspect: typeof plrBackend !== "undefined" && plrBackend !== null
        ? plrBackend.getAspectedRatio() : 0
    readonly property real pPictureHeight: Math.max(0, height - 32)
    readonly property real pPictureWidth: pAspect > 0 ? Math.min(width, pPictureHeight * pAspect) : width

    function fShowWaiting() {
        pState = "waiting"
    }
    function fShowResult(success) {
        if (success && typeof LiveImageProvider !== "undefined" && LiveImageProvider) {
            picture.image = LiveImageProvider.image
            pState = "shown"
        } else {
            pState = "failed"
        }
    }

    flags: Qt.Tool | Qt.FramelessWindowHint
    color: UiTheme.colors.primary100
    width: 640
    height: 360

    UiLiveImage {
        id: picture
        objectName: "translatedPicture"
        // 16 pixels above and below; as wide as the height allows. Width
        // and height are the size the picture is drawn at, and (nothing
        // lays the item out) the item's own size too.
        y: 16
        height: root.pPictureHeight
        width: root.pPictureWidth
        x: (root.width - root.pPictureWidth) / 2
        visible: root.pState === "shown"
    }

    Column {
        anchors.centerIn: parent
        width: parent.width - 80
        spacing: 12
        visible: root.pState !== "shown"

        UiImage {
            anchors.horizontalCenter: parent.horizontalCenter
            pImageWidth: 32
            pImageHeight: 32
            asset: root.pState === "failed" ? "DialogWarning" : "Loader_bright"
            RotationAnimation on rotation {
                running: root.pState === "waiting" && root.visible
                from: 0
                to: 360
                duration: 1000
                loops: Animation.Infinite
            }
        }
        Text {
            textFormat: Text.PlainText
            objectName: "translateMessage"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: root.pState === "failed" ? qsTr("The screen could not be translated. Please try again later.")
                                           : qsTr("Translating the screen…")
            font: UiTheme.fonts.bodyLarge
            color: UiTheme.colors.primary10
        }
    }

    // The close button, over the picture.
    Rectangle {
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 8
        width: 28
        height: 28
        radius: 14
        color: UiTheme.colors.overLayBlack
        UiImageButton {
            objectName: "translateClose"
            anchors.centerIn: parent
            asset: "CloseSmall"
            pImageWidth: 16
            pImageHeight: 16
            onClicked: root.close()
        }
    }
}
