// The side bar's schemes pop-up: the control schemes of the app in front
// (a choice is in use and saved at once), the gamepad controls switch when
// the scheme has gamepad bindings, the aiming sensitivities when it has a
// Pan control (saved when the pop-up closes), and the link to the controls
// editor. It works on a copy of its own (kmmPopupStart).
import QtQuick 2.15
import QtQuick.Controls 2.15

UiWindowedPopup {
    id: root
    objectName: "kmmSchemesPopup"
    title: qsTr("Game controls")

    property var pSideBar: null
    readonly property bool pHasBackend: typeof kmmBackend !== "undefined" && kmmBackend !== null
    property var pNames: []
    property int pSelected: -1
    property bool pHasPan: false
    property bool pHasGamepad: false
    property bool pOpeningEditor: false

    function fRefresh() {
        if (!pHasBackend)
            return
        var info = kmmBackend.popupSchemes
        pNames = info && info.length === 3 ? info[1] : []
        pSelected = info && info.length === 3 ? info[0] : -1
        schemes.currentIndex = pSelected
        pHasPan = kmmBackend.hasPanControl()
        pHasGamepad = kmmBackend.hasGamepadControls
        gamepadSwitch.checked = kmmBackend.gamepadControlsSelected
        if (pHasPan) {
            sensitivityX.realValue = kmmBackend.mouseSensitivityX
            sensitivityY.realValue = kmmBackend.mouseSensitivityY
        }
    }
    // Shows the pop-up to the left of item, its top level with the item's.
    function fShowBeside(item) {
        var p = item.mapToGlobal(0, 0)
        x = p.x - width - 6
        y = p.y - shadowThickness
        show()
        raise()
        requestActivate()
    }

    contentWidth: 250
    // The window grows while the scheme list is open, so that the list
    // opens below the box instead of being cut by the window's edge.
    contentHeight: column.implicitHeight + 28 + (schemes.popup.visible ? schemes.popup.height + 4 : 0)

    Component.onCompleted: {
        if (pHasBackend)
            kmmBackend.kmmPopupStart()
        fRefresh()
    }
    onClosePopup: {
        if (!pHasBackend)
            return
        if (pHasPan)
            kmmBackend.setMouseSensitivity(sensitivityX.realValue, sensitivityY.realValue)
        kmmBackend.kmmPopupCommit()
    }

    Rectangle {
        width: root.contentWidth
        height: column.implicitHeight + 28
        radius: 6
        color: UiTheme.colors.primary80

        Column {
            id: column
            x: 14
            y: 14
            width: parent.width - 28
            spacing: 10

            Text {
                text: qsTr("Game controls")
                font: UiTheme.fonts.titleSmall
                color: UiTheme.colors.primary10
            }
            UiComboBox {
                id: schemes
                objectName: "kmmPopupSchemes"
                width: parent.width
                model: root.pNames
                pPlaceholderText: qsTr("No schemes yet")
                pEntryContent: Component {
                    Text {
                        property var pEntry
                        text: schemes.fEntryValue(pEntry, "")
                        textFormat: Text.PlainText
                        font: schemes.pSize.itemFont
                        color: schemes.pColor.itemText
                        elide: Text.ElideRight
                        verticalAlignment: Text.AlignVCenter
                    }
                }
                onActivated: {
                    if (!root.pHasBackend)
                        return
                    kmmBackend.setActiveScheme(root.pNames[index])
                    root.fRefresh()
                }
            }
            Item {
                width: parent.width
                height: 26
                visible: root.pHasGamepad
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Gamepad controls")
                    font: UiTheme.fonts.bodyMedium
                    color: UiTheme.colors.primary20
                }
                UiToggleButton {
                    id: gamepadSwitch
                    objectName: "kmmPopupGamepad"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    onToggled: if (root.pHasBackend) kmmBackend.gamepadControlsSelected = checked
                }
            }
            Column {
                width: parent.width
                spacing: 6
                visible: root.pHasPan
                Text {
                    text: qsTr("Mouse sensitivity")
                    font: UiTheme.fonts.overline
                    color: UiTheme.colors.primary30
                }
                Row {
                    spacing: 8
                    Text { text: "X"; width: 14; font: UiTheme.fonts.bodyMedium; color: UiTheme.colors.primary20; anchors.verticalCenter: parent.verticalCenter }
                    UiSpinBox {
                        id: sensitivityX
                        objectName: "kmmPopupSensitivityX"
                        width: 96
                        height: 24
                        decimalPlaces: 2
                        realFrom: 0.01
                        realTo: 10
                        realStepSize: 0.05
                    }
                    Text { text: "Y"; width: 14; font: UiTheme.fonts.bodyMedium; color: UiTheme.colors.primary20; anchors.verticalCenter: parent.verticalCenter }
                    UiSpinBox {
                        id: sensitivityY
                        objectName: "kmmPopupSensitivityY"
                        width: 96
                        height: 24
                        decimalPlaces: 2
                        realFrom: 0.01
                        realTo: 10
                        realStepSize: 0.05
                    }
                }
            }
            Text {
                objectName: "kmmPopupEditorLink"
                text: qsTr("Controls editor")
                font.family: UiTheme.fonts.bodyMedium.family
                font.pixelSize: UiTheme.fonts.bodyMedium.pixelSize
                font.underline: true
                color: UiTheme.colors.accentHover
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        var bar = root.pSideBar
                        root.close()
                        if (bar)
                            bar.fOpenControlsEditorWindow(false)
                    }
                }
            }
        }
    }
}
