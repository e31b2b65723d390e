// The player's devices page: the host speakers, microphone and camera the
// virtual machine uses. Each combo box shows one of the player's device
// models (plrOutputDevicesModel, plrInputDevicesModel,
// plrCameraDevicesModel) and follows its selected row. Choosing a row
// stores its name as a pending change (the camera's device name; empty for
// the default row); saving applies each changed device, then commits.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

UiSettingsPage {
    id: page

    readonly property string pSpeakerKey: "kbo.speaker_device"
    readonly property string pMicrophoneKey: "kbo.microphone_device"
    readonly property string pCameraKey: "camera_device"
    readonly property var pSpeakers: typeof plrOutputDevicesModel !== "undefined" ? plrOutputDevicesModel : null
    readonly property var pMicrophones: typeof plrInputDevicesModel !== "undefined" ? plrInputDevicesModel : null
    readonly property var pCameras: typeof plrCameraDevicesModel !== "undefined" ? plrCameraDevicesModel : null
    // The chosen camera can be used (the save button stays off otherwise).
    property bool pCameraSupported: true

    objectName: "audioSetting"
    pInputsValid: pCameraSupported

    // Each combo box shows its model's selected row again.
    function fBind(box, model, cameraRow) {
        box.model = null
        box.model = model
        box.currentIndex = Qt.binding(function() {
            return model ? (cameraRow ? model.selectedCameraIndex : model.selectedIndex) : -1
        })
    }

    function fReadConfig() {
        fCallPlr("setDeviceModelIndices")
        pCameraSupported = true
        fBind(speaker, pSpeakers, false)
        fBind(microphone, pMicrophones, false)
        fBind(camera, pCameras, true)
    }

    function fChooseAudio(model, key, box, index) {
        if (!pCompLoaded || !model || index < 0)
            return
        model.selectedIndex = index
        uiBackend.confSetString(key, index === 0 ? "" : box.textAt(index))
        fMonitorChange()
    }

    function fChooseCamera(index) {
        if (!pCompLoaded || !pCameras || index < 0)
            return
        pCameras.selectedCameraIndex = index
        var supported = fCallPlr("isCameraSupported", [index, camera.textAt(index)])
        pCameraSupported = supported !== false
        if (pCameraSupported) {
            var device = index === 0 ? "" : fCallPlr("getCameraDeviceInfo", [index])
            uiBackend.confSetInstanceString(pCameraKey, device === undefined ? "" : device)
        }
        fMonitorChange()
    }

    function fSave() {
        if (uiBackend.confIsPropModified(pSpeakerKey))
            fCallPlr("setSpeakerDevice", [speaker.currentIndex])
        if (uiBackend.confIsPropModified(pMicrophoneKey))
            fCallPlr("setMicrophoneDevice", [microphone.currentIndex])
        if (uiBackend.confIsInstancePropModified(pCameraKey))
            fCallPlr("setCameraDevice", [camera.currentIndex, camera.currentText])
        uiBackend.confCommit()
        fSaved()
    }

    // The host's devices changed: the combo box of that kind ("speaker",
    // "microphone" or "camera") shows the new rows, and the page's unsaved
    // choices are dropped.
    function fRefreshAudioSettingModels(kind) {
        if (kind === "speaker")
            fBind(speaker, pSpeakers, false)
        else if (kind === "microphone")
            fBind(microphone, pMicrophones, false)
        else if (kind === "camera")
            fBind(camera, pCameras, true)
        if (pHasUiBackend)
            uiBackend.confDiscard()
        pCameraSupported = true
        fMonitorChange()
    }

    // The default rows' text follows the language.
    function fReloadComboboxes() {
        fReadConfig()
    }

    onSaveClicked: fSave()

    UiSettingsSection {
        pTitle: qsTr("Speakers")

        UiComboBox {
            id: speaker
            objectName: "speaker"
            Layout.preferredWidth: 360
            textRole: "audio"
            onActivated: page.fChooseAudio(page.pSpeakers, page.pSpeakerKey, speaker, index)
        }
    }

    UiSettingsSection {
        pTitle: qsTr("Microphone")

        UiComboBox {
            id: microphone
            objectName: "microphone"
            Layout.preferredWidth: 360
            textRole: "audio"
            onActivated: page.fChooseAudio(page.pMicrophones, page.pMicrophoneKey, microphone, index)
        }
    }

    UiSettingsSection {
        pTitle: qsTr("Camera")
        pHelpArticle: "switch_camera_help"

        UiComboBox {
            id: camera
            objectName: "camera"
            Layout.preferredWidth: 360
            textRole: "camera"
            onActivated: page.fChooseCamera(index)
        }
        Text {
            objectName: "cameraNotSupported"
            visible: !page.pCameraSupported
            text: qsTr("This device is not supported")
            font: UiTheme.fonts.bodySmall
            color: UiTheme.colors.warning
        }
    }

    Text {
        Layout.fillWidth: true
        text: qsTr("The default device follows the one your system uses.")
        wrapMode: Text.WordWrap
        font: UiTheme.fonts.bodySmall
        color: UiTheme.colors.primary30
    }
}
