#pragma once
// "mnsBackend": the object through which the macro windows and the player
// window's top and side bars reach the macro module (GUI thread). It lives as
// long as the main window, its parent.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class MnsMacroHistoryViewModel;
class MnsMacroViewModel;

class MnsBackend : public QObject {
    Q_OBJECT
    Q_PROPERTY(MnsMacroViewModel* pMacroViewModel READ macroViewModel CONSTANT)
    Q_PROPERTY(MnsMacroHistoryViewModel* pMacroHistoryViewModel READ macroHistoryViewModel CONSTANT)
    Q_PROPERTY(QString pSelfInstanceDisplayName READ selfInstanceDisplayName WRITE setSelfInstanceDisplayName
            NOTIFY selfInstanceDisplayNameChanged)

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

signals:
    void selfInstanceDisplayNameChanged();

private:
    std::shared_ptr<MnsMacroViewModel> macroViewModel_;
    std::shared_ptr<MnsMacroHistoryViewModel> historyViewModel_;
    QString selfDisplayName_;
};
