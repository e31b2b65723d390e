#include "kmm/Kmm.h"

#include "imap/Imap.h"
#include "imap/ImapControl.h"
#include "utl/UtlDirs.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <boost/json.hpp>

#include <exception>
#include <mutex>
#include <system_error>

namespace {

struct KmmState {
    std::recursive_mutex mutex; // the key-mapping mutex
    std::string activePackage;
    KmmCfg activeCfg;
};

KmmState& state()
{
    static KmmState* const s = new KmmState; // lives as long as the process
    return *s;
}

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// One copy of the file; false (logged) when it is missing or rejected.
bool loadFile(const std::filesystem::path& path, const std::string& package, KmmCfg& out)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        XLOGD(XLOG_MOD_KMM, "{}: no cfg file {}", "kmmCfgLoadForPackage", path.string());
        return false;
    }
    try {
        out = kmmCfgFromJson(package, xjsonReadFromFile(path.string()));
        return true;
    } catch (const std::exception& e) {
        XLOGE(XLOG_MOD_KMM, "{}: failed to parse cfg file: filename {}, exc {}", "kmmCfgLoadForPackage",
            path.string(), e.what());
        return false;
    }
}

} // namespace

bool kmmIsValidPackageName(std::string_view package)
{
    if (package.empty() || package.size() > KMM_PACKAGE_NAME_MAX)
        return false;
    size_t partLength = 0;
    for (char c : package) {
        if (c == '.') {
            if (partLength == 0)
                return false;
            partLength = 0;
        } else if (isNameChar(c)) {
            ++partLength;
        } else {
            return false;
        }
    }
    return partLength > 0;
}

std::filesystem::path kmmSchemeFolder() { return utlDataDir() / "Engine" / "UserData" / "DoduzOvozoz"; }

KmmCfg kmmCfgLoadForPackage(const std::string& package)
{
    KmmCfg cfg;
    if (!kmmIsValidPackageName(package)) {
        XLOGW(XLOG_MOD_KMM, "{}: not a package name, no scheme: {}", __func__, xlogEscape(package));
        return cfg;
    }
    const std::filesystem::path folder = kmmSchemeFolder();
    const std::string file = package + ".cfg";
    if (!loadFile(folder / "UserFiles" / file, package, cfg))
        loadFile(folder / file, package, cfg);
    return cfg;
}

void kmmApplyActiveScheme()
{
    KmmState& s = state();
    std::lock_guard lock(s.mutex);
    KmmCfg& cfg = s.activeCfg;
    if (cfg.selectedIndex < 0) {
        XLOGI(XLOG_MOD_KMM, "{}: {}: no scheme selected", __func__, xlogEscape(s.activePackage));
        imapSetActivePackage({}, "");
        return;
    }
    KmmScheme& scheme = kmmCfgSelectedScheme(cfg);
    std::vector<ImapControl*> records;
    records.reserve(scheme.controls.size());
    for (const auto& control : scheme.controls)
        records.push_back(control->imapControl());
    XLOGI(XLOG_MOD_KMM, "{}: {}: scheme {} with {} controls, {} images", __func__, cfg.package,
        xlogEscape(scheme.Name), records.size(), scheme.images.size());
    imapSetActivePackage(records, cfg.package);
    if (!imapIsImageDetectionEnabled())
        return;
    for (KmmSchemeImage& image : scheme.images) {
        image.isTag = imapHasTag(image.image.name);
        imapAddImageTag(image.image);
    }
    // Image detection reports to imapSetTags once it is built.
}

int kmmOnActivityDisplayed(const std::string& package)
{
    KmmState& s = state();
    std::lock_guard lock(s.mutex);
    if (package == s.activePackage)
        return 0;
    s.activePackage = package;
    // The engine's runtimes point at the old records until the new scheme
    // replaces them: the old cfg goes only after the activation.
    KmmCfg old = std::move(s.activeCfg);
    s.activeCfg = kmmCfgLoadForPackage(package);
    kmmApplyActiveScheme();
    return 0;
}

std::string kmmGetActivePackage()
{
    KmmState& s = state();
    std::lock_guard lock(s.mutex);
    return s.activePackage;
}

void kmmResetForTest()
{
    KmmState& s = state();
    std::lock_guard lock(s.mutex);
    imapSetActivePackage({}, "");
    s.activePackage.clear();
    s.activeCfg = KmmCfg {};
}
