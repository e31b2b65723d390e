#pragma once
// What the macro windows' side (mns/qml, set up by its mnsInit) does for the
// module: the models it shows change, the window functions the module calls,
// the "Cannot run multiple macros" dialog. The module calls these on the GUI
// thread (the invocation from any thread), never holding the macro mutex;
// without a windows' side in place nothing happens (logged where the user
// would miss it).

#include <QString>
#include <QVariantList>

#include <memory>

class MnsMacroHistoryViewModel;
class MnsMacroViewModel;
class MnsScheduleMacroListModel;
class QObject;
class QSortFilterProxyModel;

class MnsFace {
public:
    virtual ~MnsFace() = default;
    // The list of macros was made again (a reload).
    virtual void macroListChanged(std::shared_ptr<MnsMacroViewModel> model) = 0;
    // The activity log's model was made again.
    virtual void historyChanged(std::shared_ptr<MnsMacroHistoryViewModel> model) = 0;
    // The schedule models (both null: the schedules are gone).
    virtual void schedulesChanged(
        std::shared_ptr<MnsScheduleMacroListModel> model, std::shared_ptr<QSortFilterProxyModel> proxy)
        = 0;
    // The window's own-instance name.
    virtual void displayNameChanged(const QString& name) = 0;
    // A peer joins (listed) or leaves the sync window's list; the listed
    // peers' display names are read again.
    virtual void syncPeerOffered(const QString& name, bool listed) = 0;
    virtual void syncNamesChanged() = 0;
    // A macro's shortcut was refused while another macro plays.
    virtual void multipleMacrosRefused() = 0;
    // Calls a QML function of object with args (queued from another thread
    // than object's); false when object has no such function.
    virtual bool invoke(QObject* object, const char* function, const QVariantList& args) = 0;
};

// Puts the windows' side in place (GUI thread, at start-up; it outlives its
// use); null takes it away.
void mnsSetFace(MnsFace* face);
// The windows' side in place, else null (call without the macro mutex).
MnsFace* mnsFace();
