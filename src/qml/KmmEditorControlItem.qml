// A control of the selected scheme over the game view in the controls
// editor: a marker at the control's position (drag it to move the control),
// its key fields (the bindings of the editor's tab), a settings button and a
// delete button. The editor sets pKmmControl and calls the f* functions by
// name; positions are percentages of the game view (the editor window's
// pGameRect). The type files set pType, the key properties, the settings
// and the sub-items they ask for.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15

Item {
    id: root

    property var pKmmControl: null
    property string pType: ""
    property string pTitle: pType
    property string pXProp: "x" // empty: the control has no place on the game view
    property string pYProp: "y"
    property var pKeyProps: ["key"] // key lists edited here, in order
    property var pKeyLabels: [] // a short label before each key field
    // The settings page: [{ name: property, label: text }], the editor's
    // kind by the property's value (number, flag or text).
    property var pSettings: []
    // Additional items: [{ name: "PanShoot", flag: "isShootOnClickEnabled" }]
    // (flag: made only while the control's property is true).
    property var pSubItems: []
    property bool pCrosshairSettings: false // the settings page has the crosshair's shape and image
    property bool pGamepadTab: false
    property var pFocusedField: null
    property color pMarkerColor: UiTheme.colors.accentNormal
    property real pDefaultX: 50
    property real pDefaultY: 50
    property var pMadeSubItems: []
    readonly property var pEditor: Window.window
    readonly property rect pGameRect: pEditor && pEditor.pGameRect !== undefined ? pEditor.pGameRect : Qt.rect(0, 0, 640, 360)
    readonly property bool pHasBackend: typeof kmmBackend !== "undefined" && kmmBackend !== null
    readonly property real pPercentX: pKmmControl && pXProp !== "" && pKmmControl[pXProp] !== undefined ? pKmmControl[pXProp] : pDefaultX
    readonly property real pPercentY: pKmmControl && pYProp !== "" && pKmmControl[pYProp] !== undefined ? pKmmControl[pYProp] : pDefaultY
    default property alias pExtra: extra.data

    // ---- called by the editor ----
    function fLoadControlProp(gamepadTab) {
        pGamepadTab = gamepadTab === true
        for (var i = 0; i < keyFields.count; ++i) {
            var f = keyFields.itemAt(i)
            if (f)
                f.pRevision++
        }
        fSyncSubItems()
    }
    function fAssignGamepadKey(text) {
        if (pFocusedField)
            pFocusedField.fStore(1, text)
    }
    function fShowCrosshairPopup() {
        fSyncSubItems()
    }
    // The first key field takes the focus (a new Tap from a click).
    function fFocusKeyField() {
        var f = keyFields.itemAt(0)
        if (f)
            f.forceActiveFocus()
    }
    function fKeyFieldHasFocus() {
        for (var i = 0; i < keyFields.count; ++i)
            if (keyFields.itemAt(i) && keyFields.itemAt(i).activeFocus)
                return true
        return false
    }
    function fHasAnyBinding() {
        for (var i = 0; i < keyFields.count; ++i)
            if (keyFields.itemAt(i) && keyFields.itemAt(i).fHasAnyBinding())
                return true
        return false
    }
    function fSetPosition(px, py) {
        if (!pKmmControl || pXProp === "")
            return
        pKmmControl[pXProp] = Math.round(Math.max(0, Math.min(100, px)) * 100) / 100
        pKmmControl[pYProp] = Math.round(Math.max(0, Math.min(100, py)) * 100) / 100
    }
    function fRemove() {
        visible = false
        fDropSubItems()
        if (pHasBackend && pKmmControl)
            kmmBackend.kmmEditorDeleteControl(pKmmControl)
    }
    // The sub-items the control's flags ask for, made or dropped.
    function fSyncSubItems() {
        if (!pHasBackend || !pKmmControl)
            return
        var made = pMadeSubItems.slice()
        for (var i = 0; i < pSubItems.length; ++i) {
            var s = pSubItems[i]
            var want = !s.flag || pKmmControl[s.flag] === true
            if (want && !made[i])
                made[i] = kmmBackend.kmmEditorCreateVisualItem(s.name, pKmmControl)
            else if (!want && made[i]) {
                made[i].visible = false
                kmmBackend.kmmEditorDeleteVisualItem(made[i])
                made[i] = null
            }
        }
        pMadeSubItems = made
    }
    function fDropSubItems() {
        if (!pHasBackend)
            return
        for (var i = 0; i < pMadeSubItems.length; ++i)
            if (pMadeSubItems[i]) {
                pMadeSubItems[i].visible = false
                kmmBackend.kmmEditorDeleteVisualItem(pMadeSubItems[i])
            }
        pMadeSubItems = []
    }

    width: body.width
    height: body.height
    x: pGameRect.x + pPercentX / 100 * pGameRect.width - marker.x - marker.width / 2
    y: pGameRect.y + pPercentY / 100 * pGameRect.height - marker.y - marker.height / 2
    z: 2

    Column {
        id: body
        spacing: 3

        // The marker: the control's point on the game view.
        Rectangle {
            id: marker
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.max(34, titleText.implicitWidth + 14)
            height: 22
            radius: 11
            color: dragArea.pressed ? Qt.darker(root.pMarkerColor, 1.3) : root.pMarkerColor
            border.width: 1
            border.color: UiTheme.colors.primary10
            opacity: 0.92
            Text {
                textFormat: Text.PlainText
                id: titleText
                anchors.centerIn: parent
                text: root.pTitle
                font: UiTheme.fonts.bodyExtraSmall
                color: UiTheme.colors.primary10
            }
            MouseArea {
                id: dragArea
                objectName: "kmmEditorItemDrag"
                anchors.fill: parent
                cursorShape: Qt.SizeAllCursor
                property point pStart
                onPressed: pStart = Qt.point(mouse.x, mouse.y)
                onPositionChanged: {
                    if (!pressed || !root.pEditor)
                        return
                    var p = mapToItem(null, mouse.x, mouse.y)
                    var r = root.pGameRect
                    root.fSetPosition((p.x - r.x) / r.width * 100, (p.y - r.y) / r.height * 100)
                }
            }
        }

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 3
            Repeater {
                id: keyFields
                model: root.pKeyProps
                delegate: KmmEditorKeyField {
                    objectName: "kmmEditorKeyField"
                    pControl: root.pKmmControl
                    pKeyProp: modelData
                    pLabel: root.pKeyLabels.length > index ? root.pKeyLabels[index] : ""
                    pGamepadTab: root.pGamepadTab
                    pOwner: root
                }
            }
            KmmEditorSmallButton {
                objectName: "kmmEditorItemSettings"
                pText: "\u2699"
                visible: root.pSettings.length > 0
                onClicked: settings.open()
            }
            KmmEditorSmallButton {
                objectName: "kmmEditorItemDelete"
                pText: "\u00D7"
                onClicked: root.fRemove()
            }
        }

        Item {
            id: extra
            width: childrenRect.width
            height: childrenRect.height
        }
    }

    KmmEditorSettingsPopup {
        id: settings
        objectName: "kmmEditorSettings"
        pControl: root.pKmmControl
        pTitle: root.pTitle
        pSettings: root.pSettings
        pCrosshair: root.pCrosshairSettings
        onDeleteRequested: root.fRemove()
        onSettingChanged: root.fSyncSubItems()
    }
}
