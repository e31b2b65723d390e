// Files between the host and the guest through the shared folder: the
// import (host files the user picks, copied into a staging folder the guest
// takes them from) and the export (a staging folder the guest fills, copied
// to a host folder the user picks). The guest only ever names staging
// folders this player issued; choosers run on the GUI thread.
#include "plr/guest/PlrHcallFiles.h"

#include "plr/base/PlrDialog.h"
#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrQml.h"
#include "plr/base/PlrStop.h"
#include "plr/base/PlrVmErrors.h"

#include "gcall/Gcall.h"
#include "utl/UtlDirs.h"
#include "utl/UtlMisc.h"
#include "xpl/Xfile.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <QDir>
#include <QFileDialog>
#include <QMimeDatabase>
#include <QQuickWindow>

#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Guards gIssued and gChooser. It is not recursive, so code that already holds it must not call
// issue, takeIssued, choose or the chooser setter.
std::mutex gMutex;
// A name enters just before the guest is told of it and leaves the first time the guest names it
// back, so one staging folder serves one completion or one export.
std::set<std::string> gIssued; // staging folders handed to the guest
PlrFileChooser gChooser; // tests answer the choosers
// When set, it replaces the system clock in staging names, which makes those names predictable.
std::function<int64_t()> gClock;

int64_t nowSeconds()
{
    if (gClock)
        return gClock();
    return std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void issue(const std::string& name)
{
    std::lock_guard lock(gMutex);
    gIssued.insert(name);
}

// Takes back an issued staging name; false for any other name.
bool takeIssued(const std::string& name)
{
    // The lookup and the removal are one step under the lock, so two calls with the same name
    // cannot both succeed.
    std::lock_guard lock(gMutex);
    return gIssued.erase(name) > 0;
}

// The staging folder of an issued name: a real folder right inside the
// shared folder (never a link); empty otherwise, logged.
fs::path stagingFolder(const char* handler, const std::string& name)
{
    // The plain-name test comes first, so a name with a path in it never reaches the set. A name
    // that passes is used up here even if the folder check below then fails; repeating the call is
    // refused.
    if (!utlIsPlainFileName(name) || !takeIssued(name)) {
        XLOGE(XLOG_MOD_PLR, "{}: refusing the folder {}: not one this player issued", handler,
            xlogEscape(name));
        return {};
    }
    const fs::path path = plrGetSharedFolderPath() / name;
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link to a folder fails this test, as does a
    // missing entry.
    if (!fs::is_directory(fs::symlink_status(path, ec))) {
        XLOGE(XLOG_MOD_PLR, "{}: refusing {}: not a folder", handler, path.string());
        return {};
    }
    return path;
}

// Whether something (a link too, never followed) is at path; a failed query
// is left in ec.
bool present(const fs::path& path, std::error_code& ec)
{
    // A missing entry may be reported through ec, but here it is an ordinary answer. Clearing that
    // one error leaves ec set only when the query itself failed, which callers must tell apart
    // from "not there".
    const fs::file_status st = fs::symlink_status(path, ec);
    if (ec == std::errc::no_such_file_or_directory)
        ec.clear();
    return !ec && fs::exists(st);
}

void removeTree(const char* handler, const fs::path& path)
{
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec)
        XLOGE(XLOG_MOD_PLR, "{}: Failed to recursively delete folder: {}, error: {}, code: {}", handler,
            path.string(), ec.message(), ec.value());
}

QStringList choose(const PlrChooserRequest& request)
{
    {
        std::lock_guard lock(gMutex);
        if (gChooser)
            return gChooser(request);
    }
    const QString home = QDir::homePath();
    // A folder request wins over multiple, and the name filter plays no part in it.
    if (request.folder) {
        const QString dir = QFileDialog::getExistingDirectory(
            nullptr, request.title, home, QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
        // Qt reports a cancelled dialog as an empty string. Turning it into an empty list lets
        // callers test every kind of chooser with isEmpty().
        return dir.isEmpty() ? QStringList {} : QStringList { dir };
    }
    if (request.multiple)
        return QFileDialog::getOpenFileNames(nullptr, request.title, home, request.filter);
    const QString file = QFileDialog::getOpenFileName(nullptr, request.title, home, request.filter);
    return file.isEmpty() ? QStringList {} : QStringList { file };
}

void activateMainWindow()
{
    if (QQuickWindow* w = plrGlobals().mainWindow)
        w->requestActivate();
}

void showOutOfSpaceDialog()
{
    PlrDialogInfo d;
    d.type = PLR_DIALOG_DESCRIPTIVE;
    d.title = plrTr("Low disk space");
    d.description
        = plrTrProduct("Your PC is out of disk space. Please free up disk space to continue using %1.");
    d.imageSource = QStringLiteral("ErrorBanner");
    d.firstButtonText = plrTrProduct("Exit %1");
    d.onFirstButtonClicked = [] { plrStopPlayer(false, "", false); };
    d.secondButtonText = plrTr("Okay");
    d.hyperlink = plrTr("Learn more");
    d.onHyperlinkClicked = [] { plrOpenHelpArticle("low_disk_space"); };
    plrShowDialog(d);
}

// GUI thread.
void importFiles(const std::string& mimeFilter, bool multiple)
{
    const std::optional<QString> filter = plrImportNameFilter(mimeFilter);
    if (!filter) {
        XLOGE(XLOG_MOD_PLR, "{}: unknown MIME type {}", "plrOnStartImportFilesClickedHcall",
            xlogEscape(mimeFilter));
        return;
    }
    const QStringList files
        = choose({ multiple ? plrTr("Choose File(s)") : plrTr("Choose File"), *filter, multiple, false });
    activateMainWindow();
    // The guest is answered on a cancel too; the empty name tells it that no files are coming.
    if (files.isEmpty()) {
        gcallImportFilesRpc("");
        return;
    }
    const std::string name = "Kbo-" + std::to_string(nowSeconds());
    const fs::path staging = plrGetSharedFolderPath() / name;
    std::error_code ec;
    // Whatever already stands under this name is cleared, so the guest finds nothing but this
    // import's files in the folder.
    fs::remove_all(staging, ec);
    if (!ec)
        fs::create_directories(staging, ec);
    uintmax_t total = 0;
    for (const QString& f : files) {
        // The first error sticks: later files count as 0 and their sizes are not queried. A failed
        // file_size returns the largest uintmax_t, which spoils total, but ec is checked before
        // total is used.
        const uintmax_t size = ec ? 0 : fs::file_size(f.toStdString(), ec);
        total += size;
    }
    fs::space_info space {};
    // The shared folder lies under the data directory, so the free space is measured there.
    if (!ec)
        space = fs::space(utlDataDir(), ec);
    if (ec) {
        XLOGE(XLOG_MOD_PLR, "{}: cannot stage the import in {}: {}", "plrOnStartImportFilesClickedHcall",
            staging.string(), ec.message());
        gcallImportFilesRpc("");
        return;
    }
    if (!plrImportFits(total, space.available)) {
        showOutOfSpaceDialog();
        gcallImportFilesRpc("");
        return;
    }
    // A file that cannot be copied is logged and the rest still go ahead. Only the last part of
    // each path is kept, so the staging folder is flat.
    for (const QString& f : files) {
        const fs::path source = f.toStdString();
        if (const int err = xfileCopy(source.string(), (staging / source.filename()).string()); err != 0)
            XLOGE(XLOG_MOD_PLR, "{}: cannot copy {}: {}", "plrOnStartImportFilesClickedHcall",
                source.string(), std::generic_category().message(err));
    }
    // Must come before the call to the guest: a completion that arrived while the name was still
    // unrecorded would be refused and the folder would stay.
    issue(name);
    gcallImportFilesRpc(name);
}

} // namespace

fs::path plrGetSharedFolderPath() { return utlDataDir() / "Engine" / "UserData" / "SharedFolder"; }

std::optional<QString> plrImportNameFilter(const std::string& mimeFilter)
{
    if (mimeFilter.empty() || mimeFilter == "*/*")
        return QStringLiteral("All Files (*)");
    QMimeDatabase db;
    const QString filter = QString::fromStdString(mimeFilter);
    QStringList patterns;
    const int wildcard = filter.indexOf(QLatin1String("/*"));
    if (wildcard < 0) {
        const QMimeType type = db.mimeTypeForName(filter);
        if (!type.isValid())
            return std::nullopt;
        patterns = type.globPatterns();
    } else {
        const QString prefix = filter.left(wildcard);
        for (const QMimeType& type : db.allMimeTypes())
            if (type.name().startsWith(prefix))
                patterns += type.globPatterns();
    }
    return patterns.join(QLatin1Char(' '));
}

// Halving available, rather than doubling total, cannot overflow. With 1000 bytes free, 500 fit
// and 501 do not; an odd 5 halves to 2.
bool plrImportFits(uintmax_t total, uintmax_t available) { return total <= available / 2; }

void plrOnStartImportFilesClickedHcall(const std::string& mimeFilter, bool multiple)
{
    XLOGI(XLOG_MOD_PLR, "{}: filter {} multiple {}", __func__, xlogEscape(mimeFilter), multiple ? 1 : 0);
    // The lambda owns copies of its arguments because it can run after this call has returned.
    plrRunOnGui(PlrHandover::Queued, [mimeFilter, multiple] { importFiles(mimeFilter, multiple); });
}

void plrIssueStagingFolder(const std::string& name) { issue(name); }

void plrOnImportFilesCompletedHcall(int status, const std::string& folder)
{
    XLOGI(XLOG_MOD_PLR, "{}: status {} folder {}", __func__, status, xlogEscape(folder));
    // The message depends on status alone and is queued before the folder is checked, so a refused
    // folder name does not suppress it. Status 11 is the partial failure; any other nonzero value
    // counts as a complete one.
    if (status == 0)
        plrMainShowImportSuccessPopup(PlrHandover::Queued);
    else if (status == 11)
        plrMainShowPartialImportFailedPopup(PlrHandover::Queued);
    else
        plrMainShowAllImportFailedPopup(PlrHandover::Queued);
    const fs::path staging = stagingFolder(__func__, folder);
    if (!staging.empty())
        removeTree(__func__, staging);
}

void plrOnStartExportFilesClickedHcall()
{
    const fs::path shared = plrGetSharedFolderPath();
    std::string name = "Kbo-" + std::to_string(nowSeconds());
    std::error_code ec;
    // If Kbo-1700000000 is taken, Kbo-1700000000_1 is tried next, then _2. The clock is read again
    // each round, so the time part may move on too. A failed query makes present() false and ends
    // the loop with ec set.
    for (int i = 1; present(shared / name, ec) && i < INT32_MAX; i++)
        name = "Kbo-" + std::to_string(nowSeconds()) + "_" + std::to_string(i);
    if (present(shared / name, ec)) {
        XLOGE(XLOG_MOD_PLR, "ERROR: Folder {} already exists.", name);
        return;
    }
    // ec may still hold the failure of the last query; creation is then skipped and the branch
    // below answers the guest with an empty name.
    if (!ec)
        fs::create_directories(shared / name, ec);
    if (ec) {
        XLOGE(XLOG_MOD_PLR, "{}: cannot make {}: {}", __func__, (shared / name).string(), ec.message());
        gcallExportFilesRpc("");
        return;
    }
    issue(name);
    gcallExportFilesRpc(name);
}

void plrExportFilesHcall(const std::string& folder)
{
    XLOGI(XLOG_MOD_PLR, "{}: folder {}", __func__, xlogEscape(folder));
    // Takes the name back before the worker starts, so a repeated call for the same folder cannot
    // start a second export.
    const fs::path source = stagingFolder(__func__, folder);
    if (source.empty())
        return;
    try {
        // The worker waits for the user and then copies a whole tree, so it gets its own thread
        // instead of holding up this call. It captures source by value because it outlives this
        // function.
        std::thread([source] { plrExportFilesToFolder(source); }).detach();
    } catch (const std::system_error& e) {
        XLOGE(XLOG_MOD_PLR, "{}: cannot start the export: {}", __func__, e.what());
        // No worker exists to remove the staging folder in this case, so it is done here.
        removeTree(__func__, source);
    }
}

// Call it off the GUI thread: it blocks until the chooser queued there has answered.
void plrExportFilesToFolder(const fs::path& source)
{
    // The chooser belongs to the GUI thread: this worker waits for its answer.
    auto answer = std::make_shared<std::promise<QStringList>>();
    std::future<QStringList> chosen = answer->get_future();
    plrRunOnGui(PlrHandover::Queued, [answer] {
        answer->set_value(choose({ plrTr("Choose a Folder"), {}, false, true }));
        activateMainWindow();
    });
    QStringList target;
    try {
        target = chosen.get(); // broken when the application ends first
    } catch (const std::future_error&) {
    }
    // An empty target means that no folder was chosen, and nothing is copied. A nonzero copy
    // result is only logged.
    if (!target.isEmpty() && utlCopyRecursive(source.string(), target.front().toStdString()) != 0)
        XLOGE(XLOG_MOD_PLR, "{}: not every file of {} reached {}", __func__, source.string(),
            target.front().toStdString());
    // Reached after a cancel and after an incomplete copy too, so the staged files do not outlast
    // the export in any of these cases.
    removeTree(__func__, source);
}

void plrSetFileChooserForTest(PlrFileChooser chooser)
{
    std::lock_guard lock(gMutex);
    gChooser = std::move(chooser);
}

void plrSetStagingClockForTest(std::function<int64_t()> clock) { gClock = std::move(clock); }
