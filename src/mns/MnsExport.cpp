/*
 * Writes macros out as single JSON files. mnsExportMacros goes through the chosen names and calls
 * mnsConvertMacroToSingleFile for each usable one, which flattens the macro, adds its events and
 * the schema version to its settings, and commits the result through an atomic file.
 */
#include "mns/MnsExport.h"

#include "mns/MnsFile.h"
#include "mns/MnsGlobals.h"
#include "mns/MnsMacroOps.h"
#include "mns/MnsQtText.h"
#include "mns/MnsStore.h"
#include "xpl/Xerr.h"
#include "xpl/Xfile.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <QDir>

#include <boost/json.hpp>

int mnsConvertMacroToSingleFile(const QString& name, const std::string& pathUtf8)
{
    std::unique_ptr<MnsMacro> macro = mnsUnifyMergedMacro(name);
    if (!macro)
        return -1; // logged
    boost::json::object root = macro->info.record();
    boost::json::array events;
    for (const auto& e : macro->events)
        events.emplace_back(e->record());
    root["Events"] = std::move(events);
    // The import names a macro after its file, so a stored name could contradict it once the file
    // is renamed.
    root.erase("Name");
    root["MacroSchemaVersion"] = MNS_MACRO_SCHEMA_VERSION;

    XfileAtomicOptions options;
    options.keepMode = true;
    options.followLink = true;
    XfileAtomic file;
    if (const int err = file.open(pathUtf8, options); err != 0) {
        XLOGE(XLOG_MOD_MNS, "Failed in file open : {}", xlogEscape(xerrToString(err)));
        return -1;
    }
    file.write(mnsFileBytes(root));
    // A file not written whole is no export.
    if (file.commit() != 0) {
        XLOGW(XLOG_MOD_MNS, "{}: Failed to commit changes to file", __func__);
        return -1;
    }
    return 0;
}

int mnsExportMacros(const QUrl& destination, const QStringList& names)
{
    const QDir folder(destination.toLocalFile());
    int written = 0;
    for (const QString& name : names) {
        // This path only decides whether the name is usable and appears in the log; the macro
        // itself is loaded by name.
        const std::filesystem::path source = mnsMacroFilePath(name, __func__);
        const QString target = folder.filePath(name + ".json");
        // The name becomes a file name in the user's folder too.
        const int result = source.empty() ? -1 : mnsConvertMacroToSingleFile(name, mnsU8(target));
        if (result != 0) {
            XLOGE(XLOG_MOD_MNS, "Failed to copy macro file {} to {}. Err = {}", xlogEscape(source.string()),
                xlogEscape(mnsU8(target)), result);
            // One failure does not stop the rest: two names with one failure return 1.
            continue;
        }
        ++written;
        mnsRootShowMacroMessageToast(8);
    }
    return written;
}
