// The player's "Game settings" page: which installed apps launch in full
// screen. The rows come from "plrGameSettingViewModel" (a copy of the
// installed-app cache made by the fill); toggles change only the rows and
// "enable_fullscreen_all_apps" until "Save changes" writes every row's flag
// into the cache. Leaving the tab with changes asks first (the window's
// discard prompt through fIsAnyAppSettingsChanged).
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

UiSettingsPage {
    id: page

    readonly property string pAllAppsKey: "enable_fullscreen_all_apps"
    readonly property var pModel: typeof plrGameSettingViewModel !== "undefined" ? plrGameSettingViewModel : null
    readonly property bool pHasPlr: pInPlayer && typeof plrBackend !== "undefined" && plrBackend !== null
    // Rows whose flag is on now, and when the page was filled or saved.
    property int pSelectedAppsCount: 0
    property int pDefaultSelectedApps: 0
    // Packages whose flag differs from the cache's.
    property var pAppSettingsChanged: []
    // The "All apps" switch changed the count since the fill or save.
    property bool pAllAppsChanged: false
    property bool pHasApps: false

    objectName: "gameSetting"

    function fRowCount() {
        return pModel ? pModel.rowCount() : 0
    }

    // Fills the rows from the cache and starts with no changes.
    function fInitUi() {
        if (!pHasPlr || !pModel)
            return
        plrBackend.populateFullScreenSettingModel()
        pHasApps = plrBackend.getInstalledAppsCount()
        pSelectedAppsCount = plrBackend.getFullScreenAppsCount()
        if (fRowCount() > 0) {
            allApps.checked = pSelectedAppsCount === fRowCount()
            if (pHasUiBackend && uiBackend.confGetInstanceBool(pAllAppsKey) !== allApps.checked) {
                uiBackend.confSetInstanceBool(pAllAppsKey, allApps.checked)
                uiBackend.confCommit()
            }
        }
        pDefaultSelectedApps = pSelectedAppsCount
        pAppSettingsChanged = []
        pAllAppsChanged = false
        fMonitorChange()
    }
    function fReadConfig() {
        fInitUi()
    }
    function fSetPreviousState() {
        fInitUi()
    }

    function fMonitorChange() {
        pEnableSave = pCompLoaded && pHasUiBackend
            && (uiBackend.confIsModified() || pAppSettingsChanged.length > 0 || pAllAppsChanged)
    }

    function fIsAnyAppSettingsChanged() {
        return pAppSettingsChanged.length > 0 || pAllAppsChanged
    }
    function fClearChangedSettingsOfApp() {
        pAppSettingsChanged = []
        pAllAppsChanged = false
    }
    function fDiscardChanges() {
        if (pHasUiBackend)
            uiBackend.confDiscard()
        fClearChangedSettingsOfApp()
        fInitUi()
        fSwitchSettingPanel()
    }

    function fToggleAllApps(on) {
        if (!pHasPlr)
            return
        uiBackend.confSetInstanceBool(pAllAppsKey, on)
        plrBackend.modifyFullScreenSetting(on, true, "")
        pSelectedAppsCount = on ? fRowCount() : 0
        pAppSettingsChanged = []
        pAllAppsChanged = pSelectedAppsCount !== pDefaultSelectedApps
        fMonitorChange()
    }

    // A row's switch: the row's flag (role "isFullScreen"), the count, the
    // "All apps" switch, and whether the package now differs from the cache.
    function fToggleApp(row, pkg, on) {
        if (!pHasPlr)
            return
        pModel.setData(pModel.index(row, 0), on, 2)
        pSelectedAppsCount += on ? 1 : -1
        if (on && pSelectedAppsCount === fRowCount()) {
            allApps.checked = true
            uiBackend.confSetInstanceBool(pAllAppsKey, true)
        } else if (!on && allApps.checked) {
            allApps.checked = false
            uiBackend.confSetInstanceBool(pAllAppsKey, false)
        }
        var changed = pAppSettingsChanged.slice()
        var at = changed.indexOf(pkg)
        var differs = on !== plrBackend.getFullScreenSettingForApp(pkg)
        if (differs && at < 0)
            changed.push(pkg)
        else if (!differs && at >= 0)
            changed.splice(at, 1)
        pAppSettingsChanged = changed
        fMonitorChange()
    }

    function fSave() {
        if (!pHasPlr)
            return
        uiBackend.confCommit()
        plrBackend.setAppLaunchInFullScreen(true)
        var packages = ""
        for (var i = 0; i < pAppSettingsChanged.length; ++i)
            packages += pAppSettingsChanged[i] + "+"
        plrBackend.sendGameSettingsStats(packages)
        pDefaultSelectedApps = pSelectedAppsCount
        fClearChangedSettingsOfApp()
        fSaved()
    }

    onSaveClicked: fSave()

    UiSettingsSection {
        pTitle: qsTr("Launch in fullscreen")

        Text {
            Layout.fillWidth: true
            text: qsTr("Choose apps that you want to launch in fullscreen by default.")
            wrapMode: Text.WordWrap
            font: UiTheme.fonts.bodySmall
            color: UiTheme.colors.primary30
        }

        Text {
            objectName: "noAppsInstalled"
            visible: !page.pHasApps
            Layout.topMargin: 8
            text: qsTr("No apps installed")
            font: UiTheme.fonts.bodyMedium
            color: UiTheme.colors.primary20
        }

        RowLayout {
            visible: page.pHasApps
            Layout.fillWidth: true
            Layout.topMargin: 8
            spacing: 12

            Text {
                Layout.fillWidth: true
                text: qsTr("All apps")
                font: UiTheme.fonts.titleSmall
                color: UiTheme.colors.primary10
            }
            UiToggleButton {
                id: allApps
                objectName: "allAppsToggle"
                onToggled: page.fToggleAllApps(checked)
            }
        }

        Rectangle {
            visible: page.pHasApps
            Layout.fillWidth: true
            height: 1
            color: UiTheme.colors.primary60
        }

        Repeater {
            model: page.pModel

            RowLayout {
                objectName: "gameRow_" + appPkg
                Layout.fillWidth: true
                Layout.preferredHeight: 40
                spacing: 12

                Item {
                    Layout.preferredWidth: 24
                    Layout.preferredHeight: 24

                    Image {
                        id: icon
                        anchors.fill: parent
                        source: iconFileName
                        sourceSize.width: 24
                        sourceSize.height: 24
                        fillMode: Image.PreserveAspectFit
                        asynchronous: true
                    }
                    Rectangle {
                        // Until an icon arrives: the label's first letter.
                        anchors.fill: parent
                        visible: icon.status !== Image.Ready
                        radius: 6
                        color: UiTheme.colors.primary60

                        Text {
                            textFormat: Text.PlainText
                            anchors.centerIn: parent
                            text: appLabel.trim().length > 0 ? appLabel.trim().charAt(0).toUpperCase() : "?"
                            font: UiTheme.fonts.bodySmall
                            color: UiTheme.colors.primary10
                        }
                    }
                }
                Text {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: appLabel
                    elide: Text.ElideRight
                    font: UiTheme.fonts.bodyMedium
                    color: UiTheme.colors.primary10
                }
                UiToggleButton {
                    objectName: "gameToggle_" + appPkg
                    checked: isFullScreen
                    onToggled: {
                        page.fToggleApp(index, appPkg, checked)
                        // The row holds the flag now; follow it again (the
                        // "All apps" switch changes rows too).
                        checked = Qt.binding(function() { return isFullScreen })
                    }
                }
            }
        }
    }
}
