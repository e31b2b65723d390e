// The player's settings pages in tab order, made afresh for each visit of
// the settings window. The player finds a page by its objectName
// (plrFindSettingsItem): "deviceProfile", "advanceSetting",
// "shortcutSettings", "aboutSettings".
import QtQuick 2.15
import SettingElementModel 1.0
import SettingElementModelList 1.0

SettingElementModelList {
    id: root

    readonly property bool pHasBackend: typeof plrBackend !== "undefined" && plrBackend !== null
    readonly property var pArgs: ({ "pParentWindow": "plr" })
    readonly property var pVmArgs: ({ "pParentWindow": "plr", "pVmName": pHasBackend ? plrBackend.getVmName() : "" })

    SettingElementModel {
        pButtonText: qsTranslate("QObject", "Performance")
        pQmlSource: "UiPerformanceSetting.qml"
        pComponentArgs: root.pVmArgs
    }
    SettingElementModel {
        pButtonText: qsTranslate("QObject", "Display")
        pQmlSource: "UiDisplaySetting.qml"
        pComponentArgs: root.pArgs
    }
    SettingElementModel {
        pButtonText: qsTranslate("QObject", "Graphics")
        pQmlSource: "UiGraphicsSetting.qml"
        pComponentArgs: root.pVmArgs
    }
    SettingElementModel {
        pButtonText: qsTranslate("QObject", "Game settings")
        pButtonId: "gameSettings"
        pComponentArgs: root.pArgs
        pQmlSource: "PlrGameSetting.qml"
    }
    SettingElementModel {
        pButtonText: qsTranslate("QObject", "Devices")
        pComponentArgs: root.pArgs
        pQmlSource: "PlrAudioSetting.qml"
    }
    SettingElementModel {
        pButtonText: qsTranslate("QObject", "Gamepad")
        pComponentArgs: root.pArgs
        pQmlSource: "PlrGamepadSetting.qml"
    }
    SettingElementModel {
        pButtonText: qsTranslate("QObject", "Preferences")
        pComponentArgs: root.pArgs
        pQmlSource: "PlrPreferencesSetting.qml"
    }
    SettingElementModel {
        pButtonText: qsTranslate("QObject", "Phone")
        pComponentArgs: root.pArgs
        pQmlSource: "PlrDeviceSetting.qml"
    }
    SettingElementModel {
        pButtonText: qsTranslate("QObject", "Shortcuts")
        pButtonId: "shortcuts"
        pComponentArgs: root.pArgs
        pQmlSource: "PlrShortcutsSetting.qml"
    }
    SettingElementModel {
        pButtonText: qsTranslate("QObject", "User data")
        pComponentArgs: root.pArgs
        pShowRedDot: root.pHasBackend && plrBackend.pDiskOptimizationOnboarding === true
        pQmlSource: "PlrUserDataSetting.qml"
    }
    SettingElementModel {
        pButtonText: qsTranslate("QObject", "Advanced")
        pComponentArgs: root.pArgs
        pQmlSource: "PlrAdvancedSetting.qml"
    }
    SettingElementModel {
        pButtonText: qsTranslate("QObject", "About")
        pComponentArgs: root.pArgs
        pQmlSource: "PlrAboutSetting.qml"
    }
}
