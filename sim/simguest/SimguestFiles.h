#pragma once
// The simulated Android's file transfers through the shared folder (the
// host's folder the guest sees), as the image's Files app makes them.
//
// Import: startImport sends StartImportFiles(mimeFilter, multiple), as the
// app's "Import" button does. The player's ImportFiles(folder) names a
// folder of the shared folder: the guest takes its files and reports
// OnImportFilesCompleted(status, folder), status 0 when it took only regular
// files, 11 when some entries were not (partly failed), 5 when it took none
// (a missing or empty folder). An empty name (the user chose nothing) is
// only printed.
// Export: startExport sends StartExportFiles. The player's
// ExportFiles(folder) names the staging folder it made: the guest writes
// SIMGUEST_EXPORT_FILE into it and sends ExportFiles(folder) (nothing when
// it cannot write).
// A name that is not one plain name (empty aside; "/", "\", "." and "..")
// is refused with a console line: the app sees nothing outside the shared
// folder.
//
// Console lines: "files: imported N of M from FOLDER", "files: nothing
// chosen to import", "files: exported FOLDER", "files: refused FOLDER".
// Journal (source "files"): "imported" (text: the folder, value: the files
// taken), "exported" (text: the folder), "refused" (text: the name),
// "nothing" (an empty import).

#include "simguest/Simguest.h"

#include <filesystem>
#include <string>

class SimguestGcall;
class SimguestHcall;
struct SimguestGcallMessage;

// The file an export writes, and its text.
inline constexpr char SIMGUEST_EXPORT_FILE[] = "exported-from-android.txt";
inline constexpr char SIMGUEST_EXPORT_TEXT[] = "A note written in the simulated Android.\n";

// A driver of no device: added after the hcall and gcall drivers.
class SimguestFiles : public SimguestDriver {
public:
    SimguestFiles(
        Simguest& guest, SimguestHcall& hcall, SimguestGcall& gcall, std::filesystem::path sharedFolder);

    const char* name() const override { return "files"; }

    // ---- guest thread ---------------------------------------------------------
    // True when the player answered the request.
    bool startImport(const std::string& mimeFilter, bool multiple);
    bool startExport();

private:
    void onCall(const SimguestGcallMessage& call);
    void importFrom(const std::string& folder);
    void exportTo(const std::string& folder);
    // folder as a child of the shared folder; empty (and a console line)
    // when it is not one plain name.
    std::filesystem::path child(const std::string& folder);

    Simguest* mGuest;
    SimguestHcall* mHcall;
    std::filesystem::path mShared;
};
