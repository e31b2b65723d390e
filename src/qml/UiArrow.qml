// The small triangle of a pop-up, pointing from its box toward what it is
// about.
import QtQuick 2.15
import QtQuick.Shapes 1.15

Shape {
    id: root

    enum Direction {
        Up,
        Down,
        Right
    }

    property int pDirection: UiArrow.Down
    property color pFillColor: UiTheme.colors.primary80
    property color pStrokeColor: UiTheme.colors.primary60

    antialiasing: true

    ShapePath {
        fillColor: root.pFillColor
        strokeColor: root.pStrokeColor
        strokeWidth: 1
        startX: root.pDirection === UiArrow.Right ? 0 : 0
        startY: root.pDirection === UiArrow.Down ? 0 : root.pDirection === UiArrow.Up ? root.height : 0
        PathLine {
            x: root.pDirection === UiArrow.Right ? root.width : root.width / 2
            y: root.pDirection === UiArrow.Right ? root.height / 2 : root.pDirection === UiArrow.Down ? root.height : 0
        }
        PathLine {
            x: root.pDirection === UiArrow.Right ? 0 : root.width
            y: root.pDirection === UiArrow.Right ? root.height : root.pDirection === UiArrow.Down ? 0 : root.height
        }
    }
}
