#pragma once
// The list of macros and folders that the macro manager window shows: one
// row a macro or folder in the order and nesting the user gave them, the
// folder tree's index by id, which merged macros run each macro, the three
// tabs (all, recent, logs) and the search.
//
// Threads: the list changes on the GUI thread only. Other threads (playback,
// the scheduler) read snapshot(), a copy of the names and merge steps that
// every change republishes, and queue their changes to the GUI thread.

#include "mns/MnsMacroInfo.h"

#include <QAbstractListModel>
#include <QStringList>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

// One macro's eleven settings for the settings and merge windows.
class MnsMacroSettings {
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(int loopType MEMBER loopType)
    Q_PROPERTY(int loopNumber MEMBER loopNumber)
    Q_PROPERTY(int loopTime MEMBER loopTime)
    Q_PROPERTY(int loopInterval MEMBER loopInterval)
    Q_PROPERTY(double acceleration MEMBER acceleration)
    Q_PROPERTY(bool isPlayOnStart MEMBER isPlayOnStart)
    Q_PROPERTY(bool isDoNotShowOnFinish MEMBER isDoNotShowOnFinish)
    Q_PROPERTY(bool isRestartPlayer MEMBER isRestartPlayer)
    Q_PROPERTY(int restartPlayerAfterMinutes MEMBER restartPlayerAfterMinutes)
    Q_PROPERTY(bool stopOnHome MEMBER stopOnHome)
public:
    QString name;
    int loopType = 0;
    int loopNumber = 1;
    int loopTime = 0;
    int loopInterval = 0;
    double acceleration = 1.0;
    bool isPlayOnStart = false;
    bool isDoNotShowOnFinish = false;
    bool isRestartPlayer = false;
    int restartPlayerAfterMinutes = 60;
    bool stopOnHome = false;

    bool operator==(const MnsMacroSettings& o) const;
};
Q_DECLARE_METATYPE(MnsMacroSettings)

// What threads other than the GUI thread may read of the list: each row's
// name, settings and, for a merged macro, its steps (copies).
struct MnsMacroSnapshot {
    struct Row {
        QString name;
        bool isFolder = false;
        std::vector<MnsMergeConfigration> merges;
        // The row's settings (its merge steps are in merges).
        std::shared_ptr<const MnsMacroInfo> info;
    };
    std::vector<Row> rows;
    // The first row of that name, letter case ignored; null when none.
    const Row* find(const QString& name) const;
};

// Folders sit at nesting level 0 to this; their macros one deeper.
inline constexpr int MNS_MAX_FOLDER_LEVEL = 2;

class MnsMacroViewModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(bool isSearchMode READ isSearchMode WRITE setIsSearchMode NOTIFY isSearchModeChanged)
    Q_PROPERTY(bool isAnyMacroPresent READ isAnyMacroPresent WRITE setIsAnyMacroPresent NOTIFY
            isAnyMacroPresentChanged)
    Q_PROPERTY(int pTabIndex READ tabIndex WRITE setTabIndexFromQml NOTIFY pTabIndexChanged)
    Q_PROPERTY(bool isAnyRecentMacroPresent READ isAnyRecentMacroPresent WRITE setIsAnyRecentMacroPresent
            NOTIFY isAnyRecentMacroPresentChanged)

public:
    enum Role : int {
        IsNew = 0,
        CreationTime,
        Name,
        Shortcut,
        LoopType,
        LoopNumber,
        LoopTime,
        LoopInterval,
        Acceleration,
        StopOnHome,
        IsPlayOnStart,
        IsDoNotShowOnFinish,
        IsRestartPlayer,
        RestartPlayerAfterMinutes,
        IsMergeMacro,
        IsDependentMacro,
        IsFolder,
        Id,
        ParentFolder,
        FolderOpen,
        NestingLevel,
        IsVisible,
        AnyChild,
        OddColor,
        RoleCount,
    };

    MnsMacroViewModel() = default;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QHash<int, QByteArray> roleNames() const override;

    bool isSearchMode() const { return searchMode_; }
    bool isAnyMacroPresent() const { return anyMacro_; }
    int tabIndex() const { return tabIndex_; }
    bool isAnyRecentMacroPresent() const { return anyRecent_; }
    void setIsSearchMode(bool on);
    void setIsAnyMacroPresent(bool on);
    void setTabIndexFromQml(int index);
    void setIsAnyRecentMacroPresent(bool on);
    // The tab index read from the file (no reordering, the signal emitted).
    void setTabIndex(int index);

    // ---- services of the module (GUI thread) ----
    // Fills the model from "MetaData.json"; false when the file did not load.
    bool populate();
    // Inserts a row at index (-1 appends); a row with id -1 gets the next id.
    void insertMacroRow(const MnsMacroInfoPtr& row, int index);
    void sortRowsByCreationTime();
    void buildFolderTree();
    // The first row named name, letter case ignored; rowCount() when none.
    int indexOfName(const QString& name) const;
    void refreshMacroRow(const QString& name);
    void addDependents(const MnsMacroInfo& row);
    void removeFromDependents(const QString& name);
    // For each macro name, the merged macros that run it (names compared
    // exactly); the backend moves entries on a rename.
    std::map<QString, std::set<QString>>& dependents() { return dependents_; }
    const std::map<QString, std::set<QString>>& dependents() const { return dependents_; }
    // Takes the row named name (letter case ignored) out of the rows only:
    // the folder tree and dependents stay for a caller that puts a
    // replacement back at the same index (insertMacroRow). {null, -1} when
    // no row has that name.
    std::pair<MnsMacroInfoPtr, int> takeMacroRow(const QString& name);
    QStringList macroNames() const;
    QStringList macroFolderNames() const;
    // Lays out the events a macro plays: a plain macro's at their times over
    // acceleration from offset; a merged macro's steps in turn. false when the
    // layout was cut at its limit of steps or events (logged).
    bool flattenMacroEvents(
        const QString& name, int& offset, double acceleration, MnsEventList& events) const;
    void reindexRows();
    void updateRowColors();
    void alternateRowColors();

    const std::vector<MnsMacroInfoPtr>& rows() const { return rows_; }
    MnsMacroInfoPtr rowAt(int index) const;
    // One row of the all-macros tab: the row and whether it shows there.
    struct OrganisedRow {
        MnsMacroInfoPtr row;
        bool visible = true;
    };
    // The rows in the all-macros tab's order with their visibility there,
    // whatever the tab: while the recent tab's sort stands (also on the logs
    // tab after it), the order and flags recorded when it was entered, rows
    // added since at their places after them. What the metadata file stores.
    std::vector<OrganisedRow> organisedRows() const;
    // The list as other threads may read it.
    std::shared_ptr<const MnsMacroSnapshot> snapshot() const;

public slots:
    QStringList allowedMergeConfigrations(int index);
    MnsMacroSettings getMacroSettings(int index) const;
    MnsMacroSettings getMacroSettings(const QString& name) const;
    MnsMacroSettings copyMacroSettings(const MnsMacroSettings& macroSettings) const;
    bool compareMacroSettings(const MnsMacroSettings& macroSettings, const QString& name) const;
    bool searchString(const QString& text);
    void switchTab(int index, bool updateUi);
    void switchTab(int index);
    QStringList macrosAvailableForSchedule() const;

    // ---- folders, reordering and deletion (MnsFolder.cpp) ----
    // Opens (value true) or closes the folder of row index; the rows change
    // at once and the metadata save is queued.
    void collapseFolder(int index, bool value);
    // The rows hidden in and under row index (countHiddenRows).
    int collpasedRows(int index);
    // One step of a drag: the row at srcIndex moves to destIndex (past the
    // hidden rows of a closed folder there when moving down).
    void moveRow(int srcIndex, int destIndex);
    // Completes a drop: the row's new folder, nesting and visibility, a
    // folder's contents following it; false when a folder would nest deeper
    // than MNS_MAX_FOLDER_LEVEL (the folder goes back to src).
    bool dragComplete(int src, int dest, bool expandFolder, bool dragged);

public:
    void openFolder(int id);
    void closeFolder(int id, bool top);
    int countHiddenRows(int id) const;
    int countSubtreeRows(int id) const;
    int deepestLevel(int id) const;
    bool checkFolderDrop(int src, int dest);
    // Deletes the row named name with everything inside it: the macros'
    // events files go, merged macros running them become plain first. A name
    // no row bears changes nothing (logged).
    void removeMacroOrFolder(const QString& name);
    void removeRowEntry(int id);
    // Takes the macro row named name out for a macro that replaces it (its
    // settings, place and folder go; merged macros keep running the name).
    // false when no macro row bears the name.
    bool removeRowForReplace(const QString& name);

private:
    std::vector<int> subtreeIds(int id) const;
    int dropParent(int index, const MnsMacroInfo& row) const;
    int ancestorCount(int parentId) const;
    void emitRole(const MnsMacroInfo& row, int role);
    void leaveParentFolder(const MnsMacroInfo& row);
    void unifyDependents(const QString& name);
    void openFolderAt(int id, bool nested, size_t depth);
    void closeFolderAt(int id, bool top, size_t depth);
    void removeRowEntryAt(int id, size_t depth);
    int gatherFolderContents(const MnsMacroInfo& folder);
    void refreshPresenceFlags();

signals:
    void scrollToViewEnd();
    void isSearchModeChanged();
    void isAnyMacroPresentChanged();
    void pTabIndexChanged();
    void isAnyRecentMacroPresentChanged();

private:
    struct RowEntry {
        std::vector<int> children;
        int row = 0;
        MnsMacroInfoPtr info;
    };
    struct SavedRowState {
        int id = 0;
        bool visible = true;
    };

    void setSearchModeNotify(bool on);
    void setAnyRecentNotify(bool on);
    bool reachesMacro(int index, const QString& name);
    void updatePlayingRowIndex(int index);
    void publishSnapshot();
    MnsMacroInfo* rowById(int id);

    std::vector<MnsMacroInfoPtr> rows_;
    std::map<int, RowEntry> entries_;
    std::set<QString> visitedNames_; // letter case folded
    std::map<int, SavedRowState> savedOrder_;
    std::map<QString, std::set<QString>> dependents_;
    int tabIndex_ = 0;
    bool searchMode_ = false;
    bool anyMacro_ = false;
    bool anyRecent_ = false;
    bool rowsInRecentOrder_ = false; // the recent tab's sort stands

    mutable std::mutex snapshotMutex_;
    std::shared_ptr<const MnsMacroSnapshot> snapshot_ = std::make_shared<MnsMacroSnapshot>();
};
