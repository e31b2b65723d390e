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
    font.family: "Segoe UI"
    font.pixelSize: 12
    hoverEnabled: true
    opacity: enabled ? 1 : 0.4

    textFromValue: function(value) {
        return (value / factor).toFixed(decimalPlaces)
    }
    valueFromText: function(text) {
        return Math.round(parseFloat(text) * factor)
    }
    onValueModified: realValue = value / factor

    contentItem: TextInput {
        leftPadding: 6
        rightPadding: 22
        text: root.displayText
        font: root.font
        color: UiTheme.colors.primary10
        selectionColor: UiTheme.colors.accentNormal
        selectedTextColor: UiTheme.colors.primary100
        selectByMouse: true
        readOnly: !root.editable
        verticalAlignment: Qt.AlignVCenter
        inputMethodHints: Qt.ImhFormattedNumbersOnly
        onTextEdited: {
            if (!activeFocus)
                return
            var v = parseFloat(text)
            if (!isNaN(v))
                root.realValue = Math.min(root.realTo, Math.max(root.realFrom, v))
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
