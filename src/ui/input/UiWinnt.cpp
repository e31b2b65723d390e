// The graphics check, window rectangles, the cursor and showing windows.

#include "ui/input/UiWinnt.h"

#include "xpl/Xlog.h"
#include "xwin/Xwin.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QThread>
#include <QWindow>

#include <algorithm>
#include <cctype>
#include <memory>

namespace {

// Feature levels of Direct3D, as numbers.
enum : int {
    // The top hex digit is the major version and the next one the minor, as in Direct3D's own
    // constants: 0xB100 is 11.1.
    kLevel9_1 = 0x9100,
    kLevel9_2 = 0x9200,
    kLevel9_3 = 0x9300,
    kLevel10_0 = 0xA000,
    kLevel10_1 = 0xA100,
    kLevel11_0 = 0xB000,
    kLevel11_1 = 0xB100,
};

const char* levelName(int level)
{
    switch (level) {
    case kLevel9_1:
        return "D3D_FEATURE_LEVEL_9_1";
    case kLevel9_2:
        return "D3D_FEATURE_LEVEL_9_2";
    case kLevel9_3:
        return "D3D_FEATURE_LEVEL_9_3";
    case kLevel10_0:
        return "D3D_FEATURE_LEVEL_10_0";
    case kLevel10_1:
        return "D3D_FEATURE_LEVEL_10_1";
    case kLevel11_0:
        return "D3D_FEATURE_LEVEL_11_0";
    case kLevel11_1:
        return "D3D_FEATURE_LEVEL_11_1";
    default:
        return "Unknown";
    }
}

// Renderers that draw on the processor: they are no hardware adapter, as
// the system's software driver is none.
bool isSoftwareRenderer(std::string r)
{
    // The name was passed by value, so lowering it leaves the caller's string alone. The unsigned
    // char parameter matters: std::tolower is undefined for negative values.
    std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return std::tolower(c); });
    // A substring is enough: "Mesa Software Rasterizer" matches through "software".
    for (const char* s : { "llvmpipe", "softpipe", "swrast", "software", "swiftshader", "lavapipe" })
        if (r.find(s) != std::string::npos)
            return true;
    return false;
}

// The feature level whose features an OpenGL version brings (compute
// shaders and storage in every stage: 11.1; tessellation: 11.0; ...); 0
// below what any level needs.
int levelOfGl(int major, int minor)
{
    // Joins the version into one number, 4.3 into 43; this works because OpenGL minor versions
    // have one digit. The tests below run from the highest down, so 3.2 (32) falls through to
    // level 10.0.
    const int v = major * 10 + minor;
    if (v >= 43)
        return kLevel11_1;
    if (v >= 40)
        return kLevel11_0;
    if (v >= 33)
        return kLevel10_1;
    if (v >= 30)
        return kLevel10_0;
    if (v >= 21)
        return kLevel9_3;
    if (v >= 20)
        return kLevel9_2;
    if (v >= 14)
        return kLevel9_1;
    return 0;
}

// Makes a context current on an offscreen surface: a core profile first
// (it reports the driver's highest version), else whatever Qt gives.
UiGlFacts readGl()
{
    UiGlFacts f;
    // Surfaces and contexts need a QGuiApplication; with none, or only a QCoreApplication, the
    // default facts say that there is no context.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return f;
    for (bool core : { true, false }) {
        QSurfaceFormat fmt;
        if (core) {
            fmt.setVersion(3, 2);
            fmt.setProfile(QSurfaceFormat::CoreProfile);
        }
        // Declared before the context, so it is destroyed after it.
        QOffscreenSurface surface;
        surface.setFormat(fmt);
        surface.create();
        QOpenGLContext ctx;
        ctx.setFormat(fmt);
        // A failure on the core profile moves on to the default format; a second failure ends the
        // loop with context still false.
        if (!ctx.create() || !ctx.makeCurrent(&surface))
            continue;
        QOpenGLFunctions* gl = ctx.functions();
        // glGetString can return null, which must not reach std::string. The text is copied while
        // the context is still current.
        const auto* renderer = reinterpret_cast<const char*>(gl->glGetString(GL_RENDERER));
        f.context = true;
        f.renderer = renderer ? renderer : "";
        // The format of the created context holds the version really obtained, not the 3.2 asked
        // for.
        f.major = ctx.format().majorVersion();
        f.minor = ctx.format().minorVersion();
        ctx.doneCurrent();
        return f;
    }
    return f;
}

// The state last asked for through uiShowCursor, which it compares with to skip repeats.
bool gCursorShown = true; // GUI thread

} // namespace

bool uiCheckD3D11SupportFrom(const UiGlFacts& facts)
{
    if (!facts.context || isSoftwareRenderer(facts.renderer)) {
        XLOGI(XLOG_MOD_UI, "No hardware display adapter available");
        return false;
    }
    const int level = levelOfGl(facts.major, facts.minor);
    if (!level) {
        XLOGI(XLOG_MOD_UI, "D3D11CreateDevice api failed");
        return false;
    }
    XLOGI(XLOG_MOD_UI, "DirectX feature level supported: {}", levelName(level));
    // Lower levels are logged but refused: OpenGL 4.2 gives 11.0 and so false.
    return level == kLevel11_1;
}

bool uiCheckD3D11Support() { return uiCheckD3D11SupportFrom(readGl()); }

UiWindowRect uiGetWindowRect(void* window)
{
    XwinRect r;
    xwinGetWindowRect(window, &r);
    return { r.left, r.top, r.right, r.bottom };
}

int uiShowCursor(bool show)
{
    if (show != gCursorShown)
        xwinShowCursor(show);
    gCursorShown = show;
    return 0;
}

int uiShowWindow(void* window, bool show)
{
    // Read before any change. For a queued change it is the state at the time of the call.
    const int wasVisible = xwinIsWindowMapped(window) ? 1 : 0;
    // Captures by value, because a queued call runs after this function has returned.
    auto apply = [window, show] {
        for (QWindow* w : QGuiApplication::allWindows()) {
            // handle() is tested first because winId() would create a native window for a QWindow
            // that has none yet.
            if (w->handle() && reinterpret_cast<void*>(w->winId()) == window) {
                w->setVisible(show);
                return;
            }
        }
        XLOGD(XLOG_MOD_UI, "uiShowWindow: {} is no window of ours", window);
    };
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no thread to run the change on, so nothing is shown
    // or hidden.
    if (!app)
        return wasVisible;
    if (QThread::currentThread() == app->thread())
        apply();
    else
        QMetaObject::invokeMethod(app, apply, Qt::QueuedConnection);
    return wasVisible;
}
