// The folder tree of the macro list: opening and closing folders, counting
// the rows inside a row, the steps of a drag and its drop, and deleting a
// macro or a folder with its contents. The rows inside a folder follow it
// directly, depth first. The parent links come from a file shared with other
// instances, so every walk here is bounded and stops on a loop.

#include "mns/MnsMacroOps.h"
#include "mns/MnsMacroViewModel.h"
#include "mns/MnsQtText.h"
#include "mns/MnsStore.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <algorithm>
#include <set>

// ---- walks ----------------------------------------------------------------------------------------

std::vector<int> MnsMacroViewModel::subtreeIds(int id) const
{
    // Walks depth first with its own stack: the id itself comes first, then each child followed by
    // its contents. Folder 1 holding 2 and 3, with 4 inside 2, gives 1, 2, 4, 3. An unknown id
    // gives an empty list.
    std::vector<int> out;
    std::set<int> seen;
    std::vector<int> stack { id };
    while (!stack.empty()) {
        const int at = stack.back();
        stack.pop_back();
        const auto entry = entries_.find(at);
        // An id is taken once, so parent links that form a loop cannot keep the walk going.
        if (entry == entries_.end() || !seen.insert(at).second)
            continue;
        out.push_back(at);
        const std::vector<int>& children = entry->second.children;
        stack.insert(stack.end(), children.rbegin(), children.rend()); // first child on top
    }
    return out;
}

// The row itself adds 1 when it is hidden. An unknown id gives 0.
int MnsMacroViewModel::countHiddenRows(int id) const
{
    int n = 0;
    for (int at : subtreeIds(id))
        n += entries_.at(at).info->isVisible ? 0 : 1;
    return n;
}

int MnsMacroViewModel::countSubtreeRows(int id) const { return static_cast<int>(subtreeIds(id).size()); }

// A folder counts one level deeper than it stands, for the rows it can hold; so does the starting
// row, even a macro. A folder at level 1 with an empty folder at level 2 gives 3.
int MnsMacroViewModel::deepestLevel(int id) const
{
    int deepest = 0;
    for (int at : subtreeIds(id)) {
        const MnsMacroInfo& r = *entries_.at(at).info;
        deepest = std::max(deepest, r.isFolder || at == id ? r.nestingLevel + 1 : r.nestingLevel);
    }
    return deepest;
}

// The nesting level of a row whose parent is parentId: 0 for -1, 1 for a folder at the top. A
// parent without an entry ends the count, and the limit on n ends it when the links form a loop.
int MnsMacroViewModel::ancestorCount(int parentId) const
{
    int n = 0;
    while (parentId != -1 && n <= rowCount()) {
        const auto parent = entries_.find(parentId);
        if (parent == entries_.end())
            break;
        ++n;
        parentId = parent->second.info->parentFolder;
    }
    return n;
}

// Finds the row through the number kept in its entry, so that number must be current. A row with
// no entry or no place in rows_ is passed over.
void MnsMacroViewModel::emitRole(const MnsMacroInfo& row, int role)
{
    const auto entry = entries_.find(row.id);
    if (entry == entries_.end() || entry->second.row < 0 || entry->second.row >= rowCount())
        return;
    const QModelIndex at = index(entry->second.row);
    emit dataChanged(at, at, { role });
}

// ---- opening and closing ------------------------------------------------------------------------------

void MnsMacroViewModel::openFolder(int id) { openFolderAt(id, false, 0); }

// nested is set for a folder reached from its parent, which must then be shown itself; the
// starting folder's own visibility is left alone. An inner folder keeps its state: an open one
// shows its contents, a closed one appears as a single row. A depth beyond the number of rows
// means a loop in the links and ends the recursion.
void MnsMacroViewModel::openFolderAt(int id, bool nested, size_t depth)
{
    const auto entry = entries_.find(id);
    if (entry == entries_.end() || depth > rows_.size())
        return;
    MnsMacroInfo& r = *entry->second.info;
    r.folderOpen = true;
    emitRole(r, FolderOpen);
    if (nested) {
        r.isVisible = true;
        emitRole(r, IsVisible);
    }
    const std::vector<int> children = entry->second.children;
    for (int child : children) {
        MnsMacroInfo* c = rowById(child);
        if (!c)
            continue;
        if (c->isFolder && c->folderOpen)
            openFolderAt(child, true, depth + 1);
        else if (c->isFolder)
            closeFolderAt(child, true, depth + 1);
        else {
            c->isVisible = true;
            emitRole(*c, IsVisible);
        }
    }
}

void MnsMacroViewModel::closeFolder(int id, bool top) { closeFolderAt(id, top, 0); }

// With top set the folder stays visible and is marked closed. Without it the folder is hidden but
// folderOpen is kept, so an inner folder that was open comes back open when its parent is opened.
void MnsMacroViewModel::closeFolderAt(int id, bool top, size_t depth)
{
    const auto entry = entries_.find(id);
    if (entry == entries_.end() || depth > rows_.size())
        return;
    MnsMacroInfo& r = *entry->second.info;
    r.isVisible = top;
    emitRole(r, IsVisible);
    if (top) {
        r.folderOpen = false;
        emitRole(r, FolderOpen);
    }
    const std::vector<int> children = entry->second.children;
    for (int child : children) {
        MnsMacroInfo* c = rowById(child);
        if (!c)
            continue;
        if (c->isFolder)
            closeFolderAt(child, false, depth + 1);
        else {
            c->isVisible = false;
            emitRole(*c, IsVisible);
        }
    }
}

// value is the state wanted: true opens the folder, false closes it.
void MnsMacroViewModel::collapseFolder(int index, bool value)
{
    const MnsMacroInfoPtr row = rowAt(index);
    if (!row) {
        XLOGW(XLOG_MOD_MNS, "{}: no row {}", __func__, index);
        return;
    }
    // The rows change here, on the model's thread; the save is queued after them.
    if (value)
        openFolder(row->id);
    else
        closeFolder(row->id, true);
    mnsSaveToMacroMetaData(nullptr);
}

int MnsMacroViewModel::collpasedRows(int index)
{
    const MnsMacroInfoPtr row = rowAt(index);
    return row ? countHiddenRows(row->id) : 0;
}

// ---- dragging -----------------------------------------------------------------------------------------

void MnsMacroViewModel::moveRow(int srcIndex, int destIndex)
{
    if (srcIndex == destIndex || !rowAt(srcIndex) || !rowAt(destIndex))
        return;
    int to = destIndex; // the row's index after the move
    // destChild is counted before the move, as beginMoveRows wants it: the row in front of which
    // the moved one lands. Going up, both numbers are destIndex.
    int destChild = destIndex;
    if (srcIndex < destIndex) {
        // Past a closed folder's rows, not into them.
        const int hidden = countHiddenRows(rows_[static_cast<size_t>(destIndex)]->id);
        // From 1 to 3, with a closed folder at 3 hiding rows 4 and 5, destChild is 6 and the row
        // ends up at 5.
        destChild = std::min(destIndex + hidden + 1, rowCount());
        to = destChild - 1;
    }
    if (!beginMoveRows(QModelIndex(), srcIndex, srcIndex, QModelIndex(), destChild))
        return;
    const MnsMacroInfoPtr row = rows_[static_cast<size_t>(srcIndex)];
    rows_.erase(rows_.begin() + srcIndex);
    rows_.insert(rows_.begin() + to, row);
    reindexRows();
    endMoveRows();
}

// The folder that a row standing at index falls into, read from the nearest visible row above:
// that row if it is a folder, open or closed, else that row's parent. Skipping hidden rows makes a
// drop below a closed folder go into that folder, not into one hidden inside it.
int MnsMacroViewModel::dropParent(int index, const MnsMacroInfo& row) const
{
    if (index == 0)
        return -1;
    int parent = row.parentFolder;
    for (int i = index - 1; i >= 0; --i) {
        const MnsMacroInfo& above = *rows_[static_cast<size_t>(i)];
        if (!above.isVisible)
            continue;
        parent = above.isFolder ? above.id : above.parentFolder;
        break;
    }
    // Never into the row itself or anything inside it.
    const std::vector<int> inside = subtreeIds(row.id);
    if (std::find(inside.begin(), inside.end(), parent) != inside.end())
        return row.parentFolder;
    return parent;
}

// The folder row already stands at dest, while its contents have not followed and its nestingLevel
// is still the old one. A refused drop puts the row back at src.
bool MnsMacroViewModel::checkFolderDrop(int src, int dest)
{
    const MnsMacroInfoPtr folder = rowAt(dest);
    if (!folder || !rowAt(src))
        return false;
    // depth is the level the folder would get; deepestLevel less the old level is how many levels
    // it brings. At depth 2, a folder holding one empty folder brings 2, so 2 + 2 - 1 = 3 is
    // compared with the limit.
    const int depth = ancestorCount(dropParent(dest, *folder));
    if (depth + (deepestLevel(folder->id) - folder->nestingLevel) - 1 <= MNS_MAX_FOLDER_LEVEL)
        return true;
    // The target is counted before the row is taken out: from 1 back to 4 passes 5, from 5 back to
    // 2 passes 2.
    if (src != dest && beginMoveRows(QModelIndex(), dest, dest, QModelIndex(), dest < src ? src + 1 : src)) {
        rows_.erase(rows_.begin() + dest);
        rows_.insert(rows_.begin() + src, folder);
        reindexRows();
        endMoveRows();
        updateRowColors();
    }
    return false;
}

// Brings the contents to directly below the folder row, which moves alone in a drag, and returns
// their number. The folder must have an entry, because the first id of the walk is dropped without
// a check.
int MnsMacroViewModel::gatherFolderContents(const MnsMacroInfo& folder)
{
    std::vector<int> inside = subtreeIds(folder.id);
    inside.erase(inside.begin()); // the folder itself
    const std::set<int> ids(inside.begin(), inside.end());
    if (ids.empty())
        return 0;
    std::vector<MnsMacroInfoPtr> block;
    std::vector<MnsMacroInfoPtr> rest;
    int first = -1;
    int last = -1;
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (ids.count(rows_[i]->id)) {
            block.push_back(rows_[i]);
            first = first < 0 ? static_cast<int>(i) : first;
            last = static_cast<int>(i);
        } else {
            rest.push_back(rows_[i]);
        }
    }
    const int folderAt = entries_.at(folder.id).row;
    if (first == folderAt + 1 && last - first + 1 == static_cast<int>(block.size()))
        return static_cast<int>(block.size()); // already in place
    const auto at = std::find_if(
        rest.begin(), rest.end(), [&](const MnsMacroInfoPtr& r) { return r->id == folder.id; });
    rest.insert(at + 1, block.begin(), block.end());
    // Normally one block stands where the folder was; else the layout changes.
    const bool oneBlock = last - first + 1 == static_cast<int>(block.size());
    if (oneBlock && beginMoveRows(QModelIndex(), first, last, QModelIndex(), folderAt + 1)) {
        rows_ = std::move(rest);
        reindexRows();
        endMoveRows();
    } else {
        emit layoutAboutToBeChanged();
        rows_ = std::move(rest);
        reindexRows();
        emit layoutChanged();
    }
    return static_cast<int>(block.size());
}

// Changes the parent's list but not row.parentFolder, so a caller that moves the row must call
// this before it sets the new parent.
void MnsMacroViewModel::leaveParentFolder(const MnsMacroInfo& row)
{
    if (row.parentFolder == -1)
        return;
    const auto parent = entries_.find(row.parentFolder);
    if (parent == entries_.end())
        return;
    std::vector<int>& children = parent->second.children;
    const auto it = std::find(children.begin(), children.end(), row.id);
    if (it != children.end())
        children.erase(it);
    if (children.empty() && parent->second.info->anyChild) {
        parent->second.info->anyChild = false;
        emitRole(*parent->second.info, AnyChild);
    }
}

// Finishes a drag whose row already stands at dest. The order matters: the contents are gathered
// first, then the old parent is left, the new one is read from the final position, and the levels
// follow from it.
bool MnsMacroViewModel::dragComplete(int src, int dest, bool expandFolder, bool dragged)
{
    if (!rowAt(src) || (dragged && !rowAt(dest))) {
        XLOGW(XLOG_MOD_MNS, "{}: no row {} or {}", __func__, src, dest);
        return false;
    }
    if (!dragged) {
        if (expandFolder) {
            openFolder(rows_[static_cast<size_t>(src)]->id);
            mnsSaveToMacroMetaData(nullptr);
        }
        return true;
    }
    const MnsMacroInfoPtr row = rows_[static_cast<size_t>(dest)];
    int inside = 0;
    if (row->isFolder) {
        if (!checkFolderDrop(src, dest)) {
            if (expandFolder) {
                openFolder(row->id);
                mnsSaveToMacroMetaData(nullptr);
            }
            return false;
        }
        inside = gatherFolderContents(*row);
    }
    reindexRows();
    updateRowColors();
    // Read afresh, since gathering can shift the folder: dropped at 6 with its contents still at 3
    // and 4, it ends up at 4 with them at 5 and 6.
    const int at = entries_.at(row->id).row;

    leaveParentFolder(*row);
    row->parentFolder = dropParent(at, *row);
    MnsMacroInfo* parent = rowById(row->parentFolder);
    if (parent) {
        entries_[parent->id].children.push_back(row->id);
        parent->anyChild = true;
        emitRole(*parent, AnyChild);
    }
    emitRole(*row, ParentFolder);
    row->nestingLevel = ancestorCount(row->parentFolder);
    emitRole(*row, NestingLevel);
    // A parent stands above its contents, so its level is already the new one when they are
    // reached: a folder now at 1 gives its inner folder 2 and the macros in there 3.
    for (int k = 1; k <= inside && at + k < rowCount(); ++k) {
        MnsMacroInfo& r = *rows_[static_cast<size_t>(at + k)];
        const MnsMacroInfo* p = rowById(r.parentFolder);
        r.nestingLevel = p ? p->nestingLevel + 1 : 0;
        emitRole(r, NestingLevel);
    }
    reindexRows();
    updateRowColors();

    if (parent) {
        if (!parent->folderOpen || entries_[parent->id].children.size() == 1)
            closeFolder(parent->id, true); // shown closed, the row inside it
        else if (row->isFolder && expandFolder)
            openFolder(row->id);
        else if (row->isFolder)
            closeFolder(row->id, true);
        else if (!row->isVisible) {
            row->isVisible = true;
            emitRole(*row, IsVisible);
        }
    } else if (row->isFolder && expandFolder) {
        openFolder(row->id);
    }
    publishSnapshot();
    mnsSaveToMacroMetaData(nullptr);
    return true;
}

// ---- deleting ---------------------------------------------------------------------------------------------

void MnsMacroViewModel::unifyDependents(const QString& name)
{
    // Gives the merged macros that use name events of their own, so that they outlast its
    // deletion. It therefore has to run before mnsRemoveMacro.
    const auto users = dependents_.find(name);
    if (users == dependents_.end())
        return;
    const std::set<QString> merged = users->second; // changes below
    for (const QString& m : merged) {
        // Laid out while name's events are still on disk.
        std::unique_ptr<MnsMacro> plain = mnsUnifyMergedMacro(m);
        const MnsMacroInfoPtr row = rowAt(indexOfName(m));
        if (!plain || !row) {
            XLOGE(XLOG_MOD_MNS, "{}: {} stays merged; it no longer finds {}", __func__, xlogEscape(mnsU8(m)),
                xlogEscape(mnsU8(name)));
            continue;
        }
        row->mergeConfigurations.clear();
        removeFromDependents(m);
        refreshMacroRow(m);
        mnsSaveMacroToFile(*plain, m);
    }
}

void MnsMacroViewModel::removeRowEntry(int id) { removeRowEntryAt(id, 0); }

// Works on the entries and the macros behind them and leaves rows_ to the caller. Child macros are
// handled in the loop, inner folders by recursion.
void MnsMacroViewModel::removeRowEntryAt(int id, size_t depth)
{
    const auto entry = entries_.find(id);
    if (entry == entries_.end() || depth > rows_.size())
        return;
    const MnsMacroInfoPtr row = entry->second.info;
    if (!row->isFolder) {
        unifyDependents(row->name);
        mnsRemoveMacro(row->name);
        mnsClearStartupMacro(row->name);
    }
    // The copy is needed: leaveParentFolder takes children out of the entry's own list while this
    // loop runs.
    const std::vector<int> children = entry->second.children;
    for (int child : children) {
        const auto c = entries_.find(child);
        if (c == entries_.end())
            continue;
        const MnsMacroInfoPtr info = c->second.info;
        if (info->isFolder) {
            removeRowEntryAt(child, depth + 1);
            continue;
        }
        unifyDependents(info->name);
        dependents_.erase(info->name);
        removeFromDependents(info->name);
        mnsRemoveMacro(info->name);
        mnsClearStartupMacro(info->name);
        leaveParentFolder(*info);
        entries_.erase(child);
    }
    leaveParentFolder(*row);
    dependents_.erase(row->name);
    removeFromDependents(row->name);
    entries_.erase(id);
}

void MnsMacroViewModel::refreshPresenceFlags()
{
    // Both flags go to false first, so one that stays true still passes through false. An order
    // other than -1 marks a row as recent.
    setIsAnyMacroPresent(false);
    setAnyRecentNotify(false);
    bool macro = false;
    bool recent = false;
    for (const MnsMacroInfoPtr& r : rows_) {
        macro = macro || !r->isFolder;
        recent = recent || r->order != -1;
    }
    if (macro)
        setIsAnyMacroPresent(true);
    if (recent)
        setAnyRecentNotify(true);
}

void MnsMacroViewModel::removeMacroOrFolder(const QString& name)
{
    const int tab = tabIndex_;
    switchTab(0, false);
    const int i = indexOfName(name);
    if (i >= rowCount()) {
        XLOGW(XLOG_MOD_MNS, "{}: no macro or folder {}", __func__, xlogEscape(mnsU8(name)));
        if (tab != 0)
            switchTab(tab, true);
        return;
    }
    // Collected first, because removeRowEntry takes apart the links this walk follows.
    const std::vector<int> ids = subtreeIds(rows_[static_cast<size_t>(i)]->id);
    removeRowEntry(ids.front());
    const std::set<int> gone(ids.begin(), ids.end());
    for (int id : gone)
        entries_.erase(id); // also what a loop in the links kept
    // The subtree is one run of rows; removed run by run all the same.
    for (int last = rowCount() - 1; last >= 0;) {
        // From the bottom up, so the indexes still to be visited do not shift. With rows 2 to 4 of
        // 7 gone, last stops at 4, first walks to 2, and the search goes on at 1.
        if (!gone.count(rows_[static_cast<size_t>(last)]->id)) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && gone.count(rows_[static_cast<size_t>(first - 1)]->id))
            --first;
        beginRemoveRows(QModelIndex(), first, last);
        rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
        endRemoveRows();
        last = first - 1;
    }
    reindexRows();
    updateRowColors();
    refreshPresenceFlags();
    publishSnapshot();
    mnsSaveToMacroMetaData(nullptr);
    if (tab != 0)
        switchTab(tab, true);
}

// Takes out the row and its links but not the events file, which mnsConvertAndAddMacro has just
// written for the new macro of this name. Merged macros that use the name are not unified and go
// on using it.
bool MnsMacroViewModel::removeRowForReplace(const QString& name)
{
    const int i = indexOfName(name);
    const MnsMacroInfoPtr row = rowAt(i);
    if (!row || row->isFolder)
        return false;
    beginRemoveRows(QModelIndex(), i, i);
    rows_.erase(rows_.begin() + i);
    endRemoveRows();
    leaveParentFolder(*row);
    entries_.erase(row->id);
    removeFromDependents(row->name);
    reindexRows();
    updateRowColors();
    publishSnapshot();
    return true;
}
