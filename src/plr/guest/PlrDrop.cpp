// Files dropped on the game view.
#include "plr/guest/PlrDrop.h"

#include "plr/base/PlrDialog.h"
#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrQml.h"
#include "plr/eng/PlrUsageStats.h"
#include "plr/guest/PlrHcallFiles.h"
#include "plr/guest/PlrInstall.h"
#include "plr/window/PlrInputWindow.h"

#include "cld/Cld.h"
#include "utl/UtlDirs.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <QDropEvent>
#include <QMimeData>
#include <QQuickWindow>
#include <QUrl>
#include <QUuid>
#include <QWindow>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Wait after each package and each collected file. It is spent on the worker thread, so the window
// stays responsive.
constexpr auto kPause = std::chrono::milliseconds(10);
// Object name that marks a window as already having a filter; hasFilter searches for it.
constexpr char kFilterName[] = "plrDropFilter";

bool hasFilter(QWindow* window)
{
    // Looks at direct children only, because each filter is a child of the window it serves: the
    // filter of a nested window must not count as this window's own.
    return window->findChild<QObject*>(QLatin1String(kFilterName), Qt::FindDirectChildrenOnly);
}

bool endsWithNoCase(const std::string& text, const std::string& tail)
{
    // Only the character from text is lowered, so tail must be given in lower case. The size test
    // comes first because the start position would otherwise lie before the text.
    return text.size() >= tail.size()
        && std::equal(tail.begin(), tail.end(), text.end() - static_cast<std::ptrdiff_t>(tail.size()),
            [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

void installDropped(const std::string& path)
{
    XLOGI(XLOG_MOD_PLR, "Installing apk from drop file {}", xlogEscape(path));
    // The same id goes into the event and into plrInstallApk, which ties the two together. The
    // event is sent before the install begins, so its status speaks of the drop and not of the
    // install's result.
    const std::string attempt = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    CldAppInstallEvent e;
    e.eventType = "apk_dragdrop";
    e.source = "apk_dragdrop";
    e.sourceExtraData = fs::path(path).filename().string();
    e.attemptId = attempt;
    e.eventStatus = "success";
    e.eventStatusCode = "0";
    cldSendAppInstallStatsV2(e);
    plrInstallApk(path, false, attempt, "apk_dragdrop");
}

// Takes the drops of the render window (and of the main window over the
// render window's area): local files only.
class PlrDropFilter : public QObject {
public:
    explicit PlrDropFilter(QObject* parent)
        : QObject(parent)
    {
        setObjectName(QLatin1String(kFilterName));
    }

protected:
    // Returning true ends the event here; false passes it on to the window's own handling. Enter
    // and move events must be accepted as well, since Qt delivers a drop only where the drag was
    // accepted.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type t = event->type();
        if (t != QEvent::DragEnter && t != QEvent::DragMove && t != QEvent::Drop)
            return false;
        // Qt's drag-enter and drag-move events derive from QDropEvent, so one cast serves all
        // three types.
        auto* drop = static_cast<QDropEvent*>(event);
        if (t == QEvent::Drop)
            plrUsageStatsOnUserActivity(); // a drop is the user's input, taken or not
        if (!accepts(watched, drop))
            return false;
        if (t == QEvent::Drop) {
            std::vector<std::string> paths;
            for (const QUrl& url : drop->mimeData()->urls())
                paths.push_back(url.toLocalFile().toStdString());
            // The files are handled on a worker thread, because the checks, pauses and installs
            // would otherwise hold up the GUI thread.
            plrGetDropFiles(std::move(paths));
        }
        drop->acceptProposedAction();
        return true;
    }

private:
    static bool accepts(QObject* watched, const QDropEvent* drop)
    {
        const QMimeData* data = drop->mimeData();
        if (!data || !data->hasUrls() || data->urls().isEmpty())
            return false;
        // All or nothing: a single web address among the dropped files refuses the whole drag.
        for (const QUrl& url : data->urls())
            if (!url.isLocalFile())
                return false;
        QWindow* render = plrGlobals().renderWindow;
        if (watched == render || !render)
            return true;
        // The main window: only over the render area.
        return render->geometry().contains(drop->pos());
    }
};

} // namespace

bool plrIsPackageFile(const std::string& path)
{
    // Both separators count, so a dot in a folder name is not taken for the extension:
    // "a.apk/readme" has the name "readme" and no extension.
    const size_t slash = path.find_last_of("\\/");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    const std::string ext = name.substr(dot);
    // The length together with the tail makes this a comparison of the whole extension:
    // "Game.XAPK" gives ".XAPK", five characters, and matches the second test.
    return (ext.size() == 4 && endsWithNoCase(ext, ".apk"))
        || (ext.size() == 5 && endsWithNoCase(ext, ".xapk"));
}

// Packages are installed as they are met, while other files wait for the end of the loop. For
// a.apk, b.txt, a folder and c.apk: a.apk is installed, b.txt is collected, the folder discards
// b.txt and ends the loop, and c.apk is not reached.
void plrHandleDrop(const std::vector<std::string>& paths)
{
    std::vector<std::string> imports;
    uintmax_t importSize = 0;
    for (const std::string& path : paths) {
        if (plrIsPackageFile(path)) {
            installDropped(path);
            std::this_thread::sleep_for(kPause);
            continue;
        }
        std::error_code ec;
        const fs::path p = fs::path(path);
        const fs::file_status st = fs::status(p, ec);
        if (fs::is_directory(st)) {
            XLOGI(XLOG_MOD_PLR, "{}: a folder was dropped: {}", __func__, xlogEscape(path));
            imports.clear();
            plrMainShowImportFolderUnsupportedPopup(PlrHandover::Queued);
            break;
        }
        // A missing path is tested by type first, since status may set ec for it too, and it is
        // merely skipped. Any other error has to get past this test to the one below, which is why
        // the second half requires !ec.
        if (st.type() == fs::file_type::not_found || (!ec && !fs::is_regular_file(st))) {
            XLOGW(XLOG_MOD_PLR, "{}: skipping {}: not a regular file", __func__, xlogEscape(path));
            continue;
        }
        // file_size is not called after a failed status, so the first error survives and one block
        // reports either failure.
        const uintmax_t size = ec ? 0 : fs::file_size(p, ec);
        if (ec) {
            XLOGE(XLOG_MOD_PLR, "{}: cannot read {}: {{{}, {}}}; the drop ends", __func__, xlogEscape(path),
                ec.value(), ec.message());
            // Returns instead of breaking out, so files collected so far are not imported either;
            // packages already handed to the installer are not taken back.
            return;
        }
        imports.push_back(path);
        importSize += size;
        std::this_thread::sleep_for(kPause);
    }
    if (imports.empty())
        return;
    std::error_code ec;
    const uintmax_t available = plrAvailableSpace(utlDataDir(), ec);
    if (ec) {
        XLOGE(XLOG_MOD_PLR, "{}: free space of {} unknown: {{{}, {}}}; nothing imported", __func__,
            utlDataDir().string(), ec.value(), ec.message());
        return;
    }
    // The sum of all files is judged at once: either the whole collection is imported or none of
    // it.
    if (!plrImportFits(importSize, available)) {
        plrShowLowDiskDialog(
            plrTrProduct("Your PC is out of disk space. Please free up disk space to continue using %1."));
        return;
    }
    plrImportFilesToGuest(imports);
}

void plrGetDropFiles(std::vector<std::string> paths)
{
    try {
        // The thread owns its copy of the paths, because it is detached and outlives this call.
        // The constructor throws system_error when no thread can be started; uncaught, that would
        // escape into Qt's event delivery.
        std::thread([paths = std::move(paths)] { plrHandleDrop(paths); }).detach();
    } catch (const std::system_error& e) {
        XLOGE(XLOG_MOD_PLR, "{}: no thread for the drop: {}", __func__, e.what());
    }
}

void plrEnableDrops(QWindow* window)
{
    PlrGlobals& g = plrGlobals();
    QWindow* target = window ? window : g.renderWindow;
    // A repeated call ends here, so a window does not get a second filter.
    if (!target || hasFilter(target))
        return;
    // The window is the filter's parent and deletes it, so nothing else has to keep the pointer.
    target->installEventFilter(new PlrDropFilter(target));
    // Only the default call also covers the main window, where accepts takes drops over the render
    // window's area.
    if (!window && g.mainWindow && !hasFilter(g.mainWindow))
        g.mainWindow->installEventFilter(new PlrDropFilter(g.mainWindow));
    XLOGI(XLOG_MOD_PLR, "{}: dropped files are taken", __func__);
}
