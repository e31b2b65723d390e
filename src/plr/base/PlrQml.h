#pragma once
// Reaching the GUI thread and the main window's QML from any thread.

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
enum class PlrQml { Main, Sidebar, Topbar };
// Calls a QML function by name with the arguments as variants, as `kind`
// says; logs and does nothing when the window, the child or the function is
// missing.
void plrCallQml(
    PlrQml where, const char* function, const QVariantList& args = {}, PlrHandover kind = PlrHandover::Auto);

// What of a clipboard text goes to the guest: its first 4000 UTF-16 units,
// as UTF-8 cut to 4000 bytes, each cut on a whole character.
std::string plrClipboardTextForGuest(const QString& text);
