// One key binding of a control in the controls editor: the display text of
// the binding of the editor's tab (keyboard: entry 0 of the key list,
// gamepad: entry 1). With the keyboard tab a key press stores the held keys
// (the last one or two, as the key-mapping manager keeps them) and
// Backspace clears the binding; with the gamepad tab the manager's capture
// delivers the pad's buttons to the item through fAssignGamepadKey.
import QtQuick 2.15
import QtQuick.Controls 2.15
import UiHelper 1.0

TextField {
    id: root

    property var pControl: null // the control whose key list is edited
    property string pKeyProp: "key"
    property string pLabel: "" // shown before the binding (a direction)
    property bool pGamepadTab: false
    property var pOwner: null // the item the editor hands gamepad keys to
    property int pRevision: 0 // bumped to re-read the binding
    readonly property bool pHasBackend: typeof kmmBackend !== "undefined" && kmmBackend !== null
    // The field takes key names, not text: an input method would swallow them.
    UiHelper.inputMethodEditing: false

    signal bindingChanged()
    // The field wants a control before it can store a binding (swipes).
    signal needControl()

    function fBinding(index) {
        if (!pControl || pControl[pKeyProp] === undefined)
            return ""
        var list = pControl[pKeyProp]
        return list.length > index ? list[index] : ""
    }
    // Stores text as the binding of the tab (index 0 keyboard, 1 gamepad).
    function fStore(index, text) {
        if (!pControl)
            needControl()
        if (!pControl)
            return
        var list = [fBinding(0), fBinding(1)]
        list[index] = text
        pControl[pKeyProp] = list
        pRevision++
        bindingChanged()
    }
    function fHasAnyBinding() {
        return fBinding(0) !== "" || fBinding(1) !== ""
    }

    readOnly: true
    selectByMouse: false
    horizontalAlignment: TextInput.AlignHCenter
    implicitWidth: Math.max(40, Math.min(140, contentWidth + 16))
    implicitHeight: 24
    leftPadding: 6
    rightPadding: 6
    topPadding: 2
    bottomPadding: 2
    font: UiTheme.fonts.titleSmallest
    color: UiTheme.colors.primary10
    placeholderText: "?"
    placeholderTextColor: UiTheme.colors.primary30
    text: {
        pRevision
        var name = fBinding(pGamepadTab ? 1 : 0)
        var shown = name === "" || !pHasBackend ? name : kmmBackend.getKeyList(name)
        return pLabel === "" ? shown : pLabel + " " + (shown === "" ? "?" : shown)
    }
    background: Rectangle {
        radius: 5
        color: root.activeFocus ? UiTheme.colors.accentClick : UiTheme.colors.primary70
        border.width: 1
        border.color: root.activeFocus ? UiTheme.colors.focus : UiTheme.colors.primary40
    }

    onActiveFocusChanged: {
        if (!pHasBackend)
            return
        kmmBackend.setFocusedVisualItem(activeFocus ? pOwner : null)
        if (pOwner && activeFocus)
            pOwner.pFocusedField = root
    }
    Keys.onPressed: {
        event.accepted = true
        if (pGamepadTab || !pHasBackend)
            return
        if (event.key === Qt.Key_Backspace && !event.isAutoRepeat) {
            fStore(0, "")
            return
        }
        var combo = kmmBackend.getCurrentCombo()
        if (combo !== "")
            fStore(0, combo)
    }
    Keys.onReleased: event.accepted = true
}
