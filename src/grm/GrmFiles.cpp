// The rule files, their downloads and the shared metadata.
#include "grm/GrmFiles.h"
#include "grm/GrmRules.h"
#include "grm/GrmState.h"

#include "cld/Cld.h"
#include "conf/Conf.h"
#include "utl/UtlNames.h"
#include "xpl/Xerr.h"
#include "xpl/Xfile.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"
#include "xpl/Xmutex.h"
#include "xpl/Xstr.h"

#include <QFile>

#include <boost/json.hpp>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

namespace {

// The largest rule file read from the rules folder.
constexpr qint64 kMaxRuleFileBytes = 64 * 1024 * 1024;

std::filesystem::path rulesFile(const char* name) { return grmRulesFolder() / name; }

QString qpath(const std::filesystem::path& p) { return QString::fromStdString(xstrPathToUtf8(p)); }

// The machine-wide lock around the metadata file, taken with a bounded wait.
class MetadataLock {
public:
    // Tries at once and then about every 5 ms until the deadline, so a free lock costs no wait. A
    // constructor cannot return a failure, so the caller has to ask held() before it touches the
    // metadata; both failures leave mHeld false.
    explicit MetadataLock(const char* function)
    {
        if (mMutex.init(grmMetadataLockName()) != 0) {
            XLOGE(XLOG_MOD_GRM, "{}: failed to access the metadata lock {}", function, grmMetadataLockName());
            return;
        }
        const auto deadline
            = std::chrono::steady_clock::now() + std::chrono::milliseconds(GRM_METADATA_LOCK_TIMEOUT_MS);
        while (!(mHeld = mMutex.try_lock())) {
            if (std::chrono::steady_clock::now() >= deadline) {
                XLOGE(XLOG_MOD_GRM, "{}: the metadata lock {} stayed taken for {} ms", function,
                    grmMetadataLockName(), GRM_METADATA_LOCK_TIMEOUT_MS);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~MetadataLock()
    {
        if (mHeld)
            mMutex.unlock();
    }
    // Two copies with mHeld set would each unlock in their destructor.
    MetadataLock(const MetadataLock&) = delete;
    MetadataLock& operator=(const MetadataLock&) = delete;
    bool held() const { return mHeld; }

private:
    XmutexNamed mMutex;
    bool mHeld = false;
};

// The document of a file of the rules folder; null when it cannot be read
// (opened false) or does not parse.
boost::json::value readDocument(const std::filesystem::path& path, bool& opened)
{
    QFile file(qpath(path));
    // The size is tested before the open. A missing file has size 0, passes that test and is then
    // refused by open; a file over the limit is reported as not opened.
    opened = file.size() <= kMaxRuleFileBytes && file.open(QIODevice::ReadOnly);
    if (!opened)
        return nullptr;
    // The read is capped as well, since the file can grow after the size test.
    const QByteArray text = file.read(kMaxRuleFileBytes);
    return grmParseDocument(std::string_view(text.constData(), static_cast<size_t>(text.size())));
}

// Parses into a scratch GrmRuleData, so the check leaves the installed rules alone. The document
// goes to out before the verdict, which lets grmOnFileListReceived keep the content of a current
// file without reading it again.
bool validFile(
    const char* name, boost::json::value* out, int (*parse)(GrmRuleData*, const boost::json::value*))
{
    bool opened = false;
    const boost::json::value doc = readDocument(rulesFile(name), opened);
    if (out)
        *out = doc;
    if (!opened || doc.is_null())
        return false;
    GrmRuleData scratch;
    return parse(&scratch, &doc) == 0;
}

bool saveDocument(const boost::json::value& doc, const char* name, const char* what)
{
    const std::filesystem::path path = rulesFile(name);
    std::error_code ec;
    // The error is not looked at here: if the folder could not be made, the open below fails and
    // is logged.
    std::filesystem::create_directories(path.parent_path(), ec);
    XfileAtomicOptions options;
    options.keepMode = true;
    options.followLink = true;
    XfileAtomic file;
    if (file.open(path.string(), options) != 0) {
        XLOGE(XLOG_MOD_GRM, "Could not open grm {} file {} for writing", what, path.string());
        return false;
    }
    // commit is reached only after a successful write, so a failed write does not go on to replace
    // the stored file.
    if (file.write(xjsonPrettyString(doc)) != 0 || file.commit() != 0) {
        XLOGE(XLOG_MOD_GRM, "Write to grm {} file {} failed", what, path.string());
        return false;
    }
    return true;
}

// One rule update's downloads: what the file list named, what is expected,
// what has arrived. Guarded by the state mutex.
struct GrmDownload {
    std::string translationsUrl;
    std::string requirementsUrl;
    // 1 or 2, set before the first request goes out. The completion that brings completed up to it
    // does the installing.
    int expected = 0;
    int completed = 0;
    // Stays set once a download fails, so a later success of the other one does not install an
    // incomplete pair.
    bool failed = false;
    boost::json::value translations; // the local file's when it was current
    boost::json::value requirements;
};

// Without installed rules, the local files (a cloud that cannot be used).
void loadLocalIfNone()
{
    if (!grmLoadedData())
        grmLoadFromFile();
}

// Takes the end of one download; translations tells which. Both share d and may finish in either
// order, and each counts itself under the state mutex, so just one of them sees completed equal to
// expected. With expected 2, the first leaves at 1 and the second, at 2, installs and saves the
// pair.
void onFileReceived(
    const std::shared_ptr<GrmDownload>& d, bool translations, int error, const std::string& body)
{
    GrmState& s = grmState();
    std::unique_lock lock(s.mutex);
    ++d->completed;
    if (error != 0) {
        d->failed = true;
        XLOGE(XLOG_MOD_GRM, "Error in fetching grm {} File (err {})",
            translations ? "translations" : "config", error);
    } else {
        (translations ? d->translations : d->requirements) = grmParseDocument(body);
    }
    if (d->completed != d->expected)
        return; // the other completion finishes the job
    const bool failed = d->failed;
    const boost::json::value tr = d->translations;
    const boost::json::value req = d->requirements;
    // The last completion goes on without the lock: grmUpdate ends in grmInstall, which takes the
    // same mutex, and writing the files would hold up readers of the rules.
    lock.unlock();
    // Saving comes after a successful grmUpdate, so documents that do not parse into rules do not
    // replace the stored files.
    if (!failed && grmUpdate(tr, req) == 0) {
        // The metadata names the new addresses only once both files are saved.
        if (grmSaveDataToFile(tr, req))
            grmSaveMetadata(d->translationsUrl, d->requirementsUrl);
        return;
    }
    loadLocalIfNone();
}

} // namespace

// Processes exclude each other only when both version and edition match, since both are part of
// the name.
std::string grmMetadataLockName()
{
    return "KboGrmShm_" + std::string(CLD_PRODUCT_VERSION) + "_" + std::string(UTL_EDITION);
}

// Without the lock or the file the arguments are left as passed in, so the caller starts with
// empty strings and takes empty as no stored address. grmOnFileListReceived then fetches the file
// again.
void grmReadFromMetadata(std::string& translationsUrl, std::string& requirementsUrl)
{
    MetadataLock lock(__func__);
    if (!lock.held())
        return;
    const std::filesystem::path path = rulesFile("grm_metadata.json");
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return;
    try {
        const boost::json::value v = xjsonReadFromFile(xstrPathToUtf8(path), 64 * 1024);
        translationsUrl = xjsonGetString(v, "translations_file");
        requirementsUrl = xjsonGetString(v, "requirements_file");
    } catch (const std::exception& e) {
        XLOGE(XLOG_MOD_GRM, "Could not parse grm metadata file: {}", e.what());
        // Removed while the lock is still held. The next reader finds no file and so no addresses,
        // which leads to a fresh download of both files.
        std::filesystem::remove(path, ec);
    }
}

// The lock object lives until the return, so the commit happens under it too. Without the lock
// nothing is written and the earlier addresses stay.
bool grmSaveMetadata(const std::string& translationsUrl, const std::string& requirementsUrl)
{
    MetadataLock lock(__func__);
    if (!lock.held())
        return false;
    const std::filesystem::path path = rulesFile("grm_metadata.json");
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    const boost::json::object o { { "translations_file", translationsUrl },
        { "requirements_file", requirementsUrl } };
    XfileAtomicOptions options;
    options.keepMode = true;
    options.followLink = true;
    XfileAtomic file;
    if (const int err = file.open(path.string(), options); err != 0) {
        XLOGE(XLOG_MOD_GRM, "Failed in file open : {}", xerrToString(err));
        return false;
    }
    file.write(xjsonPrettyString(o));
    if (file.commit() != 0) {
        XLOGE(XLOG_MOD_GRM, "{}: Failed to commit grm metadata changes to file", __func__);
        return false;
    }
    return true;
}

// The stored addresses are captured by value, since this function may have returned before the
// reply comes. The metadata lock was already released inside grmReadFromMetadata, so it is not
// held across the network request.
void grmGetFromCloudAsync()
{
    std::string translationsUrl, requirementsUrl;
    grmReadFromMetadata(translationsUrl, requirementsUrl);
    cldGetUrlAsync(confGetString("kbo.kestrabox_cloud_url") + "/grm/files",
        [translationsUrl, requirementsUrl](int error, const std::string& body) {
            grmOnFileListReceived(error, body, translationsUrl, requirementsUrl);
        });
}

// A failed request or an unusable reply falls back to the local files if nothing is installed.
// When both addresses and files are current, the local files are installed; otherwise one or both
// files are downloaded and onFileReceived finishes the work.
void grmOnFileListReceived(int error, const std::string& body, const std::string& storedTranslationsUrl,
    const std::string& storedRequirementsUrl)
{
    if (error != 0) {
        XLOGW(XLOG_MOD_GRM, "{}: the file list request failed: err {}", __func__, error);
        loadLocalIfNone();
        return;
    }
    // A body that is not a JSON object reads as an empty one.
    boost::json::value reply = grmParseDocument(body);
    if (!reply.is_object())
        reply = boost::json::object();
    const boost::json::object& root = reply.get_object();
    double code = 0;
    bool ok = xjsonReadDouble(root, "code", code, XJSON_HERE(XLOG_MOD_GRM));
    // The code is read as a double and rounded, so 200 and 200.0 both pass.
    if (ok && std::lround(code) != 200) {
        XLOGE(XLOG_MOD_GRM, "Error in fetching Grm files info");
        ok = false;
    }
    // Shared by the callbacks below, so it lives until the last of them is gone.
    auto d = std::make_shared<GrmDownload>();
    const boost::json::object* data = ok ? xjsonReadObject(root, "data", XJSON_HERE(XLOG_MOD_GRM)) : nullptr;
    const boost::json::object* files
        = data ? xjsonReadObject(*data, "files", XJSON_HERE(XLOG_MOD_GRM)) : nullptr;
    // The list names the second file config_file, while the metadata keeps the same address as
    // requirements_file.
    ok = files && xjsonReadString(*files, "translations_file", d->translationsUrl, XJSON_HERE(XLOG_MOD_GRM))
        && xjsonReadString(*files, "config_file", d->requirementsUrl, XJSON_HERE(XLOG_MOD_GRM));
    if (!ok) {
        loadLocalIfNone();
        return;
    }
    // The tests run left to right, so the local file is read only when the stored address equals
    // the listed one. A valid file leaves its document in d, which completes the pair if just the
    // other file is downloaded. With t1 and r1 stored and t1 and r2 listed, a valid translations
    // file is taken from disk, the requirements come from the cloud, and expected is 1.
    const bool fetchTranslations = storedTranslationsUrl.empty()
        || storedTranslationsUrl != d->translationsUrl || !grmIsTranslationsFileValid(&d->translations);
    const bool fetchRequirements = storedRequirementsUrl.empty()
        || storedRequirementsUrl != d->requirementsUrl || !grmIsRequirementsFileValid(&d->requirements);
    if (!fetchTranslations && !fetchRequirements) {
        XLOGI(XLOG_MOD_GRM, "Grm files are up to date");
        grmLoadFromFile();
        return;
    }
    // Has to be final before the first request: a fast reply could otherwise meet a count that is
    // too low and finish the job early.
    d->expected = (fetchTranslations ? 1 : 0) + (fetchRequirements ? 1 : 0);
    if (fetchTranslations) {
        XLOGI(XLOG_MOD_GRM, "Fetching grm translations file");
        cldGetUrlCompressedAsync(d->translationsUrl,
            [d](int err, const std::string& reply) { onFileReceived(d, true, err, reply); });
    }
    if (fetchRequirements) {
        XLOGI(XLOG_MOD_GRM, "Fetching grm config file");
        cldGetUrlCompressedAsync(d->requirementsUrl,
            [d](int err, const std::string& reply) { onFileReceived(d, false, err, reply); });
    }
}

// No reader sees the fresh object before grmInstall, so a failure in the second parse cannot leave
// new translations beside old requirements.
int grmUpdate(const boost::json::value& translations, const boost::json::value& requirements)
{
    auto data = std::make_shared<GrmRuleData>();
    if (grmParseTranslations(data.get(), &translations) != 0) {
        XLOGE(XLOG_MOD_GRM, "Could not parse grm translations");
        return -1;
    }
    if (grmParseRequirements(data.get(), &requirements) != 0) {
        XLOGE(XLOG_MOD_GRM, "Could not parse grm requirements");
        return -1;
    }
    grmInstall(std::move(data));
    return 0;
}

int grmLoadFromFile()
{
    bool opened = false;
    // opened tells a file that could not be read from one that is not JSON. Both end in -1, but
    // with different log lines.
    const boost::json::value tr = readDocument(rulesFile("translations.json"), opened);
    if (!opened) {
        XLOGW(XLOG_MOD_GRM, "Could not open translations.json");
        return -1;
    }
    if (tr.is_null()) {
        XLOGW(XLOG_MOD_GRM, "Could not read data from translations.json");
        return -1;
    }
    const boost::json::value req = readDocument(rulesFile("requirements.json"), opened);
    if (!opened) {
        XLOGW(XLOG_MOD_GRM, "Could not open requirements.json");
        return -1;
    }
    if (req.is_null()) {
        XLOGW(XLOG_MOD_GRM, "Could not read data from requirements.json");
        return -1;
    }
    return grmUpdate(tr, req);
}

bool grmSaveDataToFile(const boost::json::value& translations, const boost::json::value& requirements)
{
    // If the requirements fail after the translations were saved, the false result keeps
    // onFileReceived from recording the new addresses.
    return saveDocument(translations, "translations.json", "translations")
        && saveDocument(requirements, "requirements.json", "requirements");
}

bool grmIsTranslationsFileValid(boost::json::value* document)
{
    return validFile("translations.json", document, grmParseTranslations);
}

bool grmIsRequirementsFileValid(boost::json::value* document)
{
    return validFile("requirements.json", document, grmParseRequirements);
}

// The name is stored in its own scope, so the mutex is free before the request starts and the name
// is in place before a reply can arrive. The 0 says nothing about the rules, which come later
// through the callbacks.
int grmInit(const std::string& instanceName)
{
    {
        std::lock_guard lock(grmState().mutex);
        grmState().instanceName = instanceName;
    }
    grmGetFromCloudAsync();
    return 0;
}

// The argument order is the reverse of grmUpdate's, hence the swap. The texts are installed but
// not written to the rules folder.
int grmLoadRules(const std::string& requirementsJson, const std::string& translationsJson)
{
    return grmUpdate(grmParseDocument(translationsJson), grmParseDocument(requirementsJson));
}
