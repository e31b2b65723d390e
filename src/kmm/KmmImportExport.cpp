/*
 * Carries out the editor's file requests. Export picks schemes out of the working configuration
 * into a separate one and saves that, so the working configuration is left as it was. Opening the
 * user's folder first makes sure it exists, then calls the opener that was set or, without one,
 * the KmmFace in place. The script check hands the text line by line to the engine's reader.
 */
#include "kmm/KmmImportExport.h"

#include "imap/languages/ImapScript.h"
#include "kmm/Kmm.h"
#include "kmm/KmmCfg.h"
#include "kmm/KmmFace.h"
#include "kmm/KmmQtText.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <QDir>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::mutex gOpenerMutex;
std::function<bool(const QUrl&)> gFolderOpener; // tests'

} // namespace

std::string kmmLocalPathOfUrl(const QUrl& url)
{
    const QString file = url.toLocalFile();
    return file.isEmpty() ? std::string() : kmmUtf8(QDir::cleanPath(file));
}

// ---- Export ----

int kmmExportSchemes(const KmmCfg& working, const QUrl& dest, const QVariantList& names)
{
    const std::string path = kmmLocalPathOfUrl(dest);
    std::vector<std::string> chosen;
    for (const QVariant& n : names)
        chosen.push_back(kmmUtf8(n.toString()));
    // Names are counted before the export names are formed, because a user scheme gets " (Edited)"
    // only when its name is shared. A built-in and a user scheme both named "Race" match "Race"
    // and "Race (Edited)" in names.
    std::map<std::string, int> uses;
    for (const KmmScheme& s : working.schemes)
        ++uses[s.Name];

    KmmCfg out;
    kmmCfgInit(out);
    out.metaData = working.metaData;
    out.strings = working.strings;
    for (const KmmScheme& s : working.schemes) {
        std::string name = s.Name;
        if (uses[s.Name] > 1 && !s.BuiltIn)
            name += " (Edited)";
        if (std::find(chosen.begin(), chosen.end(), name) == chosen.end())
            continue;
        KmmScheme copy = s;
        copy.Name = std::move(name);
        copy.BuiltIn = false;
        out.schemes.push_back(std::move(copy));
    }
    // A dest without a local file fails here with -1, without a save being tried.
    const int rc = path.empty() ? -1 : kmmCfgSaveToFile(out, path, true);
    if (rc != 0)
        XLOGE(XLOG_MOD_KMM, "Failed to copy schemes to {}. Err = {}", xlogEscape(path), rc);
    return rc;
}

// ---- The user's folder ----

void kmmSetFolderOpenerForTest(std::function<bool(const QUrl&)> opener)
{
    std::lock_guard lock(gOpenerMutex);
    gFolderOpener = std::move(opener);
}

int kmmOpenUserFilesFolder()
{
    const fs::path folder = kmmSchemeFolder() / "UserFiles";
    std::error_code ec;
    if (!fs::exists(folder, ec)) {
        fs::create_directory(folder, ec); // only this one: its parent must exist
        // The error code decides, not the return value: create_directory returns false without an
        // error when the folder has appeared since the check above.
        if (ec) {
            XLOGE(
                XLOG_MOD_KMM, "{}: cannot make {}: {}", __func__, xlogEscape(folder.string()), ec.message());
            return -1;
        }
    }
    const QUrl url = QUrl::fromLocalFile(QDir::cleanPath(kmmQs(folder.string())));
    std::function<bool(const QUrl&)> opener;
    {
        // Copied under the lock and called after its release, so an opener may set another one
        // without a deadlock.
        std::lock_guard lock(gOpenerMutex);
        opener = gFolderOpener;
    }
    if (!opener)
        if (KmmFace* face = kmmFace())
            opener = [face](const QUrl& u) { return face->openFolder(u); };
    if (!opener || !opener(url)) {
        XLOGE(XLOG_MOD_KMM, "{}: cannot open {}", __func__, xlogEscape(folder.string()));
        return -1;
    }
    return 0;
}

// ---- Script check ----

bool kmmValidateScriptCommands(const QString& commands)
{
    std::vector<std::string> lines;
    // Empty lines stay in the list, so "a\n\nb" is checked as three lines.
    for (const QString& line : commands.split(QLatin1Char('\n')))
        lines.push_back(kmmUtf8(line));
    int32_t badLine = -1;
    if (imapValidateScriptCommands(lines, badLine) == 0)
        return true;
    XLOGE(XLOG_MOD_KMM, "Failed to parse script command : {}. Error Index : {}",
        xlogEscape(kmmUtf8(commands)), badLine);
    return false;
}
