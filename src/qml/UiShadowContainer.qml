// Fills its parent and holds its children in a rectangle inset by the
// shadow's thickness, with the glow behind it.
import QtQuick 2.15

Item {
    id: root

    default property alias children: content.data
    property real glowRadius: 5
    property real cornerRadius: 10
    property bool shadowVisibility: true
    // The rectangle inside the shadow.
    readonly property Item pContent: content
    readonly property real shadowThickness: shadowVisibility ? glowRadius + cornerRadius : 0

    anchors.fill: parent

    UiDropShadowEffect {
        anchors.fill: content
        visible: root.shadowVisibility
        glowRadius: root.glowRadius
        cornerRadius: root.cornerRadius
    }

    Item {
        id: content
        anchors.fill: parent
        anchors.margins: root.shadowThickness
    }
}
