// The app image preference popup: a game needs another Android image than
// this instance's. Two ways to get it: through the sibling cloud-gaming app
// (only when it is installed) or from the game's web page. The player sets
// the title, texts, "pIsKbxInstalled" and the buttons, reads
// "pSelectedOption" when its button is clicked and hears "closeClicked".
// Centred over the part of the parent that shows Android; while it exists
// the player's keyboard shortcuts are off.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import UiDialogWindow 1.0
import UiToolTipControl 1.0
import UiWindowMask 1.0

UiDialogWindow {
    id: root

    property bool pIsKbxInstalled: false
    readonly property string pKbxName: "KestraBoxX"
    readonly property string pSelectedOption: kbxOption.checked ? "primary" : "secondary"
    readonly property var pSizeSet: UiTheme.dialogs.sizes.descriptive
    readonly property var pColors: UiTheme.dialogs.colors.accent
    readonly property var pButtons: pButtonsList ? pButtonsList.pButtons : []

    flags: Qt.Dialog | Qt.FramelessWindowHint
    modality: Qt.ApplicationModal
    // The message dialog's keys: Esc is the close button, Enter the button
    // drawn as the default.
    pCancelButton: closeButton
    color: windowMask.pTranslucent ? "transparent" : UiTheme.colors.primary100
    width: pSizeSet.width + 2 * shadow.shadowThickness
    height: body.implicitHeight + 2 * shadow.shadowThickness

    // The parent's Android area: its geometry less the bars (the backend's
    // window offsets: left, right, top, bottom), kept inside the screen.
    function fPlace() {
        if (!transientParent)
            return
        x = Qt.binding(function() {
            var o = typeof plrBackend !== "undefined" && plrBackend && plrBackend.plrWinOffsets.length === 4
                ? plrBackend.plrWinOffsets : [0, 0, 0, 0]
            var areaWidth = transientParent.width - o[0] - o[1]
            var px = transientParent.x + o[0] + (areaWidth - width) / 2
            px = Math.max(px, Screen.virtualX)
            return Math.round(Math.min(px, Screen.virtualX + Screen.width - width))
        })
        y = Qt.binding(function() {
            var o = typeof plrBackend !== "undefined" && plrBackend && plrBackend.plrWinOffsets.length === 4
                ? plrBackend.plrWinOffsets : [0, 0, 0, 0]
            var areaHeight = transientParent.height - o[2] - o[3]
            var py = transientParent.y + o[2] + (areaHeight - height) / 2
            py = Math.max(py, Screen.virtualY)
            return Math.round(Math.min(py, Screen.virtualY + Screen.height - height))
        })
    }

    pHoldsShortcuts: true
    Component.onCompleted: {
        if (pIsKbxInstalled)
            kbxOption.checked = true
        else
            webOption.checked = true
    }
    onVisibleChanged: {
        if (visible)
            fPlace()
    }

    ButtonGroup {
        id: options
    }

    // One choice: a bordered row with its radio button, logo and text.
    component OptionRow: Rectangle {
        id: row

        property alias checked: radio.checked
        property string pText: ""
        property string pAsset: ""
        property string pObjectName: ""

        width: parent.width
        height: 56
        radius: 8
        color: radio.checked && enabled ? UiTheme.colors.primary60 : "transparent"
        border.color: radio.checked && enabled ? UiTheme.colors.accentNormal : UiTheme.colors.primary50
        border.width: 1
        opacity: enabled ? 1 : 0.5

        UiRadioButton {
            id: radio
            objectName: row.pObjectName
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            ButtonGroup.group: options
        }
        UiImage {
            id: logo
            x: radio.x + radio.width + 10
            anchors.verticalCenter: parent.verticalCenter
            asset: row.pAsset
            width: 28
            height: 28
            pImageWidth: 28
            pImageHeight: 28
        }
        Text {
            textFormat: Text.PlainText
            x: logo.x + logo.width + 10
            width: parent.width - x - 12
            anchors.verticalCenter: parent.verticalCenter
            text: row.pText
            font: UiTheme.fonts.bodyMedium
            color: root.pColors.title
            wrapMode: Text.WordWrap
        }
        MouseArea {
            anchors.fill: parent
            enabled: row.enabled
            cursorShape: Qt.PointingHandCursor
            onClicked: radio.checked = true
        }
    }

    UiShadowContainer {
        id: shadow
        glowRadius: 5
        cornerRadius: 10

        Rectangle {
            id: body
            width: root.pSizeSet.width
            implicitHeight: content.implicitHeight + root.pSizeSet.headerTopPadding + root.pSizeSet.footerBottomPadding
            color: root.pColors.background
            border.color: root.pColors.border
            border.width: root.pColors.borderWidth
            radius: 10

            Column {
                id: content
                x: root.pSizeSet.contentLeftPadding
                y: root.pSizeSet.headerTopPadding
                width: parent.width - root.pSizeSet.contentLeftPadding - root.pSizeSet.contentRightPadding
                spacing: root.pSizeSet.contentVerticalSpacing

                Item {
                    width: parent.width
                    height: Math.max(title.implicitHeight, closeButton.height)

                    Text {
                        textFormat: Text.PlainText
                        id: title
                        objectName: "imagePreferenceTitle"
                        width: parent.width - closeButton.width - root.pSizeSet.headerHorizontalSpacing
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.title
                        font: root.pSizeSet.titleFont
                        color: root.pColors.title
                        wrapMode: Text.WordWrap
                    }
                    UiImageButton {
                        id: closeButton
                        objectName: "imagePreferenceClose"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        asset: "CloseIcon"
                        pImageWidth: 16
                        pImageHeight: 16
                        onClicked: {
                            root.close()
                            root.closeClicked()
                        }
                    }
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "imagePreferenceSubtitle"
                    visible: text.length > 0
                    width: parent.width
                    text: root.pSubtitle
                    font: root.pSizeSet.subtitleFont
                    color: root.pColors.subtitle
                    wrapMode: Text.WordWrap
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "imagePreferenceDescription"
                    visible: text.length > 0
                    width: parent.width
                    bottomPadding: 8
                    text: root.pDescription
                    font: root.pSizeSet.descriptionFont
                    color: root.pColors.description
                    wrapMode: Text.WordWrap
                }
                Item {
                    width: parent.width
                    height: kbxOption.height

                    OptionRow {
                        id: kbxOption
                        pObjectName: "imagePreferenceKbx"
                        enabled: root.pIsKbxInstalled
                        pAsset: "KbxLogo"
                        pText: qsTr("Automatically download using %1").arg(root.pKbxName)
                    }
                    // A disabled row takes no hover of its own: this area
                    // shows why it is off.
                    MouseArea {
                        objectName: "imagePreferenceKbxHover"
                        anchors.fill: parent
                        visible: !root.pIsKbxInstalled
                        hoverEnabled: true
                        acceptedButtons: Qt.NoButton
                        UiToolTip.text: qsTr("Download %1 for a better experience").arg(root.pKbxName)
                        onContainsMouseChanged: UiToolTip.visible = containsMouse
                    }
                }
                OptionRow {
                    id: webOption
                    pObjectName: "imagePreferenceWeb"
                    pAsset: "WebPage"
                    pText: qsTr("Manually download from our official page")
                }
                Row {
                    objectName: "imagePreferenceButtons"
                    topPadding: root.pSizeSet.footerHorizontalSpacing - root.pSizeSet.contentVerticalSpacing
                    anchors.right: parent.right
                    layoutDirection: Qt.RightToLeft
                    spacing: root.pSizeSet.footerHorizontalSpacing

                    Repeater {
                        model: root.pButtons

                        UiButton {
                            pSize: modelData.pSize ? modelData.pSize : UiTheme.buttons.sizes.medium
                            pColor: modelData.pColor ? modelData.pColor : UiTheme.buttons.colors.accent
                            text: modelData.pText
                            asset: modelData.pImage
                            extn: modelData.pExtn
                            onClicked: modelData.clicked()
                        }
                    }
                }
            }
        }
    }

    UiWindowMask {
        id: windowMask
        pTarget: shadow.pContent
        pRadius: shadow.cornerRadius
    }
}
