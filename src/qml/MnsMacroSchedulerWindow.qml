// The macro scheduler: the instance's schedules by next play time, each
// with its repeat, an edit and a delete button; "Schedule" opens the window
// that makes one. Opened from the macro manager window.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import DialogButtonModel 1.0
import DialogButtonModelList 1.0
import UiQuickWindow 1.0
import UiToolTipControl 1.0
import UiWindowMask 1.0

UiQuickWindow {
    id: root
    objectName: "iMacroSchedulerWindow"

    readonly property var pBackend: typeof mnsBackend !== "undefined" ? mnsBackend : null
    readonly property var pModel: pBackend ? pBackend.pMacroScheduleListModel : null
    readonly property var pSortedModel: pBackend ? pBackend.pMacroProxyScheduleListModel : null
    readonly property bool pHasUiBackend: typeof uiBackend !== "undefined" && uiBackend !== null
    readonly property bool pIsAnyRowPresent: pModel !== null && pModel.pCount > 0
    readonly property int pShadow: 6
    // The wall clock the rows compare their next play time with.
    property double pNow: Date.now()

    flags: Qt.Window | Qt.FramelessWindowHint
    modality: Qt.ApplicationModal
    // Enter is "Schedule", in the header or in the empty list.
    pCancelButton: closeButton
    pDefaultButton: pIsAnyRowPresent ? scheduleButton : emptyScheduleButton
    title: qsTr("Macro scheduler")
    color: windowMask.pTranslucent ? "transparent" : UiTheme.colors.primary100
    width: 560 + 2 * pShadow
    height: 280 + 2 * pShadow

    Component.onCompleted: {
        if (pBackend)
            pBackend.onMacroSchedulerWindowOpen()
    }

    // The repeat as "1d 2h 3m 4s", leaving out the zero parts.
    function fRepeatText(ms) {
        var s = Math.floor(ms / 1000)
        var parts = []
        var units = [[86400, qsTr("d")], [3600, qsTr("h")], [60, qsTr("m")], [1, qsTr("s")]]
        for (var i = 0; i < units.length; ++i) {
            var n = Math.floor(s / units[i][0])
            s -= n * units[i][0]
            if (n > 0)
                parts.push(n + units[i][1])
        }
        return parts.join(" ")
    }
    // The schedule window, as a child: a new schedule, or an edit of one.
    function fOpenScheduleWindow(props) {
        var component = Qt.createComponent("qrc:/MnsCreateMacroScheduleWindow.qml")
        if (component.status !== Component.Ready) {
            console.warn("MnsCreateMacroScheduleWindow.qml:", component.errorString())
            return
        }
        props.transientParent = root
        var w = keepChildWindow(component.createObject(root, props))
        if (!w)
            return
        w.show()
        w.raise()
    }
    function fDelete(id) {
        if (pHasUiBackend && !uiBackend.confGetBool("kbo.show_schedule_macro_delete_warning")) {
            pModel.removeScheduleMacro(id)
            return
        }
        keepChildWindow(deletePromptComponent.createObject(root, { pScheduleMacroId: id })).show()
    }

    Timer {
        interval: 1000
        running: root.visible
        repeat: true
        onTriggered: root.pNow = Date.now()
    }

    Rectangle {
        id: body
        anchors.fill: parent
        anchors.margins: root.pShadow
        radius: 10
        color: UiTheme.colors.primary80
        border.color: UiTheme.colors.primary50
        border.width: 1

        Item {
            id: header
            width: parent.width
            height: 48

            MouseArea {
                anchors.fill: parent
                onPressed: root.startSystemMove()
            }
            Text {
                textFormat: Text.PlainText
                x: 16
                anchors.verticalCenter: parent.verticalCenter
                text: root.title
                font: UiTheme.fonts.titleMedium
                color: UiTheme.colors.primary10
            }
            Row {
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 12

                UiButton {
                    id: scheduleButton
                    objectName: "scheduleButton"
                    anchors.verticalCenter: parent.verticalCenter
                    pSize: UiTheme.buttons.sizes.small
                    text: qsTr("Schedule")
                    visible: root.pIsAnyRowPresent
                    onClicked: root.fOpenScheduleWindow({})
                }
                UiImageButton {
                    id: closeButton
                    objectName: "schedulerClose"
                    anchors.verticalCenter: parent.verticalCenter
                    asset: "CloseIcon"
                    pImageWidth: 16
                    pImageHeight: 16
                    UiToolTip.text: qsTr("Close")
                    onClicked: {
                        root.close()
                        root.destroy()
                    }
                }
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: UiTheme.colors.primary60
            }
        }

        // The column heads and the list.
        Row {
            id: heads
            anchors.top: header.bottom
            x: 16
            height: 32
            visible: root.pIsAnyRowPresent

            Repeater {
                model: [[qsTr("Macro name"), 150], [qsTr("Instance name"), 115], [qsTr("Next play time"), 175],
                    [qsTr("Actions"), 88]]
                delegate: Text {
                    width: modelData[1]
                    height: heads.height
                    verticalAlignment: Text.AlignVCenter
                    text: modelData[0]
                    elide: Text.ElideRight
                    font: UiTheme.fonts.bodySmall
                    color: UiTheme.colors.primary30
                }
            }
        }

        ListView {
            id: scheduleList
            objectName: "scheduleList"
            anchors.top: heads.bottom
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 8
            width: parent.width
            clip: true
            visible: root.pIsAnyRowPresent
            model: root.pSortedModel
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            Connections {
                target: root.pModel
                ignoreUnknownSignals: true
                function onScrollToViewEnd() { Qt.callLater(scheduleList.positionViewAtEnd) }
            }

            delegate: Rectangle {
                id: row
                objectName: "scheduleRow_" + model.macroName
                readonly property bool pInFuture: model.mSecsFromEpochUTCNextPlayTime > root.pNow
                width: scheduleList.width
                height: 40
                color: rowHover.hovered ? UiTheme.colors.primary70 : "transparent"
                opacity: pInFuture ? 1 : 0.4

                HoverHandler {
                    id: rowHover
                    onHoveredChanged: {
                        if (hovered && model.isNew)
                            model.isNew = false
                    }
                }
                Row {
                    x: 16
                    height: parent.height

                    Item {
                        width: 150
                        height: parent.height
                        Rectangle {
                            id: newDot
                            objectName: "newDot"
                            anchors.verticalCenter: parent.verticalCenter
                            width: 6
                            height: 6
                            radius: 3
                            color: UiTheme.colors.dangerNormal
                            visible: model.isNew
                        }
                        Text {
                            textFormat: Text.PlainText
                            anchors.left: parent.left
                            anchors.leftMargin: newDot.visible ? 12 : 0
                            anchors.right: parent.right
                            anchors.rightMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            text: model.macroName
                            elide: Text.ElideRight
                            font: UiTheme.fonts.bodyLarge
                            color: UiTheme.colors.primary10
                        }
                    }
                    Text {
                        textFormat: Text.PlainText
                        width: 115
                        anchors.verticalCenter: parent.verticalCenter
                        rightPadding: 8
                        text: root.pBackend ? root.pBackend.pSelfInstanceDisplayName : ""
                        elide: Text.ElideRight
                        font: UiTheme.fonts.bodyMedium
                        color: UiTheme.colors.primary20
                    }
                    Text {
                        textFormat: Text.PlainText
                        objectName: "nextPlayTime"
                        width: 175
                        anchors.verticalCenter: parent.verticalCenter
                        text: Qt.formatDateTime(new Date(model.mSecsFromEpochUTCNextPlayTime), "d MMMM, h:mm:ss AP")
                        elide: Text.ElideRight
                        font: UiTheme.fonts.bodyMedium
                        color: UiTheme.colors.primary20
                    }
                    Row {
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8

                        UiImage {
                            objectName: "repeatIcon"
                            anchors.verticalCenter: parent.verticalCenter
                            asset: model.mSecsRepeatTime > 0 ? "Repeat" : "NoRepeat"
                            pImageWidth: 20
                            pImageHeight: 20
                            UiToolTip.text: model.mSecsRepeatTime > 0
                                ? qsTr("Repeat every") + " " + root.fRepeatText(model.mSecsRepeatTime)
                                : qsTr("Does not repeat")
                            HoverHandler {
                                onHoveredChanged: parent.UiToolTip.visible = hovered
                            }
                        }
                        UiImageButton {
                            objectName: "editSchedule"
                            anchors.verticalCenter: parent.verticalCenter
                            asset: "Edit"
                            pImageWidth: 20
                            pImageHeight: 20
                            UiToolTip.text: qsTr("Edit")
                            onClicked: root.fOpenScheduleWindow({
                                pIsUpdateMacroSchedule: true,
                                pScheduleMacroId: model.scheduleMacroId,
                                pScheduleMacroDate: new Date(model.mSecsFromEpochUTCStartTime),
                                pScheduleMacroRepeatTime: model.mSecsRepeatTime
                            })
                        }
                        UiImageButton {
                            objectName: "deleteSchedule"
                            anchors.verticalCenter: parent.verticalCenter
                            asset: "Delete"
                            pImageWidth: 20
                            pImageHeight: 20
                            UiToolTip.text: qsTr("Delete")
                            onClicked: root.fDelete(model.scheduleMacroId)
                        }
                    }
                }
            }
        }

        // No schedules yet.
        Column {
            objectName: "schedulerEmpty"
            anchors.centerIn: parent
            anchors.verticalCenterOffset: header.height / 2
            spacing: 10
            visible: !root.pIsAnyRowPresent

            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("No Macros scheduled")
                font: UiTheme.fonts.titleSmall
                color: UiTheme.colors.primary10
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("There are no macros lined up to run")
                font: UiTheme.fonts.bodyMedium
                color: UiTheme.colors.primary30
            }
            UiButton {
                id: emptyScheduleButton
                objectName: "emptyScheduleButton"
                anchors.horizontalCenter: parent.horizontalCenter
                pSize: UiTheme.buttons.sizes.small
                text: qsTr("Schedule")
                onClicked: root.fOpenScheduleWindow({})
            }
        }
    }

    Component {
        id: deletePromptComponent

        UiMessageDialog {
            id: deletePrompt
            objectName: "deleteSchedulePrompt"
            property int pScheduleMacroId: -1
            transientParent: root
            title: qsTr("Delete Scheduled Macro?")
            pDescription: qsTr("Would you like to delete the scheduled macro?")
            pCheckBoxText: qsTr("Do not show again")
            onCheckBoxClicked: {
                if (root.pHasUiBackend) {
                    uiBackend.confSetBool("kbo.show_schedule_macro_delete_warning", !checked)
                    uiBackend.confCommit()
                }
            }
            onClosing: deletePrompt.destroy()
            pButtonsList: DialogButtonModelList {
                pButtons: [
                    DialogButtonModel {
                        pText: qsTr("Delete")
                        pColor: UiTheme.buttons.colors.danger
                        onClicked: {
                            deletePrompt.close()
                            if (root.pModel)
                                root.pModel.removeScheduleMacro(deletePrompt.pScheduleMacroId)
                        }
                    },
                    DialogButtonModel {
                        pText: qsTr("Cancel")
                        pColor: UiTheme.buttons.colors.secondary
                        onClicked: deletePrompt.close()
                    }
                ]
            }
        }
    }

    UiWindowMask {
        id: windowMask
        pTarget: body
        pRadius: body.radius
    }
}
