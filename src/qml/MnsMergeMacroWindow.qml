// Merging macros: the existing macros on the left, the steps of the merged
// macro on the right (each runs one macro, or a group of them, so many times,
// with its pause, delay and speed). A new merged macro is made with "Merge";
// an existing one (pIsUpdateMergeMacro) is changed with "Update" or turned
// into a plain macro with "Unify". Closing an existing one without "Update"
// puts its stored steps back.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import UiQuickWindow 1.0
import UiToolTipControl 1.0
import UiWindowMask 1.0

UiQuickWindow {
    id: root
    objectName: "iMergeMacroWindow"

    property int pCurrentMergeMacroIndex: -1
    property string pCurrentMergeMacroName: ""
    property bool pIsUpdateMergeMacro: false
    property var pMacrosAvailableToMergeListModel: []
    property var pMergedMacrosListModel: null
    readonly property var pBackend: typeof mnsBackend !== "undefined" ? mnsBackend : null
    readonly property var pModel: pBackend ? pBackend.pMacroViewModel : null
    property var pMacroSettings: pModel ? pModel.getMacroSettings(pCurrentMergeMacroIndex) : null
    readonly property int pShadow: 6
    readonly property int pStepCount: pMergedMacrosListModel ? pMergedMacrosListModel.pCount : 0
    // The name field's message code (0 valid).
    property int pNameCode: 0
    readonly property string pCharacters: " \\ / | ? * < > : \""

    signal closeAllMergeConfigrationSettings()

    // A dialog of the player window: the window manager keeps it above it.
    flags: Qt.Dialog | Qt.FramelessWindowHint
    modality: Qt.ApplicationModal
    pCancelButton: closeButton
    pDefaultButton: confirmButton
    title: pIsUpdateMergeMacro ? qsTr("Edit merged macro") : qsTr("Merge macros")
    color: windowMask.pTranslucent ? "transparent" : UiTheme.colors.primary100
    width: 720 + 2 * pShadow
    height: 480 + 2 * pShadow

    function fNameMessage(code) {
        switch (code) {
        case 1: return qsTr("Name cannot be empty")
        case 4: return qsTr("Macro name cannot contain following characters") + pCharacters
        case 10: return qsTr("This is a reserved file name")
        case 2: return qsTr("A macro with same name already exists")
        case 13: return qsTr("A folder with the same name already exists")
        }
        return ""
    }
    function fCheckName() {
        pNameCode = pBackend ? pBackend.isMacroNameValid(nameField.text.trim(), pCurrentMergeMacroIndex) : 0
    }
    function fOpenSettings() {
        var c = Qt.createComponent("qrc:/MnsMacroSettingsWindow.qml")
        if (c.status !== Component.Ready) {
            console.warn("MnsMacroSettingsWindow.qml:", c.errorString())
            return
        }
        var details = pModel ? pModel.copyMacroSettings(pMacroSettings) : pMacroSettings
        var w = keepChildWindow(c.createObject(root, { transientParent: root, pMacroIndex: pCurrentMergeMacroIndex,
            pMacroDetails: details }))
        w.settingsSaved.connect(function(settings, index) {
            if (index !== -1 && root.pBackend)
                root.pBackend.onMacroSettingsSave(settings, index)
            root.pMacroSettings = settings
        })
        w.show()
    }
    function fConfirm() {
        if (!pBackend || pStepCount < 1 || pNameCode !== 0)
            return
        if (pIsUpdateMergeMacro)
            pBackend.updateMergeConfigrations(pCurrentMergeMacroIndex, pMergedMacrosListModel)
        else
            pBackend.createMergeMacro(nameField.text, pMergedMacrosListModel, pMacroSettings)
        pIsUpdateMergeMacro = false // nothing to put back on the way out
        close()
    }
    function fRequestClose() {
        if (pIsUpdateMergeMacro && pBackend)
            pBackend.resetMergeConfigrations(pCurrentMergeMacroName)
        pIsUpdateMergeMacro = false
        close()
    }

    onClosing: {
        closeAllMergeConfigrationSettings()
        destroy()
    }
    Component.onCompleted: {
        if (!pMergedMacrosListModel && pBackend)
            pMergedMacrosListModel = pBackend.getMergeConfigrationListModel(-1)
        nameField.text = pCurrentMergeMacroName
        fCheckName()
    }

    Component {
        id: unifyPrompt
        UiSettingsPrompt {
            objectName: "unifyPrompt"
            title: qsTr("Unify %1").arg(root.pCurrentMergeMacroName)
            pDescription: qsTr("You will not be able to configure settings for a unified macro")
            pFirstText: qsTr("Unify")
            pSecondText: qsTr("Cancel")
            onFirstClicked: {
                if (root.pBackend)
                    root.pBackend.onMacroUnify(root.pCurrentMergeMacroName, false)
                root.pIsUpdateMergeMacro = false
                // Once the prompt has gone: a window under a modal prompt
                // does not close.
                Qt.callLater(root.close)
            }
        }
    }

    Rectangle {
        id: body
        anchors.fill: parent
        anchors.margins: root.pShadow
        radius: 10
        color: UiTheme.colors.primary80
        border.color: UiTheme.colors.primary50
        border.width: 1

        Item {
            id: header
            width: parent.width
            height: 44
            MouseArea {
                anchors.fill: parent
                onPressed: root.startSystemMove()
            }
            Text {
                textFormat: Text.PlainText
                x: 16
                anchors.verticalCenter: parent.verticalCenter
                text: root.title
                font: UiTheme.fonts.titleMedium
                color: UiTheme.colors.primary10
            }
            UiImageButton {
                objectName: "mergeHelp"
                anchors.right: closeButton.left
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                asset: "MenuHelp"
                pImageWidth: 16
                pImageHeight: 16
                UiToolTip.text: qsTr("Help")
                onClicked: {
                    if (typeof uiBackend !== "undefined" && uiBackend)
                        uiBackend.openHelpArticle("MergeMacro_Help")
                }
            }
            UiImageButton {
                id: closeButton
                objectName: "mergeClose"
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                asset: "CloseIcon"
                UiToolTip.text: qsTr("Close")
                onClicked: root.fRequestClose()
            }
        }

        // The existing macros: a click adds a step that runs it.
        Rectangle {
            id: existing
            anchors.top: header.bottom
            anchors.bottom: footer.top
            anchors.left: parent.left
            anchors.margins: 12
            width: 220
            radius: 8
            color: UiTheme.colors.primary90
            Text {
                id: existingTitle
                x: 12
                height: 32
                verticalAlignment: Text.AlignVCenter
                text: qsTr("Existing macros")
                font: UiTheme.fonts.titleSmall
                color: UiTheme.colors.primary20
            }
            ListView {
                objectName: "existingMacros"
                anchors.top: existingTitle.bottom
                anchors.bottom: parent.bottom
                width: parent.width
                clip: true
                model: root.pMacrosAvailableToMergeListModel
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                delegate: Rectangle {
                    objectName: "existing_" + modelData
                    width: ListView.view.width
                    height: 32
                    color: addArea.containsMouse ? UiTheme.colors.primary70 : "transparent"
                    Text {
                        textFormat: Text.PlainText
                        x: 12
                        width: parent.width - 40
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData
                        elide: Text.ElideRight
                        font: UiTheme.fonts.bodyMedium
                        color: UiTheme.colors.primary10
                    }
                    Text {
                        anchors.right: parent.right
                        anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        text: "+"
                        font: UiTheme.fonts.titleMedium
                        color: UiTheme.colors.accentNormal
                    }
                    MouseArea {
                        id: addArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: {
                            if (root.pMergedMacrosListModel)
                                root.pMergedMacrosListModel.addMergeConfigration(modelData)
                        }
                    }
                }
            }
        }

        // The steps of the merged macro.
        Item {
            id: steps
            anchors.top: header.bottom
            anchors.bottom: footer.top
            anchors.left: existing.right
            anchors.right: parent.right
            anchors.margins: 12

            Text {
                id: stepsTitle
                height: 32
                verticalAlignment: Text.AlignVCenter
                text: qsTr("Macros to merge")
                font: UiTheme.fonts.titleSmall
                color: UiTheme.colors.primary20
            }
            Column {
                objectName: "mergeHowTo"
                anchors.centerIn: stepList
                width: stepList.width - 40
                spacing: 8
                visible: root.pStepCount === 0
                Text {
                    text: qsTr("How to merge macros?")
                    font: UiTheme.fonts.titleMedium
                    color: UiTheme.colors.primary10
                }
                Repeater {
                    model: [qsTr("1. Click the macros on the left in the order they should run."),
                        qsTr("2. Group macros, set how often each step repeats and drag steps to reorder them."),
                        qsTr("3. Name the merged macro and click \"Merge\".")]
                    delegate: Text {
                        width: parent.width
                        text: modelData
                        wrapMode: Text.WordWrap
                        font: UiTheme.fonts.bodyMedium
                        color: UiTheme.colors.primary30
                    }
                }
            }
            ListView {
                id: stepList
                objectName: "mergeSteps"
                anchors.top: stepsTitle.bottom
                anchors.bottom: parent.bottom
                width: parent.width
                clip: true
                spacing: 6
                model: root.pMergedMacrosListModel
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                delegate: Rectangle {
                    id: stepRow
                    property bool pOptionsOpen: false
                    readonly property int pNameCount: model.macrosToRun ? model.macrosToRun.rowCount() : 0
                    readonly property bool pIsLast: index === root.pStepCount - 1
                    objectName: "mergeStep" + index
                    width: stepList.width - 10
                    height: stepColumn.implicitHeight + 16
                    radius: 8
                    color: UiTheme.colors.primary70

                    Connections {
                        target: root
                        function onCloseAllMergeConfigrationSettings() { stepRow.pOptionsOpen = false }
                    }

                    Column {
                        id: stepColumn
                        x: 8
                        y: 8
                        width: parent.width - 16
                        spacing: 6
                        Item {
                            width: parent.width
                            height: Math.max(names.implicitHeight, 28)
                            // Dragged by the handle: each step it passes is a move.
                            Text {
                                id: handle
                                objectName: "mergeStepHandle" + index
                                anchors.verticalCenter: parent.verticalCenter
                                text: "\u2261"
                                font: UiTheme.fonts.titleMedium
                                color: UiTheme.colors.primary30
                                MouseArea {
                                    anchors.fill: parent
                                    anchors.margins: -4
                                    cursorShape: Qt.SizeVerCursor
                                    preventStealing: true
                                    onPositionChanged: {
                                        var p = mapToItem(stepList.contentItem, mouse.x, mouse.y)
                                        var target = stepList.indexAt(10, p.y)
                                        if (target >= 0 && target !== index)
                                            root.pMergedMacrosListModel.moveMergeConfigration(index, target)
                                    }
                                }
                            }
                            Column {
                                id: names
                                x: 24
                                width: parent.width - 24 - buttons.width - 8
                                anchors.verticalCenter: parent.verticalCenter
                                Repeater {
                                    model: macrosToRun
                                    delegate: Text {
                                        width: names.width
                                        textFormat: Text.PlainText
                                        text: display
                                        elide: Text.ElideRight
                                        font: UiTheme.fonts.bodyMedium
                                        color: UiTheme.colors.primary10
                                    }
                                }
                            }
                            Row {
                                id: buttons
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 4
                                UiButton {
                                    objectName: "mergeGroup" + index
                                    visible: index > 0
                                    pSize: UiTheme.buttons.sizes.small
                                    pColor: UiTheme.buttons.colors.secondary
                                    text: qsTr("Group")
                                    onClicked: root.pMergedMacrosListModel.bindMergeConfigrations(index)
                                }
                                UiButton {
                                    objectName: "mergeUngroup" + index
                                    visible: stepRow.pNameCount > 1
                                    pSize: UiTheme.buttons.sizes.small
                                    pColor: UiTheme.buttons.colors.secondary
                                    text: qsTr("Ungroup")
                                    onClicked: root.pMergedMacrosListModel.unbindMergeConfigrations(index)
                                }
                                UiButton {
                                    objectName: "mergeOptions" + index
                                    pSize: UiTheme.buttons.sizes.small
                                    pColor: UiTheme.buttons.colors.secondary
                                    text: qsTr("Options")
                                    onClicked: stepRow.pOptionsOpen = !stepRow.pOptionsOpen
                                }
                                UiButton {
                                    objectName: "mergeRemove" + index
                                    pSize: UiTheme.buttons.sizes.small
                                    pColor: UiTheme.buttons.colors.secondary
                                    text: qsTr("Remove")
                                    onClicked: root.pMergedMacrosListModel.removeMergeConfigration(index)
                                }
                            }
                        }
                        // The step's numbers; each is stored when its field is left valid.
                        Flow {
                            visible: stepRow.pOptionsOpen
                            width: parent.width
                            spacing: 8
                            Text {
                                height: 28
                                verticalAlignment: Text.AlignVCenter
                                text: qsTr("Loop")
                                font: UiTheme.fonts.bodySmall
                                color: UiTheme.colors.primary20
                            }
                            UiTextField {
                                objectName: "mergeLoop" + index
                                width: 70
                                pSize: UiTheme.textFields.sizes.small
                                text: model.loopIterations
                                validator: IntValidator { bottom: 1; top: 99999 }
                                onEditingFinished: if (acceptableInput) model.loopIterations = parseInt(text, 10)
                            }
                            Text {
                                height: 28
                                verticalAlignment: Text.AlignVCenter
                                text: qsTr("Interval(sec)")
                                font: UiTheme.fonts.bodySmall
                                color: UiTheme.colors.primary20
                            }
                            UiTextField {
                                objectName: "mergeInterval" + index
                                width: 70
                                pSize: UiTheme.textFields.sizes.small
                                text: model.loopInterval
                                validator: IntValidator { bottom: 0; top: 99999 }
                                onEditingFinished: if (acceptableInput) model.loopInterval = parseInt(text, 10)
                            }
                            Text {
                                height: 28
                                verticalAlignment: Text.AlignVCenter
                                text: qsTr("Execution Speed")
                                font: UiTheme.fonts.bodySmall
                                color: UiTheme.colors.primary20
                            }
                            UiComboBox {
                                objectName: "mergeSpeed" + index
                                width: 80
                                pSize: UiTheme.comboBoxes.sizes.small
                                model: ["0.5x", "1x", "1.5x", "2x", "2.5x", "3x", "3.5x", "4x", "4.5x", "5x"]
                                currentIndex: Math.max(0, Math.min(9, Math.round((acceleration - 0.5) * 2)))
                                onActivated: stepRow.ListView.view.model.setData(
                                    stepRow.ListView.view.model.index(stepRow.pIndex, 0), index / 2 + 0.5, 4)
                            }
                            Text {
                                visible: !stepRow.pIsLast
                                height: 28
                                verticalAlignment: Text.AlignVCenter
                                text: qsTr("Delay next script by(sec)")
                                font: UiTheme.fonts.bodySmall
                                color: UiTheme.colors.primary20
                            }
                            UiTextField {
                                objectName: "mergeDelay" + index
                                visible: !stepRow.pIsLast
                                width: 70
                                pSize: UiTheme.textFields.sizes.small
                                text: model.delayNextScript
                                validator: IntValidator { bottom: 0; top: 99999 }
                                onEditingFinished: if (acceptableInput) model.delayNextScript = parseInt(text, 10)
                            }
                        }
                    }
                    readonly property int pIndex: index
                }
            }
        }

        // The name, the settings and the confirmation.
        Item {
            id: footer
            anchors.bottom: parent.bottom
            width: parent.width
            height: 64
            Rectangle {
                width: parent.width
                height: 1
                color: UiTheme.colors.primary60
            }
            UiTextField {
                id: nameField
                objectName: "mergeName"
                x: 12
                width: 260
                anchors.verticalCenter: parent.verticalCenter
                readOnly: root.pIsUpdateMergeMacro
                placeholderText: qsTr("Merged macro name")
                pInputValidationState: root.pNameCode === 0 ? UiTextField.Valid : UiTextField.Error
                onTextEdited: root.fCheckName()
            }
            Text {
                textFormat: Text.PlainText
                objectName: "mergeNameError"
                anchors.left: nameField.right
                anchors.leftMargin: 8
                anchors.right: footerButtons.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                text: root.fNameMessage(root.pNameCode)
                wrapMode: Text.WordWrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font: UiTheme.fonts.bodySmall
                color: UiTheme.colors.error
            }
            Row {
                id: footerButtons
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                UiButton {
                    objectName: "mergeUnify"
                    visible: root.pIsUpdateMergeMacro
                    pColor: UiTheme.buttons.colors.secondary
                    text: qsTr("Unify")
                    onClicked: root.keepChildWindow(unifyPrompt.createObject(null, { transientParent: root })).show()
                }
                UiButton {
                    objectName: "mergeSettings"
                    pColor: UiTheme.buttons.colors.secondary
                    text: qsTr("Settings")
                    onClicked: root.fOpenSettings()
                }
                UiButton {
                    id: confirmButton
                    objectName: "mergeConfirm"
                    text: root.pIsUpdateMergeMacro ? qsTr("Update") : qsTr("Merge")
                    enabled: root.pStepCount >= 1 && root.pNameCode === 0
                    onClicked: root.fConfirm()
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
