// The pop-up of a smart-scroll control: up to five neighbouring entries of
// the list ("kmmSmartScrollModel": each entry's key and name), the scrolled
// one highlighted, beside the wheel's picture. Never takes focus or input;
// closes itself pCloseDelayMs after the last scroll and shows the control's
// icon again. Names and keys come from a scheme file: plain text only.
import QtQuick 2.15
import QtQuick.Window 2.15

Window {
    id: root

    property real pScreenWidth: 1920
    property real pScalingFactor: 1.0
    property string pSelectedWeaponIndex: ""
    property int pCloseDelayMs: 3000

    signal pClosed()

    function fShowScrollOverlay(x, y, screenWidth, scalingFactor, index, count) {
        pScreenWidth = screenWidth
        pScalingFactor = scalingFactor
        pSelectedWeaponIndex = index
        rows.model = fRows()
        root.x = x - root.width + 40 - 4
        root.y = y - root.height / 3 - (count > 3 ? 8 : 0)
        root.show()
        closeTimer.restart()
    }

    function fRestartTimer(index) {
        closeTimer.restart()
        rows.model = fRows()
        pSelectedWeaponIndex = index
    }

    // The rows of "kmmSmartScrollModel" as plain objects. A delegate of the
    // model itself would see its role "index" in place of its own row number.
    function fRows() {
        var out = []
        var m = typeof kmmSmartScrollModel !== "undefined" ? kmmSmartScrollModel : null
        for (var i = 0; m; ++i) {
            var e = m.get(i)
            if (e.name === undefined)
                break
            out.push({ "name": e.name, "key": e.index !== undefined ? e.index : "" })
        }
        return out
    }

    function fRefreshSelectedIndex(index) {
        pSelectedWeaponIndex = index
    }

    function fClosePopup() {
        closeTimer.stop()
        root.close()
        if (typeof kmmBackend !== "undefined" && kmmBackend)
            kmmBackend.toggleSmartScrollOverlayVisibility(true)
        root.pClosed()
        root.destroy()
    }

    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowDoesNotAcceptFocus | Qt.WindowTransparentForInput
    // Opaque: it looks the same with or without a compositing manager.
    color: UiTheme.colors.primary90
    width: 150 + 8 + 40
    height: Math.max(70, column.implicitHeight + 16)

    Timer {
        id: closeTimer
        objectName: "kmmSmartScrollTimer"
        interval: root.pCloseDelayMs
        repeat: false
        onTriggered: root.fClosePopup()
    }

    Rectangle {
        anchors.fill: parent
        color: "transparent"
        border.color: UiTheme.colors.primary50
        border.width: 1
    }

    Item {
        x: 0
        y: 0
        width: 150
        height: root.height

        Column {
            id: column
            anchors.fill: parent
            anchors.margins: 8
            spacing: 4

            Repeater {
                id: rows
                delegate: Rectangle {
                    id: row
                    objectName: "kmmSmartScrollRow"
                    readonly property string pName: modelData.name
                    readonly property string pKey: modelData.key
                    readonly property bool pSelected: pName === root.pSelectedWeaponIndex
                    width: column.width
                    height: 22
                    radius: 4
                    color: pSelected ? UiTheme.colors.accentNormal : "transparent"

                    Rectangle {
                        id: keyBox
                        anchors.left: parent.left
                        anchors.leftMargin: 4
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.max(18, keyText.implicitWidth + 8)
                        height: 16
                        radius: 3
                        color: row.pSelected ? UiTheme.colors.primary80 : UiTheme.colors.primary60

                        Text {
                            id: keyText
                            anchors.centerIn: parent
                            text: row.pKey
                            textFormat: Text.PlainText
                            color: UiTheme.colors.white
                            font: UiTheme.fonts.titleSmallest
                        }
                    }
                    Text {
                        anchors.left: keyBox.right
                        anchors.leftMargin: 6
                        anchors.right: parent.right
                        anchors.rightMargin: 4
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.pName
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: UiTheme.colors.white
                        font: row.pSelected ? UiTheme.fonts.titleSmallest : UiTheme.fonts.bodySmallest
                    }
                }
            }
        }
    }

    Image {
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: 40
        height: 48
        sourceSize: Qt.size(width, height)
        source: "qrcAssets/WeaponScrollOverlay.svg"
    }
}
