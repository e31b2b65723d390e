// The desktop notification library over the freedesktop notification
// service (org.freedesktop.Notifications on the session bus): Notify shows,
// CloseNotification takes away, ActionInvoked of the "default" action (a
// click on the notification) calls the notification's click callback, and
// NotificationClosed forgets it.
#include "apn/ApnApi.h"

#include "xpl/Xlog.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <map>
#include <mutex>

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
constexpr char kDefaultAction[] = "default";

// The notifications shown and not yet gone, and the service's signals. It
// lives in the application's thread, where the bus delivers the signals.
class ApnNotifier : public QObject {
    Q_OBJECT
public:
    void add(uint32_t id, ApnClickCallback onClick)
    {
        std::lock_guard lock(mutex_);
        clicks_[id] = std::move(onClick);
    }
    std::vector<uint32_t> takeAll()
    {
        std::lock_guard lock(mutex_);
        std::vector<uint32_t> ids;
        for (const auto& [id, click] : clicks_)
            ids.push_back(id);
        clicks_.clear();
        return ids;
    }

public slots:
    void actionInvoked(uint id, const QString& action)
    {
        if (action != QLatin1String(kDefaultAction))
            return;
        ApnClickCallback click;
        {
            std::lock_guard lock(mutex_);
            const auto it = clicks_.find(id);
            if (it == clicks_.end())
                return; // another program's notification
            click = it->second;
        }
        XLOGI(XLOG_MOD_APN, "notification {} clicked", id);
        if (click)
            click();
    }
    void notificationClosed(uint id, uint reason)
    {
        std::lock_guard lock(mutex_);
        if (clicks_.erase(id))
            XLOGD(XLOG_MOD_APN, "notification {} closed: reason {}", id, reason);
    }

private:
    std::mutex mutex_;
    std::map<uint32_t, ApnClickCallback> clicks_;
};

std::mutex gMutex;
ApnNotifier* gNotifier = nullptr; // made once, never destroyed (the process keeps the library)

// The notifier, connected to the service's signals; null without a session
// bus or an application.
ApnNotifier* notifier()
{
    std::lock_guard lock(gMutex);
    if (gNotifier)
        return gNotifier;
    QCoreApplication* app = QCoreApplication::instance();
    // Without a session bus address the bus library would try to start a bus
    // of its own: there is no notification service then.
    if (!app || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return nullptr;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!app || !bus.isConnected())
        return nullptr;
    auto* n = new ApnNotifier;
    n->moveToThread(app->thread());
    bus.connect(
        QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), n, SLOT(actionInvoked(uint, QString)));
    bus.connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), n,
        SLOT(notificationClosed(uint, uint)));
    gNotifier = n;
    return n;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int apnShowNotification(
    const char* instance, const char* json, bool autoHide, ApnClickCallback onClick)
{
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json ? json : ""));
    if (!doc.isObject()) {
        XLOGE(XLOG_MOD_APN, "apnShowNotification: the notification is not a JSON object");
        return APN_ERR_BAD_JSON;
    }
    ApnNotifier* n = notifier();
    if (!n) {
        XLOGW(XLOG_MOD_APN, "apnShowNotification: no session bus");
        return APN_ERR_NO_SERVICE;
    }
    const QJsonObject o = doc.object();
    QString title = o.value(QLatin1String("contentTitle")).toString();
    if (title.isEmpty())
        title = o.value(QLatin1String("packageName")).toString();
    const QString body = o.value(QLatin1String("contentText")).toString();
    QDBusMessage notify
        = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    const QVariantMap hints { { QStringLiteral("desktop-entry"), QStringLiteral("QV-Player") },
        { QStringLiteral("x-kestrabox-instance"), QString::fromUtf8(instance ? instance : "") } };
    notify << QStringLiteral("KestraBox") << 0u << QString() << title << body
           << QStringList { kDefaultAction, QStringLiteral("Open") } << hints << (autoHide ? -1 : 0);
    const QDBusReply<uint> reply = QDBusConnection::sessionBus().call(notify);
    if (!reply.isValid()) {
        XLOGW(XLOG_MOD_APN, "apnShowNotification: {}: {}", reply.error().name().toStdString(),
            reply.error().message().toStdString());
        return reply.error().type() == QDBusError::ServiceUnknown ? APN_ERR_NO_SERVICE : APN_ERR_REFUSED;
    }
    n->add(reply.value(), std::move(onClick));
    XLOGI(XLOG_MOD_APN, "notification {} shown", reply.value());
    return 0;
}

__attribute__((visibility("default"))) int apnClearNotifications()
{
    ApnNotifier* n = notifier();
    if (!n)
        return APN_ERR_NO_SERVICE;
    for (const uint32_t id : n->takeAll()) {
        QDBusMessage close = QDBusMessage::createMethodCall(
            kService, kPath, kInterface, QStringLiteral("CloseNotification"));
        close << id;
        QDBusConnection::sessionBus().send(close);
    }
    return 0;
}

__attribute__((visibility("default"))) int apnRegisterComObjects(int flag)
{
    // Desktop notifications start nothing here: a click reaches the running
    // player through the bus.
    XLOGI(XLOG_MOD_APN, "apnRegisterComObjects: flag {}: nothing to register on this desktop", flag);
    return 0;
}
}

#include "Apn.moc"
