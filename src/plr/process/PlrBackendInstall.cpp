// PlrBackend's package install from the side bar: the same path as the
// install message of another process.
#include "plr/qml/PlrBackend.h"

#include "plr/base/PlrQml.h"
#include "plr/process/PlrIpcClbk.h"

#include <QUuid>

#include <string>

void PlrBackend::onInstallApkClicked(const QString& apkfilePath)
{
    plrStartWorker("onInstallApkClicked", [path = apkfilePath.toStdString()] {
        const std::string attempt = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        plrInstallApkClbk(path.c_str(), false, attempt.c_str(), "sidebar_install_apk");
    });
}
