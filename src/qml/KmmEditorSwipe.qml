// The controls editor's item of a group of up to four swipes that start at
// one point (Swipe): a key field per direction. Binding a key to a direction
// that has no swipe yet makes its control; dragging the marker moves the
// whole group.
import QtQuick 2.15
import QtQuick.Window 2.15

Item {
    id: root

    property var pKmmControlUp: null
    property var pKmmControlDown: null
    property var pKmmControlLeft: null
    property var pKmmControlRight: null
    readonly property string pType: "Swipe"
    property bool pGamepadTab: false
    property var pFocusedField: null
    property real pDefaultX: 50
    property real pDefaultY: 50
    readonly property var pControls: [pKmmControlUp, pKmmControlDown, pKmmControlLeft, pKmmControlRight]
    readonly property var pAny: pKmmControlUp || pKmmControlDown || pKmmControlLeft || pKmmControlRight
    readonly property var pEditor: Window.window
    readonly property rect pGameRect: pEditor && pEditor.pGameRect !== undefined ? pEditor.pGameRect : Qt.rect(0, 0, 640, 360)
    readonly property bool pHasBackend: typeof kmmBackend !== "undefined" && kmmBackend !== null
    readonly property real pPercentX: pAny ? pAny.x1 : pDefaultX
    readonly property real pPercentY: pAny ? pAny.y1 : pDefaultY
    // The end point of each direction, 10 % away from the start.
    readonly property var pOffsets: [[0, -10], [0, 10], [-10, 0], [10, 0]]
    readonly property var pDirections: ["SwipeUp", "SwipeDown", "SwipeLeft", "SwipeRight"]

    function fLoadControlProp(gamepadTab) {
        pGamepadTab = gamepadTab === true
        for (var i = 0; i < fields.count; ++i)
            if (fields.itemAt(i))
                fields.itemAt(i).pRevision++
    }
    function fAssignGamepadKey(text) {
        if (pFocusedField)
            pFocusedField.fStore(1, text)
    }
    function fKeyFieldHasFocus() {
        for (var i = 0; i < fields.count; ++i)
            if (fields.itemAt(i) && fields.itemAt(i).activeFocus)
                return true
        return false
    }
    function fHasAnyBinding() {
        for (var i = 0; i < fields.count; ++i)
            if (fields.itemAt(i) && fields.itemAt(i).fHasAnyBinding())
                return true
        return false
    }
    function fFocusKeyField() {
        if (fields.itemAt(0))
            fields.itemAt(0).forceActiveFocus()
    }
    function fSetPosition(px, py) {
        pDefaultX = px
        pDefaultY = py
        for (var i = 0; i < 4; ++i) {
            var c = pControls[i]
            if (!c)
                continue
            c.x1 = px
            c.y1 = py
            c.x2 = px + pOffsets[i][0]
            c.y2 = py + pOffsets[i][1]
        }
    }
    // A direction's swipe, made when its first key is bound.
    function fMakeControl(i) {
        if (!pHasBackend)
            return
        var sx = pPercentX
        var sy = pPercentY
        kmmBackend.getNewControl(root, pDirections[i])
        var c = pControls[i]
        if (!c)
            return
        c.x1 = sx
        c.y1 = sy
        c.x2 = sx + pOffsets[i][0]
        c.y2 = sy + pOffsets[i][1]
    }
    function fRemove() {
        visible = false
        if (!pHasBackend)
            return
        var all = pControls.slice()
        for (var i = 0; i < all.length; ++i)
            if (all[i])
                kmmBackend.kmmEditorDeleteControl(all[i])
    }

    width: 220
    height: 86
    x: pGameRect.x + pPercentX / 100 * pGameRect.width - width / 2
    y: pGameRect.y + pPercentY / 100 * pGameRect.height - height / 2
    z: 2

    Repeater {
        id: fields
        model: 4
        delegate: KmmEditorKeyField {
            objectName: "kmmEditorSwipeKey"
            pControl: root.pControls[index]
            pLabel: ["\u2191", "\u2193", "\u2190", "\u2192"][index]
            pGamepadTab: root.pGamepadTab
            pOwner: root
            x: [center.x + (center.width - width) / 2, center.x + (center.width - width) / 2,
                center.x - width - 4, center.x + center.width + 4][index]
            y: [center.y - height - 4, center.y + center.height + 4,
                center.y + (center.height - height) / 2, center.y + (center.height - height) / 2][index]
            onNeedControl: root.fMakeControl(index)
        }
    }

    Rectangle {
        id: center
        x: (root.width - width) / 2
        y: (root.height - height) / 2
        width: 46
        height: 22
        radius: 11
        color: UiTheme.colors.accentClick
        border.width: 1
        border.color: UiTheme.colors.primary10
        Text {
            anchors.centerIn: parent
            text: qsTr("Swipe")
            font: UiTheme.fonts.bodyExtraSmall
            color: UiTheme.colors.primary10
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.SizeAllCursor
            onPositionChanged: {
                if (!pressed)
                    return
                var p = mapToItem(null, mouse.x, mouse.y)
                var r = root.pGameRect
                root.fSetPosition(Math.round(Math.max(0, Math.min(100, (p.x - r.x) / r.width * 100)) * 100) / 100,
                                  Math.round(Math.max(0, Math.min(100, (p.y - r.y) / r.height * 100)) * 100) / 100)
            }
        }
        KmmEditorSmallButton {
            anchors.left: parent.right
            anchors.leftMargin: 60
            anchors.verticalCenter: parent.verticalCenter
            pText: "\u00D7"
            onClicked: root.fRemove()
        }
    }
}
