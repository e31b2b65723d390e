#pragma once
// "mnsBackend": the object through which the macro windows and the player
// window's top and side bars reach the macro module (GUI thread). It lives as
// long as the main window, its parent.

#include "mns/MnsImport.h" // the lists' type, for the properties
#include "mns/MnsScheduleMacroListModel.h"

#include <QList>

#include <QObject>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QUrl>

#include <memory>

class MnsMacroHistoryViewModel;
class MnsMacroViewModel;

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
    explicit MnsBackend(QObject* parent);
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
    void onMacroRecordClick();
    void onMacroPaused(bool isShortcutUsed);
    void onMacroPaused();
    void onMacroStopped();
    void onMacroPlayClick(const QString& macroName);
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
    std::shared_ptr<MnsMacroViewModel> macroViewModel_;
    std::shared_ptr<MnsMacroHistoryViewModel> historyViewModel_;
    QString selfDisplayName_;
    std::shared_ptr<MnsScheduleMacroListModel> scheduleModel_;
    std::shared_ptr<QSortFilterProxyModel> scheduleProxy_;
    std::unique_ptr<MnsImportModels> importModels_;
};
