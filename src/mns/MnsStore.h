#pragma once
// The macro folder's files: "MetaData.json" (every macro's settings, the
// folder tree, the tab and the name counter) and one events file a macro,
// named after it with ".json".
//
// Every instance of the product shares the folder. Names come from that
// shared file, so a name reaches the file system only when it is one plain
// file name (mnsIsSafeMacroFileName); the folder is kept 0700 and its files
// 0600, since they hold every recorded key and typed text.

#include "mns/MnsMacroInfo.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

class MnsMacroViewModel;

inline constexpr const char* MNS_METADATA_FILE = "MetaData.json";

// Laying out a merged macro stops after this many events: a file changed
// outside the program could otherwise nest loops of 99999 repetitions.
inline constexpr size_t MNS_MAX_LAID_OUT_EVENTS = 1'000'000;

// The macro folder (the data folder's Engine/UserData/DoduzOvozoz/UserScripts).
std::filesystem::path mnsMacroFolder();
// Makes the folder when missing (0700); false (logged) when it cannot.
bool mnsEnsureMacroFolder();
// The one way the module reads a file of its folder or one the user imports:
// a regular file of at most MNS_MAX_FILE_BYTES, opened without blocking, no
// link out of its folder (xpl/XfileRead.h). 0; XERR_NOENT when nothing is
// there; else the reader's refusal or error, logged under caller with why.
inline constexpr int64_t MNS_MAX_FILE_BYTES = 16 << 20;
int mnsReadFileWhole(const std::filesystem::path& path, QByteArray& out, const char* caller);
// Replaces path with bytes as a whole, readable by the user only; false (logged) on failure.
bool mnsSaveFileWhole(const std::filesystem::path& path, const QByteArray& bytes, const char* caller);

// A macro name that names its events file safely: not empty, not "." or
// "..", without "/", "\" or control characters, and not one of the folder's
// own files ("MetaData", "MacroLogs", "*_scheduleMacro" in any letter case).
bool mnsIsSafeMacroFileName(const QString& name);
// The events file of a macro, or empty for an unsafe name (logged with the
// caller's name).
std::filesystem::path mnsMacroFilePath(const QString& name, const char* caller);

// ---- "MetaData.json" --------------------------------------------------------------------

struct MnsMetadata {
    std::vector<MnsMacroInfoPtr> macros; // the "Macros" records in file order
    std::vector<MnsMacroInfoPtr> rows; // one a row, in list order (flat when rebuilt)
    int nextMacroId = 1;
    int tabIndex = 0;
    bool rebuilt = false; // no "Organization": rows made from the macros
};

// Reads the file whole: 0 and the content, or -1 (logged) and nothing. A file
// that exists but fails is remembered, so that the next save moves it aside
// ("MetaData.json.bad-<time>") before replacing it.
int mnsReadMacroMetadata(MnsMetadata& out);
// The same from a document's bytes (the reader and the fuzz target).
int mnsParseMacroMetadata(const QByteArray& bytes, MnsMetadata& out);

// Fills the model from the file: sets nextMacroId and the model's tab index,
// appends the rows and completes the tree; the macro records come back in
// file order. *error is 0, or -1 with nothing changed.
std::vector<MnsMacroInfoPtr> mnsLoadMacroMetadata(
    MnsMacroViewModel* model, bool fill, int* error, bool* rebuilt = nullptr);

boost::json::array mnsOrganizationToJson(const MnsMacroViewModel& model);
// The whole document of a save (the new macro's record last).
boost::json::object mnsMetadataToJson(const MnsMacroViewModel& model, const MnsMacroInfo* newMacro);

// Queues the save on the GUI thread (any thread); it runs once a request.
void mnsSaveToMacroMetaData(MnsMacroInfoPtr newMacro);
// The save itself (GUI thread): writes the file, then tells every other
// instance the monitor lists (message 2018).
void mnsWriteMacroMetaData(const MnsMacroInfo* newMacro);
// Writes the list model's tab index into the file as it is (GUI thread);
// nothing on a file that does not parse.
void mnsSaveTabIndex();

// ---- events files -----------------------------------------------------------------------

// Writes the macro's events as the file of name (through a save file).
void mnsSaveMacroToFile(const MnsMacro& macro, const QString& name);
// The events of the file of name; empty when the file cannot be used.
MnsEventList mnsLoadMacroEvents(const QString& name);
// The same from a document's bytes (the reader and the fuzz target).
MnsEventList mnsParseMacroEvents(const QByteArray& bytes);
// Fills the events cache for a play of name (its own events, or those of
// every macro a merged macro runs, each read once): the module's, or cache.
void mnsCacheMacroEvents(const QString& name);
void mnsCacheMacroEvents(const QString& name, std::map<QString, MnsEventList>& cache);
// Appends the events of the plain macro name, each at its time divided by
// acceleration plus offset; offset becomes the last event's time.
void mnsAppendMacroEventsShifted(const QString& name, int& offset, double acceleration, MnsEventList& events);
// The same from events already read (copies are appended).
void mnsAppendEventsShifted(
    const MnsEventList& source, int& offset, double acceleration, MnsEventList& events);
