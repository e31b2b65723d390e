// The controls editor: laid over the player's main window, the game view on
// the left with one item per control of the selected scheme, the panel on
// the right (226 px and the side bar's 32) with the scheme list, the keyboard and gamepad tabs,
// the palette of control types, the update, import, export and folder
// buttons, Reset and Save. The side bar makes it (a child of the main
// window) and the key-mapping manager (KmmEditor.cpp) fills it and calls
// the f* functions by name. Closing it, the manager puts the player back as
// it was and destroys it (kmmEditorClose).
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import UiDialogWindow 1.0
import UiLiveImage 1.0
import UiQuickWindow 1.0
import UiWindowMask 1.0

UiQuickWindow {
    id: root
    objectName: "controlsEditorWin"

    // The panel fills the room the key-mapping manager leaves beside the
    // main window (226 pixels) and the side bar's column, which it covers:
    // the editor ends at the right edge of the screen's available area.
    readonly property int pPanelWidth: 226 + (pMainWindow && pMainWindow.pSideBarShown === false
                                              ? 0 : (pMainWindow && pMainWindow.pSideBarWidth) || 0)
    property bool pEnableSave: false
    property bool pEnableReset: false
    property bool pUpdating: false // an update request is out: the spinner stands in for Update
    property var pMainWindow: transientParent
    readonly property bool pHasBackend: typeof kmmBackend !== "undefined" && kmmBackend !== null
    readonly property bool pHasUi: typeof uiBackend !== "undefined" && uiBackend !== null
    readonly property string pProductName: pHasUi ? uiBackend.productName : "KestraBox"
    // The render area in the main window (and so in this window).
    readonly property rect pGameRect: {
        var r = typeof plrBackend !== "undefined" && plrBackend !== null ? plrBackend.glWinRect : null
        if (r && r.length === 4 && r[2] > 0 && r[3] > 0)
            return Qt.rect(r[0], r[1], r[2], r[3])
        return Qt.rect(1, 33, Math.max(100, width - pPanelWidth - 2), Math.max(100, height - 34))
    }
    property var pSchemeNames: []
    property int pSelectedIndex: -1
    property int pBuiltInCount: 0
    property bool pDevMode: pHasBackend && kmmBackend.devModeEnabled
    property bool pGamepadTab: false
    property var pLastTap: null // the Tap the last click on the game view made
    property int pPaletteAdds: 0

    // The palette: text, control type, QML file, developer mode only.
    readonly property var pPalette: [
        { text: qsTr("Tap spot"), type: "Tap", file: "Tap", dev: false },
        { text: qsTr("Repeated Tap"), type: "TapRepeat", file: "TapRepeat", dev: false },
        { text: qsTr("D-pad"), type: "Dpad", file: "Dpad", dev: false },
        { text: qsTr("Aim, pan & shoot"), type: "Pan", file: "Pan", dev: false },
        { text: qsTr("Free look"), type: "FreeLook", file: "FreeLook", dev: false },
        { text: qsTr("Script"), type: "Script", file: "Script", dev: false },
        { text: qsTr("Swipe"), type: "SwipeUp", file: "Swipe", dev: false },
        { text: qsTr("Zoom"), type: "Zoom", file: "Zoom", dev: false },
        { text: qsTr("Tilt"), type: "Tilt", file: "Tilt", dev: false },
        { text: qsTr("MOBA D-Pad"), type: "MOBADpad", file: "MobaDpad", dev: false },
        { text: qsTr("MOBA Skill pad"), type: "MOBASkill", file: "MobaSkill", dev: false },
        { text: qsTr("Rotate"), type: "Rotate", file: "Rotate", dev: false },
        { text: qsTr("Edge Scroll"), type: "EdgeScroll", file: "EdgeScroll", dev: false },
        { text: qsTr("Scroll"), type: "Scroll", file: "Scroll", dev: false },
        { text: qsTr("Mouse wheel"), type: "MouseZoom", file: "MouseZoom", dev: false },
        { text: qsTr("State"), type: "State", file: "State", dev: true },
        { text: qsTr("Dont forward keys"), type: "DontForwardKeys", file: "DontForwardKeys", dev: true },
        { text: qsTr("Send original keys"), type: "SendOriginalKeys", file: "SendOriginalKeys", dev: true },
        { text: qsTr("Callback"), type: "Callback", file: "Callback", dev: true },
        { text: qsTr("Native cursor"), type: "NativeCursor", file: "NativeCursor", dev: true },
        { text: qsTr("Lock cursor"), type: "LockCursor", file: "LockCursor", dev: true },
        { text: qsTr("Smart scroll"), type: "SmartScroll", file: "SmartScroll", dev: true }
    ]
    readonly property var pShownPalette: pPalette.filter(function(e) { return !e.dev || pDevMode })
    // Characters a scheme name cannot hold (it becomes part of file names).
    readonly property var pForbiddenChars: ["\\", "/", "|", "?", "*", "<", ">", ":", "\""]

    title: pProductName + qsTr(" Keymap Editor")
    flags: Qt.Window | Qt.FramelessWindowHint
    modality: Qt.ApplicationModal
    // Esc is its close button (which asks about changes not saved).
    pCancelButton: closeButton
    // Where windows can be translucent the game shows through its view.
    color: windowMask.pTranslucent ? "transparent" : UiTheme.colors.primary100
    width: 1280 + pPanelWidth
    height: 760

    // ---- called by the key-mapping manager and the side bar ----
    // The prompts and the import and export windows the editor opens are
    // kept (keepChildWindow): they close with it, and here when the manager
    // starts it afresh (the script editor, a child of this window, stays:
    // it hides the editor while it is open).
    function fDestroyChildWindows() {
        root.closeChildWindows()
    }
    // Bound to the main window's geometry, which the window system may
    // apply after this call.
    function fRelayoutWindow() {
        if (!pMainWindow)
            return
        width = Qt.binding(function() {
            var side = pMainWindow.pSideBarShown === false ? 0 : (pMainWindow.pSideBarWidth || 0)
            return pMainWindow.width - side + pPanelWidth
        })
        height = Qt.binding(function() { return pMainWindow.height })
        x = Qt.binding(function() { return pMainWindow.x })
        y = Qt.binding(function() { return pMainWindow.y })
    }
    function fSetModelAndIndex(names, index, builtInCount) {
        pSchemeNames = names || []
        pBuiltInCount = builtInCount || 0
        pSelectedIndex = index === undefined ? -1 : index
        schemeBox.currentIndex = pSelectedIndex
    }
    function fReinitWindow() {
        pEnableSave = false
        pEnableReset = false
        fLoadSchemes()
    }
    function fLoadSchemes() {
        if (!pHasBackend)
            return
        var info = kmmBackend.editorSchemes
        if (info && info.length === 3)
            fSetModelAndIndex(info[1], info[0], info[2])
    }
    // Every answer to the update request comes as a toast, in the error
    // style for a failure: it ends the spinner.
    function fShowErrorMessageToast(text) {
        pUpdating = false
        toast.fShow(text, true, 2000)
    }
    function fShowMessageToast(text) {
        pUpdating = false
        toast.fShow(text, false, 2000)
    }
    function fShowSavedToast() {
        toast.fShow(qsTr("Changes saved"), false, 2000)
    }
    // The gamepad hint, once for the installation.
    function fShowGamepadOnboarding() {
        if (!pHasUi || !pGamepadTab || uiBackend.confGetBool("kbo.gamepad_editing_onboarding_done"))
            return
        toast.fShow(qsTr("Create or edit your gamepad controls here."), false, 4000)
        uiBackend.confSetBool("kbo.gamepad_editing_onboarding_done", true)
        uiBackend.confCommit()
    }

    // ---- controls ----
    // A new control of a palette entry (or a Tap from a click) at px, py
    // (percent of the game view); its item.
    function fAddControl(entry, px, py) {
        if (!pHasBackend)
            return null
        var component = Qt.createComponent("qrc:/KmmEditor" + entry.file + ".qml")
        if (component.status !== Component.Ready) {
            console.warn("KmmEditorWindow:", component.errorString())
            return null
        }
        var item = component.createObject(null, { pDefaultX: px, pDefaultY: py })
        if (!item)
            return null
        kmmBackend.getNewControl(item, entry.type)
        if (item.fSetPosition)
            item.fSetPosition(px, py)
        return item
    }
    function fPercentOf(px, py) {
        return Qt.point(Math.round((px - pGameRect.x) / pGameRect.width * 10000) / 100,
                        Math.round((py - pGameRect.y) / pGameRect.height * 10000) / 100)
    }
    function fOnGameViewClicked(mx, my) {
        if (pLastTap && pLastTap.visible && pLastTap.fKeyFieldHasFocus()) {
            if (!pLastTap.fHasAnyBinding())
                pLastTap.fRemove()
            pLastTap = null
            gameArea.forceActiveFocus()
            return
        }
        var p = fPercentOf(mx, my)
        var item = fAddControl(pPalette[0], p.x, p.y)
        pLastTap = item
        if (item)
            item.fFocusKeyField()
    }

    // ---- schemes ----
    function fNameError(name) {
        if (name === "" || pSchemeNames.indexOf(name) >= 0)
            return qsTr("Error: Invalid scheme name")
        for (var i = 0; i < pForbiddenChars.length; ++i)
            if (name.indexOf(pForbiddenChars[i]) >= 0)
                return qsTr("Error: Scheme name cannot contain") + "\n" + pForbiddenChars.join(" ")
        return ""
    }
    function fApplyInfo(info) {
        if (info && info.length === 3)
            fSetModelAndIndex(info[1], info[0], info[2])
    }
    function fRename(newName) {
        var name = newName.trim()
        var error = fNameError(name)
        if (error !== "") {
            renameError.text = error
            return
        }
        renameError.text = ""
        renaming.visible = false
        fApplyInfo(kmmBackend.onSchemeNameChanged(pSchemeNames[pSelectedIndex], name))
    }
    function fDeleteSelected() {
        var name = pSchemeNames[pSelectedIndex]
        var left = kmmBackend.deleteScheme(pSchemeNames, name, pSelectedIndex)
        fLoadSchemes()
        if (left.length === 0)
            pSchemeNames = []
    }
    function fAskDelete() {
        if (!pHasBackend || pSelectedIndex < pBuiltInCount)
            return
        if (pHasUi && !uiBackend.confGetBoolDefaultWhenEmpty("kbo.show_scheme_delete_warning", true)) {
            fDeleteSelected()
            return
        }
        var prompt = keepChildWindow(deletePrompt.createObject(null, { transientParent: root }))
        prompt.firstClicked.connect(function() {
            if (root.pHasUi && prompt.pCheckBoxState) {
                uiBackend.confSetBool("kbo.show_scheme_delete_warning", false)
                uiBackend.confCommit()
            }
            root.fDeleteSelected()
        })
        prompt.show()
    }
    function fAskReset() {
        var prompt = keepChildWindow(resetPrompt.createObject(null, { transientParent: root }))
        prompt.firstClicked.connect(function() { kmmBackend.kmmEditorResetAndReload(); root.fReinitWindow() })
        prompt.show()
    }
    function fSave() {
        if (!pHasBackend)
            return
        pEnableSave = false
        kmmBackend.kmmEditorSaveAndReload()
        fLoadSchemes()
    }
    function fRequestClose() {
        if (!pEnableSave) {
            close()
            return
        }
        // The editor closes once the prompt has gone: while a modal prompt
        // shows, the window system refuses to close the windows it blocks.
        var prompt = keepChildWindow(closePrompt.createObject(null, { transientParent: root }))
        prompt.firstClicked.connect(function() {
            kmmBackend.kmmEditorSave()
            if (!root.pEnableSave)
                Qt.callLater(root.close)
        })
        prompt.secondClicked.connect(function() { Qt.callLater(root.close) })
        prompt.show()
    }

    // The player's shortcuts are off while the editor is open. What its
    // opening took (the shortcuts, the overlay, the banner, the main
    // window's size) comes back as it goes, whatever happened in its child
    // windows: the shortcuts by the window itself, the rest by the
    // key-mapping manager (kmmEditorClose on the window's gone signal).
    pHoldsShortcuts: true
    Component.onCompleted: {
        if (pHasBackend)
            pGamepadTab = kmmBackend.gamepadTabSelected
    }
    // The manager lets it go after its controls' items (kmmEditorClose).
    onClosing: {
        if (!pHasBackend)
            destroy()
    }
    Connections {
        target: root.pHasBackend ? kmmBackend : null
        function onGamepadTabSelectedChanged() { root.pGamepadTab = kmmBackend.gamepadTabSelected }
    }

    // ---- the game view ----
    // Without a compositing manager the window cannot let the game show
    // through: the game's latest picture is drawn under the grid instead,
    // renewed twice a second while the editor shows.
    property bool pHasFrame: false
    Item {
        x: root.pGameRect.x
        y: root.pGameRect.y
        width: root.pGameRect.width
        height: root.pGameRect.height
        visible: root.pHasFrame
        z: 0
        UiLiveImage {
            id: gameFrame
            // The item's size comes from its anchors; width and height are
            // the size it draws the picture at.
            anchors.fill: parent
            width: parent.width
            height: parent.height
        }
    }
    function fRefreshGameFrame() {
        if (windowMask.pTranslucent || typeof plrBackend === "undefined" || plrBackend === null)
            return
        var image = plrBackend.gameFrame()
        pHasFrame = image !== null && image !== undefined
        if (pHasFrame)
            gameFrame.image = image
    }
    Timer {
        interval: 500
        repeat: true
        triggeredOnStart: true
        running: root.visible && !windowMask.pTranslucent
        onTriggered: root.fRefreshGameFrame()
    }
    Item {
        id: gameArea
        objectName: "kmmEditorGameView"
        x: root.pGameRect.x
        y: root.pGameRect.y
        width: root.pGameRect.width
        height: root.pGameRect.height
        z: 0
        Rectangle {
            anchors.fill: parent
            color: windowMask.pTranslucent || root.pHasFrame ? "#40080A1F" : UiTheme.colors.primary90
            border.width: 1
            border.color: UiTheme.colors.primary60
        }
        Repeater {
            model: 9
            Rectangle { x: gameArea.width * (index + 1) / 10; width: 1; height: gameArea.height; color: UiTheme.colors.primary80 }
        }
        Repeater {
            model: 9
            Rectangle { y: gameArea.height * (index + 1) / 10; height: 1; width: gameArea.width; color: UiTheme.colors.primary80 }
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.top: parent.top
            anchors.topMargin: 12
            visible: !windowMask.pTranslucent && !root.pHasFrame
            text: qsTr("Click the game view to add a tap spot, or pick a control on the right")
            font: UiTheme.fonts.bodyMedium
            color: UiTheme.colors.primary40
        }
        MouseArea {
            anchors.fill: parent
            onClicked: root.fOnGameViewClicked(gameArea.x + mouse.x, gameArea.y + mouse.y)
        }
    }

    Item {
        id: wholeWindow
        anchors.fill: parent
    }
    UiWindowMask {
        id: windowMask
        pTarget: wholeWindow
    }

    // The top strip above the game view: the window's title, draggable.
    Rectangle {
        x: 0
        y: 0
        width: root.width - root.pPanelWidth
        height: root.pGameRect.y
        color: UiTheme.colors.primary90
        Text {
            textFormat: Text.PlainText
            anchors.verticalCenter: parent.verticalCenter
            x: 12
            text: root.title
            font: UiTheme.fonts.titleExtraSmall
            color: UiTheme.colors.primary20
        }
    }

    // The message of a save, a failure or a hint.
    Rectangle {
        id: toast
        objectName: "kmmEditorToast"
        property string pText: ""
        property bool pError: false
        function fShow(text, error, ms) {
            pText = text
            pError = error
            toastTimer.interval = ms
            toastTimer.restart()
        }
        z: 10
        anchors.horizontalCenter: gameArea.horizontalCenter
        y: gameArea.y + gameArea.height - height - 24
        width: toastText.implicitWidth + 32
        height: 34
        radius: 8
        visible: pText !== ""
        color: pError ? UiTheme.colors.dangerDark : UiTheme.colors.primary60
        border.width: 1
        border.color: pError ? UiTheme.colors.dangerNormal : UiTheme.colors.primary40
        Text {
            id: toastText
            anchors.centerIn: parent
            text: toast.pText
            textFormat: Text.PlainText
            font: UiTheme.fonts.bodyMedium
            color: toast.pError ? UiTheme.colors.error : UiTheme.colors.primary10
        }
        Timer {
            id: toastTimer
            interval: 2000
            onTriggered: toast.pText = ""
        }
    }

    // ---- the panel ----
    Rectangle {
        id: panel
        objectName: "kmmEditorPanel"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: root.pPanelWidth
        color: UiTheme.colors.primary80
        z: 5

        Rectangle { width: 1; height: parent.height; color: UiTheme.colors.primary60 }

        Column {
            id: panelTop
            x: 14
            y: 10
            width: parent.width - 28
            spacing: 10

            Item {
                width: parent.width
                height: 28
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Game controls")
                    font: UiTheme.fonts.titleMedium
                    color: UiTheme.colors.primary10
                }
                KmmEditorSmallButton {
                    id: closeButton
                    objectName: "kmmEditorClose"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    pText: "\u00D7"
                    onClicked: root.fRequestClose()
                }
            }

            Text {
                text: qsTr("Scheme")
                font: UiTheme.fonts.overline
                color: UiTheme.colors.primary30
            }
            UiComboBox {
                id: schemeBox
                objectName: "kmmEditorSchemes"
                width: parent.width
                model: root.pSchemeNames
                // Names come from files (imports too): never rich text.
                pEntryContent: Component {
                    Text {
                        property var pEntry
                        text: schemeBox.fEntryValue(pEntry, "")
                        textFormat: Text.PlainText
                        font: schemeBox.pSize.itemFont
                        color: schemeBox.pColor.itemText
                        elide: Text.ElideRight
                        verticalAlignment: Text.AlignVCenter
                    }
                }
                onActivated: {
                    root.pSelectedIndex = index
                    if (root.pHasBackend)
                        kmmBackend.schemeChanged(root.pSchemeNames[index])
                }
            }
            Row {
                spacing: 6
                UiButton {
                    objectName: "kmmEditorCopy"
                    text: qsTr("Copy")
                    pSize: UiTheme.buttons.sizes.small
                    pColor: UiTheme.buttons.colors.outline
                    enabled: root.pSelectedIndex >= 0
                    onClicked: root.fApplyInfo(kmmBackend.cloneScheme(root.pSchemeNames[root.pSelectedIndex]))
                }
                UiButton {
                    objectName: "kmmEditorRename"
                    text: qsTr("Rename")
                    pSize: UiTheme.buttons.sizes.small
                    pColor: UiTheme.buttons.colors.outline
                    enabled: root.pSelectedIndex >= root.pBuiltInCount
                    onClicked: {
                        renameField.text = root.pSchemeNames[root.pSelectedIndex]
                        renameError.text = ""
                        renaming.visible = true
                        renameField.forceActiveFocus()
                    }
                }
                UiButton {
                    objectName: "kmmEditorDelete"
                    text: qsTr("Delete")
                    pSize: UiTheme.buttons.sizes.small
                    pColor: UiTheme.buttons.colors.outline
                    enabled: root.pSelectedIndex >= root.pBuiltInCount
                    onClicked: root.fAskDelete()
                }
            }
            UiButton {
                objectName: "kmmEditorNewProfile"
                text: qsTr("Create new profile")
                pSize: UiTheme.buttons.sizes.small
                pColor: UiTheme.buttons.colors.transparent
                onClicked: root.fApplyInfo(kmmBackend.cloneScheme(""))
            }
            Column {
                id: renaming
                visible: false
                width: parent.width
                spacing: 4
                UiTextField {
                    id: renameField
                    objectName: "kmmEditorRenameField"
                    width: parent.width
                    maximumLength: 64
                    onAccepted: root.fRename(text)
                    Keys.onEscapePressed: renaming.visible = false
                }
                Text {
                    id: renameError
                    width: parent.width
                    visible: text !== ""
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    font: UiTheme.fonts.bodySmall
                    color: UiTheme.colors.error
                }
            }

            Row {
                width: parent.width
                spacing: 0
                Repeater {
                    model: [qsTr("Keyboard"), qsTr("Gamepad")]
                    delegate: Rectangle {
                        readonly property bool pOn: (index === 1) === root.pGamepadTab
                        objectName: index === 1 ? "kmmEditorGamepadTab" : "kmmEditorKeyboardTab"
                        width: panelTop.width / 2
                        height: 28
                        radius: 6
                        color: pOn ? UiTheme.colors.accentNormal : UiTheme.colors.primary70
                        Text {
                            textFormat: Text.PlainText
                            anchors.centerIn: parent
                            text: modelData
                            font: UiTheme.fonts.titleSmallest
                            color: parent.pOn ? UiTheme.colors.primary100 : UiTheme.colors.primary20
                        }
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: {
                                if (!root.pHasBackend)
                                    return
                                kmmBackend.gamepadTabSelected = index === 1
                                root.fShowGamepadOnboarding()
                            }
                        }
                    }
                }
            }

            Text {
                text: qsTr("Add a control")
                font: UiTheme.fonts.overline
                color: UiTheme.colors.primary30
            }
        }

        ListView {
            id: palette
            objectName: "kmmEditorPalette"
            anchors.top: panelTop.bottom
            anchors.topMargin: 6
            anchors.bottom: tools.top
            anchors.bottomMargin: 8
            x: 14
            width: parent.width - 28
            clip: true
            spacing: 4
            boundsBehavior: Flickable.StopAtBounds
            model: root.pShownPalette
            ScrollBar.vertical: ScrollBar {}
            delegate: Rectangle {
                width: palette.width - 8
                height: 30
                radius: 6
                color: entryArea.containsMouse ? UiTheme.colors.primary60 : UiTheme.colors.primary70
                Text {
                    textFormat: Text.PlainText
                    anchors.verticalCenter: parent.verticalCenter
                    x: 10
                    text: modelData.text
                    font: UiTheme.fonts.bodyMedium
                    color: UiTheme.colors.primary10
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.right: parent.right
                    anchors.rightMargin: 10
                    text: "+"
                    font: UiTheme.fonts.titleSmall
                    color: UiTheme.colors.accentHover
                }
                MouseArea {
                    id: entryArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        // Each new control a little beside the last one.
                        var k = root.pPaletteAdds++
                        root.fAddControl(modelData, 30 + (k * 9) % 45, 30 + (k * 7) % 40)
                    }
                }
            }
        }

        Column {
            id: tools
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 12
            x: 14
            width: parent.width - 28
            spacing: 8

            Grid {
                columns: 2
                spacing: 6
                // While an update request is out, a spinner in its place.
                Item {
                    width: (tools.width - 6) / 2
                    height: updateButton.height
                    UiButton {
                        id: updateButton
                        objectName: "kmmEditorUpdate"
                        width: parent.width
                        text: qsTr("Update")
                        pSize: UiTheme.buttons.sizes.small
                        pColor: UiTheme.buttons.colors.tertiary
                        visible: !root.pUpdating
                        onClicked: importExport.fConfirmUpdate()
                    }
                    UiImage {
                        objectName: "kmmEditorUpdateSpinner"
                        anchors.centerIn: parent
                        visible: root.pUpdating
                        asset: "Loader_bright"
                        pImageWidth: 16
                        pImageHeight: 16
                        RotationAnimator on rotation {
                            from: 0
                            to: 360
                            duration: 2000
                            loops: Animation.Infinite
                            running: root.pUpdating
                        }
                    }
                }
                UiButton {
                    objectName: "kmmEditorFolder"
                    width: (tools.width - 6) / 2
                    text: qsTr("Open folder")
                    pSize: UiTheme.buttons.sizes.small
                    pColor: UiTheme.buttons.colors.tertiary
                    onClicked: if (root.pHasBackend) kmmBackend.onOpenUserfilesFolderClick()
                }
                UiButton {
                    objectName: "kmmEditorImport"
                    width: (tools.width - 6) / 2
                    text: qsTr("Import")
                    pSize: UiTheme.buttons.sizes.small
                    pColor: UiTheme.buttons.colors.tertiary
                    onClicked: importExport.fImport()
                }
                UiButton {
                    objectName: "kmmEditorExport"
                    width: (tools.width - 6) / 2
                    text: qsTr("Export")
                    pSize: UiTheme.buttons.sizes.small
                    pColor: UiTheme.buttons.colors.tertiary
                    enabled: root.pSchemeNames.length > 0
                    opacity: enabled ? 1 : 0.4
                    onClicked: importExport.fExport()
                }
            }
            Row {
                spacing: 8
                UiButton {
                    objectName: "kmmEditorReset"
                    width: (tools.width - 8) / 2
                    text: qsTr("Reset")
                    pColor: UiTheme.buttons.colors.outline
                    enabled: root.pEnableReset
                    opacity: enabled ? 1 : 0.4
                    onClicked: root.fAskReset()
                }
                UiButton {
                    objectName: "kmmEditorSave"
                    width: (tools.width - 8) / 2
                    text: qsTr("Save")
                    enabled: root.pEnableSave
                    opacity: enabled ? 1 : 0.4
                    onClicked: root.fSave()
                }
            }
        }
    }

    // Import, export and the update prompt, with their windows.
    KmmImportExport {
        id: importExport
        objectName: "kmmImportExport"
        pWindow: root
        onUpdateStarted: root.pUpdating = true
    }

    Component {
        id: deletePrompt
        UiSettingsPrompt {
            pDialogType: UiDialogWindow.Simple
            title: qsTr("Delete scheme")
            pDescription: qsTr("Are you sure you want to delete this control scheme?")
            pFirstText: qsTr("Delete")
            pFirstColor: UiTheme.buttons.colors.danger
            pSecondText: qsTr("Cancel")
            pCheckBoxText: qsTr("Do not show again")
        }
    }
    Component {
        id: resetPrompt
        UiSettingsPrompt {
            pDialogType: UiDialogWindow.Simple
            title: qsTr("Reset to default")
            pDescription: qsTr("The selected scheme will reset to the default scheme provided by %1, all your changes will be lost.").arg(root.pProductName)
            pFirstText: qsTr("Reset")
            pSecondText: qsTr("Cancel")
        }
    }
    Component {
        id: closePrompt
        UiSettingsPrompt {
            pDialogType: UiDialogWindow.Simple
            title: qsTr("%1 game controls").arg(root.pProductName)
            pDescription: qsTr("Would you like to save changes to the game controls and close?")
            pFirstText: qsTr("Save changes")
            pSecondText: qsTr("Discard")
        }
    }
}
