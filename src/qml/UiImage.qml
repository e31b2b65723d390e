// A named asset ("qrcAssets/" + asset + extn) drawn at pImageWidth x
// pImageHeight: first loaded at the configured UI scale, then, once ready,
// at exactly that size.
import QtQuick 2.15

Image {
    id: root

    property string asset: ""
    property string extn: ".svg"
    property real pImageWidth: 0
    property real pImageHeight: 0
    readonly property real pScaleFactor: {
        if (typeof uiBackend === "undefined" || !uiBackend)
            return 1
        var f = parseFloat(uiBackend.confGetString("kbo.ui_scale_factor"))
        return f > 0 ? f : 1
    }

    // Set once the first image is ready (and never cleared, so the size
    // change reloads at most once).
    property bool pWasReady: false

    source: asset.length > 0 ? "qrcAssets/" + asset + extn : ""
    sourceSize: pWasReady ? Qt.size(pImageWidth, pImageHeight)
                          : Qt.size(pImageWidth * pScaleFactor, pImageHeight * pScaleFactor)
    onStatusChanged: {
        if (status === Image.Ready)
            pWasReady = true
    }
    fillMode: Image.PreserveAspectFit
    antialiasing: true
    mipmap: true
    cache: true
    opacity: enabled ? 1 : 0.5
}
