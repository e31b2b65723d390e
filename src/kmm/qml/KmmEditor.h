#pragma once
// The controls editor: the window in which the user edits the control
// schemes of the app in front, laid over the player's main window. It works
// on a working copy of the published cfg and hands the whole copy back to
// the key-mapping core when the user saves (saved as the user's copy, then
// activated). The QML ("KmmEditorWindow.qml" and one item file per control
// type) reaches it through "kmmBackend" (KmmBackend.h).
//
// GUI thread, except kmmEditorHasKeyFieldFocus (the gamepad poll thread).
//
//   kmmEditorInitComponents(mainWindow);   // once, kmmInit's GUI step
//   kmmEditorStart(true);                  // the side bar made the window
//   kmmGetNewControl(item, "Tap");         // a click on the game view
//   kmmEditorSaveAndReload();
//   kmmEditorClose();

#include "kmm/KmmCfg.h"

#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

class KmmControl;
class QQmlComponent;
class QQuickItem;
class QQuickWindow;

// The player's window calls the editor needs (the player installs them; the
// editor falls back to moving the window itself).
struct KmmEditorHost {
    std::function<bool()> showNormal; // un-maximises; true when it was maximised
    std::function<void()> showMaximized;
    std::function<void(int x, int y, int width, int height)> setMainGeometry; // logical
    // Gives back the geometry the editor's opening kept (physical pixels).
    std::function<void(const QRect& native)> restoreMainGeometry;
    std::function<void()> notifyClosed; // the editor window is gone
};
void kmmEditorSetHost(KmmEditorHost host);

// Slots of a swipe group's item, in this order.
enum KmmSwipeSlot { KMM_SWIPE_UP, KMM_SWIPE_DOWN, KMM_SWIPE_LEFT, KMM_SWIPE_RIGHT };

struct KmmEditorState {
    KmmCfg workingCfg;
    KmmCfg importCfg; // the scheme file chosen for import
    QPointer<QObject> importModel;
    QPointer<QQuickWindow> rootWindow;
    QPointer<QQuickWindow> editorWindow; // "controlsEditorWin" while open
    bool mainWasMaximized = false;
    // The main window's geometry before the editor sized it, in the window
    // system's pixels (uiNativeGeometry): given back so, pixel for pixel.
    QRect savedMainGeometry;
    std::map<std::string, QQmlComponent*> components; // by control type or sub-item name
    QPointer<QQuickWindow> scriptEditorWindow; // "scriptEditor"
    QPointer<QQuickWindow> pointerToolTip;
    bool pointerLocationActive = false;
    std::map<std::pair<double, double>, std::array<KmmControl*, 4>> swipeGroups; // within one rebuild
    std::map<KmmControl*, QPointer<QQuickItem>> controlItems;
    std::vector<QPointer<QQuickItem>> subItems;
    bool gamepadTabSelected = false;
    QPointer<QQuickItem> focusedItem;
    std::atomic<bool> keyFieldFocused { false }; // focusedItem is set; read by the gamepad poll thread
    QPointer<QQuickWindow> focusedWindow;
    bool panAdded = false; // a Pan was added since the last save
    KmmEditorHost host;
};

KmmEditorState& kmmEditorState();

// ---- Set-up and the window ----

// Keeps rootWindow and compiles the editor's QML files once on the shared
// engine.
void kmmEditorInitComponents(QQuickWindow* rootWindow);
// Start (opening: the window was just made) or reload: a fresh working copy
// in the editor's order, the items rebuilt.
void kmmEditorStart(bool opening);
// Closes the editor: the main window's geometry and the overlay come back.
void kmmEditorClose();
// The main window's geometry changed while the editor may be open.
void kmmEditorRelayout();
// The player hides its main window with its children: kmmEditorClose.
void kmmCloseEditor();
// The player's window geometry or orientation changed: kmmEditorRelayout.
void kmmOnPlayerWindowGeometryChanged();
// The script editor opened (false) or closed (true).
void kmmEditorSetVisibility(bool visible);

// What kmmEditorSetWindowSize computes: the main window's new geometry
// (logical) and the geometry to restore on closing (physical).
struct KmmEditorSizing {
    QRect main;
    QRect saved;
};
// The editor's panel takes KMM_EDITOR_PANEL_ROOM pixels beside the main
// window, which keeps its game view's aspect ratio (its frame of 34 pixels
// does not scale) and stays on the available area (available and main
// logical). saved: the geometry to restore, physical pixels, dpr of them a
// logical one; kept as it is unless keepSaved: the window changed while the
// editor is open, and saved takes main's aspect, keeping its height and
// centre.
KmmEditorSizing kmmEditorComputeSizing(
    const QRectF& available, const QRect& main, const QRect& saved, bool keepSaved, double dpr);
inline constexpr int KMM_EDITOR_PANEL_ROOM = 226;
inline constexpr int KMM_EDITOR_FRAME = 34;
void kmmEditorSetWindowSize(bool keepSaved);

// ---- Items ----

void kmmEditorReloadItems();
void kmmEditorReloadItemProperties();
void kmmEditorDestroyItems();
// The swipe slot of a swipe from (x1, y1) to (x2, y2).
KmmSwipeSlot kmmSwipeSlotOf(double x1, double y1, double x2, double y2);
// An additional item ("MOBAHero", "PanShoot", ...) for control; null for
// another name or when the item cannot be made.
QQuickItem* kmmEditorCreateVisualItem(const QString& name, QObject* control);
void kmmEditorDeleteVisualItem(QQuickItem* item);

// ---- Controls ----

// A new control of type for the item the QML just made; an unknown type
// makes nothing.
void kmmGetNewControl(QQuickItem* item, const QString& type);
void kmmEditorDeleteControl(KmmControl* control);
// The working copy changed: a built-in scheme becomes the user's own (its
// built-in version kept beside it), Save is enabled.
void kmmEditorMarkEdited();
void kmmAssignMOBASkillCoords(double originX, double originY);

// ---- The scheme list of the working copy (select, copy, new, rename,
// delete; kmm/KmmSchemeList.h has the list's order and information) ----

// A copy of the user's scheme of that name (else the built-in one), or a
// new empty scheme when there is none, under a unique name; selected.
QVariantList kmmEditorCloneScheme(const QString& schemeName);
QVariantList kmmEditorRenameScheme(const QString& schemeName, const QString& newName);
// Deletes the first user scheme of that name.
void kmmEditorDeleteScheme(const QString& schemeName);
void kmmEditorSchemeChanged(const QString& schemeName);

// ---- Save and reset ----

// Saves the working copy as the user's file and activates it: 0, or -1
// when the file could not be written (the copy is not activated then).
int kmmEditorSaveWorkingCopy();
int kmmEditorSave();
int kmmEditorSaveAndReload();
void kmmEditorResetAndReload();
void kmmEditorEnableSave();
// Whether Reset is offered: the selected scheme is the user's edit of a
// built-in scheme that the active cfg holds both versions of.
bool kmmEditorResetAllowed(const KmmCfg& working, const KmmCfg& active);
void kmmEditorUpdateResetButton();

// ---- Gamepad tab, focus, key capture ----

void kmmEditorSetGamepadTabSelected(bool selected);
void kmmEditorSetFocusedItem(QQuickItem* item);
void kmmEditorSetFocusedWindow(QQuickWindow* window);
bool kmmEditorHasKeyFieldFocus();
// A key event of a window other than the render and main windows: with the
// gamepad tab, the key's name goes to the capture; true when window is the
// focused settings window (the event is consumed).
bool kmmEditorOnKeyEvent(void* window, int eventKind, int keyCode);
void kmmEditorAssignGamepadKey(const QString& text);

// ---- Script editor ----

// The pointer-location aid: positions on the game view in percent.
void kmmEditorOnMouseEvent(int eventType, double x, double y, const QRect& gameRect, double devicePixelRatio);
void kmmEditorHideScriptTooltip();
// The text of one coordinate: percent of the game view, 'g' with 6 digits.
QString kmmEditorPercentText(double offset, double extent);

// ---- The QML ----

// Calls the QML function of object by name (a base type's counts too);
// false when the object is null, or lacks the function (logged). Only the
// functions of kmm/KmmQmlTables.h call it.
bool kmmEditorCallQml(QObject* object, const char* function, const QVariantList& args = {});

// Forgets the working copy, the items and the window (tests).
void kmmEditorResetForTest();
