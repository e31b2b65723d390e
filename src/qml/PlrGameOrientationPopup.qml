// The side bar's game-orientation pop-up: the game in front always in
// landscape or in portrait. Only an installed game can be set; the game
// restarts, so the user confirms first.
import QtQuick 2.15
import QtQuick.Controls 2.15

UiWindowedPopup {
    id: root
    objectName: "gameOrientationPopup"
    title: qsTr("Game orientation")

    property var pSideBar: null
    readonly property var pWindow: pSideBar ? pSideBar.pWindow : null
    readonly property var pBackend: pSideBar ? pSideBar.pBackend : null
    // Asked when the pop-up opens: the game in front is an installed one.
    property bool pSupported: false
    // The player's own screen: 0 landscape, 1 portrait (its configured size,
    // not the game's turn); -1 without a backend.
    property int pPlayerOrientation: -1

    function fShowBeside(item) {
        var p = item.mapToGlobal(0, 0)
        x = p.x - width - 6
        y = p.y + (item.height - height) / 2
        show()
        raise()
        requestActivate()
    }

    // "Landscape" or "Portrait": the side bar asks whether the game may
    // restart (its prompt outlives this pop-up).
    function fChoose(orientation) {
        var bar = pSideBar
        close()
        if (bar)
            bar.fConfirmGameOrientation(orientation)
    }

    contentWidth: 240
    contentHeight: column.implicitHeight + 28

    Component.onCompleted: {
        pSupported = pBackend !== null && pBackend.isGameOrientationSupported()
        pPlayerOrientation = pBackend !== null && typeof pBackend.getOrientation === "function"
                ? pBackend.getOrientation() : -1
    }

    Rectangle {
        width: root.contentWidth
        height: root.contentHeight
        radius: 8
        color: UiTheme.colors.primary80
        border.color: UiTheme.colors.primary60

        Column {
            id: column
            x: 14
            y: 14
            width: parent.width - 28
            spacing: 10

            Text {
                text: qsTr("Game orientation")
                font: UiTheme.fonts.titleSmall
                color: UiTheme.colors.primary10
            }
            Text {
                width: parent.width
                wrapMode: Text.WordWrap
                visible: !root.pSupported
                text: qsTr("Open an installed game to choose how it turns.")
                font: UiTheme.fonts.bodySmall
                color: UiTheme.colors.primary30
            }
            Text {
                objectName: "playerOrientation"
                textFormat: Text.PlainText
                width: parent.width
                wrapMode: Text.WordWrap
                visible: root.pSupported && root.pPlayerOrientation >= 0
                text: root.pPlayerOrientation === 1 ? qsTr("The player's screen is portrait.")
                                                    : qsTr("The player's screen is landscape.")
                font: UiTheme.fonts.bodySmall
                color: UiTheme.colors.primary30
            }
            Row {
                spacing: 8
                visible: root.pSupported
                UiButton {
                    objectName: "orientationLandscape"
                    text: qsTr("Landscape")
                    onClicked: root.fChoose("Landscape")
                }
                UiButton {
                    objectName: "orientationPortrait"
                    text: qsTr("Portrait")
                    onClicked: root.fChoose("Portrait")
                }
            }
        }
    }
}
