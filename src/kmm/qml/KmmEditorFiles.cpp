/*
 * Connects the controls editor to scheme files and to the cloud's cfg, through callbacks that the
 * editor installs as a link. Import takes two calls: a check parses the file and keeps it with a
 * list model of its schemes, then the import proper copies the chosen rows into the working copy.
 * A cloud update is requested asynchronously, and its answer is posted to the GUI thread, merged
 * into the active cfg and shown in an open editor. The link, the checked file and its model live
 * in one process-wide state. The slots at the end fetch the working copy through the link and do
 * nothing to it when there is none.
 */
#include "kmm/qml/KmmEditorFiles.h"

#include "cld/Cld.h"
#include "kmm/Kmm.h"
#include "kmm/KmmCfg.h"
#include "kmm/KmmCloud.h"
#include "kmm/KmmImportExport.h"
#include "kmm/KmmPopup.h"
#include "kmm/KmmQtText.h"
#include "kmm/qml/KmmImportSchemesViewModel.h"
#include "kmm/qml/KmmQmlTables.h"
#include "ui/Ui.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QWindow>

#include <boost/json.hpp>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>
#include <system_error>

namespace {

// The toast's kind is chosen by comparing a message pointer with this array, so an error path has
// to pass this very array, not a copy of its text.
const char kKmmUpdateError[] = "An unexpected error has occurred while updating controls.";

struct KmmIoState {
    KmmEditorLink link;
    KmmCfg importCfg; // the file of the last accepted import check
    QPointer<KmmImportSchemesViewModel> importModel; // owned by the QML engine
};

KmmIoState& kmmIo()
{
    // Never deleted, so no destructor of the callbacks or the cfg runs during process exit.
    static KmmIoState* const state = new KmmIoState; // process-wide, GUI thread
    return *state;
}

// The translation context is fixed to "QObject", so translations of these texts are found only
// under that context.
QString kmmIoTr(const char* text) { return QCoreApplication::translate("QObject", text); }

QObject* kmmIoFindTopLevel(const char* objectName)
{
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (w->objectName() == QLatin1String(objectName))
            return w;
    return nullptr;
}

bool kmmIoHasNameIgnoringCase(const std::vector<QString>& names, const QString& name)
{
    return std::any_of(names.begin(), names.end(),
        [&](const QString& n) { return n.compare(name, Qt::CaseInsensitive) == 0; });
}

} // namespace

// ---- The editor ----

void kmmSetEditorLink(KmmEditorLink link) { kmmIo().link = std::move(link); }

QObject* kmmEditorWindow()
{
    const KmmEditorLink& link = kmmIo().link;
    // An installed callback decides alone, even when it returns null; the search by object name
    // serves only when no callback is set.
    return link.window ? link.window() : kmmIoFindTopLevel(kKmmEditorWindowName);
}

void kmmEditorShowToast(const char* text, KmmToast kind)
{
    QObject* window = kmmEditorWindow();
    // With no editor window the message is dropped, so a caller may report a result after the
    // editor was closed.
    if (!window)
        return;
    if (kind == KmmToast::error)
        kmmEditorWinShowErrorMessageToast(window, kmmIoTr(text));
    else
        kmmEditorWinShowMessageToast(window, kmmIoTr(text));
}

// ---- Export ----

QVariantList kmmExportSchemesModel(const KmmCfg& working)
{
    QStringList names;
    for (QString& name : kmmEditedDisplayNames(working.schemes))
        names.push_back(std::move(name));
    // Two entries in a fixed order: the list of names, then the package.
    return { names, kmmQs(working.package) };
}

// ---- Import ----

bool kmmImportCheck(const KmmCfg& working, const QUrl& src)
{
    const std::string path = kmmLocalPathOfUrl(src);
    KmmCfg imported;
    try {
        // The package comes from the working copy, not from the file. Read and conversion failures
        // both arrive as exceptions and reject the file.
        imported = kmmCfgFromJson(working.package, xjsonReadFromFile(path));
    } catch (const std::exception& e) {
        XLOGE(XLOG_MOD_KMM, "{}: not a scheme file: {}, exc {}", __func__, xlogEscape(path), e.what());
        return false;
    }
    bool isNumber = false;
    // The whole text must be a decimal number: an empty version or one like "12a" leaves isNumber
    // false and is refused.
    const int version = kmmQs(imported.metaData.ParserVersion).toInt(&isNumber, 10);
    if (!isNumber || version < KMM_IMPORT_MIN_PARSER_VERSION) {
        XLOGW(XLOG_MOD_KMM, "{}: {} has ParserVersion {}; {} or later is needed", __func__, xlogEscape(path),
            xlogEscape(imported.metaData.ParserVersion), KMM_IMPORT_MIN_PARSER_VERSION);
        return false;
    }
    KmmIoState& s = kmmIo();
    // Reached only after both checks passed, so a refused file leaves the previously accepted one
    // and its model ready for import.
    s.importCfg = std::move(imported);
    auto* model = new KmmImportSchemesViewModel(uiGetQmlEngine());
    KmmImportSchemesViewModel::loadSchemes(s.importCfg, working);
    s.importModel = model;
    uiSetContextProperty(QStringLiteral("kmmImportSchemesModel"), model);
    return true;
}

bool kmmImportSchemes(KmmCfg& working, const QVariantList& rows)
{
    KmmIoState& s = kmmIo();
    // Null before the first accepted check, and again once the QML engine has destroyed the model.
    if (!s.importModel) {
        XLOGW(XLOG_MOD_KMM, "{}: no file was checked for import", __func__);
        return false;
    }
    KmmImportSchemesViewModel& model = *s.importModel;
    std::vector<QString> inUse;
    for (const KmmScheme& scheme : working.schemes)
        inUse.push_back(kmmQs(scheme.Name));

    // Every name first: a clash imports nothing and marks its row.
    std::vector<std::pair<KmmImportSchemeEntry, QString>> picks;
    bool clash = false;
    for (const QVariant& r : rows) {
        const int row = r.toInt();
        // A row outside the model is skipped without failing the import; the remaining rows still
        // count.
        if (row < 0 || row >= model.rowCount(QModelIndex())) {
            XLOGW(XLOG_MOD_KMM, "{}: no row {}", __func__, row);
            continue;
        }
        KmmImportSchemeEntry e = KmmImportSchemesViewModel::entryAt(row);
        const QString name = e.isRenameRequired ? e.updatedName : e.displayName;
        if (!e.isUpdatedNameValid || kmmIoHasNameIgnoringCase(inUse, name)) {
            model.setData(model.index(row, 0), false, KmmImportSchemesViewModel::IsUpdatedNameValidRole);
            clash = true;
            continue;
        }
        // Picked names count as taken at once, so two rows of the same import cannot share a name:
        // after "Arena", a row named "arena" is a clash.
        inUse.push_back(name);
        picks.emplace_back(std::move(e), name);
    }
    if (clash)
        return false;

    for (const auto& pick : picks) {
        // Plain references, not a structured binding: the lambda below
        // captures them, and clang 14 cannot capture a binding.
        const KmmImportSchemeEntry& e = pick.first;
        const QString& name = pick.second;
        const std::string fileName = kmmUtf8(e.name);
        // The name alone is not enough, since a file may hold a built-in scheme and the user's
        // edit of it under one name. The search uses the name in the file, not the new one.
        const auto it = std::find_if(s.importCfg.schemes.begin(), s.importCfg.schemes.end(),
            [&](const KmmScheme& sc) { return sc.Name == fileName && sc.BuiltIn == e.isBuiltIn; });
        if (it == s.importCfg.schemes.end())
            continue;
        KmmScheme copy = *it; // controls cloned, key information recomputed
        // The copy enters as an unselected user scheme, so the selection already present in the
        // working copy stays the only one.
        copy.Name = kmmUtf8(name);
        copy.BuiltIn = false;
        copy.Selected = false;
        copy.IsBookMarked = false;
        working.schemes.push_back(std::move(copy));
    }
    // Matters mostly for an empty working copy: after importing two schemes into it neither is
    // selected, so the first becomes selected with index 0.
    const bool anySelected = std::any_of(
        working.schemes.begin(), working.schemes.end(), [](const KmmScheme& sc) { return sc.Selected; });
    if (!anySelected && !working.schemes.empty()) {
        working.schemes.front().Selected = true;
        working.selectedIndex = 0;
    }
    return true;
}

// ---- Update request ----

void kmmRequestCfgUpdate(const std::string& package)
{
    // The callback keeps its own copy of package, and the posted lambda copies body too, because
    // both references may be gone by the time the GUI thread runs it.
    cldGetPackageCfgAsync(
        std::stoi(KMM_PARSER_VERSION), package, 0, [package](int status, const std::string& body) {
            // The cloud's worker: everything else happens on the GUI thread.
            kmmPostToAppThread([status, body, package] { kmmUpdateUiOnCfgUpdate(status, body, package); });
        });
}

const char* kmmUpdateUiOnCfgUpdate(int status, const std::string& body, const std::string& package)
{
    // Starts as the error and is replaced only by an empty answer or a completed merge, so a bad
    // status, a parse failure and a failed merge all report it.
    const char* message = kKmmUpdateError;
    if (status == 0 && body.empty()) {
        message = "There are currently no control schemes available for this app.";
    } else if (status == 0) {
        KmmCfg fresh;
        bool parsed = false;
        try {
            boost::system::error_code ec;
            const boost::json::value root = xjsonParse(body, ec); // at most 32 levels deep
            // Turned into an exception so that malformed JSON and a cfg that cannot be converted
            // share one handler.
            if (ec)
                throw std::invalid_argument(ec.message());
            fresh = kmmCfgFromJson(package, root);
            parsed = true;
        } catch (const std::exception& e) {
            XLOGE(XLOG_MOD_KMM, "{}: failed to parse cloud cfg data: data {}, exc {}",
                "kmmUpdateUiOnCfgUpdate", xlogEscape(body.substr(0, KMM_CLOUD_LOG_PREFIX)), e.what());
        }
        if (parsed && kmmMergeAndSetActiveCfg(std::move(fresh), package, true) == 0) {
            message = "CFG has been updated";
            // The merge stands whether or not the editor is open. When it is, the link's reload
            // runs before the window is reinitialised.
            if (kmmEditorWindow()) {
                if (kmmIo().link.reload)
                    kmmIo().link.reload();
                kmmEditorWinReinitWindow(kmmEditorWindow());
            }
        }
    } else {
        // A failed request or download is an error, not an empty answer.
        XLOGW(XLOG_MOD_KMM, "{}: {}: the cloud answered status {}", __func__, xlogEscape(package), status);
    }
    kmmEditorShowToast(message, message == kKmmUpdateError ? KmmToast::error : KmmToast::message);
    return message;
}

// ---- The editor's slots ----

namespace {

KmmCfg* kmmIoWorkingCfg(const char* what)
{
    const KmmEditorLink& link = kmmIo().link;
    KmmCfg* cfg = link.workingCfg ? link.workingCfg() : nullptr;
    if (!cfg)
        XLOGW(XLOG_MOD_KMM, "{}: the controls editor has no working copy", what);
    return cfg;
}

} // namespace

QVariantList kmmEditorExportSchemesModel()
{
    const KmmCfg* cfg = kmmIoWorkingCfg(__func__);
    // Without a working copy the result keeps its two entries, both empty, so a reader can index
    // it either way.
    return cfg ? kmmExportSchemesModel(*cfg) : QVariantList { QStringList(), QString() };
}

void kmmEditorExportSchemes(const QUrl& dest, const QVariantList& names)
{
    const KmmCfg* cfg = kmmIoWorkingCfg(__func__);
    if (!cfg)
        return;
    // A failed write is the user's to know: he chose the file.
    if (kmmExportSchemes(*cfg, dest, names) == 0)
        kmmEditorShowToast("Schemes exported successfully", KmmToast::message);
    else
        kmmEditorShowToast("The schemes could not be exported.", KmmToast::error);
}

bool kmmEditorImportCheck(const QUrl& src)
{
    const KmmCfg* cfg = kmmIoWorkingCfg(__func__);
    return cfg && kmmImportCheck(*cfg, src);
}

bool kmmEditorImportSchemes(const QVariantList& rows)
{
    KmmCfg* cfg = kmmIoWorkingCfg(__func__);
    // False means that nothing was added, for instance because of a name clash whose row is now
    // marked.
    if (!cfg || !kmmImportSchemes(*cfg, rows))
        return false;
    const KmmEditorLink& link = kmmIo().link;
    // Saving comes before the reload, and a failure returns without reloading. The result is still
    // true, because the schemes did reach the working copy.
    if (link.saveWorkingCopy && link.saveWorkingCopy() != 0) {
        // Not saved: the schemes stay in the working copy for another Save.
        if (QObject* window = kmmEditorWindow())
            window->setProperty("pEnableSave", true);
        kmmEditorShowToast("Could not save the game controls. Please try again.", KmmToast::error);
        return true;
    }
    if (link.reload)
        link.reload();
    kmmEditorShowToast("Schemes imported successfully", KmmToast::message);
    // The working copy is fetched again because the reload may have replaced it, so the pointer
    // taken at the start must not be used here.
    if (KmmCfg* now = kmmIoWorkingCfg(__func__); now && link.schemeListInfo) {
        const QVariantList info = link.schemeListInfo(*now); // [selected, names, built-in count]
        if (info.size() == 3)
            kmmEditorWinSetModelAndIndex(kmmEditorWindow(), info[1], info[0], info[2]);
    }
    return true;
}

void kmmEditorRequestCfgUpdate()
{
    if (const KmmCfg* cfg = kmmIoWorkingCfg(__func__))
        kmmRequestCfgUpdate(cfg->package);
}

void kmmEditorValidateScript(const QString& commands)
{
    // The verdict is not returned: it is delivered by a call into the script editor's window,
    // found by its object name.
    const bool valid = kmmValidateScriptCommands(commands);
    QObject* window = kmmIoFindTopLevel(kKmmScriptEditorName);
    if (!window || !kmmScriptEditorScriptValidated(window, valid))
        XLOGE(XLOG_MOD_KMM, "{}: no script editor to answer", __func__);
}
