// A second point of a control in the controls editor (the MOBA hero and
// cancel points, the Pan's look-around and shoot points, its crosshair):
// a small marker at the control's pXProp/pYProp, dragged to move it, with a
// key field when the point has a key list of its own. Made by the editor on
// the control item's request (kmmEditorCreateVisualItem).
import QtQuick 2.15
import QtQuick.Window 2.15

Item {
    id: root

    property var pKmmControl: null
    property string pType: ""
    property string pTitle: ""
    property string pXProp: "x"
    property string pYProp: "y"
    property string pKeyProp: "" // empty: no key field
    property bool pGamepadTab: false
    property var pFocusedField: null
    property color pMarkerColor: UiTheme.colors.primary40
    property bool pRound: true
    readonly property var pEditor: Window.window
    readonly property rect pGameRect: pEditor && pEditor.pGameRect !== undefined ? pEditor.pGameRect : Qt.rect(0, 0, 640, 360)
    readonly property bool pHasBackend: typeof kmmBackend !== "undefined" && kmmBackend !== null
    readonly property real pPercentX: pKmmControl && pKmmControl[pXProp] !== undefined ? pKmmControl[pXProp] : 50
    readonly property real pPercentY: pKmmControl && pKmmControl[pYProp] !== undefined ? pKmmControl[pYProp] : 50
    default property alias pContent: marker.data
    signal moved(real px, real py)

    function fLoadControlProp(gamepadTab) {
        pGamepadTab = gamepadTab === true
        if (keyLoader.item)
            keyLoader.item.pRevision++
    }
    function fAssignGamepadKey(text) {
        if (keyLoader.item)
            keyLoader.item.fStore(1, text)
    }

    width: Math.max(marker.width, keyLoader.width)
    height: marker.height + (keyLoader.item ? keyLoader.height + 2 : 0)
    x: pGameRect.x + pPercentX / 100 * pGameRect.width - width / 2
    y: pGameRect.y + pPercentY / 100 * pGameRect.height - marker.height / 2
    z: 1

    Rectangle {
        id: marker
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.max(24, label.implicitWidth + 12)
        height: 24
        radius: root.pRound ? 12 : 4
        color: Qt.rgba(root.pMarkerColor.r, root.pMarkerColor.g, root.pMarkerColor.b, 0.75)
        border.width: 1
        border.color: UiTheme.colors.primary10
        Text {
            textFormat: Text.PlainText
            id: label
            anchors.centerIn: parent
            text: root.pTitle
            font: UiTheme.fonts.bodyTiny
            color: UiTheme.colors.primary10
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.SizeAllCursor
            onPositionChanged: {
                if (!pressed || !root.pKmmControl)
                    return
                var p = mapToItem(null, mouse.x, mouse.y)
                var r = root.pGameRect
                var px = Math.round(Math.max(0, Math.min(100, (p.x - r.x) / r.width * 100)) * 100) / 100
                var py = Math.round(Math.max(0, Math.min(100, (p.y - r.y) / r.height * 100)) * 100) / 100
                root.pKmmControl[root.pXProp] = px
                root.pKmmControl[root.pYProp] = py
                root.moved(px, py)
            }
        }
    }
    Loader {
        id: keyLoader
        anchors.top: marker.bottom
        anchors.topMargin: 2
        anchors.horizontalCenter: parent.horizontalCenter
        active: root.pKeyProp !== ""
        sourceComponent: KmmEditorKeyField {
            pControl: root.pKmmControl
            pKeyProp: root.pKeyProp
            pGamepadTab: root.pGamepadTab
            pOwner: root
        }
    }
}
