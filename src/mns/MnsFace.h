#pragma once
// What the macro windows' side (mns/qml, set up by its mnsInit) does for the
// module: the models it shows change, the window functions the module calls,
// the "Cannot run multiple macros" dialog. The module calls these on the GUI
// thread (the invocation from any thread), never holding the macro mutex; a
// hook that is not set does nothing (logged where the user would miss it).

#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

class MnsMacroHistoryViewModel;
class MnsMacroViewModel;
class MnsScheduleMacroListModel;
class QObject;
class QSortFilterProxyModel;

struct MnsFace {
    // The list of macros was made again (a reload).
    std::function<void(std::shared_ptr<MnsMacroViewModel>)> macroListChanged;
    // The activity log's model was made again.
    std::function<void(std::shared_ptr<MnsMacroHistoryViewModel>)> historyChanged;
    // The schedule models (both null: the schedules are gone).
    std::function<void(std::shared_ptr<MnsScheduleMacroListModel>, std::shared_ptr<QSortFilterProxyModel>)>
        schedulesChanged;
    // The window's own-instance name.
    std::function<void(const QString&)> displayNameChanged;
    // A peer joins (listed) or leaves the sync window's list; the listed
    // peers' display names are read again.
    std::function<void(const QString& name, bool listed)> syncPeerOffered;
    std::function<void()> syncNamesChanged;
    // A macro's shortcut was refused while another macro plays.
    std::function<void()> multipleMacrosRefused;
    // Calls a QML function of object with args (queued from another thread
    // than object's); false when object has no such function.
    std::function<bool(QObject* object, const char* function, const QVariantList& args)> invoke;
};

// Set by the windows' side at start-up (GUI thread); replaced whole.
void mnsSetFace(MnsFace face);
// A copy of the hooks, taken under the macro mutex (call without it).
MnsFace mnsFace();
