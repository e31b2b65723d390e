// The close prompt with promoted apps: a heading (the list's title, else our
// own question), one row per app with its icon, name, description and an
// arrow (a link arrow for an app that opens in the browser), and "Close" /
// "Cancel". A click on a row runs the app's action (pModel's
// perfomClickAction) and closes the window; "Close" closes the player
// (closePlayerRequested), "Cancel" only the window. The texts come from the
// cloud and are shown as plain text.
import QtQuick 2.15
import QtQuick.Window 2.15
import UiQuickWindow 1.0

UiQuickWindow {
    id: root

    property var pModel: null
    readonly property string pHeading: pModel && String(pModel.pTitleString).length > 0
        ? pModel.pTitleString : qsTr("Before you go, try one of these games")

    signal closePlayerRequested()

    objectName: "exitPromotionsWindow"
    flags: Qt.Dialog | Qt.FramelessWindowHint
    modality: Qt.ApplicationModal
    // Esc cancels, Enter closes the player, as the close prompt's keys do.
    pCancelButton: cancelButton
    pDefaultButton: closeButton
    color: UiTheme.colors.primary80
    width: 420
    height: column.implicitHeight + 40
    title: qsTr("Close")

    onVisibleChanged: {
        if (visible && transientParent) {
            x = transientParent.x + (transientParent.width - width) / 2
            y = transientParent.y + (transientParent.height - height) / 2
        }
    }
    pHoldsShortcuts: true

    Column {
        id: column
        x: 20
        y: 20
        width: root.width - 40
        spacing: 12

        Text {
            objectName: "exitPromotionsHeading"
            width: parent.width
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            text: root.pHeading
            font: UiTheme.fonts.titleLarge
            color: UiTheme.colors.primary10
        }

        ListView {
            id: list
            objectName: "exitPromotionsList"
            width: parent.width
            height: Math.min(contentHeight, 4 * 64)
            clip: true
            interactive: contentHeight > height
            model: root.pModel
            delegate: Rectangle {
                id: row
                objectName: "exitPromotionRow" + index
                width: list.width
                height: 64
                radius: 6
                color: rowMouse.containsMouse ? UiTheme.colors.primary60 : "transparent"

                Image {
                    id: icon
                    x: 8
                    anchors.verticalCenter: parent.verticalCenter
                    width: 44
                    height: 44
                    sourceSize.width: 88
                    sourceSize.height: 88
                    fillMode: Image.PreserveAspectFit
                    source: model.image
                    asynchronous: true
                    cache: false
                }
                Column {
                    x: icon.x + icon.width + 12
                    width: arrow.x - x - 8
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    Text {
                        width: parent.width
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        text: model.name
                        font: UiTheme.fonts.bodyMedium
                        color: UiTheme.colors.primary10
                    }
                    Text {
                        width: parent.width
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        text: model.description
                        font: UiTheme.fonts.bodyMedium
                        color: UiTheme.colors.primary30
                    }
                }
                Text {
                    id: arrow
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    // A link arrow for the browser, else a plain one.
                    text: model.action === "UserBrowser" ? "\u2197" : "\u203a"
                    font: UiTheme.fonts.titleLarge
                    color: UiTheme.colors.primary20
                }
                MouseArea {
                    id: rowMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        if (root.pModel)
                            root.pModel.perfomClickAction(index)
                        root.close()
                    }
                }
            }
        }

        Row {
            anchors.right: parent.right
            spacing: 10
            UiButton {
                id: cancelButton
                objectName: "exitPromotionsCancel"
                text: qsTr("Cancel")
                pColor: UiTheme.buttons.colors.secondary
                onClicked: root.close()
            }
            UiButton {
                id: closeButton
                objectName: "exitPromotionsClose"
                text: qsTr("Close")
                onClicked: {
                    root.close()
                    root.closePlayerRequested()
                }
            }
        }
    }
}
