/*
 * Creates the player's main window from QML, keeps it in PlrGlobals and shows, hides and destroys
 * it. plrUiInit has to store the window first; before that, and after plrUiFini, the null pointer
 * makes a show or hide do nothing to it. Both may be asked for on other threads, so onGuiThread
 * runs or queues the part that touches the window, and that part reads the pointer anew.
 */
#include "plr/PlrUi.h"

#include "plr/PlrGlobals.h"

#include "conf/Conf.h"
#include "ui/Ui.h"
#include "xpl/Xlog.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QThread>
#include <QTranslator>

namespace {

constexpr char kMainQml[] = "qrc:/plr.qml";

// Runs fn on the GUI thread: now when called there, else queued.
template <typename Fn> void onGuiThread(Fn fn)
{
    // Without an application there is no GUI thread to run on, so fn is dropped.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    if (QThread::currentThread() == app->thread())
        fn();
    else
        QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

} // namespace

int plrUiInit(int fbWidth, int fbHeight)
{
    PlrGlobals& g = plrGlobals();
    QQmlEngine* engine = uiGetQmlEngine();
    if (!engine) {
        XLOGE(XLOG_MOD_PLR, "{}: no QML engine", __func__);
        return -1;
    }
    g.fbWidth = fbWidth;
    g.fbHeight = fbHeight;
    // 1920 x 1080 gives about 1.78; a height of zero or less gives 0 instead of a division by
    // zero.
    g.fbAspect = fbHeight > 0 ? static_cast<float>(fbWidth) / static_cast<float>(fbHeight) : 0.0f;

    // The scene-graph backend is chosen before the first Qt Quick window.
    uiSetQtRenderer(confGetString("kbo.qt_renderer"));
    QQmlComponent component(engine, QUrl(QString::fromLatin1(kMainQml)));
    QObject* root = component.create(engine->rootContext());
    if (!root) {
        XLOGE(XLOG_MOD_PLR, "{}: cannot load {}: {}", __func__, kMainQml,
            component.errorString().toStdString());
        return -1;
    }
    auto* window = qobject_cast<QQuickWindow*>(root);
    if (!window) {
        XLOGE(XLOG_MOD_PLR, "{}: {} is not a window", __func__, kMainQml);
        delete root;
        return -1;
    }
    window->setTitle(QString::fromStdString(g.instanceName));
    // qmlRoot and mainWindow point to the same object, so plrUiFini deletes it once, through
    // qmlRoot.
    g.qmlRoot = root;
    g.mainWindow = window;
    // Asking for winId creates the native window if need be, so the handle exists even when the
    // player starts hidden.
    g.mainWindowId = static_cast<uint64_t>(window->winId());
    if (!g.hidden)
        window->show();
    XLOGI(XLOG_MOD_PLR, "{}: main window {} {}", __func__, g.mainWindowId, g.hidden ? "hidden" : "shown");
    return 0;
}

void* plrGetRenderWindowHandle()
{
    QQuickWindow* w = plrGlobals().mainWindow;
    return w ? reinterpret_cast<void*>(w->winId()) : nullptr;
}

void plrUiFini()
{
    PlrGlobals& g = plrGlobals();
    delete g.qmlRoot;
    g.qmlRoot = nullptr;
    g.mainWindow = nullptr;
    g.mainWindowId = 0;
}

uint64_t plrShowMainWindow(bool leaveFullScreen)
{
    PlrGlobals& g = plrGlobals();
    if (plrGetState() == PLR_STATE_STOPPING)
        return g.mainWindowId;
    g.hidden = false;
    onGuiThread([leaveFullScreen] {
        QQuickWindow* w = plrGlobals().mainWindow;
        if (!w)
            return;
        if (leaveFullScreen
            && (w->visibility() == QWindow::FullScreen || w->visibility() == QWindow::Maximized))
            w->showNormal();
        else if (w->visibility() == QWindow::Minimized)
            w->showNormal();
        else
            w->show();
        w->raise();
        w->requestActivate();
    });
    return g.mainWindowId;
}

void plrHideMainWindow(bool)
{
    onGuiThread([] {
        if (QQuickWindow* w = plrGlobals().mainWindow)
            w->hide();
    });
}

void plrLoadTranslations(const QString& locale)
{
    PlrGlobals& g = plrGlobals();
    if (!g.translator)
        return;
    // The old texts go first, so a locale that fails to load leaves the built-in texts, not those
    // of the previous locale. "de" would load ":/i18n.de.qm"; an empty locale skips the load.
    QCoreApplication::removeTranslator(g.translator);
    const QString file = QStringLiteral(":/i18n.") + locale + QStringLiteral(".qm");
    if (!locale.isEmpty() && g.translator->load(file)) {
        QCoreApplication::installTranslator(g.translator);
        XLOGI(XLOG_MOD_PLR, "{}: loaded {}", __func__, file.toStdString());
    } else {
        XLOGI(XLOG_MOD_PLR, "{}: no translations for locale '{}'", __func__, locale.toStdString());
    }
}
