// The display page: the instance's resolution (presets by orientation, the
// recommended one, custom entries that can be added and deleted), pixel
// density, the mouse-cursor style (in the player) and interface scaling.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15

UiSettingsPage {
    id: page

    readonly property int pLandscape: 0
    readonly property int pPortrait: 1
    readonly property int pUltrawide: 2
    readonly property int pCustom: 3
    readonly property var pLandscapePresets: ["960 x 540", "1280 x 720", "1600 x 900", "1920 x 1080", "2560 x 1440",
                                              "3840 x 2160"]
    readonly property var pUltrawidePresets: ["1680 x 720", "2560 x 1080", "3440 x 1440", "5120 x 2160"]
    readonly property var pPresets: [pLandscapePresets, pLandscapePresets.map(fTurned), pUltrawidePresets]
    readonly property var pDpiPresets: [160, 240, 320]
    readonly property var pScaleFactors: ["1.00", "1.25", "1.50", "1.75", "2.00", "2.25", "2.50", "3.00"]
    readonly property int pMinSide: 480
    readonly property int pMaxSide: 3840

    // What the store held when the page read it.
    property int pStoredWidth: 0
    property int pStoredHeight: 0
    property int pStoredDpi: 240
    property string pStoredScale: "1.00"
    property bool pStoredCursor: true
    property bool pStoredCustom: false
    property int pOrientationAtLoad: pLandscape
    // What the page shows now.
    property int pOrientation: pLandscape
    property string pSelected: ""
    property var pCustomList: []
    property bool pAdding: false
    property bool pDuplicate: false
    // The desktop in physical pixels decides the recommended resolutions.
    property real pDesktopWidth: Screen.desktopAvailableWidth * Screen.devicePixelRatio
    property real pDesktopHeight: Screen.desktopAvailableHeight * Screen.devicePixelRatio
    readonly property string pRecommendedLandscape: fRecommendedFor(pDesktopWidth, pDesktopHeight)
    readonly property var pRecommended: [pRecommendedLandscape, fTurned(pRecommendedLandscape), "2560 x 1080", ""]

    objectName: "displaySetting"

    // ---- rules -------------------------------------------------------------------

    function fText(width, height) {
        return width + " x " + height
    }
    // [width, height] of an entry such as "1920 x 1080".
    function fSize(text) {
        var parts = text.split("x")
        return [parseInt(parts[0].trim(), 10), parseInt(parts[1].trim(), 10)]
    }
    function fTurned(text) {
        var s = fSize(text)
        return fText(s[1], s[0])
    }
    // The largest of 1920 x 1080, 1600 x 900 and 1280 x 720 that the desktop
    // exceeds both ways, else 960 x 540.
    function fRecommendedFor(width, height) {
        var candidates = ["1920 x 1080", "1600 x 900", "1280 x 720"]
        for (var i = 0; i < candidates.length; ++i) {
            var s = fSize(candidates[i])
            if (width > s[0] && height > s[1])
                return candidates[i]
        }
        return "960 x 540"
    }
    function fOrientationOf(text) {
        for (var o = 0; o < pPresets.length; ++o)
            if (pPresets[o].indexOf(text) >= 0)
                return o
        return pCustom
    }
    function fCustomSelected() {
        return pOrientation === pCustom && pSelected.length > 0 && pCustomList.indexOf(pSelected) >= 0
    }

    // ---- reading -----------------------------------------------------------------

    function fReadConfig() {
        pCustomList = uiBackend.getCustomResolutionList()
        pStoredWidth = uiBackend.confGetInstanceI32("fb_width")
        pStoredHeight = uiBackend.confGetInstanceI32("fb_height")
        var stored = fText(pStoredWidth, pStoredHeight)
        pStoredCustom = uiBackend.confGetInstanceBool("custom_resolution_selected")
        if (pStoredCustom)
            pOrientationAtLoad = pCustom
        else
            pOrientationAtLoad = fOrientationOf(stored)
        pOrientation = pOrientationAtLoad
        pSelected = pOrientation !== pCustom || pCustomList.indexOf(stored) >= 0 ? stored : ""
        pAdding = false
        pDuplicate = false

        pStoredDpi = uiBackend.confGetInstanceI32("dpi")
        var dpiIndex = pDpiPresets.indexOf(pStoredDpi)
        dpiGroup.pChosen = dpiIndex >= 0 ? dpiIndex : pDpiPresets.length
        dpiCustom.text = String(pStoredDpi)
        fValidateDpi(false)

        pStoredCursor = uiBackend.confGetBool("kbo.custom_cursor_enabled")
        cursorSystem.checked = !pStoredCursor
        cursorProduct.checked = pStoredCursor

        pStoredScale = uiBackend.confGetString("kbo.ui_scale_factor")
        scale.currentIndex = Math.max(0, pScaleFactors.indexOf(pStoredScale))
    }

    // ---- editing -----------------------------------------------------------------

    function fSelect(text, custom) {
        pSelected = text
        if (!pCompLoaded || text.length === 0)
            return
        var s = fSize(text)
        uiBackend.confSetInstanceI32("fb_width", s[0])
        uiBackend.confSetInstanceI32("fb_height", s[1])
        uiBackend.confSetInstanceBool("custom_resolution_selected", custom)
        fMonitorChange()
    }

    function fChooseOrientation(orientation) {
        if (orientation === pOrientation)
            return
        pOrientation = orientation
        pAdding = false
        if (orientation === pOrientationAtLoad) {
            var stored = fText(pStoredWidth, pStoredHeight)
            if (orientation !== pCustom || pCustomList.indexOf(stored) >= 0)
                fSelect(stored, orientation === pCustom)
            else
                pSelected = ""
        } else if (orientation !== pCustom) {
            fSelect(pRecommended[orientation], false)
        } else {
            pSelected = ""
        }
    }

    function fOpenAdd() {
        var s = fSize(pSelected.length > 0 ? pSelected : fText(pStoredWidth, pStoredHeight))
        addWidth.text = String(s[0])
        addHeight.text = String(s[1])
        pDuplicate = false
        pAdding = true
    }

    function fSideValid(field) {
        var n = parseInt(field.text, 10)
        return !isNaN(n) && n >= pMinSide && n <= pMaxSide
    }

    function fAddCustom() {
        if (!fSideValid(addWidth) || !fSideValid(addHeight))
            return
        var w = parseInt(addWidth.text, 10)
        var h = parseInt(addHeight.text, 10)
        if (uiBackend.checkIfResCanBeSaved(w, h)) {
            pDuplicate = true
            return
        }
        uiBackend.confDiscard()
        uiBackend.setCustomResolutionList(fText(w, h))
        fCallPlr("reloadConfInAllInstances", [false])
        fReadConfig()
        pOrientation = pCustom
        fMonitorChange()
    }

    // An entry can go when it is not this instance's resolution and no
    // other instance uses it (asked after the instances reloaded).
    function fCanDelete(entry) {
        if (entry === fText(pStoredWidth, pStoredHeight))
            return false
        fCallPlr("reloadConfInAllInstances", [true])
        return uiBackend.checkIfResCanBeDeleted(entry)
    }

    function fDeleteCustom(entry) {
        uiBackend.confDiscard()
        uiBackend.updateCustomResolutionList(entry)
        fCallPlr("reloadConfInAllInstances", [false])
        fReadConfig()
        pOrientation = pCustom
        fMonitorChange()
    }

    function fChooseDpi(index) {
        dpiGroup.pChosen = index
        if (index < pDpiPresets.length) {
            if (pCompLoaded)
                uiBackend.confSetInstanceI32("dpi", pDpiPresets[index])
            fValidateDpi(false)
        } else {
            fValidateDpi(true)
        }
        fMonitorChange()
    }

    function fValidateDpi(write) {
        var custom = dpiGroup.pChosen === pDpiPresets.length
        var n = parseInt(dpiCustom.text, 10)
        var valid = !custom || (!isNaN(n) && n >= 10 && n <= 999)
        dpiCustom.pInputValidationState = valid ? UiTextField.Valid : UiTextField.Error
        dpiCustom.pOpenErrorTemplate = !valid && dpiCustom.visible
        pInputsValid = valid
        if (write && custom && valid && pCompLoaded)
            uiBackend.confSetInstanceI32("dpi", n)
        fMonitorChange()
    }

    function fChooseCursor(product) {
        if (!pCompLoaded)
            return
        uiBackend.confSetBool("kbo.custom_cursor_enabled", product)
        fMonitorChange()
    }

    function fChooseScale(index) {
        if (!pCompLoaded)
            return
        uiBackend.confSetString("kbo.ui_scale_factor", pScaleFactors[index])
        fMonitorChange()
    }

    // ---- saving ------------------------------------------------------------------

    function fSave() {
        // A custom size that left the list meanwhile gives way to the stored one.
        if (pOrientation === pCustom && !fCustomSelected()) {
            uiBackend.confSetInstanceI32("fb_width", pStoredWidth)
            uiBackend.confSetInstanceI32("fb_height", pStoredHeight)
            uiBackend.confSetInstanceBool("custom_resolution_selected", pStoredCustom)
        }
        if (!pInPlayer) {
            uiBackend.confCommit()
            fCloseSettingsWindow()
            return
        }
        var sizeChanged = uiBackend.confGetInstanceI32("fb_width") !== pStoredWidth
            || uiBackend.confGetInstanceI32("fb_height") !== pStoredHeight
        var dpiChanged = uiBackend.confGetInstanceI32("dpi") !== pStoredDpi
        var oldScale = pStoredScale
        var scaleChanged = uiBackend.confGetString("kbo.ui_scale_factor") !== oldScale
        if (sizeChanged || dpiChanged || scaleChanged) {
            fOpenRestartPrompt({}, function() {
                page.fRestartNow(null, function() {
                    if (scaleChanged)
                        page.fCallPlr("sendInterfaceScalingStat", [oldScale])
                })
            })
            return
        }
        var cursor = uiBackend.confGetBool("kbo.custom_cursor_enabled")
        if (cursor !== pStoredCursor) {
            var moba = fCallPlr("isMobaCursorSupported") === true
            fCallPlr("setMouseCursor", [!cursor ? "default" : moba ? "moba" : ""])
        }
        uiBackend.confCommit()
        fSaved()
        fReadConfig()
    }

    onSaveClicked: fSave()

    // ---- the page ----------------------------------------------------------------

    UiSettingsSection {
        pTitle: qsTr("Display resolution")

        RowLayout {
            spacing: 20

            Repeater {
                model: [qsTr("Landscape"), qsTr("Portrait"), qsTr("Ultrawide"), qsTr("Custom")]

                UiRadioButton {
                    objectName: "orientation" + index
                    text: modelData
                    checked: page.pOrientation === index
                    onClicked: page.fChooseOrientation(index)
                }
            }
        }

        GridLayout {
            objectName: "presetGrid"
            visible: page.pOrientation !== page.pCustom
            columns: 3
            columnSpacing: 12
            rowSpacing: 8

            Repeater {
                model: page.pOrientation !== page.pCustom ? page.pPresets[page.pOrientation] : []

                UiRadioButton {
                    objectName: "preset"
                    Layout.preferredWidth: 150
                    text: modelData
                    checked: page.pSelected === modelData
                    onClicked: page.fSelect(modelData, false)
                }
            }
        }

        Text {
            textFormat: Text.PlainText
            objectName: "recommended"
            visible: page.pOrientation !== page.pCustom
            text: qsTr("Recommended resolution") + ": " + page.pRecommended[page.pOrientation]
            font: UiTheme.fonts.bodySmall
            color: UiTheme.colors.primary30
        }
        Text {
            objectName: "ultrawideNote"
            Layout.fillWidth: true
            visible: page.pOrientation === page.pUltrawide
            text: qsTr("NOTE: Keyboard controls at these resolutions are supported only for Wild Rift. Controls may not work as expected for other games.")
            wrapMode: Text.WordWrap
            font: UiTheme.fonts.bodySmall
            color: UiTheme.colors.warning
        }

        ColumnLayout {
            objectName: "customArea"
            visible: page.pOrientation === page.pCustom
            spacing: 8

            Text {
                objectName: "noCustom"
                visible: page.pCustomList.length === 0
                text: qsTr("There are no custom resolution presets")
                font: UiTheme.fonts.bodyMedium
                color: UiTheme.colors.primary30
            }

            GridLayout {
                objectName: "customGrid"
                visible: page.pCustomList.length > 0
                columns: 3
                columnSpacing: 12
                rowSpacing: 8

                Repeater {
                    model: page.pCustomList

                    // Hovered as a whole: its text and its icon take the
                    // pointer from a hover handler of its own.
                    Control {
                        id: entry
                        objectName: "customEntry"
                        property bool pDeletable: false
                        Layout.preferredWidth: 150
                        implicitHeight: entryRadio.implicitHeight
                        hoverEnabled: true
                        onHoveredChanged: pDeletable = hovered && page.fCanDelete(modelData)
                        UiRadioButton {
                            id: entryRadio
                            objectName: "customChoice"
                            text: modelData
                            checked: page.pSelected === modelData
                            onClicked: page.fSelect(modelData, true)
                        }
                        UiImageButton {
                            objectName: "deleteCustom"
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            visible: entry.pDeletable
                            asset: "Delete"
                            pImageWidth: 16
                            pImageHeight: 16
                            onClicked: page.fDeleteCustom(modelData)
                        }
                    }
                }
            }

            UiButton {
                objectName: "addResolution"
                visible: !page.pAdding
                pSize: UiTheme.buttons.sizes.small
                pColor: UiTheme.buttons.colors.tertiary
                text: qsTr("Add resolution")
                onClicked: page.fOpenAdd()
            }

            RowLayout {
                visible: page.pAdding
                spacing: 8

                UiTextField {
                    id: addWidth
                    objectName: "addWidth"
                    Layout.preferredWidth: 80
                    maximumLength: 4
                    validator: RegularExpressionValidator { regularExpression: /[0-9]{0,4}/ }
                    pInputValidationState: page.fSideValid(addWidth) ? UiTextField.Valid : UiTextField.Error
                    pOpenErrorTemplate: page.pAdding && !page.fSideValid(addWidth)
                    pErrorTemplateContent: qsTr("Supported resolution range for Width is : %1").arg("480-3840")
                    onTextEdited: page.pDuplicate = false
                }
                Text {
                    text: "x"
                    font: UiTheme.fonts.bodyMedium
                    color: UiTheme.colors.primary20
                }
                UiTextField {
                    id: addHeight
                    objectName: "addHeight"
                    Layout.preferredWidth: 80
                    maximumLength: 4
                    validator: RegularExpressionValidator { regularExpression: /[0-9]{0,4}/ }
                    pInputValidationState: page.fSideValid(addHeight) ? UiTextField.Valid : UiTextField.Error
                    pOpenErrorTemplate: page.pAdding && !page.fSideValid(addHeight)
                    pErrorTemplateContent: qsTr("Supported resolution range for Height is : %1").arg("480-3840")
                    onTextEdited: page.pDuplicate = false
                }
                UiImageButton {
                    objectName: "saveCustom"
                    asset: "Save"
                    pImageWidth: 16
                    pImageHeight: 16
                    enabled: page.fSideValid(addWidth) && page.fSideValid(addHeight)
                    onClicked: page.fAddCustom()
                }
            }
            Text {
                objectName: "duplicate"
                visible: page.pDuplicate
                text: qsTr("This custom resolution already exists")
                font: UiTheme.fonts.bodySmall
                color: UiTheme.colors.error
            }
        }
    }

    UiSettingsSection {
        pTitle: qsTr("Pixel density")

        RowLayout {
            id: dpiGroup
            property int pChosen: 1
            spacing: 16

            Repeater {
                model: page.pDpiPresets

                UiRadioButton {
                    objectName: "dpi" + modelData
                    text: qsTr("%1 DPI (%2)").arg(modelData).arg([qsTr("Low"), qsTr("Medium"), qsTr("High")][index])
                    checked: dpiGroup.pChosen === index
                    onClicked: page.fChooseDpi(index)
                }
            }
            UiRadioButton {
                objectName: "dpiCustomChoice"
                text: qsTr("Custom")
                checked: dpiGroup.pChosen === page.pDpiPresets.length
                onClicked: page.fChooseDpi(page.pDpiPresets.length)
            }
            UiTextField {
                id: dpiCustom
                objectName: "dpiCustom"
                Layout.preferredWidth: 70
                visible: dpiGroup.pChosen === page.pDpiPresets.length
                maximumLength: 3
                validator: RegularExpressionValidator { regularExpression: /[0-9]{0,3}/ }
                pErrorTemplateContent: qsTr("Supported range for DPI is: 10-999")
                onTextEdited: page.fValidateDpi(true)
                onVisibleChanged: page.fValidateDpi(false)
            }
        }
        Text {
            objectName: "dpiNote"
            Layout.fillWidth: true
            text: qsTr("NOTE: Changing the pixel density may affect gameplay experience of some apps.")
            wrapMode: Text.WordWrap
            font: UiTheme.fonts.bodySmall
            color: UiTheme.colors.primary30
        }
    }

    UiSettingsSection {
        objectName: "cursorSection"
        visible: page.pInPlayer
        pTitle: qsTr("Mouse cursor style")

        RowLayout {
            spacing: 24

            UiRadioButton {
                id: cursorSystem
                objectName: "cursorSystem"
                text: qsTr("System default")
                onClicked: page.fChooseCursor(false)
            }
            UiImage {
                asset: "SystemCursor"
                pImageWidth: 20
                pImageHeight: 20
            }
            UiRadioButton {
                id: cursorProduct
                objectName: "cursorProduct"
                text: page.pProductName
                onClicked: page.fChooseCursor(true)
            }
            UiImage {
                objectName: "productCursorImage"
                asset: page.pCompLoaded && page.fCallPlr("isMobaCursorSupported") === true ? "MobaCursor"
                                                                                         : "ProductCursor"
                pImageWidth: 20
                pImageHeight: 20
            }
        }
    }

    UiSettingsSection {
        pTitle: qsTr("Interface scaling")

        UiComboBox {
            id: scale
            objectName: "scale"
            Layout.preferredWidth: 200
            model: [qsTr("100% (Default)"), "125%", "150%", "175%", "200%", "225%", "250%", "300%"]
            onActivated: page.fChooseScale(index)
        }
        Text {
            objectName: "scaleNote"
            Layout.fillWidth: true
            text: qsTr("Only applies to the size of text and icons in Qv Suite and not within apps.")
            wrapMode: Text.WordWrap
            font: UiTheme.fonts.bodySmall
            color: UiTheme.colors.primary30
        }
        Text {
            objectName: "scaleAdvice"
            Layout.fillWidth: true
            text: qsTr("NOTE: 100% scaling is advised for screens with a resolution of 1920 x 1080 or lower.")
            wrapMode: Text.WordWrap
            font: UiTheme.fonts.bodySmall
            color: UiTheme.colors.primary30
        }
    }
}
