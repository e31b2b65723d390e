// One macro's settings: how it loops, the pause between loops, its speed, a
// restart of the player, stopping on the Home screen, playing at start-up
// and staying hidden when it ends. The manager and merge windows open it
// with the row (pMacroIndex, -1 for a merged macro not made yet) and a copy
// of its settings; "Save" emits settingsSaved with the edited copy.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import UiQuickWindow 1.0
import UiToolTipControl 1.0
import UiWindowMask 1.0

UiQuickWindow {
    id: root
    objectName: "iMacroSettingsWindow"

    property int pMacroIndex: -1
    property var pMacroDetails: null
    property bool pStopMacroOnHomePrevVal: false
    readonly property int pShadow: 6
    readonly property var pModel: typeof mnsBackend !== "undefined" && mnsBackend ? mnsBackend.pMacroViewModel : null
    readonly property bool pHasUiBackend: typeof uiBackend !== "undefined" && uiBackend !== null

    // The edited values; pMacroDetails is read once and written at "Save".
    property int pLoopType: pMacroDetails ? pMacroDetails.loopType : 0
    property bool pLoaded: false

    readonly property bool pCountValid: loopCount.acceptableInput
    readonly property bool pRestartValid: !restartBox.checked || restartMinutes.acceptableInput
    readonly property bool pCanSave: (pLoopType !== 0 || pCountValid) && pRestartValid

    signal settingsSaved(var macroSettingsObj, int macroIndex)

    // A dialog of the player window: the window manager keeps it above it.
    flags: Qt.Dialog | Qt.FramelessWindowHint
    modality: Qt.ApplicationModal
    pCancelButton: closeButton
    pDefaultButton: saveButton
    title: qsTr("Macro settings")
    color: windowMask.pTranslucent ? "transparent" : UiTheme.colors.primary100
    width: 462 + 2 * pShadow
    height: body.implicitHeight + 2 * pShadow
    minimumWidth: width
    maximumWidth: width

    // Whole numbers from 0 (an empty field counts as 0).
    function fNumber(field) {
        var n = parseInt(field.text, 10)
        return isNaN(n) ? 0 : n
    }
    // The edited copy of the settings.
    function fEditedSettings() {
        var s = pModel ? pModel.copyMacroSettings(pMacroDetails) : pMacroDetails
        s.loopType = pLoopType
        s.loopNumber = fNumber(loopCount)
        s.loopTime = fNumber(hours) * 3600 + fNumber(minutes) * 60 + fNumber(seconds)
        s.loopInterval = fNumber(intervalMinutes) * 60 + fNumber(intervalSeconds)
        s.acceleration = speed.currentIndex / 2 + 0.5
        s.isRestartPlayer = restartBox.checked
        s.restartPlayerAfterMinutes = restartBox.checked ? fNumber(restartMinutes) : pMacroDetails.restartPlayerAfterMinutes
        s.stopOnHome = stopOnHomeBox.checked
        s.isPlayOnStart = playOnStartBox.checked
        s.isDoNotShowOnFinish = hideOnFinishBox.checked
        return s
    }
    function fSave() {
        if (!pCanSave)
            return
        var s = fEditedSettings()
        if (s.stopOnHome !== pStopMacroOnHomePrevVal && typeof plrBackend !== "undefined" && plrBackend)
            plrBackend.sendMacroStopOnHomeStats(s.name, s.stopOnHome)
        settingsSaved(s, pMacroIndex)
        close()
    }
    function fRequestClose() {
        if (pMacroIndex !== -1 && pModel && pMacroDetails
                && !pModel.compareMacroSettings(fEditedSettings(), pMacroDetails.name)) {
            keepChildWindow(discardPrompt.createObject(null, { transientParent: root })).show()
            return
        }
        close()
    }

    onClosing: destroy()

    Component.onCompleted: {
        if (pMacroDetails) {
            var s = pMacroDetails
            loopCount.text = s.loopNumber
            hours.text = Math.floor(s.loopTime / 3600)
            minutes.text = Math.floor((s.loopTime % 3600) / 60)
            seconds.text = s.loopTime % 60
            intervalMinutes.text = Math.floor(s.loopInterval / 60)
            intervalSeconds.text = s.loopInterval % 60
            speed.currentIndex = Math.max(0, Math.min(9, Math.round((s.acceleration - 0.5) * 2)))
            restartBox.checked = s.isRestartPlayer
            restartMinutes.text = s.restartPlayerAfterMinutes
            stopOnHomeBox.checked = s.stopOnHome
            playOnStartBox.checked = s.isPlayOnStart
            hideOnFinishBox.checked = s.isDoNotShowOnFinish
        }
        pLoaded = true
    }

    // 250 ms after opening: the stop-on-home value to compare at "Save", and
    // the hint under its box until it was closed once.
    Timer {
        interval: 250
        running: true
        onTriggered: {
            root.pStopMacroOnHomePrevVal = stopOnHomeBox.checked
            hint.visible = root.pHasUiBackend && !uiBackend.confGetBool("kbo.stop_macro_on_home_blurb_shown")
        }
    }

    Component {
        id: discardPrompt
        UiSettingsPrompt {
            objectName: "discardMacroSettings"
            title: qsTr("Discard changes and close this window?")
            pFirstText: qsTr("Discard changes")
            pSecondText: qsTr("No")
            onFirstClicked: {
                if (root.pHasUiBackend)
                    uiBackend.confDiscard()
                // Once the prompt has gone: a window under a modal prompt
                // does not close.
                Qt.callLater(root.close)
            }
        }
    }

    Rectangle {
        id: body
        x: root.pShadow
        y: root.pShadow
        width: root.width - 2 * root.pShadow
        implicitHeight: content.implicitHeight + 24
        height: implicitHeight
        radius: 10
        color: UiTheme.colors.primary80
        border.color: UiTheme.colors.primary50
        border.width: 1

        MouseArea {
            width: parent.width
            height: 44
            onPressed: root.startSystemMove()
        }

        Column {
            id: content
            x: 20
            y: 0
            width: parent.width - 40
            spacing: 10

            Item {
                width: parent.width
                height: 44
                Text {
                    textFormat: Text.PlainText
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 40
                    text: root.pMacroDetails && root.pMacroDetails.name.length > 0
                        ? qsTr("%1 settings").arg(root.pMacroDetails.name) : root.title
                    elide: Text.ElideRight
                    font: UiTheme.fonts.titleMedium
                    color: UiTheme.colors.primary10
                }
                UiImageButton {
                    id: closeButton
                    objectName: "macroSettingsClose"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    asset: "CloseIcon"
                    UiToolTip.text: qsTr("Close")
                    onClicked: root.fRequestClose()
                }
            }

            Text {
                text: qsTr("Loop")
                font: UiTheme.fonts.titleSmall
                color: UiTheme.colors.primary20
            }
            ButtonGroup { id: loopGroup }
            Row {
                spacing: 10
                UiRadioButton {
                    objectName: "loopRepeat"
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Repeat action")
                    ButtonGroup.group: loopGroup
                    checked: root.pLoopType === 0
                    onClicked: root.pLoopType = 0
                }
                UiTextField {
                    id: loopCount
                    objectName: "loopCount"
                    width: 80
                    enabled: root.pLoopType === 0
                    validator: IntValidator { bottom: 1; top: 99999 }
                    pInputValidationState: acceptableInput || !enabled ? UiTextField.Valid : UiTextField.Error
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("time(s)")
                    font: UiTheme.fonts.bodyMedium
                    color: UiTheme.colors.primary20
                }
            }
            Row {
                spacing: 10
                UiRadioButton {
                    objectName: "loopDuration"
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("For a duration of")
                    ButtonGroup.group: loopGroup
                    checked: root.pLoopType === 1
                    onClicked: root.pLoopType = 1
                }
                UiTextField {
                    id: hours
                    objectName: "loopHours"
                    width: 64
                    placeholderText: qsTr("HH")
                    enabled: root.pLoopType === 1
                    validator: IntValidator { bottom: 0; top: 99999 }
                }
                UiTextField {
                    id: minutes
                    objectName: "loopMinutes"
                    width: 64
                    placeholderText: qsTr("MM")
                    enabled: root.pLoopType === 1
                    validator: IntValidator { bottom: 0; top: 99999 }
                }
                UiTextField {
                    id: seconds
                    objectName: "loopSeconds"
                    width: 64
                    placeholderText: qsTr("SS")
                    enabled: root.pLoopType === 1
                    validator: IntValidator { bottom: 0; top: 99999 }
                }
            }
            UiRadioButton {
                objectName: "loopInfinite"
                text: qsTr("Infinitely until stopped")
                ButtonGroup.group: loopGroup
                checked: root.pLoopType === 2
                onClicked: root.pLoopType = 2
            }

            Text {
                text: qsTr("Interval between executions")
                font: UiTheme.fonts.titleSmall
                color: UiTheme.colors.primary20
            }
            Row {
                spacing: 10
                UiTextField {
                    id: intervalMinutes
                    objectName: "intervalMinutes"
                    width: 64
                    validator: IntValidator { bottom: 0; top: 99999 }
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("minutes")
                    font: UiTheme.fonts.bodyMedium
                    color: UiTheme.colors.primary20
                }
                UiTextField {
                    id: intervalSeconds
                    objectName: "intervalSeconds"
                    width: 64
                    validator: IntValidator { bottom: 0; top: 99999 }
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("seconds")
                    font: UiTheme.fonts.bodyMedium
                    color: UiTheme.colors.primary20
                }
            }

            Row {
                spacing: 10
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Playback speed")
                    font: UiTheme.fonts.titleSmall
                    color: UiTheme.colors.primary20
                }
                UiComboBox {
                    id: speed
                    objectName: "playbackSpeed"
                    width: 100
                    model: ["0.5x", "1x", "1.5x", "2x", "2.5x", "3x", "3.5x", "4x", "4.5x", "5x"]
                    currentIndex: 1
                }
            }

            Text {
                text: qsTr("Other settings")
                font: UiTheme.fonts.titleSmall
                color: UiTheme.colors.primary20
            }
            Row {
                spacing: 10
                UiCheckBox {
                    id: restartBox
                    objectName: "restartPlayer"
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("After")
                }
                UiTextField {
                    id: restartMinutes
                    objectName: "restartMinutes"
                    width: 80
                    enabled: restartBox.checked
                    validator: IntValidator { bottom: 1; top: 99999 }
                    pInputValidationState: acceptableInput || !enabled ? UiTextField.Valid : UiTextField.Error
                }
                Text {
                    textFormat: Text.PlainText
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("minutes, restart %1").arg(root.pHasUiBackend && uiBackend.productName ? uiBackend.productName : "KestraBox")
                    font: UiTheme.fonts.bodyMedium
                    color: UiTheme.colors.primary20
                }
            }
            UiCheckBox {
                id: stopOnHomeBox
                objectName: "stopOnHome"
                width: parent.width
                text: qsTr("Stop macro on returning to the Home screen")
            }
            Rectangle {
                id: hint
                objectName: "stopOnHomeHint"
                visible: false
                width: parent.width
                height: visible ? 32 : 0
                radius: 6
                color: UiTheme.colors.primary60
                Text {
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 44
                    text: qsTr("This will prevent any unwanted actions on the Home screen")
                    elide: Text.ElideRight
                    font: UiTheme.fonts.bodySmall
                    color: UiTheme.colors.primary10
                }
                UiImageButton {
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    asset: "CloseIcon"
                    pImageWidth: 10
                    pImageHeight: 10
                    onClicked: {
                        hint.visible = false
                        if (root.pHasUiBackend) {
                            uiBackend.confSetBool("kbo.stop_macro_on_home_blurb_shown", true)
                            uiBackend.confCommit()
                        }
                    }
                }
            }
            UiCheckBox {
                id: playOnStartBox
                objectName: "playOnStart"
                width: parent.width
                text: qsTr("Execute macro when player starts")
            }
            UiCheckBox {
                id: hideOnFinishBox
                objectName: "hideOnFinish"
                width: parent.width
                text: qsTr("Don’t show macro window when execution finishes")
            }

            Item {
                width: parent.width
                height: 44
                UiButton {
                    id: saveButton
                    objectName: "macroSettingsSave"
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    text: qsTr("Save")
                    enabled: root.pCanSave
                    onClicked: root.fSave()
                }
            }
        }
    }

    UiWindowMask {
        id: windowMask
        pTarget: body
        pRadius: body.radius
    }
}
