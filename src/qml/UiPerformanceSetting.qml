// The performance page: CPU cores and memory of the instance, the
// performance mode of all instances (in the player), the frame rate with
// its high-frame-rate, vsync and FPS-display switches.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

UiSettingsPage {
    id: page

    property string pVmName: ""
    property bool pIs64Bit: false
    // Host memory and the limits drawn from it, in MB.
    property int pThreeQuartersRam: 0
    property int pMaxRam: 4096
    property int pMaxCpu: 8
    property int pRamAtLoad: 0
    property int pCpus: 1
    property bool pRawMode: false
    property int pInstancesCount: 1
    readonly property int pMinRam: 600
    // 240 with high frame rate, else 60; set after the rate is adjusted.
    property int pFpsLimit: 60
    // The player's eco mode caps the frame rate meanwhile.
    readonly property bool pEcoMode: pSettingsWindow !== null && pSettingsWindow.transientParent !== null
        && pSettingsWindow.transientParent.ecoMode === true
    readonly property int pModeBalanced: 0
    readonly property int pModeHighPerformance: 1
    readonly property int pModeLowMemory: 2
    readonly property var pModeKeys: ["kbo.mem_swap_enabled", "kbo.mem_pcd_enabled", "kbo.mem_pcr_enabled",
                                      "kbo.mem_pcd_pclimit", "kbo.mem_pcr_pclimit"]

    objectName: "performanceSetting"

    // ---- reading -----------------------------------------------------------------

    function fReadConfig() {
        var trait = uiBackend.getImageTrait(pVmName)
        pIs64Bit = trait !== null && trait.is64Bit
        pThreeQuartersRam = Math.floor(uiBackend.getMachineRAM() * 3 / 4)
        pMaxRam = pIs64Bit || pThreeQuartersRam < 4096 ? pThreeQuartersRam : 4096
        pMaxCpu = Math.max(1, Math.min(8, uiBackend.getMachineLogicalCpuCount()))
        pRawMode = uiBackend.confGetBoolDefaultWhenEmpty("kbo.status.raw_mode", false)
        var count = fCallPlr("getInstancesCount")
        pInstancesCount = count === undefined ? 1 : count

        var presets = []
        if (pIs64Bit && pThreeQuartersRam >= 12288)
            presets.push({ "text": qsTr("Extreme %1").arg(qsTr("(12 GB)")), "value": 12288 })
        if (pIs64Bit && pThreeQuartersRam >= 8192)
            presets.push({ "text": qsTr("High %1").arg(qsTr("(8 GB)")), "value": 8192 })
        presets.push({ "text": qsTr("Enhanced %1").arg(qsTr("(4 GB)")), "value": 4096 })
        presets.push({ "text": qsTr("Standard %1").arg(qsTr("(2 GB)")), "value": 2048 })
        presets.push({ "text": qsTr("Basic %1").arg(qsTr("(1 GB)")), "value": 1024 })
        presets.push({ "text": qsTr("Custom %1").arg(qsTr("(MB)")), "value": -1 })
        ramPreset.model = presets

        var cpuCounts = []
        for (var n = 1; n <= pMaxCpu; ++n)
            cpuCounts.push(n)
        cpuCustom.model = cpuCounts

        pCpus = uiBackend.confGetInstanceI32("cpus")
        var cpuIndex = cpuPreset.fIndexOf(pCpus)
        cpuPreset.currentIndex = cpuIndex
        cpuCustom.currentIndex = Math.max(0, Math.min(pCpus, pMaxCpu) - 1)

        pRamAtLoad = uiBackend.confGetInstanceI32("ram")
        var ramIndex = presets.length - 1
        for (var i = 0; i < presets.length - 1; ++i)
            if (presets[i].value === pRamAtLoad)
                ramIndex = i
        ramPreset.currentIndex = ramIndex
        ramCustom.text = String(pRamAtLoad)
        fValidateCustomRam(false)

        var vsyncOn = uiBackend.confGetInstanceBool("enable_vsync")
        vsync.checked = vsyncOn
        highFps.checked = uiBackend.confGetInstanceBool("enable_high_fps") && !vsyncOn
        pFpsLimit = highFps.checked ? 240 : 60
        fpsDisplay.checked = uiBackend.confGetInstanceBool("enable_fps_display")
        frameRate.value = Math.min(uiBackend.confGetInstanceI32("max_fps"), pFpsLimit)

        var mode = fModeOf(uiBackend.confGetBool("kbo.mem_swap_enabled"), uiBackend.confGetBool("kbo.mem_pcd_enabled"),
                           uiBackend.confGetBool("kbo.mem_pcr_enabled"))
        modeBalanced.checked = mode === pModeBalanced
        modeHighPerformance.checked = mode === pModeHighPerformance
        modeLowMemory.checked = mode === pModeLowMemory
    }

    function fModeOf(swap, pcd, pcr) {
        if (swap && !pcd && pcr)
            return pModeLowMemory
        if (!swap && !pcd && !pcr)
            return pModeHighPerformance
        return pModeBalanced
    }

    // ---- editing -----------------------------------------------------------------

    function fWriteCpus(count) {
        if (!pCompLoaded)
            return
        pCpus = count
        uiBackend.confSetInstanceI32("cpus", count)
        fMonitorChange()
    }

    function fChooseCpuPreset(index) {
        var preset = cpuPreset.model[index]
        if (preset.value > 0) {
            fWriteCpus(preset.value)
            return
        }
        var count = Math.max(1, Math.min(pCpus, pMaxCpu))
        cpuCustom.currentIndex = count - 1
        fWriteCpus(count)
    }

    function fChooseRamPreset(index) {
        if (!pCompLoaded)
            return
        var preset = ramPreset.model[index]
        if (preset.value > 0) {
            uiBackend.confSetInstanceI32("ram", preset.value)
            fValidateCustomRam(false)
        } else {
            fValidateCustomRam(true)
        }
        fMonitorChange()
    }

    function fIsCustomRam() {
        var preset = ramPreset.model ? ramPreset.model[ramPreset.currentIndex] : undefined
        return preset !== undefined && preset.value < 0
    }

    // Checks the custom memory field; with write, stores its number, or the
    // memory read at load while the number is out of range.
    function fValidateCustomRam(write) {
        var custom = fIsCustomRam()
        var n = parseInt(ramCustom.text, 10)
        var valid = !custom || (!isNaN(n) && n >= pMinRam && n <= pMaxRam)
        ramCustom.pInputValidationState = valid ? UiTextField.Valid : UiTextField.Error
        ramCustom.pOpenErrorTemplate = !valid && ramCustom.visible
        pInputsValid = valid
        if (write && custom && pCompLoaded)
            uiBackend.confSetInstanceI32("ram", valid ? n : pRamAtLoad)
        fMonitorChange()
    }

    function fChooseMode(mode) {
        if (!pCompLoaded)
            return
        if (mode === pModeBalanced) {
            uiBackend.confSetBool("kbo.mem_swap_enabled", false)
            uiBackend.confSetBool("kbo.mem_pcd_enabled", true)
            uiBackend.confSetI32("kbo.mem_pcd_pclimit", 40)
            uiBackend.confSetBool("kbo.mem_pcr_enabled", false)
        } else if (mode === pModeHighPerformance) {
            uiBackend.confSetBool("kbo.mem_swap_enabled", false)
            uiBackend.confSetBool("kbo.mem_pcd_enabled", false)
            uiBackend.confSetBool("kbo.mem_pcr_enabled", false)
        } else {
            uiBackend.confSetBool("kbo.mem_swap_enabled", true)
            uiBackend.confSetBool("kbo.mem_pcd_enabled", false)
            uiBackend.confSetI32("kbo.mem_pcr_pclimit", 48)
            uiBackend.confSetBool("kbo.mem_pcr_enabled", true)
        }
        fMonitorChange()
    }

    function fWriteFrameRate() {
        if (!pCompLoaded)
            return
        uiBackend.confSetInstanceI32("max_fps", Math.round(frameRate.value))
        fMonitorChange()
    }

    // High frame rate on raises the limit to 240 and turns vsync off; off
    // first brings a rate above 60 down to 60.
    function fSetHighFps(on) {
        if (!pCompLoaded)
            return
        if (on) {
            if (vsync.checked) {
                vsync.checked = false
                uiBackend.confSetInstanceBool("enable_vsync", false)
            }
        } else if (frameRate.value > 60) {
            frameRate.value = 60
            uiBackend.confSetInstanceI32("max_fps", 60)
        }
        highFps.checked = on
        pFpsLimit = on ? 240 : 60
        uiBackend.confSetInstanceBool("enable_high_fps", on)
        fMonitorChange()
    }

    function fSetVsync(on) {
        if (!pCompLoaded)
            return
        if (on && highFps.checked)
            fSetHighFps(false)
        vsync.checked = on
        uiBackend.confSetInstanceBool("enable_vsync", on)
        fMonitorChange()
    }

    function fSetFpsDisplay(on) {
        if (!pCompLoaded)
            return
        uiBackend.confSetInstanceBool("enable_fps_display", on)
        fMonitorChange()
    }

    // ---- saving ------------------------------------------------------------------

    function fModeChanged() {
        for (var i = 0; i < pModeKeys.length; ++i)
            if (uiBackend.confIsPropModified(pModeKeys[i]))
                return true
        return false
    }

    // The switches the player applies at once, with their new values.
    function fApplyToggles() {
        if (uiBackend.confIsInstancePropModified("enable_fps_display"))
            fCallPlr("enableFpsDisplay", [uiBackend.confGetInstanceBool("enable_fps_display")])
        if (uiBackend.confIsInstancePropModified("enable_high_fps"))
            fCallPlr("enableHighFps", [uiBackend.confGetInstanceBool("enable_high_fps")])
        if (uiBackend.confIsInstancePropModified("enable_vsync"))
            fCallPlr("enableVsync", [uiBackend.confGetInstanceBool("enable_vsync")])
    }

    function fAfterCommit() {
        fReadConfig()
        fSaved()
    }

    function fSave() {
        var ramOrCpus = uiBackend.confIsInstancePropModified("ram") || uiBackend.confIsInstancePropModified("cpus")
        if (!pInPlayer) {
            uiBackend.confCommit()
            if (ramOrCpus)
                uiBackend.instanceConfigChanged()
            fCloseSettingsWindow()
            return
        }
        var modeChanged = fModeChanged()
        var restartSteps = function() {
            if (ramOrCpus)
                page.fCallPlr("instanceConfigChanged")
        }
        if (modeChanged && pInstancesCount > 1) {
            fOpenRestartPrompt({ "pNotice": qsTr("For the changes to reflect in other running instances, please manually restart them.") },
                               function() { page.fRestartNow(null, restartSteps) })
        } else if (ramOrCpus || modeChanged) {
            fOpenRestartPrompt({}, function() { page.fRestartNow(null, restartSteps) })
        } else if (uiBackend.confIsInstancePropModified("max_fps")) {
            var fps = uiBackend.confGetInstanceI32("max_fps")
            fOpenRestartPrompt({ "title": qsTr("Restart needed"), "pSecondText": qsTr("Restart Later") },
                function() {
                    page.fCallPlr("sendFpsSliderSettingStats", ["Restart now"])
                    page.fRestartNow(null, null)
                },
                function() {
                    page.fCallPlr("sendFpsSliderSettingStats", ["Restart later"])
                    page.fApplyToggles()
                    uiBackend.confCommit()
                    page.fCallPlr("setMaxFps", [fps])
                    page.fAfterCommit()
                },
                function() { page.fCallPlr("sendFpsSliderSettingStats", ["Close"]) })
        } else {
            fApplyToggles()
            uiBackend.confCommit()
            fAfterCommit()
        }
    }

    onSaveClicked: fSave()

    // ---- the page ----------------------------------------------------------------

    UiSettingsSection {
        pTitle: qsTr("CPU allocation")

        RowLayout {
            spacing: 12

            UiComboBox {
                id: cpuPreset
                objectName: "cpuPreset"
                Layout.preferredWidth: 240
                textRole: "text"
                model: [
                    { "text": qsTr("High (%1 Cores)").arg(4), "value": 4 },
                    { "text": qsTr("Medium (%1 Cores)").arg(2), "value": 2 },
                    { "text": qsTr("Low (1 Core)"), "value": 1 },
                    { "text": qsTr("Custom"), "value": -1 }
                ]
                function fIndexOf(count) {
                    for (var i = 0; i < model.length - 1; ++i)
                        if (model[i].value === count)
                            return i
                    return model.length - 1
                }
                onActivated: page.fChooseCpuPreset(index)
            }
            UiComboBox {
                id: cpuCustom
                objectName: "cpuCustom"
                Layout.preferredWidth: 100
                visible: cpuPreset.currentIndex === cpuPreset.model.length - 1
                onActivated: page.fWriteCpus(index + 1)
            }
        }

        UiTextUrl {
            objectName: "cpuWarning"
            Layout.fillWidth: true
            readonly property bool pRawModeLimit: page.pRawMode && page.pCpus !== 1
            visible: text.length > 0
            color: UiTheme.colors.warning
            font: UiTheme.fonts.bodySmall
            text: pRawModeLimit
                ? qsTr("%1 is currently limited to using 1 CPU core. To utilize more CPU cores, please enable hardware-assisted virtualization.")
                    .arg(page.pProductName).replace(/(hardware-assisted virtualization)/, "<a href=\"rawmode\">$1</a>")
                : page.pCpus === page.pMaxCpu
                    ? qsTr("Assigning all CPU cores to %1 will cause overall system to lag/slowdown").arg(page.pProductName)
                    : ""
            onLinkActivated: uiBackend.openRawModeHelp()
        }
    }

    UiSettingsSection {
        pTitle: qsTr("Memory allocation")

        RowLayout {
            spacing: 12

            UiComboBox {
                id: ramPreset
                objectName: "ramPreset"
                Layout.preferredWidth: 240
                textRole: "text"
                onActivated: page.fChooseRamPreset(index)
            }
            UiTextField {
                id: ramCustom
                objectName: "ramCustom"
                Layout.preferredWidth: 100
                visible: page.fIsCustomRam() && ramPreset.currentIndex >= 0
                maximumLength: 5
                validator: RegularExpressionValidator { regularExpression: /[0-9]{0,5}/ }
                pErrorTemplateContent: qsTr("Supported memory allocation range is: %1").arg("600-" + page.pMaxRam + " MB")
                onTextEdited: page.fValidateCustomRam(true)
                onVisibleChanged: page.fValidateCustomRam(false)
            }
        }
    }

    UiSettingsSection {
        objectName: "performanceMode"
        visible: page.pInPlayer
        enabled: page.pInPlayer
        pTitle: qsTr("Performance mode")
        pHelpArticle: "PerformanceMode_Help"

        RowLayout {
            spacing: 24

            UiRadioButton {
                id: modeBalanced
                objectName: "modeBalanced"
                text: qsTr("Balanced")
                onClicked: page.fChooseMode(page.pModeBalanced)
            }
            UiRadioButton {
                id: modeHighPerformance
                objectName: "modeHighPerformance"
                text: qsTr("High Performance")
                onClicked: page.fChooseMode(page.pModeHighPerformance)
            }
            UiRadioButton {
                id: modeLowMemory
                objectName: "modeLowMemory"
                text: qsTr("Low Memory")
                onClicked: page.fChooseMode(page.pModeLowMemory)
            }
        }
        Text {
            objectName: "modeNote"
            visible: page.pInstancesCount > 1
            text: qsTr("This setting is applied to all instances.")
            font: UiTheme.fonts.bodySmall
            color: UiTheme.colors.primary30
        }
    }

    UiSettingsSection {
        pTitle: qsTr("Frame rate")

        UiToggleButton {
            id: highFps
            objectName: "highFps"
            text: qsTr("Enable high frame rate")
            onToggled: page.fSetHighFps(checked)
        }
        UiToggleButton {
            id: vsync
            objectName: "vsync"
            text: qsTr("Enable VSync (to prevent screen tearing)")
            onToggled: page.fSetVsync(checked)
        }
        UiToggleButton {
            id: fpsDisplay
            objectName: "fpsDisplay"
            text: qsTr("Display FPS during gameplay")
            onToggled: page.fSetFpsDisplay(checked)
        }
        UiSlider {
            id: frameRate
            objectName: "frameRate"
            Layout.fillWidth: true
            from: 1
            to: page.pFpsLimit
            stepSize: 1
            value: 60
            enabled: !page.pEcoMode
            pRangeValueVisibility: true
            pSelectedValueText: qsTr("Frame rate") + " : " + Math.round(value)
            onPressedChanged: {
                if (!pressed)
                    page.fWriteFrameRate()
            }
        }
    }
}
