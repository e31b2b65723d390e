// A new macro schedule, or the edit of one: the macro (new schedules only),
// the instance it runs on, the start date from a calendar, the start time
// and the repeat. The scheduler window opens it as its child.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15
import UiQuickWindow 1.0
import UiToolTipControl 1.0
import UiWindowMask 1.0

UiQuickWindow {
    id: root
    objectName: "iCreateMacroScheduleWindow"

    property bool pIsUpdateMacroSchedule: false
    property int pScheduleMacroId: -1
    property date pScheduleMacroDate: new Date()
    property double pScheduleMacroRepeatTime: 0

    readonly property var pBackend: typeof mnsBackend !== "undefined" ? mnsBackend : null
    readonly property int pShadow: 6
    // The chosen start date (null until one is chosen; preset when editing).
    property var pStartDate: pIsUpdateMacroSchedule ? pScheduleMacroDate : null
    readonly property bool pIsMacroChosen: macroName.currentIndex >= 0
    property bool pIsChanged: false
    readonly property bool pCanSchedule: pStartDate !== null && (pIsMacroChosen || (pIsUpdateMacroSchedule && pIsChanged))

    flags: Qt.Window | Qt.FramelessWindowHint
    modality: Qt.ApplicationModal
    pCancelButton: closeButton
    pDefaultButton: confirmButton
    title: pIsUpdateMacroSchedule ? qsTr("Edit macro schedule") : qsTr("New macro schedule")
    color: windowMask.pTranslucent ? "transparent" : UiTheme.colors.primary100
    width: 450 + 2 * pShadow
    height: body.implicitHeight + 2 * pShadow

    function fTwoDigits(n) { return (n < 10 ? "0" : "") + n }
    function fSchedule() {
        var hour = hourBox.value % 12 + (amPm.currentIndex === 1 ? 12 : 0)
        var d = pStartDate
        var start = pBackend.getMSecsFromEpochUTC(d.getFullYear(), d.getMonth() + 1, d.getDate(), hour,
            minuteBox.value, secondBox.value)
        var repeat = 0
        if (repeatToggle.checked)
            for (var i = 0; i < repeatParts.count; ++i)
                repeat += repeatParts.itemAt(i).value * repeatParts.model[i].unit
        if (pIsUpdateMacroSchedule) {
            var model = pBackend.pMacroScheduleListModel
            if (model)
                model.updateScheduleMacro(pScheduleMacroId, start, repeat)
        } else {
            pBackend.initializeScheduleMacro()
            pBackend.pMacroScheduleListModel.createScheduleMacro(macroName.currentText, start, repeat)
        }
        close()
        destroy()
    }

    Rectangle {
        id: body
        anchors.fill: parent
        anchors.margins: root.pShadow
        implicitHeight: header.height + form.implicitHeight + footer.height + 16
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
            UiImageButton {
                id: closeButton
                objectName: "scheduleWindowClose"
                anchors.right: parent.right
                anchors.rightMargin: 12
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

        GridLayout {
            id: form
            anchors.top: header.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: 16
            columns: 2
            columnSpacing: 16
            rowSpacing: 12

            Text {
                visible: !root.pIsUpdateMacroSchedule
                text: qsTr("Macro name")
                font: UiTheme.fonts.bodyMedium
                color: UiTheme.colors.primary20
            }
            UiComboBox {
                id: macroName
                objectName: "macroName"
                visible: !root.pIsUpdateMacroSchedule
                Layout.fillWidth: true
                model: root.pBackend && !root.pIsUpdateMacroSchedule ? root.pBackend.getMacrosListModel() : []
                currentIndex: -1
                displayText: currentIndex < 0 ? qsTr("Select a macro") : currentText
            }

            Text {
                text: qsTr("Run on")
                font: UiTheme.fonts.bodyMedium
                color: UiTheme.colors.primary20
            }
            UiTextField {
                objectName: "runOn"
                Layout.fillWidth: true
                readOnly: true
                text: root.pBackend ? root.pBackend.pSelfInstanceDisplayName : ""
            }

            Text {
                text: qsTr("Start date")
                font: UiTheme.fonts.bodyMedium
                color: UiTheme.colors.primary20
            }
            UiTextField {
                id: dateField
                objectName: "startDate"
                Layout.fillWidth: true
                readOnly: true
                placeholderText: qsTr("mm/dd/yyyy")
                text: root.pStartDate ? Qt.formatDate(root.pStartDate, "MM/dd/yyyy") : ""
                rightPadding: 32

                UiImageButton {
                    objectName: "openCalendar"
                    anchors.right: parent.right
                    anchors.rightMargin: 6
                    anchors.verticalCenter: parent.verticalCenter
                    asset: "Calendar"
                    pImageWidth: 18
                    pImageHeight: 18
                    onClicked: calendarPopup.open()
                }
                MouseArea {
                    anchors.fill: parent
                    anchors.rightMargin: 30
                    cursorShape: Qt.PointingHandCursor
                    onClicked: calendarPopup.open()
                }
            }

            Text {
                text: qsTr("Start time")
                font: UiTheme.fonts.bodyMedium
                color: UiTheme.colors.primary20
            }
            RowLayout {
                spacing: 6

                UiSpinBox {
                    id: hourBox
                    objectName: "startHour"
                    realFrom: 1
                    realTo: 12
                    realValue: root.pScheduleMacroDate.getHours() % 12 === 0 ? 12 : root.pScheduleMacroDate.getHours() % 12
                    implicitWidth: 56
                    implicitHeight: 28
                    onValueModified: root.pIsChanged = true
                }
                Text { text: ":"; color: UiTheme.colors.primary20; font: UiTheme.fonts.bodyMedium }
                UiSpinBox {
                    id: minuteBox
                    objectName: "startMinute"
                    realFrom: 0
                    realTo: 59
                    realValue: root.pScheduleMacroDate.getMinutes()
                    implicitWidth: 56
                    implicitHeight: 28
                    onValueModified: root.pIsChanged = true
                }
                Text { text: ":"; color: UiTheme.colors.primary20; font: UiTheme.fonts.bodyMedium }
                UiSpinBox {
                    id: secondBox
                    objectName: "startSecond"
                    realFrom: 0
                    realTo: 59
                    realValue: root.pIsUpdateMacroSchedule ? root.pScheduleMacroDate.getSeconds() : 0
                    implicitWidth: 56
                    implicitHeight: 28
                    onValueModified: root.pIsChanged = true
                }
                UiComboBox {
                    id: amPm
                    objectName: "startAmPm"
                    Layout.preferredWidth: 80
                    model: [qsTr("AM"), qsTr("PM")]
                    currentIndex: root.pScheduleMacroDate.getHours() >= 12 ? 1 : 0
                    onActivated: root.pIsChanged = true
                }
            }

            Text {
                text: qsTr("Repeat")
                font: UiTheme.fonts.bodyMedium
                color: UiTheme.colors.primary20
            }
            UiToggleButton {
                id: repeatToggle
                objectName: "repeatToggle"
                text: checked ? qsTr("Repeat every") : qsTr("Once")
                checked: root.pScheduleMacroRepeatTime !== 0
                onToggled: root.pIsChanged = true
            }

            Item {
                visible: repeatToggle.checked
                width: 1
                height: 1
            }
            RowLayout {
                visible: repeatToggle.checked
                spacing: 6

                Repeater {
                    id: repeatParts
                    model: [
                        { name: "repeatDays", label: qsTr("d"), to: 99, unit: 86400000 },
                        { name: "repeatHours", label: qsTr("h"), to: 23, unit: 3600000 },
                        { name: "repeatMinutes", label: qsTr("m"), to: 59, unit: 60000 },
                        { name: "repeatSeconds", label: qsTr("s"), to: 59, unit: 1000 }
                    ]
                    delegate: RowLayout {
                        spacing: 2
                        property alias value: box.value
                        UiSpinBox {
                            id: box
                            objectName: modelData.name
                            realFrom: 0
                            realTo: modelData.to
                            realValue: Math.floor(root.pScheduleMacroRepeatTime / modelData.unit)
                                % (modelData.unit === 86400000 ? 100 : modelData.unit === 3600000 ? 24 : 60)
                            implicitWidth: 56
                            implicitHeight: 28
                            onValueModified: root.pIsChanged = true
                        }
                        Text { textFormat: Text.PlainText; text: modelData.label; color: UiTheme.colors.primary30; font: UiTheme.fonts.bodySmall }
                    }
                }
            }
        }

        Item {
            id: footer
            anchors.bottom: parent.bottom
            width: parent.width
            height: 64

            UiButton {
                id: confirmButton
                objectName: "scheduleConfirm"
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                text: root.pIsUpdateMacroSchedule ? qsTr("Update") : qsTr("Schedule")
                enabled: root.pBackend !== null && root.pCanSchedule
                opacity: enabled ? 1 : 0.4
                onClicked: root.fSchedule()
            }
        }
    }

    Popup {
        id: calendarPopup
        objectName: "calendarPopup"
        // Under the date field, moved up as far as the window needs to hold it.
        x: root.pShadow + form.x + dateField.x
        y: Math.max(root.pShadow, Math.min(root.pShadow + form.y + dateField.y + dateField.height + 4,
            root.height - root.pShadow - implicitHeight - 8))
        padding: 8
        modal: true
        background: Rectangle {
            radius: 8
            color: UiTheme.colors.primary70
            border.color: UiTheme.colors.primary50
        }

        UiCalendar {
            id: calendar
            objectName: "calendar"
            minimumDate: {
                var d = new Date()
                d.setHours(0, 0, 0, 0)
                return d
            }
            selectedDate: root.pStartDate ? root.pStartDate : new Date()
            onClicked: {
                root.pStartDate = date
                root.pIsChanged = true
                calendarPopup.close()
            }
        }
    }

    UiWindowMask {
        id: windowMask
        pTarget: body
        pRadius: body.radius
    }
}
