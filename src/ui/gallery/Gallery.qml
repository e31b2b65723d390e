// Every framework control in its sizes and states, the eight dialog types,
// a tool-tip, a help pop-up and a toast. Items named "hover" are shown
// hovered by the gallery program; "down: true" shows the pressed state.
import QtQuick 2.15
import QtQml 2.15
import "qrc:/"
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15
import UiToolTipControl 1.0
import UiDialogWindow 1.0
import DialogButtonModel 1.0
import DialogButtonModelList 1.0

Window {
    id: gallery

    // Set once the tool-tip is up (the last thing to show), for the screenshot.
    readonly property bool pReady: tipButton.UiToolTip.visible
    readonly property var pVariants: ["accent", "secondary", "tertiary", "cloudButton", "danger", "transparent", "outline", "accentWhiteBorder"]

    width: 2280
    height: 2060
    x: 0
    y: 0
    title: "KestraBox UI gallery"
    color: UiTheme.colors.primary90

    function fCap(s) {
        return s.charAt(0).toUpperCase() + s.slice(1)
    }

    ColumnLayout {
        x: 32
        y: 24
        width: gallery.width - 64
        spacing: 24

        RowLayout {
            spacing: 16
            UiImage {
                asset: "AppIcon"
                pImageWidth: 40
                pImageHeight: 40
            }
            ColumnLayout {
                spacing: 2
                Text {
                    text: "KestraBox UI framework"
                    font: UiTheme.fonts.titleExtraLarge
                    color: UiTheme.colors.primary10
                }
                Text {
                    text: "Controls, states and dialogs of the dark theme"
                    font: UiTheme.fonts.bodyMedium
                    color: UiTheme.colors.primary30
                }
            }
        }

        RowLayout {
            spacing: 24
            Layout.alignment: Qt.AlignTop

            GalleryCard {
                pTitle: "Buttons: normal, hover, pressed, disabled"
                Layout.alignment: Qt.AlignTop

                GridLayout {
                    columns: 5
                    columnSpacing: 16
                    rowSpacing: 12

                    Repeater {
                        model: gallery.pVariants
                        delegate: Text {
                            Layout.row: index
                            Layout.column: 0
                            Layout.preferredWidth: 130
                            text: modelData
                            font: UiTheme.fonts.bodySmall
                            color: UiTheme.colors.primary30
                        }
                    }
                    Repeater {
                        model: gallery.pVariants.length * 4
                        delegate: UiButton {
                            readonly property string pVariant: gallery.pVariants[Math.floor(index / 4)]
                            readonly property int pState: index % 4
                            Layout.row: Math.floor(index / 4)
                            Layout.column: 1 + pState
                            objectName: pState === 1 ? "hover" : ""
                            down: pState === 2 ? true : undefined
                            enabled: pState !== 3
                            pColor: UiTheme.buttons.colors[pVariant]
                            text: ["Normal", "Hover", "Pressed", "Disabled"][pState]
                        }
                    }
                }

                Text {
                    text: "Sizes: extra large, large, medium, small"
                    font: UiTheme.fonts.bodySmall
                    color: UiTheme.colors.primary30
                }
                RowLayout {
                    spacing: 12
                    UiButton { pSize: UiTheme.buttons.sizes.extraLarge; text: "Play now"; asset: "Home" }
                    UiButton { pSize: UiTheme.buttons.sizes.large; text: "Install"; asset: "Reload" }
                    UiButton { pSize: UiTheme.buttons.sizes.medium; text: "Settings"; asset: "Settings"; pColor: UiTheme.buttons.colors.tertiary }
                    UiButton { pSize: UiTheme.buttons.sizes.small; text: "Details"; pColor: UiTheme.buttons.colors.outline }
                }
                RowLayout {
                    spacing: 12
                    UiButton { text: "Next"; asset: "RightArrow"; pImageAfterText: true; pColor: UiTheme.buttons.colors.secondary }
                    UiButton { Layout.preferredWidth: 120; text: "A label far too long for its button"; pColor: UiTheme.buttons.colors.tertiary }
                    UiButton { text: "Focused"; focus: true; pColor: UiTheme.buttons.colors.accent }
                }
            }

            GalleryCard {
                pTitle: "Inputs"
                Layout.alignment: Qt.AlignTop
                Layout.preferredWidth: 470

                GridLayout {
                    columns: 2
                    columnSpacing: 16
                    rowSpacing: 12
                    Layout.fillWidth: true

                    UiTextField { Layout.fillWidth: true; placeholderText: "Placeholder" }
                    UiTextField { Layout.fillWidth: true; objectName: "hover"; text: "Hovered" }
                    UiTextField { id: focusedField; Layout.fillWidth: true; text: "Focused, with selection" }
                    UiTextField { Layout.fillWidth: true; text: "Disabled"; enabled: false }
                    UiTextField { Layout.fillWidth: true; text: "Warning"; pInputValidationState: UiTextField.Warning }
                    UiTextField { id: errorField; Layout.fillWidth: true; text: "Error 12345"; pInputValidationState: UiTextField.Error; pErrorTemplateContent: "Use letters only" }
                    UiTextField { Layout.fillWidth: true; pSize: UiTheme.textFields.sizes.large; text: "Large" }
                    UiTextField { Layout.fillWidth: true; pSize: UiTheme.textFields.sizes.small; text: "Small" }
                    UiTextImageField { Layout.fillWidth: true; text: "Read-only name"; pAsset: "Settings" }
                    UiTextImageField { Layout.fillWidth: true; text: "Editable name"; pAsset: "CloseSmall"; pReadOnly: false; pImageTooltip: "Done" }
                }

                GridLayout {
                    columns: 2
                    columnSpacing: 16
                    rowSpacing: 12
                    Layout.fillWidth: true

                    UiComboBox { Layout.fillWidth: true; model: ["1280 x 720", "1600 x 900", "1920 x 1080"] }
                    UiComboBox { Layout.fillWidth: true; objectName: "hover"; model: ["Hovered"] }
                    UiComboBox { Layout.fillWidth: true; model: ["Error state"]; pErrorState: true }
                    UiComboBox { Layout.fillWidth: true; model: ["Editable"]; editable: true }
                    UiComboBox { Layout.fillWidth: true; model: ["Disabled"]; enabled: false }
                    UiImageComboBox {
                        id: imageCombo
                        Layout.fillWidth: true
                        textRole: "name"
                        pImageName: "icon"
                        model: [{ "name": "Home", "icon": "Home" }, { "name": "Settings", "icon": "Settings" },
                                { "name": "Volume", "icon": "Volume" }, { "name": "Keyboard", "icon": "Keyboard" }]
                    }
                }
                Item { Layout.preferredHeight: 118; Layout.fillWidth: true }

                RowLayout {
                    spacing: 16
                    UiSpinBox { decimalPlaces: 1; realFrom: 0.5; realTo: 2.0; realStepSize: 0.1; realValue: 1.2 }
                    UiSpinBox { realValue: 60; realTo: 240; objectName: "hover" }
                    UiSpinBox { realValue: 4; enabled: false }
                }
                UiSlider { Layout.fillWidth: true; from: 1; to: 8; stepSize: 1; value: 4; pSelectedValueText: "CPU cores: 4"; pRecommendedValueText: "Recommended: 4"; pRangeValueVisibility: true }
                UiSlider { Layout.fillWidth: true; value: 0.35; objectName: "hover" }
                UiSlider { Layout.fillWidth: true; value: 0.6; enabled: false; pSelectedValueText: "Disabled" }
            }

            GalleryCard {
                pTitle: "Selection"
                Layout.alignment: Qt.AlignTop
                Layout.preferredWidth: 400

                GridLayout {
                    columns: 2
                    columnSpacing: 24
                    rowSpacing: 12

                    UiCheckBox { text: "Off" }
                    UiCheckBox { text: "On"; checked: true }
                    UiCheckBox { text: "Off, hovered"; objectName: "hover" }
                    UiCheckBox { text: "On, hovered"; checked: true; objectName: "hover" }
                    UiCheckBox { text: "Disabled"; enabled: false }
                    UiCheckBox { text: "Disabled on"; checked: true; enabled: false }
                    UiCheckBox { text: "Large"; checked: true; pSize: UiTheme.checkBoxes.sizes.large }
                    UiCheckBox { text: "Small"; checked: true; pSize: UiTheme.checkBoxes.sizes.small }
                }
                Rectangle { Layout.fillWidth: true; height: 1; color: UiTheme.colors.primary60 }
                GridLayout {
                    columns: 2
                    columnSpacing: 24
                    rowSpacing: 12

                    UiRadioButton { text: "OpenGL"; checked: true }
                    UiRadioButton { text: "Vulkan" }
                    UiRadioButton { text: "Hovered"; objectName: "hover" }
                    UiRadioButton { text: "Hovered on"; objectName: "hover"; checked: true; autoExclusive: false }
                    UiRadioButton { text: "Large"; pSize: UiTheme.radioButtons.sizes.large; autoExclusive: false }
                    UiRadioButton { text: "Small"; pSize: UiTheme.radioButtons.sizes.small; autoExclusive: false; checked: true }
                }
                Item {
                    Layout.preferredHeight: disabledRadios.implicitHeight
                    Layout.preferredWidth: disabledRadios.implicitWidth
                    enabled: false
                    Row {
                        id: disabledRadios
                        spacing: 24
                        UiRadioButton { text: "Disabled" }
                        UiRadioButton { text: "Disabled on"; checked: true }
                    }
                }
                Rectangle { Layout.fillWidth: true; height: 1; color: UiTheme.colors.primary60 }
                GridLayout {
                    columns: 2
                    columnSpacing: 24
                    rowSpacing: 12

                    UiToggleButton { text: "Off" }
                    UiToggleButton { text: "On"; checked: true }
                    UiToggleButton { text: "Hovered"; objectName: "hover" }
                    UiToggleButton { text: "Hovered on"; checked: true; objectName: "hover" }
                    UiToggleButton { text: "Small"; pSize: UiTheme.toggleButtons.sizes.small; checked: true }
                    UiToggleButton { text: "Disabled"; enabled: false; checked: true }
                }
            }

            GalleryCard {
                pTitle: "Images and text"
                Layout.alignment: Qt.AlignTop
                Layout.preferredWidth: 380

                Text {
                    text: "Image buttons: normal, hover, pressed, disabled, busy"
                    font: UiTheme.fonts.bodySmall
                    color: UiTheme.colors.primary30
                }
                Repeater {
                    model: ["Reload", "Settings", "Home"]
                    delegate: RowLayout {
                        spacing: 22
                        UiImageButton { asset: modelData; pImageWidth: 24; pImageHeight: 24 }
                        UiImageButton { asset: modelData; pImageWidth: 24; pImageHeight: 24; objectName: "hover" }
                        UiImageButton { asset: modelData; pImageWidth: 24; pImageHeight: 24; down: true }
                        UiImageButton { asset: modelData; pImageWidth: 24; pImageHeight: 24; enabled: false }
                        UiImageButton { asset: modelData; pImageWidth: 24; pImageHeight: 24; pImageAnimationRunning: index === 0 }
                    }
                }
                RowLayout {
                    spacing: 24
                    UiImageLabel { pText: "Volume"; pImageAsset: "Volume"; pImageWidth: 20; pImageHeight: 20 }
                    UiImageLabel { pText: "Keys"; pImageAsset: "Keyboard"; pImageWidth: 20; pImageHeight: 20; pHovered: true; pShowRedDot: true }
                }
                UiImageLabel { pText: "Boxed label"; pImageAsset: "Info"; pBackgroundColor: UiTheme.colors.primary70; pBorderColor: UiTheme.colors.primary50; pBorderWidth: 1; padding: 8 }
                UiText {
                    Layout.preferredWidth: 300
                    text: "UiText elides a long line on the right when it does not fit"
                }
                // A wrapping text at a fixed width, outside the layout's width pass.
                Item {
                    Layout.preferredWidth: 300
                    Layout.preferredHeight: urlText.implicitHeight
                    UiTextUrl {
                        id: urlText
                        width: 300
                        text: "UiTextUrl wraps and links: read the <a href=\"https://example.invalid/help\">help article</a> for more."
                    }
                }
                Text {
                    text: "Fonts: title, body, overline"
                    font: UiTheme.fonts.bodySmall
                    color: UiTheme.colors.primary30
                }
                Text { text: "Title large 18"; font: UiTheme.fonts.titleLarge; color: UiTheme.colors.primary10 }
                Text { text: "Body large 14 regular"; font: UiTheme.fonts.bodyLarge; color: UiTheme.colors.primary20 }
                Text { text: "Overline 10"; font: UiTheme.fonts.overline; color: UiTheme.colors.primary30 }
            }
        }

        RowLayout {
            spacing: 24
            Layout.alignment: Qt.AlignTop

            GalleryCard {
                pTitle: "Progress and scrolling"
                Layout.alignment: Qt.AlignTop
                Layout.preferredWidth: 380

                UiProgressBar { Layout.fillWidth: true; value: 0.3 }
                UiProgressBar { Layout.fillWidth: true; value: 0.75 }
                UiScrollView {
                    id: scroller
                    objectName: "hover"
                    ScrollBar.vertical.policy: ScrollBar.AlwaysOn
                    Layout.fillWidth: true
                    Layout.preferredHeight: 150
                    clip: true
                    ListView {
                        model: 20
                        delegate: Text {
                            width: 300
                            height: 24
                            verticalAlignment: Text.AlignVCenter
                            text: "Scrolling row " + (index + 1)
                            font: UiTheme.fonts.bodyMedium
                            color: UiTheme.colors.primary20
                        }
                    }
                }
                RowLayout {
                    spacing: 16
                    Text { text: "Scroll bars"; font: UiTheme.fonts.bodySmall; color: UiTheme.colors.primary30 }
                    Item {
                        width: 200
                        height: 40
                        UiScrollBar { orientation: Qt.Horizontal; policy: ScrollBar.AlwaysOn; size: 0.3; position: 0.2; width: 200; y: 4 }
                        UiScrollBar { orientation: Qt.Horizontal; policy: ScrollBar.AlwaysOn; size: 0.3; position: 0.5; width: 200; y: 24; objectName: "hover" }
                    }
                }
            }

            GalleryCard {
                pTitle: "Calendar"
                Layout.alignment: Qt.AlignTop
                UiCalendar {
                    Layout.preferredWidth: 260
                    Layout.preferredHeight: 230
                    selectedDate: new Date(2024, 4, 17)
                    visibleYear: 2024
                    visibleMonth: 4
                }
            }

            GalleryCard {
                id: feedbackCard
                pTitle: "Tool-tip, help pop-up, toast"
                Layout.alignment: Qt.AlignTop
                Layout.preferredWidth: 560

                RowLayout {
                    spacing: 24
                    UiButton {
                        id: tipButton
                        text: "Hover me"
                        pColor: UiTheme.buttons.colors.outline
                        UiToolTip.text: "A tool-tip in its own window, under the control"
                    }
                    UiImageButton {
                        id: helpAnchor
                        asset: "Info"
                        pImageWidth: 24
                        pImageHeight: 24
                    }
                    Text {
                        text: "(help pop-up above the icon)"
                        font: UiTheme.fonts.bodySmall
                        color: UiTheme.colors.primary30
                    }
                }
                Item { Layout.preferredHeight: 70; Layout.fillWidth: true }
                UiToast {
                    id: toast
                    pShowCross: true
                    pDefaultTime: 600000
                }
            }
        }

        GalleryCard {
            pTitle: "Dialogs: the eight types"
            Layout.alignment: Qt.AlignTop
            Layout.fillWidth: true

            Repeater {
                model: [[UiDialogWindow.SimpleNarrow, UiDialogWindow.Simple, UiDialogWindow.DescriptiveNarrow, UiDialogWindow.Descriptive],
                        [UiDialogWindow.Tall, UiDialogWindow.TallAlert, UiDialogWindow.Graphic, UiDialogWindow.GraphicSimple]]
                delegate: Row {
                    spacing: 36
                    Repeater {
                        model: modelData
                        delegate: Item {
                            id: holder
                            width: body.width
                            height: body.height
                            UiDropShadowEffect {
                                anchors.fill: parent
                                glowRadius: 5
                                cornerRadius: 10
                            }
                            UiDialog {
                                id: body
                                visible: true
                                pDialogType: modelData
                                pTitle: ["Delete this scheme?", "Restart required", "Update ready",
                                         "Not enough memory", "You are all set", "Connection lost",
                                         "New season is here", "Rate KestraBox"][modelData]
                                pSubtitle: ["", "", "Version 5.21 is ready to install.", "The instance may run slowly.",
                                            "Your games are ready to play.", "", "Three new maps", ""][modelData]
                                pDescription: ["The scheme and its key bindings are removed for good.",
                                               "Restart the instance to apply the new display size. <a href=\"help\">Why?</a>",
                                               "Install it now or the next time the player starts.",
                                               "Close other programs or give the instance less memory in <a href=\"settings\">Settings</a>.",
                                               "Sign in to sync your progress.",
                                               "The player will retry in a few seconds.",
                                               "Play the new season with improved controls.",
                                               "Tell us how we are doing."][modelData]
                                pNotice: modelData === UiDialogWindow.Descriptive ? "4 GB recommended, 2 GB set" : ""
                                pHyperlink: modelData === UiDialogWindow.Descriptive || modelData === UiDialogWindow.Tall ? "Learn more" : ""
                                pCheckBoxText: modelData === UiDialogWindow.Simple || modelData === UiDialogWindow.TallAlert ? "Don't show this again" : ""
                                pDialogImageSource: ["", "Info", "DialogInfo", "DialogWarning", "DialogSuccess", "DialogError",
                                                     "DialogGraphic", "AppIcon"][modelData]
                                pDialogHeaderImageSource: modelData === UiDialogWindow.DescriptiveNarrow ? "Info" : ""
                                pDialogImageHeadingText: modelData === UiDialogWindow.Graphic ? "Season 12" : ""
                                pButtonsList: modelData === UiDialogWindow.GraphicSimple ? oneButton
                                    : modelData === UiDialogWindow.TallAlert ? retryButton
                                    : modelData === UiDialogWindow.Descriptive ? threeButtons : twoButtons
                            }
                        }
                    }
                }
            }
        }
    }

    DialogButtonModelList {
        id: twoButtons
        pButtons: [
            DialogButtonModel { pText: "Okay" },
            DialogButtonModel { pText: "Cancel"; pColor: UiTheme.buttons.colors.tertiary }
        ]
    }
    DialogButtonModelList {
        id: threeButtons
        pButtons: [
            DialogButtonModel { pText: "Open settings" },
            DialogButtonModel { pText: "Continue"; pColor: UiTheme.buttons.colors.danger },
            DialogButtonModel { pText: "Later"; pColor: UiTheme.buttons.colors.outline }
        ]
    }
    DialogButtonModelList {
        id: retryButton
        pButtons: [
            DialogButtonModel { pText: "Retry now"; pSize: UiTheme.buttons.sizes.large }
        ]
    }
    DialogButtonModelList {
        id: oneButton
        pButtons: [
            DialogButtonModel { pText: "Rate now"; pColor: UiTheme.buttons.colors.cloudButton }
        ]
    }

    Component {
        id: helpComponent
        UiHelpPopup {
            closeOnPressOutside: false
            flags: Qt.ToolTip | Qt.FramelessWindowHint | Qt.WindowDoesNotAcceptFocus
            Text {
                Layout.fillWidth: true
                text: "Help pop-up"
                font: UiTheme.fonts.titleSmall
                color: UiTheme.colors.primary10
            }
            Text {
                Layout.fillWidth: true
                text: "Its arrow points at the control it explains."
                font: UiTheme.fonts.bodySmall
                color: UiTheme.colors.primary20
                wrapMode: Text.WordWrap
            }
        }
    }

    Timer {
        id: settle
        interval: 100
        running: true
        onTriggered: {
            focusedField.forceActiveFocus()
            focusedField.select(0, 7)
            errorField.pOpenErrorTemplate = true
            imageCombo.popup.open()
            toast.fShow("Screenshot saved to Pictures/KestraBox")
            var p = helpAnchor.mapToGlobal(helpAnchor.width / 2, 0)
            var help = helpComponent.createObject(null, { "transientParent": gallery })
            help.x = p.x - help.width / 2
            help.y = p.y - help.height - 4
            help.show()
            tipButton.UiToolTip.visible = true
        }
    }
}
