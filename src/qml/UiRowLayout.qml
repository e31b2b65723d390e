// A transparent rectangle around a row layout, with paddings; being a
// rectangle it can carry a colour, a border and a radius.
import QtQuick 2.15
import QtQuick.Layouts 1.15

Rectangle {
    id: root

    property real padding: 0
    property real leftPadding: padding
    property real rightPadding: padding
    property real topPadding: padding
    property real bottomPadding: padding
    property alias spacing: layout.spacing
    default property alias pChildren: layout.data
    // Off until a user enables it.
    property alias pMouseArea: mouseArea

    color: "transparent"
    implicitWidth: layout.implicitWidth + leftPadding + rightPadding
    implicitHeight: layout.implicitHeight + topPadding + bottomPadding

    MouseArea {
        id: mouseArea
        anchors.fill: parent
        enabled: false
    }

    RowLayout {
        id: layout
        spacing: 0
        anchors.fill: parent
        anchors.leftMargin: root.leftPadding
        anchors.rightMargin: root.rightPadding
        anchors.topMargin: root.topPadding
        anchors.bottomMargin: root.bottomPadding
    }
}
