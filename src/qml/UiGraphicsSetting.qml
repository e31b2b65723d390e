// The graphics page: the guest's graphics engine and renderer, the
// interface renderer of the player's own windows, and in the player the
// ASTC texture decoding and the GPU in use.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

UiSettingsPage {
    id: page

    property string pVmName: ""
    readonly property var pEngines: ["aga", "pga"]
    readonly property var pRenderers: ["gl", "dx", "vlcn"]
    readonly property var pQtRenderers: ["Auto", "Software", "OpenGLRhi", "Direct3D11Rhi"]
    readonly property var pAstcModes: ["disabled", "software", "hardware"]
    property bool pEngineSupported: false
    property bool pVulkanSupported: false
    property bool pDirect3D11: false
    property int pHwAstcSupported: 0
    property string pGpuName: ""

    objectName: "graphicsSetting"

    function fReadConfig() {
        pEngineSupported = uiBackend.isGraphicsEngineSupported(pVmName, "pga")
        pDirect3D11 = uiBackend.isDirect3D11RhiSupported()
        var vulkan = fCallPlr("getIsVulkanSupported")
        pVulkanSupported = pInPlayer && vulkan !== undefined ? vulkan === true
                                                              : uiBackend.confGetInstanceBool("vulkan_supported")
        var hw = fCallPlr("getPgaIsHwAstcSupported")
        pHwAstcSupported = hw === undefined ? 0 : hw
        var gpu = fCallPlr("getGraphicsRendererName")
        pGpuName = gpu === undefined ? "" : gpu

        engine.pChosen = uiBackend.confGetInstanceString("graphics_engine") === "pga" ? 1 : 0
        var renderer = uiBackend.confGetInstanceString("graphics_renderer")
        renderers.pChosen = renderer === "gl" ? 0 : renderer === "vlcn" ? 2 : 1
        qtRenderers.pChosen = pQtRenderers.indexOf(uiBackend.confGetString("kbo.qt_renderer"))
        astc.pChosen = pAstcModes.indexOf(uiBackend.confGetInstanceString("astc_decoding_mode"))
        dedicatedGpu.checked = uiBackend.confGetBool("kbo.prefer_dedicated_gpu")
    }

    function fChoose(group, index) {
        group.pChosen = index
        if (!pCompLoaded)
            return
        if (group === engine)
            uiBackend.confSetInstanceString("graphics_engine", pEngines[index])
        else if (group === renderers)
            uiBackend.confSetInstanceString("graphics_renderer", pRenderers[index])
        else if (group === qtRenderers)
            uiBackend.confSetString("kbo.qt_renderer", pQtRenderers[index])
        else if (group === astc)
            uiBackend.confSetInstanceString("astc_decoding_mode", pAstcModes[index])
        fMonitorChange()
    }

    function fSetDedicatedGpu(on) {
        if (!pCompLoaded)
            return
        uiBackend.confSetBool("kbo.prefer_dedicated_gpu", on)
        fMonitorChange()
    }

    function fSave() {
        var engineOrRenderer = uiBackend.confIsInstancePropModified("graphics_engine")
            || uiBackend.confIsInstancePropModified("graphics_renderer")
        if (!pInPlayer) {
            uiBackend.confCommit()
            if (engineOrRenderer)
                uiBackend.instanceConfigChanged()
            fCloseSettingsWindow()
            return
        }
        var gpuChanged = uiBackend.confIsPropModified("kbo.prefer_dedicated_gpu")
        if (engineOrRenderer || gpuChanged || uiBackend.confIsPropModified("kbo.qt_renderer")) {
            var preferDedicated = uiBackend.confGetBool("kbo.prefer_dedicated_gpu")
            fOpenRestartPrompt({}, function() {
                page.fRestartNow(function() {
                    if (gpuChanged)
                        uiBackend.runForceGpu(preferDedicated ? "1" : "0")
                }, function() {
                    if (engineOrRenderer)
                        page.fCallPlr("instanceConfigChanged")
                })
            })
            return
        }
        if (uiBackend.confIsInstancePropModified("astc_decoding_mode"))
            fCallPlr("setPgaAstcConfig", [uiBackend.confGetInstanceString("astc_decoding_mode")])
        uiBackend.confCommit()
        fReadConfig()
        fSaved()
    }

    onSaveClicked: fSave()

    UiSettingsSection {
        objectName: "engineSection"
        visible: page.pEngineSupported
        pTitle: qsTr("Graphics engine mode")

        RowLayout {
            id: engine
            property int pChosen: 0
            spacing: 24

            Repeater {
                model: [qsTr("Compatibility"), qsTr("Performance")]

                UiRadioButton {
                    objectName: "engine" + index
                    text: modelData
                    checked: engine.pChosen === index
                    onClicked: page.fChoose(engine, index)
                }
            }
        }
    }

    UiSettingsSection {
        pTitle: qsTr("Graphics renderer")
        pHelpArticle: "GraphicsRenderer_Help"

        RowLayout {
            id: renderers
            property int pChosen: 1
            spacing: 24

            Repeater {
                model: [qsTr("OpenGL"), qsTr("DirectX"), qsTr("Vulkan")]

                UiRadioButton {
                    objectName: "renderer" + index
                    text: modelData
                    visible: index !== 2 || page.pVmName.indexOf("Nougat") < 0
                    enabled: index !== 2 || page.pVulkanSupported
                    checked: renderers.pChosen === index
                    onClicked: page.fChoose(renderers, index)
                }
            }
        }
    }

    UiSettingsSection {
        pTitle: qsTr("Interface renderer")
        pHelpArticle: "QtRenderer_Help"

        RowLayout {
            id: qtRenderers
            property int pChosen: -1
            spacing: 24

            Repeater {
                model: [qsTr("Auto"), qsTr("Software"), qsTr("OpenGL"), qsTr("DirectX")]

                UiRadioButton {
                    objectName: "qtRenderer" + index
                    text: modelData
                    visible: index !== 3 || page.pDirect3D11
                    checked: qtRenderers.pChosen === index
                    onClicked: page.fChoose(qtRenderers, index)
                }
            }
        }
    }

    UiSettingsSection {
        objectName: "astcSection"
        visible: page.pInPlayer
        pTitle: qsTr("ASTC textures")
        pHelpArticle: "ASTC_Help"

        RowLayout {
            id: astc
            property int pChosen: 1
            spacing: 24

            Repeater {
                model: [qsTr("Disabled"), qsTr("Software Decoding"), qsTr("Hardware Decoding")]

                UiRadioButton {
                    objectName: "astc" + index
                    text: modelData
                    checked: astc.pChosen === index
                    onClicked: page.fChoose(astc, index)
                }
            }
        }
        Text {
            objectName: "astcWarning"
            Layout.fillWidth: true
            visible: astc.pChosen === 2 && page.pHwAstcSupported !== 1
            text: qsTr("Hardware decoding is not available, instead Software decoding will be used")
            wrapMode: Text.WordWrap
            font: UiTheme.fonts.bodySmall
            color: UiTheme.colors.warning
        }
    }

    UiSettingsSection {
        objectName: "gpuSection"
        visible: page.pInPlayer
        pTitle: qsTr("GPU in use")
        pHelpArticle: "GPU_Setting_Help"

        Text {
            textFormat: Text.PlainText
            objectName: "gpuName"
            text: page.pGpuName
            font: UiTheme.fonts.bodyMedium
            color: UiTheme.colors.primary20
        }
        UiToggleButton {
            id: dedicatedGpu
            objectName: "dedicatedGpu"
            text: qsTr("Prefer dedicated GPU")
            onToggled: page.fSetDedicatedGpu(checked)
        }
    }
}
