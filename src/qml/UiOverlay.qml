// The dimming window laid over a rectangle of the player while a dialog is
// shown.
import QtQuick 2.15
import QtQml 2.15
import QtQuick.Window 2.15

Window {
    id: root

    flags: Qt.Window | Qt.FramelessWindowHint
    color: UiTheme.colors.overlayPrimary

    Binding on screen {
        when: root.transientParent !== null && root.transientParent.screen !== undefined
        value: root.transientParent ? root.transientParent.screen : null
        restoreMode: Binding.RestoreNone
    }
}
