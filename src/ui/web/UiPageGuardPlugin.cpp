// The plugin of the QML module "UiPageGuard".
#include "UiPageGuard.h"

#include <QQmlExtensionPlugin>
#include <qqml.h>

class UiPageGuardPlugin : public QQmlExtensionPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QQmlExtensionInterface_iid)

public:
    void registerTypes(const char* uri) override { qmlRegisterType<UiPageGuard>(uri, 1, 0, "UiPageGuard"); }
};

#include "UiPageGuardPlugin.moc"
