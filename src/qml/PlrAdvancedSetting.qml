// The player's advanced page: Android Debug Bridge access and root access
// (stored, sent to the guest on saving, put back when the guest refuses),
// the guest's input-debugging overlays (applied at once: the guest keeps
// them, not the configuration), clearing an installed app's data (the
// guest clears it and answers through fOnAppDataCleared) and the
// instance's ABIs.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

UiSettingsPage {
    id: page

    readonly property string pAdbKey: "kbo.enable_adb_access"
    readonly property string pRootKey: "enable_root_access"
    property bool pRootOffered: false
    property string pAbiText: ""
    property int pAdbPort: 0
    // What the last save asked the guest for; null when nothing is awaited.
    property var pAdbRequested: null
    property var pRootRequested: null
    // The installed apps ({package, label}) and the one whose data the guest
    // is clearing now ("" when none).
    property var pApps: []
    property string pClearingPackage: ""
    property string pClearState: ""

    objectName: "advanceSetting"

    function fReadConfig() {
        pRootOffered = fCallPlr("getRootAccessEnabled") === true
        adb.checked = uiBackend.confGetBool(pAdbKey)
        rootToggle.checked = uiBackend.confGetInstanceBool(pRootKey)
        touchPoints.checked = fCallPlr("getShowGuestTouchPoints") === true
        pointerLocation.checked = fCallPlr("getShowGuestPointerLocation") === true
        pAbiText = uiBackend.getAbiList()
        var port = uiBackend.confGetInstanceI32("status.adb_port")
        pAdbPort = port > 0 ? port : uiBackend.confGetInstanceI32("adb_port")
        var apps = fCallPlr("getInstalledApps")
        pApps = apps ? apps : []
    }

    function fAppLabel(pkg) {
        for (var i = 0; i < pApps.length; ++i) {
            if (pApps[i].package === pkg)
                return pApps[i].label
        }
        return pkg
    }

    // Asks first: the app loses its accounts, settings and saved games.
    function fAskClearAppData() {
        var i = appChoice.currentIndex
        if (i < 0 || i >= pApps.length || pClearingPackage.length > 0)
            return
        var pkg = pApps[i].package
        fOpenRestartPrompt({
            "title": qsTr("Clear app data"),
            "pDescription": qsTr("All data of %1 will be deleted: its accounts, settings and saved progress.").arg(pApps[i].label),
            "pFirstText": qsTr("Clear data"),
            "pFirstColor": UiTheme.buttons.colors.danger,
            "pSecondText": qsTr("Cancel")
        }, function() { page.fClearAppData(pkg) }, function() { })
    }

    function fClearAppData(pkg) {
        pClearingPackage = pkg
        pClearState = qsTr("Clearing the data of %1...").arg(fAppLabel(pkg))
        fCallPlr("clearAppData", [pkg])
    }

    // The guest's answer to clearing an app's data (0: cleared).
    function fOnAppDataCleared(status) {
        var label = fAppLabel(pClearingPackage)
        pClearingPackage = ""
        pClearState = status === 0 ? qsTr("The data of %1 was cleared.").arg(label)
                                   : qsTr("The data of %1 could not be cleared. Please try again.").arg(label)
        fShowToast(pClearState)
    }

    function fSetAdb(on) {
        if (!pCompLoaded)
            return
        uiBackend.confSetBool(pAdbKey, on)
        fMonitorChange()
    }
    function fSetRoot(on) {
        if (!pCompLoaded)
            return
        uiBackend.confSetInstanceBool(pRootKey, on)
        fMonitorChange()
    }

    // The guest shows both overlays itself; they apply at once.
    function fSetInputDebugging() {
        if (pCompLoaded)
            fCallPlr("setEnableInputDebugging", [touchPoints.checked, pointerLocation.checked])
    }

    // Stores the page's values and asks the guest for what changed; a
    // refusal arrives later through the callbacks below.
    function fSave() {
        var adbChanged = uiBackend.confIsPropModified(pAdbKey)
        var rootChanged = uiBackend.confIsInstancePropModified(pRootKey)
        var adbOn = uiBackend.confGetBool(pAdbKey)
        var rootOn = uiBackend.confGetInstanceBool(pRootKey)
        uiBackend.confCommit()
        if (adbChanged) {
            pAdbRequested = adbOn
            fCallPlr("enableAdbAccess", [adbOn])
        }
        if (rootChanged) {
            pRootRequested = rootOn
            fCallPlr("setEnableRootAccess", [rootOn])
        }
        fReadConfig()
        fSaved()
    }

    // A refused request puts the stored value back. It is committed at once
    // unless the person is editing meanwhile: then it joins their changes.
    function fRevert(requested, store) {
        if (requested === null)
            return
        var editing = uiBackend.confIsModified()
        store(!requested)
        if (!editing)
            uiBackend.confCommit()
        fReadConfig()
        fMonitorChange()
    }

    // The guest's answer to the ADB request (0: applied).
    function fAdvanceSettingChangedClbk(status) {
        var requested = pAdbRequested
        pAdbRequested = null
        if (status === 0 || requested === null)
            return
        fRevert(requested, function(on) { uiBackend.confSetBool(pAdbKey, on) })
        fShowToast(qsTr("Android Debug Bridge could not be changed. Please try again."))
    }

    // The guest's answer to the root request, passed on by the phone page.
    function fRootAccessChangedClbk(status) {
        var requested = pRootRequested
        pRootRequested = null
        if (status === 0 || requested === null)
            return
        fRevert(requested, function(on) { uiBackend.confSetInstanceBool(pRootKey, on) })
        fShowToast(qsTr("Root access could not be changed. Please try again."))
    }

    onSaveClicked: fSave()

    UiSettingsSection {
        pTitle: qsTr("Android Debug Bridge (ADB)")

        UiToggleButton {
            id: adb
            objectName: "adbAccess"
            text: qsTr("Enable Android Debug Bridge")
            onToggled: page.fSetAdb(checked)
        }
        Text {
            textFormat: Text.PlainText
            objectName: "adbAddress"
            Layout.fillWidth: true
            text: qsTr("Connect to 127.0.0.1:%1 to debug apps from your computer.").arg(page.pAdbPort)
            wrapMode: Text.WordWrap
            font: UiTheme.fonts.bodySmall
            color: UiTheme.colors.primary30
        }
    }

    UiSettingsSection {
        objectName: "rootSection"
        visible: page.pRootOffered
        pTitle: qsTr("Root access")

        UiToggleButton {
            id: rootToggle
            objectName: "rootAccess"
            text: qsTr("Enable root access")
            onToggled: page.fSetRoot(checked)
        }
        Text {
            Layout.fillWidth: true
            text: qsTr("Apps with root access can change Android itself. Some games refuse to run on a rooted device.")
            wrapMode: Text.WordWrap
            font: UiTheme.fonts.bodySmall
            color: UiTheme.colors.warning
        }
    }

    UiSettingsSection {
        objectName: "inputDebuggingSection"
        visible: page.pInPlayer
        pTitle: qsTr("Input debugging")

        UiToggleButton {
            id: touchPoints
            objectName: "touchPoints"
            text: qsTr("Show touch points")
            onToggled: page.fSetInputDebugging()
        }
        UiToggleButton {
            id: pointerLocation
            objectName: "pointerLocation"
            text: qsTr("Show pointer location")
            onToggled: page.fSetInputDebugging()
        }
        Text {
            Layout.fillWidth: true
            text: qsTr("Android draws these over the screen. They apply at once.")
            wrapMode: Text.WordWrap
            font: UiTheme.fonts.bodySmall
            color: UiTheme.colors.primary30
        }
    }

    UiSettingsSection {
        objectName: "clearAppDataSection"
        visible: page.pInPlayer
        pTitle: qsTr("Clear app data")

        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            UiComboBox {
                id: appChoice
                objectName: "clearAppDataApp"
                Layout.preferredWidth: 240
                enabled: page.pApps.length > 0 && page.pClearingPackage.length === 0
                textRole: "label"
                model: page.pApps
            }
            UiButton {
                objectName: "clearAppData"
                pSize: UiTheme.buttons.sizes.medium
                pColor: UiTheme.buttons.colors.tertiary
                enabled: appChoice.enabled && appChoice.currentIndex >= 0
                text: qsTr("Clear data")
                onClicked: page.fAskClearAppData()
            }
        }
        Text {
            textFormat: Text.PlainText
            objectName: "clearAppDataState"
            Layout.fillWidth: true
            text: page.pClearState.length > 0 ? page.pClearState
                : page.pApps.length > 0 ? qsTr("Deletes everything the app stored, as if it were just installed.")
                                        : qsTr("No apps are installed.")
            wrapMode: Text.WordWrap
            font: UiTheme.fonts.bodySmall
            color: UiTheme.colors.primary30
        }
    }

    UiSettingsSection {
        pTitle: qsTr("Supported ABIs")
        pHelpArticle: "ABI_Help"

        Text {
            textFormat: Text.PlainText
            objectName: "abiList"
            Layout.fillWidth: true
            // The installer records them with the instance.
            text: page.pAbiText.length > 0 ? qsTranslate("QObject", page.pAbiText)
                                           : qsTr("Not recorded for this instance")
            wrapMode: Text.WordWrap
            font: UiTheme.fonts.bodyMedium
            color: UiTheme.colors.primary20
        }
    }
}
