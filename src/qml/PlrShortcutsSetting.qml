// The player's shortcuts page: every keyboard and mouse shortcut in its
// group, shown as the player names its keys. Clicking a shortcut's field
// captures the next combination (the player's matcher records it while
// this page is the window's current one); Esc leaves the field unchanged;
// a combination used twice keeps Save off. Saving commits and rebuilds the
// player's table; "Restore defaults" puts every shortcut back.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import UiToolTipControl 1.0

UiSettingsPage {
    id: page

    readonly property string pPrefix: "kbo.shortcut."
    readonly property var pGroups: [
        { "title": qsTr("Window"), "items": [
            { "key": "toggle_fullscreen", "label": qsTr("Full screen") },
            { "key": "boss_key", "label": qsTr("Hide or show the player") },
            { "key": "open_settings", "label": qsTr("Settings") },
            { "key": "toggle_mouse_cursor_lock", "label": qsTr("Lock or free the mouse cursor") },
            { "key": "rotate", "label": qsTr("Rotate") },
            { "key": "shake", "label": qsTr("Shake") },
            { "key": "trim_memory", "label": qsTr("Free memory") },
            { "key": "toggle_eco_mode", "label": qsTr("Eco mode") },
            { "key": "airplane_mode", "label": qsTr("Airplane mode") },
            { "key": "install_apk", "label": qsTr("Install APK") },
            { "key": "open_location_provider", "label": qsTr("Set location") },
            { "key": "screen_translate", "label": qsTr("Translate the screen") },
            { "key": "open_mim", "label": qsTr("Instance manager") }
        ] },
        { "title": qsTr("Media"), "items": [
            { "key": "take_screenshot", "label": qsTr("Take a screenshot") },
            { "key": "record_screen", "label": qsTr("Record the screen") },
            { "key": "record_moment", "label": qsTr("Save a moment") },
            { "key": "open_media_folder", "label": qsTr("Media folder") }
        ] },
        { "title": qsTr("Android"), "items": [
            { "key": "go_back", "label": qsTr("Back") },
            { "key": "go_home", "label": qsTr("Home") },
            { "key": "open_recent_apps", "label": qsTr("Recent apps") },
            { "key": "increase_volume", "label": qsTr("Volume up") },
            { "key": "decrease_volume", "label": qsTr("Volume down") },
            { "key": "mute_unmute", "label": qsTr("Mute or unmute") }
        ] },
        { "title": qsTr("Game controls"), "items": [
            { "key": "enable_disable_game_controls", "label": qsTr("Turn game controls on or off") },
            { "key": "show_hide_on_screen_controls", "label": qsTr("Show or hide the on-screen controls") },
            { "key": "open_controls_editor", "label": qsTr("Controls editor") }
        ] },
        { "title": qsTr("Macros and sync"), "items": [
            { "key": "open_macro_recorder", "label": qsTr("Macro recorder") },
            { "key": "pause_play_macros", "label": qsTr("Pause or resume macros") },
            { "key": "open_sync_operations", "label": qsTr("Instance sync") },
            { "key": "play_pause_sync_operations", "label": qsTr("Pause or resume sync") }
        ] }
    ]
    // Per shortcut name: its stored combination, its display text and the
    // label of another shortcut with the same combination ("" when none).
    property var pCombos: ({})
    property var pDisplay: ({})
    property var pClash: ({})

    // The name the player looks the page up by when the language changes.
    objectName: "shortcutSettings"

    function fAllItems() {
        var out = []
        for (var g = 0; g < pGroups.length; ++g)
            out = out.concat(pGroups[g].items)
        return out
    }

    function fReadConfig() {
        var combos = {}
        var items = fAllItems()
        for (var i = 0; i < items.length; ++i)
            combos[items[i].key] = uiBackend.confGetString(pPrefix + items[i].key)
        pCombos = combos
        fUpdateDisplay()
    }

    // The player's display text of each combination; two shortcuts whose
    // texts are equal clash (the player would run only the first).
    function fUpdateDisplay() {
        var display = {}
        var owner = {}
        var clash = {}
        var items = fAllItems()
        var valid = true
        for (var i = 0; i < items.length; ++i) {
            var key = items[i].key
            var text = fCallPlr("getDisplayComboFromNameCombo", [pCombos[key]])
            display[key] = text === undefined ? pCombos[key] : text
            clash[key] = ""
            if (display[key].length === 0)
                continue
            if (owner[display[key]] !== undefined) {
                clash[key] = owner[display[key]].label
                clash[owner[display[key]].key] = items[i].label
                valid = false
            } else {
                owner[display[key]] = items[i]
            }
        }
        pDisplay = display
        pClash = clash
        pInputsValid = valid
    }

    // The language changed: the labels (pGroups) follow the engine's
    // retranslation; the key texts and the clash notes are made again in
    // the new language.
    function fReloadShortcutsForTranslations() {
        fUpdateDisplay()
    }

    function fSetShortcut(key, combo) {
        uiBackend.confSetString(pPrefix + key, combo)
        var combos = pCombos
        combos[key] = combo
        pCombos = combos
        fUpdateDisplay()
        fMonitorChange()
    }

    // The combination the player captured; false while only modifiers are
    // down (the player then has none yet).
    function fCapture(key) {
        var combo = fCallPlr("getShortcutCombo")
        if (combo === undefined || combo.length === 0)
            return false
        fSetShortcut(key, combo)
        return true
    }

    function fRestoreDefaults() {
        var keys = []
        var items = fAllItems()
        for (var i = 0; i < items.length; ++i)
            keys.push(pPrefix + items[i].key)
        fCallPlr("revertDefaultShortcuts", [keys])
        fReadConfig()
        fMonitorChange()
        fShowToast(qsTr("Default shortcuts restored"))
    }

    function fAskRestoreDefaults() {
        fOpenRestartPrompt({
            "title": qsTr("Restore default shortcuts"),
            "pDescription": qsTr("Every shortcut gets its default keys back, and unsaved changes are dropped."),
            "pFirstText": qsTr("Restore defaults"),
            "pSecondText": qsTr("Cancel")
        }, function() { page.fRestoreDefaults() }, function() { })
    }

    function fSave() {
        uiBackend.confCommit()
        fCallPlr("updateShortcutList")
        fReadConfig()
        fSaved()
    }

    onSaveClicked: fSave()

    RowLayout {
        Layout.fillWidth: true
        spacing: 12

        Text {
            Layout.fillWidth: true
            text: qsTr("Click a shortcut, then press the keys or the mouse button to use.")
            wrapMode: Text.WordWrap
            font: UiTheme.fonts.bodySmall
            color: UiTheme.colors.primary30
        }
        UiButton {
            objectName: "restoreDefaults"
            visible: page.pInPlayer
            pSize: UiTheme.buttons.sizes.medium
            pColor: UiTheme.buttons.colors.tertiary
            text: qsTr("Restore defaults")
            onClicked: page.fAskRestoreDefaults()
        }
    }

    Repeater {
        model: page.pGroups

        UiSettingsSection {
            pTitle: modelData.title

            Repeater {
                model: modelData.items

                RowLayout {
                    readonly property string pKey: modelData.key
                    readonly property string pClashWith: page.pClash[pKey] || ""

                    Layout.fillWidth: true
                    spacing: 8

                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: modelData.label
                        elide: Text.ElideRight
                        font: UiTheme.fonts.bodyMedium
                        color: UiTheme.colors.primary20
                    }
                    Text {
                        textFormat: Text.PlainText
                        visible: parent.pClashWith.length > 0
                        text: qsTr("Also: %1").arg(parent.pClashWith)
                        elide: Text.ElideRight
                        Layout.maximumWidth: 140
                        font: UiTheme.fonts.bodySmall
                        color: UiTheme.colors.dangerNormal
                    }
                    Rectangle {
                        id: field
                        objectName: "shortcut_" + parent.pKey
                        readonly property string pKey: parent.pKey
                        readonly property string pText: page.pDisplay[pKey] || ""
                        readonly property bool pClashing: parent.pClashWith.length > 0

                        Layout.preferredWidth: 200
                        Layout.preferredHeight: 32
                        radius: 6
                        color: activeFocus ? UiTheme.colors.primary90 : UiTheme.colors.primary80
                        border.width: 1
                        border.color: pClashing ? UiTheme.colors.dangerNormal
                                                : activeFocus ? UiTheme.colors.accentNormal : UiTheme.colors.primary50

                        Text {
                            textFormat: Text.PlainText
                            anchors.fill: parent
                            anchors.leftMargin: 10
                            anchors.rightMargin: 10
                            verticalAlignment: Text.AlignVCenter
                            elide: Text.ElideRight
                            text: field.activeFocus ? qsTr("Press keys...")
                                                    : field.pText.length > 0 ? field.pText : qsTr("Not set")
                            font: UiTheme.fonts.bodyMedium
                            color: field.activeFocus || field.pText.length === 0 ? UiTheme.colors.primary30
                                                                                 : UiTheme.colors.primary10
                        }

                        // Every key typed here is the shortcut's, none the
                        // window's (Esc ends the capture, not the window).
                        Keys.onShortcutOverride: event.accepted = true
                        Keys.onPressed: {
                            event.accepted = true
                            if (event.key === Qt.Key_Escape && event.modifiers === Qt.NoModifier)
                                field.focus = false
                            else if (page.fCapture(field.pKey))
                                field.focus = false
                        }

                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            acceptedButtons: Qt.LeftButton | Qt.MiddleButton | Qt.BackButton | Qt.ForwardButton
                            onPressed: {
                                if (mouse.button === Qt.LeftButton)
                                    field.forceActiveFocus()
                                else if (field.activeFocus && page.fCapture(field.pKey))
                                    field.focus = false
                            }
                        }
                    }
                    UiImageButton {
                        objectName: "clear_" + parent.pKey
                        asset: "Delete"
                        pImageWidth: 16
                        pImageHeight: 16
                        enabled: field.pText.length > 0
                        opacity: enabled ? 1 : 0.4
                        UiToolTip.text: qsTr("Remove shortcut")
                        onClicked: page.fSetShortcut(field.pKey, "")
                    }
                }
            }
        }
    }
}
