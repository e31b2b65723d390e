#pragma once
// The UI framework's start: the process's one QML engine, in which every
// window of the player is built, the theme every QML file reads as
// "UiTheme", the choice of Qt Quick's scene-graph backend and the routing of
// Qt's own messages into the product's log.

#include <QtCore/qlogging.h>

#include <string>

class QObject;
class QQmlEngine;
class QQuickWindow;
class QString;
class QUrl;
class QWindow;
class UiDialogWindow;

// In this order: installs uiQtMessageHandler, loads the fonts, registers the
// framework's QML types, makes every window from then on show on its
// transient parent's screen (uiFollowTransientParents), creates the shared
// engine, compiles the message
// dialog and theme components and sets the theme as "UiTheme". Needs the
// application object; GUI thread. A second call does nothing.
void uiInitQml();

// The shared QML engine; null before uiInitQml and after uiFiniQml.
QQmlEngine* uiGetQmlEngine();

// Destroys the engine (with every object it still owns) before the
// application object goes; GUI thread.
void uiFiniQml();

// Sets a property of the engine's root context; the engine does not own
// the object.
void uiSetContextProperty(const QString& name, QObject* object);

// The theme object ("qrc:/UiThemeObject.qml"), made on the first call and
// then cached; null while it cannot be made (the next call tries again).
QObject* uiGetTheme();

// Readies the process for web pages: the OpenGL context that the web engine
// shares with the windows showing its pages, made once, on first need (it
// loads the OpenGL driver, so the player does not pay for it at start-up).
// Before the first web view; GUI thread.
void uiPrepareWebEngine();

// The web engine's switch (QTWEBENGINE_CHROMIUM_FLAGS, read once a process)
// for what the pages of its off-the-record profiles, every profile of ours,
// may keep in memory (IndexedDB, cache storage, file systems): the engine's
// fixed quota, about 300 MB a profile and a third of that a site, rather
// than up to a fifth of the machine's memory.
inline constexpr char UI_WEB_ENGINE_QUOTA_FLAG[] = "--disable-features=IncognitoDynamicQuota";

// The in-app browser ("qrc:/UiBrowserWindow.qml") at x 300, y 50, 1000 x 800,
// shown, with url in its first tab; it deletes itself when closed. Null
// when the QML yields no window (logged). GUI thread.
QQuickWindow* uiOpenBrowserWindow(const QUrl& url);

// Asks for Qt's GTK3 platform theme, which brings the desktop's native file
// dialogs (UiFolderDialog), when the environment names no theme of its own
// (QT_QPA_PLATFORMTHEME), on X only (GTK ends a process without a display).
// Before the application object exists.
void uiChooseDialogTheme();

// Qt Quick's scene-graph backends, as QSGRendererInterface::GraphicsApi
// numbers them.
enum UiQtRenderer : int {
    UI_QT_RENDERER_UNKNOWN = 0,
    UI_QT_RENDERER_SOFTWARE = 1,
    UI_QT_RENDERER_OPENGL = 2,
    UI_QT_RENDERER_DIRECT3D12 = 3,
    UI_QT_RENDERER_OPENVG = 4,
    UI_QT_RENDERER_OPENGL_RHI = 5,
    UI_QT_RENDERER_DIRECT3D11_RHI = 6,
    UI_QT_RENDERER_VULKAN_RHI = 7,
    UI_QT_RENDERER_METAL_RHI = 8,
};

// The configured name of a backend (case-sensitive, in full) to its value.
// "Auto" gives OpenGL when the hardware check says yes, else Software; any
// other text, the empty one included, gives Unknown.
int uiQtRendererFromName(const std::string& name);
// The log name of a value ("Unknown" for anything outside 1-8).
const char* uiQtRendererName(int value);
// Chooses the scene-graph backend for the whole process (before the first
// Qt Quick window) and logs "Setting qt renderer: NAME". A backend that
// aborts or crashes here (Direct3D 11, Metal, Vulkan) is logged at W and
// Software is applied instead.
void uiSetQtRenderer(const std::string& name);

// Whether "Auto" may use hardware rendering. The default check asks Qt for
// an OpenGL context and looks at its renderer; tests install their own
// (nullptr restores the default).
using UiHardwareCheck = bool (*)();
void uiSetHardwareCheck(UiHardwareCheck check);
// The default check: an OpenGL context whose renderer is not a software
// rasteriser (llvmpipe, softpipe, swrast). Needs the application object.
bool uiHasHardwareOpenGl();

// A window whose content keeps the aspect ratio `ratio` inside fixed margins
// (a, b left and right; c, d top and bottom): the height for a width, and
// the width for a height. Fractional; callers round.
double uiPhysicalToLogical(double value, int a, int b, int c, int d, double ratio);
double uiLogicalToPhysical(double value, int a, int b, int c, int d, double ratio);

// Qt's message handler: every Qt message (QML errors among them) becomes one
// "UI" log line with Qt's file, function and line, its text escaped as
// xlogEscape escapes (a line feed in it never starts a line). Any thread.
void uiQtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// The framework's message dialog, not yet shown: the caller adds its
// buttons, connects its signals, calls show and deletes it. Null when the
// dialog component yields no UiDialogWindow. Texts are UTF-8.
UiDialogWindow* uiShowMessageDialog(int dialogType, const std::string& title, const std::string& subtitle,
    const std::string& imageSource, const std::string& description, const std::string& hyperlink,
    QWindow* transientParent, const std::string& checkBoxText);
