#include "ui/Ui.h"

#include "xpl/Xlog.h"

#include <QByteArray>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>

#include <array>
#include <cstring>

namespace {

// Index = GraphicsApi value.
constexpr std::array<const char*, 9> kRendererNames = {
    "Unknown",
    "Software",
    "OpenGL",
    "Direct3D12",
    "OpenVG",
    "OpenGLRhi",
    "Direct3D11Rhi",
    "VulkanRhi",
    "MetalRhi",
};

UiHardwareCheck gHardwareCheck = nullptr;

// Backends Qt 5.15 cannot run on this platform and does not fall back from:
// Direct3D 11 and Metal abort at the first window, Vulkan crashes.
bool killsFirstWindow(int value)
{
    return value == UI_QT_RENDERER_DIRECT3D11_RHI || value == UI_QT_RENDERER_METAL_RHI
        || value == UI_QT_RENDERER_VULKAN_RHI;
}

// Renderer strings of Mesa's software rasterisers.
bool isSoftwareRenderer(const char* renderer)
{
    for (const char* name : { "llvmpipe", "softpipe", "swrast", "Software Rasterizer" })
        if (std::strstr(renderer, name))
            return true;
    return false;
}

} // namespace

const char* uiQtRendererName(int value)
{
    return value >= 0 && value < static_cast<int>(kRendererNames.size()) ? kRendererNames[value]
                                                                         : kRendererNames[0];
}

void uiSetHardwareCheck(UiHardwareCheck check) { gHardwareCheck = check; }

bool uiHasHardwareOpenGl()
{
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface)) {
        XLOGI(XLOG_MOD_UI, "No OpenGL context available");
        return false;
    }
    const auto* renderer = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    const std::string name = renderer ? renderer : "";
    const bool hardware = renderer && !isSoftwareRenderer(renderer);
    context.doneCurrent();
    XLOGI(XLOG_MOD_UI, "OpenGL renderer: {} ({})", name, hardware ? "hardware" : "software");
    return hardware;
}

int uiQtRendererFromName(const std::string& name)
{
    if (name == "Auto")
        return (gHardwareCheck ? gHardwareCheck : uiHasHardwareOpenGl)() ? UI_QT_RENDERER_OPENGL
                                                                         : UI_QT_RENDERER_SOFTWARE;
    for (size_t i = 1; i < kRendererNames.size(); i++)
        if (name == kRendererNames[i])
            return static_cast<int>(i);
    return UI_QT_RENDERER_UNKNOWN;
}

void uiSetQtRenderer(const std::string& name)
{
    int value = uiQtRendererFromName(name);
    if (killsFirstWindow(value)) {
        XLOGW(XLOG_MOD_UI, "Qt renderer {} cannot run on this platform, using {}", uiQtRendererName(value),
            uiQtRendererName(UI_QT_RENDERER_SOFTWARE));
        value = UI_QT_RENDERER_SOFTWARE;
    }
    QQuickWindow::setSceneGraphBackend(static_cast<QSGRendererInterface::GraphicsApi>(value));
    XLOGI(XLOG_MOD_UI, "Setting qt renderer: {}", uiQtRendererName(value));
}
