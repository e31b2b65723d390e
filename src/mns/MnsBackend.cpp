/*
 * Carries calls from the macro windows and the player's bars into the macro module, many of them
 * as one-line forwards that keep nothing here. The object shares ownership of the list models,
 * which can be swapped at run time, and alone owns the three import lists. An import runs through
 * those lists in order: setImportMacrosModel makes them and starts the sorting, its callback fills
 * them, and the validating, counting and importing calls then work on what they hold.
 */
#include "mns/MnsBackend.h"

#include "mns/Mns.h"
#include "mns/MnsExport.h"
#include "mns/MnsGlobals.h"
#include "mns/MnsImport.h"
#include "mns/MnsLog.h"
#include "mns/MnsMacroOps.h"
#include "mns/MnsMacroViewModel.h"
#include "mns/MnsSchedule.h"
#include "mns/MnsStore.h"
#include "mns/MnsSync.h"

// The import lists are made here, before any import, because their accessors and
// clearImportMacroModels dereference importModels_ without a null check. The history and schedule
// models start null until their setters run.
MnsBackend::MnsBackend(QObject* parent)
    : QObject(parent)
    , macroViewModel_(mnsMacroList())
    , selfDisplayName_(QString::fromStdString(mnsDisplayName()))
    , importModels_(std::make_unique<MnsImportModels>())
{
}

MnsBackend::~MnsBackend()
{
    // The module reaches this object through a raw global pointer, so it is cleared under the
    // mutex before the members go. The comparison leaves the pointer alone when it already names
    // another backend.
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
    // The property getter hands out a raw pointer, so a pointer taken earlier dies here if this
    // was the last reference to the old model.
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
    // Only the recording states refuse the window; a playing or paused macro still lets it open.
    return state != MNS_MACRO_RECORDING && state != MNS_MACRO_RECORDING_PAUSED;
}

void MnsBackend::onCloseMacroManagerWindow() { mnsSaveTabIndex(); }

void MnsBackend::onMacroRecordClick() { mnsOnMacroRecordClick(); }

void MnsBackend::onMacroPaused(bool isShortcutUsed) { mnsOnMacroPauseResume(isShortcutUsed); }

void MnsBackend::onMacroPaused() { mnsOnMacroPauseResume(false); }

void MnsBackend::onMacroStopped() { mnsOnMacroStop(); }

// Source 0 marks a manual start, 1 a scheduled one.
void MnsBackend::onMacroPlayClick(const QString& macroName) { mnsPlayMacro(macroName.toStdString(), 0); }

QStringList MnsBackend::getMacrosListModel()
{
    return macroViewModel_ ? macroViewModel_->macroNames() : QStringList();
}

void MnsBackend::syncInstances(const QVariant& instances) { mnsStartSync(instances); }

void MnsBackend::onSyncPaused() { mnsOnSyncPauseResume(); }

void MnsBackend::onSyncStopped() { mnsStopSync(); }

// ---- Macro shortcuts and schedules ----

void MnsBackend::setMacroScheduleListModel(std::shared_ptr<MnsScheduleMacroListModel> model)
{
    // The new model is stored before the signal, since whoever reacts to it reads the property
    // again.
    scheduleModel_ = std::move(model);
    emit macroScheduleListModelChanged();
}

void MnsBackend::setMacroProxyScheduleListModel(std::shared_ptr<QSortFilterProxyModel> proxy)
{
    scheduleProxy_ = std::move(proxy);
    emit macroProxyScheduleListModelChanged();
}

void MnsBackend::setEditingShortcutMode(bool value)
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    g.isEditingShortcut = value;
    g.editedShortcut.clear();
}

QString MnsBackend::getShortcutKeyPressed() { return QString::fromStdString(mnsGlobals().editedShortcut); }

bool MnsBackend::validateShortcut(const QString& shortcut)
{
    // No shortcut is no clash: every macro may be without one.
    if (!macroViewModel_ || shortcut.isEmpty())
        return true;
    // The comparison is of exact text, case included. Folders are skipped, and the row being
    // edited is not, so the shortcut it already stores gives false too.
    for (const MnsMacroInfoPtr& row : macroViewModel_->rows())
        if (!row->isFolder && row->shortcut == shortcut)
            return false;
    return true;
}

void MnsBackend::updateMacroShortcut() { mnsSaveMetaDataAndRefreshTab(); }

void MnsBackend::initializeScheduleMacro() { mnsInitScheduleModel(); }

qlonglong MnsBackend::getMSecsFromEpochUTC(int year, int month, int day, int hour, int minute, int second)
{
    return mnsMSecsFromEpochUTC(year, month, day, hour, minute, second);
}

void MnsBackend::onMacroSchedulerWindowOpen() { mnsSendScheduleStats("schedulemacro_open", nullptr); }

// ---- deletion, export and import ----------------------------------------------------------------

MnsImportMacroViewModel* MnsBackend::renameImportMacroModel() const { return importModels_->rename.get(); }
MnsImportMacroViewModel* MnsBackend::validImportMacroModel() const { return importModels_->valid.get(); }
MnsImportMacroViewModel* MnsBackend::inValidImportMacroModel() const { return importModels_->invalid.get(); }

void MnsBackend::onMacroDeleteClick(const QString& macroName)
{
    if (macroViewModel_)
        macroViewModel_->removeMacroOrFolder(macroName);
}

void MnsBackend::onMacroExport(const QUrl& dest, const QStringList& macros) { mnsExportMacros(dest, macros); }

void MnsBackend::clearImportMacroModels()
{
    // Empties the lists in place, so pointers the window already read stay valid, unlike
    // setImportMacrosModel, which replaces the objects.
    importModels_->rename->clear();
    importModels_->valid->clear();
    importModels_->invalid->clear();
}

void MnsBackend::setImportMacrosModel(const QList<QUrl>& files)
{
    importModels_ = std::make_unique<MnsImportModels>();
    // The callback looks importModels_ up when it runs, so it fills the lists current at that
    // moment and holds no pointer to a replaced set.
    mnsStartMacroImport(this, files,
        [this](MnsImportSorted sorted) { mnsFillImportModels(*importModels_, std::move(sorted)); });
}

void MnsBackend::convertAndAddMacro(const QString& filePath, const QString& macroName, bool isNewMacro)
{
    mnsConvertAndAddMacro(filePath, macroName, isNewMacro);
}

void MnsBackend::importMacros() { mnsImportMacros(*importModels_); }

int MnsBackend::validateImportMacroName(const QString& macroName)
{
    return mnsValidateImportMacroName(*importModels_, macroName);
}

int MnsBackend::selectedImportMacroCount() { return mnsSelectedImportMacroCount(*importModels_); }
