// A 6-pixel scroll bar thumb, coloured while it matters and hidden when its
// policy is always-off.
import QtQuick 2.15
import QtQuick.Controls 2.15

ScrollBar {
    id: root

    property var pColor: UiTheme.scrollBars.colors.accent
    readonly property bool pShown: policy === ScrollBar.AlwaysOn
        || (policy === ScrollBar.AsNeeded && (hovered || active))

    visible: policy !== ScrollBar.AlwaysOff
    hoverEnabled: true
    padding: 1
    minimumSize: orientation === Qt.Vertical ? (height > 0 ? 6 / height : 0) : (width > 0 ? 6 / width : 0)

    contentItem: Rectangle {
        implicitWidth: 6
        implicitHeight: 6
        radius: 3
        color: !root.pShown ? "transparent" : root.hovered || root.pressed ? root.pColor.backgroundHover
                                                                         : root.pColor.background
    }
    background: Item {}
}
