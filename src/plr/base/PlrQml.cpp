#include "plr/base/PlrQml.h"

#include "plr/base/PlrGlobals.h"

#include "ui/UiQmlContract.h"
#include "xpl/Xlog.h"
#include "xpl/XlogThin.h"

#include <QCoreApplication>
#include <QQuickWindow>
#include <QThread>

#include <exception>
#include <thread>

namespace {

bool onGuiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

QObject* qmlTarget(PlrQml where)
{
    QQuickWindow* w = plrGlobals().mainWindow;
    if (!w || where == PlrQml::Main)
        return w;
    const char* name = where == PlrQml::Sidebar ? kPlrSidebarName
        : where == PlrQml::Topbar               ? kPlrTopbarName
                                                : kPlrGalleryWindowName;
    return w->findChild<QObject*>(QLatin1String(name));
}

// A getter of the side bar: called at once; true when the bar or the
// function is missing.
bool sidebarAllows(const char* function)
{
    QObject* bar = qmlTarget(PlrQml::Sidebar);
    if (!bar)
        return true;
    QVariant result = true;
    if (!uiQmlInvoke(bar, function, {}, Qt::DirectConnection, &result))
        return true;
    return result.toBool();
}

} // namespace

bool plrStartWorker(const char* name, std::function<void()> work)
{
    try {
        std::thread(std::move(work)).detach();
        return true;
    } catch (const std::exception& e) {
        XLOGE(XLOG_MOD_PLR, "{}: no thread for the work: {}", name, e.what());
        return false;
    }
}

void plrRunOnGui(PlrHandover kind, std::function<void()> fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    if (kind == PlrHandover::Auto && onGuiThread())
        fn();
    else // work a peer's message hands on is the peer's: thinned as it was
        QMetaObject::invokeMethod(app, xlogThinCarry(std::move(fn)), Qt::QueuedConnection);
}

void plrCallQml(PlrQml where, const char* function, const QVariantList& args, PlrHandover kind)
{
    plrRunOnGui(kind, [where, name = QByteArray(function), args] {
        QObject* target = qmlTarget(where);
        if (!target) {
            XLOGD(XLOG_MOD_PLR, "{}: no window for {}", "plrCallQml", name.toStdString());
            return;
        }
        // Qt's invocation takes up to ten arguments.
        if (!uiQmlInvoke(target, name.constData(), args, Qt::DirectConnection))
            XLOGE(XLOG_MOD_PLR, "{}: QML function {} with {} arguments failed", "plrCallQml",
                name.toStdString(), args.size());
    });
}

bool plrCallQmlOn(QObject* object, const char* function, const QVariantList& args)
{
    if (!object) {
        XLOGD(XLOG_MOD_PLR, "{}: no window for {}", "plrCallQmlOn", function);
        return false;
    }
    if (uiQmlInvoke(object, function, args, Qt::DirectConnection))
        return true;
    XLOGE(XLOG_MOD_PLR, "{}: QML function {} of {} with {} arguments failed", "plrCallQmlOn", function,
        object->objectName().toStdString(), args.size());
    return false;
}

#define PLR_QML_DEFINE_MAIN(fn, name, params, args)                                                          \
    void fn(UI_QML_PARAMS_THEN params PlrHandover kind)                                                      \
    {                                                                                                        \
        plrCallQml(PlrQml::Main, name, { UI_QML_UNPAREN args }, kind);                                       \
    }
#define PLR_QML_DEFINE_SIDEBAR(fn, name, params, args)                                                       \
    void fn(UI_QML_PARAMS_THEN params PlrHandover kind)                                                      \
    {                                                                                                        \
        plrCallQml(PlrQml::Sidebar, name, { UI_QML_UNPAREN args }, kind);                                    \
    }
#define PLR_QML_DEFINE_TOPBAR(fn, name, params, args)                                                        \
    void fn(UI_QML_PARAMS_THEN params PlrHandover kind)                                                      \
    {                                                                                                        \
        plrCallQml(PlrQml::Topbar, name, { UI_QML_UNPAREN args }, kind);                                     \
    }
#define PLR_QML_DEFINE_GETTER(fn, name, params, args)                                                        \
    bool fn() { return sidebarAllows(name); }
#define PLR_QML_DEFINE_ON(fn, name, params, args)                                                            \
    bool fn(QObject* object UI_QML_THEN_PARAMS params)                                                       \
    {                                                                                                        \
        return plrCallQmlOn(object, name, { UI_QML_UNPAREN args });                                          \
    }
PLR_QML_MAIN(PLR_QML_DEFINE_MAIN)
PLR_QML_SIDEBAR(PLR_QML_DEFINE_SIDEBAR)
PLR_QML_TOPBAR(PLR_QML_DEFINE_TOPBAR)
PLR_QML_SIDEBAR_GETTERS(PLR_QML_DEFINE_GETTER)
PLR_QML_SETTINGS_WINDOW(PLR_QML_DEFINE_ON)
PLR_QML_DEVICE_PAGE(PLR_QML_DEFINE_ON)
PLR_QML_ADVANCED_PAGE(PLR_QML_DEFINE_ON)
PLR_QML_ABOUT_PAGE(PLR_QML_DEFINE_ON)
PLR_QML_SHORTCUTS_PAGE(PLR_QML_DEFINE_ON)
PLR_QML_REPAIR_WINDOW(PLR_QML_DEFINE_ON)

std::string plrClipboardTextForGuest(const QString& text)
{
    constexpr int kUnits = 4000;
    constexpr size_t kBytes = 4000;
    QString head = text.left(kUnits);
    // A pair of UTF-16 units is one character: never keep half of it.
    if (!head.isEmpty() && QChar(head.back()).isHighSurrogate())
        head.chop(1);
    std::string utf8 = head.toStdString();
    if (utf8.size() > kBytes) {
        size_t end = kBytes;
        // Back to the first byte of the character the cut would split.
        while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
            --end;
        utf8.resize(end);
    }
    return utf8;
}
