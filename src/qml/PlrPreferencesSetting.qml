// The player's preferences page: the language (Android's and the player's:
// the guest applies it and confirms, the player then loads its
// translations), the sign-in prompt when a game starts, the tap sound, the
// Discord status, the media folder (where screenshots go), Android's access
// to the Documents and Pictures folders, and the product services' push
// notifications. Saving stores the page's values, then asks the player to
// apply each one that changed; a language the guest refuses is put back.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import UiFolderDialog 1.0

UiSettingsPage {
    id: page

    readonly property string pLocaleKey: "kbo.locale"
    readonly property string pSignInKey: "kbo.enable_sigin_gamelaunch"
    readonly property string pTapSoundKey: "android_sound_while_tapping"
    readonly property string pDiscordKey: "kbo.enable_discord_integration"
    readonly property string pEscFullScreenKey: "kbo.enable_esc_fullscreen"
    readonly property string pEscCursorKey: "kbo.enable_esc_mousecursor"
    readonly property string pDesktopNotificationsKey: "enable_notifications"
    readonly property string pMediaFolderKey: "kbo.media_folder"
    readonly property string pBannerAdsKey: "kbo.enable_programmatic_ads"
    // The language of an empty "kbo.locale".
    readonly property string pDefaultLocale: "en-US"
    // Each language in its own words.
    readonly property var pLanguages: [
        { "text": "English", "value": "en-US" },
        { "text": "Deutsch", "value": "de-DE" },
        { "text": "Español", "value": "es-ES" },
        { "text": "Français", "value": "fr-FR" },
        { "text": "Italiano", "value": "it-IT" },
        { "text": "Nederlands", "value": "nl-NL" },
        { "text": "Polski", "value": "pl-PL" },
        { "text": "Português (Brasil)", "value": "pt-BR" },
        { "text": "Türkçe", "value": "tr-TR" },
        { "text": "Русский", "value": "ru-RU" },
        { "text": "العربية", "value": "ar-SA" },
        { "text": "ไทย", "value": "th-TH" },
        { "text": "Tiếng Việt", "value": "vi-VN" },
        { "text": "Bahasa Indonesia", "value": "id-ID" },
        { "text": "日本語", "value": "ja-JP" },
        { "text": "한국어", "value": "ko-KR" },
        { "text": "简体中文", "value": "zh-CN" },
        { "text": "繁體中文", "value": "zh-TW" }
    ]
    // The stored language (committed, empty for the default), which a
    // change replaces.
    property string pSavedLocale: ""
    // The language change awaiting the guest's answer ({ old, new }), or null.
    property var pLocaleRequest: null
    // The media folder shown (pending or stored, else the player's default).
    property string pMediaFolder: ""
    // Why the folder picked last was refused; empty when it was taken.
    property string pFolderError: ""
    readonly property bool pPushRowsVisible: pInPlayer && typeof plrBackend !== "undefined" && plrBackend !== null
        && plrBackend.pPushNotificationSettingVisible === true

    objectName: "preferencesSetting"

    function fLocaleIndex(locale) {
        for (var i = 0; i < pLanguages.length; ++i)
            if (pLanguages[i].value === locale)
                return i
        return -1
    }
    function fStoredLocale() {
        var locale = uiBackend.confGetString(pLocaleKey)
        return locale.length > 0 ? locale : pDefaultLocale
    }

    function fReadConfig() {
        if (!uiBackend.confIsPropModified(pLocaleKey))
            pSavedLocale = uiBackend.confGetString(pLocaleKey)
        language.currentIndex = fLocaleIndex(fStoredLocale())
        signIn.checked = uiBackend.confGetBool(pSignInKey)
        tapSound.checked = uiBackend.confGetInstanceBool(pTapSoundKey)
        discord.checked = uiBackend.confGetBool(pDiscordKey)
        escFullScreen.checked = uiBackend.confGetBool(pEscFullScreenKey)
        escCursor.checked = uiBackend.confGetBool(pEscCursorKey)
        desktopNotifications.checked = uiBackend.confGetInstanceBool(pDesktopNotificationsKey)
        bannerAds.checked = uiBackend.confGetBool(pBannerAdsKey)
        fReadMediaFolder()
        folderAccess.checked = fCallPlr("canAccessWindowsFolder") === true
        pFolderError = ""
    }
    function fReadMediaFolder() {
        var folder = uiBackend.confGetString(pMediaFolderKey)
        if (folder.length === 0) {
            var byDefault = fCallPlr("getMediaFolder")
            folder = typeof byDefault === "string" ? byDefault : ""
        }
        pMediaFolder = folder
    }
    // A folder picked in the dialog: taken (pending) when Android's files
    // can be written there and it is none of the product's own folders.
    function fChooseMediaFolder(folder) {
        if (!pCompLoaded || folder.length === 0)
            return
        if (fCallPlr("isDirWritable", [folder]) !== true) {
            pFolderError = qsTr("You can't save files in this folder. Choose another one.")
            return
        }
        if (fCallPlr("isDirInInstallationFolder", [folder]) === true) {
            pFolderError = qsTr("This folder belongs to %1. Choose another one.").arg(pProductName)
            return
        }
        pFolderError = ""
        uiBackend.confSetString(pMediaFolderKey, folder)
        fReadMediaFolder()
        fMonitorChange()
    }
    // The player changes the shared-folder list as a pending change, which
    // saving commits and leaving the page discards.
    function fSetFolderAccess(on) {
        if (!pCompLoaded)
            return
        fCallPlr("setAccessWindowsFolder", [on])
        fMonitorChange()
    }
    function fManageNotifications() {
        if (fCallPlr("runKestraBoxServicesNotificationManager") !== true)
            fShowToast(qsTr("The notification settings could not be opened."))
    }

    function fChooseLanguage(index) {
        if (!pCompLoaded || index < 0)
            return
        uiBackend.confSetString(pLocaleKey, pLanguages[index].value)
        fMonitorChange()
    }
    function fSetFlag(key, instance, on) {
        if (!pCompLoaded)
            return
        if (instance)
            uiBackend.confSetInstanceBool(key, on)
        else
            uiBackend.confSetBool(key, on)
        fMonitorChange()
    }

    function fSave() {
        var localeChanged = uiBackend.confIsPropModified(pLocaleKey)
        var signInChanged = uiBackend.confIsPropModified(pSignInKey)
        var tapChanged = uiBackend.confIsInstancePropModified(pTapSoundKey)
        var discordChanged = uiBackend.confIsPropModified(pDiscordKey)
        var bannerAdsChanged = uiBackend.confIsPropModified(pBannerAdsKey)
        var oldLocale = pSavedLocale
        var newLocale = fStoredLocale()
        uiBackend.confCommit()
        if (localeChanged && newLocale !== (oldLocale.length > 0 ? oldLocale : pDefaultLocale)) {
            pLocaleRequest = { "old": oldLocale, "new": newLocale }
            fCallPlr("setPlayerLocale", [oldLocale, newLocale])
        }
        if (signInChanged)
            fCallPlr("toggleSignInOnGameLaunchPopup", [signIn.checked])
        if (tapChanged)
            fCallPlr("androidSoundWhileTappingToggle", [tapSound.checked])
        if (discordChanged)
            fCallPlr("discordSettingToggle")
        if (bannerAdsChanged)
            uiBackend.sendSettingStats("preferences", "allow_programmatic_ads",
                bannerAds.checked ? "enabled" : "disabled")
        // Banner ads switched off: the banners beside the game go now.
        if (bannerAdsChanged && !bannerAds.checked && typeof adsBackend !== "undefined" && adsBackend)
            adsBackend.closeBannerAds()
        fReadConfig()
        fSaved()
    }

    // The guest's answer to the language change (0: applied). A refusal puts
    // the old language back, committed unless the person is editing.
    function fPreferenceSettingChangedClbk(status) {
        var request = pLocaleRequest
        pLocaleRequest = null
        if (request === null)
            return
        if (status === 0) {
            fShowToast(qsTr("Language changed"))
            return
        }
        var editing = uiBackend.confIsModified()
        uiBackend.confSetString(pLocaleKey, request.old)
        if (!editing)
            uiBackend.confCommit()
        fReadConfig()
        fMonitorChange()
        fShowToast(qsTr("The language could not be changed. Please try again."))
    }

    // The translations changed: the entries show the stored language again.
    function fReloadComboboxes() {
        language.currentIndex = fLocaleIndex(fStoredLocale())
    }

    onSaveClicked: fSave()

    UiSettingsSection {
        pTitle: qsTr("Language")

        UiComboBox {
            id: language
            objectName: "language"
            Layout.preferredWidth: 240
            textRole: "text"
            model: page.pLanguages
            onActivated: page.fChooseLanguage(index)
        }
        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            text: qsTr("Android and %1 use this language.").arg(page.pProductName)
            wrapMode: Text.WordWrap
            font: UiTheme.fonts.bodySmall
            color: UiTheme.colors.primary30
        }
    }

    UiSettingsSection {
        pTitle: qsTr("Google sign-in")

        UiToggleButton {
            id: signIn
            objectName: "signInPopup"
            text: qsTr("Offer to sign in with Google when a game starts")
            onToggled: page.fSetFlag(page.pSignInKey, false, checked)
        }
    }

    UiSettingsSection {
        pTitle: qsTr("Sound")
        pHelpArticle: "Android_Sound_on_Tap_Help"

        UiToggleButton {
            id: tapSound
            objectName: "tapSound"
            text: qsTr("Play a sound when you tap")
            onToggled: page.fSetFlag(page.pTapSoundKey, true, checked)
        }
    }

    UiSettingsSection {
        pTitle: qsTr("Discord")

        UiToggleButton {
            id: discord
            objectName: "chatPresence"
            text: qsTr("Show the game you play in your Discord status")
            onToggled: page.fSetFlag(page.pDiscordKey, false, checked)
        }
    }

    UiSettingsSection {
        objectName: "bannerAdsSection"
        visible: page.pInPlayer && uiBackend.confGetBool("kbo.feature.programmatic_ads")
        pTitle: qsTr("Ads")

        UiToggleButton {
            id: bannerAds
            objectName: "bannerAds"
            text: qsTr("Show ads beside the game")
            onToggled: page.fSetFlag(page.pBannerAdsKey, false, checked)
        }
    }

    UiSettingsSection {
        objectName: "escapeKey"
        visible: page.pInPlayer
        pTitle: qsTr("Esc key")
        pHelpArticle: "ESC_Behavior_Help"

        UiToggleButton {
            id: escFullScreen
            objectName: "escFullScreen"
            text: qsTr("Esc leaves full screen")
            onToggled: page.fSetFlag(page.pEscFullScreenKey, false, checked)
        }
        UiToggleButton {
            id: escCursor
            objectName: "escMouseCursor"
            text: qsTr("Esc frees a locked mouse cursor")
            onToggled: page.fSetFlag(page.pEscCursorKey, false, checked)
        }
    }

    UiSettingsSection {
        objectName: "desktopNotificationsSection"
        visible: page.pInPlayer
        pTitle: qsTr("Desktop notifications")
        pHelpArticle: "Notifications_Help"

        UiToggleButton {
            id: desktopNotifications
            objectName: "desktopNotifications"
            text: qsTr("Show the notifications of Android apps on the desktop")
            onToggled: page.fSetFlag(page.pDesktopNotificationsKey, true, checked)
        }
    }

    UiSettingsSection {
        pTitle: qsTr("Media folder")

        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            Text {
                textFormat: Text.PlainText
                objectName: "mediaFolder"
                Layout.fillWidth: true
                text: page.pMediaFolder
                elide: Text.ElideMiddle
                font: UiTheme.fonts.bodyMedium
                color: UiTheme.colors.primary20
            }
            UiButton {
                objectName: "changeMediaFolder"
                pSize: UiTheme.buttons.sizes.medium
                pColor: UiTheme.buttons.colors.tertiary
                text: qsTr("Change")
                onClicked: folderDialog.open()
            }
        }
        Text {
            textFormat: Text.PlainText
            objectName: "mediaFolderError"
            Layout.fillWidth: true
            visible: page.pFolderError.length > 0
            text: page.pFolderError
            wrapMode: Text.WordWrap
            font: UiTheme.fonts.bodySmall
            color: UiTheme.colors.warning
        }
        Text {
            Layout.fillWidth: true
            text: qsTr("Screenshots are saved in this folder.")
            wrapMode: Text.WordWrap
            font: UiTheme.fonts.bodySmall
            color: UiTheme.colors.primary30
        }
        UiFolderDialog {
            id: folderDialog
            title: qsTr("Choose the media folder")
            folder: page.pMediaFolder.length > 0 ? "file://" + page.pMediaFolder : ""
            onAccepted: {
                close()
                var url = currentFolder.toString()
                page.fChooseMediaFolder(url.indexOf("file://") === 0 ? decodeURIComponent(url.substring(7)) : url)
            }
        }
    }

    UiSettingsSection {
        pTitle: qsTr("Folder access")

        UiToggleButton {
            id: folderAccess
            objectName: "folderAccess"
            text: qsTr("Let Android open your Documents and Pictures folders")
            onToggled: page.fSetFolderAccess(checked)
        }
    }

    UiSettingsSection {
        objectName: "pushNotifications"
        visible: page.pPushRowsVisible
        pTitle: qsTr("Notifications")
        pHelpArticle: "Push_Notifications_Help"

        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: qsTr("Choose which notifications %1 services may show.").arg(page.pProductName)
                wrapMode: Text.WordWrap
                font: UiTheme.fonts.bodySmall
                color: UiTheme.colors.primary30
            }
            UiButton {
                objectName: "manageNotifications"
                pSize: UiTheme.buttons.sizes.medium
                pColor: UiTheme.buttons.colors.tertiary
                text: qsTr("Manage")
                onClicked: page.fManageNotifications()
            }
        }
    }
}
