// The framework's message dialog window: the dialog body in a shadow frame,
// centred on its transient parent and kept on that parent's screen, the
// parent dimmed behind a modal one. From its making to its close the
// player's keyboard shortcuts are off. Esc is its close button, Enter the button drawn as the
// default, never a destructive one (UiDialogButtonModelList::defaultButton).
import QtQuick 2.15
import QtQuick.Window 2.15
import UiDialogWindow 1.0
import UiOverlayControl 1.0
import UiWindowMask 1.0

UiDialogWindow {
    id: root

    property string pDialogImageHeadingText: ""
    property QtObject pDialogImageSize: null

    signal checkBoxClicked(var checked)

    flags: Qt.Dialog | Qt.FramelessWindowHint
    modality: Qt.ApplicationModal
    color: windowMask.pTranslucent ? "transparent" : UiTheme.colors.primary100
    width: body.width + 2 * shadow.shadowThickness
    // From the body's own height: a body taller than the window for a moment
    // (a longer text) would be cut to the window and stay so.
    height: body.implicitHeight + 2 * shadow.shadowThickness
    pCheckBoxState: body.pCheckBoxChecked
    pCancelButton: body.pCloseButton

    // Centred on the transient parent, clamped into the screen the window is on
    // (the parent's).
    function fPlace() {
        if (!transientParent)
            return
        x = Qt.binding(function() {
            var px = transientParent.x + (transientParent.width - width) / 2
            px = Math.max(px, Screen.virtualX)
            return Math.min(px, Screen.virtualX + Screen.width - width)
        })
        y = Qt.binding(function() {
            var py = transientParent.y + (transientParent.height - height) / 2
            py = Math.max(py, Screen.virtualY)
            return Math.min(py, Screen.virtualY + Screen.height - height)
        })
    }

    pHoldsShortcuts: true
    onVisibleChanged: {
        if (!visible)
            return
        fPlace()
        // A modal dialog dims the window it stands over while it is shown.
        if (modality !== Qt.NonModal && transientParent && transientParent.visible)
            UiOverlay.overlayRect = Qt.rect(transientParent.x, transientParent.y, transientParent.width,
                                            transientParent.height)
        body.open()
    }
    onClosed: {
        if (pOwnership === 1)
            destroy()
    }

    UiShadowContainer {
        id: shadow
        glowRadius: 5
        cornerRadius: 10

        UiDialog {
            id: body
            height: implicitHeight
            pDialogType: root.pDialogType
            pTitle: root.title
            pSubtitle: root.pSubtitle
            pDescription: root.pDescription
            pNotice: root.pNotice
            pDialogImageSource: root.pDialogImageSource
            pDialogImageExtn: root.pDialogImageExtn
            pDialogHeaderImageSource: root.pDialogHeaderImageSource
            pDialogImageHeadingText: root.pDialogImageHeadingText
            pDialogImageSize: root.pDialogImageSize
            pCheckBoxText: root.pCheckBoxText
            pHyperlink: root.pHyperlink
            pCloseBtnVisible: root.pCloseBtnVisible
            pButtonsList: root.pButtonsList
            onCloseButtonClicked: {
                root.close()
                root.closeClicked()
            }
            onCheckBoxToggled: root.checkBoxClicked(checked)
            onHyperlinkActivated: root.hyperlinkClicked()
        }
    }

    UiWindowMask {
        id: windowMask
        pTarget: shadow.pContent
        pRadius: shadow.cornerRadius
    }
}
