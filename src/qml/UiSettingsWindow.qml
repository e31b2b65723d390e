// The settings window: one tab button and one page per element of
// pSettingsItems, every page loaded when the window is built. The window
// knows nothing of its pages beyond the optional functions a page may
// define (fOnQmlLoaded, fDiscardChanges, fIsAnyAppSettingsChanged,
// fClearChangedSettingsOfApp and the broadcasts below); native code finds a
// page through its element's pComponentObj.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15
import UiQuickWindow 1.0
import UiDialogWindow 1.0
import SettingElementModelList 1.0
import UiWindowMask 1.0

UiQuickWindow {
    id: root

    property SettingElementModelList pSettingsItems: null
    property int pCurrentTabIndex: 0
    property int pNewTabIndex: 0
    property string pParentWindow: ""
    readonly property string pShortcutsId: "shortcuts"
    readonly property string pGameSettingsId: "gameSettings"
    readonly property real pShadowThickness: shadow.shadowThickness
    // kbo.enable_gamepad_detection when the window was made.
    property bool pGamepadDetectionEnabled: false

    readonly property bool pHasUiBackend: typeof uiBackend !== "undefined" && uiBackend !== null
    readonly property bool pFromPlayer: pParentWindow === "plr" && typeof plrBackend !== "undefined"
        && plrBackend !== null
    readonly property var pElements: pSettingsItems ? pSettingsItems.pSettingElements : []
    readonly property real pHeaderHeight: 64
    readonly property real pPageSpacing: 8
    // The prompt open now (a discard question), if any.
    property QtObject pPrompt: null

    // A page asks its owner to show the restart loading screen.
    signal showRestartLoader()
    // On closing: gamepad detection was switched on during this visit.
    signal gamepadDetectionEnabled()

    objectName: "settingsWindow"
    title: qsTr("Settings")
    flags: Qt.Dialog | Qt.FramelessWindowHint
    modality: Qt.ApplicationModal
    color: windowMask.pTranslucent ? "transparent" : UiTheme.colors.primary100
    width: 180 + 24 + 548 + 2 * 24 + 2 * pShadowThickness
    height: 680 + 2 * pShadowThickness

    // ---- called by the pages and by native code ----------------------------------

    // A tab was clicked: switch, or first ask whether to drop pending changes.
    function fChangeSelectedSetting(newIndex) {
        pNewTabIndex = newIndex
        if (fHasPendingChanges())
            fOpenDiscardPrompt(false)
        else
            fSwitchSettingPanel()
    }

    // Shows the page asked for last (pNewTabIndex).
    function fSwitchSettingPanel() {
        if (pCurrentTabIndex === pNewTabIndex)
            return
        pCurrentTabIndex = pNewTabIndex
        fTellShortcutsEditing(fCurrentElementId() === pShortcutsId)
    }

    function fShowToast(message) {
        toast.fShow(message)
    }

    function fPreferenceSettingChangedClbk(status) {
        fBroadcast("fPreferenceSettingChangedClbk", [status])
    }
    function fAdvanceSettingChangedClbk(status) {
        fBroadcast("fAdvanceSettingChangedClbk", [status])
    }
    function fRefreshAudioSettingModels(refreshOutputModel) {
        fBroadcast("fRefreshAudioSettingModels", [refreshOutputModel])
    }
    function fReloadSettingComboboxes() {
        fBroadcast("fReloadComboboxes", [])
    }

    // ---- the window's own --------------------------------------------------------

    // Calls the function on every loaded page that defines it; a page that
    // did not load is skipped, so later pages still get the call.
    function fBroadcast(name, args) {
        for (var i = 0; i < pElements.length; ++i) {
            var page = pElements[i] ? pElements[i].pComponentObj : null
            if (page && typeof page[name] === "function")
                page[name].apply(page, args)
        }
    }

    function fCurrentElement() {
        return pCurrentTabIndex >= 0 && pCurrentTabIndex < pElements.length ? pElements[pCurrentTabIndex] : null
    }
    function fCurrentElementId() {
        var e = fCurrentElement()
        return e ? e.pButtonId : ""
    }
    // The game-settings page, when it is the current one and has loaded.
    function fCurrentGamePage() {
        var e = fCurrentElement()
        return e && e.pButtonId === pGameSettingsId ? e.pComponentObj : null
    }

    function fHasPendingChanges() {
        if (pHasUiBackend && uiBackend.confIsModified())
            return true
        var game = fCurrentGamePage()
        return game !== null && typeof game.fIsAnyAppSettingsChanged === "function"
            && game.fIsAnyAppSettingsChanged() === true
    }

    function fTellShortcutsEditing(on) {
        if (pFromPlayer && typeof plrBackend.shortcutsEditingMode === "function")
            plrBackend.shortcutsEditingMode(on)
    }

    // forClose: the question comes from closing the window, not from a tab.
    function fOpenDiscardPrompt(forClose) {
        if (pPrompt)
            return
        pPrompt = keepChildWindow(discardPrompt.createObject(null, { "transientParent": root, "pForClose": forClose }))
        pPrompt.show()
    }

    function fDiscardAndLeaveTab() {
        var e = fCurrentElement()
        var page = e ? e.pComponentObj : null
        if (page && typeof page.fDiscardChanges === "function")
            page.fDiscardChanges()
        fSwitchSettingPanel()
    }

    function fDiscardAndClose() {
        if (pHasUiBackend)
            uiBackend.confDiscard()
        var game = fCurrentGamePage()
        if (game && typeof game.fClearChangedSettingsOfApp === "function")
            game.fClearChangedSettingsOfApp()
        // After the prompt has closed: a window does not close while a
        // modal dialog blocks it.
        Qt.callLater(function() { root.close() })
    }

    function fCheckGamepadDetection() {
        if (!pGamepadDetectionEnabled && pHasUiBackend && uiBackend.confGetBool("kbo.enable_gamepad_detection"))
            gamepadDetectionEnabled()
    }

    function fReset() {
        fTellShortcutsEditing(false)
        if (pParentWindow !== "plr")
            return
        if (pFromPlayer && typeof plrBackend.clearSettingsWindowObject === "function")
            plrBackend.clearSettingsWindowObject()
    }

    Component.onCompleted: {
        if (pHasUiBackend)
            pGamepadDetectionEnabled = uiBackend.confGetBool("kbo.enable_gamepad_detection")
        if (pParentWindow !== "plr")
            return
        if (pFromPlayer && typeof plrBackend.setSettingsWindowObject === "function")
            plrBackend.setSettingsWindowObject()
    }
    // The player's shortcuts are off while its settings are open.
    pHoldsShortcuts: pParentWindow === "plr"

    // Esc closes the window as its close button does (asking first about
    // changes not saved).
    Shortcut {
        sequence: "Esc"
        context: Qt.WindowShortcut
        onActivated: root.close()
    }
    onClosing: {
        if (fHasPendingChanges()) {
            close.accepted = false
            fOpenDiscardPrompt(true)
        } else {
            toast.opacity = 0
            fReset()
            if (pOwnership === 1)
                Qt.callLater(function() { root.destroy() })
        }
        fCheckGamepadDetection()
    }

    Component {
        id: discardPrompt

        UiSettingsPrompt {
            property bool pForClose: false

            pDialogType: UiDialogWindow.SimpleNarrow
            title: qsTr("Discard Changes")
            pDescription: qsTr("Are you sure you want to discard changes and leave this tab?")
            pFirstText: qsTr("Discard Changes")
            pFirstColor: UiTheme.buttons.colors.danger
            pSecondText: qsTr("No")
            onFirstClicked: pForClose ? root.fDiscardAndClose() : root.fDiscardAndLeaveTab()
            onClosed: root.pPrompt = null
        }
    }

    UiShadowContainer {
        id: shadow
        glowRadius: 5
        cornerRadius: 10

        Rectangle {
            anchors.fill: parent
            color: UiTheme.colors.primary80
            border.color: UiTheme.colors.primary60
            border.width: 1
            radius: 10

            MouseArea {
                // Dragging the header moves the frameless window.
                anchors.left: parent.left
                anchors.right: parent.right
                height: root.pHeaderHeight
                property point pPressed
                onPressed: pPressed = Qt.point(mouse.x, mouse.y)
                onPositionChanged: {
                    root.x += mouse.x - pPressed.x
                    root.y += mouse.y - pPressed.y
                }
            }

            Text {
                textFormat: Text.PlainText
                objectName: "settingsTitle"
                x: 24
                height: root.pHeaderHeight
                verticalAlignment: Text.AlignVCenter
                text: root.title
                font: UiTheme.fonts.titleExtraLarge
                color: UiTheme.colors.primary10
            }

            UiImageButton {
                objectName: "settingsClose"
                readonly property real pMargin: Math.min(0.06 * root.height, 56) / 2
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.rightMargin: pMargin + 8
                anchors.topMargin: (root.pHeaderHeight - height) / 2
                asset: "CloseIcon"
                pImageWidth: 16
                pImageHeight: 16
                onClicked: root.close()
            }

            RowLayout {
                anchors.fill: parent
                anchors.topMargin: root.pHeaderHeight
                anchors.leftMargin: 16
                anchors.rightMargin: 24
                anchors.bottomMargin: 24
                spacing: 24

                Column {
                    objectName: "settingsTabs"
                    Layout.preferredWidth: 180
                    Layout.alignment: Qt.AlignTop
                    spacing: 2

                    Repeater {
                        model: root.pElements

                        UiSettingsButton {
                            width: 180
                            text: modelData.pButtonText
                            visible: modelData.pIsVisible
                            height: visible ? implicitHeight : 0
                            pSelected: index === root.pCurrentTabIndex
                            pShowRedDot: modelData.pShowRedDot
                            onClicked: root.fChangeSelectedSetting(index)
                        }
                    }
                }

                StackLayout {
                    objectName: "settingsPages"
                    Layout.preferredWidth: 548
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.alignment: Qt.AlignTop
                    currentIndex: root.pCurrentTabIndex

                    Repeater {
                        model: root.pElements

                        Loader {
                            id: pageLoader
                            objectName: "settingsPage"
                            onLoaded: {
                                modelData.pComponentObj = item
                                if (typeof item.fOnQmlLoaded === "function")
                                    item.fOnQmlLoaded()
                            }
                            Component.onCompleted: {
                                if (modelData.pQmlSource.length === 0)
                                    return
                                if (modelData.pComponentArgs === null || modelData.pComponentArgs === undefined)
                                    setSource(modelData.pQmlSource)
                                else
                                    setSource(modelData.pQmlSource, modelData.pComponentArgs)
                            }
                        }
                    }
                }
            }

            UiToast {
                id: toast
                objectName: "settingsToast"
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 72
                pShowCross: false
            }
        }
    }

    UiWindowMask {
        id: windowMask
        pTarget: shadow.pContent
        pRadius: shadow.cornerRadius
    }
}
