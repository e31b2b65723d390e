// The top bar's menu: every instance started and arranged ("Quick Launch",
// when the product offers it), the window's size fixed or free again ("Fix
// window size", a switch: the border no longer resizes the window, the
// other instances' players read the setting again), the sound of every
// running instance off or on, and the mini player.
import QtQuick 2.15

UiWindowedPopup {
    id: root
    objectName: "topBarMenu"
    title: qsTr("Menu")

    property var pTopBar: null
    readonly property var pWindow: pTopBar ? pTopBar.pWindow : null
    readonly property var pBackend: pTopBar ? pTopBar.pBackend : null
    // Asked when the menu opens.
    property bool pQuickLaunch: false
    property bool pFixedSize: false

    // Below item (the bar's button), its right edge on the item's.
    function fShowBelow(item) {
        var p = item.mapToGlobal(0, 0)
        x = p.x + item.width - width + shadowThickness
        y = p.y + item.height + 2
        show()
        raise()
        requestActivate()
    }

    // Runs the entry's command; the menu goes.
    function fRun(name) {
        if (name === "menuQuickLaunch")
            pTopBar.fQuickLaunch()
        else if (name === "menuFixWindowSize")
            pTopBar.fToggleFixedWindowSize()
        else if (name === "menuMuteAll")
            pTopBar.fMuteAllInstances(!pTopBar.pAllMuted)
        else if (name === "menuMiniPlayer")
            pTopBar.fMiniPlayer()
        close()
    }

    contentWidth: 220
    contentHeight: column.implicitHeight + 12

    Component.onCompleted: {
        pQuickLaunch = pBackend !== null && pBackend.getQuickLaunchEnabled()
        pFixedSize = pTopBar !== null && pTopBar.fIsWindowSizeFixed()
    }

    Rectangle {
        width: root.contentWidth
        height: root.contentHeight
        radius: 8
        color: UiTheme.colors.primary80
        border.color: UiTheme.colors.primary60

        Column {
            id: column
            y: 6
            width: parent.width

            Repeater {
                model: [
                    { name: "menuQuickLaunch", text: qsTr("Quick Launch"), shown: root.pQuickLaunch },
                    { name: "menuFixWindowSize", text: qsTr("Fix window size"), shown: true, toggle: true },
                    { name: "menuMuteAll",
                      text: root.pTopBar && root.pTopBar.pAllMuted ? qsTr("Unmute all instances")
                                                                   : qsTr("Mute all instances"),
                      shown: true },
                    { name: "menuMiniPlayer", text: qsTr("Mini player"), shown: true }
                ]
                delegate: Rectangle {
                    objectName: modelData.name
                    width: column.width
                    height: visible ? 32 : 0
                    visible: modelData.shown && root.pBackend !== null
                    color: entryArea.containsMouse ? UiTheme.colors.overLayBright : "transparent"
                    Text {
                        textFormat: Text.PlainText
                        anchors.verticalCenter: parent.verticalCenter
                        x: 14
                        text: modelData.text
                        font: UiTheme.fonts.bodyMedium
                        color: UiTheme.colors.primary10
                    }
                    // The switch of an entry that is one (the whole row flips it).
                    UiToggleButton {
                        objectName: modelData.name + "Switch"
                        anchors.right: parent.right
                        anchors.rightMargin: 14
                        anchors.verticalCenter: parent.verticalCenter
                        visible: modelData.toggle === true
                        checked: root.pFixedSize
                        focusPolicy: Qt.NoFocus
                    }
                    MouseArea {
                        id: entryArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.fRun(modelData.name)
                    }
                }
            }
        }
    }
}
