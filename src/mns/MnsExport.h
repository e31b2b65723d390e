#pragma once
// Exporting macros as single files: one JSON object a macro, its settings
// and every event it plays (a merged macro laid out flat), named after the
// macro with ".json", which the import reads back (GUI thread).
//
//   mnsExportMacros(QUrl::fromLocalFile("/home/u/out"), { "Farm", "Boss" });

#include <QString>
#include <QStringList>
#include <QUrl>

#include <string>

// The version that marks an exported file.
inline constexpr int MNS_MACRO_SCHEMA_VERSION = 3;

// Writes the macro name as a single file at pathUtf8: 0, or -1 (logged) when
// there is no such macro, its name names no file, or the file cannot be
// written whole.
int mnsConvertMacroToSingleFile(const QString& name, const std::string& pathUtf8);

// Writes one file for each name into the folder destination; each written
// file shows toast 8, a failure only logs. Returns the number written.
int mnsExportMacros(const QUrl& destination, const QStringList& names);
