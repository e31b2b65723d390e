// A button that is only an image: asset, asset + "_hover" while hovered and
// asset + "_click" while pressed; a tool-tip (or a shortcut tool-tip) while
// hovered.
import QtQuick 2.15
import QtQuick.Controls 2.15
import UiToolTipControl 1.0
import UiShortcutToolTip 1.0

Button {
    id: root

    property string asset: ""
    property string extn: ".svg"
    property real pImageWidth: 16
    property real pImageHeight: 16
    property int pMouseCursor: Qt.PointingHandCursor
    property bool pImageAnimationRunning: false
    property bool pDisableClickAndHoveredState: false
    property bool pUseShortcutTooltip: false

    readonly property string pShownAsset: {
        if (pImageAnimationRunning)
            return "SidebarLoader_white"
        if (asset.length === 0 || pDisableClickAndHoveredState)
            return asset
        if (down)
            return asset + "_click"
        return hovered ? asset + "_hover" : asset
    }

    padding: 0
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    opacity: enabled ? 1 : 0.4
    background: null
    implicitWidth: pImageWidth
    implicitHeight: pImageHeight

    contentItem: UiImage {
        id: image
        asset: root.pShownAsset
        extn: root.pImageAnimationRunning ? ".svg" : root.extn
        pImageWidth: root.pImageWidth
        pImageHeight: root.pImageHeight

        RotationAnimator on rotation {
            id: spin
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: root.pImageAnimationRunning
            onRunningChanged: {
                if (!running)
                    image.rotation = 0
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        anchors.margins: -2
        radius: 4
        color: "transparent"
        border.color: UiTheme.colors.focus
        border.width: 1
        visible: root.visualFocus
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.NoButton
        cursorShape: root.pMouseCursor
    }

    onHoveredChanged: {
        if (pUseShortcutTooltip)
            UiShortcutToolTip.visible = hovered
        else
            UiToolTip.visible = hovered
    }
    // A press hides the tool-tip and stops one still waiting for its delay,
    // so that none appears while the button is held.
    onPressedChanged: {
        if (!pressed)
            return
        if (pUseShortcutTooltip)
            UiShortcutToolTip.visible = false
        else
            UiToolTip.visible = false
    }
}
