// The main window's top bar: the product's icon, the instance's name and its
// Android image, a drag area that moves the window (double click: maximise
// or restore), and the window buttons.
import QtQuick 2.15
import QtQuick.Layouts 1.15
import DialogButtonModel 1.0
import DialogButtonModelList 1.0
import UiDialogWindow 1.0
import UiToolTipControl 1.0

Rectangle {
    id: root

    property var pWindow: null
    readonly property var pBackend: pWindow ? pWindow.pBackend : null
    // The drag the window follows itself when no window manager moves it.
    property point pDragStart
    property point pWindowStart
    property bool pSelfDrag: false
    readonly property bool pHasUiBackend: typeof uiBackend !== "undefined" && uiBackend !== null
    // The close prompt while it is open. It is made when Alt+F4 asks for it
    // and destroys itself when it closes: a message dialog turns the player's
    // shortcuts off for as long as it exists, so one kept hidden in the bar
    // would block them from the start.
    property QtObject pClosePrompt: null

    color: UiTheme.colors.primary90

    // What the app in front asks of the top bar.
    property bool questIconVisible: false
    property string feedbackPackage: ""
    property string feedbackLabel: ""
    property bool feedbackShown: false

    function fToggleQuestIcon(show) {
        questIconVisible = show
    }
    function fShowFeedbackPopup(pkg, label, show) {
        feedbackPackage = pkg
        feedbackLabel = label
        feedbackShown = show
    }

    // Alt+F4 on any window of the player: ask before closing it.
    function fShowClosePlrMsg() {
        if (pClosePrompt) {
            pClosePrompt.raise()
            pClosePrompt.requestActivate()
            return
        }
        pClosePrompt = closePromptComponent.createObject(root)
        pClosePrompt.show()
    }

    // A short notice in the bar ("Gamepad detected"), for ms milliseconds.
    property string pNotice: ""
    function fShowNotice(text, ms) {
        pNotice = text
        noticeTimer.interval = ms
        noticeTimer.restart()
    }
    Timer {
        id: noticeTimer
        onTriggered: root.pNotice = ""
    }
    readonly property string pStatusText: pNotice.length > 0 ? pNotice
        : pWindow && pWindow.pCursorLocked ? qsTr("Cursor locked \u00b7 press Esc to release it") : ""

    function fToggleMaximized() {
        if (!pBackend)
            return
        if (pWindow.pMaximized)
            pBackend.onRestoreClicked()
        else
            pBackend.onMaximizeClicked()
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton
        onPressed: {
            root.pSelfDrag = !root.pWindow.pMaximized && !root.pWindow.startSystemMove()
            if (root.pSelfDrag) {
                root.pDragStart = mapToGlobal(mouse.x, mouse.y)
                root.pWindowStart = Qt.point(root.pWindow.x, root.pWindow.y)
            }
        }
        onPositionChanged: {
            if (!root.pSelfDrag)
                return
            var p = mapToGlobal(mouse.x, mouse.y)
            root.pWindow.x = root.pWindowStart.x + p.x - root.pDragStart.x
            root.pWindow.y = root.pWindowStart.y + p.y - root.pDragStart.y
        }
        onReleased: root.pSelfDrag = false
        onDoubleClicked: root.fToggleMaximized()
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 4
        spacing: 8

        UiImage {
            objectName: "iProductIcon"
            asset: "AppIcon"
            pImageWidth: 18
            pImageHeight: 18
            UiToolTip.text: root.pHasUiBackend ? uiBackend.productName : ""
            HoverHandler {
                onHoveredChanged: parent.UiToolTip.visible = hovered
            }
        }
        UiText {
            Layout.maximumWidth: Math.max(60, root.width - 330)
            text: root.pWindow ? root.pWindow.title : ""
            font: UiTheme.fonts.titleSmall
            color: UiTheme.colors.primary10
        }
        Rectangle {
            objectName: "iImageBadge"
            visible: root.pWindow && root.pWindow.pImageName.length > 0
            implicitWidth: imageLabel.implicitWidth + 12
            implicitHeight: 18
            radius: 4
            color: UiTheme.colors.primary60
            // The instance's processors and memory, as its settings hold them.
            UiToolTip.text: root.pHasUiBackend && root.pWindow && root.pWindow.pImageName.length > 0
                ? qsTr("%1 CPU cores, %2 MB memory").arg(uiBackend.confGetInstanceI32("cpus"))
                                                    .arg(uiBackend.confGetInstanceI32("ram"))
                : ""
            HoverHandler {
                onHoveredChanged: parent.UiToolTip.visible = hovered
            }
            Text {
                id: imageLabel
                anchors.centerIn: parent
                text: root.pWindow ? root.pWindow.pImageName : ""
                font: UiTheme.fonts.titleSmallest
                color: UiTheme.colors.primary20
            }
        }
        Item {
            Layout.fillWidth: true
            implicitHeight: 20

            // The cursor lock's state, or a short notice.
            Rectangle {
                objectName: "status"
                anchors.centerIn: parent
                visible: root.pStatusText.length > 0
                width: Math.min(parent.width, status.implicitWidth + 16)
                height: 20
                radius: 10
                color: UiTheme.colors.primary60
                Text {
                    id: status
                    anchors.centerIn: parent
                    width: Math.min(implicitWidth, parent.parent.width - 16)
                    elide: Text.ElideRight
                    text: root.pStatusText
                    font: UiTheme.fonts.titleSmallest
                    color: UiTheme.colors.primary10
                }
            }
        }

        PlrBarButton {
            objectName: "sidebarToggle"
            asset: root.pWindow && root.pWindow.pSideBarShown ? "SidebarHide" : "SidebarShow"
            UiToolTip.text: root.pWindow && root.pWindow.pSideBarShown ? qsTr("Hide side bar") : qsTr("Show side bar")
            onClicked: root.pWindow.fToggleSideBar()
        }
        Rectangle {
            implicitWidth: 1
            implicitHeight: 16
            color: UiTheme.colors.primary50
        }
        PlrBarButton {
            objectName: "minimize"
            asset: "Minimize"
            UiToolTip.text: qsTr("Minimize")
            onClicked: root.pWindow.showMinimized()
        }
        PlrBarButton {
            objectName: "maximize"
            asset: root.pWindow && root.pWindow.pMaximized ? "Restore" : "Maximize"
            UiToolTip.text: root.pWindow && root.pWindow.pMaximized ? qsTr("Restore") : qsTr("Maximize")
            onClicked: root.fToggleMaximized()
        }
        PlrBarButton {
            objectName: "fullscreen"
            asset: "Fullscreen"
            UiToolTip.text: qsTr("Full screen")
            onClicked: {
                if (root.pBackend)
                    root.pBackend.onFullscreenClicked(true)
            }
        }
        PlrBarButton {
            objectName: "close"
            asset: "WindowClose"
            UiToolTip.text: qsTr("Close")
            onClicked: {
                if (root.pBackend)
                    root.pBackend.onCloseCalled()
                else
                    root.pWindow.close()
            }
        }
    }

    Component {
        id: closePromptComponent

        UiMessageDialog {
            id: closePrompt
            objectName: "closePrompt"
            transientParent: root.pWindow
            title: qsTr("Close KestraBox?")
            pDescription: qsTr("The apps running in this instance will be closed.")
            pButtonsList: DialogButtonModelList {
                pButtons: [
                    DialogButtonModel {
                        pText: qsTr("Close")
                        onClicked: {
                            closePrompt.close()
                            if (root.pBackend)
                                root.pBackend.onCloseCalled()
                            else
                                root.pWindow.close()
                        }
                    },
                    DialogButtonModel {
                        pText: qsTr("Cancel")
                        pColor: UiTheme.buttons.colors.secondary
                        onClicked: closePrompt.close()
                    }
                ]
            }
        }
    }
}
