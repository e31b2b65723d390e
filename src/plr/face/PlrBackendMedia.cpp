// PlrBackend's media functions: the screenshot, the media folder and the
// file browser, the guest's file manager, the folders the guest may reach,
// and the screen translation (window/PlrScreenTranslation.h).
#include "plr/face/PlrBackend.h"

#include "plr/base/PlrDialog.h"
#include "plr/base/PlrQml.h"
#include "plr/window/PlrScreenTranslation.h"
#include "plr/window/PlrUiUtil.h"

#include "conf/Conf.h"
#include "gcall/Gcall.h"
#include "utl/UtlDirs.h"
#include "xpl/Xlog.h"

#include <QTemporaryFile>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr char kSharedWithWindowsFolders[] = "Documents,Pictures,DoduzOvozoz,KboSharedFolder";
constexpr char kSharedOwnFolders[] = "DoduzOvozoz,KboSharedFolder";

QString qstr(const fs::path& path) { return QString::fromStdString(path.string()); }

} // namespace

QString PlrBackend::getMediaFolder() { return qstr(plrMediaFolderPath()); }

void PlrBackend::takeScreenshot(const QString& mediaFolder) { plrTakeScreenshot(mediaFolder); }

void PlrBackend::openMediaFolder(const QString& filename) { plrOpenMediaFolder(filename); }

// The media gallery closes as it asks for Android Gallery, which comes
// in the game's place a moment later: a toast says what became of it.
void PlrBackend::openMediaManager()
{
    if (const int err
        = gcallLaunchActivityRpc("com.kestrabox.filemanager", "com.kestrabox.filemanager.MainActivity", "")) {
        XLOGW(XLOG_MOD_PLR, "openMediaManager: the guest did not take the launch: err {}", err);
        plrMainShowToast(plrTr("Android Gallery could not be opened."));
        return;
    }
    plrMainShowToast(plrTr("Opening Android Gallery…"));
}

void PlrBackend::getTranslatedImage() { plrTranslateScreen(); }

bool PlrBackend::canAccessWindowsFolder()
{
    const std::vector<std::string> folders = confGetList("kbo.shared_folders");
    return std::any_of(folders.begin(), folders.end(),
        [](const std::string& f) { return f == "Documents" || f == "Pictures"; });
}

void PlrBackend::setAccessWindowsFolder(bool enable)
{
    confSetListString("kbo.shared_folders", enable ? kSharedWithWindowsFolders : kSharedOwnFolders);
}

bool PlrBackend::isDirWritable(const QString& dirPath)
{
    QTemporaryFile probe(dirPath + QStringLiteral("/qt_temp.XXXXXX"));
    return probe.open();
}

bool PlrBackend::isDirInInstallationFolder(const QString& dirPath)
{
    const QString data = qstr(utlDataDir());
    const QString install = qstr(utlInstallDir());
    return (!data.isEmpty() && dirPath.contains(data)) || (!install.isEmpty() && dirPath.contains(install));
}
