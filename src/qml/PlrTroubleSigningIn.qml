// The "Trouble signing in?" button over the guest's Google sign-in screens:
// a small window at the bottom of the render area. A click runs the log
// collector, so the user can send what went wrong.
import QtQuick 2.15
import QtQuick.Window 2.15
import UiWindowMask 1.0

Window {
    id: root

    property var pWindow: null
    readonly property var pBackend: pWindow ? pWindow.pBackend : null
    // The first showing of a process is counted once.
    property bool pShownBefore: false

    function fShow() {
        show()
        raise()
        if (!pShownBefore) {
            pShownBefore = true
            if (pBackend)
                pBackend.sendTroubleSigningInBtnStats("trouble_signing_in_shown")
        }
    }

    // At the bottom of the render area, following the main window.
    x: pWindow ? pWindow.x + pWindow.pRenderArea.x + (pWindow.pRenderArea.width - width) / 2 : 0
    y: pWindow ? pWindow.y + pWindow.pRenderArea.y + pWindow.pRenderArea.height - height - 24 : 0
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowDoesNotAcceptFocus
    width: button.implicitWidth + 16
    height: button.implicitHeight + 16
    color: windowMask.pTranslucent ? "transparent" : UiTheme.colors.primary100

    Rectangle {
        id: box
        anchors.fill: parent
        radius: 10
        color: UiTheme.colors.overlayPrimary

        UiButton {
            id: button
            objectName: "troubleSigningInButton"
            anchors.centerIn: parent
            pColor: UiTheme.buttons.colors.secondary
            text: qsTr("Trouble signing in?")
            onClicked: {
                uiBackend.runLogCollector("-instance=" + (root.pBackend ? root.pBackend.getVmName() : "")
                    + " -googleLoginIssue")
                if (root.pBackend)
                    root.pBackend.sendTroubleSigningInBtnStats("trouble_signing_in_clicked")
            }
        }
    }

    UiWindowMask {
        id: windowMask
        pTarget: box
        pRadius: box.radius
    }
}
