// The player's gamepad page: gamepad detection, the native gamepad mode
// (automatic, on or off) and vibration. Saving tells the player what
// changed before it commits, so the engine and the guest follow at once.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

UiSettingsPage {
    id: page

    readonly property string pDetectionKey: "kbo.enable_gamepad_detection"
    readonly property string pNativeKey: "kbo.enable_native_gamepad"
    readonly property string pVibrationKey: "kbo.enable_gamepad_vibration"
    // The native-mode entries in order; an entry's index i stores 2 - i.
    readonly property var pNativeModes: [
        { "text": qsTr("Automatic"), "note": qsTr("Games that support gamepads get the gamepad itself; other games use your controls.") },
        { "text": qsTr("On"), "note": qsTr("Every game gets the gamepad itself; your gamepad controls are not used.") },
        { "text": qsTr("Off"), "note": qsTr("Games see only your gamepad controls.") }
    ]

    objectName: "gamepadSetting"

    function fReadConfig() {
        detection.checked = uiBackend.confGetBool(pDetectionKey)
        var mode = uiBackend.confGetI32(pNativeKey)
        nativeMode.pChosen = mode >= 0 && mode <= 2 ? 2 - mode : 0
        vibration.checked = uiBackend.confGetBool(pVibrationKey)
    }

    function fSetDetection(on) {
        if (!pCompLoaded)
            return
        uiBackend.confSetBool(pDetectionKey, on)
        fMonitorChange()
    }
    function fChooseNativeMode(index) {
        nativeMode.pChosen = index
        if (!pCompLoaded)
            return
        uiBackend.confSetI32(pNativeKey, 2 - index)
        fMonitorChange()
    }
    function fSetVibration(on) {
        if (!pCompLoaded)
            return
        uiBackend.confSetBool(pVibrationKey, on)
        fMonitorChange()
    }

    function fSave() {
        if (uiBackend.confIsPropModified(pDetectionKey))
            fCallPlr("plrGamepadDetectionToggle", [uiBackend.confGetBool(pDetectionKey)])
        if (uiBackend.confIsPropModified(pNativeKey))
            fCallPlr("plrSetNativeGamepadMode", [2 - nativeMode.pChosen])
        uiBackend.confCommit()
        fReadConfig()
        fSaved()
    }

    onSaveClicked: fSave()

    UiSettingsSection {
        pTitle: qsTr("Gamepad detection")
        pHelpArticle: "gamepad_detection"

        UiToggleButton {
            id: detection
            objectName: "gamepadDetection"
            text: qsTr("Detect gamepads")
            onToggled: page.fSetDetection(checked)
        }
        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            text: qsTr("When this is off, %1 ignores every gamepad.").arg(page.pProductName)
            wrapMode: Text.WordWrap
            font: UiTheme.fonts.bodySmall
            color: UiTheme.colors.primary30
        }
    }

    UiSettingsSection {
        objectName: "nativeModeSection"
        enabled: detection.checked
        opacity: enabled ? 1 : 0.5
        pTitle: qsTr("Native gamepad mode")
        pHelpArticle: "native_gamepad_help"

        RowLayout {
            id: nativeMode
            property int pChosen: 0
            spacing: 24

            Repeater {
                model: page.pNativeModes

                UiRadioButton {
                    objectName: "nativeMode" + index
                    text: modelData.text
                    checked: nativeMode.pChosen === index
                    onClicked: page.fChooseNativeMode(index)
                }
            }
        }
        Text {
            textFormat: Text.PlainText
            objectName: "nativeModeNote"
            Layout.fillWidth: true
            text: page.pNativeModes[nativeMode.pChosen].note
            wrapMode: Text.WordWrap
            font: UiTheme.fonts.bodySmall
            color: UiTheme.colors.primary30
        }
    }

    UiSettingsSection {
        enabled: detection.checked
        opacity: enabled ? 1 : 0.5
        pTitle: qsTr("Vibration")

        UiToggleButton {
            id: vibration
            objectName: "gamepadVibration"
            text: qsTr("Let games vibrate the gamepad")
            onToggled: page.fSetVibration(checked)
        }
    }
}
