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

    // ---- The guest's boot and the app in front (host calls, player messages) ----
    property bool bootInProgress: true
    property bool rawMode: false
    property bool rawModeWarningShown: false
    property bool ecoMode: false
    property string displayName: ""

    // Android has booted: the boot progress goes (showAdsOffer: the boot-time
    // data offers to turn ads back on, which the boot screen hands over to).
    function fUiHideBootProgressBar(showAdsOffer) {
        bootInProgress = false
    }
    function fUpdateForRawMode() {
        rawMode = true
    }
    function fShowRawModeWarning(show) {
        rawModeWarningShown = show
    }
    function fToggleEcoMode(on) {
        ecoMode = on
    }
    function fSetDisplayName(name) {
        displayName = name
    }

    // What the app in front asks of the top bar.
    Item {
        id: topbar
        objectName: "topbar"
        property bool questIconVisible: false
        property string feedbackPackage: ""
        property string feedbackLabel: ""
        property bool feedbackShown: false

        function fToggleQuestIcon(show) {
            questIconVisible = show
        }
        function fShowFeedbackPopup(pkg, label, show) {
            feedbackPackage = pkg
            feedbackLabel = label
            feedbackShown = show
        }
    }

    // The guest's volume, reported by its host calls.
    Item {
        id: sidebar
        objectName: "sidebar"
        property bool muted: false
        property int volume: 0
        property int maxVolume: 15
        property bool macroButtonEnabled: true

        function fInitVolume(mute, level, maxLevel) {
            muted = mute
            volume = level
            maxVolume = maxLevel
        }
        function fVolumeChangedCb(mute, level) {
            muted = mute
            volume = level
        }
        // The app in front allows macros (or not).
        function fUpdateMacroBtnEnabled(enabled) {
            macroButtonEnabled = enabled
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
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Starting Android…")
            visible: mainWindow.bootInProgress
            color: "#8a90a0"
            font.pixelSize: 14
        }
    }

    // The engine runs without hardware virtualisation: slower, and said so.
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 32
        visible: mainWindow.rawModeWarningShown
        color: "#5a4a1a"
        Text {
            anchors.centerIn: parent
            text: qsTr("Running in compatibility mode: enable virtualisation in your PC's firmware for better performance.")
            color: "#f0e0b0"
            font.pixelSize: 13
        }
    }
}
