#pragma once
// "mnsBackend": the object through which the macro windows and the player
// window's top and side bars reach the macro module (GUI thread, apart from
// isMacroNameValid, which the import worker calls too). It lives as long as
// the main window, its parent, and calls the window's QML functions by name.
//
// Several slots answer with a message code, the index of the manager
// window's message list (MnsMessageCode).

#include "mns/MnsMacroViewModel.h"

#include "mns/MnsImport.h" // the lists' type, for the properties
#include "mns/MnsScheduleMacroListModel.h"

#include <QList>

#include <QObject>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class MnsMacroHistoryViewModel;
class MnsMergeConfigrationListModel;
class QSortFilterProxyModel;

// The manager window's messages (its pToastErrorMessagesList).
enum MnsMessageCode : int {
    MNS_MSG_NONE = 0, // also "The macro loop must be run atleast once"
    MNS_MSG_NO_TIMER = 1, // also: an empty name
    MNS_MSG_MACRO_EXISTS = 2,
    MNS_MSG_EMPTY_FIELD = 3,
    MNS_MSG_MACRO_NAME_CHARS = 4,
    MNS_MSG_NO_OPERATION = 5,
    MNS_MSG_STOP_RUNNING_MACRO = 6,
    MNS_MSG_MACROS_IMPORTED = 7,
    MNS_MSG_MACROS_EXPORTED = 8,
    MNS_MSG_CANNOT_IMPORT = 9,
    MNS_MSG_RESERVED_NAME = 10,
    MNS_MSG_MACRO_IMPORTED = 11,
    MNS_MSG_MACRO_UNIFIED = 12,
    MNS_MSG_FOLDER_EXISTS = 13,
    MNS_MSG_NO_MORE_SUBFOLDERS = 14,
    MNS_MSG_FOLDER_NAME_CHARS = 15,
};

// How the macro folder is shown to the user (the desktop's file manager);
// tests replace it. Gets the folder's native path; false when nothing opened.
using MnsFolderOpener = std::function<bool(const QString& path)>;
void mnsSetFolderOpener(MnsFolderOpener opener);

class MnsBackend : public QObject {
    Q_OBJECT
    Q_PROPERTY(MnsMacroViewModel* pMacroViewModel READ macroViewModel CONSTANT)
    Q_PROPERTY(MnsMacroHistoryViewModel* pMacroHistoryViewModel READ macroHistoryViewModel CONSTANT)
    Q_PROPERTY(QString pSelfInstanceDisplayName READ selfInstanceDisplayName WRITE setSelfInstanceDisplayName
            NOTIFY selfInstanceDisplayNameChanged)
    // Schedules: the list model and its view sorted by next play time; none
    // before the first schedule and after the last one went.
    Q_PROPERTY(MnsScheduleMacroListModel* pMacroScheduleListModel READ macroScheduleListModel NOTIFY
            macroScheduleListModelChanged)
    Q_PROPERTY(QSortFilterProxyModel* pMacroProxyScheduleListModel READ macroProxyScheduleListModel NOTIFY
            macroProxyScheduleListModelChanged)
    // ---- the import's lists (replaced by each import; constant to its window) ----
    Q_PROPERTY(MnsImportMacroViewModel* pRenameImportMacroModel READ renameImportMacroModel CONSTANT)
    Q_PROPERTY(MnsImportMacroViewModel* pValidImportMacroModel READ validImportMacroModel CONSTANT)
    Q_PROPERTY(MnsImportMacroViewModel* pInValidImportMacroModel READ inValidImportMacroModel CONSTANT)

public:
    explicit MnsBackend(QObject* parent, std::shared_ptr<QSortFilterProxyModel> scheduleProxy = nullptr);
    ~MnsBackend() override;

    MnsMacroViewModel* macroViewModel() const { return macroViewModel_.get(); }
    MnsMacroHistoryViewModel* macroHistoryViewModel() const { return historyViewModel_.get(); }
    QString selfInstanceDisplayName() const { return selfDisplayName_; }
    void setSelfInstanceDisplayName(const QString& name);

    // The module replaces its models at run time (a reload); no signal: the
    // windows made afterwards read the new ones.
    void setMacroViewModel(std::shared_ptr<MnsMacroViewModel> model);
    void setMacroHistoryViewModel(std::shared_ptr<MnsMacroHistoryViewModel> model);

    // ---- Macro shortcuts and schedules ----
    MnsScheduleMacroListModel* macroScheduleListModel() const { return scheduleModel_.get(); }
    QSortFilterProxyModel* macroProxyScheduleListModel() const { return scheduleProxy_.get(); }
    void setMacroScheduleListModel(std::shared_ptr<MnsScheduleMacroListModel> model);
    void setMacroProxyScheduleListModel(std::shared_ptr<QSortFilterProxyModel> proxy);
    MnsImportMacroViewModel* renameImportMacroModel() const;
    MnsImportMacroViewModel* validImportMacroModel() const;
    MnsImportMacroViewModel* inValidImportMacroModel() const;

public slots:
    // The next free generated macro name.
    QString getNewMacroName();
    // false while a recording runs or is paused: the window does not open.
    bool onOpenMacroManagerWindow();
    // Stores the list's tab in the metadata file.
    void onCloseMacroManagerWindow();
    // Notes the manager window's handle and resize band; rebuilds the recent
    // tab when it is shown.
    void onMacroWindowLoaded();
    void onMacroRecordClick();
    // Shows the macro folder (made when missing) in the file manager.
    void onOpenMacroFolderClick();
    void onMacroPaused(bool isShortcutUsed);
    void onMacroPaused();
    void onMacroStopped();
    void onMacroPlayClick(const QString& macroName);
    // Makes the merged macro plain: the events of every macro it runs, end to
    // end. Unless unifyOnDeletingDependent, saves and shows message 12.
    void onMacroUnify(const QString& macroName, bool unifyOnDeletingDependent);
    // The ten settings (not the name) into row index; the start-up key
    // follows isPlayOnStart.
    void onMacroSettingsSave(const MnsMacroSettings& macroSettings, int index);
    // Renames row index (a checked, changed name): a macro's merged macros
    // and dependents follow it, and its events file moves.
    void onRenameMacro(const QString& macroName, int index);
    // A message code for macroName as the name of row index (-1: a new
    // row): 0 valid, 1 empty, 10 reserved, 4 or 15 (a folder's) a forbidden
    // character, 2 or 13 (a folder has it) taken. Any thread.
    int isMacroNameValid(const QString& macroName, int index);
    // A model over the steps of row index (the row's own step objects), or
    // an empty one for -1; owned by the QML engine.
    MnsMergeConfigrationListModel* getMergeConfigrationListModel(int index);
    // A new merged macro at the end of the list, with an empty events file.
    void createMergeMacro(const QString& macroName, MnsMergeConfigrationListModel* mergeConfigrationListModel,
        const MnsMacroSettings& macroSettings);
    // The model's steps become those of row index.
    void updateMergeConfigrations(int index, MnsMergeConfigrationListModel* mergeConfigrationListModel);
    // Puts back the stored settings and steps of the merged macro, in its
    // place; without a stored record the row stays as it is.
    void resetMergeConfigrations(const QString& macroName);
    // A new folder ("New folder") at the end of the list.
    void addNewFolder();
    // The names of every macro row (no folders), in list order.
    QStringList getMacrosListModel();
    // Sync (mns/MnsSync.h): "Start sync" with the ticked instance names, the
    // top bar's pause button, and "Stop syncing" or the top bar's stop.
    void syncInstances(const QVariant& instances);
    void onSyncPaused();
    void onSyncStopped();

    // ---- Macro shortcuts and schedules ----
    // The manager window's shortcut field has the focus (true) or lost it;
    // the captured text starts empty either way.
    void setEditingShortcutMode(bool value);
    // The combination of the last key press (while editing: the captured one).
    QString getShortcutKeyPressed();
    // false when a macro already has exactly this shortcut.
    bool validateShortcut(const QString& shortcut);
    // Stores the metadata after the field changed a row's shortcut.
    void updateMacroShortcut();
    // Makes the schedule model and its sorted view when there are none.
    void initializeScheduleMacro();
    // Local wall-clock fields to milliseconds since the epoch (-1000 when they cannot be).
    qlonglong getMSecsFromEpochUTC(int year, int month, int day, int hour, int minute, int second);
    void onMacroSchedulerWindowOpen();

    // ---- deletion, export and import ----
    // Deletes the macro, or the folder with everything inside it.
    void onMacroDeleteClick(const QString& macroName);
    // Writes each macro as a single file into the folder dest.
    void onMacroExport(const QUrl& dest, const QStringList& macros);
    void clearImportMacroModels();
    // New empty import lists, then the worker sorts files into them and
    // calls the window's "fImportMacros".
    void setImportMacrosModel(const QList<QUrl>& files);
    void convertAndAddMacro(const QString& filePath, const QString& macroName, bool isNewMacro);
    // Adds every ticked file; the toast counts the files added.
    void importMacros();
    int validateImportMacroName(const QString& macroName);
    int selectedImportMacroCount();

signals:
    void selfInstanceDisplayNameChanged();
    void macroScheduleListModelChanged();
    void macroProxyScheduleListModelChanged();

private:
    MnsMacroInfoPtr row(int index, const char* caller) const;

    std::shared_ptr<MnsMacroViewModel> macroViewModel_;
    std::shared_ptr<MnsMacroHistoryViewModel> historyViewModel_;
    QString selfDisplayName_;
    std::shared_ptr<MnsScheduleMacroListModel> scheduleModel_;
    std::shared_ptr<QSortFilterProxyModel> scheduleProxy_;
    std::unique_ptr<MnsImportModels> importModels_;
};

// The name check on a list of (name, folder flag) rows; the backend's
// isMacroNameValid on the list model, or on its snapshot off the GUI thread.
int mnsCheckMacroName(const QString& name, int index, const std::vector<std::pair<QString, bool>>& rows);
