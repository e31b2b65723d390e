// The macro manager: record a new macro, the list of macros with a play
// button each (stop and pause on the one that runs), the recently played
// ones, and the activity log that every instance shares. The main window
// makes it (fOpenMacroManagerWindow), connects stopMacro and pauseMacro to
// its top bar and sets pRunningMacroName while a macro plays.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import QtQuick.Dialogs 1.3 as Dialogs
import UiToolTipControl 1.0
import UiWindowMask 1.0

Window {
    id: root
    objectName: "iMacroManagerWindow"

    property string pRunningMacroName: ""
    readonly property var pBackend: typeof mnsBackend !== "undefined" ? mnsBackend : null
    readonly property var pModel: pBackend ? pBackend.pMacroViewModel : null
    readonly property var pHistory: pBackend ? pBackend.pMacroHistoryViewModel : null
    readonly property bool pHasUiBackend: typeof uiBackend !== "undefined" && uiBackend !== null
    // A macro records or plays: nothing is edited meanwhile.
    readonly property bool pIsMacroRunning: transientParent && transientParent.pIsMacroRunning === true
    readonly property int pTab: pModel ? pModel.pTabIndex : 0
    readonly property bool pIsAnyRowPresent: macroList.count > 0
    readonly property int pShadow: 6

    // The messages of the backend's codes: text and whether it is an error.
    readonly property var pToastErrorMessagesList: [
        { text: qsTr("The macro loop must be run atleast once"), error: false },
        { text: qsTr("No timer set to run macro"), error: false },
        { text: qsTr("A macro with same name already exists"), error: true },
        { text: qsTr("Field cannot be left empty"), error: true },
        { text: qsTr("Macro name cannot contain following characters") + " \\ / | ? * < > : \"", error: true },
        { text: qsTr("No operation was performed"), error: false },
        { text: qsTr("Please stop the currently running macro to launch another one"), error: false },
        { text: qsTr("%1 macros imported successfully."), error: false },
        { text: qsTr("Macros exported successfully."), error: false },
        { text: qsTr("Cannot import macro file"), error: true },
        { text: qsTr("This is a reserved file name"), error: true },
        { text: qsTr("%1 macro imported successfully."), error: false },
        { text: qsTr("Macro unified successfully"), error: false },
        { text: qsTr("A folder with same name already exists"), error: true },
        { text: qsTr("You cannot create more sub-folders"), error: true },
        { text: qsTr("Folder name cannot contain following characters") + " \\ / | ? * < > : \"", error: true }
    ]

    signal stopMacro()
    signal pauseMacro()

    flags: Qt.Window | Qt.FramelessWindowHint
    title: qsTr("Macro manager")
    color: windowMask.pTranslucent ? "transparent" : UiTheme.colors.primary100
    width: 640 + 2 * pShadow
    height: 360 + 2 * pShadow
    minimumWidth: width
    maximumWidth: width
    minimumHeight: 360 + 2 * pShadow

    // ---- called by the main window and the module ----
    function fShowMacroMessageToast(code) {
        var m = pToastErrorMessagesList[code]
        if (!m)
            return
        toast.fShow(m.text, m.error)
    }
    function fShowMacroImportSuccessToast(code, count) {
        var m = pToastErrorMessagesList[code]
        if (m)
            toast.fShow(m.text.arg(count), m.error)
    }
    function fOnCloseOperation() {
        if (pBackend)
            pBackend.onCloseMacroManagerWindow()
    }
    function fSaveMacroWindowGeometry() {
        if (!pHasUiBackend || !screen)
            return
        uiBackend.confSetInstanceI32("macro_win_x", x - screen.virtualX)
        uiBackend.confSetInstanceI32("macro_win_y", y - screen.virtualY)
        uiBackend.confSetInstanceI32("macro_win_height", height - 2 * pShadow)
        uiBackend.confSetInstanceString("macro_win_screen", screen.name)
        uiBackend.confCommit()
    }
    // Back inside its screen where it overhangs an edge.
    function fAdjustLocation() {
        if (!screen)
            return
        x = Math.max(screen.virtualX, Math.min(x, screen.virtualX + screen.width - width))
        y = Math.max(screen.virtualY, Math.min(y, screen.virtualY + screen.height - height))
    }
    function fGoToAllMacroTab() {
        if (pModel)
            pModel.switchTab(0)
    }
    function fRecordNewMacro() {
        if (!pBackend || pIsMacroRunning)
            return
        fGoToAllMacroTab()
        pBackend.onMacroRecordClick()
        if (pModel)
            pModel.searchString("")
        close()
    }
    function fPlay(name, loopType, loopNumber, loopTime) {
        if (loopType === 0 && loopNumber < 1) {
            fShowMacroMessageToast(0)
            return
        }
        if (loopType === 1 && loopTime < 1) {
            fShowMacroMessageToast(1)
            return
        }
        pBackend.onMacroPlayClick(name)
        close()
    }
    // ---- export and import ----
    property var pExportWindow: null
    property var pImportWindow: null
    function fOpenExportWindow() {
        if (!pBackend || pExportWindow)
            return
        var c = Qt.createComponent("qrc:/MnsMacroExportWindow.qml")
        pExportWindow = c.createObject(root, { transientParent: root })
        fCenterOnManager(pExportWindow)
        pExportWindow.pMacroNames = pBackend.getMacrosListModel()
        pExportWindow.closing.connect(function () {
            pExportWindow.destroy()
            pExportWindow = null
        })
        pExportWindow.show()
    }
    function fCenterOnManager(w) {
        w.x = x + (width - w.width) / 2
        w.y = y + Math.max(0, (height - w.height) / 2)
    }
    function fSelectImportFiles() {
        if (!pBackend)
            return
        importFileDialog.active = true
        importFileDialog.item.open()
    }
    // The import's worker has sorted the files: ask only when there is a
    // clash or an incompatible file.
    function fImportMacros() {
        importLoading.close()
        if (!pBackend)
            return
        if (pBackend.pRenameImportMacroModel.rowCount() > 0 || pBackend.pInValidImportMacroModel.rowCount() > 0) {
            var c = Qt.createComponent("qrc:/MnsMacroImportWindow.qml")
            pImportWindow = c.createObject(root, { transientParent: root })
            fCenterOnManager(pImportWindow)
            pImportWindow.closing.connect(function () {
                pImportWindow.destroy()
                pImportWindow = null
            })
            pImportWindow.show()
            return
        }
        pBackend.importMacros()
        pBackend.clearImportMacroModels()
    }
    // Made on first use: Qt's dialog loads its own settings then.
    Loader {
        id: importFileDialog
        active: false
        sourceComponent: Component {
            Dialogs.FileDialog {
                title: qsTr("Select files")
                selectMultiple: true
                nameFilters: [qsTr("Macro files") + " (*.json)"]
                onAccepted: {
                    importLoading.show()
                    root.pBackend.setImportMacrosModel(fileUrls)
                }
            }
        }
    }
    UiLoadingPopup {
        id: importLoading
        transientParent: root
        pText: qsTr("Processing macros")
    }

    function fCloseWindow() {
        if (pModel)
            pModel.searchString("")
        fOnCloseOperation()
        close()
    }

    Rectangle {
        id: body
        anchors.fill: parent
        anchors.margins: root.pShadow
        radius: 10
        color: UiTheme.colors.primary80
        border.color: UiTheme.colors.primary50
        border.width: 1

        // The header: drags the window; the close button.
        Item {
            id: header
            width: parent.width
            height: 44

            MouseArea {
                anchors.fill: parent
                onPressed: root.startSystemMove()
            }
            UiImage {
                id: headerIcon
                x: 16
                anchors.verticalCenter: parent.verticalCenter
                asset: "MacroRecorder"
                pImageWidth: 20
                pImageHeight: 20
            }
            Text {
                anchors.left: headerIcon.right
                anchors.leftMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                text: root.title
                font: UiTheme.fonts.titleMedium
                color: UiTheme.colors.primary10
            }
            UiImageButton {
                objectName: "macroManagerClose"
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                asset: "CloseIcon"
                pImageWidth: 16
                pImageHeight: 16
                UiToolTip.text: qsTr("Close")
                onClicked: root.fCloseWindow()
            }
        }

        // The tabs and the record button.
        Item {
            id: toolbar
            anchors.top: header.bottom
            width: parent.width
            height: 40

            Row {
                x: 16
                height: parent.height
                spacing: 20

                Repeater {
                    model: [qsTr("All macros"), qsTr("Recent"), qsTr("Logs")]
                    delegate: Item {
                        objectName: "macroTab" + index
                        width: tabText.implicitWidth
                        height: parent.height

                        Text {
                            id: tabText
                            anchors.verticalCenter: parent.verticalCenter
                            text: modelData
                            font: UiTheme.fonts.titleSmall
                            color: root.pTab === index ? UiTheme.colors.primary10 : UiTheme.colors.primary30
                        }
                        Rectangle {
                            anchors.bottom: parent.bottom
                            width: parent.width
                            height: 2
                            color: UiTheme.colors.accentNormal
                            visible: root.pTab === index
                        }
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: {
                                if (root.pModel)
                                    root.pModel.switchTab(index)
                            }
                        }
                    }
                }
            }
            Row {
                id: importExportRow
                anchors.right: recordNewMacro.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                visible: root.pTab === 0
                UiButton {
                    objectName: "macroImport"
                    pSize: UiTheme.buttons.sizes.small
                    pColor: UiTheme.buttons.colors.secondary
                    text: qsTr("Import")
                    enabled: root.pBackend !== null && !root.pIsMacroRunning
                    onClicked: root.fSelectImportFiles()
                }
                UiButton {
                    objectName: "macroExport"
                    pSize: UiTheme.buttons.sizes.small
                    pColor: UiTheme.buttons.colors.secondary
                    text: qsTr("Export")
                    enabled: root.pBackend !== null && root.pModel !== null && root.pModel.isAnyMacroPresent
                    onClicked: root.fOpenExportWindow()
                }
            }
            // The scheduler: while no macro runs and the list has a macro.
            UiButton {
                objectName: "openScheduler"
                anchors.right: importExportRow.visible ? importExportRow.left : recordNewMacro.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                pSize: UiTheme.buttons.sizes.small
                pColor: UiTheme.buttons.colors.secondary
                text: qsTr("Scheduler")
                enabled: root.pBackend !== null && !root.pIsMacroRunning && root.pIsAnyRowPresent
                onClicked: {
                    var component = Qt.createComponent("qrc:/MnsMacroSchedulerWindow.qml")
                    if (component.status !== Component.Ready) {
                        console.warn("MnsMacroSchedulerWindow.qml:", component.errorString())
                        return
                    }
                    var w = component.createObject(root, { transientParent: root })
                    if (!w)
                        return
                    w.x = root.x + (root.width - w.width) / 2
                    w.y = root.y + 40
                    w.show()
                    w.raise()
                }
            }
            UiButton {
                id: recordNewMacro
                objectName: "recordNewMacro"
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                pSize: UiTheme.buttons.sizes.small
                text: qsTr("Record new macro")
                enabled: root.pBackend !== null && !root.pIsMacroRunning
                onClicked: root.fRecordNewMacro()
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: UiTheme.colors.primary60
            }
        }

        // Tabs 0 and 1: the macros.
        ListView {
            id: macroList
            objectName: "macroList"
            anchors.top: toolbar.bottom
            anchors.bottom: toast.top
            width: parent.width
            clip: true
            visible: root.pTab !== 2
            model: root.pModel
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            Connections {
                target: root.pModel
                ignoreUnknownSignals: true
                function onScrollToViewEnd() { macroList.positionViewAtEnd() }
            }

            delegate: Rectangle {
                id: row
                readonly property bool pRunning: !model.isFolder && root.pRunningMacroName.length > 0
                    && model.name.toLowerCase() === root.pRunningMacroName.toLowerCase()
                objectName: "macroRow_" + model.name
                width: macroList.width
                height: model.isVisible ? 40 : 0
                visible: model.isVisible
                color: model.oddColor ? UiTheme.colors.primary70 : "transparent"

                // ---- folders: a click opens or closes one; every row can be deleted ----
                MouseArea {
                    objectName: "macroFolderToggle_" + model.name
                    anchors.fill: parent
                    enabled: model.isFolder && root.pTab === 0 && root.pModel !== null && !root.pModel.isSearchMode
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.pModel.collapseFolder(index, !model.folderOpen)
                }
                UiImage {
                    x: 2 + 16 * model.nestingLevel
                    anchors.verticalCenter: parent.verticalCenter
                    visible: model.isFolder && model.anyChild
                    asset: model.folderOpen ? "DownArrow" : "RightArrow"
                    pImageWidth: 10
                    pImageHeight: 10
                }
                PlrBarButton {
                    objectName: "macroDelete_" + model.name
                    anchors.right: parent.right
                    anchors.rightMargin: model.isFolder ? 16 : 16 + actions.width + 8
                    anchors.verticalCenter: parent.verticalCenter
                    visible: root.pTab === 0
                    enabled: !root.pIsMacroRunning
                    opacity: enabled ? 1 : 0.4
                    asset: "Delete"
                    UiToolTip.text: qsTr("Delete")
                    onClicked: root.pBackend.onMacroDeleteClick(model.name)
                }
                UiImage {
                    id: rowIcon
                    x: 16 + 16 * model.nestingLevel
                    anchors.verticalCenter: parent.verticalCenter
                    asset: model.isFolder ? "MediaFolder" : "MacroRecorder"
                    pImageWidth: 16
                    pImageHeight: 16
                }
                Text {
                    anchors.left: rowIcon.right
                    anchors.leftMargin: 10
                    anchors.right: actions.left
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    text: model.name
                    elide: Text.ElideRight
                    font: UiTheme.fonts.bodyLarge
                    color: UiTheme.colors.primary10
                }
                Text {
                    anchors.right: actions.left
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    visible: model.isNew
                    text: qsTr("New")
                    font: UiTheme.fonts.overline
                    color: UiTheme.colors.notice
                }
                Row {
                    id: actions
                    anchors.right: parent.right
                    anchors.rightMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    visible: !model.isFolder

                    PlrBarButton {
                        objectName: "macroPlay_" + model.name
                        visible: !row.pRunning
                        enabled: !root.pIsMacroRunning
                        opacity: enabled ? 1 : 0.4
                        asset: "MacroPlay"
                        UiToolTip.text: qsTr("Play")
                        onClicked: root.fPlay(model.name, model.loopType, model.loopNumber, model.loopTime)
                    }
                    PlrBarButton {
                        objectName: "macroPause_" + model.name
                        visible: row.pRunning
                        asset: "MacroPause"
                        UiToolTip.text: qsTr("Pause or resume")
                        onClicked: root.pauseMacro()
                    }
                    PlrBarButton {
                        objectName: "macroStop_" + model.name
                        visible: row.pRunning
                        asset: "MacroStop"
                        UiToolTip.text: qsTr("Stop")
                        onClicked: root.stopMacro()
                    }
                }
            }
        }

        // No rows: the way to the first macro.
        Column {
            anchors.centerIn: macroList
            spacing: 12
            visible: root.pTab !== 2 && (root.pTab === 0 ? !root.pIsAnyRowPresent : !root.pModel || !root.pModel.isAnyRecentMacroPresent)

            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: root.pTab === 0 ? qsTr("No macros") : qsTr("No recent macros")
                font: UiTheme.fonts.titleMedium
                color: UiTheme.colors.primary20
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: root.pTab === 0
                text: qsTr("Record your actions in the game and play them back with one click.")
                font: UiTheme.fonts.bodyMedium
                color: UiTheme.colors.primary30
            }
            UiButton {
                objectName: "recordFirstMacro"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: root.pTab === 0
                text: qsTr("Record")
                enabled: root.pBackend !== null && !root.pIsMacroRunning
                onClicked: root.fRecordNewMacro()
            }
        }

        // Tab 2: the activity log of every instance, newest first.
        Item {
            id: logs
            anchors.top: toolbar.bottom
            anchors.bottom: toast.top
            width: parent.width
            visible: root.pTab === 2
            readonly property var pColumns: [0.27, 0.33, 0.22, 0.18]

            Row {
                id: logHeader
                x: 16
                width: parent.width - 32
                height: 30
                Repeater {
                    model: [qsTr("TIME STAMP"), qsTr("ACTIVITY"), qsTr("SOURCE"), qsTr("STATUS")]
                    delegate: Text {
                        width: logHeader.width * logs.pColumns[index]
                        height: logHeader.height
                        verticalAlignment: Text.AlignVCenter
                        text: modelData
                        font: UiTheme.fonts.overline
                        color: UiTheme.colors.primary30
                    }
                }
            }
            ListView {
                id: logList
                objectName: "macroLogList"
                anchors.top: logHeader.bottom
                anchors.bottom: parent.bottom
                width: parent.width
                clip: true
                model: root.pHistory
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                delegate: Rectangle {
                    id: logRow
                    readonly property color pTextColor: model.success ? UiTheme.colors.primary10 : UiTheme.colors.error
                    readonly property var pCells: [model.timestamp, model.activity, model.source, model.status]
                    width: ListView.view.width
                    height: 30
                    color: model.oddColor ? UiTheme.colors.primary70 : "transparent"
                    Row {
                        x: 16
                        width: parent.width - 32
                        height: parent.height
                        Repeater {
                            model: logRow.pCells
                            delegate: Text {
                                width: logHeader.width * logs.pColumns[index]
                                height: logRow.height
                                verticalAlignment: Text.AlignVCenter
                                elide: Text.ElideRight
                                text: modelData
                                font: UiTheme.fonts.bodySmall
                                color: logRow.pTextColor
                            }
                        }
                    }
                }
            }
            Text {
                anchors.centerIn: parent
                visible: logList.count === 0
                text: qsTr("No activity yet")
                font: UiTheme.fonts.bodyMedium
                color: UiTheme.colors.primary30
            }
        }

        // A message of the backend's codes, for 4000 ms.
        Rectangle {
            id: toast
            objectName: "macroToast"
            property string pText: ""
            property bool pError: false
            function fShow(text, error) {
                pText = text
                pError = error
                toastTimer.restart()
            }
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 1
            x: 1
            width: parent.width - 2
            height: pText.length > 0 ? 32 : 0
            radius: 9
            color: pError ? UiTheme.colors.dangerDark : UiTheme.colors.primary60
            visible: pText.length > 0
            Text {
                anchors.centerIn: parent
                text: toast.pText
                font: UiTheme.fonts.bodyMedium
                color: toast.pError ? UiTheme.colors.error : UiTheme.colors.primary10
            }
            Timer {
                id: toastTimer
                interval: 4000
                onTriggered: toast.pText = ""
            }
        }
    }

    UiWindowMask {
        id: windowMask
        pTarget: body
        pRadius: body.radius
    }
}
