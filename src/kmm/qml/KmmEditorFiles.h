#pragma once
// The controls editor's traffic with files and the cloud: the export list,
// the check and import of a scheme file (with new names on clashes), the
// user's request to update the controls from the cloud, and the editor's
// slots over kmm/KmmImportExport.h (export, the user-files folder, the script
// check). They work on the
// editor's working copy, reached through the link the editor installs, and
// hand it back to the core with its save (kmmEditorSaveWorkingCopy) when the
// app's schemes change for good. Messages go to the editor window's
// "fShowErrorMessageToast" while it is open. GUI thread, except where said.
//
// Files chosen for import are outside input: they go through the strict
// scheme reader, a file older than format 16 is refused, and nothing changes
// until the user's choice imports cleanly.
//
//   kmmSetEditorLink({...});                              // the editor's set-up
//   if (kmmImportCheck(url)) ... window shows "kmmImportSchemesModel" ...
//   kmmImportSchemes({0, 2});                             // the ticked rows

#include "kmm/KmmImportExport.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>

#include <functional>
#include <string>
#include <vector>

struct KmmCfg;

// What the editor lends import, export and the update request. An empty
// member means "no editor": the operation is logged and refused.
struct KmmEditorLink {
    std::function<KmmCfg*()> workingCfg; // the working copy; null while there is none
    std::function<QObject*()> window; // the open editor window; null when closed
    std::function<int()> saveWorkingCopy; // statistics, save and activation of the working copy: 0 or -1
    std::function<void()> reload; // the editor anew from the active cfg
    std::function<QVariantList(KmmCfg&)> schemeListInfo; // [selected, names, built-in count]
};
void kmmSetEditorLink(KmmEditorLink link);
// The editor window when one is open: the link's, else the top-level window
// named "controlsEditorWin".
QObject* kmmEditorWindow();
// The translation of text in the editor window's toast, in the error style
// when it tells of a failure; nothing while the window is closed.
enum class KmmToast { message, error };
void kmmEditorShowToast(const char* text, KmmToast kind);

// [display names of the working copy's schemes, its package].
QVariantList kmmExportSchemesModel(const KmmCfg& working);
// Reads the file of src for working's package; when it is a scheme file of
// format 16 or later, fills a new import model from it and working and
// publishes it as "kmmImportSchemesModel": true. False, with nothing
// published, for any other file.
bool kmmImportCheck(const KmmCfg& working, const QUrl& src);
// Appends the schemes of the rows (indexes into the published model) to
// working under their final names, unselected user schemes; false, with
// working unchanged and the clashing rows marked invalid, when a name is
// marked invalid or taken (letter case ignored).
bool kmmImportSchemes(KmmCfg& working, const QVariantList& rows);

// Asks the cloud for the package's scheme file; the answer merges on the GUI
// thread (kmmUpdateUiOnCfgUpdate). Returns at once.
void kmmRequestCfgUpdate(const std::string& package);
// The cloud's answer (status 0: body is the file, empty when there is none)
// merged into the package's cfg; the message says what happened. Returns the
// message's source text. GUI thread.
const char* kmmUpdateUiOnCfgUpdate(int status, const std::string& body, const std::string& package);

// ---- What "kmmBackend"'s slots run: the same on the editor's working copy,
// with the editor's messages. Each is logged and refused without an editor.

QVariantList kmmEditorExportSchemesModel();
// Export; the toast says whether the file was written.
void kmmEditorExportSchemes(const QUrl& dest, const QVariantList& names);
bool kmmEditorImportCheck(const QUrl& src);
// Import; on success the working copy is saved and activated, the editor
// reloaded, and the window told ("Schemes imported successfully", the new
// scheme list). When the save fails the imported schemes stay in the
// working copy with Save enabled and an error toast.
bool kmmEditorImportSchemes(const QVariantList& rows);
// The update request for the working copy's package.
void kmmEditorRequestCfgUpdate();
// The check, answered to the script editor window's "fScriptValidated".
void kmmEditorValidateScript(const QString& commands);
