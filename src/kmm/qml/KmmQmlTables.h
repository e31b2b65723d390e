#pragma once
// The key mapping's QML functions that C++ calls, one table per QML object
// (rows as ui/UiQmlContract.h says): each row makes the one C++ function
// that calls its QML function. A new call is one new row here.

#include "ui/UiQmlContract.h"

#include <QString>
#include <QVariant>

// The player's main window ("qrc:/plr.qml", the module's root object) and
// its side bar: at once on the GUI thread, queued from another; logged and
// nothing when the window or the function is missing.
#define KMM_QML_ROOT(X)                                                                                      \
    X(kmmRootShowGameControlsUpdatedInfo, "fShowGameControlsUpdatedInfo", (const QString& articleKey),       \
        (articleKey))
#define KMM_QML_SIDEBAR(X)                                                                                   \
    X(kmmSidebarToggleGamepadControlsState, "fToggleGamepadControlsState", (bool on), (on))

// The rest take their object first and call at once (GUI thread): false,
// and logged, when the object lacks the function; false alone when it is
// null.

// The controls editor window ("controlsEditorWin").
#define KMM_QML_EDITOR_WINDOW(X)                                                                             \
    X(kmmEditorWinDestroyChildWindows, "fDestroyChildWindows", (), ())                                       \
    X(kmmEditorWinRelayoutWindow, "fRelayoutWindow", (), ())                                                 \
    X(kmmEditorWinSetModelAndIndex, "fSetModelAndIndex",                                                     \
        (const QVariant& names, const QVariant& index, const QVariant& builtInCount),                        \
        (names, index, builtInCount))                                                                        \
    X(kmmEditorWinReinitWindow, "fReinitWindow", (), ())                                                     \
    X(kmmEditorWinShowErrorMessageToast, "fShowErrorMessageToast", (const QString& text), (text))            \
    X(kmmEditorWinShowMessageToast, "fShowMessageToast", (const QString& text), (text))                      \
    X(kmmEditorWinShowSavedToast, "fShowSavedToast", (), ())

// A control's item in the editor (KmmEditorControlItem and the types on it,
// the swipe's and a sub-control's items) and the key field that has the
// keyboard.
#define KMM_QML_EDITOR_ITEM(X)                                                                               \
    X(kmmEditorItemLoadControlProp, "fLoadControlProp", (bool gamepadTab), (gamepadTab))                     \
    X(kmmEditorItemAssignGamepadKey, "fAssignGamepadKey", (const QString& text), (text))
// The pan's item.
#define KMM_QML_EDITOR_PAN_ITEM(X) X(kmmEditorItemShowCrosshairPopup, "fShowCrosshairPopup", (), ())

// The script editor window ("scriptEditor").
#define KMM_QML_SCRIPT_EDITOR(X)                                                                             \
    X(kmmScriptEditorScriptValidated, "fScriptValidated", (bool valid), (valid))                             \
    X(kmmScriptEditorCopyPointerLocation, "fCopyPointerLocation", (const QString& location), (location))     \
    X(kmmScriptEditorDeactiveScripCommandArea, "fDeactiveScripCommandArea", (), ())

// The on-screen controls: the overlay window and two of its items.
#define KMM_QML_OVERLAY_WINDOW(X)                                                                            \
    X(kmmOverlayShowSmartScrollPopup, "fShowSmartScrollPopup",                                               \
        (double x, double y, double screenWidth, double scalingFactor, const QString& index, int count),     \
        (x, y, screenWidth, scalingFactor, index, count))                                                    \
    X(kmmOverlayCloseSmartScrollPopup, "fCloseSmartScrollPopup", (), ())
#define KMM_QML_OVERLAY_CROSSHAIR(X)                                                                         \
    X(kmmOverlayLoadCrosshairControlImgProps, "fLoadCrosshairControlImgProps",                               \
        (const QString& imageType, const QString& imagePath, double imageOpacity),                           \
        (imageType, imagePath, imageOpacity))
#define KMM_QML_OVERLAY_SMART_SCROLL(X) X(kmmOverlaySetSmartScrollCoords, "fSetSmartScrollCoords", (), ())

inline constexpr char kKmmSidebarName[] = "sidebar";
inline constexpr char kKmmEditorWindowName[] = "controlsEditorWin";
inline constexpr char kKmmScriptEditorName[] = "scriptEditor";

#define KMM_QML_DECLARE(fn, name, params, args) void fn params;
KMM_QML_ROOT(KMM_QML_DECLARE)
KMM_QML_SIDEBAR(KMM_QML_DECLARE)
#undef KMM_QML_DECLARE
#define KMM_QML_DECLARE_ON(fn, name, params, args) bool fn(QObject* object UI_QML_THEN_PARAMS params);
KMM_QML_EDITOR_WINDOW(KMM_QML_DECLARE_ON)
KMM_QML_EDITOR_ITEM(KMM_QML_DECLARE_ON)
KMM_QML_EDITOR_PAN_ITEM(KMM_QML_DECLARE_ON)
KMM_QML_SCRIPT_EDITOR(KMM_QML_DECLARE_ON)
KMM_QML_OVERLAY_WINDOW(KMM_QML_DECLARE_ON)
KMM_QML_OVERLAY_CROSSHAIR(KMM_QML_DECLARE_ON)
KMM_QML_OVERLAY_SMART_SCROLL(KMM_QML_DECLARE_ON)
#undef KMM_QML_DECLARE_ON

// ---- the tables, as the contract test reads them ----

inline constexpr UiQmlFunction kKmmQmlRoot[] = { KMM_QML_ROOT(UI_QML_ROW) };
inline constexpr UiQmlFunction kKmmQmlSidebar[] = { KMM_QML_SIDEBAR(UI_QML_ROW) };
inline constexpr UiQmlFunction kKmmQmlEditorWindow[] = { KMM_QML_EDITOR_WINDOW(UI_QML_ROW) };
inline constexpr UiQmlFunction kKmmQmlEditorItem[] = { KMM_QML_EDITOR_ITEM(UI_QML_ROW) };
inline constexpr UiQmlFunction kKmmQmlEditorPanItem[]
    = { KMM_QML_EDITOR_ITEM(UI_QML_ROW) KMM_QML_EDITOR_PAN_ITEM(UI_QML_ROW) };
inline constexpr UiQmlFunction kKmmQmlScriptEditor[] = { KMM_QML_SCRIPT_EDITOR(UI_QML_ROW) };
inline constexpr UiQmlFunction kKmmQmlOverlayWindow[] = { KMM_QML_OVERLAY_WINDOW(UI_QML_ROW) };
inline constexpr UiQmlFunction kKmmQmlOverlayCrosshair[] = { KMM_QML_OVERLAY_CROSSHAIR(UI_QML_ROW) };
inline constexpr UiQmlFunction kKmmQmlOverlaySmartScroll[] = { KMM_QML_OVERLAY_SMART_SCROLL(UI_QML_ROW) };

inline constexpr UiQmlTable kKmmQmlTables[] = {
    { "player main window (key mapping)", "qrc:/plr.qml", nullptr, kKmmQmlRoot },
    { "side bar (key mapping)", "qrc:/plr.qml", kKmmSidebarName, kKmmQmlSidebar },
    { "controls editor window", "qrc:/KmmEditorWindow.qml", nullptr, kKmmQmlEditorWindow },
    { "controls editor: a control's item", "qrc:/KmmEditorControlItem.qml", nullptr, kKmmQmlEditorPanItem },
    { "controls editor: the swipe's item", "qrc:/KmmEditorSwipe.qml", nullptr, kKmmQmlEditorItem },
    { "controls editor: a sub-control's item", "qrc:/KmmEditorSubItem.qml", nullptr, kKmmQmlEditorItem },
    { "script editor window", "qrc:/KmmScriptEditorWindow.qml", nullptr, kKmmQmlScriptEditor },
    { "on-screen controls window", "qrc:/KmmOverlayWindow.qml", nullptr, kKmmQmlOverlayWindow },
    { "on-screen controls: crosshair", "qrc:/KmmOverlayCrosshair.qml", nullptr, kKmmQmlOverlayCrosshair },
    { "on-screen controls: smart scroll", "qrc:/KmmOverlaySmartScroll.qml", nullptr,
        kKmmQmlOverlaySmartScroll },
};
inline constexpr UiQmlName kKmmQmlNames[] = {
    { kKmmSidebarName, "qrc:/plr.qml" },
    { kKmmEditorWindowName, "qrc:/KmmEditorWindow.qml" },
    { kKmmScriptEditorName, "qrc:/KmmScriptEditorWindow.qml" },
};
