// A text field whose colours follow its validation state, focus and hover;
// an error bubble above it while pOpenErrorTemplate is set.
import QtQuick 2.15
import QtQml 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15

TextField {
    id: root

    enum InputValidation {
        Valid,
        Warning,
        Error
    }

    property var pSize: UiTheme.textFields.sizes.medium
    property var pColor: UiTheme.textFields.colors.accent
    readonly property var pColorState: pInputValidationState === UiTextField.Error ? pColor.error
        : pInputValidationState === UiTextField.Warning ? pColor.warning
        : activeFocus ? pColor.active
        : hovered ? pColor.hover : pColor.normal
    property int pInputValidationState: UiTextField.Valid
    property bool pOpenErrorTemplate: false
    property string pErrorTemplateContent: ""
    property var pErrorTemplate: null

    readonly property bool pHasBackend: typeof uiBackend !== "undefined" && uiBackend !== null

    implicitHeight: pSize.height
    implicitWidth: 200
    leftPadding: pSize.horizontalPadding
    rightPadding: pSize.horizontalPadding
    topPadding: 0
    bottomPadding: 0
    font: pSize.textFont
    color: pColorState.text
    placeholderTextColor: pColorState.placeholder
    selectionColor: UiTheme.colors.accentNormal
    selectedTextColor: UiTheme.colors.primary100
    selectByMouse: true
    hoverEnabled: true
    verticalAlignment: TextInput.AlignVCenter
    opacity: enabled ? 1 : 0.4

    background: Rectangle {
        radius: root.pSize.radius
        color: root.pColorState.background
        border.width: 1
        border.color: root.pColorState.border
    }

    function fOpenErrorBubble() {
        if (pErrorTemplate || !root.Window.window)
            return
        var pos = root.mapToGlobal(0, 0)
        pErrorTemplate = errorBubble.createObject(null, {
            "transientParent": root.Window.window,
            "pFieldX": pos.x,
            "pFieldY": pos.y,
            "pFieldWidth": root.width
        })
        pErrorTemplate.show()
    }
    function fCloseErrorBubble() {
        if (!pErrorTemplate)
            return
        pErrorTemplate.close()
        pErrorTemplate = null
    }

    onActiveFocusChanged: {
        ensureVisible(0)
        if (activeFocus && pHasBackend)
            uiBackend.pIsEditingTextfield = true
    }
    onEditingFinished: {
        if (pHasBackend)
            uiBackend.pIsEditingTextfield = false
    }
    onPOpenErrorTemplateChanged: pOpenErrorTemplate ? fOpenErrorBubble() : fCloseErrorBubble()
    Component.onCompleted: {
        if (pOpenErrorTemplate)
            fOpenErrorBubble()
    }
    Component.onDestruction: fCloseErrorBubble()

    Connections {
        target: root.pHasBackend ? uiBackend : null
        ignoreUnknownSignals: true
        function onFlickableMovingChanged() {
            if (uiBackend.pFlickableMoving)
                root.fCloseErrorBubble()
        }
    }

    Component {
        id: errorBubble

        UiWindowedPopup {
            id: bubble

            property real pFieldX: 0
            property real pFieldY: 0
            property real pFieldWidth: 0

            flags: Qt.ToolTip | Qt.FramelessWindowHint | Qt.WindowDoesNotAcceptFocus
            closeOnPressOutside: false
            contentWidth: Math.min(200, bubbleText.implicitWidth + 16)
            contentHeight: bubbleBox.height + 8
            // The box's bottom edge 12 pixels above the field; the arrow hangs below it.
            x: pFieldX + (pFieldWidth - width) / 2
            y: pFieldY - 12 - bubbleBox.height - shadowThickness

            Rectangle {
                id: bubbleBox
                width: parent.width
                height: bubbleText.implicitHeight + 8
                color: UiTheme.colors.dangerDark
                border.color: UiTheme.colors.dangerNormal
                border.width: 1
                radius: 4

                Text {
                    textFormat: Text.PlainText
                    id: bubbleText
                    x: 8
                    y: 4
                    width: parent.width - 16
                    text: root.pErrorTemplateContent
                    font: UiTheme.fonts.bodyExtraSmall
                    color: UiTheme.colors.primary10
                    wrapMode: Text.WordWrap
                }
            }
            UiArrow {
                anchors.top: bubbleBox.bottom
                anchors.horizontalCenter: bubbleBox.horizontalCenter
                width: 16
                height: 8
                pDirection: UiArrow.Down
                pFillColor: UiTheme.colors.dangerNormal
                pStrokeColor: UiTheme.colors.dangerNormal
            }
        }
    }
}
