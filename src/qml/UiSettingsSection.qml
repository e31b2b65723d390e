// One titled section of a settings page: the title, an optional help
// button that opens a help article, and the section's controls under it.
import QtQuick 2.15
import QtQuick.Layouts 1.15
import UiToolTipControl 1.0

ColumnLayout {
    id: root

    property string pTitle: ""
    property string pHelpArticle: ""
    default property alias pContent: body.data

    Layout.fillWidth: true
    spacing: 10

    RowLayout {
        spacing: 6

        Text {
            textFormat: Text.PlainText
            text: root.pTitle
            font: UiTheme.fonts.titleSmall
            color: UiTheme.colors.primary10
        }
        UiImageButton {
            objectName: "sectionHelp"
            visible: root.pHelpArticle.length > 0
            asset: "MenuHelp"
            pImageWidth: 16
            pImageHeight: 16
            UiToolTip.text: qsTr("Help")
            onClicked: {
                if (typeof uiBackend !== "undefined" && uiBackend)
                    uiBackend.openHelpArticle(root.pHelpArticle)
            }
        }
    }

    ColumnLayout {
        id: body
        Layout.fillWidth: true
        spacing: 8
    }
}
