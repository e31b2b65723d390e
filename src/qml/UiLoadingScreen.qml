// A small modal "Restarting" screen with a spinner, titled after the
// product.
import QtQuick 2.15
import QtQuick.Window 2.15
import UiWindowMask 1.0

Window {
    id: root

    property string pText: qsTr("Restarting")
    property bool pImageAnimationRunning: visible

    title: "KestraBox Loading"
    flags: Qt.Dialog | Qt.FramelessWindowHint
    modality: Qt.ApplicationModal
    color: windowMask.pTranslucent ? "transparent" : UiTheme.colors.primary100
    width: 192 + 2 * shadow.shadowThickness
    height: 109 + 2 * shadow.shadowThickness

    UiShadowContainer {
        id: shadow

        Rectangle {
            anchors.fill: parent
            radius: 10
            color: UiTheme.colors.subWindowBg
            border.color: UiTheme.colors.primary60
            border.width: 1

            UiImage {
                anchors.centerIn: parent
                anchors.verticalCenterOffset: -10
                asset: "Loader_bright"
                pImageWidth: 16
                pImageHeight: 16
                RotationAnimator on rotation {
                    from: 0
                    to: 360
                    duration: 2000
                    loops: Animation.Infinite
                    running: root.pImageAnimationRunning
                }
            }
            Text {
                textFormat: Text.PlainText
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 16
                anchors.horizontalCenter: parent.horizontalCenter
                text: root.pText
                font: UiTheme.fonts.bodyMedium
                color: UiTheme.colors.primary10
            }
        }
    }

    UiWindowMask {
        id: windowMask
        pTarget: shadow.pContent
        pRadius: shadow.cornerRadius
    }
}
