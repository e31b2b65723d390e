// The player's phone page: the phone Android presents itself as, either a
// profile from the cloud's list or a custom manufacturer, brand and model,
// and the mobile network. Saving asks the guest to apply the profile; the
// changes stay unsaved until the guest answers, then are committed
// (applied) or dropped (refused).
//
// The cloud's list, handed over by the player as text: a JSON object with
// "success" true, "profiles" (array of { "pcode", "name" }) and
// "carriers" (array of { "code", "name" }); entries that are not of that
// shape are skipped.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

UiSettingsPage {
    id: page

    readonly property string pCustomCode: "custom"
    readonly property int pMaxFieldLength: 64
    // "loading", "ready" or "failed": the state of the cloud's list.
    property string pListState: "loading"
    property bool pListRequested: false
    property var pProfiles: []
    property var pCarriers: []
    // The combo boxes' entries: the list plus the stored value when the
    // list lacks it.
    property var pProfileEntries: []
    property var pCarrierEntries: []
    property bool pCustom: false
    // Saved and sent: waiting for the guest's answer.
    property bool pApplying: false

    objectName: "deviceProfile"

    function fRequestProfiles() {
        pListRequested = true
        pListState = "loading"
        if (fPlr("getDeviceProfileList"))
            fCallPlr("getDeviceProfileList")
        else
            pListState = "failed"
    }

    // The stored profile code: the instance's, else the cloud's default.
    function fStoredCode() {
        var code = uiBackend.confGetInstanceString("device_profile_code")
        if (code.length === 0) {
            var byDefault = fCallPlr("getDefaultDeviceProfile")
            code = byDefault === undefined ? "" : byDefault
        }
        return code
    }

    function fEntries(list, stored, automatic) {
        var entries = automatic ? [{ "text": qsTr("Automatic"), "value": "" }] : []
        var found = automatic && stored.length === 0
        for (var i = 0; i < list.length; ++i) {
            entries.push(list[i])
            found = found || list[i].value === stored
        }
        if (!found && stored.length > 0)
            entries.unshift({ "text": stored, "value": stored })
        return entries
    }
    function fIndexOf(entries, value) {
        for (var i = 0; i < entries.length; ++i)
            if (entries[i].value === value)
                return i
        return -1
    }

    function fReadConfig() {
        if (!pListRequested)
            fRequestProfiles()
        var code = fStoredCode()
        pCustom = code === pCustomCode
        pProfileEntries = fEntries(pProfiles, pCustom ? "" : code, false)
        profile.currentIndex = fIndexOf(pProfileEntries, code)
        var carrier = uiBackend.confGetInstanceString("device_carrier_code")
        pCarrierEntries = fEntries(pCarriers, carrier, true)
        carrierBox.currentIndex = fIndexOf(pCarrierEntries, carrier)
        manufacturerField.text = uiBackend.confGetInstanceString("device_custom_manufacturer")
        brandField.text = uiBackend.confGetInstanceString("device_custom_brand")
        modelField.text = uiBackend.confGetInstanceString("device_custom_model")
        fValidate()
    }

    // Custom texts: 1 to pMaxFieldLength characters after trimming.
    function fFieldValid(field) {
        var t = field.text.trim()
        return t.length > 0 && t.length <= pMaxFieldLength
    }
    function fValidate() {
        pInputsValid = !pApplying && (!pCustom
            || (fFieldValid(manufacturerField) && fFieldValid(brandField) && fFieldValid(modelField)))
    }

    function fChooseMode(custom) {
        pCustom = custom
        if (!pCompLoaded)
            return
        if (custom) {
            uiBackend.confSetInstanceString("device_profile_code", pCustomCode)
        } else {
            var entry = pProfileEntries[profile.currentIndex]
            uiBackend.confSetInstanceString("device_profile_code", entry ? entry.value : "")
        }
        fValidate()
        fMonitorChange()
    }
    function fChooseProfile(index) {
        if (!pCompLoaded || index < 0)
            return
        uiBackend.confSetInstanceString("device_profile_code", pProfileEntries[index].value)
        fMonitorChange()
    }
    function fChooseCarrier(index) {
        if (!pCompLoaded || index < 0)
            return
        uiBackend.confSetInstanceString("device_carrier_code", pCarrierEntries[index].value)
        fMonitorChange()
    }
    function fEditField(key, field) {
        if (!pCompLoaded)
            return
        uiBackend.confSetInstanceString(key, field.text.trim())
        fValidate()
        fMonitorChange()
    }

    // Sends the profile to the guest; the answer commits or drops it.
    function fSave() {
        var carrier = uiBackend.confGetInstanceString("device_carrier_code")
        pApplying = true
        fValidate()
        fMonitorChange()
        if (pCustom)
            fCallPlr("setCustomDeviceProfile", [manufacturerField.text.trim(), brandField.text.trim(), modelField.text.trim(), carrier])
        else
            fCallPlr("setDeviceProfile", [uiBackend.confGetInstanceString("device_profile_code"), carrier])
    }

    // ---- what the player calls ----

    function fSetDeviceProfile(replyText) {
        var reply = null
        try {
            reply = JSON.parse(replyText)
        } catch (e) {
            reply = null
        }
        if (!reply || reply.success !== true) {
            fDeviceProfileReceiveFailed()
            return
        }
        pProfiles = fListOf(reply.profiles, "pcode")
        pCarriers = fListOf(reply.carriers, "code")
        pListState = "ready"
        if (!uiBackend.confIsModified())
            fReadConfig()
        else {
            // A change waits to be saved: the lists come in under the
            // current choices, which a new model would otherwise clear.
            var code = pCustom ? "" : fStoredCode()
            var carrier = uiBackend.confGetInstanceString("device_carrier_code")
            pProfileEntries = fEntries(pProfiles, code, false)
            profile.currentIndex = fIndexOf(pProfileEntries, code)
            pCarrierEntries = fEntries(pCarriers, carrier, true)
            carrierBox.currentIndex = fIndexOf(pCarrierEntries, carrier)
        }
    }
    function fListOf(array, codeKey) {
        var out = []
        if (!Array.isArray(array))
            return out
        for (var i = 0; i < array.length; ++i) {
            var e = array[i]
            if (e && typeof e[codeKey] === "string" && e[codeKey].length > 0 && typeof e.name === "string")
                out.push({ "text": e.name, "value": e[codeKey] })
        }
        return out
    }
    function fDeviceProfileReceiveFailed() {
        pListState = "failed"
    }

    // The guest's answer to a saved profile (0: applied).
    function fDeviceProfileSettingChangedClbk(status) {
        if (!pApplying)
            return
        pApplying = false
        if (status === 0) {
            uiBackend.confCommit()
            fShowToast(qsTr("Phone profile changed"))
        } else {
            uiBackend.confDiscard()
            fShowToast(qsTr("Android could not change the phone profile. Please try again."))
        }
        fReadConfig()
        fMonitorChange()
    }

    // The guest's answer to root access comes here; the advanced page asked.
    function fDeviceRootSettingChangedClbk(status) {
        var list = pSettingsWindow && pSettingsWindow.pSettingsItems ? pSettingsWindow.pSettingsItems.pSettingElements : []
        for (var i = 0; i < list.length; ++i) {
            var p = list[i].pComponentObj
            if (p && typeof p.fRootAccessChangedClbk === "function")
                p.fRootAccessChangedClbk(status)
        }
    }

    onSaveClicked: fSave()

    UiSettingsSection {
        pTitle: qsTr("Phone profile")

        Text {
            Layout.fillWidth: true
            text: qsTr("Apps see Android as this phone.")
            wrapMode: Text.WordWrap
            font: UiTheme.fonts.bodySmall
            color: UiTheme.colors.primary30
        }
        RowLayout {
            spacing: 24

            UiRadioButton {
                objectName: "predefinedProfile"
                text: qsTr("Predefined profile")
                checked: !page.pCustom
                onClicked: page.fChooseMode(false)
            }
            UiRadioButton {
                objectName: "customProfile"
                text: qsTr("Custom profile")
                checked: page.pCustom
                onClicked: page.fChooseMode(true)
            }
        }

        ColumnLayout {
            visible: !page.pCustom
            spacing: 6

            UiComboBox {
                id: profile
                objectName: "profile"
                Layout.preferredWidth: 280
                textRole: "text"
                model: page.pProfileEntries
                pPlaceholderText: qsTr("No profiles to choose")
                onActivated: page.fChooseProfile(index)
            }
            RowLayout {
                visible: page.pListState !== "ready"
                spacing: 12

                Text {
                    textFormat: Text.PlainText
                    objectName: "profileListState"
                    text: page.pListState === "loading" ? qsTr("Loading the phone profiles...")
                                                        : qsTr("The phone profiles could not be loaded.")
                    font: UiTheme.fonts.bodySmall
                    color: page.pListState === "loading" ? UiTheme.colors.primary30 : UiTheme.colors.warning
                }
                UiButton {
                    objectName: "retryProfiles"
                    visible: page.pListState === "failed" && page.pInPlayer
                    pSize: UiTheme.buttons.sizes.medium
                    pColor: UiTheme.buttons.colors.tertiary
                    text: qsTr("Retry")
                    onClicked: page.fRequestProfiles()
                }
            }
        }

        GridLayout {
            visible: page.pCustom
            columns: 2
            columnSpacing: 12
            rowSpacing: 8

            Repeater {
                model: [qsTr("Manufacturer"), qsTr("Brand"), qsTr("Model")]

                Text {
                    textFormat: Text.PlainText
                    Layout.row: index
                    Layout.column: 0
                    text: modelData
                    font: UiTheme.fonts.bodyMedium
                    color: UiTheme.colors.primary20
                }
            }
            UiTextField {
                id: manufacturerField
                pInputValidationState: page.pCustom && manufacturerField.text.trim().length === 0 ? UiTextField.Error
                                                                          : UiTextField.Valid
                objectName: "manufacturer"
                Layout.row: 0
                Layout.column: 1
                Layout.preferredWidth: 280
                maximumLength: page.pMaxFieldLength
                placeholderText: qsTr("e.g. Samsung")
                onTextEdited: page.fEditField("device_custom_manufacturer", manufacturerField)
            }
            UiTextField {
                id: brandField
                pInputValidationState: page.pCustom && brandField.text.trim().length === 0 ? UiTextField.Error
                                                                          : UiTextField.Valid
                objectName: "brand"
                Layout.row: 1
                Layout.column: 1
                Layout.preferredWidth: 280
                maximumLength: page.pMaxFieldLength
                placeholderText: qsTr("e.g. samsung")
                onTextEdited: page.fEditField("device_custom_brand", brandField)
            }
            UiTextField {
                id: modelField
                pInputValidationState: page.pCustom && modelField.text.trim().length === 0 ? UiTextField.Error
                                                                          : UiTextField.Valid
                objectName: "model"
                Layout.row: 2
                Layout.column: 1
                Layout.preferredWidth: 280
                maximumLength: page.pMaxFieldLength
                placeholderText: qsTr("e.g. SM-S918B")
                onTextEdited: page.fEditField("device_custom_model", modelField)
            }
        }
    }

    UiSettingsSection {
        pTitle: qsTr("Mobile network")

        UiComboBox {
            id: carrierBox
            objectName: "carrier"
            Layout.preferredWidth: 280
            textRole: "text"
            model: page.pCarrierEntries
            onActivated: page.fChooseCarrier(index)
        }
    }

    Text {
        objectName: "applyingNote"
        visible: page.pApplying
        Layout.fillWidth: true
        text: qsTr("Android is applying the phone profile...")
        wrapMode: Text.WordWrap
        font: UiTheme.fonts.bodySmall
        color: UiTheme.colors.primary30
    }
}
