/*
 * Keeps the events files, the row list, the start-up key, the schedules and the saved metadata in
 * step when a macro is renamed, removed, played or changed by another instance. A row is found
 * through the current list, changed in place, and then saved by way of the plain tab order. The
 * reload path builds a second list, puts it in place of the old one under the globals' mutex and
 * falls back to the old one if filling fails. That mutex is held only for short reads and swaps,
 * not while files are read or windows are built.
 */
#include "mns/MnsMacroOps.h"

#include "conf/Conf.h"
#include "mns/MnsFace.h"
#include "mns/MnsGlobals.h"
#include "mns/MnsMacroViewModel.h"
#include "mns/MnsQtText.h"
#include "mns/MnsSchedule.h"
#include "mns/MnsStore.h"
#include "xpl/Xerr.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <QCoreApplication>
#include <QVariant>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool nameTaken(const MnsMacroViewModel& list, const QString& name)
{
    // indexOfName answers the row count for an unknown name, so any smaller index means taken.
    // Folder rows count as well.
    return list.indexOfName(name) < list.rowCount();
}

void setStartupMacro(const std::string& name)
{
    confSetString("kbo.startup_macro", name);
    confCommit();
}

} // namespace

int mnsRenameMacro(const QString& newName, int index)
{
    const std::shared_ptr<MnsMacroViewModel> list = mnsMacroList();
    const MnsMacroInfoPtr row = list ? list->rowAt(index) : nullptr;
    if (!row) {
        XLOGE(XLOG_MOD_MNS, "{}: no row {}", __func__, index);
        return XERR_INVAL;
    }
    const QString oldName = row->name;
    // The events first: a row renamed over a file left behind would play
    // nothing and leave the recording under the old name.
    const fs::path from = mnsMacroFilePath(oldName, __func__);
    const fs::path to = mnsMacroFilePath(newName, __func__);
    std::error_code ec;
    if (to.empty())
        return XERR_INVAL;
    // An old name without a path or a file skips the move, and the rename goes on with the row
    // alone.
    if (!from.empty() && fs::exists(from, ec)) {
        fs::rename(from, to, ec);
        if (ec) {
            XLOGE(XLOG_MOD_MNS, "Unable to rename file err: {}", ec.value());
            return XERR_IO;
        }
    }
    // Changed only after the move has succeeded, so a failed move leaves the key on the old name.
    if (confGetString("kbo.startup_macro") == mnsU8(oldName))
        setStartupMacro(mnsU8(newName));
    // The new name must be in the row first: refreshMacroRow looks the row up by it and then
    // publishes the snapshot for other threads.
    row->name = newName;
    list->refreshMacroRow(newName);
    mnsRenameScheduleMacros(oldName, newName); // the schedules follow the name
    XLOGI(XLOG_MOD_MNS, "{}: {} is now {}", __func__, xlogEscape(mnsU8(oldName)), xlogEscape(mnsU8(newName)));
    mnsSaveMetaDataAndRefreshTab();
    return 0;
}

void mnsRemoveMacro(const QString& name)
{
    const fs::path path = mnsMacroFilePath(name, __func__);
    std::error_code ec;
    if (!path.empty())
        fs::remove(path, ec); // a missing file is no error, nor is any other failure
    mnsRemoveScheduleMacrosOf(name);
}

void mnsClearStartupMacro(const QString& name)
{
    // The comparison keeps the removal of one macro from clearing the start-up choice of another.
    if (confGetString("kbo.startup_macro") == mnsU8(name))
        setStartupMacro("");
}

QString mnsTranslateMacroWord(const QString& name)
{
    static const QString word = QString::fromLatin1(MNS_NEW_MACRO_BASE_NAME);
    if (!name.startsWith(word))
        return name;
    // The rest of the name stays as it is: "Macro (3)" becomes the translated word followed by "
    // (3)".
    return QCoreApplication::translate("QObject", MNS_NEW_MACRO_BASE_NAME) + name.mid(word.size());
}

QString mnsGetUniqueMacroName(const QString& baseName)
{
    const std::shared_ptr<MnsMacroViewModel> list = mnsMacroList();
    // Without a list no name counts as taken, so the first candidate is returned.
    const auto taken = [&](const QString& name) { return list && nameTaken(*list, name); };
    if (baseName == QLatin1String(MNS_NEW_FOLDER_BASE_NAME) && !taken(baseName))
        return baseName;
    if (baseName == QLatin1String(MNS_NEW_MACRO_BASE_NAME)) {
        MnsMacroScheduleGlobals& g = mnsGlobals();
        int n = 0;
        {
            std::lock_guard lock(g.mutex);
            n = g.nextMacroId;
        }
        // The test runs on the translated candidate, since that is the name the row will bear. The
        // number found is not stored back: with nextMacroId 3 and the numbers 3 and 4 taken, the
        // result has 5 and nextMacroId becomes 4. The next call then passes over 4 and 5 by
        // itself.
        QString candidate;
        for (;; ++n) {
            candidate = mnsTranslateMacroWord(QStringLiteral("%1 (%2)").arg(baseName).arg(n));
            if (!taken(candidate))
                break;
        }
        std::lock_guard lock(g.mutex);
        ++g.nextMacroId;
        return candidate;
    }
    for (int k = 1;; ++k) {
        const QString candidate = QStringLiteral("%1 (%2)").arg(baseName).arg(k);
        if (!taken(candidate))
            return candidate;
    }
}

void mnsTouchMacroRecency(MnsMacroInfo& macro)
{
    const std::shared_ptr<MnsMacroViewModel> list = mnsMacroList();
    if (!list)
        return;
    for (const MnsMacroInfoPtr& row : list->rows()) {
        if (row.get() == &macro || row->order == -1)
            continue;
        // An unranked macro pushes every ranked row down, and rank 50 drops to -1. A ranked one
        // only closes its own gap: when rank 3 is played, ranks 1 and 2 become 2 and 3, and rank 4
        // stays.
        if (macro.order == -1)
            row->order = row->order >= MNS_MAX_RECENT_RANK ? -1 : row->order + 1;
        else if (row->order < macro.order)
            ++row->order;
    }
    macro.order = 1;
}

void mnsSaveMetaDataAndRefreshTab()
{
    const std::shared_ptr<MnsMacroViewModel> list = mnsMacroList();
    if (!list)
        return;
    const int tab = list->tabIndex();
    // The save is asked for while the rows stand in tab 0's order with their own visibility. No
    // view update is requested for this passing state; the switch back makes one.
    list->switchTab(0, false);
    mnsSaveToMacroMetaData(nullptr);
    if (tab != 0)
        list->switchTab(tab, true);
}

std::unique_ptr<MnsMacro> mnsUnifyMergedMacro(const QString& name)
{
    const std::shared_ptr<MnsMacroViewModel> list = mnsMacroList();
    const MnsMacroInfoPtr row = list ? list->rowAt(list->indexOfName(name)) : nullptr;
    if (!row) {
        XLOGE(XLOG_MOD_MNS, "{}: no macro {}", __func__, xlogEscape(mnsU8(name)));
        return nullptr;
    }
    auto macro = std::make_unique<MnsMacro>();
    int offset = 0;
    // Laid out from time 0 at normal speed. The end offset is not needed afterwards.
    if (!list->flattenMacroEvents(name, offset, 1.0, macro->events)) {
        XLOGE(XLOG_MOD_MNS, "{}: {} plays more than {} events; not unified", __func__,
            xlogEscape(mnsU8(name)), MNS_MAX_LAID_OUT_EVENTS);
        return nullptr;
    }
    macro->info = *row;
    // Clearing the copy's list leaves the row's own steps untouched, and an empty list is what
    // makes the result a plain macro.
    macro->info.mergeConfigurations.clear();
    return macro;
}

// ---- another instance's change --------------------------------------------------------------

void mnsOnMetaDataModified(const MnsMacroInfo* played)
{
    XLOGI(XLOG_MOD_MNS, "{}", __func__);
    MnsMacroScheduleGlobals& g = mnsGlobals();
    {
        std::lock_guard lock(g.mutex);
        // Set before the state is tested, so the request is remembered when the function returns
        // early during playback.
        g.isMetadataReloadPending = true;
        // The list stays as it is while a macro plays; the playback comes back
        // here when it ends.
        if (g.macroState == MNS_MACRO_PLAYING || g.macroState == MNS_MACRO_PLAYING_PAUSED) {
            XLOGI(XLOG_MOD_MNS, "{} returned", __func__);
            return;
        }
    }
    // A start-up key the other instance changed is seen from here on.
    confReload();
    // The queued call runs later, when the caller's object may be gone, so it gets its own copy.
    std::shared_ptr<MnsMacroInfo> copy = played ? std::make_shared<MnsMacroInfo>(*played) : nullptr;
    mnsQueueOnGui([copy] { mnsReloadMacroMetadataAndWindow(copy); });
}

void mnsReloadMacroMetadataAndWindow(std::shared_ptr<MnsMacroInfo> played)
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::shared_ptr<MnsMacroViewModel> backup;
    QObject* root = nullptr;
    {
        std::lock_guard lock(g.mutex);
        // A stop of a recording applies a pending reload at once; the queued
        // call then finds nothing left to do.
        if (!g.isMetadataReloadPending)
            return;
        backup = g.macroViewModel;
        root = g.rootWindow;
    }
    XLOGI(XLOG_MOD_MNS, "Repopulating of macro metadata from file started, currentMacroCount: {}",
        backup ? backup->rowCount() : 0);
    // Has to be read before the window is destroyed, as it decides whether one is opened again at
    // the end.
    const bool windowOpen = root && root->property("pMacroManagerWindow").value<QObject*>() != nullptr;
    mnsRootDestroyMacroManagerWindow();
    auto fresh = std::make_shared<MnsMacroViewModel>();
    {
        std::lock_guard lock(g.mutex);
        // Installed before it is filled, so code that asks for the current list during populate
        // gets the new one.
        g.macroViewModel = fresh;
    }
    std::shared_ptr<MnsMacroViewModel> current = fresh;
    if (!fresh->populate()) {
        XLOGE(XLOG_MOD_MNS, "Repopulating from model backup, backupMacroCount: {}",
            backup ? backup->rowCount() : 0);
        // The old list returns as it was; it is null if there was none, which the later steps test
        // for.
        current = backup;
    }
    {
        std::lock_guard lock(g.mutex);
        g.macroViewModel = current;
        // The window of the replaced list goes later: keep its model until
        // the next reload.
        g.retiredViewModel = current == fresh ? backup : fresh;
        g.isMetadataReloadPending = false;
    }
    g.condition.notify_all();
    if (MnsFace* face = mnsFace())
        face->macroListChanged(current);
    // Works on the list installed above, because mnsTouchMacroRecency fetches the current list
    // itself. A played macro that the new list lacks gives a null row and is passed over, but the
    // save still happens.
    if (played && current) {
        // The played macro's row of the new list becomes the most recent.
        if (const MnsMacroInfoPtr row = current->rowAt(current->indexOfName(played->name)))
            mnsTouchMacroRecency(*row);
        mnsSaveMetaDataAndRefreshTab();
    }
    if (windowOpen)
        mnsRootOpenMacroManagerWindow();
    XLOGI(XLOG_MOD_MNS, "Repopulating of macro metadata from file finished, currentMacroCount: {}",
        current ? current->rowCount() : 0);
}
