// A help pop-up: a column of content with an arrow on its top, bottom or
// right edge, pointing at what it explains.
import QtQuick 2.15

UiWindowedPopup {
    id: root

    enum ArrowPosition {
        TopCenter,
        BottomCenter,
        RightCenter
    }

    property int arrowPosition: UiHelpPopup.BottomCenter
    default property alias pChildren: column.pChildren
    property alias pInnerLayout: column

    contentWidth: 200 + (arrowPosition === UiHelpPopup.RightCenter ? 8 : 0)
    contentHeight: column.implicitHeight + (arrowPosition === UiHelpPopup.RightCenter ? 0 : 8)

    UiColumnLayout {
        id: column
        y: root.arrowPosition === UiHelpPopup.TopCenter ? 8 : 0
        width: 200
        padding: 12
        spacing: 6
        color: UiTheme.colors.primary80
        border.color: UiTheme.colors.primary60
        border.width: 1
        radius: 6
    }

    UiArrow {
        objectName: "helpArrow"
        width: root.arrowPosition === UiHelpPopup.RightCenter ? 8 : 16
        height: root.arrowPosition === UiHelpPopup.RightCenter ? 16 : 8
        x: root.arrowPosition === UiHelpPopup.RightCenter ? column.width - 1 : (column.width - width) / 2
        y: root.arrowPosition === UiHelpPopup.TopCenter ? 1
            : root.arrowPosition === UiHelpPopup.BottomCenter ? column.y + column.height - 1
            : column.y + (column.height - height) / 2
        pDirection: root.arrowPosition === UiHelpPopup.TopCenter ? UiArrow.Up
            : root.arrowPosition === UiHelpPopup.BottomCenter ? UiArrow.Down : UiArrow.Right
        pFillColor: column.color
        pStrokeColor: column.border.color
    }
}
