// The body of the framework's message dialog, laid out by dialog type from
// the theme's dialog size sets: a header (icon, title and close button, or a
// large image), the texts, an optional link line and check box, and the
// buttons of pButtonsList (the first one rightmost, or topmost once they
// are stacked).
import QtQuick 2.15
import QtQuick.Controls 2.15
import UiDialogWindow 1.0

Dialog {
    id: root

    property int pDialogType: UiDialogWindow.Simple
    property string pTitle: ""
    property string pSubtitle: ""
    property string pDescription: ""
    property string pNotice: ""
    property string pDialogImageSource: ""
    property string pDialogImageExtn: ".svg"
    property string pDialogHeaderImageSource: ""
    property string pDialogImageHeadingText: ""
    property QtObject pDialogImageSize: null
    property string pCheckBoxText: ""
    property bool pCheckBoxChecked: false
    property string pHyperlink: ""
    property bool pCloseBtnVisible: true
    property QtObject pButtonsList: null

    signal closeButtonClicked()
    signal checkBoxToggled(bool checked)
    signal hyperlinkActivated()

    // The description is styled text for its links, and may come from the
    // cloud (a requirement rule's message): a picture it names would be
    // fetched from wherever it points, so picture tags go (again until none
    // is left, since taking one out may join another).
    function fWithoutPictures(text) {
        var before
        do {
            before = text
            text = text.replace(/<\s*img\b[^>]*>?/gi, "")
        } while (text !== before)
        return text
    }

    readonly property var pSizeSet: {
        var s = UiTheme.dialogs.sizes
        switch (pDialogType) {
        case UiDialogWindow.SimpleNarrow: return s.simpleNarrow
        case UiDialogWindow.Simple: return s.simple
        case UiDialogWindow.DescriptiveNarrow: return s.descriptiveNarrow
        case UiDialogWindow.Descriptive: return s.descriptive
        case UiDialogWindow.Tall: return s.tall
        case UiDialogWindow.TallAlert: return s.tallAlert
        case UiDialogWindow.Graphic: return s.graphic
        default: return s.graphicSimple
        }
    }
    readonly property var pColors: UiTheme.dialogs.colors.accent
    readonly property bool pRowHeader: pDialogType >= UiDialogWindow.SimpleNarrow && pDialogType <= UiDialogWindow.Descriptive
    readonly property bool pImageHeader: pDialogType >= UiDialogWindow.Tall && pDialogType <= UiDialogWindow.GraphicSimple
    readonly property bool pDescriptive: pDialogType === UiDialogWindow.Descriptive || pDialogType === UiDialogWindow.DescriptiveNarrow
    readonly property bool pCentredTexts: pImageHeader
    readonly property bool pCentredExtras: pDialogType === UiDialogWindow.Tall || pDialogType === UiDialogWindow.Graphic
    readonly property bool pContentIcon: pDescriptive && pDialogImageSource.length > 0
    readonly property var pButtons: pButtonsList ? pButtonsList.pButtons : []
    // The close button of the header the type shows.
    readonly property Item pCloseButton: pImageHeader ? imageClose : headerClose

    width: pSizeSet.width
    padding: 1
    topPadding: 1
    bottomPadding: 1
    spacing: 0
    modal: false
    dim: false
    closePolicy: Popup.NoAutoClose
    // It takes the window's keyboard as it opens: Tab goes round its
    // controls (each draws its focus ring), Space clicks the one that has
    // it; Esc and Enter that no control takes go on to the window's cancel
    // and default buttons.
    focus: true

    background: Rectangle {
        color: root.pColors.background
        border.color: root.pColors.border
        border.width: root.pColors.borderWidth
        radius: 10
    }

    header: Item {
        implicitHeight: !root.pRowHeader && !root.pImageHeader ? 0
            : root.pSizeSet.headerTopPadding + root.pSizeSet.headerBottomPadding
              + (root.pRowHeader ? headerRow.implicitHeight : imageArea.implicitHeight)
        visible: root.pRowHeader || root.pImageHeader

        Item {
            id: headerRow
            readonly property string pIcon: root.pDialogType === UiDialogWindow.DescriptiveNarrow
                ? root.pDialogHeaderImageSource
                : (root.pDialogType === UiDialogWindow.Simple || root.pDialogType === UiDialogWindow.SimpleNarrow)
                    ? root.pDialogImageSource : ""
            visible: root.pRowHeader
            x: root.pSizeSet.headerLeftPadding
            y: root.pSizeSet.headerTopPadding
            width: parent.width - root.pSizeSet.headerLeftPadding - root.pSizeSet.headerRightPadding
            implicitHeight: Math.max(headerIcon.visible ? headerIcon.height : 0, title.height,
                headerClose.visible ? headerClose.height : 0)

            UiImage {
                id: headerIcon
                visible: headerRow.pIcon.length > 0
                asset: headerRow.pIcon
                extn: root.pDialogType === UiDialogWindow.DescriptiveNarrow ? ".svg" : root.pDialogImageExtn
                pImageWidth: root.pSizeSet.headerIconWidth
                pImageHeight: root.pSizeSet.headerIconHeight
                width: root.pSizeSet.headerIconWidth
                height: root.pSizeSet.headerIconHeight
            }
            Text {
                textFormat: Text.PlainText
                id: title
                objectName: "dialogTitle"
                x: headerIcon.visible ? headerIcon.width + root.pSizeSet.headerHorizontalSpacing : 0
                width: parent.width - x - (headerClose.visible ? headerClose.width + root.pSizeSet.headerHorizontalSpacing : 0)
                text: root.pTitle
                font: root.pSizeSet.titleFont
                color: root.pColors.title
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignLeft
            }
            UiImageButton {
                id: headerClose
                objectName: "dialogClose"
                visible: root.pCloseBtnVisible
                anchors.right: parent.right
                asset: "CloseIcon"
                pImageWidth: 16
                pImageHeight: 16
                onClicked: root.closeButtonClicked()
            }
        }

        Item {
            id: imageArea
            visible: root.pImageHeader
            x: root.pSizeSet.headerLeftPadding
            y: root.pSizeSet.headerTopPadding
            width: parent.width - root.pSizeSet.headerLeftPadding - root.pSizeSet.headerRightPadding
            implicitHeight: imageColumn.implicitHeight

            Column {
                id: imageColumn
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 4

                UiImage {
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: root.pDialogImageSource.length > 0
                    asset: root.pDialogImageSource
                    extn: root.pDialogImageExtn
                    pImageWidth: root.pDialogImageSize ? root.pDialogImageSize.imageWidth : root.pSizeSet.iconWidth
                    pImageHeight: root.pDialogImageSize ? root.pDialogImageSize.imageHeight : root.pSizeSet.iconHeight
                }
                Text {
                    textFormat: Text.PlainText
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: text.length > 0
                    text: root.pDialogImageHeadingText
                    font: root.pSizeSet.imageHeadingFont
                    color: root.pColors.description
                }
            }
            UiImageButton {
                id: imageClose
                objectName: "dialogClose"
                visible: root.pCloseBtnVisible
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.rightMargin: root.pDialogType === UiDialogWindow.Graphic || root.pDialogType === UiDialogWindow.GraphicSimple ? 20 : 0
                anchors.topMargin: root.pDialogType === UiDialogWindow.Graphic ? 20 : 0
                asset: "CloseIcon"
                pImageWidth: 16
                pImageHeight: 16
                onClicked: root.closeButtonClicked()
            }
        }
    }

    contentItem: Item {
        implicitWidth: root.pSizeSet.width - 2
        implicitHeight: Math.max(contentIcon.visible ? contentIcon.height : 0, texts.height)
            + root.pSizeSet.contentTopPadding + root.pSizeSet.contentBottomPadding

        UiImage {
            id: contentIcon
            x: root.pSizeSet.contentLeftPadding
            y: root.pSizeSet.contentTopPadding
            visible: root.pContentIcon
            asset: root.pContentIcon ? root.pDialogImageSource : ""
            extn: root.pDialogImageExtn
            pImageWidth: root.pSizeSet.iconWidth
            pImageHeight: root.pSizeSet.iconHeight
            width: root.pSizeSet.iconWidth
            height: root.pSizeSet.iconHeight
        }

        Column {
            id: texts
            x: root.pSizeSet.contentLeftPadding
                + (root.pContentIcon ? root.pSizeSet.iconWidth + root.pSizeSet.contentHorizontalSpacing : 0)
            y: root.pSizeSet.contentTopPadding
            width: parent.width - x - root.pSizeSet.contentRightPadding
            spacing: root.pSizeSet.contentVerticalSpacing

            Text {
                textFormat: Text.PlainText
                objectName: "dialogContentTitle"
                visible: root.pImageHeader && text.length > 0
                width: parent.width
                text: root.pTitle
                font: root.pSizeSet.titleFont
                color: root.pColors.title
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
            }
            Text {
                textFormat: Text.PlainText
                objectName: "dialogSubtitle"
                visible: text.length > 0
                width: parent.width
                text: root.pSubtitle
                font: root.pSizeSet.subtitleFont
                color: root.pColors.subtitle
                wrapMode: Text.WordWrap
                horizontalAlignment: root.pCentredTexts ? Text.AlignHCenter : Text.AlignLeft
            }
            Text {
                objectName: "dialogDescription"
                visible: text.length > 0
                width: parent.width
                text: root.fWithoutPictures(root.pDescription)
                textFormat: Text.StyledText
                font: root.pSizeSet.descriptionFont
                color: root.pColors.description
                linkColor: UiTheme.colors.accentHover
                wrapMode: Text.WordWrap
                horizontalAlignment: root.pCentredTexts ? Text.AlignHCenter : Text.AlignLeft
                onLinkActivated: root.hyperlinkActivated()

                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.NoButton
                    cursorShape: parent.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.ArrowCursor
                }
            }
            Text {
                textFormat: Text.PlainText
                objectName: "dialogNotice"
                visible: text.length > 0
                width: parent.width
                text: root.pNotice
                font: root.pSizeSet.noticeFont
                color: root.pColors.notice
                wrapMode: Text.WordWrap
                horizontalAlignment: root.pCentredExtras ? Text.AlignHCenter : Text.AlignLeft
            }
            Text {
                textFormat: Text.PlainText
                objectName: "dialogHyperlink"
                visible: text.length > 0
                width: parent.width
                text: root.pHyperlink
                font: Qt.font({ "family": UiTheme.fonts.bodySmall.family, "styleName": UiTheme.fonts.bodySmall.styleName,
                                "pixelSize": UiTheme.fonts.bodySmall.pixelSize, "underline": true })
                color: UiTheme.colors.accentHover
                wrapMode: Text.WordWrap
                horizontalAlignment: root.pCentredExtras ? Text.AlignHCenter : Text.AlignLeft

                MouseArea {
                    anchors.horizontalCenter: root.pCentredExtras ? parent.horizontalCenter : undefined
                    width: Math.min(parent.width, parent.contentWidth)
                    height: parent.height
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.hyperlinkActivated()
                }
            }
            UiCheckBox {
                objectName: "dialogCheckBox"
                visible: text.length > 0
                x: root.pCentredExtras ? (parent.width - width) / 2 : 0
                width: Math.min(implicitWidth, parent.width)
                text: root.pCheckBoxText
                pSize: UiTheme.checkBoxes.sizes.medium
                checked: root.pCheckBoxChecked
                onClicked: {
                    root.pCheckBoxChecked = checked
                    root.checkBoxToggled(checked)
                }
            }
        }
    }

    footer: Item {
        id: footer

        readonly property bool pVertical: root.pDialogType === UiDialogWindow.Tall || pStacked
        property bool pStacked: false
        readonly property real pLeftPadding: root.pSizeSet.footerLeftPadding
            + (root.pContentIcon ? root.pSizeSet.iconWidth + root.pSizeSet.contentHorizontalSpacing : 0)
        readonly property real pAvailableWidth: width - pLeftPadding - root.pSizeSet.footerRightPadding
        readonly property real pSpacing: pVertical ? root.pSizeSet.footerVerticalSpacing : root.pSizeSet.footerHorizontalSpacing
        readonly property bool pCentred: !pVertical && (root.pDialogType === UiDialogWindow.Graphic
            || root.pDialogType === UiDialogWindow.TallAlert || root.pDialogType === UiDialogWindow.GraphicSimple)
        // The buttons' own widths side by side.
        readonly property real pRowWidth: {
            var w = 0
            for (var i = 0; i < buttonRepeater.count; i++) {
                var b = buttonRepeater.itemAt(i)
                if (b)
                    w += b.implicitWidth + (i > 0 ? root.pSizeSet.footerHorizontalSpacing : 0)
            }
            return w
        }

        implicitHeight: buttonRepeater.count === 0 ? 0
            : root.pSizeSet.footerTopPadding + buttons.implicitHeight + root.pSizeSet.footerBottomPadding
        visible: buttonRepeater.count > 0

        // Buttons that do not fit side by side are stacked for good.
        onPRowWidthChanged: fCheckFit()
        onPAvailableWidthChanged: fCheckFit()
        function fCheckFit() {
            if (!pVertical && pAvailableWidth > 0 && pRowWidth > pAvailableWidth)
                pStacked = true
        }

        Grid {
            id: buttons
            objectName: "dialogButtons"
            y: root.pSizeSet.footerTopPadding
            x: footer.pVertical ? footer.pLeftPadding
                : footer.pCentred ? footer.pLeftPadding + (footer.pAvailableWidth - width) / 2
                : footer.width - root.pSizeSet.footerRightPadding - width
            columns: footer.pVertical ? 1 : Math.max(1, buttonRepeater.count)
            layoutDirection: footer.pVertical ? Qt.LeftToRight : Qt.RightToLeft
            columnSpacing: footer.pSpacing
            rowSpacing: footer.pSpacing

            Repeater {
                id: buttonRepeater
                model: root.pButtons

                UiButton {
                    readonly property real pShare: (footer.pAvailableWidth
                        - (buttonRepeater.count - 1) * root.pSizeSet.footerHorizontalSpacing) / Math.max(1, buttonRepeater.count)
                    width: footer.pVertical ? footer.pAvailableWidth
                        : root.pDialogType === UiDialogWindow.Graphic ? Math.min(pShare, implicitWidth) : implicitWidth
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
