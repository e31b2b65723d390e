// The shortcut tool-tip window: its text, then one line per entry of
// shortcutMap with the entry's label and its configured key combination.
import QtQuick 2.15
import QtQuick.Window 2.15
import UiWindowMask 1.0

Window {
    id: root

    property string toolTipText: ""
    property var shortcutMap: []
    readonly property real pBoxChrome: 2 * 4 + 2 * 1

    // "Label (Ctrl + B)": the entry's label and the display text of the
    // shortcut its value names, when one is set.
    function fShortcutLine(entry) {
        var line = entry && entry.text ? String(entry.text) : ""
        if (!entry || !entry.value)
            return line
        if (typeof uiBackend === "undefined" || !uiBackend || typeof plrBackend === "undefined" || !plrBackend)
            return line
        var combo = plrBackend.getDisplayComboFromNameCombo(uiBackend.confGetString("kbo.shortcut." + entry.value))
        if (!combo)
            return line
        return line.length > 0 ? line + " (" + combo + ")" : "(" + combo + ")"
    }

    // It never takes a click: a press on what lies under it reaches that.
    flags: Qt.ToolTip | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus
           | Qt.WindowTransparentForInput
    color: windowMask.pTranslucent ? "transparent" : UiTheme.colors.primary100
    // The widest line unwrapped.
    readonly property real pNaturalWidth: {
        var w = titleLine.visible ? titleLine.implicitWidth : 0
        for (var i = 0; i < shortcutLines.count; i++) {
            var line = shortcutLines.itemAt(i)
            if (line && line.visible)
                w = Math.max(w, line.implicitWidth)
        }
        return w
    }

    // Whole pixels, rounded up: rounding the widest line down would wrap its
    // last word; past 320 pixels the lines wrap, as the plain tool-tip's do.
    width: Math.min(320, Math.ceil(pNaturalWidth)) + pBoxChrome + 2 * shadow.shadowThickness
    height: lines.implicitHeight + pBoxChrome + 2 * shadow.shadowThickness

    UiShadowContainer {
        id: shadow
        glowRadius: 2
        cornerRadius: 4

        Rectangle {
            id: maskedShape
            anchors.fill: parent
            radius: 4
            color: UiTheme.colors.primary80
            border.color: UiTheme.colors.primary60
            border.width: 1

            Column {
                id: lines
                x: 5
                y: 5
                width: root.width - root.pBoxChrome - 2 * shadow.shadowThickness

                Text {
                    textFormat: Text.PlainText
                    id: titleLine
                    objectName: "toolTipLine"
                    visible: text.length > 0
                    width: lines.width
                    text: root.toolTipText
                    font: UiTheme.fonts.bodyExtraSmall
                    color: UiTheme.colors.primary10
                    wrapMode: Text.Wrap
                }
                Repeater {
                    id: shortcutLines
                    model: root.shortcutMap
                    Text {
                        textFormat: Text.PlainText
                        objectName: "shortcutLine"
                        visible: text.length > 0
                        width: lines.width
                        text: root.fShortcutLine(modelData)
                        font: UiTheme.fonts.bodyExtraSmall
                        color: UiTheme.colors.primary10
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
    }

    UiWindowMask {
        id: windowMask
        pTarget: maskedShape
        pRadius: maskedShape.radius
    }
}
