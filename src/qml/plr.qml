// The player's main window.
import QtQuick 2.15
import QtQuick.Window 2.15

Window {
    id: mainWindow
    width: 1280
    height: 720
    minimumWidth: 480
    minimumHeight: 270
    color: "#15171c"
    title: "KestraBox"

    // Short label of the instance's Android image ("P64").
    property string imageName: ""

    function fSetImageName(name) {
        imageName = name
    }

    // The guest's volume, reported by its host calls.
    Item {
        id: sidebar
        objectName: "sidebar"
        property bool muted: false
        property int volume: 0
        property int maxVolume: 15

        function fInitVolume(mute, level, maxLevel) {
            muted = mute
            volume = level
            maxVolume = maxLevel
        }
        function fVolumeChangedCb(mute, level) {
            muted = mute
            volume = level
        }
    }

    Column {
        anchors.centerIn: parent
        spacing: 12

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "KestraBox"
            color: "#e8eaf0"
            font.pixelSize: 36
            font.bold: true
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: mainWindow.imageName
            visible: text.length > 0
            color: "#8a90a0"
            font.pixelSize: 18
        }
    }
}
