// The data-disk repair: a modal frameless window with a turning loader while
// the runtime's tool repairs the instance's data disk, then the result as a
// message dialog whose "Okay" ends the player. The player calls
// fShowSuccessPrompt, fShowFailurePrompt and fShowStillRunning (a repair that
// takes longer than expected: the window says so and keeps waiting).
import QtQuick 2.15
import QtQuick.Window 2.15
import DialogButtonModel 1.0
import DialogButtonModelList 1.0
import UiDialogWindow 1.0
import UiQuickWindow 1.0
import UiWindowMask 1.0

UiQuickWindow {
    id: root

    // The maker's support contact of the failure prompt (an e-mail address).
    property string pSupportEmail: ""
    // The repair runs on after the expected time.
    property bool pStillRunning: false
    // "" while the repair runs, then "success" or "failure".
    property string pResult: ""

    // The result prompt's "Okay": the player ends.
    signal quitRequested()

    function fShowSuccessPrompt() {
        pResult = "success"
        hide()
        successPrompt.show()
    }
    function fShowFailurePrompt() {
        pResult = "failure"
        hide()
        failurePrompt.show()
    }
    function fShowStillRunning() {
        pStillRunning = true
    }

    title: qsTr("Minor repair in progress")
    // It takes the keyboard, so that no key reaches the game under it; a
    // repair cannot be cancelled, and nothing waits for an answer.
    flags: Qt.Dialog | Qt.FramelessWindowHint
    modality: Qt.ApplicationModal
    color: windowMask.pTranslucent ? "transparent" : UiTheme.colors.primary100
    width: 420 + 2 * shadow.shadowThickness
    height: column.implicitHeight + 64 + 2 * shadow.shadowThickness
    x: Screen.virtualX + (Screen.width - width) / 2
    y: Screen.virtualY + (Screen.height - height) / 2

    UiShadowContainer {
        id: shadow
        glowRadius: 5
        cornerRadius: 10

        Rectangle {
            anchors.fill: parent
            radius: 10
            color: UiTheme.colors.subWindowBg
            border.color: UiTheme.colors.primary60
            border.width: 1

            Column {
                id: column
                anchors.centerIn: parent
                width: parent.width - 64
                spacing: 16

                UiImage {
                    objectName: "loader"
                    anchors.horizontalCenter: parent.horizontalCenter
                    asset: "Loader_bright"
                    pImageWidth: 32
                    pImageHeight: 32
                    RotationAnimator on rotation {
                        from: 0
                        to: 360
                        duration: 2000
                        loops: Animation.Infinite
                        running: root.visible
                    }
                }
                Text {
                    objectName: "title"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: qsTr("Minor repair in progress")
                    font: UiTheme.fonts.titleLarge
                    color: UiTheme.colors.primary10
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "text"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: root.pStillRunning
                        ? qsTr("The repair is taking longer than usual. It is still running; please wait until it is done.")
                        : qsTr("A few more moments, it will be done in no time at all.")
                    font: UiTheme.fonts.bodyLarge
                    color: UiTheme.colors.primary30
                }
            }
        }
    }

    UiMessageDialog {
        id: successPrompt
        objectName: "successPrompt"
        pDialogType: UiDialogWindow.DescriptiveNarrow
        title: qsTr("Repair successful")
        pDescription: qsTr("You can now start KestraBox.")
        pDialogHeaderImageSource: "DialogSuccess"
        pCloseBtnVisible: false
        pButtonsList: DialogButtonModelList {
            pButtons: [
                DialogButtonModel {
                    pText: qsTr("Okay")
                    onClicked: {
                        successPrompt.close()
                        root.quitRequested()
                    }
                }
            ]
        }
    }

    UiMessageDialog {
        id: failurePrompt
        objectName: "failurePrompt"
        pDialogType: UiDialogWindow.DescriptiveNarrow
        title: qsTr("Something went wrong")
        pDescription: qsTr("Please contact %1 for further assistance.")
            .arg("<a href=\"mailto:" + root.pSupportEmail + "\">" + root.pSupportEmail + "</a>")
        pDialogHeaderImageSource: "DialogWarning"
        pCloseBtnVisible: false
        pButtonsList: DialogButtonModelList {
            pButtons: [
                DialogButtonModel {
                    pText: qsTr("Okay")
                    onClicked: {
                        failurePrompt.close()
                        root.quitRequested()
                    }
                }
            ]
        }
        onHyperlinkClicked: {
            if (typeof uiBackend !== "undefined" && uiBackend !== null)
                uiBackend.openEmail(root.pSupportEmail)
            else
                Qt.openUrlExternally("mailto:" + root.pSupportEmail)
        }
    }

    UiWindowMask {
        id: windowMask
        pTarget: shadow.pContent
        pRadius: shadow.cornerRadius
    }
}
