// A message box in a window of its own under its transient parent; it
// closes itself after two seconds (five with an action). An action text
// adds a link that emits actionClicked and closes the toast. A long message
// (a folder's path) wraps within pMaxWidth, at most four lines of it.
import QtQuick 2.15
import QtQuick.Window 2.15
import UiWindowMask 1.0

Window {
    id: root

    property alias pToastMessage: message.text
    property alias pToastTimer: timer
    property alias pBackground: box
    property string pActionText: ""

    signal actionClicked()

    // Where it sits under its transient parent: horizontally centred (less
    // the offset), at that fraction of the parent's height.
    property real pWidthOffset: 0
    property real pVerticalOffsetRatio: 0.85
    // The widest the box gets: within its parent, and never a band across it.
    readonly property real pMaxWidth: Math.min(600,
        transientParent ? Math.max(200, transientParent.width - 80) : 600)

    function fShowMessage(widthOffset, verticalOffsetRatio) {
        pVerticalOffsetRatio = verticalOffsetRatio === undefined ? 0.85 : verticalOffsetRatio
        pWidthOffset = widthOffset === undefined ? 0 : widthOffset
        fPlace()
        show()
        if (pActionText.length > 0)
            timer.interval = 5000
        timer.restart()
    }
    function fPlace() {
        if (!transientParent)
            return
        x = transientParent.x + Math.round((transientParent.width - width) / 2 - pWidthOffset)
        y = transientParent.y + Math.round(transientParent.height * pVerticalOffsetRatio)
    }
    function fClosePopup() {
        timer.stop()
        close()
        destroy()
    }

    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowDoesNotAcceptFocus
    color: windowMask.pTranslucent ? "transparent" : UiTheme.colors.primary100
    width: box.width
    height: box.height

    Rectangle {
        id: box
        width: row.implicitWidth + 40
        height: row.implicitHeight + 16
        radius: 14
        color: UiTheme.colors.overLayBlack

        Row {
            id: row
            anchors.centerIn: parent
            spacing: 16

            Text {
                id: message
                objectName: "toastMessage"
                width: Math.min(implicitWidth, root.pMaxWidth - 40
                    - (action.visible ? action.implicitWidth + row.spacing : 0))
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 4
                elide: Text.ElideRight
                font: UiTheme.fonts.bodyLarge
                color: UiTheme.colors.primary10
            }
            Text {
                id: action
                objectName: "toastAction"
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                visible: root.pActionText.length > 0
                text: root.pActionText
                font: UiTheme.fonts.titleMedium
                color: UiTheme.colors.accentNormal
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        root.actionClicked()
                        root.fClosePopup()
                    }
                }
            }
        }
    }

    // The parent that changes its geometry while the toast shows (full
    // screen entered or left just as the toast came) takes it along.
    Connections {
        target: root.transientParent
        enabled: root.visible
        function onXChanged() { root.fPlace() }
        function onYChanged() { root.fPlace() }
        function onWidthChanged() { root.fPlace() }
        function onHeightChanged() { root.fPlace() }
    }
    onWidthChanged: if (visible) fPlace()

    Timer {
        id: timer
        interval: 2000
        onTriggered: root.fClosePopup()
    }

    UiWindowMask {
        id: windowMask
        pTarget: box
        pRadius: box.radius
    }
}
