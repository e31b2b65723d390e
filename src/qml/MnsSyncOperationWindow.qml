// "Sync operations": tick the other idle instances and start syncing this
// one's input to them, or stop the sync this instance drives. The main
// window opens it from the side bar's sync button or the shortcut, with
// pIsSyncActive set while this instance is a source, and calls
// fSetSyncState and fSyncStopped.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import UiQuickWindow 1.0
import UiToolTipControl 1.0
import UiWindowMask 1.0

UiQuickWindow {
    id: root
    objectName: "iSyncOperationWindow"

    // This instance drives a sync: the ticks are frozen and the button stops it.
    property bool pIsSyncActive: false
    // The names of the ticked rows.
    property var pSelectedInstances: []
    readonly property var pModel: typeof mnsSyncViewModel !== "undefined" ? mnsSyncViewModel : null
    readonly property var pBackend: typeof mnsBackend !== "undefined" ? mnsBackend : null
    readonly property bool pHasUiBackend: typeof uiBackend !== "undefined" && uiBackend !== null
    readonly property int pRowCount: instanceList.count
    readonly property int pShadow: 6

    flags: Qt.Tool | Qt.FramelessWindowHint
    title: qsTr("Sync operations")
    // Esc is its close button, Enter its one button below the list.
    pCancelButton: closeButton
    pDefaultButton: startStopButton
    color: windowMask.pTranslucent ? "transparent" : UiTheme.colors.primary100
    width: 320 + 2 * pShadow
    height: body.implicitHeight + 2 * pShadow
    minimumWidth: width
    maximumWidth: width

    // ---- called by the main window ----
    function fSyncStopped() {
        pIsSyncActive = false
        if (pBackend)
            pBackend.onSyncStopped()
    }
    function fSetSyncState(visible) {
        pIsSyncActive = visible === true
    }

    // ---- the selection ----
    function fSetChecked(row, name, checked) {
        if (!pModel)
            return
        pModel.setData(pModel.index(row, 0), checked, 1)
        var list = pSelectedInstances.filter(function(n) { return n !== name })
        if (checked)
            list.push(name)
        pSelectedInstances = list
    }
    function fNameAt(row) {
        return pModel ? pModel.data(pModel.index(row, 0), 0) : ""
    }
    function fSelectAll(checked) {
        for (var row = 0; pModel && row < pModel.rowCount(); ++row)
            fSetChecked(row, fNameAt(row), checked)
    }
    // The names still listed; selected ones that went are dropped.
    function fListedNames() {
        var names = []
        for (var row = 0; pModel && row < pModel.rowCount(); ++row)
            names.push(fNameAt(row))
        return names
    }
    function fDropVanished() {
        var listed = fListedNames()
        pSelectedInstances = pSelectedInstances.filter(function(n) { return listed.indexOf(n) >= 0 })
    }
    function fStartSync() {
        if (!pBackend || pSelectedInstances.length === 0)
            return
        pBackend.syncInstances(pSelectedInstances)
        close()
    }
    // A window dragged above the top of the screens comes back down to it.
    function fKeepTopOnScreen() {
        if (y < Screen.virtualY)
            y = Screen.virtualY
    }

    Component.onCompleted: {
        // The rows ticked before (a running sync's targets) stay selected.
        var ticked = []
        for (var row = 0; pModel && row < pModel.rowCount(); ++row) {
            if (pModel.data(pModel.index(row, 0), 1))
                ticked.push(pModel.data(pModel.index(row, 0), 0))
        }
        pSelectedInstances = ticked
    }

    Rectangle {
        id: body
        anchors.fill: parent
        anchors.margins: root.pShadow
        implicitHeight: header.height + content.implicitHeight + footer.height
        radius: 10
        color: UiTheme.colors.primary80
        border.color: UiTheme.colors.primary50
        border.width: 1

        // The title bar: drags the window; help and close.
        Item {
            id: header
            width: parent.width
            height: 44

            MouseArea {
                anchors.fill: parent
                property point pStart
                property point pWindowStart
                property bool pSelfDrag: false
                onPressed: {
                    pSelfDrag = !root.startSystemMove()
                    pStart = mapToGlobal(mouse.x, mouse.y)
                    pWindowStart = Qt.point(root.x, root.y)
                }
                onPositionChanged: {
                    if (!pSelfDrag)
                        return
                    var p = mapToGlobal(mouse.x, mouse.y)
                    root.x = pWindowStart.x + p.x - pStart.x
                    root.y = pWindowStart.y + p.y - pStart.y
                }
                onReleased: {
                    pSelfDrag = false
                    root.fKeepTopOnScreen()
                }
            }
            UiImage {
                id: headerIcon
                x: 16
                anchors.verticalCenter: parent.verticalCenter
                asset: "SyncOperations"
                pImageWidth: 20
                pImageHeight: 20
            }
            Text {
                textFormat: Text.PlainText
                anchors.left: headerIcon.right
                anchors.leftMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                text: root.title
                font: UiTheme.fonts.titleMedium
                color: UiTheme.colors.primary10
            }
            Row {
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8

                UiImageButton {
                    objectName: "syncHelp"
                    asset: "MenuHelp"
                    pImageWidth: 16
                    pImageHeight: 16
                    UiToolTip.text: qsTr("Help")
                    onClicked: {
                        if (root.pHasUiBackend)
                            uiBackend.openHelpArticle("Sync_Help")
                    }
                }
                UiImageButton {
                    id: closeButton
                    objectName: "syncClose"
                    asset: "CloseIcon"
                    pImageWidth: 16
                    pImageHeight: 16
                    UiToolTip.text: qsTr("Close")
                    onClicked: root.close()
                }
            }
        }

        Column {
            id: content
            anchors.top: header.bottom
            x: 16
            width: parent.width - 32
            spacing: 10

            Text {
                textFormat: Text.PlainText
                width: parent.width
                visible: root.pRowCount > 0
                text: root.pIsSyncActive ? qsTr("Your input is synced to the selected instances.")
                                         : qsTr("Select the instances that should follow this one.")
                font: UiTheme.fonts.bodyMedium
                color: UiTheme.colors.primary20
                wrapMode: Text.WordWrap
            }

            // "Select all" above the list.
            UiCheckBox {
                objectName: "syncSelectAll"
                visible: root.pRowCount > 0
                enabled: !root.pIsSyncActive && root.pRowCount > 0
                text: qsTr("Select all")
                checked: root.pRowCount > 0 && root.pSelectedInstances.length === root.pRowCount
                onToggled: root.fSelectAll(checked)
            }

            Rectangle {
                width: parent.width
                height: Math.min(instanceList.contentHeight, 36 * 6) + 8
                visible: root.pRowCount > 0
                radius: 6
                color: UiTheme.colors.primary90
                border.color: UiTheme.colors.primary60
                border.width: 1

                ListView {
                    id: instanceList
                    objectName: "syncInstanceList"
                    anchors.fill: parent
                    anchors.margins: 4
                    clip: true
                    model: root.pModel
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: UiScrollBar {}
                    onCountChanged: Qt.callLater(root.fDropVanished)
                    delegate: Item {
                        width: ListView.view.width
                        height: 36

                        UiCheckBox {
                            objectName: "syncInstance_" + model.name
                            x: 8
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - 16
                            enabled: !root.pIsSyncActive
                            text: model.displayName.length > 0 ? model.displayName : model.name
                            checked: model.isChecked
                            onToggled: root.fSetChecked(index, model.name, checked)
                        }
                    }
                }
            }

            // No other instance to offer.
            Column {
                objectName: "syncEmpty"
                width: parent.width
                visible: root.pRowCount === 0
                spacing: 6
                topPadding: 8

                Text {
                    width: parent.width
                    text: qsTr("No syncable instance.")
                    font: UiTheme.fonts.titleSmall
                    color: UiTheme.colors.primary10
                    horizontalAlignment: Text.AlignHCenter
                }
                Text {
                    width: parent.width
                    text: qsTr("Launch more instances to start synchronization between the selected instances.")
                    font: UiTheme.fonts.bodyMedium
                    color: UiTheme.colors.primary20
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                }
                UiTextUrl {
                    objectName: "syncOpenMim"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: "<a href=\"mim\">" + qsTr("Open Multi-instance manager") + "</a>"
                    onLinkActivated: {
                        if (typeof plrBackend !== "undefined" && plrBackend)
                            plrBackend.launchMultiInstanceManager()
                    }
                }
            }
        }

        Item {
            id: footer
            anchors.bottom: parent.bottom
            width: parent.width
            height: 64

            UiButton {
                id: startStopButton
                objectName: "syncStartStop"
                anchors.centerIn: parent
                width: parent.width - 32
                text: root.pIsSyncActive ? qsTr("Stop syncing") : qsTr("Start sync")
                pColor: root.pIsSyncActive ? UiTheme.buttons.colors.danger : UiTheme.buttons.colors.accent
                enabled: root.pIsSyncActive || root.pSelectedInstances.length > 0
                onClicked: {
                    if (root.pIsSyncActive)
                        root.fSyncStopped()
                    else
                        root.fStartSync()
                }
            }
        }
    }

    UiWindowMask {
        id: windowMask
        pTarget: body
        pRadius: body.radius
    }
}
