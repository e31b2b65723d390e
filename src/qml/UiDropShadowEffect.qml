// A rectangular glow behind an item: drawn by a fragment shader where the
// scene graph runs GLSL, and by stacked rounded rectangles elsewhere (the
// software renderer has no shader effects).
import QtQuick 2.15

Item {
    id: root

    property bool cached: false
    property color color: UiTheme.colors.primary100
    property real glowRadius: 0
    property real spread: 0
    property real cornerRadius: glowRadius

    readonly property real pCornerRadius: Math.min(cornerRadius, Math.min(width, height) / 2 + glowRadius)
    readonly property real pExtent: glowRadius + pCornerRadius
    readonly property bool pUseShader: GraphicsInfo.shaderType === GraphicsInfo.GLSL
        && GraphicsInfo.shaderSourceType !== GraphicsInfo.UnknownShaderSourceType

    Loader {
        x: -root.pExtent
        y: -root.pExtent
        width: root.width + 2 * root.pExtent
        height: root.height + 2 * root.pExtent
        sourceComponent: root.pUseShader ? shaderGlow : layeredGlow
        layer.enabled: root.cached
    }

    Component {
        id: shaderGlow
        ShaderEffect {
            property color color: root.color
            property size itemSize: Qt.size(root.width, root.height)
            property size areaSize: Qt.size(width, height)
            property real glowRadius: root.glowRadius
            property real cornerRadius: root.pCornerRadius
            property real spread: root.spread
            fragmentShader: "qrc:/shaders/rectangularglow.frag"
        }
    }

    Component {
        id: layeredGlow
        Item {
            Repeater {
                model: Math.max(1, Math.min(6, Math.ceil(root.glowRadius)))
                Rectangle {
                    readonly property real grow: root.glowRadius * (index + 1) / Math.max(1, Math.min(6, Math.ceil(root.glowRadius)))
                    x: root.pExtent - grow
                    y: root.pExtent - grow
                    width: root.width + 2 * grow
                    height: root.height + 2 * grow
                    radius: Math.min(root.pCornerRadius + grow, Math.min(width, height) / 2)
                    color: root.color
                    opacity: 0.6 / Math.max(1, Math.min(6, Math.ceil(root.glowRadius)))
                }
            }
        }
    }
}
