// A modal "Loading" box with a turning spinner. It takes the keyboard, so
// that no key reaches the game under it; nothing answers Esc or Enter.
import QtQuick 2.15
import QtQuick.Window 2.15
import UiQuickWindow 1.0
import UiWindowMask 1.0

UiQuickWindow {
    id: root

    property string pText: qsTr("Loading")

    flags: Qt.Dialog | Qt.FramelessWindowHint
    modality: Qt.ApplicationModal
    color: windowMask.pTranslucent ? "transparent" : UiTheme.colors.primary100
    width: Math.max(200, column.implicitWidth + 48) + 2 * shadow.shadowThickness
    height: column.implicitHeight + 48 + 2 * shadow.shadowThickness

    UiShadowContainer {
        id: shadow

        Rectangle {
            id: maskedShape
            anchors.fill: parent
            radius: 10
            color: UiTheme.colors.subWindowBg
            border.color: UiTheme.colors.primary60
            border.width: 1

            Column {
                id: column
                anchors.centerIn: parent
                spacing: 20

                UiImage {
                    id: spinner
                    anchors.horizontalCenter: parent.horizontalCenter
                    asset: "Loader_bright"
                    pImageWidth: 20
                    pImageHeight: 20
                    RotationAnimator on rotation {
                        from: 0
                        to: 360
                        duration: 2000
                        loops: Animation.Infinite
                        running: root.visible
                    }
                }
                Text {
                    textFormat: Text.PlainText
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: root.pText
                    font: UiTheme.fonts.bodyLarge
                    color: UiTheme.colors.primary10
                }
            }
        }
    }

    UiWindowMask {
        id: windowMask
        pTarget: maskedShape
        pRadius: maskedShape.radius
    }
}
