// The native event filter, the key and mouse branches, and the input
// layer's start.

#include "ui/input/UiGamepad.h"
#include "ui/input/UiInput.h"
#include "ui/input/UiNativeEventFilter.h"
#include "ui/input/UiWinnt.h"
#include "ui/keys/UiKeyboard.h"

#include "xpl/Xlog.h"
#include "xwin/Xwin.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QWindow>
#include <QX11Info>

#include <atomic>
#include <vector>

bool UiInputHost::onKey(void*, int, int, uint16_t) { return false; }
bool UiInputHost::onMouse(void*, int, UiMousePoint*, int) { return false; }
void UiInputHost::onFocus(void*, bool) { }
void UiInputHost::onActivation(void*, bool) { }
void UiInputHost::onGlobalKey(int, int, uint16_t) { }
bool UiInputHost::onGamepadKey(void*, int, int, uint16_t, bool, const std::string&) { return false; }
bool UiInputHost::onGamepadAnalog(int, UiGamepadAnalogState*) { return false; }
void UiInputHost::onGamepadState(bool) { }

namespace {

// Answers every event "not taken" until the player puts its host in place.
class NoHost final : public UiInputHost { };

NoHost gNoHost;
std::atomic<UiInputHost*> gHost { &gNoHost };
std::atomic<bool> gOsShuttingDown { false };
UiNativeEventFilter* gFilter = nullptr;

bool held(uint32_t vk) { return xwinGetKeyState(vk) < 0; }

int16_t loWord(uint64_t v) { return static_cast<int16_t>(v & 0xFFFF); }
int16_t hiWord(uint64_t v) { return static_cast<int16_t>((v >> 16) & 0xFFFF); }

bool keyBranch(const XwinMsg& msg)
{
    uint16_t flags = 0;
    if (msg.lParam & 0xFFFF)
        flags |= UI_KEY_FLAG_REPEAT;
    if (held(XWIN_VK_CONTROL))
        flags |= UI_KEY_FLAG_CTRL;
    const bool alt = held(XWIN_VK_MENU);
    if (alt)
        flags |= UI_KEY_FLAG_ALT;
    if (held(XWIN_VK_SHIFT))
        flags |= UI_KEY_FLAG_SHIFT;
    if (held(XWIN_VK_LWIN) || held(XWIN_VK_RWIN))
        flags |= UI_KEY_FLAG_WIN;
    if (msg.wParam == XWIN_VK_F4 && alt)
        flags |= UI_KEY_FLAG_ALT_F4;
    const int code = uiVkToKeyCode(static_cast<uint32_t>(msg.wParam));
    const int type
        = msg.message == XWIN_WM_KEYDOWN || msg.message == XWIN_WM_SYSKEYDOWN ? UI_KEY_DOWN : UI_KEY_UP;
    return uiInputHost().onKey(msg.hwnd, type, code, flags);
}

// Fills the percentages of a pointer from the window's rectangle; an empty
// rectangle (a window the server does not know) gives 0 rather than a
// division by zero.
void setPercent(UiMousePoint& p, const UiWindowRect& r)
{
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    p.xPercent = w ? static_cast<float>(p.screenX - r.left) * 100.0f / static_cast<float>(w) : 0.0f;
    p.yPercent = h ? static_cast<float>(p.screenY - r.top) * 100.0f / static_cast<float>(h) : 0.0f;
}

bool mouseBranch(const XwinMsg& msg)
{
    // Mouse messages made from touch and pen input are Qt's alone.
    if ((msg.extraInfo & XWIN_SIGNATURE_MASK) == XWIN_MI_WP_SIGNATURE)
        return false;
    switch (msg.message) {
    case XWIN_WM_LBUTTONDOWN:
    case XWIN_WM_LBUTTONDBLCLK:
    case XWIN_WM_RBUTTONDOWN:
    case XWIN_WM_RBUTTONDBLCLK:
    case XWIN_WM_MBUTTONDOWN:
    case XWIN_WM_MBUTTONDBLCLK:
    case XWIN_WM_XBUTTONDOWN:
        xwinSetCapture(msg.hwnd);
        break;
    default:
        if (xwinGetCapture() == msg.hwnd && msg.wParam == 0)
            xwinReleaseCapture();
    }
    const UiWindowRect rect = uiGetWindowRect(msg.hwnd);
    int type = 0;
    switch (msg.message) {
    case XWIN_WM_MOUSEMOVE:
        type = UiMouseMove;
        break;
    case XWIN_WM_LBUTTONDOWN:
    case XWIN_WM_LBUTTONDBLCLK:
        type = UiMouseLeftDown;
        break;
    case XWIN_WM_LBUTTONUP:
        type = UiMouseLeftUp;
        break;
    case XWIN_WM_MBUTTONDOWN:
    case XWIN_WM_MBUTTONDBLCLK:
        type = UiMouseMiddleDown;
        break;
    case XWIN_WM_MBUTTONUP:
        type = UiMouseMiddleUp;
        break;
    case XWIN_WM_RBUTTONDOWN:
    case XWIN_WM_RBUTTONDBLCLK:
        type = UiMouseRightDown;
        break;
    case XWIN_WM_RBUTTONUP:
        type = UiMouseRightUp;
        break;
    case XWIN_WM_MOUSEWHEEL:
        type = UiMouseWheel;
        break;
    case XWIN_WM_XBUTTONDOWN:
    case XWIN_WM_XBUTTONUP: {
        const bool isDown = msg.message == XWIN_WM_XBUTTONDOWN;
        const int which = hiWord(msg.wParam);
        if (which == XWIN_XBUTTON1)
            type = isDown ? UiMouseX1Down : UiMouseX1Up;
        else if (which == XWIN_XBUTTON2)
            type = isDown ? UiMouseX2Down : UiMouseX2Up;
        else
            return false;
        break;
    }
    default:
        return false;
    }
    UiMousePoint p;
    const int a = loWord(static_cast<uint64_t>(msg.lParam));
    const int b = hiWord(static_cast<uint64_t>(msg.lParam));
    if (msg.message == XWIN_WM_MOUSEWHEEL) {
        p.screenX = a;
        p.screenY = b;
        p.x = a - rect.left;
        p.y = b - rect.top;
    } else {
        p.x = a;
        p.y = b;
        p.screenX = a + rect.left;
        p.screenY = b + rect.top;
    }
    setPercent(p, rect);
    const int value = msg.message == XWIN_WM_MOUSEWHEEL ? hiWord(msg.wParam) : 0;
    return uiInputHost().onMouse(msg.hwnd, type, &p, value);
}

void activateApp(Qt::ApplicationState state)
{
    // The system tells every top-level window of the application.
    const bool active = state == Qt::ApplicationActive;
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
        if (!w->handle())
            continue;
        XwinMsg msg;
        msg.hwnd = reinterpret_cast<XwinHandle>(w->winId());
        msg.message = XWIN_WM_ACTIVATEAPP;
        msg.wParam = active;
        UiNativeEventFilter::handleMessage(msg);
    }
}

} // namespace

UiInputHost& uiInputHost() { return *gHost.load(std::memory_order_acquire); }

void uiSetInputHost(UiInputHost* host) { gHost.store(host ? host : &gNoHost, std::memory_order_release); }

UiNativeEventFilter::~UiNativeEventFilter() = default;

bool UiNativeEventFilter::nativeEventFilter(const QByteArray& eventType, void* message, long*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    XwinMsg msgs[2];
    const int n = xwinTranslateEvent(message, msgs, 2);
    if (n == XWIN_EVENT_SWALLOW)
        return true;
    bool consumed = false;
    for (int i = 0; i < n; ++i)
        consumed = handleMessage(msgs[i]) || consumed;
    return consumed;
}

bool UiNativeEventFilter::handleMessage(const XwinMsg& msg)
{
    const uint32_t m = msg.message;
    if (m >= XWIN_WM_MOUSEMOVE && m <= XWIN_WM_XBUTTONUP)
        return mouseBranch(msg);
    switch (m) {
    case XWIN_WM_INPUT:
        return uiHandleRawInput(msg);
    case XWIN_WM_KEYDOWN:
    case XWIN_WM_KEYUP:
    case XWIN_WM_SYSKEYDOWN:
    case XWIN_WM_SYSKEYUP:
        return keyBranch(msg);
    case XWIN_WM_DEVICECHANGE:
        XLOGI(XLOG_MOD_UI, "Got WM_DEVICECHANGE with wParam {:x}, enumerating dinput...", msg.wParam);
        uiGamepadRescanAsync();
        uiInputHost().onDeviceChange();
        return false;
    case XWIN_WM_ACTIVATE:
        uiInputHost().onFocus(msg.hwnd, loWord(msg.wParam) != 0);
        return false;
    case XWIN_WM_ACTIVATEAPP:
        uiInputHost().onActivation(msg.hwnd, msg.wParam != 0);
        return false;
    case XWIN_WM_QUERYENDSESSION:
        gOsShuttingDown = true;
        return false;
    default:
        return false;
    }
}

namespace {

// The end of the desktop session. The session manager's save requests come
// for a checkpoint too, and Qt keeps to itself whether one precedes a
// log-off; only a session that ends tells its clients to die, which Qt hands
// to the application as a Quit event. That is the shutdown message; then
// every top-level window is asked to close, as a QGuiApplication asks them
// at a Quit (a QApplication asks its widgets only): the player window, seeing
// the flag, stops the player at once. A window that refuses, however, keeps
// the Quit from ending the loop under it; the player ends the loop itself
// once it has stopped. Every window is asked, also after one has refused.
class UiSessionEnd final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Quit || watched != QCoreApplication::instance())
            return false;
        XLOGI(XLOG_MOD_UI, "The desktop session ends");
        XwinMsg msg;
        msg.message = XWIN_WM_QUERYENDSESSION;
        UiNativeEventFilter::handleMessage(msg);
        std::vector<QPointer<QWindow>> windows;
        for (QWindow* w : QGuiApplication::topLevelWindows())
            windows.emplace_back(w);
        bool refused = false;
        for (const QPointer<QWindow>& w : windows)
            if (w && w->handle() && !w->close())
                refused = true;
        if (!refused)
            return false;
        event->ignore();
        return true;
    }
};

} // namespace

void uiInitInput(UiInputHost* host)
{
    uiSetInputHost(host);

    // Raw input and pointer events arrive on Qt's own connection, so that
    // they pass the filter like every other event of our windows.
    xwinInit(QX11Info::isPlatformX11() ? QX11Info::connection() : nullptr);
    if (QX11Info::isPlatformX11() && !xwinKeyRepeatDetectable())
        XLOGW(XLOG_MOD_UI,
            "The X server refused detectable key repeat: a held key repeats as release and press");
    if (!gFilter) {
        gFilter = new UiNativeEventFilter;
        QCoreApplication::instance()->installNativeEventFilter(gFilter);
        auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        if (app) {
            // A session manager asks its clients to save both before the
            // session ends and at a checkpoint, which the session outlives;
            // Qt's stand-in for a program that does not answer itself would
            // close every window at both. The player saves nothing there:
            // it ends at the session's end only.
            QGuiApplication::setFallbackSessionManagementEnabled(false);
            app->installEventFilter(new UiSessionEnd(app));
            QObject::connect(app, &QGuiApplication::applicationStateChanged, app, activateApp);
        }
    }

    // X11 offers no keyboard hook short of watching every key of the
    // desktop; key events of our windows still come through the filter.
    XLOGW(XLOG_MOD_UI, "Failed to register global keyboard hook");

    uiReadPointerCurve();

    uiInitGamepads();
}

bool uiIsOsShuttingDown() { return gOsShuttingDown; }

void uiResetOsShuttingDownForTest() { gOsShuttingDown = false; }

void uiPostDeviceChange()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app,
        [] {
            XwinMsg msg;
            msg.message = XWIN_WM_DEVICECHANGE;
            msg.wParam = 7; // DBT_DEVNODES_CHANGED
            UiNativeEventFilter::handleMessage(msg);
        },
        Qt::QueuedConnection);
}
