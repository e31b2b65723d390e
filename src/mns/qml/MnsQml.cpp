/*
 * Connects the macro core to the QML windows. mnsInit registers the QML types, starts the core's
 * first half, installs the hook object, swaps in a new backend and sync list, starts the core's
 * second half and only then publishes the backend. From then on the core reports changes through
 * MnsWindowsFace, which looks up the current backend or list in the shared globals under their
 * mutex and passes the change on. A change that arrives while there is no backend or list is
 * dropped.
 */
#include "mns/qml/MnsQml.h"

#include "mns/Mns.h"
#include "mns/MnsFace.h"
#include "mns/MnsGlobals.h"
#include "mns/MnsLog.h"
#include "mns/MnsMacroViewModel.h"
#include "mns/MnsScheduleMacroListModel.h"
#include "mns/qml/MnsBackend.h"
#include "mns/qml/MnsMacroWindow.h"
#include "mns/qml/MnsMergeConfigrationListModel.h"
#include "mns/qml/MnsSyncViewModel.h"
#include "ui/Ui.h"
#include "ui/UiQmlContract.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QSortFilterProxyModel>
#include <QStringListModel>

namespace {

// Publishes a context object in the engine that made the main window (the
// player's shared one), or in the shared engine when there is no window.
void publish(QObject* rootWindow, const char* name, QObject* object)
{
    // The property goes into the engine's root context, so components created under that engine
    // can use the name without an import.
    const QString property = QString::fromLatin1(name);
    if (QQmlEngine* engine = rootWindow ? qmlEngine(rootWindow) : nullptr)
        engine->rootContext()->setContextProperty(property, object);
    else
        uiSetContextProperty(property, object);
}

// The registrations are process-wide, while mnsInit may run again for a new window, so the flag
// lets them happen once. The flag has no lock; calls belong on the GUI thread.
void registerQmlTypes()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    qmlRegisterType<MnsMacroViewModel>("MacroViewModel", 1, 0, "MacroViewModel");
    qmlRegisterType<MnsMergeConfigrationListModel>(
        "MergeConfigrationListModel", 1, 0, "MergeConfigrationListModel");
    qRegisterMetaType<MnsMacroSettings>("MnsMacroSettings");
    // Registering the pointer types lets variants carry them into QML, as the names role of the
    // merge model does with its QStringListModel.
    qRegisterMetaType<QStringListModel*>();
    qRegisterMetaType<QSortFilterProxyModel*>();
    qmlRegisterType<MnsMacroHistoryViewModel>("MacroHistoryViewModel", 1, 0, "MacroHistoryViewModel");
    qmlRegisterUncreatableType<MnsScheduleMacroListModel>("MnsScheduleMacroListModel", 1, 0,
        "MnsScheduleMacroListModel", QStringLiteral("made by the macro module"));
}

// The lock covers the read of the pointer, not the use of the backend afterwards.
MnsBackend* currentBackend()
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.mutex);
    return g.backend;
}

// Returns a counted reference, so the list stays alive for the caller even if mnsInit puts a new
// one in the globals meanwhile.
std::shared_ptr<MnsSyncViewModel> offeredList()
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.mutex);
    return g.syncViewModel;
}

} // namespace

namespace {

// The windows' side; it finds the backend and the list as they are when
// called: both are made again by the next mnsInit.
class MnsWindowsFace final : public MnsFace {
public:
    void macroListChanged(std::shared_ptr<MnsMacroViewModel> model) override
    {
        if (MnsBackend* b = currentBackend())
            b->setMacroViewModel(std::move(model));
    }
    void historyChanged(std::shared_ptr<MnsMacroHistoryViewModel> model) override
    {
        if (MnsBackend* b = currentBackend())
            b->setMacroHistoryViewModel(std::move(model));
    }
    void schedulesChanged(std::shared_ptr<MnsScheduleMacroListModel> model,
        std::shared_ptr<QSortFilterProxyModel> proxy) override
    {
        if (MnsBackend* b = currentBackend()) {
            b->setMacroScheduleListModel(std::move(model));
            b->setMacroProxyScheduleListModel(std::move(proxy));
        }
    }
    void displayNameChanged(const QString& name) override
    {
        if (MnsBackend* b = currentBackend())
            b->setSelfInstanceDisplayName(name);
    }
    void syncPeerOffered(const QString& name, bool listed) override
    {
        const std::shared_ptr<MnsSyncViewModel> model = offeredList();
        if (!model)
            return;
        // Adding does not look for duplicates and removing takes one row, so the two calls have to
        // balance for each name.
        if (listed)
            model->addInstance(name);
        else
            model->removeInstance(name);
    }
    void syncNamesChanged() override
    {
        if (const std::shared_ptr<MnsSyncViewModel> model = offeredList())
            model->refreshDisplayNames();
    }
    void multipleMacrosRefused() override { mnsShowMultipleMacrosDialog(); }
    bool invoke(QObject* object, const char* function, const QVariantList& args) override
    {
        // AutoConnection means a direct call on the object's own thread and a queued one from
        // another thread.
        return uiQmlInvoke(object, function, args, Qt::AutoConnection);
    }
};

} // namespace

void mnsSetWindowsFace()
{
    static MnsWindowsFace* const face = new MnsWindowsFace; // never destroyed: workers may still call it
    mnsSetFace(face);
}

int mnsInit(const std::string& instanceName, QObject* mainWindow)
{
    // The types come first so that QML loaded later can already import them.
    registerQmlTypes();
    // A core that fails to start ends here, with the earlier backend and sync list still in place
    // and nothing published.
    if (const int rc = mnsInitCore(instanceName, mainWindow))
        return rc;
    mnsSetWindowsFace();
    // The windows' backend, a child of the main window; one at a time.
    MnsMacroScheduleGlobals& g = mnsGlobals();
    MnsBackend* earlier = nullptr;
    {
        // The pointer is cleared under the lock before the object is deleted outside it, so a hook
        // called during the destructor finds no backend instead of one half destroyed.
        std::lock_guard lock(g.mutex);
        earlier = g.backend;
        g.backend = nullptr;
    }
    delete earlier;
    auto* backend = new MnsBackend(mainWindow);
    auto offered = std::make_shared<MnsSyncViewModel>();
    {
        // Backend and list change together under one lock, before mnsStartCore, whose reports need
        // somewhere to go.
        std::lock_guard lock(g.mutex);
        g.backend = backend;
        g.syncViewModel = offered;
    }
    if (mainWindow) {
        if (QQmlEngine* engine = qmlEngine(mainWindow))
            engine->rootContext()->setContextProperty(QStringLiteral("mnsSyncViewModel"), offered.get());
    }
    // The activity log fills the backend's model before QML sees the backend.
    mnsStartCore();
    publish(mainWindow, "mnsBackend", backend);
    return 0;
}
