#pragma once
// The player's QML functions that C++ calls, one table per QML object (see
// ui/UiQmlContract.h for the rows). Each row makes the one C++ function
// that calls its QML function (declared in plr/base/PlrQml.h): a new call
// is one new row here. The macros' and the key mapping's own calls are in
// mns/MnsQmlTables.h and kmm/KmmQmlTables.h, the features' in
// plr/eng/EngQmlTables.h and plr/rec/RecQmlTables.h.

#include "ui/UiQmlContract.h"

#include <QString>

// The main window, "qrc:/plr.qml". Each function takes a last parameter
// `PlrHandover kind = PlrHandover::Auto`.
#define PLR_QML_MAIN(X)                                                                                      \
    X(plrMainSetImageName, "fSetImageName", (const QString& imageName), (imageName))                         \
    X(plrMainUiShowMaximized, "fUiShowMaximized", (), ())                                                    \
    X(plrMainUiShowNormal, "fUiShowNormal", (), ())                                                          \
    X(plrMainUiShowFullscreen, "fUiShowFullscreen", (bool showPopup), (showPopup))                           \
    X(plrMainShowExitFullScreenPopup, "fShowExitFullScreenPopup", (), ())                                    \
    X(plrMainUiHideBootProgressBar, "fUiHideBootProgressBar", (bool showAdInfoPopup), (showAdInfoPopup))     \
    X(plrMainSetBootProgress, "fSetBootProgress", (double reached, double next, int stage),                  \
        (reached, next, stage))                                                                              \
    X(plrMainUpdateForRawMode, "fUpdateForRawMode", (), ())                                                  \
    X(plrMainShowRawModeWarning, "fShowRawModeWarning", (bool editConf), (editConf))                         \
    X(plrMainToggleEcoMode, "fToggleEcoMode", (bool on), (on))                                               \
    X(plrMainSetDisplayName, "fSetDisplayName", (const QString& name), (name))                               \
    X(plrMainUiEnableMouseCursorLock, "fUiEnableMouseCursorLock", (bool locked), (locked))                   \
    X(plrMainGamepadDetectionMessage, "fGamepadDetectionMessage", (), ())                                    \
    X(plrMainOpenSettingsWindow, "fOpenSettingsWindow", (), ())                                              \
    X(plrMainOpenMediaGalleryWindow, "fOpenMediaGalleryWindow", (), ())                                      \
    X(plrMainOpenLaunchKbxWindow, "fOpenLaunchKbxWindow", (), ())                                            \
    X(plrMainShowChargerWarning, "fShowChargerWarning", (), ())                                              \
    X(plrMainCloseAllChildWindows, "fCloseAllChildWindows", (), ())                                          \
    X(plrMainShowToast, "fShowToast", (const QString& text), (text))                                         \
    X(plrMainShowMemoryTrimmedToast, "fShowMemoryTrimmedToast", (qint64 megabytes), (megabytes))             \
    X(plrMainShowCheckEffectUpgrade, "fShowCheckEffectUpgrade", (), ())                                      \
    X(plrMainShowEffectUpgradeFinished, "fShowEffectUpgradeFinished", (), ())                                \
    X(plrMainShowInstallApkFailureMsg, "fShowInstallApkFailureMsg", (), ())                                  \
    X(plrMainShowImportSuccessPopup, "fShowImportSuccessPopup", (), ())                                      \
    X(plrMainShowPartialImportFailedPopup, "fShowPartialImportFailedPopup", (), ())                          \
    X(plrMainShowAllImportFailedPopup, "fShowAllImportFailedPopup", (), ())                                  \
    X(plrMainShowImportFolderUnsupportedPopup, "fShowImportFolderUnsupportedPopup", (), ())                  \
    X(plrMainShowAirplaneSettingChangedToast, "fShowAirplaneSettingChangedToast", (bool active), (active))   \
    X(plrMainShowTroubleSigningInBtn, "fShowTroubleSigningInBtn", (bool show), (show))                       \
    X(plrMainOpenScreenTranslateWindow, "fOpenScreenTranslateWindow", (), ())                                \
    X(plrMainTranslatedImageResponse, "fTranslatedImageResponse", (bool success), (success))                 \
    X(plrMainCreateFlePopup, "fCreateFlePopup", (const QString& packageName, const QString& instance),       \
        (packageName, instance))                                                                             \
    X(plrMainShowFlePopup, "fShowFlePopup",                                                                  \
        (const QString& store, const QString& packageName, const QString& extraData, const QString& source,  \
            const QString& instance),                                                                        \
        (store, packageName, extraData, source, instance))                                                   \
    X(plrMainCloseFlePopup, "fCloseFlePopup", (), ())                                                        \
    X(plrMainOpenSyncOperationsWindow, "fOpenSyncOperationsWindow", (), ())                                  \
    X(plrMainShowMultipleCameraDetectedPrompt, "fShowMultipleCameraDetectedPrompt", (), ())                  \
    X(plrMainUiShowPanControlTooltip, "fUiShowPanControlTooltip", (const QString& panKey), (panKey))

// The side bar, the main window's child "sidebar".
#define PLR_QML_SIDEBAR(X)                                                                                   \
    X(plrSidebarOpenVolumePopup, "fOpenVolumePopup", (bool autoClose), (autoClose))                          \
    X(plrSidebarShowMediaSavedPopup, "fShowMediaSavedPopup", (const QString& text, const QString& path),     \
        (text, path))                                                                                        \
    X(plrSidebarCloseAllPopupsOnOrientationChange, "fCloseAllPopupsOnOrientationChange", (), ())             \
    X(plrSidebarShowFullScreenBlurbPrompt, "fShowFullScreenBlurbPrompt", (), ())                             \
    X(plrSidebarInitVolume, "fInitVolume", (bool mute, int volume, int maxVolume),                           \
        (mute, volume, maxVolume))                                                                           \
    X(plrSidebarVolumeChangedCb, "fVolumeChangedCb", (bool mute, int volume), (mute, volume))                \
    X(plrSidebarUpdateMacroBtnEnabled, "fUpdateMacroBtnEnabled", (bool enabled), (enabled))                  \
    X(plrSidebarOpenControlsEditorWindow, "fOpenControlsEditorWindow", (bool devMode), (devMode))            \
    X(plrSidebarHandleScreenshotBtnClicked, "fHandleScreenshotBtnClicked", (), ())                           \
    X(plrSidebarToggleGameControlsState, "fToggleGameControlsState", (bool on), (on))                        \
    X(plrSidebarToggleGameControlsVisibility, "fToggleGameControlsVisibility", (bool show), (show))          \
    X(plrSidebarToggleAirplaneModeSetting, "fToggleAirplaneModeSetting", (bool on), (on))                    \
    X(plrSidebarHandleInstallApkBtnClicked, "fHandleInstallApkBtnClicked", (), ())                           \
    X(plrSidebarRequestMuteUnmute, "fRequestMuteUnmute", (), ())                                             \
    X(plrSidebarTrimMemoryClick, "fTrimMemoryClick", (), ())                                                 \
    X(plrSidebarHandleScreenRecordingShortcut, "fHandleScreenRecordingShortcut", (), ())                     \
    X(plrSidebarShowToast, "fShowToast", (const QString& text), (text))

// The side bar's getters of its buttons' states, for the shortcuts: called
// at once on the GUI thread; a missing one counts as true, so the bar need
// not have them all. bool fn().
#define PLR_QML_SIDEBAR_GETTERS(X)                                                                           \
    X(plrSidebarGetVolumeBtnEnabled, "fGetVolumeBtnEnabled", (), ())                                         \
    X(plrSidebarGetInstallApkBtnEnabled, "fGetInstallApkBtnEnabled", (), ())                                 \
    X(plrSidebarGetMacroBtnEnabled, "fGetMacroBtnEnabled", (), ())                                           \
    X(plrSidebarGetOpenMediaFolderBtnEnabled, "fGetOpenMediaFolderBtnEnabled", (), ())                       \
    X(plrSidebarGetLocationBtnEnabled, "fGetLocationBtnEnabled", (), ())                                     \
    X(plrSidebarGetMimBtnEnabled, "fGetMimBtnEnabled", (), ())                                               \
    X(plrSidebarGetSyncBtnEnabled, "fGetSyncBtnEnabled", (), ())                                             \
    X(plrSidebarGetRotateBtnEnabled, "fGetRotateBtnEnabled", (), ())                                         \
    X(plrSidebarGetShakeBtnEnabled, "fGetShakeBtnEnabled", (), ())                                           \
    X(plrSidebarGetScreenshotBtnEnabled, "fGetScreenshotBtnEnabled", (), ())                                 \
    X(plrSidebarGetEcoModeBtnEnabled, "fGetEcoModeBtnEnabled", (), ())                                       \
    X(plrSidebarGetFullScreenBtbEnabled, "fGetFullScreenBtbEnabled", (), ())                                 \
    X(plrSidebarGetLockMouseCursorBtnEnabled, "fGetLockMouseCursorBtnEnabled", (), ())                       \
    X(plrSidebarGetTrimMemoryBtnEnabled, "fGetTrimMemoryBtnEnabled", (), ())

// The top bar, the main window's child "topbar".
#define PLR_QML_TOPBAR(X)                                                                                    \
    X(plrTopbarShowClosePlrMsg, "fShowClosePlrMsg", (), ())                                                  \
    X(plrTopbarToggleQuestIcon, "fToggleQuestIcon", (bool show), (show))                                     \
    X(plrTopbarShowFeedbackPopup, "fShowFeedbackPopup",                                                      \
        (const QString& pkg, const QString& label, bool show), (pkg, label, show))                           \
    X(plrTopbarToggleMacroPause, "fToggleMacroPause", (bool isShortcutUsed), (isShortcutUsed))

// The settings window (the main window's child "settingsWindow",
// "qrc:/UiSettingsWindow.qml") while it is open: each takes the window
// first and runs at once (GUI thread); false when it is null or lacks the
// function (logged).
#define PLR_QML_SETTINGS_WINDOW(X)                                                                           \
    X(plrSettingsAdvanceSettingChangedClbk, "fAdvanceSettingChangedClbk", (int status), (status))            \
    X(plrSettingsReloadSettingComboboxes, "fReloadSettingComboboxes", (), ())                                \
    X(plrSettingsPreferenceSettingChangedClbk, "fPreferenceSettingChangedClbk", (int status), (status))      \
    X(plrSettingsRefreshAudioSettingModels, "fRefreshAudioSettingModels",                                    \
        (const QString& refreshOutputModel), (refreshOutputModel))

// The settings pages C++ calls, found by their item names below
// (plrFindSettingsItem); each takes the page first, as the window's do.
#define PLR_QML_DEVICE_PAGE(X)                                                                               \
    X(plrDevicePageSetDeviceProfile, "fSetDeviceProfile", (const QString& replyText), (replyText))           \
    X(plrDevicePageDeviceProfileReceiveFailed, "fDeviceProfileReceiveFailed", (), ())                        \
    X(plrDevicePageDeviceProfileSettingChangedClbk, "fDeviceProfileSettingChangedClbk", (int status),        \
        (status))                                                                                            \
    X(plrDevicePageDeviceRootSettingChangedClbk, "fDeviceRootSettingChangedClbk", (int status), (status))
#define PLR_QML_ADVANCED_PAGE(X)                                                                             \
    X(plrAdvancedPageOnAppDataCleared, "fOnAppDataCleared", (int status), (status))
#define PLR_QML_ABOUT_PAGE(X)                                                                                \
    X(plrAboutPageCheckForUpdateCallback, "fCheckForUpdateCallback", (int status, const QString& reply),     \
        (status, reply))
#define PLR_QML_SHORTCUTS_PAGE(X)                                                                            \
    X(plrShortcutsPageReloadShortcutsForTranslations, "fReloadShortcutsForTranslations", (), ())

// The data-disk repair window ("qrc:/PlrDataDiskCorruptionProgress.qml"):
// each takes the window first, as the settings window's do.
#define PLR_QML_REPAIR_WINDOW(X)                                                                             \
    X(plrRepairShowSuccessPrompt, "fShowSuccessPrompt", (), ())                                              \
    X(plrRepairShowFailurePrompt, "fShowFailurePrompt", (), ())                                              \
    X(plrRepairShowStillRunning, "fShowStillRunning", (), ())

// The object names the player looks up.
inline constexpr char kPlrSidebarName[] = "sidebar";
inline constexpr char kPlrTopbarName[] = "topbar";
inline constexpr char kPlrSettingsWindowName[] = "settingsWindow";
inline constexpr char kPlrGalleryWindowName[] = "mediaGalleryWindow";
// The settings pages' item names (their roots' objectName).
inline constexpr char kPlrDevicePageName[] = "deviceProfile";
inline constexpr char kPlrAdvancedPageName[] = "advanceSetting";
inline constexpr char kPlrAboutPageName[] = "aboutSettings";
inline constexpr char kPlrShortcutsPageName[] = "shortcutSettings";

// ---- the tables, as the contract test reads them ----

inline constexpr UiQmlFunction kPlrQmlMain[] = { PLR_QML_MAIN(UI_QML_ROW) };
inline constexpr UiQmlFunction kPlrQmlSidebar[] = { PLR_QML_SIDEBAR(UI_QML_ROW) };
inline constexpr UiQmlFunction kPlrQmlSidebarGetters[] = { PLR_QML_SIDEBAR_GETTERS(UI_QML_ROW) };
inline constexpr UiQmlFunction kPlrQmlTopbar[] = { PLR_QML_TOPBAR(UI_QML_ROW) };
inline constexpr UiQmlFunction kPlrQmlSettingsWindow[] = { PLR_QML_SETTINGS_WINDOW(UI_QML_ROW) };
inline constexpr UiQmlFunction kPlrQmlDevicePage[] = { PLR_QML_DEVICE_PAGE(UI_QML_ROW) };
inline constexpr UiQmlFunction kPlrQmlAdvancedPage[] = { PLR_QML_ADVANCED_PAGE(UI_QML_ROW) };
inline constexpr UiQmlFunction kPlrQmlAboutPage[] = { PLR_QML_ABOUT_PAGE(UI_QML_ROW) };
inline constexpr UiQmlFunction kPlrQmlShortcutsPage[] = { PLR_QML_SHORTCUTS_PAGE(UI_QML_ROW) };
inline constexpr UiQmlFunction kPlrQmlRepairWindow[] = { PLR_QML_REPAIR_WINDOW(UI_QML_ROW) };

inline constexpr UiQmlTable kPlrQmlTables[] = {
    { "player main window", "qrc:/plr.qml", nullptr, kPlrQmlMain },
    { "side bar", "qrc:/plr.qml", kPlrSidebarName, kPlrQmlSidebar },
    { "top bar", "qrc:/plr.qml", kPlrTopbarName, kPlrQmlTopbar },
    { "settings window", "qrc:/UiSettingsWindow.qml", nullptr, kPlrQmlSettingsWindow },
    { "settings: device page", "qrc:/PlrDeviceSetting.qml", nullptr, kPlrQmlDevicePage },
    { "settings: advanced page", "qrc:/PlrAdvancedSetting.qml", nullptr, kPlrQmlAdvancedPage },
    { "settings: about page", "qrc:/PlrAboutSetting.qml", nullptr, kPlrQmlAboutPage },
    { "settings: shortcuts page", "qrc:/PlrShortcutsSetting.qml", nullptr, kPlrQmlShortcutsPage },
    { "data-disk repair window", "qrc:/PlrDataDiskCorruptionProgress.qml", nullptr, kPlrQmlRepairWindow },
};
// Checked only where the bar has them (see PLR_QML_SIDEBAR_GETTERS).
inline constexpr UiQmlTable kPlrQmlOptionalTables[] = {
    { "side bar getters", "qrc:/plr.qml", kPlrSidebarName, kPlrQmlSidebarGetters },
};

inline constexpr UiQmlName kPlrQmlNames[] = {
    { kPlrSidebarName, "qrc:/plr.qml" },
    { kPlrTopbarName, "qrc:/plr.qml" },
    { kPlrSettingsWindowName, "qrc:/UiSettingsWindow.qml" },
    { kPlrGalleryWindowName, "qrc:/PlrMediaGalleryWindow.qml" },
};
// Settings items: the root objectName of a page that the settings window
// lists ("qrc:/PlrSettingsItems.qml").
inline constexpr UiQmlName kPlrQmlSettingsItems[] = {
    { kPlrDevicePageName, "qrc:/PlrDeviceSetting.qml" },
    { kPlrAdvancedPageName, "qrc:/PlrAdvancedSetting.qml" },
    { kPlrAboutPageName, "qrc:/PlrAboutSetting.qml" },
    { kPlrShortcutsPageName, "qrc:/PlrShortcutsSetting.qml" },
};
