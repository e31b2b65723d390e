// A combo box whose shown text is a framework text field and whose list
// opens under it, centred on the current entry; entries whose
// pVisibilityRole value is false take no room.
import QtQuick 2.15
import QtQml 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15

ComboBox {
    id: root

    property var pSize: UiTheme.comboBoxes.sizes.medium
    property var pColor: UiTheme.comboBoxes.colors.accent
    readonly property var pColorState: pErrorState ? pColor.error : hovered ? pColor.hover : pColor.normal
    property int pMaxDropDownHeight: pSize.maxDropDownHeight
    property string pVisibilityRole: ""
    property bool pErrorState: false
    // Shown in the box while the list is empty.
    property string pPlaceholderText: ""
    // The delegate's content; UiImageComboBox adds its image.
    property Component pEntryContent: entryText

    readonly property bool pHasBackend: typeof uiBackend !== "undefined" && uiBackend !== null

    // The value of role for the entry of a delegate (the entry itself
    // without a role).
    function fEntryValue(entryModel, role) {
        if (entryModel === undefined || entryModel === null)
            return ""
        var data = entryModel.modelData !== undefined ? entryModel.modelData : entryModel
        if (!role)
            return data
        if (data !== null && typeof data === "object" && data[role] !== undefined)
            return data[role]
        return entryModel[role]
    }

    hoverEnabled: true
    implicitHeight: pSize.height
    implicitWidth: 200
    padding: 0
    font: pSize.itemFont
    opacity: enabled ? 1 : 0.4

    contentItem: UiTextField {
        pSize: root.pSize.textField
        pColor: ({ "normal": root.pColorState.textField, "hover": root.pColorState.textField,
                   "active": root.pColorState.textField, "warning": root.pColorState.textField,
                   "error": root.pColorState.textField })
        rightPadding: root.pSize.textField.horizontalPadding + root.pSize.indicatorWidth + 8
        text: root.editable ? root.editText : root.displayText
        placeholderText: root.count === 0 ? root.pPlaceholderText : ""
        readOnly: !root.editable
        enabled: root.editable
        opacity: 1
        autoScroll: root.editable
        hoverEnabled: false
        validator: root.validator
        inputMethodHints: root.inputMethodHints
        // Enter is the combo box's own (it accepts the text itself); leaving
        // the field finishes the edit too.
        onEditingFinished: {
            if (root.editable && !activeFocus)
                root.accepted()
        }
    }

    // Above the text field, whose background covers the whole box.
    indicator: UiImage {
        z: 1
        x: root.width - width - root.pSize.textField.horizontalPadding
        y: (root.height - height) / 2
        asset: root.pSize.indicatorAsset + (root.hovered ? "_hover" : "")
        pImageWidth: root.pSize.indicatorWidth
        pImageHeight: root.pSize.indicatorHeight
        rotation: root.popup.visible ? 180 : 0
    }

    background: Item {}

    Component {
        id: entryText
        Text {
            textFormat: Text.PlainText
            property var pEntry
            text: root.textRole ? root.fEntryValue(pEntry, root.textRole) : root.fEntryValue(pEntry, "")
            font: root.pSize.itemFont
            color: root.pColor.itemText
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
    }

    delegate: ItemDelegate {
        id: entry
        readonly property bool pShown: root.pVisibilityRole.length === 0
            || root.fEntryValue(model, root.pVisibilityRole) !== false
        readonly property int pIndex: index
        width: ListView.view ? ListView.view.width : root.width
        height: pShown ? root.pSize.itemHeight : 0
        text: root.textRole ? root.fEntryValue(model, root.textRole) : root.fEntryValue(model, "")
        visible: pShown
        leftPadding: 8
        rightPadding: 8
        topPadding: 4
        bottomPadding: 4
        hoverEnabled: true
        highlighted: root.highlightedIndex === index
        contentItem: Loader {
            sourceComponent: root.pEntryContent
            onLoaded: item.pEntry = Qt.binding(function() { return model })
        }
        background: Rectangle {
            color: entry.highlighted ? root.pColor.dropDownHighlight
                : root.currentIndex === index ? root.pColor.dropDownSelection : "transparent"
        }
    }

    popup: Popup {
        y: root.height + 2
        width: root.width
        height: Math.min(list.contentHeight + topPadding + bottomPadding, root.pMaxDropDownHeight,
            root.Window.height > 0 ? root.Window.height : root.pMaxDropDownHeight)
        padding: 1

        contentItem: ListView {
            id: list
            clip: true
            implicitHeight: contentHeight
            model: root.popup.visible ? root.delegateModel : null
            currentIndex: root.highlightedIndex
            // The keys move the highlight: the list keeps it in sight.
            onCurrentIndexChanged: {
                if (root.popup.opened && currentIndex >= 0)
                    positionViewAtIndex(currentIndex, ListView.Contain)
            }
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: UiScrollBar {
                policy: ScrollBar.AlwaysOn
                visible: list.contentHeight > list.height
            }
        }

        background: Rectangle {
            color: root.pColor.dropDownBackground
            border.color: root.pColor.dropDownBorder
            border.width: 1
            radius: 4
        }

        // Laid out first: placed before its entries are, the list can open
        // moved by an entry, with the first one out of sight.
        onOpened: {
            list.forceLayout()
            list.positionViewAtIndex(root.currentIndex, ListView.Center)
        }
    }

    Connections {
        target: root.pHasBackend ? uiBackend : null
        ignoreUnknownSignals: true
        function onFlickableMovingChanged() {
            if (uiBackend.pFlickableMoving)
                root.popup.close()
        }
    }
}
