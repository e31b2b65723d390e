// The controls editor's item of an Edge Scroll control (EdgeScroll).
import QtQuick 2.15

KmmEditorControlItem {
    pType: "EdgeScroll"
    pTitle: qsTr("Edge Scroll")
    pKeyProps: []
    pSettings: [
        { name: "x", label: qsTr("X (%)") },
        { name: "y", label: qsTr("Y (%)") },
        { name: "xVelocity", label: qsTr("X velocity") },
        { name: "yVelocity", label: qsTr("Y velocity") },
        { name: "xActiveMargin", label: qsTr("X margin") },
        { name: "yActiveMargin", label: qsTr("Y margin") },
        { name: "speedUpFactor", label: qsTr("Speed-up factor") },
        { name: "edgeScrollEnabled", label: qsTr("Enabled") }
    ]
}
