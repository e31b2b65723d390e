#pragma once
// Reaching the GUI thread and the main window's QML from any thread.

#include "plr/base/PlrQmlTables.h"

#include <QObject>
#include <QVariantList>

#include <functional>
#include <string>

enum class PlrHandover {
    Auto, // at once on the GUI thread, else queued; the caller never waits
    Queued, // always posted, also from the GUI thread
};
// Runs fn on the GUI thread as `kind` says; nothing without an application.
void plrRunOnGui(PlrHandover kind, std::function<void()> fn);
// Runs work on a detached thread of its own, for one job that nobody
// joins; false (logged, nothing done) when the system gives no thread.
bool plrStartWorker(const char* name, std::function<void()> work);

// Where a QML function lives: the main window, or its child "sidebar" or
// "topbar" (found by object name).
// GalleryWindow: the main window's child "mediaGalleryWindow" (the open
// media gallery window).
enum class PlrQml { Main, Sidebar, Topbar, GalleryWindow };
// Calls a QML function by name with the arguments as variants (at most ten),
// as `kind` says; logs and does nothing when the window, the child or the
// function is missing. Only the functions of the tables
// (plr/base/PlrQmlTables.h) call it; a new call is a new row there.
void plrCallQml(
    PlrQml where, const char* function, const QVariantList& args = {}, PlrHandover kind = PlrHandover::Auto);
// Calls a QML function of object by name at once (GUI thread); false, and
// logged, when the object is null or lacks the function.
bool plrCallQmlOn(QObject* object, const char* function, const QVariantList& args = {});

// The typed callers of the tables' QML functions.
#define PLR_QML_DECLARE(fn, name, params, args)                                                              \
    void fn(UI_QML_PARAMS_THEN params PlrHandover kind = PlrHandover::Auto);
PLR_QML_MAIN(PLR_QML_DECLARE)
PLR_QML_SIDEBAR(PLR_QML_DECLARE)
PLR_QML_TOPBAR(PLR_QML_DECLARE)
#undef PLR_QML_DECLARE
#define PLR_QML_DECLARE_GETTER(fn, name, params, args) bool fn();
PLR_QML_SIDEBAR_GETTERS(PLR_QML_DECLARE_GETTER)
#undef PLR_QML_DECLARE_GETTER
#define PLR_QML_DECLARE_ON(fn, name, params, args) bool fn(QObject* object UI_QML_THEN_PARAMS params);
PLR_QML_SETTINGS_WINDOW(PLR_QML_DECLARE_ON)
PLR_QML_DEVICE_PAGE(PLR_QML_DECLARE_ON)
PLR_QML_ADVANCED_PAGE(PLR_QML_DECLARE_ON)
PLR_QML_ABOUT_PAGE(PLR_QML_DECLARE_ON)
PLR_QML_SHORTCUTS_PAGE(PLR_QML_DECLARE_ON)
PLR_QML_REPAIR_WINDOW(PLR_QML_DECLARE_ON)
#undef PLR_QML_DECLARE_ON

// What of a clipboard text goes to the guest: its first 4000 UTF-16 units,
// as UTF-8 cut to 4000 bytes, each cut on a whole character.
std::string plrClipboardTextForGuest(const QString& text);
