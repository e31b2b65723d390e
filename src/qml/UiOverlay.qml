// The dimming window laid over a rectangle of the player while a dialog is
// shown: a see-through window over the one it covers, its transient parent
// (UiOverlay.overlayRect).
import QtQuick 2.15
import QtQuick.Window 2.15

Window {
    id: root

    // It never takes the keyboard from the dialog over it, nor a click from
    // the window under it (a window manager would raise it over the dialog).
    // A tool window: X then names it a transient of the covered window, and
    // a window manager keeps it over that window (a plain one it would
    // leave under it, and the dim would not be seen).
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowDoesNotAcceptFocus | Qt.WindowTransparentForInput
    color: UiTheme.colors.overlayPrimary
}
