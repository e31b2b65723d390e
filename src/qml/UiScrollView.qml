// A scroll view whose scroll bars show only while the content is larger than
// the view and the view is hovered; their activity is reported to
// uiBackend.pFlickableMoving so that pop-ups close while it scrolls.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Templates 2.15 as T

T.ScrollView {
    id: root

    readonly property bool pHasBackend: typeof uiBackend !== "undefined" && uiBackend !== null
    // The vertical bar shows whenever the content is taller than the view,
    // hovered or not.
    property bool pAlwaysShowScrollBar: false

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset, contentHeight + topPadding + bottomPadding)
    hoverEnabled: true

    function fReportMoving(active) {
        if (pHasBackend)
            uiBackend.pFlickableMoving = active
    }

    ScrollBar.vertical: UiScrollBar {
        parent: root
        x: root.mirrored ? 0 : root.width - width
        y: root.topPadding
        height: root.availableHeight
        visible: root.contentHeight > root.availableHeight && (root.hovered || root.pAlwaysShowScrollBar)
        policy: root.pAlwaysShowScrollBar && root.contentHeight > root.availableHeight ? ScrollBar.AlwaysOn
                                                                                        : ScrollBar.AsNeeded
        onActiveChanged: root.fReportMoving(active)
    }

    ScrollBar.horizontal: UiScrollBar {
        parent: root
        x: root.leftPadding
        y: root.height - height
        width: root.availableWidth
        visible: root.contentWidth > root.availableWidth && root.hovered
        onActiveChanged: root.fReportMoving(active)
    }
}
