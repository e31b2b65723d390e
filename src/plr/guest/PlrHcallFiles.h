#pragma once
// Files between the host and the guest through the shared folder (the
// folder both see): the import and export host calls, their staging folders
// ("Kbo-" and the time in seconds; an export's may end in "_" and a counter)
// and the choosers.
//
// The guest names only staging folders this player issued: any other name in
// a completion or an export is refused (logged) and nothing is touched.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// Data directory / "Engine" / "UserData" / "SharedFolder".
std::filesystem::path plrGetSharedFolderPath();

// StartImportFiles (16): the user picks host files on the GUI thread; they
// are copied into a fresh staging folder and the guest gets its name
// (ImportFiles), or "" when none was chosen or space is short.
void plrOnStartImportFilesClickedHcall(const std::string& mimeFilter, bool multiple);
// Records a staging folder (a plain name in the shared folder) handed to the
// guest by another import, so that its completion removes it.
void plrIssueStagingFolder(const std::string& name);
// OnImportFilesCompleted (43): the window's import message; the staging
// folder goes.
void plrOnImportFilesCompletedHcall(int status, const std::string& folder);
// StartExportFiles (17): a fresh staging folder for the guest (ExportFiles).
void plrOnStartExportFilesClickedHcall();
// ExportFiles (15): the guest filled folder; a worker asks the user for a
// host folder, copies the staging folder's tree there and removes it.
void plrExportFilesHcall(const std::string& folder);
// The export worker's body (source: the staging folder).
void plrExportFilesToFolder(const std::filesystem::path& source);

// The file chooser's name filter for the guest's MIME filter: "All Files
// (*)" for "" and "*/*"; a type's glob patterns; for "prefix/*" the patterns
// of every type whose name starts with prefix. None for an unknown type.
std::optional<QString> plrImportNameFilter(const std::string& mimeFilter);
// Whether files of total bytes may be imported with available bytes free:
// at least twice their size must be free.
bool plrImportFits(uintmax_t total, uintmax_t available);

// A chooser the import or export shows (GUI thread): the chosen paths, none
// when cancelled.
struct PlrChooserRequest {
    QString title;
    QString filter; // name filters of a file chooser
    bool multiple = false;
    bool folder = false; // a folder chooser
};
using PlrFileChooser = std::function<QStringList(const PlrChooserRequest&)>;
// Tests answer the choosers (null: Qt's file dialogs) and set the staging
// names' clock (null: the system clock, in seconds).
void plrSetFileChooserForTest(PlrFileChooser chooser);
void plrSetStagingClockForTest(std::function<int64_t()> clock);
