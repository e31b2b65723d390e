// A button of the player's bars: an image button in a 28 x 28 cell that
// lights up under the pointer. The side bar's buttons show their tool-tips
// to the left of the bar, clear of the buttons above and below them; a
// command with a shortcut names its keys in its tool-tip.
import QtQuick 2.15
import UiShortcutToolTip 1.0
import UiToolTipControl 1.0

UiImageButton {
    id: root

    implicitWidth: 28
    implicitHeight: 28
    pImageWidth: 20
    pImageHeight: 20

    property bool pInSideBar: false
    // The player offers the button's command: the button shows. Whether it
    // shows on screen also depends on its bar (hidden in full screen); the
    // command's shortcut asks this instead.
    property bool pOffered: true
    visible: pOffered
    UiToolTip.side: pInSideBar ? UiToolTip.Left : UiToolTip.Below
    // The command's shortcut (its name in Settings > Shortcuts, the key
    // after "kbo.shortcut."): the tool-tip names the keys set for it, as
    // they stand when it shows ("Rotate (Ctrl + Shift + R)").
    property string pShortcut: ""
    pUseShortcutTooltip: pShortcut.length > 0
    UiShortcutToolTip.shortcutMap: pShortcut.length > 0 ? [{ "text": UiToolTip.text, "value": pShortcut }] : []
    UiShortcutToolTip.side: UiToolTip.side

    // A second press soon after the first is a press of its own: the button
    // does not swallow the click that ends a double click (two steps of the
    // volume, a pop-up opened and closed at once).
    onDoubleClicked: clicked()

    // Every command of the bars goes to the log ("Sidebar: sidebarHome
    // clicked"); the button's own handler runs the command.
    onClicked: {
        if (typeof plrBackend !== "undefined" && plrBackend && typeof plrBackend.logUIAction === "function")
            plrBackend.logUIAction(pInSideBar ? "Sidebar" : "Topbar", objectName)
    }

    Rectangle {
        anchors.fill: parent
        z: -1
        radius: 6
        color: root.down ? UiTheme.colors.overLayTint : root.hovered ? UiTheme.colors.overLayBright : "transparent"
    }
}
