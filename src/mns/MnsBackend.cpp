#include "mns/MnsBackend.h"

#include "mns/Mns.h"
#include "mns/MnsGlobals.h"
#include "mns/MnsLog.h"
#include "mns/MnsMacroOps.h"
#include "mns/MnsMacroViewModel.h"
#include "mns/MnsStore.h"
#include "mns/MnsSync.h"

MnsBackend::MnsBackend(QObject* parent)
    : QObject(parent)
    , macroViewModel_(mnsMacroList())
    , selfDisplayName_(QString::fromStdString(mnsDisplayName()))
{
}

MnsBackend::~MnsBackend()
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.mutex);
    if (g.backend == this)
        g.backend = nullptr;
}

void MnsBackend::setSelfInstanceDisplayName(const QString& name)
{
    selfDisplayName_ = name;
    emit selfInstanceDisplayNameChanged();
}

void MnsBackend::setMacroViewModel(std::shared_ptr<MnsMacroViewModel> model)
{
    macroViewModel_ = std::move(model);
}

void MnsBackend::setMacroHistoryViewModel(std::shared_ptr<MnsMacroHistoryViewModel> model)
{
    historyViewModel_ = std::move(model);
}

QString MnsBackend::getNewMacroName()
{
    return mnsGetUniqueMacroName(QString::fromLatin1(MNS_NEW_MACRO_BASE_NAME));
}

bool MnsBackend::onOpenMacroManagerWindow()
{
    const MnsMacroState state = mnsGetMacroState();
    return state != MNS_MACRO_RECORDING && state != MNS_MACRO_RECORDING_PAUSED;
}

void MnsBackend::onCloseMacroManagerWindow() { mnsSaveTabIndex(); }

void MnsBackend::onMacroRecordClick() { mnsOnMacroRecordClick(); }

void MnsBackend::onMacroPaused(bool isShortcutUsed) { mnsOnMacroPauseResume(isShortcutUsed); }

void MnsBackend::onMacroPaused() { mnsOnMacroPauseResume(false); }

void MnsBackend::onMacroStopped() { mnsOnMacroStop(); }

void MnsBackend::onMacroPlayClick(const QString& macroName) { mnsPlayMacro(macroName.toStdString(), 0); }

QStringList MnsBackend::getMacrosListModel()
{
    return macroViewModel_ ? macroViewModel_->macroNames() : QStringList();
}

void MnsBackend::syncInstances(const QVariant& instances) { mnsStartSync(instances); }

void MnsBackend::onSyncPaused() { mnsOnSyncPauseResume(); }

void MnsBackend::onSyncStopped() { mnsStopSync(); }
