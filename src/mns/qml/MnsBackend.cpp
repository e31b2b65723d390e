/*
 * Carries out what the macro windows ask of the macro module: it takes names, row indexes and
 * models from QML, changes the macro list, and hands playing, recording, syncing and file work to
 * the module's free functions. Edits follow one pattern: look the row up, change the shared row
 * object, mend the dependents map, refresh the row, then store the metadata. The dependents map
 * and the steps of merged macros both refer to macros by name, so a change to one has to be
 * matched in the other. The name check and the folder opener are free functions with their own
 * inputs, so they work without a backend object.
 */
#include "mns/qml/MnsBackend.h"

#include "conf/Conf.h"
#include "mns/Mns.h"
#include "mns/MnsExport.h"
#include "mns/MnsGlobals.h"
#include "mns/MnsImport.h"
#include "mns/MnsLog.h"
#include "mns/MnsMacroOps.h"
#include "mns/MnsMacroViewModel.h"
#include "mns/MnsQtText.h"
#include "mns/MnsSchedule.h"
#include "mns/MnsShortcut.h"
#include "mns/MnsStore.h"
#include "mns/MnsSync.h"
#include "mns/qml/MnsMacroWindow.h"
#include "mns/qml/MnsMergeConfigrationListModel.h"
#include "mns/qml/MnsQml.h"
#include "utl/UtlMisc.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <QDesktopServices>
#include <QDir>
#include <QQmlEngine>
#include <QSortFilterProxyModel>
#include <QUrl>
#include <QWindow>

#include <cmath>
#include <filesystem>
#include <system_error>

namespace {

// Guards gOpener, which may be set on one thread while another is about to use it.
std::mutex gOpenerMutex;
// Empty means the desktop's own file manager is used.
MnsFolderOpener gOpener;

// openUrl wants a URL with a scheme; fromLocalFile makes a file URL and escapes characters such as
// # that would otherwise be parsed as URL syntax.
bool openWithDesktop(const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

// The characters no macro or folder name holds (they are not portable in
// file names).
bool isForbiddenNameChar(QChar c) { return QStringLiteral("<>\\/|?*:\"").contains(c); }

// Compares whole names without regard to case: "metadata" is refused here, while "Metadata 2" gets
// past the first test and is then held against the reserved list.
bool isReservedName(const QString& name)
{
    if (name.compare(QLatin1String("Metadata"), Qt::CaseInsensitive) == 0)
        return true;
    for (const std::string& reserved : utlGetReservedFileNames())
        if (name.compare(QString::fromStdString(reserved), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// The start-up key moves to row's macro; the macro it named before (another
// row) no longer plays at start-up.
void makeStartupMacro(MnsMacroViewModel& list, const MnsMacroInfo& row)
{
    // The key holds one name, so at most one macro can be the start-up macro. Nothing is stored in
    // the metadata here: both callers save it afterwards, and that save also has to carry the flag
    // cleared on the other row.
    const std::string current = confGetString("kbo.startup_macro");
    if (!current.empty() && current != mnsU8(row.name)) {
        const QString previous = QString::fromStdString(current);
        const int i = list.indexOfName(previous);
        // The key can name a macro that is no longer in the list; then there is no row to clear
        // and only the key changes.
        if (MnsMacroInfoPtr other = list.rowAt(i)) {
            other->isPlayOnStart = false;
            list.refreshMacroRow(other->name);
        }
    }
    confSetString("kbo.startup_macro", mnsU8(row.name));
    confCommit();
}

// Copies just the play settings. Name, steps, shortcut and place in the list stay as they are in
// row, so the same helper serves an existing row and a newly built one.
void copySettings(const MnsMacroSettings& s, MnsMacroInfo& row)
{
    row.loopType = s.loopType;
    row.loopNumber = s.loopNumber;
    row.loopTime = s.loopTime;
    row.loopInterval = s.loopInterval;
    row.acceleration = s.acceleration;
    row.isPlayOnStart = s.isPlayOnStart;
    row.isDoNotShowOnFinish = s.isDoNotShowOnFinish;
    row.isRestartPlayer = s.isRestartPlayer;
    row.restartPlayerAfterMinutes = s.restartPlayerAfterMinutes;
    row.stopOnHome = s.stopOnHome;
}

} // namespace

void mnsSetFolderOpener(MnsFolderOpener opener)
{
    // The lock covers only the swap; onOpenMacroFolderClick takes its own copy, so an opener
    // already running is not disturbed.
    std::lock_guard lock(gOpenerMutex);
    gOpener = std::move(opener);
}

// The tests run from the cheapest to the list search, and the first that fails decides the code: a
// reserved name is reported as reserved even when a row already has it. An index outside rows,
// such as -1 for a new row, counts as a macro and excludes no row from the search for duplicates.
int mnsCheckMacroName(const QString& name, int index, const std::vector<std::pair<QString, bool>>& rows)
{
    if (name.isEmpty())
        return MNS_MSG_NO_TIMER;
    if (isReservedName(name))
        return MNS_MSG_RESERVED_NAME;
    const int count = static_cast<int>(rows.size());
    for (const QChar c : name) {
        if (isForbiddenNameChar(c)) {
            // The kind of the row being named picks the message: "a/b" gives 15 when index points
            // at a folder and 4 for a macro or for index -1.
            const bool folder = index >= 0 && index < count && rows[static_cast<size_t>(index)].second;
            return folder ? MNS_MSG_FOLDER_NAME_CHARS : MNS_MSG_MACRO_NAME_CHARS;
        }
    }
    for (int i = 0; i < count; ++i) {
        // The row's own name is no clash, so changing only its case is allowed: with rows "Farm"
        // and "Mine", index 0 and "farm" pass, while index 1 and "farm" give MNS_MSG_MACRO_EXISTS.
        // Macros and folders share one set of names.
        if (i == index || rows[static_cast<size_t>(i)].first.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        // Here it is the row already holding the name, not the one being named, that picks the
        // message.
        return rows[static_cast<size_t>(i)].second ? MNS_MSG_FOLDER_EXISTS : MNS_MSG_MACRO_EXISTS;
    }
    return MNS_MSG_NONE;
}

// Starts on the module's current list and with empty import lists, so the import slots and getters
// can use importModels_ without a null check. The history and schedule models stay null until
// their setters are called.
MnsBackend::MnsBackend(QObject* parent, std::shared_ptr<QSortFilterProxyModel> scheduleProxy)
    : QObject(parent)
    , macroViewModel_(mnsMacroList())
    , selfDisplayName_(QString::fromStdString(mnsDisplayName()))
    , scheduleProxy_(std::move(scheduleProxy))
    , importModels_(std::make_unique<MnsImportModels>())
{
    mnsSetWindowsFace();
}

MnsBackend::~MnsBackend()
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::lock_guard lock(g.mutex);
    // Only this object's own registration is withdrawn; if another backend has taken the place
    // meanwhile, its pointer stays.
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

// Looks up a row for the slots that take an index and logs a miss under the caller's name. A
// non-null result also proves that macroViewModel_ is set, which is why those slots use the model
// afterwards without checking it.
MnsMacroInfoPtr MnsBackend::row(int index, const char* caller) const
{
    MnsMacroInfoPtr r = macroViewModel_ ? macroViewModel_->rowAt(index) : nullptr;
    if (!r)
        XLOGE(XLOG_MOD_MNS, "{}: no row {}", caller, index);
    return r;
}

// ---- the manager window ------------------------------------------------------------------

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

void MnsBackend::onMacroWindowLoaded()
{
    QObject* root = parent();
    auto* window = root ? root->findChild<QWindow*>(QLatin1String(kMnsMacroManagerWindowName)) : nullptr;
    if (window) {
        mnsSetMacroWindow(window); // its resize bands
    } else {
        XLOGW(XLOG_MOD_MNS, "{}: no manager window", __func__);
    }
    // The recent tab is built when it is switched to: again, for this window.
    if (macroViewModel_ && macroViewModel_->tabIndex() == 1) {
        // Leaving for tab 0 first makes the move to tab 1 a real switch; asking for the tab
        // already shown would not be one.
        macroViewModel_->switchTab(0, true);
        macroViewModel_->switchTab(1, true);
    }
}

void MnsBackend::onMacroRecordClick() { mnsOnMacroRecordClick(); }

void MnsBackend::onOpenMacroFolderClick()
{
    const std::filesystem::path folder = mnsMacroFolder();
    std::error_code ec;
    // The error_code overloads report failures in ec instead of throwing, so no exception leaves
    // this slot into QML.
    if (!std::filesystem::exists(folder, ec)) {
        // With the folders above it on a fresh data folder; private to the
        // user like the files the module writes there.
        std::filesystem::create_directories(folder, ec);
        // Replaces the mode of the macro folder itself with owner-only access; folders created
        // above it keep their default mode.
        if (!ec)
            std::filesystem::permissions(
                folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
    }
    const QString path = QDir::toNativeSeparators(QDir::cleanPath(mnsQpath(folder)));
    MnsFolderOpener opener;
    {
        // The opener is copied under the lock and called outside it. Called inside, a slow opener
        // would block mnsSetFolderOpener, and one that sets a new opener would deadlock, since
        // std::mutex is not recursive.
        std::lock_guard lock(gOpenerMutex);
        opener = gOpener;
    }
    // Tried even when the folder could not be made; the failure then shows up in this log line.
    if (!(opener ? opener(path) : openWithDesktop(path)))
        XLOGE(XLOG_MOD_MNS, "{}: the folder {} did not open", __func__, xlogEscape(mnsU8(path)));
}

void MnsBackend::onMacroPaused(bool isShortcutUsed) { mnsOnMacroPauseResume(isShortcutUsed); }

// The form for callers that have no shortcut to report, such as a button.
void MnsBackend::onMacroPaused() { mnsOnMacroPauseResume(false); }

void MnsBackend::onMacroStopped() { mnsOnMacroStop(); }

void MnsBackend::onMacroPlayClick(const QString& macroName) { mnsPlayMacro(macroName.toStdString(), 0); }

// ---- editing a macro ---------------------------------------------------------------------------

void MnsBackend::onMacroUnify(const QString& macroName, bool unifyOnDeletingDependent)
{
    if (!macroViewModel_)
        return;
    // An unknown name gives no row and so no unified macro, which ends in the same log line as a
    // failed unification; in both cases the list and the files are left alone.
    const MnsMacroInfoPtr r = macroViewModel_->rowAt(macroViewModel_->indexOfName(macroName));
    std::unique_ptr<MnsMacro> unified = r ? mnsUnifyMergedMacro(r->name) : nullptr;
    if (!unified) {
        XLOGE(XLOG_MOD_MNS, "{}: {} stays merged", __func__, xlogEscape(mnsU8(macroName)));
        return;
    }
    // Cleared only now that the events are at hand, since the steps are what made this a merged
    // macro. Without steps it depends on no other macro, so its name also has to leave the
    // dependents sets; otherwise those macros would still count it as a user.
    r->mergeConfigurations.clear();
    macroViewModel_->removeFromDependents(r->name);
    macroViewModel_->refreshMacroRow(r->name);
    mnsSaveMacroToFile(*unified, r->name);
    XLOGI(
        XLOG_MOD_MNS, "{}: {} with {} events", __func__, xlogEscape(mnsU8(r->name)), unified->events.size());
    // When a deletion causes the unification, the events file is already written, but the metadata
    // and the message are left to the caller.
    if (unifyOnDeletingDependent)
        return; // the caller saves
    mnsSaveToMacroMetaData(nullptr);
    mnsRootShowMacroMessageToast(MNS_MSG_MACRO_UNIFIED);
}

void MnsBackend::onMacroSettingsSave(const MnsMacroSettings& macroSettings, int index)
{
    const MnsMacroInfoPtr r = row(index, __func__);
    if (!r)
        return;
    // The copy comes first because the branch below reads the new isPlayOnStart from the row.
    copySettings(macroSettings, *r);
    if (r->isPlayOnStart)
        makeStartupMacro(*macroViewModel_, *r);
    else
        mnsClearStartupMacro(r->name);
    macroViewModel_->refreshMacroRow(r->name);
    mnsSaveMetaDataAndRefreshTab();
}

void MnsBackend::onRenameMacro(const QString& macroName, int index)
{
    const MnsMacroInfoPtr r = row(index, __func__);
    if (!r)
        return;
    // A copy, because the map and the steps are still searched for the old name after the row has
    // been renamed.
    const QString oldName = r->name;
    auto& dependents = macroViewModel_->dependents();
    // No events file is moved for a folder: the map key, the row and the metadata are all that
    // change.
    if (r->isFolder) {
        std::set<QString> users;
        if (const auto it = dependents.find(oldName); it != dependents.end()) {
            // Moves the set to the new key instead of copying it; the old entry is erased, so no
            // key is left for a name that is gone.
            users = std::move(it->second);
            dependents.erase(it);
        }
        dependents[macroName] = std::move(users);
        r->name = macroName;
        macroViewModel_->refreshMacroRow(macroName);
        mnsSaveToMacroMetaData(nullptr);
        return;
    }
    // The events file first: when it cannot move, nothing is renamed, and the
    // merged macros keep running the old name.
    if (mnsRenameMacro(macroName, index) != 0)
        return;
    // Steps hold macro names, not row references, so every merged macro running the old name must
    // be rewritten. One step can list the same macro several times, and each occurrence is
    // replaced.
    for (const MnsMacroInfoPtr& other : macroViewModel_->rows()) {
        bool changed = false;
        for (const MnsMergeConfigrationPtr& step : other->mergeConfigurations) {
            QStringList names = step->macrosToRun;
            for (QString& name : names)
                if (name == oldName) {
                    name = macroName;
                    changed = true;
                }
            step->macrosToRun = names;
        }
        // Only rows whose steps changed are refreshed.
        if (changed)
            macroViewModel_->refreshMacroRow(other->name);
    }
    std::set<QString> users;
    if (const auto it = dependents.find(oldName); it != dependents.end()) {
        users = std::move(it->second);
        dependents.erase(it);
    }
    // The renamed macro can be a key and also a member of other sets. Renaming A to B turns {A:
    // {M}, C: {A}} into {B: {M}, C: {B}}: M still runs it, and it still runs C.
    for (auto& [macro, set] : dependents)
        if (set.erase(oldName) > 0)
            set.insert(macroName);
    dependents[macroName] = std::move(users);
    macroViewModel_->refreshMacroRow(macroName);
}

int MnsBackend::isMacroNameValid(const QString& macroName, int index)
{
    std::vector<std::pair<QString, bool>> rows;
    // The live rows belong to the GUI thread and may change at any moment, so another thread must
    // not walk them. It also goes through mnsMacroList() instead of macroViewModel_, a member that
    // setMacroViewModel can replace.
    if (mnsOnGuiThread()) {
        if (macroViewModel_)
            for (const MnsMacroInfoPtr& r : macroViewModel_->rows())
                rows.emplace_back(r->name, r->isFolder);
    } else if (const std::shared_ptr<MnsMacroViewModel> list = mnsMacroList()) {
        // The import worker: the rows as last published.
        for (const MnsMacroSnapshot::Row& r : list->snapshot()->rows)
            rows.emplace_back(r.name, r.isFolder);
    }
    return mnsCheckMacroName(macroName, index, rows);
}

// ---- merged macros ------------------------------------------------------------------------------

MnsMergeConfigrationListModel* MnsBackend::getMergeConfigrationListModel(int index)
{
    QList<MnsMergeConfigrationPtr> steps;
    // -1 is a normal request for an empty model, so it must not reach row(), which would log an
    // error. Any other index without a row is logged and gives an empty model too.
    if (index != -1)
        if (const MnsMacroInfoPtr r = row(index, __func__))
            steps = r->mergeConfigurations;
    auto* model = new MnsMergeConfigrationListModel(std::move(steps));
    // The model has no parent, so the engine's garbage collector frees it; C++ code must not keep
    // the pointer.
    QQmlEngine::setObjectOwnership(model, QQmlEngine::JavaScriptOwnership);
    return model;
}

void MnsBackend::createMergeMacro(const QString& macroName,
    MnsMergeConfigrationListModel* mergeConfigrationListModel, const MnsMacroSettings& macroSettings)
{
    if (!macroViewModel_ || !mergeConfigrationListModel)
        return;
    // The window checked the name; a second row of one name, or a name that
    // is no file name, would lose a macro.
    if (const int code = isMacroNameValid(macroName, -1); code != MNS_MSG_NONE) {
        XLOGE(XLOG_MOD_MNS, "{}: {} refused: code {}", __func__, xlogEscape(mnsU8(macroName)), code);
        return;
    }
    MnsMacro macro;
    MnsMacroInfo& info = macro.info;
    info.name = macroName;
    info.isNew = true;
    info.creationTime = QDateTime::currentDateTime();
    copySettings(macroSettings, info);
    info.mergeConfigurations = mergeConfigrationListModel->configurations();
    // Needs the settings copied above. The new macro is not in the list yet, so the only flag
    // cleared is that of the previous start-up macro.
    if (info.isPlayOnStart)
        makeStartupMacro(*macroViewModel_, info);
    info.id = -1;
    info.isFolder = false;
    info.parentFolder = -1;
    info.nestingLevel = 0;
    // The list gets its own shared record, while the local macro, with no events, is only used to
    // write the file.
    auto record = std::make_shared<MnsMacroInfo>(info);
    macroViewModel_->insertMacroRow(record, -1);
    mnsSaveMacroToFile(macro, macroName);
    mnsSaveToMacroMetaData(record);
    emit macroViewModel_->scrollToViewEnd();
    XLOGI(XLOG_MOD_MNS, "{}: {} of {} steps", __func__, xlogEscape(mnsU8(macroName)),
        record->mergeConfigurations.size());
}

void MnsBackend::updateMergeConfigrations(
    int index, MnsMergeConfigrationListModel* mergeConfigrationListModel)
{
    const MnsMacroInfoPtr r = row(index, __func__);
    if (!r || !mergeConfigrationListModel)
        return;
    r->mergeConfigurations = mergeConfigrationListModel->configurations();
    // Old links go before the new ones are added. If the steps change from {A, B} to {B, C},
    // adding alone would leave this macro listed as a user of A.
    macroViewModel_->removeFromDependents(r->name);
    macroViewModel_->addDependents(*r);
    macroViewModel_->refreshMacroRow(r->name);
    mnsSaveToMacroMetaData(nullptr);
}

void MnsBackend::resetMergeConfigrations(const QString& macroName)
{
    if (!macroViewModel_)
        return;
    // The stored record first: the row leaves the list only when there is
    // one to put in its place.
    MnsMetadata stored;
    if (const int result = mnsReadMacroMetadata(stored); result != 0) {
        XLOGE(XLOG_MOD_MNS, "{}: Error in loading macro metadata from file, result: {}", __func__, result);
        return;
    }
    // Stays null when no stored macro has the name; if several do, the last one wins.
    MnsMacroInfoPtr record;
    for (const MnsMacroInfoPtr& m : stored.macros)
        if (m->name == macroName)
            record = m;
    if (!record) {
        XLOGW(XLOG_MOD_MNS, "{}: {} is not stored; the row stays", __func__, xlogEscape(mnsU8(macroName)));
        return;
    }
    auto [old, index] = macroViewModel_->takeMacroRow(macroName);
    if (!old)
        return;
    // The stored record brings back settings and steps, but the row's place may have changed since
    // the last save. Identity, folder and visibility therefore come from the row just taken out,
    // and the record goes in at the same index.
    record->id = old->id;
    record->isFolder = old->isFolder;
    record->parentFolder = old->parentFolder;
    record->nestingLevel = old->nestingLevel;
    record->folderOpen = old->folderOpen;
    record->isVisible = old->isVisible;
    // Drops the links made by the abandoned steps before the stored ones take their place.
    macroViewModel_->removeFromDependents(old->name);
    macroViewModel_->insertMacroRow(record, index);
}

// ---- folders and lists ---------------------------------------------------------------------------

void MnsBackend::addNewFolder()
{
    if (!macroViewModel_)
        return;
    auto folder = std::make_shared<MnsMacroInfo>();
    folder->name = mnsGetUniqueMacroName(QString::fromLatin1(MNS_NEW_FOLDER_BASE_NAME));
    folder->isFolder = true;
    // Parent -1 and nesting level 0 put the folder outside any other, as createMergeMacro does for
    // a new macro.
    folder->id = -1;
    folder->parentFolder = -1;
    folder->folderOpen = false;
    folder->nestingLevel = 0;
    folder->isNew = true;
    macroViewModel_->insertMacroRow(folder, -1);
    emit macroViewModel_->scrollToViewEnd();
    mnsSaveToMacroMetaData(nullptr);
}

QStringList MnsBackend::getMacrosListModel()
{
    return macroViewModel_ ? macroViewModel_->macroNames() : QStringList();
}

void MnsBackend::syncInstances(const QVariant& instances)
{
    // The window hands its JavaScript array over as it is.
    QVariant v = instances;
    // An array from QML can arrive wrapped in a QJSValue; toVariant unwraps it into a plain list.
    // Other variants pass through unchanged.
    if (v.canConvert<QJSValue>())
        v = v.value<QJSValue>().toVariant();
    mnsStartSync(v);
}

void MnsBackend::onSyncPaused() { mnsOnSyncPauseResume(); }

void MnsBackend::onSyncStopped() { mnsStopSync(); }

// ---- Macro shortcuts and schedules ----

void MnsBackend::setMacroScheduleListModel(std::shared_ptr<MnsScheduleMacroListModel> model)
{
    // Set before the signal, so that bindings reading the property again in response get the new
    // model.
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
    // Cleared on entering and on leaving, so a combination captured in one edit cannot be read in
    // the next.
    g.editedShortcut.clear();
}

QString MnsBackend::getShortcutKeyPressed() { return QString::fromStdString(mnsGlobals().editedShortcut); }

bool MnsBackend::validateShortcut(const QString& shortcut)
{
    // No shortcut is no clash: every macro may be without one.
    if (!macroViewModel_ || shortcut.isEmpty())
        return true;
    // An exact, case-sensitive comparison of the stored text; folders play nothing, so they are
    // passed over.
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
    // Empties the three lists but keeps the model objects, so views bound to them remain valid.
    // setImportMacrosModel replaces the objects instead.
    importModels_->rename->clear();
    importModels_->valid->clear();
    importModels_->invalid->clear();
}

void MnsBackend::setImportMacrosModel(const QList<QUrl>& files)
{
    // The getters hand out raw pointers into this set, so a pointer read before an import must not
    // be kept past this line.
    importModels_ = std::make_unique<MnsImportModels>();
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
