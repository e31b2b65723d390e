// The frame of a settings page and what the framework's pages share: the
// sections in a scroll view above the "Save changes" button, the page
// members the settings window knows (pCompLoaded, pEnableSave,
// pParentWindow, fMonitorChange), the player's invokables called only where
// the player offers them, the restart prompt and the window's toast.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15
import UiDialogWindow 1.0

Item {
    id: page

    property bool pCompLoaded: false
    property bool pEnableSave: false
    // Only a page that saves something (it has an fSave) shows "Save
    // changes"; About and User data have nothing to save.
    property bool pHasSave: typeof page.fSave === "function"
    property string pParentWindow: ""
    // The page's own inputs are valid (no error bubble open).
    property bool pInputsValid: true
    readonly property bool pInPlayer: pParentWindow === "plr"
    readonly property bool pHasUiBackend: typeof uiBackend !== "undefined" && uiBackend !== null
    readonly property string pProductName: pHasUiBackend ? uiBackend.productName : ""
    // The settings window the page is shown in.
    readonly property var pSettingsWindow: Window.window
    // The prompt open now, if any.
    property var pPrompt: null
    default property alias pSections: sections.data

    signal saveClicked()

    implicitWidth: 548
    implicitHeight: 480

    // Reads the configuration into the controls; each page has its own.
    function fReadConfig() {
    }

    // Drops the unsaved changes, shows the stored values again and goes on
    // to the tab asked for.
    function fDiscardChanges() {
        if (pHasUiBackend)
            uiBackend.confDiscard()
        page.fReadConfig()
        fMonitorChange()
        fSwitchSettingPanel()
    }

    function fOnQmlLoaded() {
        if (pCompLoaded || !pHasUiBackend)
            return
        page.fReadConfig()
        pCompLoaded = true
        fMonitorChange()
    }

    function fMonitorChange() {
        pEnableSave = pCompLoaded && pInputsValid && pHasUiBackend && uiBackend.confIsModified()
    }

    // The player's invokable of that name; null outside the player or where
    // the player does not offer it.
    function fPlr(name) {
        if (!pInPlayer || typeof plrBackend === "undefined" || !plrBackend)
            return null
        return typeof plrBackend[name] === "function" ? plrBackend[name] : null
    }
    function fCallPlr(name, args) {
        var f = fPlr(name)
        return f ? f.apply(plrBackend, args || []) : undefined
    }

    function fShowToast(message) {
        if (pSettingsWindow && typeof pSettingsWindow.fShowToast === "function")
            pSettingsWindow.fShowToast(message)
    }
    function fSwitchSettingPanel() {
        if (pSettingsWindow && typeof pSettingsWindow.fSwitchSettingPanel === "function")
            pSettingsWindow.fSwitchSettingPanel()
    }
    function fCloseSettingsWindow() {
        if (pSettingsWindow)
            pSettingsWindow.close()
    }

    // "Changes saved" after a commit that needs no restart.
    function fSaved() {
        fMonitorChange()
        fShowToast(qsTr("Changes saved"))
    }

    // The restart prompt: props set on it (title, notice, texts), then what
    // its first button, its second button and its close button do. By default
    // the first restarts at once and the second discards the page's changes.
    function fOpenRestartPrompt(props, onFirst, onSecond, onClose) {
        if (pPrompt)
            pPrompt.close()
        var all = { "transientParent": pSettingsWindow }
        for (var k in props)
            all[k] = props[k]
        var p = restartPrompt.createObject(null, all)
        p.firstClicked.connect(onFirst ? onFirst : function() { page.fRestartNow(null, null) })
        p.secondClicked.connect(onSecond ? onSecond : function() { page.fDiscardChanges() })
        if (onClose)
            p.closeClicked.connect(onClose)
        p.closed.connect(function() { page.pPrompt = null })
        pPrompt = p
        p.show()
    }

    // Hides the settings window, asks for the restart loading screen,
    // commits (with the page's steps before and after) and restarts the
    // player.
    function fRestartNow(beforeCommit, afterCommit) {
        if (pSettingsWindow) {
            pSettingsWindow.hide()
            if (typeof pSettingsWindow.showRestartLoader === "function")
                pSettingsWindow.showRestartLoader()
        }
        if (beforeCommit)
            beforeCommit()
        uiBackend.confCommit()
        if (afterCommit)
            afterCommit()
        fCallPlr("restartPlayer")
    }

    Component {
        id: restartPrompt

        UiSettingsPrompt {
            pDialogType: UiDialogWindow.Simple
            title: qsTr("Restart %1").arg(page.pProductName)
            pDescription: qsTr("Some of the changes need %1 to restart. Do you want to restart now?")
                .arg(page.pProductName)
            pFirstText: qsTr("Restart Now")
            pSecondText: qsTr("Discard Changes")
        }
    }

    UiScrollView {
        id: scroll
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: page.pHasSave ? footer.top : parent.bottom
        anchors.bottomMargin: 8
        contentWidth: availableWidth
        clip: true
        // A page taller than the window says so.
        pAlwaysShowScrollBar: true

        ColumnLayout {
            id: sections
            width: scroll.availableWidth - 12
            spacing: 24
        }
    }

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: footer.top
        height: 1
        color: UiTheme.colors.primary60
        visible: page.pHasSave
    }

    Item {
        id: footer
        visible: page.pHasSave
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 56

        UiButton {
            objectName: "saveButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Save changes")
            enabled: page.pEnableSave
            onClicked: page.saveClicked()
        }
    }
}
