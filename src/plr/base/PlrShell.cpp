#include "plr/base/PlrShell.h"

#include "plr/base/PlrQml.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace {

constexpr char kService[] = "org.freedesktop.FileManager1";
constexpr char kPath[] = "/org/freedesktop/FileManager1";
// How long the service may take to answer before the folder opens the other way.
constexpr int kCallTimeoutMs = 5000;

void callSessionBus(const QString& method, const QStringList& uris, std::function<void(bool)> done)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        done(false);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, method);
    call << uris << QString(); // no start-up notification id
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs), qApp);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
        [done = std::move(done)](QDBusPendingCallWatcher* w) {
            if (w->isError())
                XLOGI(XLOG_MOD_PLR, "file manager service: {}", w->error().message().toStdString());
            done(!w->isError());
            w->deleteLater();
        });
}

// Whether the desktop names a program for folders. The handler of file
// addresses starts whether or not there is one, and says nothing when it
// finds none; a desktop that cannot be asked counts as having one.
bool folderHandlerExists()
{
    QProcess query;
    query.start(QStringLiteral("xdg-mime"),
        { QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("inode/directory") });
    if (!query.waitForFinished(2000) || query.exitStatus() != QProcess::NormalExit)
        return true;
    return !query.readAllStandardOutput().trimmed().isEmpty();
}

PlrShellBus& bus()
{
    static PlrShellBus b;
    return b;
}

void show(const QString& method, const QString& path, const QString& fallbackFolder)
{
    const QStringList uris { QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) };
    auto done = [method, fallbackFolder](bool ok) {
        if (ok)
            return;
        XLOGI(XLOG_MOD_PLR, "{}: no file manager service; opening the folder", method.toStdString());
        if (QDesktopServices::openUrl(QUrl::fromLocalFile(fallbackFolder)) && folderHandlerExists())
            return;
        // Nothing opens folders on this desktop: the user learns where it is.
        XLOGW(XLOG_MOD_PLR, "{}: no program opens folders; told the user about {}", method.toStdString(),
            xlogEscape(fallbackFolder.toStdString()));
        plrMainShowToast(QCoreApplication::translate("PlrShell", "No file manager could open the folder %1.")
                             .arg(QDir::toNativeSeparators(fallbackFolder)));
    };
    if (bus())
        bus()(method, uris, std::move(done));
    else
        callSessionBus(method, uris, std::move(done));
}

} // namespace

void plrShellOpenFolder(const QString& folder)
{
    const QString clean = QDir::cleanPath(folder);
    show(QStringLiteral("ShowFolders"), clean, clean);
}

void plrShellSelectFile(const QString& file)
{
    const QString clean = QDir::cleanPath(file);
    show(QStringLiteral("ShowItems"), clean, QFileInfo(clean).absolutePath());
}

void plrShellSetBusForTest(PlrShellBus b) { bus() = std::move(b); }
