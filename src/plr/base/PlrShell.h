#pragma once
// The desktop's file browser: a folder opened, or a file shown selected in
// its folder. The freedesktop file-manager service of the session bus
// ("org.freedesktop.FileManager1": ShowFolders, ShowItems) is asked first;
// when it does not answer or fails, the folder goes to the desktop's handler
// of file addresses (QDesktopServices). GUI thread; nothing waits for the
// browser.

#include <QString>
#include <QStringList>

#include <functional>

void plrShellOpenFolder(const QString& folder);
void plrShellSelectFile(const QString& file);

// One call of the file-manager service: the method ("ShowFolders",
// "ShowItems") with file addresses; done(true) once the service answered
// without an error, done(false) otherwise, on the GUI thread.
using PlrShellBus
    = std::function<void(const QString& method, const QStringList& uris, std::function<void(bool)> done)>;
// Tests put their own service in; an empty one brings back the session bus.
void plrShellSetBusForTest(PlrShellBus bus);
