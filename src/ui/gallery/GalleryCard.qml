// One titled panel of the gallery.
import QtQuick 2.15
import "qrc:/"
import QtQuick.Layouts 1.15

Rectangle {
    id: root

    property string pTitle: ""
    default property alias pContent: body.data

    color: UiTheme.colors.primary80
    border.color: UiTheme.colors.primary60
    border.width: 1
    radius: 12
    implicitWidth: body.implicitWidth + 40
    implicitHeight: body.implicitHeight + title.implicitHeight + 52

    Text {
        id: title
        x: 20
        y: 16
        text: root.pTitle
        font: UiTheme.fonts.overline
        color: UiTheme.colors.primary30
    }

    ColumnLayout {
        id: body
        x: 20
        y: title.y + title.height + 14
        width: root.width - 40
        spacing: 14
    }
}
