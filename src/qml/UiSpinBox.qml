// A spin box over real numbers: the integer value is realValue x factor, so
// the text shows decimalPlaces decimals.
import QtQuick 2.15
import QtQuick.Controls 2.15

SpinBox {
    id: root

    property int decimalPlaces: 0
    property real realValue: 0.0
    property real realFrom: 0.0
    property real realTo: 100.0
    property real realStepSize: 1.0
    property real factor: Math.pow(10, decimalPlaces)

    from: Math.round(realFrom * factor)
    to: Math.round(realTo * factor)
    stepSize: Math.max(1, Math.round(realStepSize * factor))
    value: Math.round(realValue * factor)
    editable: true
    implicitWidth: 60
    implicitHeight: 20
    padding: 0
    // The arrows share the right 20 pixels; the text takes the rest (the
    // base style would keep room for a down arrow on the left too).
    leftPadding: 0
    rightPadding: 20
    font.family: "Segoe UI"
    font.pixelSize: 12
    hoverEnabled: true
    opacity: enabled ? 1 : 0.4

    textFromValue: function(value) {
        return (value / factor).toFixed(decimalPlaces)
    }
    // Text that is no number keeps the value.
    valueFromText: function(text) {
        var v = parseFloat(text)
        return isNaN(v) ? value : Math.round(v * factor)
    }
    onValueModified: realValue = value / factor
    // The text follows the value, except while the user types it.
    onDisplayTextChanged: {
        if (!contentItem.pTyping)
            contentItem.text = displayText
    }

    contentItem: TextInput {
        // True while a typed text sets the value: the text is the user's then.
        property bool pTyping: false

        leftPadding: 6
        rightPadding: 2
        font: root.font
        color: UiTheme.colors.primary10
        selectionColor: UiTheme.colors.accentNormal
        selectedTextColor: UiTheme.colors.primary100
        selectByMouse: true
        readOnly: !root.editable
        verticalAlignment: Qt.AlignVCenter
        inputMethodHints: Qt.ImhFormattedNumbersOnly
        onTextEdited: {
            var v = parseFloat(text)
            if (!activeFocus || isNaN(v))
                return
            var typed = Math.min(root.to, Math.max(root.from, Math.round(v * root.factor)))
            if (typed === root.value)
                return
            pTyping = true
            root.realValue = typed / root.factor
            pTyping = false
            root.valueModified()
        }
    }

    up.indicator: Item {
        x: root.width - 20
        width: 20
        height: root.height / 2
        UiImage {
            anchors.centerIn: parent
            asset: root.up.hovered || root.up.pressed ? "UpArrow_hover" : "UpArrow"
            pImageWidth: 8
            pImageHeight: 10
        }
    }

    down.indicator: Item {
        x: root.width - 20
        y: root.height / 2
        width: 20
        height: root.height / 2
        UiImage {
            anchors.centerIn: parent
            asset: root.down.hovered || root.down.pressed ? "DownArrow_hover" : "DownArrow"
            pImageWidth: 8
            pImageHeight: 10
        }
    }

    background: Rectangle {
        radius: 4
        color: UiTheme.colors.primary80
        border.width: 1
        border.color: root.activeFocus ? UiTheme.colors.accentNormal
            : root.hovered ? UiTheme.colors.primary40 : UiTheme.colors.primary50
    }
}
