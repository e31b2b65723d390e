/*
 * Plays the guest's half of file transfers with the player, working directly on the host's folder.
 * startImport and startExport only send a request; the folder's name arrives later in a call,
 * which onCall passes to importFrom or exportTo. Both resolve it through child, do the file work,
 * print and journal the result, then report by hcall. Nothing links a call to an earlier request,
 * so one that comes unasked is served too.
 */
#include "simguest/SimguestFiles.h"

#include "simguest/SimguestGcall.h"
#include "simguest/SimguestHcall.h"
#include "simguest/SimguestSerial.h"

#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The statuses of OnImportFilesCompleted.
constexpr int32_t kImportDone = 0;
constexpr int32_t kImportFailed = 5;
constexpr int32_t kImportPartlyFailed = 11;

bool plainName(const std::string& name)
{
    // Both separators are refused on every host, and a name with a NUL inside too. Dots count only
    // as the whole name: "a..b" passes.
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos
        && name.find('\0') == std::string::npos;
}

} // namespace

SimguestFiles::SimguestFiles(
    Simguest& guest, SimguestHcall& hcall, SimguestGcall& gcall, fs::path sharedFolder)
    : mGuest(&guest)
    , mHcall(&hcall)
    , mShared(std::move(sharedFolder))
{
    // The step runs after this callback has returned, so it takes a copy of call. It also holds
    // this, which must therefore outlive the calls.
    gcall.onCall([this](Simguest& g, const SimguestGcallMessage& call) {
        // After the guest's next request is open, as the apps driver does.
        g.post([this, call](Simguest&) { onCall(call); });
    });
}

bool SimguestFiles::startImport(const std::string& mimeFilter, bool multiple)
{
    return mHcall->call(
                     *mGuest, SimguestHcallMessage(SimguestHcallStartImportFiles).s(mimeFilter).b(multiple))
               .status
        == SIMGUEST_VMSG_DONE;
}

bool SimguestFiles::startExport()
{
    return mHcall->call(*mGuest, SimguestHcallMessage(SimguestHcallStartExportFiles)).status
        == SIMGUEST_VMSG_DONE;
}

void SimguestFiles::onCall(const SimguestGcallMessage& call)
{
    if (!call.valid)
        return;
    if (call.name == "ImportFiles")
        importFrom(call.textArg(0));
    else if (call.name == "ExportFiles")
        exportTo(call.textArg(0));
}

// The empty path tells the caller to stop; after a refusal no hcall is sent.
fs::path SimguestFiles::child(const std::string& folder)
{
    if (plainName(folder))
        return mShared / folder;
    simguestConsolePrint(*mGuest, "files: refused " + folder);
    mGuest->journal().add({ "files", "refused", folder, 0, {} });
    return {};
}

void SimguestFiles::importFrom(const std::string& folder)
{
    // Must come before child, which would journal the empty name as refused.
    if (folder.empty()) {
        simguestConsolePrint(*mGuest, "files: nothing chosen to import");
        mGuest->journal().add({ "files", "nothing", "", 0, {} });
        return;
    }
    const fs::path dir = child(folder);
    if (dir.empty())
        return;
    int entries = 0;
    int taken = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        ++entries;
        // Taking a file is reading it whole; a folder or a link is not taken.
        if (!it->is_symlink(ec) && it->is_regular_file(ec)) {
            std::ifstream in(it->path(), std::ios::binary);
            in.seekg(0, std::ios::end);
            // A file that cannot be opened fails here and counts as an entry not taken.
            if (in)
                ++taken;
        }
    }
    // The test for 0 comes first, or an empty or missing folder (0 of 0) would count as done. With
    // 2 taken of 3 the status is 11.
    const int32_t status = taken == 0 ? kImportFailed : taken < entries ? kImportPartlyFailed : kImportDone;
    simguestConsolePrint(*mGuest,
        "files: imported " + std::to_string(taken) + " of " + std::to_string(entries) + " from " + folder);
    mGuest->journal().add({ "files", "imported", folder, taken, {} });
    mHcall->call(*mGuest, SimguestHcallMessage(SimguestHcallOnImportFilesCompleted).i(status).s(folder));
}

void SimguestFiles::exportTo(const std::string& folder)
{
    const fs::path dir = child(folder);
    if (dir.empty())
        return;
    std::ofstream out(dir / SIMGUEST_EXPORT_FILE, std::ios::binary | std::ios::trunc);
    out << SIMGUEST_EXPORT_TEXT;
    out.close();
    // Tested after close, because buffered text may fail only when it is flushed. A missing
    // folder, which already failed the open, ends here too.
    if (!out) {
        simguestConsolePrint(*mGuest, "files: cannot write into " + folder);
        return;
    }
    simguestConsolePrint(*mGuest, "files: exported " + folder);
    mGuest->journal().add({ "files", "exported", folder, 0, {} });
    mHcall->call(*mGuest, SimguestHcallMessage(SimguestHcallExportFiles).s(folder));
}
