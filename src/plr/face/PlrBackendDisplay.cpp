// PlrBackend's display, performance and graphics settings: the renderer's
// switches, the guest's frame-rate cap, eco mode and the cursor style, as
// the settings pages and the side bar apply them to the running player.
#include "plr/face/PlrBackend.h"

#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrStop.h"
#include "plr/window/PlrActions.h"
#include "plr/window/PlrWinnt.h"

#include "conf/Conf.h"
#include "gcall/Gcall.h"
#include "gr/Gr.h"
#include "xpl/Xlog.h"

#include <mutex>

namespace {

// The renderer's table; null (logged) while no renderer is loaded.
const GrApi* renderer(const char* caller)
{
    const GrApi* api = grGetApi();
    if (!api || !api->getRendererName) {
        XLOGW(XLOG_MOD_PLR, "{}: no renderer is loaded", caller);
        return nullptr;
    }
    return api;
}

} // namespace

QString PlrBackend::getGraphicsRendererName()
{
    const GrApi* api = renderer(__func__);
    const char* name = api ? api->getRendererName() : nullptr;
    return name ? QString::fromUtf8(name) : QString();
}

bool PlrBackend::getIsVulkanSupported()
{
    const GrApi* api = renderer(__func__);
    const bool supported = api && api->isVulkanSupported && api->isVulkanSupported();
    // Stored every time, so that the stored value follows the running renderer.
    confSetInstanceBool("vulkan_supported", supported);
    confCommit();
    return supported;
}

int PlrBackend::getPgaIsHwAstcSupported()
{
    const GrApi* api = renderer(__func__);
    return api && api->isHwAstcSupported && api->isHwAstcSupported() ? 1 : 0;
}

void PlrBackend::setPgaAstcConfig(const QString& astcDecoding)
{
    if (const GrApi* api = renderer(__func__); api && api->setAstcDecodingMode)
        api->setAstcDecodingMode(astcDecoding.toLocal8Bit().constData());
}

void PlrBackend::enableFpsDisplay(bool enable)
{
    if (const GrApi* api = renderer(__func__); api && api->setFpsDisplay)
        api->setFpsDisplay(enable);
    confSetInstanceBool("enable_fps_display", enable);
}

void PlrBackend::enableVsync(bool enable)
{
    if (const GrApi* api = renderer(__func__); api && api->setVsync)
        api->setVsync(enable);
    confSetInstanceBool("enable_vsync", enable);
}

void PlrBackend::enableHighFps(bool enable) { confSetInstanceBool("enable_high_fps", enable); }

void PlrBackend::setMaxFps(int fps)
{
    confSetInstanceI32("max_fps", fps);
    gcallSetMaxFpsRpc(fps);
}

void PlrBackend::setEcoModeMaxFps(int ecoModeFps)
{
    confSetInstanceI32("eco_mode_max_fps", ecoModeFps);
    confCommit();
    gcallSetMaxFpsRpc(ecoModeFps);
}

int PlrBackend::getEcoModeMaxFps() { return confGetInstanceI32("eco_mode_max_fps"); }

void PlrBackend::enableEcoMode(bool enable, int fps) { plrEnableEcoMode(enable, fps); }

void PlrBackend::setMouseCursor(const QString& cursorStyle) { plrSetCursorStyle(cursorStyle.toStdString()); }

bool PlrBackend::isMobaCursorSupported()
{
    PlrGlobals& g = plrGlobals();
    std::lock_guard lock(g.stateMutex);
    return g.cursorStyle == "moba";
}

void PlrBackend::saveOverlayOpacityInConf(int opacity)
{
    confSetI32("kbo.key_controls_overlay_opacity", opacity);
    confCommit();
}

void PlrBackend::restartPlayer() { plrRestartPlayer(); }

void PlrBackend::instanceConfigChanged() { plrNotifyInstanceConfigChanged(); }
