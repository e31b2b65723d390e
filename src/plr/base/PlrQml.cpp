#include "plr/base/PlrQml.h"

#include "plr/base/PlrGlobals.h"

#include "xpl/Xlog.h"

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
    return w->findChild<QObject*>(
        where == PlrQml::Sidebar ? QStringLiteral("sidebar") : QStringLiteral("topbar"));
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
    else
        QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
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
        QGenericArgument a[10];
        for (int i = 0; i < args.size() && i < 10; ++i)
            a[i] = Q_ARG(QVariant, args[i]);
        if (args.size() > 10
            || !QMetaObject::invokeMethod(
                target, name.constData(), a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]))
            XLOGE(XLOG_MOD_PLR, "{}: QML function {} with {} arguments failed", "plrCallQml",
                name.toStdString(), args.size());
    });
}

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
