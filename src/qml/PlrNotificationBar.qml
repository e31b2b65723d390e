// A guest app's notification over the top of the game: its title and text,
// a button for its click action and a close button. A window of its own
// (the render window covers the main window's items), opaque, placed at the
// top centre of the render area; it goes by itself after a while.
import QtQuick 2.15
import QtQuick.Window 2.15

Window {
    id: root

    property var pWindow: null
    // The notification's JSON, handed back to the backend on a click.
    property string pNotificationJson: ""
    property alias pTitle: title.text
    property alias pText: body.text
    property alias pButtonText: button.text
    property int pShowMs: 10000
    readonly property var pBackend: typeof plrBackend !== "undefined" ? plrBackend : null

    // Over the render area of the main window (its pRenderArea), near its top.
    function fShowOver(mainWindow) {
        pWindow = mainWindow
        var area = mainWindow.pRenderArea
        x = mainWindow.x + area.x + (area.width - width) / 2
        y = mainWindow.y + area.y + 12
        show()
        raise()
        hideTimer.restart()
    }
    function fClose() {
        hideTimer.stop()
        close()
        destroy()
    }

    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus
    width: Math.min(560, pWindow ? pWindow.pRenderArea.width - 24 : 560)
    height: 72
    color: UiTheme.colors.primary90

    Timer {
        id: hideTimer
        interval: root.pShowMs
        onTriggered: root.fClose()
    }

    Rectangle {
        anchors.fill: parent
        color: "transparent"
        border.color: UiTheme.colors.accentNormal
        border.width: 1

        Rectangle {
            id: accent
            width: 4
            height: parent.height
            color: UiTheme.colors.accentNormal
        }

        Column {
            anchors.left: accent.right
            anchors.leftMargin: 14
            anchors.right: button.visible ? button.left : closeButton.left
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            Text {
                textFormat: Text.PlainText
                id: title
                objectName: "notificationBarTitle"
                width: parent.width
                elide: Text.ElideRight
                font: UiTheme.fonts.titleSmall
                color: UiTheme.colors.primary10
            }
            Text {
                textFormat: Text.PlainText
                id: body
                objectName: "notificationBarText"
                width: parent.width
                elide: Text.ElideRight
                maximumLineCount: 2
                wrapMode: Text.Wrap
                font: UiTheme.fonts.bodyMedium
                color: UiTheme.colors.primary30
            }
        }

        UiButton {
            id: button
            objectName: "notificationBarButton"
            anchors.right: closeButton.left
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            visible: text.length > 0
            onClicked: {
                if (root.pBackend) {
                    root.pBackend.onNotificationBarButtonClicked(root.pNotificationJson)
                    root.pBackend.sendNotificationBarStats("notification_bar_claimBtn_clicked", root.pNotificationJson)
                }
                root.fClose()
            }
        }

        UiImageButton {
            id: closeButton
            objectName: "notificationBarClose"
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            asset: "CloseSmall"
            onClicked: {
                if (root.pBackend)
                    root.pBackend.sendNotificationBarStats("notification_bar_cross_clicked", root.pNotificationJson)
                root.fClose()
            }
        }
    }
}
