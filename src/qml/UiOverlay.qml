// The dimming window laid over a rectangle of the player while a dialog is
// shown: a see-through window over the one it covers, its transient parent
// (UiOverlay.overlayRect).
import QtQuick 2.15
import QtQml 2.15
import QtQuick.Window 2.15

Window {
    id: root

    // It never takes the keyboard from the dialog over it, nor a click from
    // the window under it (a window manager would raise it over the dialog).
    flags: Qt.Window | Qt.FramelessWindowHint | Qt.WindowDoesNotAcceptFocus | Qt.WindowTransparentForInput
    color: UiTheme.colors.overlayPrimary

    Binding on screen {
        when: root.transientParent !== null && root.transientParent.screen !== undefined
        value: root.transientParent ? root.transientParent.screen : null
        restoreMode: Binding.RestoreNone
    }
}
