/*
 * Brings macro files chosen by the user into the macro list in two stages. First a worker thread
 * converts each file as a test and sorts it, by its name, against the list's snapshot; the result
 * goes back to the GUI thread, where it can fill the three list models. Then the checked entries
 * of the rename and valid models are converted again, saved under their final names and inserted
 * as rows. A counter of started imports lets only the latest one deliver its result.
 */
#include "mns/MnsImport.h"

#include "mns/MnsConvert.h"
#include "mns/MnsGlobals.h"
#include "mns/MnsMacroOps.h"
#include "mns/MnsMacroViewModel.h"
#include "mns/MnsQtText.h"
#include "mns/MnsStore.h"
#include "utl/UtlMisc.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <QFileInfo>
#include <QPointer>

#include <atomic>
#include <thread>

namespace {

constexpr const char* kForbiddenNameChars = "<>\\/|?*:\"";

// The whole name is compared, without regard to case: "metadata" is refused because the list's own
// "MetaData.json" bears that name, while "metadata2" passes.
bool importNameIsReserved(const QString& name)
{
    if (name.compare("Metadata", Qt::CaseInsensitive) == 0)
        return true;
    for (const std::string& reserved : utlGetReservedFileNames())
        if (name.compare(QString::fromStdString(reserved), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool importNameHasForbiddenChar(const QString& name)
{
    for (const char* c = kForbiddenNameChars; *c; ++c)
        if (name.contains(QLatin1Char(*c)))
            return true;
    return false;
}

// A name no row of the snapshot bears: "<base> (k)" from 1.
QString importUniqueName(const MnsMacroSnapshot& rows, const QString& base)
{
    // With "Jump (1)" already in the list, "Jump" gives "Jump (2)". Only the list's rows are
    // looked at, not the other files of the same import.
    for (int k = 1;; ++k) {
        const QString candidate = QStringLiteral("%1 (%2)").arg(base).arg(k);
        if (!rows.find(candidate))
            return candidate;
    }
}

// Each start of an import; the worker of an older one hands back nothing.
std::atomic<uint64_t> importGeneration { 0 };

} // namespace

// ---- the list model ----------------------------------------------------------------------------

int MnsImportMacroViewModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QHash<int, QByteArray> MnsImportMacroViewModel::roleNames() const
{
    return { { Name, "name" }, { FilePath, "filePath" }, { IsChecked, "isChecked" }, { IsRename, "isRename" },
        { NewName, "newName" } };
}

QVariant MnsImportMacroViewModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const MnsImportMacroEntry& e = entries_[static_cast<size_t>(index.row())];
    switch (role) {
    case Name:
        return e.name;
    case FilePath:
        return e.filePath;
    case IsChecked:
        return e.isChecked;
    case IsRename:
        return e.isRename;
    case NewName:
        return e.newName;
    default:
        return {};
    }
}

bool MnsImportMacroViewModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return false;
    MnsImportMacroEntry& e = entries_[static_cast<size_t>(index.row())];
    switch (role) {
    case Name:
        e.name = value.toString();
        break;
    case FilePath:
        e.filePath = value.toString();
        break;
    case IsChecked:
        e.isChecked = value.toBool();
        break;
    case IsRename:
        e.isRename = value.toBool();
        break;
    case NewName:
        e.newName = value.toString();
        break;
    default:
        break;
    }
    emit dataChanged(index, index, { role });
    return true;
}

void MnsImportMacroViewModel::append(MnsImportMacroEntry entry)
{
    const int at = rowCount();
    beginInsertRows(QModelIndex(), at, at);
    entries_.push_back(std::move(entry));
    endInsertRows();
}

void MnsImportMacroViewModel::clear()
{
    beginResetModel();
    entries_.clear();
    endResetModel();
}

// ---- names -----------------------------------------------------------------------------------------

int mnsMacroNameCode(const MnsMacroSnapshot& rows, const QString& name, int index)
{
    // Codes: 0 usable, 1 empty, 10 reserved, 4 a forbidden character (15 when the row at index is
    // a folder), 2 taken by a macro, 13 taken by a folder. index is the row being renamed, which
    // may keep its own name in another case; -1 compares with every row.
    if (name.isEmpty())
        return 1;
    if (importNameIsReserved(name))
        return 10;
    const bool forRow = index >= 0 && index < static_cast<int>(rows.rows.size());
    if (importNameHasForbiddenChar(name))
        return forRow && rows.rows[static_cast<size_t>(index)].isFolder ? 15 : 4;
    for (size_t i = 0; i < rows.rows.size(); ++i)
        if (static_cast<int>(i) != index && rows.rows[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return rows.rows[i].isFolder ? 13 : 2;
    return 0;
}

int mnsValidateImportMacroName(const MnsImportModels& models, const QString& typed)
{
    const QString name = typed.trimmed();
    if (name.isEmpty())
        return 1;
    if (importNameHasForbiddenChar(name))
        return 4;
    if (importNameIsReserved(name))
        return 10;
    // The typed name is expected to be in a checked entry already, so the first match is that
    // entry and only a second one is a clash. The count runs on through both models and the list:
    // one entry "Jump" and a row "jump" make 2.
    int count = 0;
    auto same = [&](const QString& other) { return other.compare(name, Qt::CaseInsensitive) == 0; };
    for (const MnsImportMacroEntry& e : models.rename->entries())
        if (e.isChecked && same(e.isRename ? e.newName : e.name) && ++count > 1)
            return 2;
    for (const MnsImportMacroEntry& e : models.valid->entries())
        if (e.isChecked && same(e.name) && ++count > 1)
            return 2;
    if (const std::shared_ptr<MnsMacroViewModel> list = mnsMacroList())
        for (const MnsMacroInfoPtr& row : list->rows())
            if (same(row->name) && ++count > 1)
                return row->isFolder ? 13 : 2;
    return 0;
}

int mnsSelectedImportMacroCount(const MnsImportModels& models)
{
    int n = 0;
    for (const MnsImportMacroEntry& e : models.rename->entries())
        n += e.isChecked ? 1 : 0;
    for (const MnsImportMacroEntry& e : models.valid->entries())
        n += e.isChecked ? 1 : 0;
    return n;
}

// ---- sorting ------------------------------------------------------------------------------------------

MnsImportSorted mnsSortImportFiles(const QList<QUrl>& files)
{
    MnsImportSorted out;
    const std::shared_ptr<MnsMacroViewModel> list = mnsMacroList();
    // This runs on the import's worker thread, so it reads the snapshot and not the live rows.
    // Without a list every name counts as unused.
    const std::shared_ptr<const MnsMacroSnapshot> rows
        = list ? list->snapshot() : std::make_shared<const MnsMacroSnapshot>();
    for (const QUrl& url : files) {
        const QString path = url.toLocalFile();
        const QString base = QFileInfo(path).completeBaseName();
        // The converted macro is thrown away; only whether the file converts matters here.
        if (!mnsConvertAllMacroFileVersions(mnsU8(path))) {
            out.invalid.push_back({ base, path, true, false, {} });
            continue;
        }
        // A name taken by a macro goes to the rename list with a free name proposed, such as "Jump
        // (1)" for "Jump". The other codes, a folder's name among them, put the file in no list
        // and are only logged.
        const int code = mnsMacroNameCode(*rows, base, -1);
        if (code == 0)
            out.valid.push_back({ base, path, true, false, {} });
        else if (code == 2)
            out.rename.push_back({ base, path, true, false, importUniqueName(*rows, base) });
        else
            XLOGI(XLOG_MOD_MNS, "{}: {} left out (name code {})", __func__, xlogEscape(mnsU8(base)), code);
    }
    return out;
}

// Appends to what the models already hold; nothing is cleared here.
void mnsFillImportModels(const MnsImportModels& models, MnsImportSorted sorted)
{
    for (MnsImportMacroEntry& e : sorted.rename)
        models.rename->append(std::move(e));
    for (MnsImportMacroEntry& e : sorted.valid)
        models.valid->append(std::move(e));
    for (MnsImportMacroEntry& e : sorted.invalid)
        models.invalid->append(std::move(e));
}

void mnsStartMacroImport(QObject* owner, const QList<QUrl>& files, std::function<void(MnsImportSorted)> done)
{
    // Taken at the start and compared again on the GUI thread, so a slow older import cannot
    // deliver over a newer one. The owner is checked there too, as it may be gone by then.
    const uint64_t generation = ++importGeneration;
    QPointer<QObject> alive(owner);
    std::thread([files, generation, alive, done = std::move(done)] {
        auto sorted = std::make_shared<MnsImportSorted>(mnsSortImportFiles(files));
        mnsQueueOnGui([sorted, generation, alive, done] {
            if (!alive || generation != importGeneration)
                return;
            // done runs first, so that what it hands over is in place when the window is called.
            done(std::move(*sorted));
            mnsRootImportMacros();
        });
    }).detach();
}

// ---- adding ---------------------------------------------------------------------------------------------

bool mnsConvertAndAddMacro(const QString& path, const QString& name, bool isNewMacro)
{
    const std::shared_ptr<MnsMacroViewModel> list = mnsMacroList();
    if (!list)
        return false;
    std::unique_ptr<MnsMacro> macro = mnsConvertAllMacroFileVersions(mnsU8(path));
    if (!macro)
        return false;
    // Checked before the save below, since the name decides which file is written.
    if (!mnsIsSafeMacroFileName(name)) {
        XLOGE(XLOG_MOD_MNS, "{}: {} names no file of the macro folder", __func__, xlogEscape(mnsU8(name)));
        return false;
    }
    const MnsMacroInfoPtr existing = list->rowAt(list->indexOfName(name));
    // A new macro never takes a name in use, and only a macro is replaced:
    // its events file would be overwritten under another row.
    if (existing && (isNewMacro || existing->isFolder)) {
        XLOGE(XLOG_MOD_MNS, "{}: {} is taken; not imported", __func__, xlogEscape(mnsU8(name)));
        return false;
    }
    mnsSaveMacroToFile(*macro, name);
    if (existing)
        list->removeRowForReplace(name);
    // The info comes out of the imported file, so the fields that tie a row to a particular list
    // are reset: no id, top level, not recent, and not played at start.
    auto row = std::make_shared<MnsMacroInfo>(macro->info);
    row->isNew = true;
    row->name = name;
    row->id = -1;
    row->isFolder = false;
    row->parentFolder = -1;
    row->nestingLevel = 0;
    row->isVisible = true;
    row->order = -1;
    row->isPlayOnStart = false;
    list->insertMacroRow(row, -1);
    return true;
}

int mnsImportMacros(const MnsImportModels& models)
{
    // The new rows join the all-macros order, not the recent tab's sort.
    const std::shared_ptr<MnsMacroViewModel> list = mnsMacroList();
    const int tab = list ? list->tabIndex() : 0;
    if (list)
        list->switchTab(0, false);
    int added = 0;
    // A renamed entry must find its name free; one that keeps its name replaces the macro that
    // bears it.
    for (const MnsImportMacroEntry& e : models.rename->entries())
        if (e.isChecked && mnsConvertAndAddMacro(e.filePath, e.isRename ? e.newName : e.name, e.isRename))
            ++added;
    // These names were free when the files were sorted but are checked again: of two files called
    // "Jump" from different folders, the first is added and the second refused.
    for (const MnsImportMacroEntry& e : models.valid->entries())
        if (e.isChecked && mnsConvertAndAddMacro(e.filePath, e.name, true))
            ++added;
    mnsSaveToMacroMetaData(nullptr);
    if (list && tab != 0)
        list->switchTab(tab, true);
    // No macro added takes the second branch, with a count of 0.
    if (added == 1)
        mnsRootShowMacroImportSuccessToast(11, 1);
    else
        mnsRootShowMacroImportSuccessToast(7, added);
    return added;
}
