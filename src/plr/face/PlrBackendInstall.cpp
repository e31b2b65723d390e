// PlrBackend's package install from the side bar: the same path as the
// install message of another process.
#include "plr/face/PlrBackend.h"

#include "plr/base/PlrQml.h"
#include "plr/guest/PlrInstall.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <QUuid>

#include <string>

void PlrBackend::onInstallApkClicked(const QString& apkfilePath)
{
    plrStartWorker("onInstallApkClicked", [path = apkfilePath.toStdString()] {
        const std::string attempt = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        XLOGI(XLOG_MOD_PLR, "{}: apkFilePath = {} attemptid {}", "onInstallApkClicked", xlogEscape(path),
            attempt);
        plrInstallApkOnWorker(path, false, attempt, "sidebar_install_apk");
    });
}
