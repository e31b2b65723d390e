// The crosshair of shooting mode: one disabled icon button, 36 scaled pixels
// times pCrosshairSize square. The shipped shapes come from the resources,
// tinted with pCrosshairColor; a "Custom" image is a file the user chose,
// drawn as it is.
import QtQuick 2.15
import QtQuick.Controls 2.15

Item {
    id: root

    property real pScreenWidth: 1920
    property real pScalingFactor: 1.0
    property real pCrosshairSize: 1.0
    property string pCrosshairColor: "#FFFFFF"
    property string pCrosshairImagePath: ""
    property string pCrosshairType: ""

    // The file or resource the button shows; kept when a path comes empty.
    property url pShownSource: ""
    property bool pTinted: true

    // A local path as a file URL, each part escaped ("#" and "%" are
    // allowed in file names).
    function fFileUrl(path) {
        var parts = path.replace(/\\/g, "/").split("/").map(function(part, i) {
            return i === 0 && /^[A-Za-z]:$/.test(part) ? part : encodeURIComponent(part)
        })
        var joined = parts.join("/")
        return joined.charAt(0) === "/" ? "file://" + joined : "file:///" + joined
    }

    function fLoadCrosshairControlImgProps(imageType, imagePath, imageOpacity) {
        if (imagePath.length > 0) {
            if (imageType === "Custom") {
                pTinted = false
                pShownSource = fFileUrl(imagePath)
            } else {
                pTinted = true
                pShownSource = "qrc:///qrcAssets/" + imagePath + ".svg"
            }
        }
        button.opacity = imageOpacity
    }

    width: 36 * pScreenWidth * pCrosshairSize / (pScalingFactor * 1920)
    height: width

    Button {
        id: button
        objectName: "kmmCrosshairButton"
        anchors.fill: parent
        enabled: false
        padding: 0
        background: null
        display: AbstractButton.IconOnly
        icon.source: root.pShownSource
        icon.color: root.pTinted ? root.pCrosshairColor : "transparent"
        icon.width: width
        icon.height: height
    }
}
