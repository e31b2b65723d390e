/*
 * Moves macros between memory and the JSON files of the macro folder: one metadata document for
 * the list, the folder tree and the tab, and one events document a macro. Reads go through
 * mnsReadFileWhole and are checked before a caller gets a result; writes go through saveWhole. A
 * metadata load notes in the shared globals whether the document was unreadable, and the next
 * mnsWriteMacroMetaData uses that note to move it aside first. A full save is built from the list
 * model, so it needs one. For playback, merged macros are expanded into a cache of plain macros'
 * events, which are then copied onto one timeline.
 */
#include "mns/MnsStore.h"

#include "cld/CldStats.h"
#include "csm/Csm.h"
#include "ipc/Ipc.h"
#include "mns/MnsFile.h"
#include "mns/MnsGlobals.h"
#include "mns/MnsJson.h"
#include "mns/MnsMacroViewModel.h"
#include "mns/MnsQtText.h"
#include "prpc/PlrRpc.h"
#include "utl/UtlDirs.h"
#include "utl/UtlNames.h"
#include "xpl/Xerr.h"
#include "xpl/Xfile.h"
#include "xpl/XfileRead.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <QCoreApplication>
#include <QFile>

#include <cmath>
#include <map>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The key checks of the metadata reader log under its public name.
#define MNS_LOAD_WHERE (XjsonWhere { XLOG_MOD_MNS, "mnsLoadMacroMetadata", __LINE__, __FILE__ })

fs::path metadataPath() { return mnsMacroFolder() / MNS_METADATA_FILE; }

// The macro folder, made when missing; private to the user, since its files
// hold every recorded key and typed text.
bool ensureFolder()
{
    const fs::path folder = mnsMacroFolder();
    std::error_code ec;
    // A folder that already stands is no error here, so ec is set only when the folder could not
    // be made.
    fs::create_directories(folder, ec);
    if (ec) {
        XLOGE(XLOG_MOD_MNS, "Unable to create directory {}", folder.string());
        return false;
    }
    // The mode is set on every call, so a folder that existed with wider rights is narrowed to its
    // owner as well.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    return true;
}

// Replaces path with bytes as a whole (a reader never sees half a file),
// readable by the user only.
bool saveWhole(const fs::path& path, const QByteArray& bytes, const char* caller)
{
    XfileAtomicOptions options;
    options.mode = 0600;
    options.followLink = true;
    XfileAtomic file;
    if (const int err = file.open(path.string(), options); err != 0)
        XLOGE(XLOG_MOD_MNS, "Failed in file open : {}", xerrToString(err));
    file.write(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    // Success is decided by the commit, which puts the new content in path's place; caller serves
    // only the log line.
    if (file.commit() != 0) {
        XLOGW(XLOG_MOD_MNS, "{}: Failed to commit changes to file", caller);
        return false;
    }
    return true;
}

// The whole file, or false when it does not exist or cannot be read (logged).
bool readWhole(const fs::path& path, QByteArray& out)
{
    // Missing and unreadable give the same false, so a caller that must tell them apart has to
    // look for the file itself, as mnsReadMacroMetadata does.
    return mnsReadFileWhole(path, out, "mnsReadFileWhole") == 0;
}

// Reads one element of "Organization" into row. The chain stops at the first field that fails, so
// row may be half filled on false and must then be dropped. Only "Order" is optional.
bool checkOrganizationRow(const boost::json::object& o, MnsMacroInfo& row)
{
    using namespace mnsjson;
    return readString(o, "Name", row.name, MNS_LOAD_WHERE)
        && readBool(o, "IsFolder", row.isFolder, MNS_LOAD_WHERE) && readInt(o, "ID", row.id, MNS_LOAD_WHERE)
        && readInt(o, "ParentFolder", row.parentFolder, MNS_LOAD_WHERE)
        && readBool(o, "IsOpen", row.folderOpen, MNS_LOAD_WHERE)
        && readBool(o, "IsVisible", row.isVisible, MNS_LOAD_WHERE)
        && readInt(o, "Order", row.order, MNS_LOAD_WHERE, XjsonNeed::Optional);
}

} // namespace

bool mnsEnsureMacroFolder() { return ensureFolder(); }

// out is assigned only after a complete read, so it keeps its content on any error. A missing file
// returns without an error line, since that is the normal state before the first save.
int mnsReadFileWhole(const fs::path& path, QByteArray& out, const char* caller)
{
    std::string text;
    std::string why;
    const int rc = xfileReadRegular(path.string(), &text, MNS_MAX_FILE_BYTES, &why);
    if (rc == XERR_NOENT)
        return rc;
    if (rc != 0) {
        XLOGE(XLOG_MOD_MNS, "{}: {} not read: {}", caller, xlogEscape(path.string()), why);
        return rc;
    }
    out = QByteArray::fromStdString(text);
    return 0;
}

bool mnsSaveFileWhole(const fs::path& path, const QByteArray& bytes, const char* caller)
{
    return saveWhole(path, bytes, caller);
}

fs::path mnsMacroFolder() { return utlDataDir() / "Engine" / "UserData" / "DoduzOvozoz" / "UserScripts"; }

// Works on the name's UTF-16 units, so letters of any script pass while path separators and
// control characters do not. The reserved names matter because ".json" is appended later: a macro
// "metadata" would get "metadata.json", which is the metadata file itself where letter case does
// not count. "Daily_scheduleMacro" is refused, "scheduleMacro" without the underscore is not.
bool mnsIsSafeMacroFileName(const QString& name)
{
    if (name.isEmpty() || name == "." || name == "..")
        return false;
    for (const QChar c : name)
        if (c == '/' || c == '\\' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    // The folder's own files are named like events files.
    return name.compare("MetaData", Qt::CaseInsensitive) != 0
        && name.compare("MacroLogs", Qt::CaseInsensitive) != 0
        && !name.endsWith("_scheduleMacro", Qt::CaseInsensitive);
}

// With separators refused, the appended name cannot lead out of the macro folder. An empty path is
// the only sign of a refusal, so callers test it before they touch the disk.
fs::path mnsMacroFilePath(const QString& name, const char* caller)
{
    if (!mnsIsSafeMacroFileName(name)) {
        XLOGE(XLOG_MOD_MNS, "{}: macro name {} names no file of the macro folder; not used", caller,
            xlogEscape(mnsU8(name)));
        return {};
    }
    return mnsMacroFolder() / (mnsU8(name) + ".json");
}

// ---- "MetaData.json" --------------------------------------------------------------------

int mnsParseMacroMetadata(const QByteArray& bytes, MnsMetadata& out)
{
    using namespace mnsjson;
    // Starts from the struct's defaults, so nothing of an earlier parse stays behind: nextMacroId
    // 1, tabIndex 0 and no rows.
    out = {};
    // Text that does not parse, or a root that is not an object, fails at "Macros".
    boost::json::value doc;
    mnsFileParse(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), doc);
    const boost::json::object& root = asObject(doc);
    const boost::json::array* macros = nullptr;
    // Of these three only "Macros" must be present. The pointer macros leads into doc, so doc has
    // to live until the loop below is done.
    if (!readInt(root, "NextMacroId", out.nextMacroId, MNS_LOAD_WHERE, XjsonNeed::Optional)
        || !readArray(root, "Macros", macros, MNS_LOAD_WHERE)
        || !readInt(root, "TabIndex", out.tabIndex, MNS_LOAD_WHERE, XjsonNeed::Optional))
        return -1;
    // One record that does not convert fails the whole document. Skipping it instead would let the
    // next save write a list without that macro.
    for (const boost::json::value& v : *macros) {
        std::unique_ptr<MnsMacroInfo> info = mnsConvertJsonObjToMacroInfo(asObject(v));
        if (!info)
            return -1;
        out.macros.push_back(std::move(info));
    }
    const boost::json::value& organization = member(root, "Organization");
    if (organization.is_null()) {
        // No organisation: a flat list of the macros, ordered by creation time
        // by the list (sortRowsByCreationTime).
        for (size_t i = 0; i < out.macros.size(); ++i) {
            // Ids are the positions in "Macros", so three macros get 0, 1 and 2 and no two rows
            // can share one. The fields not set here keep their defaults.
            auto row = std::make_shared<MnsMacroInfo>();
            row->name = out.macros[i]->name;
            row->id = static_cast<int>(i);
            row->creationTime = out.macros[i]->creationTime;
            out.rows.push_back(std::move(row));
        }
        out.rebuilt = true;
        return 0;
    }
    std::set<int> ids;
    for (const boost::json::value& v : asArray(organization)) { // not an array: no rows
        auto row = std::make_shared<MnsMacroInfo>();
        if (!checkOrganizationRow(asObject(v), *row))
            return -1;
        // The list is indexed by id: two rows of one id would share an entry.
        if (!ids.insert(row->id).second) {
            XLOGE(XLOG_MOD_MNS, "mnsLoadMacroMetadata: ID {} is given to two rows", row->id);
            return -1;
        }
        out.rows.push_back(std::move(row));
    }
    return 0;
}

int mnsReadMacroMetadata(MnsMetadata& out)
{
    const fs::path path = metadataPath();
    QByteArray bytes;
    std::error_code ec;
    if (!readWhole(path, bytes)) {
        // Only a file that exists but could not be read sets the flag; a missing one clears it, so
        // the first save has nothing to move aside.
        if (!fs::exists(path, ec)) {
            // The first start: no macro was saved yet.
            XLOGI(XLOG_MOD_MNS, "{}: no {} yet", "mnsLoadMacroMetadata", MNS_METADATA_FILE);
            mnsGlobals().isMetadataUnreadable = false;
            return -1;
        }
        XLOGE(XLOG_MOD_MNS, "{} Error in opening macro metadata for reading", "mnsLoadMacroMetadata");
        mnsGlobals().isMetadataUnreadable = true;
        return -1;
    }
    if (mnsParseMacroMetadata(bytes, out) != 0) {
        XLOGE(XLOG_MOD_MNS, "{} Error in parsing macro metadata", "mnsLoadMacroMetadata");
        mnsGlobals().isMetadataUnreadable = true;
        // A failed parse may have filled part of out, so it is emptied to keep -1 meaning "nothing
        // loaded".
        out = {};
        return -1;
    }
    mnsGlobals().isMetadataUnreadable = false;
    return 0;
}

// error is written on both paths and must not be null, while model and rebuilt may be. With fill
// false only the name counter and the tab index are taken over and the model's rows stay as they
// are. The returned records and the inserted rows are different objects, so a change to one does
// not show in the other.
std::vector<MnsMacroInfoPtr> mnsLoadMacroMetadata(
    MnsMacroViewModel* model, bool fill, int* error, bool* rebuilt)
{
    XLOGI(XLOG_MOD_MNS, "{}", __func__);
    MnsMetadata md;
    // All or nothing: a file that fails half-way changes nothing.
    if (mnsReadMacroMetadata(md) != 0) {
        *error = -1;
        return {};
    }
    {
        // The lock covers the counter alone and ends with this block, so the model is filled
        // without the macro mutex.
        MnsMacroScheduleGlobals& g = mnsGlobals();
        std::lock_guard lock(g.mutex);
        g.nextMacroId = md.nextMacroId;
    }
    if (model) {
        model->setTabIndex(md.tabIndex);
        if (fill) {
            for (const MnsMacroInfoPtr& row : md.rows)
                model->insertMacroRow(row, -1);
            if (md.rebuilt)
                model->sortRowsByCreationTime();
            // The tree is built once all rows are in, because the file does not promise that a
            // folder comes before the rows that name it as parent.
            model->buildFolderTree();
        }
    }
    if (rebuilt)
        *rebuilt = md.rebuilt;
    XLOGI(XLOG_MOD_MNS, "{} Successfully returning macros loaded from macro metadata, macroCount: {}",
        __func__, md.macros.size());
    *error = 0;
    return md.macros;
}

boost::json::array mnsOrganizationToJson(const MnsMacroViewModel& model)
{
    // The all-macros tab's order, also while the recent tab's sort stands.
    // A search shows open and visible flags for display only: keep those the
    // file has.
    struct Shown {
        bool open = false;
        bool visible = true;
    };
    std::map<int, Shown> stored;
    const std::vector<MnsMacroViewModel::OrganisedRow> rows = model.organisedRows();
    // Only a search on tab 0 takes the flags from the file. Otherwise "IsOpen" comes from the row
    // and "IsVisible" from organisedRows.
    const bool keepStored = model.isSearchMode() && model.tabIndex() == 0;
    QByteArray bytes;
    boost::json::value file;
    // When any of these steps fails, stored stays empty and the rows are written with Shown's
    // defaults, closed and visible.
    if (keepStored && readWhole(metadataPath(), bytes) && mnsFileParse(bytes.toStdString(), file) == 0
        && file.is_object()) {
        const boost::json::value* organization = file.get_object().if_contains("Organization");
        if (organization && organization->is_array()) {
            for (const boost::json::value& v : organization->get_array()) {
                const boost::json::object& o = mnsjson::asObject(v);
                // If an ID stands twice in the file, the later entry's flags win.
                stored[mnsjson::asInt(mnsjson::member(o, "ID"))]
                    = { mnsjson::asBool(mnsjson::member(o, "IsOpen")),
                          mnsjson::asBool(mnsjson::member(o, "IsVisible")) };
            }
        }
    }
    boost::json::array out;
    for (const auto& [row, shown] : rows) {
        bool open = row->folderOpen;
        bool visible = shown;
        if (keepStored) {
            const auto it = stored.find(row->id);
            // A row the file does not have yet is written closed and visible. A row with ID 7 that
            // the file has as open and hidden stays open and hidden, whatever the search shows at
            // the moment.
            const Shown kept = it == stored.end() ? Shown {} : it->second;
            open = kept.open;
            visible = kept.visible;
        }
        out.emplace_back(boost::json::object { { "Name", mnsU8(row->name) }, { "ID", row->id },
            { "IsFolder", row->isFolder }, { "ParentFolder", row->parentFolder }, { "IsOpen", open },
            { "IsVisible", visible }, { "Order", row->order } });
    }
    return out;
}

boost::json::object mnsMetadataToJson(const MnsMacroViewModel& model, const MnsMacroInfo* newMacro)
{
    boost::json::array macros;
    for (const auto& [row, shown] : model.organisedRows()) {
        // Folders get no record in "Macros"; they appear in "Organization" only. A row with the
        // new macro's name in any letter case is skipped, so saving a new "Farm" over an existing
        // "farm" leaves one record, the one appended after the loop.
        if (row->isFolder || (newMacro && row->name.compare(newMacro->name, Qt::CaseInsensitive) == 0))
            continue;
        macros.emplace_back(row->record());
    }
    if (newMacro)
        macros.emplace_back(newMacro->record());
    int nextMacroId = 1;
    {
        // The counter is copied in a block of its own, so the mutex is free again before
        // mnsOrganizationToJson may read the file.
        MnsMacroScheduleGlobals& g = mnsGlobals();
        std::lock_guard lock(g.mutex);
        nextMacroId = g.nextMacroId;
    }
    return { { "MacroSchemaVersion", 3 }, { "Macros", std::move(macros) },
        { "Organization", mnsOrganizationToJson(model) }, { "NextMacroId", nextMacroId },
        { "TabIndex", model.tabIndex() } };
}

void mnsSaveToMacroMetaData(MnsMacroInfoPtr newMacro)
{
    XLOGI(XLOG_MOD_MNS, "{}", __func__);
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        XLOGE(XLOG_MOD_MNS, "{}: no application to save on; not saved", __func__);
        return;
    }
    // The queued call runs on a later pass of the application's event loop, even when the caller
    // is on that thread already, so the file gets the model's state of that moment. The lambda
    // shares ownership of newMacro and keeps the record alive until then; a null one saves the
    // model's rows alone.
    QMetaObject::invokeMethod(
        app, [newMacro = std::move(newMacro)] { mnsWriteMacroMetaData(newMacro.get()); },
        Qt::QueuedConnection);
}

void mnsWriteMacroMetaData(const MnsMacroInfo* newMacro)
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    const std::shared_ptr<MnsMacroViewModel> model = mnsMacroList();
    const std::string newName = newMacro ? mnsU8(newMacro->name) : std::string();
    if (!model) {
        // Without the list, a save would write an empty one over the user's.
        XLOGE(XLOG_MOD_MNS, "{}: no macro list yet; not saved", __func__);
        return;
    }
    XLOGI(XLOG_MOD_MNS, "Save to macro meta data started, newMacroName: {}, currentMacroCount: {}",
        xlogEscape(newName), model->rowCount());
    ensureFolder();
    const fs::path path = metadataPath();
    std::error_code ec;
    // Has to come before saveWhole, which replaces whatever stands at path.
    if (g.isMetadataUnreadable && fs::exists(path, ec)) {
        // Keep what did not load: the user or support may still want it.
        const std::string stamp = QDateTime::currentDateTime().toString("yyyyMMdd'T'HHmmsszzz").toStdString();
        // The stamp goes down to milliseconds, so documents moved aside at different times keep
        // different names.
        const fs::path aside = mnsMacroFolder() / (std::string(MNS_METADATA_FILE) + ".bad-" + stamp);
        fs::rename(path, aside, ec);
        if (ec)
            XLOGE(XLOG_MOD_MNS, "{}: cannot move the unreadable {} aside: {}", __func__, MNS_METADATA_FILE,
                ec.message());
        else
            XLOGW(XLOG_MOD_MNS, "{}: the unreadable {} was moved to {}", __func__, MNS_METADATA_FILE,
                aside.filename().string());
    }
    // Cleared before the write, so that the next save does not move the new document aside.
    g.isMetadataUnreadable = false;
    saveWhole(path, QByteArray::fromStdString(mnsFileBytes(mnsMetadataToJson(*model, newMacro))), __func__);
    XLOGI(XLOG_MOD_MNS, "Save to macro meta data completed, newMacroName: {}, currentMacroCount: {}",
        xlogEscape(newName), model->rowCount());
    // Every other instance reloads, whether or not the file was written.
    for (const CsmInstanceState& instance : csmGetInstanceStates()) {
        // Each instance is reached under "plr_" plus its name; the client lives for this one call.
        std::unique_ptr<IpcClient> client = ipcClientCreate(utlObjectName("plr_" + instance.name));
        plrMnsOnAnyMacroChangedRpc(client.get());
    }
}

void mnsSaveTabIndex()
{
    const std::shared_ptr<MnsMacroViewModel> model = mnsMacroList();
    const fs::path path = metadataPath();
    QByteArray bytes;
    // Without a file nothing is written, so a change of tab cannot create a metadata document that
    // holds no macros.
    if (!model || !readWhole(path, bytes))
        return;
    boost::json::value doc;
    // Writing back only "TabIndex" into what did not parse would lose the list.
    boost::json::object* root = mnsFileParse(bytes.toStdString(), doc) == 0 ? doc.if_object() : nullptr;
    const boost::json::value* macros = root ? root->if_contains("Macros") : nullptr;
    if (!macros || !macros->is_array()) {
        XLOGW(XLOG_MOD_MNS, "{}: {} does not hold a macro list; the tab is not saved", __func__,
            MNS_METADATA_FILE);
        return;
    }
    (*root)["TabIndex"] = model->tabIndex();
    // doc is the parsed file with one field changed. The macros and the organisation go back as
    // they were read, not rebuilt from the model.
    saveWhole(path, QByteArray::fromStdString(mnsFileBytes(doc)), __func__);
    // How macros are filed: the folder of each macro that lies in one.
    std::map<int, QString> folderNames;
    // Folders are collected in a pass of their own, because a macro may stand before its folder in
    // the list.
    for (const MnsMacroInfoPtr& row : model->rows())
        if (row->isFolder)
            folderNames[row->id] = row->name;
    // Each filed macro adds its folder's name, so repeats are kept: two macros in "Farm" and one
    // in "Misc" give "Farm,Farm,Misc" when listed in that order.
    QStringList folders;
    for (const MnsMacroInfoPtr& row : model->rows()) {
        const auto it = folderNames.find(row->parentFolder);
        if (!row->isFolder && it != folderNames.end())
            folders << it->second;
    }
    cldSendMacroEventStats("macro_folder", mnsU8(folders.join(',')));
}

// ---- events files -----------------------------------------------------------------------

void mnsSaveMacroToFile(const MnsMacro& macro, const QString& name)
{
    // An empty path means the name was refused, which mnsMacroFilePath has logged already.
    const fs::path path = mnsMacroFilePath(name, __func__);
    if (path.empty())
        return;
    ensureFolder();
    boost::json::array events;
    for (const auto& e : macro.events)
        events.push_back(e->record());
    const std::string bytes = mnsFileBytes(boost::json::object { { "Events", std::move(events) } });
    saveWhole(path, QByteArray::fromStdString(bytes), __func__);
}

MnsEventList mnsParseMacroEvents(const QByteArray& bytes)
{
    boost::json::value doc;
    // The parse result is not looked at here: text that does not parse yields no "Events" array
    // and ends at the check below.
    mnsFileParse(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), doc);
    const boost::json::array* records = nullptr;
    // The checks log under the reader's name.
    const XjsonWhere where { XLOG_MOD_MNS, "mnsLoadMacroEvents", __LINE__, __FILE__ };
    if (!mnsjson::readArray(mnsjson::asObject(doc), "Events", records, where))
        return {};
    MnsEventList events;
    for (const boost::json::value& v : *records)
        if (std::unique_ptr<MnsInputEvent> e = mnsConvertJsonObjToEvent(mnsjson::asObject(v)))
            events.push_back(std::move(e)); // an unreadable event is left out (logged)
    return events;
}

MnsEventList mnsLoadMacroEvents(const QString& name)
{
    const fs::path path = mnsMacroFilePath(name, __func__);
    QByteArray bytes;
    if (path.empty() || !readWhole(path, bytes))
        return {};
    return mnsParseMacroEvents(bytes);
}

namespace {

// Walks from name down to the plain macros it runs and reads each one's events into cache. A
// merged macro gets no entry of its own, only the macros at the ends of its steps do. expanding
// holds the macros on the current path from the start, not all those visited.
void cacheEvents(const MnsMacroSnapshot& list, const QString& name, std::set<QString>& expanding,
    std::map<QString, MnsEventList>& cache)
{
    if (cache.count(name))
        return;
    const MnsMacroSnapshot::Row* row = list.find(name);
    if (!row)
        return; // names no macro: adds nothing
    // The folded name makes "Farm" and "farm" one macro for the loop test, while cache keeps the
    // spelling of the step.
    const QString key = row->name.toCaseFolded();
    // With A running B and B running A, the walk goes A, B and stops at the second A; without this
    // test it would not end.
    if (!expanding.insert(key).second)
        return; // leads back to a macro being expanded
    if (row->merges.empty()) {
        // The file has the row's own name; a step may spell it in another case.
        cache[name] = mnsLoadMacroEvents(row->name);
    } else {
        for (const MnsMergeConfigration& step : row->merges)
            for (const QString& next : step.macrosToRun)
                cacheEvents(list, next, expanding, cache);
    }
    // Taken off the path again, so that another branch may run the same macro: with A running B
    // and C, and both running D, D is no loop.
    expanding.erase(key);
}

} // namespace

void mnsCacheMacroEvents(const QString& name) { mnsCacheMacroEvents(name, mnsGlobals().eventsCache); }

void mnsCacheMacroEvents(const QString& name, std::map<QString, MnsEventList>& cache)
{
    const std::shared_ptr<MnsMacroViewModel> model = mnsMacroList();
    if (!model)
        return;
    // The snapshot is held for the whole walk, since the row pointers that cacheEvents follows
    // lead into it.
    const std::shared_ptr<const MnsMacroSnapshot> list = model->snapshot();
    std::set<QString> expanding;
    cacheEvents(*list, name, expanding, cache);
}

// All events of one call are shifted by the offset passed in, which changes only after the loop.
// acceleration is a divisor and must not be zero.
void mnsAppendEventsShifted(
    const MnsEventList& source, int& offset, double acceleration, MnsEventList& events)
{
    for (const std::unique_ptr<MnsInputEvent>& e : source) {
        // Counts what the list holds in total, including events of earlier calls, so repeated
        // calls for a merged macro share one limit.
        if (events.size() >= MNS_MAX_LAID_OUT_EVENTS) {
            XLOGE(XLOG_MOD_MNS, "{}: more than {} events; the rest is left out", __func__,
                MNS_MAX_LAID_OUT_EVENTS);
            break;
        }
        std::unique_ptr<MnsInputEvent> copy = e->clone();
        // An event at 1500 with acceleration 2.0 and offset 300 lands at 1500 / 2.0 + 300 = 1050.
        // A fraction is cut off, not rounded: 1001 / 2.0 with offset 0 gives 500.
        const double at = static_cast<double>(e->Timestamp) / acceleration + offset;
        copy->Timestamp = mnsRoundToInt(std::trunc(at));
        events.push_back(std::move(copy));
    }
    // The next macro laid out starts where this one's last event stands.
    if (!events.empty())
        offset = static_cast<int>(events.back()->Timestamp);
}

void mnsAppendMacroEventsShifted(const QString& name, int& offset, double acceleration, MnsEventList& events)
{
    // Reads the file on every call; for a macro repeated many times, mnsAppendEventsShifted works
    // from one list already read.
    mnsAppendEventsShifted(mnsLoadMacroEvents(name), offset, acceleration, events);
}
