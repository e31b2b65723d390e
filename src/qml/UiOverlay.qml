// The dimming window laid over a rectangle of the player while a dialog is
// shown: a child window of the window it covers (UiOverlay.overlayRect).
import QtQuick 2.15
import QtQml 2.15
import QtQuick.Window 2.15

Window {
    id: root

    // It never takes the keyboard from the dialog over it.
    flags: Qt.Window | Qt.FramelessWindowHint | Qt.WindowDoesNotAcceptFocus
    color: UiTheme.colors.overlayPrimary

    Binding on screen {
        when: root.transientParent !== null && root.transientParent.screen !== undefined
        value: root.transientParent ? root.transientParent.screen : null
        restoreMode: Binding.RestoreNone
    }
}
