// The settings page of one control in the controls editor: one row per
// setting the item names, bound to the control's property of that name (a
// number field, a switch for a flag, a text field), and Delete. A write
// goes straight to the control, which tells the editor (Save lights up).
// A Pan's page also has its crosshair's shape: a shipped one or "Custom", an
// image of the user's (checked, then copied beside the schemes on save).
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Dialogs 1.3 as Dialogs

Popup {
    id: root

    property var pControl: null
    property string pTitle: ""
    property var pSettings: [] // [{ name, label }]
    property bool pCrosshair: false // the crosshair's shape and image
    readonly property bool pHasBackend: typeof kmmBackend !== "undefined" && kmmBackend !== null
    readonly property var pCrosshairTypes: [
        { value: "Cross", text: qsTr("Cross") },
        { value: "CrossDot", text: qsTr("Cross with dot") },
        { value: "Dot", text: qsTr("Dot") },
        { value: "Circle", text: qsTr("Circle") },
        { value: "Custom", text: qsTr("Custom") }
    ]
    // What the image choice said: "(file name)" or why it was refused.
    property string pCrosshairImageText: ""
    property bool pCrosshairImageRefused: false
    // The custom image as it will look: a file URL, empty without one.
    property string pCrosshairPreview: ""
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
    onOpened: {
        pCrosshairImageText = pControl && pControl.crosshairType === "Custom" && pControl.crosshairImage
            ? "(" + pControl.crosshairImage + ")" : ""
        pCrosshairImageRefused = false
        fShowCrosshairPreview()
        fShowCrosshairType()
    }

    // ---- the crosshair ----
    function fShowCrosshairType() {
        if (!pControl)
            return
        for (var i = 0; i < pCrosshairTypes.length; ++i)
            if (pCrosshairTypes[i].value === pControl.crosshairType) {
                crosshairTypeBox.currentIndex = i
                return
            }
        crosshairTypeBox.currentIndex = 0
    }
    // A shape from the list; "Custom" asks for the image first.
    function fPickCrosshairType(type) {
        if (!pControl)
            return
        if (type === "Custom") {
            fShowCrosshairType()
            fChooseCrosshairImage()
            return
        }
        if (pControl.crosshairType === type)
            return
        pControl.crosshairType = type
        if (pHasBackend)
            kmmBackend.setCrosshairTypeChanged(type, true)
        // A shipped shape shows neither the custom image's name nor its picture.
        pCrosshairImageText = ""
        pCrosshairImageRefused = false
        fShowCrosshairPreview()
        settingChanged("crosshairType")
    }
    // The file of the control's custom image: the saved one, else the one
    // chosen since the last save.
    function fShowCrosshairPreview() {
        var name = pControl && pControl.crosshairType === "Custom" && pControl.crosshairImage
            ? String(pControl.crosshairImage) : ""
        var path = name.length > 0 && pHasBackend ? kmmBackend.getCrosshairImagePath(name) : ""
        pCrosshairPreview = path.length > 0
            ? "file://" + path.split("/").map(encodeURIComponent).join("/") : ""
    }
    function fChooseCrosshairImage() {
        crosshairDialog.active = true
        crosshairDialog.item.open()
    }
    // The local path of a file URL; empty for any other URL.
    function fLocalPath(url) {
        var text = url.toString()
        return text.indexOf("file://") === 0 ? decodeURIComponent(text.substring(7)) : ""
    }
    // The chosen files in turn: each that is small enough becomes the custom
    // image (the last one stays), each other one says so.
    function fTakeCrosshairImages(urls) {
        if (!pControl || !pHasBackend)
            return
        for (var i = 0; i < urls.length; ++i) {
            var path = fLocalPath(urls[i])
            var name = path.substring(path.lastIndexOf("/") + 1)
            if (name.length === 0 || !kmmBackend.checkCrosshairImageSize(path)) {
                pCrosshairImageText = qsTr("Image size too large")
                pCrosshairImageRefused = true
                continue
            }
            kmmBackend.saveCrosshairImageInTempPath(path)
            var wasEnabled = pControl.isCrosshairEnabled === true
            pControl.crosshairType = "Custom"
            pControl.crosshairImage = name
            pControl.isCrosshairEnabled = true
            kmmBackend.setCrosshairTypeChanged("Custom", true)
            if (!wasEnabled)
                kmmBackend.crosshairEnabled = true
            pCrosshairImageText = "(" + name + ")"
            pCrosshairImageRefused = false
            settingChanged("crosshairType")
        }
        fShowCrosshairPreview()
        fShowCrosshairType()
    }
    Loader {
        id: crosshairDialog
        active: false
        sourceComponent: Component {
            Dialogs.FileDialog {
                title: qsTr("Please choose a file")
                nameFilters: [qsTr("Image Files (*.png *.jpg *.jpeg)")]
                selectExisting: true
                selectMultiple: true
                onAccepted: root.fTakeCrosshairImages(fileUrls)
            }
        }
    }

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
            Column {
                objectName: "kmmCrosshairSettings"
                visible: root.pCrosshair && root.pControl !== null
                width: contentColumn.width
                spacing: 6
                Text {
                    textFormat: Text.PlainText
                    text: qsTr("Crosshair type")
                    font: UiTheme.fonts.bodySmall
                    color: UiTheme.colors.primary20
                }
                UiComboBox {
                    id: crosshairTypeBox
                    objectName: "kmmCrosshairType"
                    width: parent.width
                    pSize: UiTheme.comboBoxes.sizes.small
                    model: root.pCrosshairTypes
                    textRole: "text"
                    onActivated: root.fPickCrosshairType(root.pCrosshairTypes[index].value)
                }
                Row {
                    spacing: 8
                    UiButton {
                        objectName: "kmmCrosshairImage"
                        text: qsTr("Choose image")
                        pSize: UiTheme.buttons.sizes.small
                        pColor: UiTheme.buttons.colors.tertiary
                        onClicked: root.fChooseCrosshairImage()
                    }
                    Text {
                        objectName: "kmmCrosshairImageText"
                        textFormat: Text.PlainText
                        anchors.verticalCenter: parent.verticalCenter
                        width: contentColumn.width * 0.5
                        elide: Text.ElideMiddle
                        text: root.pCrosshairImageText
                        font: UiTheme.fonts.bodySmall
                        color: root.pCrosshairImageRefused ? UiTheme.colors.error : UiTheme.colors.primary20
                    }
                }
                Image {
                    objectName: "kmmCrosshairPreview"
                    visible: root.pCrosshairPreview.length > 0
                    width: 32
                    height: 32
                    sourceSize.width: 64
                    sourceSize.height: 64
                    fillMode: Image.PreserveAspectFit
                    asynchronous: true
                    cache: false
                    source: root.pCrosshairPreview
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
                if (pRow.pName === "isCrosshairEnabled" && root.pHasBackend)
                    kmmBackend.crosshairEnabled = checked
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
