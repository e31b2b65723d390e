// The script editor of a Script control: its command lines in a text area.
// "Done" has kmmBackend check the text; the answer comes back through
// fScriptValidated, which stores the lines into the control and closes the
// window, or shows why it stays open. Made as a child of the controls editor
// window, which hides while it is open: a click on the game then shows the
// pointer's position there (kmmBackend's pointer aid), and a right click
// writes it into the script at the cursor (fCopyPointerLocation).
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import UiQuickWindow 1.0

UiQuickWindow {
    id: root
    objectName: "scriptEditor"

    property var pControl: null // the Script control: its "commands"
    readonly property bool pHasBackend: typeof kmmBackend !== "undefined" && kmmBackend !== null
    readonly property string pProductName: typeof uiBackend !== "undefined" && uiBackend ? uiBackend.productName : ""

    // A position on the game view, "X Y" in percent: written at the cursor
    // after a blank.
    function fCopyPointerLocation(location) {
        editor.insert(editor.cursorPosition, " " + location)
    }
    // A click on the game turned the pointer aid on: the text gives up the
    // focus (taking it again turns the aid off).
    function fDeactiveScripCommandArea() {
        editor.focus = false
    }
    function fScriptValidated(valid) {
        if (valid) {
            if (pControl)
                pControl.commands = editor.text.split("\n")
            close()
        } else {
            error.visible = true
            errorTimer.restart()
        }
    }

    title: pProductName + " Script Editor"
    flags: Qt.Dialog
    // Enter in the text is a line break; elsewhere it is "Done".
    pCancelButton: cancelButton
    pDefaultButton: doneButton
    width: 520
    height: 420
    minimumWidth: 360
    minimumHeight: 260
    color: UiTheme.colors.primary90
    onVisibleChanged: {
        if (visible && pHasBackend)
            kmmBackend.kmmEditorSetVisibility(false)
    }
    onClosing: {
        if (pHasBackend)
            kmmBackend.kmmEditorSetVisibility(true)
        destroy()
    }

    Text {
        id: heading
        x: 24
        y: 18
        text: qsTr("Script")
        font: UiTheme.fonts.titleLarge
        color: UiTheme.colors.primary10
    }
    Text {
        anchors.left: heading.right
        anchors.leftMargin: 16
        anchors.right: parent.right
        anchors.rightMargin: 24
        anchors.baseline: heading.baseline
        text: qsTr("Click the game to see a position; right-click writes it here.")
        textFormat: Text.PlainText
        font: UiTheme.fonts.bodySmall
        color: UiTheme.colors.primary30
        elide: Text.ElideRight
    }
    Rectangle {
        anchors.top: heading.bottom
        anchors.topMargin: 12
        anchors.bottom: footer.top
        anchors.bottomMargin: 12
        x: 24
        width: parent.width - 48
        radius: 8
        color: UiTheme.colors.primary100
        border.color: editor.activeFocus ? UiTheme.colors.accentNormal : UiTheme.colors.primary60

        ScrollView {
            anchors.fill: parent
            anchors.margins: 6

            TextArea {
                id: editor
                objectName: "scriptText"
                text: root.pControl && root.pControl.commands ? root.pControl.commands.join("\n") : ""
                textFormat: TextEdit.PlainText
                font.family: "monospace"
                font.pixelSize: 13
                color: UiTheme.colors.primary10
                selectByMouse: true
                wrapMode: TextEdit.NoWrap
                background: null
                onActiveFocusChanged: {
                    if (activeFocus && root.pHasBackend)
                        kmmBackend.kmmEditorHideScriptTooltip()
                }
            }
        }
    }
    Item {
        id: footer
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 18
        x: 24
        width: parent.width - 48
        height: 32

        Text {
            id: error
            objectName: "scriptError"
            visible: false
            anchors.left: parent.left
            anchors.right: buttons.left
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Invalid list of Script commands.")
            font: UiTheme.fonts.bodyMedium
            color: UiTheme.colors.error
            elide: Text.ElideRight
        }
        Timer {
            id: errorTimer
            interval: 3000
            onTriggered: error.visible = false
        }
        Row {
            id: buttons
            anchors.right: parent.right
            spacing: 10

            UiButton {
                id: cancelButton
                objectName: "scriptCancel"
                text: qsTr("Cancel")
                pColor: UiTheme.buttons.colors.tertiary
                onClicked: root.close()
            }
            UiButton {
                id: doneButton
                objectName: "scriptDone"
                text: qsTr("Done")
                onClicked: {
                    if (root.pHasBackend)
                        kmmBackend.kmmEditorValidateScriptCommands(editor.text)
                    else
                        root.fScriptValidated(false)
                }
            }
        }
    }
}
