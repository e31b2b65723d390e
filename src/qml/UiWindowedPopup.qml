// A frameless pop-up window around its content, with the shadow. Unless
// told not to, it closes when it loses activation, on a press on any other
// window of the program (the game's too) except on pToggleItem, the button
// that opened it and closes it itself, and on Esc (its own, and while it
// shows over the player's game, the game's). Closing destroys it.
import QtQuick 2.15
import QtQml 2.15
import QtQuick.Window 2.15
import UiPressOutside 1.0
import UiWindowMask 1.0

Window {
    id: root

    property bool closeOnPressOutside: true
    // Esc closes it.
    readonly property bool pClosesOnEsc: closeOnPressOutside
    property real contentWidth: 200
    property real contentHeight: 200
    property Item pToggleItem: null
    property alias shadowVisibility: shadow.shadowVisibility
    readonly property real shadowThickness: shadow.shadowThickness
    default property alias children: shadow.children

    signal closePopup()

    flags: Qt.Popup | Qt.FramelessWindowHint
    color: windowMask.pTranslucent ? "transparent" : UiTheme.colors.primary100
    width: contentWidth + 2 * shadowThickness
    height: contentHeight + 2 * shadowThickness

    // The item that last had the keyboard in it: Qt takes the active focus
    // from the items before it tells that the window lost activation.
    property Item pFocusItem: null
    onActiveFocusItemChanged: {
        if (activeFocusItem !== null)
            pFocusItem = activeFocusItem
    }
    onActiveChanged: {
        const holdsFocus = pFocusItem !== null && pFocusItem !== contentItem && pFocusItem.focus
        if (!active && closeOnPressOutside && !holdsFocus)
            close()
    }
    onClosing: {
        closePopup()
        destroy()
    }

    UiPressOutside {
        window: root
        exceptItem: root.pToggleItem
        enabled: root.closeOnPressOutside
        onPressedOutside: root.close()
    }
    Shortcut {
        sequence: "Esc"
        context: Qt.WindowShortcut
        enabled: root.pClosesOnEsc
        onActivated: root.close()
    }

    UiShadowContainer {
        id: shadow
        glowRadius: 3
        cornerRadius: 6
    }

    UiWindowMask {
        id: windowMask
        pTarget: shadow.pContent
        pRadius: shadow.cornerRadius
    }
}
