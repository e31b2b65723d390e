// The settings page of one control in the controls editor: one row per
// setting the item names, bound to the control's property of that name (a
// number field, a switch for a flag, a text field), and Delete. A write
// goes straight to the control, which tells the editor (Save lights up).
import QtQuick 2.15
import QtQuick.Controls 2.15

Popup {
    id: root

    property var pControl: null
    property string pTitle: ""
    property var pSettings: [] // [{ name, label }]
    signal deleteRequested()
    signal settingChanged(string name)

    parent: Overlay.overlay
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? Math.max(20, (parent.height - height) / 2) : 0
    width: 300
    height: Math.min(contentColumn.implicitHeight + topPadding + bottomPadding, parent ? parent.height - 40 : 480)
    modal: true
    focus: true
    padding: 14
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    background: Rectangle {
        radius: 10
        color: UiTheme.colors.primary80
        border.width: 1
        border.color: UiTheme.colors.primary50
    }

    contentItem: Flickable {
        clip: true
        contentHeight: contentColumn.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: contentColumn
            width: parent.width
            spacing: 8

            Text {
                textFormat: Text.PlainText
                text: qsTr("%1 settings").arg(root.pTitle)
                font: UiTheme.fonts.titleSmall
                color: UiTheme.colors.primary10
            }
            Repeater {
                model: root.opened ? root.pSettings : []
                delegate: Item {
                    id: row
                    readonly property string pName: modelData.name
                    readonly property var pValue: root.pControl ? root.pControl[pName] : undefined
                    width: contentColumn.width
                    height: 28
                    Text {
                        textFormat: Text.PlainText
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width * 0.55
                        elide: Text.ElideRight
                        text: modelData.label
                        font: UiTheme.fonts.bodySmall
                        color: UiTheme.colors.primary20
                    }
                    Loader {
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width * 0.42
                        sourceComponent: typeof row.pValue === "boolean" ? flagEditor
                                       : typeof row.pValue === "number" ? numberEditor : textEditor
                        property var pRow: row
                    }
                }
            }
            UiButton {
                objectName: "kmmEditorSettingsDelete"
                text: qsTr("Delete")
                pColor: UiTheme.buttons.colors.danger
                pSize: UiTheme.buttons.sizes.small
                onClicked: {
                    root.close()
                    root.deleteRequested()
                }
            }
        }
    }

    Component {
        id: numberEditor
        TextField {
            readonly property var pRow: parent && parent.pRow ? parent.pRow : ({ pName: "", pValue: undefined })
            text: pRow.pValue === undefined ? "" : String(Math.round(pRow.pValue * 1000) / 1000)
            font: UiTheme.fonts.bodySmall
            color: UiTheme.colors.primary10
            selectByMouse: true
            validator: DoubleValidator { notation: DoubleValidator.StandardNotation }
            background: Rectangle { radius: 4; color: UiTheme.colors.primary70; border.color: UiTheme.colors.primary40 }
            onEditingFinished: {
                var v = Number(text)
                if (root.pControl && !isNaN(v) && v !== pRow.pValue) {
                    root.pControl[pRow.pName] = v
                    root.settingChanged(pRow.pName)
                }
            }
        }
    }
    Component {
        id: flagEditor
        UiToggleButton {
            readonly property var pRow: parent && parent.pRow ? parent.pRow : ({ pName: "", pValue: undefined })
            checked: pRow.pValue === true
            onToggled: {
                if (!root.pControl)
                    return
                root.pControl[pRow.pName] = checked
                root.settingChanged(pRow.pName)
            }
        }
    }
    Component {
        id: textEditor
        TextField {
            readonly property var pRow: parent && parent.pRow ? parent.pRow : ({ pName: "", pValue: undefined })
            text: pRow.pValue === undefined ? "" : String(pRow.pValue)
            font: UiTheme.fonts.bodySmall
            color: UiTheme.colors.primary10
            selectByMouse: true
            background: Rectangle { radius: 4; color: UiTheme.colors.primary70; border.color: UiTheme.colors.primary40 }
            onEditingFinished: {
                if (root.pControl && text !== String(pRow.pValue)) {
                    root.pControl[pRow.pName] = text
                    root.settingChanged(pRow.pName)
                }
            }
        }
    }
}
