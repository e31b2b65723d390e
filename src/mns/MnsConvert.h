#pragma once
// Macro files handed to the import: the single files that export writes
// (marked by "MacroSchemaVersion") and the macro files of the previous
// product generation, whose merged macros carry the recordings they run and
// are laid out here into one plain macro. The previous format is only read.
//
//   std::unique_ptr<MnsMacro> m = mnsConvertAllMacroFileVersions("/tmp/Farm.json");
//   if (!m) ...   // logged "Failed to parse macro file /tmp/Farm.json"
//
// Any thread: the only shared state read is the macro list's snapshot (the
// shortcuts other macros already use).

#include "mns/MnsMacroInfo.h"

#include <QByteArray>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <memory>
#include <string>

// The macro of the file at pathUtf8, named after the file's complete base
// name; null when the file cannot be read or converted (logged, except for a
// file that does not open).
std::unique_ptr<MnsMacro> mnsConvertAllMacroFileVersions(const std::string& pathUtf8);
// The same from a file's bytes; path only names the file in the log.
std::unique_ptr<MnsMacro> mnsConvertMacroFileBytes(const QByteArray& bytes, const QString& path);

// A previous-generation macro (root object of its file), or null (logged).
// Merged macros whose recordings run themselves, accelerations not above 0
// and times beyond the 32-bit millisecond range are refused.
std::unique_ptr<MnsMacro> mnsLoadZq4Macro(const boost::json::object& root);

// One event of the previous format as a current event record in out: false
// (logged) for a value that is not an object, has no "EventType" or is of the
// type "Client"; an "IME" message is rewritten to the current form.
bool mnsCheckZq4MacroEvents(const boost::json::value& value, boost::json::object& out);
