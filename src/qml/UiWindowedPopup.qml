// A frameless pop-up window around its content, with the shadow; it closes
// when it loses activation (unless told not to), and closing destroys it.
import QtQuick 2.15
import QtQml 2.15
import QtQuick.Window 2.15
import UiWindowMask 1.0

Window {
    id: root

    property bool closeOnPressOutside: true
    property real contentWidth: 200
    property real contentHeight: 200
    property alias shadowVisibility: shadow.shadowVisibility
    readonly property real shadowThickness: shadow.shadowThickness
    default property alias children: shadow.children

    signal closePopup()

    flags: Qt.Popup | Qt.FramelessWindowHint
    color: windowMask.pTranslucent ? "transparent" : UiTheme.colors.primary100
    width: contentWidth + 2 * shadowThickness
    height: contentHeight + 2 * shadowThickness

    Binding on screen {
        when: root.transientParent !== null && root.transientParent.screen !== undefined
        value: root.transientParent ? root.transientParent.screen : null
        restoreMode: Binding.RestoreNone
    }

    onActiveChanged: {
        if (!active && closeOnPressOutside && (activeFocusItem === null || activeFocusItem === contentItem))
            close()
    }
    onClosing: {
        closePopup()
        destroy()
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
