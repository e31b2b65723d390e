// A text field, read-only by default; while editable, an image button at
// its right end commits the edit (back to read-only) and emits clicked.
import QtQuick 2.15
import UiToolTipControl 1.0

UiTextField {
    id: root

    property string pAsset: ""
    property bool pReadOnly: true
    property string pImageTooltip: ""

    signal clicked()

    readOnly: pReadOnly
    rightPadding: pReadOnly ? pSize.horizontalPadding : pSize.horizontalPadding + 16
    background.visible: !pReadOnly

    UiImageButton {
        visible: !root.pReadOnly
        anchors.right: parent.right
        anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        asset: root.pAsset
        pImageWidth: 12
        pImageHeight: 12
        UiToolTip.text: root.pImageTooltip
        onClicked: {
            root.pReadOnly = true
            root.clicked()
        }
    }
}
