/*
 * Asks the cloud for a newer scheme file of a package and turns a usable answer into the active
 * cfg. The request returns at once; its answer reaches kmmOnCfgFetched on a worker thread, which
 * parses it and drops it unless it counts as an update. Without a user copy the file is saved and
 * activated there, otherwise kmmMergeAndSetActiveCfg combines it with the user's schemes on the
 * GUI thread. The active cfg and the list of asked packages are shared through kmmState() under
 * its mutex.
 */
#include "kmm/KmmCloud.h"

#include "cld/Cld.h"
#include "kmm/Kmm.h"
#include "kmm/KmmControl.h"
#include "kmm/KmmFace.h"
#include "kmm/KmmPopup.h"
#include "kmm/KmmState.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <QString>
#include <QVariant>

#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace fs = std::filesystem;

namespace {

// "yyyy-MM-dd HH:mm:ss" as UTC seconds; 0 for an empty or other text.
int64_t secondsOf(const std::string& text)
{
    int64_t seconds = 0;
    return kmmParseUtcTime(text, seconds) ? seconds : 0;
}

// "UpdateVersion" as a number; 0 for an empty or non-numeric text.
long versionOf(const std::string& text)
{
    long value = 0;
    // The whole text must be one number: "12" gives 12, while "12a" stops early and an overflowing
    // number sets ec, so both give 0.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

// The start of a cloud body for a log line: outside input, cut short.
std::string shortPrefix(const std::string& data)
{
    if (data.size() <= KMM_CLOUD_LOG_PREFIX)
        return xlogEscape(data);
    return xlogEscape(std::string_view(data).substr(0, KMM_CLOUD_LOG_PREFIX))
        + fmt::format("... ({} bytes)", data.size());
}

// A scheme name as names compare: without case.
std::string foldedName(const std::string& name)
{
    return QString::fromStdString(name).toCaseFolded().toStdString();
}

void markQueried(const std::string& package)
{
    KmmState& s = kmmState();
    std::lock_guard lock(s.mutex);
    if (std::find(s.queriedPackages.begin(), s.queriedPackages.end(), package) == s.queriedPackages.end())
        s.queriedPackages.push_back(package);
}

} // namespace

std::string kmmImagesKey(const std::vector<KmmSchemeImage>& images)
{
    // An image as its file writes it, without the colours detection tunes.
    boost::json::array key;
    for (const KmmSchemeImage& image : images) {
        boost::json::object o = kmmImageToJson(image);
        o.erase("DetectColor");
        o.erase("MatchColor");
        key.emplace_back(std::move(o));
    }
    return boost::json::serialize(key);
}

void kmmShowGameControlsUpdatedInfo(const std::string& articleKey)
{
    XLOGI(XLOG_MOD_KMM, "{}: {}", __func__, xlogEscape(articleKey));
    if (KmmFace* face = kmmFace())
        face->showGameControlsUpdatedInfo(QString::fromStdString(articleKey));
    else
        XLOGD(XLOG_MOD_KMM, "{}: no windows' side", __func__);
}

void kmmFetchCfgForPackage(const std::string& package, bool force, int64_t lastUpdateEpochSecs)
{
    XLOGI(XLOG_MOD_KMM, "{}: {} newer than {}{}", __func__, xlogEscape(package), lastUpdateEpochSecs,
        force ? " (forced)" : "");
    cldGetPackageCfgAsync(std::stoi(KMM_PARSER_VERSION), package, lastUpdateEpochSecs,
        [package, force](
            int status, const std::string& data) { kmmOnCfgFetched(package, status, data, force); });
}

void kmmOnCfgFetched(const std::string& package, int status, const std::string& data, bool force)
{
    const char* what = "kmmOnCfgFetched";
    // The one exit that does not mark the package as queried, which is what lets a failed request
    // be repeated.
    if (status != 0) {
        XLOGI(XLOG_MOD_KMM, "{}: {}: no answer (status {}); asked again next time", what, xlogEscape(package),
            status);
        return;
    }
    if (data.empty() || !kmmIsValidPackageName(package)) {
        XLOGI(XLOG_MOD_KMM, "{}: {}: no newer file", what, xlogEscape(package));
        markQueried(package);
        return;
    }
    KmmCfg fresh;
    // Syntax errors are rethrown so that they end in the same handler as the scheme reader's; the
    // active cfg and the files are then untouched.
    try {
        boost::system::error_code ec;
        const boost::json::value root = xjsonParse(data, ec); // at most 32 levels, valid UTF-8
        if (ec)
            throw std::invalid_argument(ec.message());
        fresh = kmmCfgFromJson(package, root);
    } catch (const std::exception& e) {
        XLOGE(XLOG_MOD_KMM,
            "{} : failed to parse cfg data fetched from cloud : package {}, data {}, error {}", "operator ()",
            xlogEscape(package), shortPrefix(data), e.what());
        markQueried(package);
        return;
    }
    std::error_code ec;
    const bool shippedExists = fs::exists(kmmShippedCfgPath(package), ec);
    const bool userExists = fs::exists(kmmUserCfgPath(package), ec);
    markQueried(package);

    KmmState& s = kmmState();
    // A file without a cloud time can pass only when no shipped copy exists, and the time check
    // below may still refuse it.
    bool update = !shippedExists || !fresh.metaData.CloudUpdateTimeUTC.empty();
    std::string activeVersion;
    {
        std::lock_guard lock(s.mutex);
        const KmmCfg& active = s.activeCfg;
        // Only a strictly later time wins: with the active cfg at 500 s, a file at 500 is dropped
        // and one at 501 passes. If another package is active or the active cfg has no time,
        // update stays as set above.
        if (update && active.valid && !active.metaData.CloudUpdateTimeUTC.empty()
            && active.package == package)
            update = secondsOf(active.metaData.CloudUpdateTimeUTC)
                < secondsOf(fresh.metaData.CloudUpdateTimeUTC);
        activeVersion = active.metaData.UpdateVersion;
    }
    if (!update) {
        XLOGI(XLOG_MOD_KMM, "{}: {}: the cloud's file {} is no update", what, package,
            xlogEscape(fresh.metaData.CloudUpdateTimeUTC));
        return;
    }
    XLOGI(XLOG_MOD_KMM, "{}: {}: newer file of {} (update {})", what, package,
        xlogEscape(fresh.metaData.CloudUpdateTimeUTC), xlogEscape(fresh.metaData.UpdateVersion));
    // The notice needs a version above both 1 and the active cfg's: going from 3 to 4 qualifies, 4
    // to 4 or an unreadable version (0) does not. It must come before the std::move below, since
    // it still reads fresh.
    const long version = versionOf(fresh.metaData.UpdateVersion);
    if (!fresh.metaData.UpdateVersion.empty() && version > 1 && versionOf(activeVersion) < version
        && kmmIsRecentlyActivated() && !force)
        kmmPostToAppThread([key = fresh.metaData.UpdateArticleKey] { kmmShowGameControlsUpdatedInfo(key); });

    if (userExists) {
        // The user's own schemes are merged in on the GUI thread.
        kmmPostToAppThread(
            [fresh = std::move(fresh), package] { kmmMergeAndSetActiveCfg(fresh, package, false); });
        return;
    }
    // Saved before activation: when the write fails, the active cfg stays as it was.
    if (kmmCfgSaveToFile(fresh, kmmShippedCfgPath(package), false) != 0)
        return;
    fresh.package = package;
    kmmSetActiveCfg(fresh, false);
}

// Rebuilds a copy of the current cfg around the new built-in schemes, then activates either that
// or the received file. The mutex is held from reading the active cfg to replacing it, so no other
// holder can change it in between.
int kmmMergeAndSetActiveCfg(KmmCfg newCfg, const std::string& package, bool dropClashingCustom)
{
    KmmState& s = kmmState();
    std::lock_guard lock(s.mutex);
    if (!kmmIsValidPackageName(package)) {
        XLOGW(XLOG_MOD_KMM, "{}: not a package name: {}", __func__, xlogEscape(package));
        return -1;
    }
    KmmCfg old
        = s.activeCfg.valid && s.activeCfg.package == package ? s.activeCfg : kmmCfgLoadForPackage(package);
    newCfg.package = package;
    // The merged cfg takes the cloud file's time, so the same file arriving again compares as
    // equal and is no update.
    old.metaData.CloudUpdateTimeUTC = newCfg.metaData.CloudUpdateTimeUTC;
    KmmCfg asReceived = newCfg;

    std::string selectedName;
    std::map<std::string, std::string> builtInByImages; // image key -> old built-in name
    for (const KmmScheme& scheme : old.schemes) {
        if (scheme.Selected)
            selectedName = scheme.Name;
        // Schemes without images would all share one key and tie unrelated schemes together, so
        // they are left out. Of two built-in schemes with equal images, the later name stays.
        if (scheme.BuiltIn && !scheme.images.empty())
            builtInByImages[kmmImagesKey(scheme.images)] = scheme.Name;
    }
    // Names compare without case: each set keyed by the folded name, so that
    // the merge stays linear in the number of schemes.
    std::unordered_set<std::string> builtInNames;
    // Names from both cfgs count, so dropClashingCustom also removes a custom scheme named like a
    // built-in one that the new file no longer has.
    for (const KmmCfg* cfg : { &newCfg, &old })
        for (const KmmScheme& scheme : cfg->schemes)
            if (scheme.BuiltIn)
                builtInNames.insert(foldedName(scheme.Name));
    std::unordered_map<std::string, size_t> freshByName; // folded name -> first new scheme of it
    for (size_t i = 0; i < newCfg.schemes.size(); ++i)
        freshByName.emplace(foldedName(newCfg.schemes[i].Name), i);

    // The built-in schemes go (and, when asked, custom ones of their names).
    bool removedSelected = false;
    std::vector<KmmScheme> kept;
    // Must run after the lookups above are filled, because kept schemes are moved out of old here.
    for (KmmScheme& scheme : old.schemes) {
        if (scheme.BuiltIn || (dropClashingCustom && builtInNames.count(foldedName(scheme.Name)))) {
            removedSelected = removedSelected || scheme.Selected;
            continue;
        }
        kept.push_back(std::move(scheme));
    }
    // A custom scheme made from a built-in one takes that scheme's new images.
    for (KmmScheme& scheme : kept) {
        if (scheme.images.empty())
            continue;
        // For example, a custom "Mine" with the images of the old built-in "Default" finds the new
        // "default" and takes its images, colours included. If the new file has no such name,
        // "Mine" keeps its own.
        const auto it = builtInByImages.find(kmmImagesKey(scheme.images));
        if (it == builtInByImages.end())
            continue;
        const auto fresh = freshByName.find(foldedName(it->second));
        if (fresh != freshByName.end())
            scheme.images = newCfg.schemes[fresh->second].images;
    }
    // The new schemes go in front, in reverse order (each went to the front).
    std::vector<KmmScheme> schemes;
    schemes.reserve(newCfg.schemes.size() + kept.size());
    const std::string selectedKey = foldedName(selectedName);
    // New schemes A and B with a kept scheme X end up as B, A, X.
    for (auto it = newCfg.schemes.rbegin(); it != newCfg.schemes.rend(); ++it) {
        KmmScheme copy = *it;
        kmmSchemeUpdateKeyInfo(copy);
        // Replaces the new file's own flag: the selection moves to the new scheme of the same name
        // only if the selected one was removed; otherwise a kept scheme still holds it.
        copy.Selected = removedSelected && foldedName(copy.Name) == selectedKey;
        schemes.push_back(std::move(copy));
    }
    std::move(kept.begin(), kept.end(), std::back_inserter(schemes));
    old.schemes = std::move(schemes);
    // Positions have changed, so the index is searched again. If the selected name is gone the
    // first scheme is selected, and an empty list keeps -1.
    old.selectedIndex = -1;
    for (size_t i = 0; i < old.schemes.size() && old.selectedIndex < 0; ++i)
        if (old.schemes[i].Selected)
            old.selectedIndex = static_cast<int32_t>(i);
    if (old.selectedIndex < 0 && !old.schemes.empty()) {
        old.schemes[0].Selected = true;
        old.selectedIndex = 0;
    }

    const fs::path shipped = kmmShippedCfgPath(package);
    if (kmmCfgSaveToFile(asReceived, shipped, false) != 0)
        XLOGE(XLOG_MOD_KMM, "{} error in saving cfg file {} : {}", __func__, shipped.string(), -1);
    std::error_code ec;
    // Without a user copy the merge result is dropped and the received file goes active with its
    // own order and selection.
    if (fs::exists(kmmUserCfgPath(package), ec)) {
        XLOGI(XLOG_MOD_KMM, "{}: {}: {} schemes, {} selected", __func__, package, old.schemes.size(),
            old.selectedIndex < 0 ? std::string() : xlogEscape(kmmCfgSelectedScheme(old).Name));
        return kmmSetActiveCfg(old, true);
    }
    return kmmSetActiveCfg(asReceived, false);
}
