// A month calendar without frame or grid: the hovered day framed and the
// selected day filled in the accent colour, other months' days faded.
import QtQuick 2.15
import QtQuick.Controls 1.4 as C1
import QtQuick.Controls.Styles 1.4

C1.Calendar {
    id: root

    property date hoveredDate

    frameVisible: false
    selectedDate: new Date()
    onHovered: hoveredDate = date

    style: CalendarStyle {
        gridVisible: false
        background: Rectangle {
            color: "transparent"
            implicitWidth: 240
            implicitHeight: 220
        }
        navigationBar: Item {
            height: 32

            C1.Label {
                objectName: "calendarTitle"
                anchors.centerIn: parent
                text: styleData.title
                font: UiTheme.fonts.titleSmallest
                color: UiTheme.colors.primary10
            }
            // The arrow asset points right: turned round for the previous
            // month, as it is for the next.
            UiImageButton {
                objectName: "calendarPrevious"
                anchors.left: parent.left
                anchors.leftMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                asset: "RightArrow"
                pImageWidth: 12
                pImageHeight: 12
                rotation: 180
                onClicked: control.showPreviousMonth()
            }
            UiImageButton {
                objectName: "calendarNext"
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                asset: "RightArrow"
                pImageWidth: 12
                pImageHeight: 12
                onClicked: control.showNextMonth()
            }
        }
        dayOfWeekDelegate: Item {
            implicitHeight: 24
            C1.Label {
                objectName: "calendarWeekDay"
                anchors.centerIn: parent
                text: control.locale.dayName(styleData.dayOfWeek, Locale.ShortFormat).substring(0, 2)
                font: UiTheme.fonts.bodyExtraSmall
                color: UiTheme.colors.primary30
            }
        }
        dayDelegate: Item {
            objectName: "calendarDay"
            readonly property date pDate: styleData.date

            Rectangle {
                objectName: "calendarDayMark"
                anchors.centerIn: parent
                width: Math.min(parent.width, parent.height) - 2
                height: width
                radius: width / 2
                color: styleData.selected ? UiTheme.colors.accentNormal : "transparent"
                border.width: styleData.hovered && !styleData.selected ? 1 : 0
                border.color: UiTheme.colors.accentNormal
            }
            C1.Label {
                objectName: "calendarDayText"
                anchors.centerIn: parent
                text: styleData.date.getDate()
                font: UiTheme.fonts.bodySmall
                color: styleData.selected ? UiTheme.colors.primary100 : UiTheme.colors.primary10
                opacity: styleData.visibleMonth ? 1 : 0.4
            }
        }
    }
}
