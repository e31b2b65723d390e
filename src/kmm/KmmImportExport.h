#pragma once
// The scheme files the controls editor exchanges with the user's folders:
// export of chosen schemes to a scheme file, the "UserFiles" folder opened in
// the desktop's file manager, and the script check. The editor's side of
// import, export and the update request (the working copy, the import
// window's rows, the messages) is kmm/qml/KmmEditorFiles.h. GUI thread.
//
// Files chosen for import are outside input: they go through the strict
// scheme reader, a file older than format 16 is refused, and nothing changes
// until the user's choice imports cleanly.

#include <QString>
#include <QUrl>
#include <QVariantList>

#include <functional>
#include <string>

struct KmmCfg;

// The smallest "ParserVersion" an imported file may carry.
inline constexpr int KMM_IMPORT_MIN_PARSER_VERSION = 16;

// The local file of a URL, redundant separators and "." and ".." steps
// removed; empty for a URL that names no local file.
std::string kmmLocalPathOfUrl(const QUrl& url);

// Writes the schemes of working whose export names are among names to the
// local file of dest as user schemes, stamped with the current format. 0, or
// -1 (logged) when the file cannot be written.
int kmmExportSchemes(const KmmCfg& working, const QUrl& dest, const QVariantList& names);

// Opens "UserFiles" of the scheme folder in the desktop's file manager,
// making that one folder when it is missing. 0, or -1 (logged) when it is
// missing and cannot be made or the opener fails.
int kmmOpenUserFilesFolder();
// Puts another opener in place (tests); an empty one restores the windows'
// side's (QDesktopServices::openUrl).
void kmmSetFolderOpenerForTest(std::function<bool(const QUrl&)> opener);

// The script editor's text, split at line feeds (empty lines kept), checked
// by the engine's script reader; an invalid text is logged.
bool kmmValidateScriptCommands(const QString& commands);
