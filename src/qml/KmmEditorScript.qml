// The controls editor's item of a Script control (Script); its button opens
// the script editor over the game.
import QtQuick 2.15

KmmEditorControlItem {
    id: root

    property var pScriptEditor: null

    // The script editor of this control, a child of the editor window (which
    // it hides while open); nothing when it is open already.
    function fOpenScriptEditor() {
        if (pScriptEditor || !pKmmControl || !pEditor)
            return
        var component = Qt.createComponent("qrc:/KmmScriptEditorWindow.qml")
        if (component.status !== Component.Ready) {
            console.warn("KmmScriptEditorWindow.qml:", component.errorString())
            return
        }
        var main = pEditor.pMainWindow ? pEditor.pMainWindow : null
        var w = component.createObject(pEditor, { transientParent: main, pControl: pKmmControl })
        if (!w)
            return
        pScriptEditor = w
        w.closing.connect(function() { root.pScriptEditor = null })
        w.show()
        w.raise()
        w.requestActivate()
    }

    pType: "Script"
    pTitle: qsTr("Script")
    pKeyProps: ["key"]
    pMarkerColor: UiTheme.colors.warning
    pSettings: [
        { name: "x", label: qsTr("X (%)") },
        { name: "y", label: qsTr("Y (%)") },
        { name: "showOnOverlay", label: qsTr("Show on overlay") }
    ]

    UiButton {
        objectName: "kmmEditorEditScript"
        text: qsTr("Edit script")
        pSize: UiTheme.buttons.sizes.small
        pColor: UiTheme.buttons.colors.tertiary
        onClicked: root.fOpenScriptEditor()
    }
}
