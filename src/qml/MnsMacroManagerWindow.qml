// The macro manager: record a new macro, merge macros, make folders, the
// list of macros with play, settings, rename and delete on each row (stop and
// pause on the one that runs), the search, the recently played ones, and the
// activity log that every instance shares. The main window makes it
// (fOpenMacroManagerWindow), connects stopMacro and pauseMacro to its top
// bar and sets pRunningMacroName while a macro plays.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import QtQuick.Dialogs 1.3 as Dialogs
import UiHelper 1.0
import UiQuickWindow 1.0
import UiToolTipControl 1.0
import UiWindowMask 1.0

UiQuickWindow {
    id: root
    objectName: "iMacroManagerWindow"

    property string pRunningMacroName: ""
    readonly property var pBackend: typeof mnsBackend !== "undefined" ? mnsBackend : null
    readonly property var pModel: pBackend ? pBackend.pMacroViewModel : null
    readonly property var pHistory: pBackend ? pBackend.pMacroHistoryViewModel : null
    readonly property bool pHasUiBackend: typeof uiBackend !== "undefined" && uiBackend !== null
    readonly property bool pHasPlrBackend: typeof plrBackend !== "undefined" && plrBackend !== null
    // A macro records or plays: nothing is edited meanwhile.
    readonly property bool pIsMacroRunning: transientParent && transientParent.pIsMacroRunning === true
    readonly property int pTab: pModel ? pModel.pTabIndex : 0
    readonly property bool pIsAnyRowPresent: macroList.count > 0
    readonly property bool pHasMacro: pModel !== null && pModel.isAnyMacroPresent
    property bool pAnyMacroMatch: true
    property string pDeletingMacro: ""
    property var hamburgerWin: null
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

    // A dialog of the player window: the window manager keeps it above it.
    // Esc is its close button.
    flags: Qt.Dialog | Qt.FramelessWindowHint
    pCancelButton: closeButton
    title: qsTr("Macro manager")
    color: windowMask.pTranslucent ? "transparent" : UiTheme.colors.primary100
    width: 640 + 2 * pShadow
    height: 360 + 2 * pShadow
    minimumWidth: width
    maximumWidth: width
    minimumHeight: 360 + 2 * pShadow

    onVisibleChanged: {
        if (visible && pBackend)
            pBackend.onMacroWindowLoaded()
    }

    Component {
        id: deletePrompt
        UiSettingsPrompt {
            objectName: "macroDeletePrompt"
            property string pKey: ""
            pCheckBoxText: pKey.length > 0 ? qsTr("Do not show again") : ""
            pFirstText: qsTr("Delete")
            pFirstColor: UiTheme.buttons.colors.danger
            pSecondText: qsTr("Cancel")
            onFirstClicked: {
                if (pKey.length > 0 && root.pHasUiBackend) {
                    uiBackend.confSetBool(pKey, !pCheckBoxState)
                    uiBackend.confCommit()
                }
                root.fDeleteConfirmed()
            }
            onSecondClicked: root.pDeletingMacro = ""
        }
    }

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
        if (!pHasUiBackend)
            return
        uiBackend.confSetInstanceI32("macro_win_x", x - Screen.virtualX)
        uiBackend.confSetInstanceI32("macro_win_y", y - Screen.virtualY)
        uiBackend.confSetInstanceI32("macro_win_height", height - 2 * pShadow)
        uiBackend.confSetInstanceString("macro_win_screen", Screen.name)
        uiBackend.confCommit()
    }
    // Back inside its screen where it overhangs an edge.
    function fAdjustLocation() {
        x = Math.max(Screen.virtualX, Math.min(x, Screen.virtualX + Screen.width - width))
        y = Math.max(Screen.virtualY, Math.min(y, Screen.virtualY + Screen.height - height))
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
    function fMacroSettingsSaved(settings, index) {
        if (pBackend)
            pBackend.onMacroSettingsSave(settings, index)
    }
    // Opens a window of the macro module over this one; null when it does
    // not load (logged).
    function fOpenChild(file, props) {
        var c = Qt.createComponent("qrc:/" + file)
        if (c.status !== Component.Ready) {
            console.warn(file + ":", c.errorString())
            return null
        }
        props.transientParent = root
        var w = keepChildWindow(c.createObject(root, props))
        if (w)
            w.show()
        return w
    }
    function fOpenSettingsWindow(name, index) {
        var w = fOpenChild("MnsMacroSettingsWindow.qml",
            { pMacroIndex: index, pMacroDetails: pModel.getMacroSettings(name) })
        if (w)
            w.settingsSaved.connect(fMacroSettingsSaved)
    }
    function fOpenMergeWindow(name, index) {
        var update = index !== -1
        fGoToAllMacroTab()
        fOpenChild("MnsMergeMacroWindow.qml", {
            pIsUpdateMergeMacro: update,
            pCurrentMergeMacroIndex: index,
            pCurrentMergeMacroName: update ? name : pBackend.getNewMacroName(),
            pMacrosAvailableToMergeListModel: pModel.allowedMergeConfigrations(index),
            pMergedMacrosListModel: pBackend.getMergeConfigrationListModel(index)
        })
    }
    function fCreateFolder() {
        fGoToAllMacroTab()
        pBackend.addNewFolder()
    }
    // The typed name of row index: trimmed, its first line break gone.
    // Returns whether the row took it (else the field shows the old name).
    function fRename(index, oldName, text) {
        var name = text.trim().replace(/\r?\n/, "")
        if (name.length === 0) {
            fShowMacroMessageToast(3)
            return false
        }
        var code = pBackend.isMacroNameValid(name, index)
        if (code !== 0) {
            fShowMacroMessageToast(code)
            return false
        }
        if (name !== oldName)
            pBackend.onRenameMacro(name, index)
        return true
    }
    // A folder's name as shown: "New folder" in the user's language.
    function fFolderName(name) {
        return pHasUiBackend ? uiBackend.translateFolderName(name) : name
    }
    // A shortcut's key names (as stored) as the user reads them.
    function fShortcutText(combo) {
        if (!combo || combo.length === 0)
            return ""
        return pHasPlrBackend ? plrBackend.getDisplayComboFromNameCombo(combo) : combo
    }
    function fWarningOn(key) {
        return !pHasUiBackend || uiBackend.confGetBoolDefaultWhenEmpty(key, true)
    }
    function fDelete(name, isFolder, isDependent) {
        pDeletingMacro = name
        var key = isFolder ? "kbo.show_macro_folder_delete_warning" : "kbo.show_macro_delete_warning"
        if (!isDependent && !fWarningOn(key)) {
            fDeleteConfirmed()
            return
        }
        var props = { transientParent: root, pKey: isDependent ? "" : key }
        if (isDependent) {
            props.title = qsTr("Delete a dependent macro?")
            props.pDescription = qsTr("Merged macros run \"%1\". They become plain macros before it is deleted.").arg(name)
        } else if (isFolder) {
            props.title = qsTr("Delete folder?")
            props.pDescription = qsTr("\"%1\" and everything in it will be deleted.").arg(name)
        } else {
            props.title = qsTr("Delete Macro")
            props.pDescription = qsTr("\"%1\" will be deleted.").arg(name)
        }
        keepChildWindow(deletePrompt.createObject(null, props)).show()
    }
    function fDeleteConfirmed() {
        if (pBackend && pDeletingMacro.length > 0)
            pBackend.onMacroDeleteClick(pDeletingMacro)
        pDeletingMacro = ""
    }
    function fSearch(text) {
        fGoToAllMacroTab()
        if (pModel)
            pAnyMacroMatch = pModel.searchString(text)
    }
    function fOpenHamburgerPopup() {
        if (hamburger.opened)
            hamburger.close()
        else
            hamburger.open()
    }
    // ---- export and import ----
    // Each open once at a time; kept, they close and go with this window.
    property QtObject pExportWindow: null
    property QtObject pImportWindow: null
    function fOpenExportWindow() {
        if (!pBackend || pExportWindow)
            return
        var c = Qt.createComponent("qrc:/MnsMacroExportWindow.qml")
        var w = keepChildWindow(c.createObject(root, { transientParent: root }))
        w.pMacroNames = pBackend.getMacrosListModel()
        w.closing.connect(function() { w.destroy() })
        pExportWindow = w
        w.show()
    }
    // The import goes to the all-macros tab first: the list is saved in the
    // order it shows, and the recent tab shows the played macros alone.
    function fSelectImportFiles() {
        if (!pBackend || pIsMacroRunning)
            return
        fGoToAllMacroTab()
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
            var w = keepChildWindow(c.createObject(root, { transientParent: root }))
            w.closing.connect(function() { w.destroy() })
            pImportWindow = w
            w.show()
            return
        }
        pBackend.importMacros()
        pBackend.clearImportMacroModels()
    }
    // Made on first use: Qt's dialog loads its own settings then.
    Loader {
        id: importFileDialog
        objectName: "macroImportDialog"
        active: false
        sourceComponent: Component {
            Dialogs.FileDialog {
                title: qsTr("Select files")
                selectMultiple: true
                nameFilters: [qsTr("JSON files (*.json)")]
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
    function fOpenScheduler() {
        var w = fOpenChild("MnsMacroSchedulerWindow.qml", {})
        if (w)
            w.raise()
    }
    // The options pop-up's entries.
    function fOption(name) {
        if (pIsMacroRunning && name !== "folder")
            return
        if (name === "import")
            fSelectImportFiles()
        else if (name === "export")
            fOpenExportWindow()
        else if (name === "scheduler")
            fOpenScheduler()
        else if (name === "folder")
            pBackend.onOpenMacroFolderClick()
    }
    function fCloseWindow() {
        if (pModel)
            pModel.searchString("")
        searchField.text = ""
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
                textFormat: Text.PlainText
                anchors.left: headerIcon.right
                anchors.leftMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                text: root.title
                font: UiTheme.fonts.titleMedium
                color: UiTheme.colors.primary10
            }
            UiTextField {
                id: searchField
                objectName: "macroSearch"
                anchors.right: helpButton.left
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                width: 200
                pSize: UiTheme.textFields.sizes.small
                placeholderText: qsTr("Search")
                pInputValidationState: root.pAnyMacroMatch ? UiTextField.Valid : UiTextField.Error
                onTextChanged: root.fSearch(text)
                onAccepted: root.fSearch(text)
            }
            UiImageButton {
                id: helpButton
                objectName: "macroHelp"
                anchors.right: optionsButton.left
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                asset: "MenuHelp"
                pImageWidth: 16
                pImageHeight: 16
                UiToolTip.text: qsTr("Help")
                onClicked: {
                    if (root.pHasUiBackend)
                        uiBackend.openHelpArticle("Macro_Help")
                }
            }
            UiImageButton {
                id: optionsButton
                objectName: "macroOptions"
                anchors.right: closeButton.left
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                asset: "Settings"
                pImageWidth: 16
                pImageHeight: 16
                UiToolTip.text: qsTr("Options")
                onClicked: root.fOpenHamburgerPopup()
            }
            UiImageButton {
                id: closeButton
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

        // The options: import, export, the scheduler, the macro folder.
        Popup {
            id: hamburger
            objectName: "macroOptionsPopup"
            x: parent.width - width - 40
            y: header.height - 4
            padding: 4
            onOpened: root.hamburgerWin = hamburger
            onClosed: root.hamburgerWin = null
            background: Rectangle {
                radius: 6
                color: UiTheme.colors.primary70
                border.color: UiTheme.colors.primary50
            }
            contentItem: Column {
                Repeater {
                    model: [
                        { text: qsTr("Import macro"), name: "import", enabled: root.pBackend !== null && !root.pIsMacroRunning },
                        { text: qsTr("Export macro"), name: "export", enabled: root.pBackend !== null && !root.pIsMacroRunning && root.pHasMacro },
                        { text: qsTr("Scheduler"), name: "scheduler", enabled: root.pBackend !== null && !root.pIsMacroRunning && root.pHasMacro },
                        { text: qsTr("Macro folder"), name: "folder", enabled: root.pBackend !== null }
                    ]
                    delegate: Rectangle {
                        objectName: "macroOption_" + modelData.name
                        width: 160
                        height: 30
                        radius: 4
                        opacity: modelData.enabled ? 1 : 0.4
                        color: optionArea.containsMouse && modelData.enabled ? UiTheme.colors.primary60 : "transparent"
                        Text {
                            textFormat: Text.PlainText
                            x: 10
                            anchors.verticalCenter: parent.verticalCenter
                            text: modelData.text
                            font: UiTheme.fonts.bodyMedium
                            color: UiTheme.colors.primary10
                        }
                        MouseArea {
                            id: optionArea
                            anchors.fill: parent
                            hoverEnabled: true
                            enabled: modelData.enabled
                            onClicked: {
                                hamburger.close()
                                root.fOption(modelData.name)
                            }
                        }
                    }
                }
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
                            textFormat: Text.PlainText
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
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                UiButton {
                    objectName: "mergeMacros"
                    pSize: UiTheme.buttons.sizes.small
                    pColor: UiTheme.buttons.colors.secondary
                    text: qsTr("Merge macros")
                    enabled: root.pBackend !== null && !root.pIsMacroRunning && root.pHasMacro
                    onClicked: root.fOpenMergeWindow("", -1)
                }
                UiButton {
                    objectName: "createFolder"
                    pSize: UiTheme.buttons.sizes.small
                    pColor: UiTheme.buttons.colors.secondary
                    text: qsTr("Create folder")
                    enabled: root.pBackend !== null && !root.pIsMacroRunning && root.pHasMacro
                    onClicked: root.fCreateFolder()
                }
                UiButton {
                    objectName: "recordNewMacro"
                    pSize: UiTheme.buttons.sizes.small
                    text: qsTr("Record new macro")
                    enabled: root.pBackend !== null && !root.pIsMacroRunning
                    onClicked: root.fRecordNewMacro()
                }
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

                // ---- folders: a click opens or closes one ----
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
                // A drag by the row's icon: the row moves one step each time it
                // passes another, and the release drops it into the folder above.
                MouseArea {
                    id: moveHandle
                    property int pSrc: -1
                    property int pCur: -1
                    property bool pExpand: false
                    property bool pDragged: false
                    objectName: "macroMove_" + model.name
                    x: 10 + 16 * model.nestingLevel
                    width: 28
                    height: parent.height
                    enabled: root.pTab === 0 && root.pModel !== null && !root.pModel.isSearchMode && !root.pIsMacroRunning
                    cursorShape: Qt.SizeAllCursor
                    preventStealing: true
                    onPressed: {
                        pSrc = index
                        pCur = index
                        pDragged = false
                        pExpand = model.isFolder && model.folderOpen && model.anyChild
                        if (pExpand)
                            root.pModel.collapseFolder(index, false)
                    }
                    onPositionChanged: function (mouse) {
                        if (pSrc < 0)
                            return
                        var p = mapToItem(macroList.contentItem, mouse.x, mouse.y)
                        var target = macroList.indexAt(20, p.y)
                        if (target < 0 || target === pCur)
                            return
                        // Moving down, the row goes past a closed folder's rows.
                        var hidden = target > pCur ? root.pModel.collpasedRows(target) : 0
                        root.pModel.moveRow(pCur, target)
                        pCur = target + hidden
                        pDragged = true
                    }
                    onReleased: {
                        if (pSrc < 0)
                            return
                        var ok = root.pModel.dragComplete(pSrc, pCur, pExpand, pDragged)
                        pSrc = -1
                        if (!ok)
                            root.fShowMacroMessageToast(14)
                    }
                }
                UiImage {
                    id: rowIcon
                    x: 16 + 16 * model.nestingLevel
                    anchors.verticalCenter: parent.verticalCenter
                    asset: model.isFolder ? "MediaFolder" : "MacroRecorder"
                    pImageWidth: 16
                    pImageHeight: 16
                }
                // The name; a double click edits it, Enter or leaving the
                // field renames.
                Text {
                    textFormat: Text.PlainText
                    id: rowName
                    objectName: "macroName_" + model.name
                    anchors.left: rowIcon.right
                    anchors.leftMargin: 10
                    anchors.right: actions.left
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !nameEditor.visible
                    text: model.isFolder ? root.fFolderName(model.name) : model.name
                    elide: Text.ElideRight
                    font: UiTheme.fonts.bodyLarge
                    color: UiTheme.colors.primary10
                    MouseArea {
                        anchors.fill: parent
                        enabled: !root.pIsMacroRunning
                        onDoubleClicked: {
                            nameEditor.text = model.name
                            nameEditor.visible = true
                            nameEditor.forceActiveFocus()
                            nameEditor.selectAll()
                        }
                    }
                }
                UiTextField {
                    id: nameEditor
                    objectName: "macroRename_" + model.name
                    property bool pDone: false
                    anchors.left: rowName.left
                    anchors.right: rowName.right
                    anchors.verticalCenter: parent.verticalCenter
                    pSize: UiTheme.textFields.sizes.small
                    visible: false
                    function fCommit() {
                        if (!visible)
                            return
                        visible = false
                        root.fRename(index, model.name, text)
                    }
                    onAccepted: fCommit()
                    onActiveFocusChanged: if (!activeFocus) fCommit()
                    Keys.onEscapePressed: visible = false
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

                    // The macro's shortcut. While the field has the focus the
                    // player's key handler captures each combination pressed
                    // (mnsBackend's editing mode); the field shows it and
                    // whether another macro has it. Leaving the field stores
                    // a combination no other macro has; Backspace or Delete
                    // clears it, Escape keeps the stored one.
                    UiTextField {
                        id: shortcutField
                        objectName: "macroShortcut_" + model.name
                        // Key combinations, not text: no input method in between.
                        UiHelper.inputMethodEditing: false
                        property bool pEditing: false
                        property string pCaptured: ""
                        property bool pClash: false
                        function fBegin() {
                            pCaptured = model.shortcut
                            pClash = false
                            pEditing = true
                            if (root.pBackend)
                                root.pBackend.setEditingShortcutMode(true)
                        }
                        function fEnd() {
                            if (!pEditing)
                                return
                            pEditing = false
                            if (root.pHasUiBackend)
                                uiBackend.pIsEditingTextfield = false
                            if (!root.pBackend)
                                return
                            if (!pClash && pCaptured !== model.shortcut) {
                                model.shortcut = pCaptured
                                root.pBackend.updateMacroShortcut()
                            }
                            pClash = false
                            root.pBackend.setEditingShortcutMode(false)
                        }
                        function fKey(event) {
                            event.accepted = true
                            if (event.isAutoRepeat || !root.pBackend)
                                return
                            switch (event.key) {
                            case Qt.Key_Escape:
                                pCaptured = model.shortcut
                                pClash = false
                                focus = false
                                return
                            case Qt.Key_Return:
                            case Qt.Key_Enter:
                                if (event.modifiers === Qt.NoModifier) {
                                    focus = false
                                    return
                                }
                                break
                            case Qt.Key_Backspace:
                            case Qt.Key_Delete:
                                pCaptured = ""
                                pClash = false
                                return
                            case Qt.Key_Control:
                            case Qt.Key_Alt:
                            case Qt.Key_AltGr:
                            case Qt.Key_Shift:
                            case Qt.Key_CapsLock:
                            case Qt.Key_Meta:
                            case Qt.Key_Super_L:
                            case Qt.Key_Super_R:
                                return
                            }
                            var combo = root.pBackend.getShortcutKeyPressed()
                            if (root.fShortcutText(combo).length === 0)
                                return
                            pCaptured = combo
                            pClash = combo !== model.shortcut && !root.pBackend.validateShortcut(combo)
                        }
                        anchors.verticalCenter: parent.verticalCenter
                        width: 130
                        visible: !model.isFolder && !row.pRunning
                        enabled: !root.pIsMacroRunning
                        readOnly: true
                        pSize: UiTheme.textFields.sizes.small
                        placeholderText: qsTr("Add shortcut")
                        text: root.fShortcutText(pEditing ? pCaptured : model.shortcut)
                        pInputValidationState: pClash ? UiTextField.Error : UiTextField.Valid
                        pErrorTemplateContent: qsTr("This shortcut is already being used for another macro")
                        pOpenErrorTemplate: pClash && activeFocus
                        onActiveFocusChanged: activeFocus ? fBegin() : fEnd()
                        onEnabledChanged: if (!enabled) focus = false
                        Keys.onPressed: fKey(event)
                        Component.onDestruction: {
                            // A window closed while the field had the focus:
                            // the player's shortcuts work again.
                            if (pEditing && root.pBackend)
                                root.pBackend.setEditingShortcutMode(false)
                        }
                    }

                    UiImageButton {
                        objectName: "macroSettings_" + model.name
                        visible: !model.isFolder && !row.pRunning
                        enabled: !root.pIsMacroRunning
                        opacity: enabled ? 1 : 0.4
                        anchors.verticalCenter: parent.verticalCenter
                        asset: "Settings"
                        UiToolTip.text: qsTr("Settings")
                        onClicked: {
                            if (model.isMergeMacro)
                                root.fOpenMergeWindow(model.name, index)
                            else
                                root.fOpenSettingsWindow(model.name, index)
                        }
                    }
                    UiImageButton {
                        objectName: "macroDelete_" + model.name
                        visible: !row.pRunning
                        enabled: !root.pIsMacroRunning
                        opacity: enabled ? 1 : 0.4
                        anchors.verticalCenter: parent.verticalCenter
                        asset: "Delete"
                        UiToolTip.text: qsTr("Delete")
                        onClicked: root.fDelete(model.name, model.isFolder, model.isDependentMacro)
                    }

                    PlrBarButton {
                        objectName: "macroPlay_" + model.name
                        visible: !model.isFolder && !row.pRunning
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
            visible: root.pTab !== 2 && (!root.pAnyMacroMatch
                || (root.pTab === 0 ? !root.pIsAnyRowPresent : !root.pModel || !root.pModel.isAnyRecentMacroPresent))

            Text {
                textFormat: Text.PlainText
                anchors.horizontalCenter: parent.horizontalCenter
                text: !root.pAnyMacroMatch ? qsTr("No items match your search")
                    : root.pTab === 0 ? qsTr("No macros") : qsTr("No recent macros")
                font: UiTheme.fonts.titleMedium
                color: UiTheme.colors.primary20
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: root.pTab === 0 && root.pAnyMacroMatch
                text: qsTr("Record your actions in the game and play them back with one click.")
                font: UiTheme.fonts.bodyMedium
                color: UiTheme.colors.primary30
            }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: root.pTab === 0 && root.pAnyMacroMatch
                spacing: 10
                UiButton {
                    objectName: "recordFirstMacro"
                    text: qsTr("Record")
                    enabled: root.pBackend !== null && !root.pIsMacroRunning
                    onClicked: root.fRecordNewMacro()
                }
                UiButton {
                    objectName: "importFirstMacro"
                    text: qsTr("Import")
                    pColor: UiTheme.buttons.colors.secondary
                    enabled: root.pBackend !== null && !root.pIsMacroRunning
                    onClicked: root.fSelectImportFiles()
                }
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
                                textFormat: Text.PlainText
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
                textFormat: Text.PlainText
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
