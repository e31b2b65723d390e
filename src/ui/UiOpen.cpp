#include "ui/UiOpen.h"

#include "xpl/Xerr.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"
#include "xpl/Xproc.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace {

std::mutex gOpenerMutex;
UiOpener gOpener;

UiOpener testOpener()
{
    std::lock_guard lock(gOpenerMutex);
    return gOpener;
}

void answer(std::function<void(bool)> done, bool opened)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!done || !app)
        return;
    QMetaObject::invokeMethod(
        app, [done = std::move(done), opened] { done(opened); }, Qt::QueuedConnection);
}

// Whether xdg-open took the address: it ended with 0, or it still runs the
// program it chose.
bool runXdgOpen(const std::string& target)
{
    XprocHandle h;
    if (xprocCreate(&h, { "xdg-open", target }) != 0) {
        XLOGW(XLOG_MOD_UI, "uiOpenExternally: xdg-open could not be started for {}", xlogEscape(target));
        return false;
    }
    // Starts at -1, so a wait that stores no exit code cannot pass for an exit with 0.
    int code = -1;
    const int rc = xprocWaitFor(&h, UI_OPEN_GRACE_MS, &code);
    if (rc == XERR_TIMEDOUT) {
        xprocClose(&h);
        return true;
    }
    if (rc != 0 || code != 0) {
        XLOGW(XLOG_MOD_UI, "uiOpenExternally: nothing opened {} (xdg-open: {}, code {})", xlogEscape(target),
            rc, code);
        return false;
    }
    return true;
}

// An http or https page with a host (QUrl holds the scheme in lower case).
bool isWebPage(const QUrl& url)
{
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

} // namespace

QUrl uiWebAddress(const QString& text, QUrl::ParsingMode mode)
{
    QUrl url(text, mode);
    return isWebPage(url) ? url : QUrl();
}

void uiSetOpenerForTest(UiOpener opener)
{
    std::lock_guard lock(gOpenerMutex);
    gOpener = std::move(opener);
}

void uiOpenExternally(const QUrl& url, std::function<void(bool opened)> done)
{
    if (!isWebPage(url) && !(url.isValid() && url.isLocalFile())) {
        XLOGW(XLOG_MOD_UI, "uiOpenExternally: not a web address or a file, not opened: {}",
            xlogEscape(url.toString().toStdString()));
        answer(std::move(done), false);
        return;
    }
    if (const UiOpener opener = testOpener()) {
        answer(std::move(done), opener(url));
        return;
    }
    // A file goes as its path: xdg-open reads its type from the file.
    const std::string target
        = (url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded)).toStdString();
    // done is copied into the job, not moved, as the catch below still needs it when std::thread
    // throws; mutable lets the job move its own copy on.
    auto job = [target, done]() mutable { answer(std::move(done), runXdgOpen(target)); };
    try {
        std::thread(std::move(job)).detach();
    } catch (const std::exception& e) {
        XLOGE(XLOG_MOD_UI, "uiOpenExternally: no thread for xdg-open: {}", e.what());
        answer(std::move(done), false);
    }
}
