/*
 * Keeps the list of packages that need a different Android image than this instance runs, and
 * shows a popup for them. Initialisation records the image and ABI mask, loads the cached cloud
 * reply and then requests a fresh one. Both replies go through plrParseAppImagePreferenceData,
 * which filters them against the recorded image, replaces the list, writes the package names to
 * the shared folder and notifies the guest. plrCheckAppImagePreference looks a package up and
 * queues the popup to the GUI thread. One mutex guards the shared state, because these steps can
 * meet on different threads.
 */
#include "plr/eng/PlrAppImagePreference.h"

#include "plr/eng/EngHost.h"
#include "plr/eng/PlrAction.h"

#include "cld/Cld.h"
#include "conf/Conf.h"
#include "gcall/Gcall.h"
#include "ui/Ui.h"
#include "ui/UiDialogButtonModel.h"
#include "ui/UiQuickWindow.h"
#include "utl/UtlDirs.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"
#include "xpl/Xstr.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QVariant>

#include <boost/json.hpp>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace {

const char* const kWindowUrl = "qrc:/PlrAppImagePreferenceWindow.qml";
const char* const kPopupType = "image_preference";

struct PlrAppImagePreferenceState {
    // The image name, mask and cache path are set by plrInitAppImagePreference and, like the list,
    // are read and written under the mutex.
    std::string currentImageName;
    int abiMask = 0;
    std::mutex mutex; // apps and the shared-folder file
    std::filesystem::path cacheFilePath;
    // Replaced as a whole by each accepted reply. The entries are shared pointers, so a popup
    // still waiting for the GUI thread keeps its entry after the list has changed.
    PlrAppImagePreferenceMap apps;
};

PlrAppImagePreferenceState& state()
{
    static PlrAppImagePreferenceState* s = new PlrAppImagePreferenceState; // outlives every user
    return *s;
}

// "abi_value": a decimal integer after optional white space and a sign, up
// to the first other character; no digit, or beyond 32 bits, is an error.
int abiValue(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtoll sets errno only on failure, so an older ERANGE would otherwise be taken for this
    // call's result.
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    if (end == begin)
        throw std::invalid_argument("abi_value has no number: " + text);
    // "3000000000" fits a long long but exceeds INT_MAX, so it is rejected here instead of being
    // cut by the cast.
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX)
        throw std::out_of_range("abi_value out of range: " + text);
    return static_cast<int>(value);
}

void logBadEntry(const std::exception& e, const boost::json::value& entry)
{
    XLOGW(XLOG_MOD_PLR, "Error in parsing supported image error: {}, json: {}", e.what(),
        xlogEscape(boost::json::serialize(entry)));
}

// Whether one supported image is this instance's own.
bool isOwnImage(const boost::json::value& entry, const std::string& image, int mask)
{
    // An entry without the member counts as 0, which matches every mask. Otherwise the numbers
    // must be equal: "3" matches mask 3 but not mask 1. The number is parsed before the image name
    // is compared, so a malformed one throws even for another image's entry.
    const int abi = abiValue(xjsonGetString(entry, "abi_value", "0"));
    return xjsonGetString(entry, "android_image") == image && (abi == 0 || abi == mask);
}

// The reply's shape: an array of objects, each with both arrays.
const char* shapeError(const boost::json::value& reply)
{
    // The whole shape is checked before anything is stored, so the parser can take both arrays
    // without further tests and a malformed reply changes nothing. An empty array passes and
    // yields an empty list. The entries inside the two arrays are not examined here; the parser
    // handles them one by one.
    if (!reply.is_array())
        return "not an array";
    for (const boost::json::value& item : reply.get_array()) {
        const boost::json::object* o = item.if_object();
        if (!o)
            return "an item is not an object";
        const boost::json::value* images = o->if_contains("supported_android_images");
        const boost::json::value* apps = o->if_contains("allowed_apps");
        if (!images || !images->is_array() || !apps || !apps->is_array())
            return "an item lacks the arrays supported_android_images and allowed_apps";
    }
    return nullptr;
}

// Writes only the package names, as one JSON array such as ["com.a","com.b"]. The caller holds the
// mutex, which keeps the file in step with the list.
void writeSharedFile(const PlrAppImagePreferenceMap& apps)
{
    boost::json::array packages;
    for (const auto& [package, data] : apps)
        packages.emplace_back(package);
    const std::filesystem::path folder = engHost().sharedFolderPath();
    std::error_code ec;
    // The error code is not examined: if the folder could not be made, the write below fails and
    // is logged.
    std::filesystem::create_directories(folder, ec);
    try {
        xjsonWriteToFile(packages, xstrPathToUtf8(folder / PLR_APP_IMAGE_PREF_SHARED_FILE));
    } catch (const std::exception& e) {
        // A failed write is only logged; the new list stays in force on the host.
        XLOGE(XLOG_MOD_PLR, "{}: cannot write {}: {}", "plrParseAppImagePreferenceData",
            PLR_APP_IMAGE_PREF_SHARED_FILE, e.what());
    }
}

// Takes over the cloud's reply. A failed request, a body that is not JSON or a reply of the wrong
// shape leaves both the list and the cache file untouched.
void onCloudReply(int status, const std::string& body)
{
    if (status != 0) {
        XLOGW(XLOG_MOD_PLR, "{}: request failed, status {}", "plrGetAppImagePreferenceFromCloud", status);
        return;
    }
    boost::system::error_code ec;
    const boost::json::value reply = xjsonParse(body, ec);
    if (ec) {
        XLOGE(
            XLOG_MOD_PLR, "{}: the reply is not JSON: {}", "plrGetAppImagePreferenceFromCloud", ec.message());
        return;
    }
    if (!plrParseAppImagePreferenceData(reply))
        return;
    std::filesystem::path cache;
    {
        // The path is copied so that the file is written without holding the mutex.
        std::lock_guard lock(state().mutex);
        cache = state().cacheFilePath;
    }
    try {
        // The reply is cached unfiltered, so the next start can filter it against whatever image
        // and mask that instance then has.
        xjsonWriteToFile(reply, xstrPathToUtf8(cache));
    } catch (const std::exception& e) {
        XLOGE(XLOG_MOD_PLR, "{}: cannot write {}: {}", "plrGetAppImagePreferenceFromCloud",
            xstrPathToUtf8(cache), e.what());
    }
}

// ---- the popup (GUI thread) ---------------------------------------------------------------

void onPopupContinue(UiDialogWindow* window, const PlrAppImagePreferenceData& app)
{
    window->close();
    // The window is closed but not yet destroyed, so its property can still be read. With any
    // option other than the two below, the popup just goes away without a launch or a statistic.
    const QString option = window->property("pSelectedOption").toString();
    if (option == QLatin1String("primary")) {
        engHost().launchKbx(fmt::format("-fle={}", app.appPackage));
        cldSendPopupStats(kPopupType, "continue_clicked", app.appPackage, "", "kbx");
    } else if (option == QLatin1String("secondary")) {
        plrOpenInHostBrowser(app.websiteUrl, "PlrAppImagePreference");
        cldSendPopupStats(kPopupType, "continue_clicked", app.appPackage, app.websiteUrl, "website");
    }
    // Deferred because this runs inside the clicked signal of a button that was created under this
    // window.
    window->deleteLater();
}

// Builds the window from QML and wires its close and continue signals. The entry is only borrowed
// for this call, while the window lives on, so the handlers capture copies of what they need.
void showPopup(const PlrAppImagePreferenceData& app, QWindow* parent)
{
    QQmlEngine* engine = uiGetQmlEngine();
    if (!engine) {
        XLOGE(XLOG_MOD_PLR, "{}: no QML engine", "plrCheckAppImagePreference");
        return;
    }
    QQmlComponent component(engine, QUrl(QString::fromLatin1(kWindowUrl)));
    // These are initial properties, so the QML bindings see them already set when the component
    // completes. A null parent leaves the window without a transient parent.
    const QVariantMap props {
        { "title", QString::fromStdString(app.appName) },
        { "pSubtitle", engHost().tr("Additional files required") },
        { "pDescription",
            engHost().tr("This game requires different android version. Please choose the option to "
                         "download.") },
        { "transientParent", QVariant::fromValue(parent) },
        { "pIsKbxInstalled", engHost().kbxInstalled() },
    };
    QObject* object = component.createWithInitialProperties(props, engine->rootContext());
    auto* window = qobject_cast<UiDialogWindow*>(object);
    // Null when creation failed and also when the root object has another type. In the second case
    // the object exists and has to be deleted here.
    if (!window) {
        XLOGE(XLOG_MOD_PLR, "{}: no window from {}: {}", "plrCheckAppImagePreference", kWindowUrl,
            component.errorString().toStdString());
        delete object;
        return;
    }
    const std::string package = app.appPackage;
    // With the window as context object, the connection ends when the window is destroyed, so the
    // captured pointer is not used after that.
    QObject::connect(window, &UiDialogWindow::closeClicked, window,
        [window, package] { plrOnAppImagePreferenceCloseClicked(window, true, kPopupType, package); });
    auto* buttons = new UiDialogButtonModelList(window);
    auto* button = new UiDialogButtonModel(buttons);
    // Each step of the theme lookup may come back null. Without a theme the button's colour is
    // left alone; without the buttons or colors object it is set to null.
    if (QObject* theme = uiGetTheme()) {
        auto* themeButtons = theme->property("buttons").value<QObject*>();
        auto* colors = themeButtons ? themeButtons->property("colors").value<QObject*>() : nullptr;
        button->setColor(colors ? colors->property("accent").value<QObject*>() : nullptr);
    }
    button->setText(engHost().tr("Continue"));
    QObject::connect(
        button, &UiDialogButtonModel::clicked, window, [window, app] { onPopupContinue(window, app); });
    buttons->append(button);
    window->setButtonsList(buttons);
    window->show();
    cldSendPopupStats(kPopupType, "impression", package, "", "");
}

} // namespace

// The window must not be null. Deletion is deferred because this is reached from the window's own
// closeClicked signal.
void plrOnAppImagePreferenceCloseClicked(
    QObject* window, bool withStats, const std::string& popupType, const std::string& package)
{
    if (withStats)
        cldSendPopupStats(popupType, "close_clicked", package, "", "");
    window->deleteLater();
}

// Rebuilds the list from a cloud or cached reply. An item that names this instance's image among
// its supported ones is skipped; the apps of the other items are collected as needing another
// image. For image "A" with mask 1, an item listing "A" with abi_value "0" or "1" is skipped,
// while one listing "A" with only "2" contributes its apps.
bool plrParseAppImagePreferenceData(const boost::json::value& reply)
{
    if (const char* error = shapeError(reply)) {
        XLOGE(XLOG_MOD_PLR, "{}: {}; the list stays as it was", "plrParseAppImagePreferenceData", error);
        return false;
    }
    std::string image;
    int mask = 0;
    {
        // Copied so that the parsing below runs without the mutex.
        std::lock_guard lock(state().mutex);
        image = state().currentImageName;
        mask = state().abiMask;
    }
    const std::string defaultSite = confGetString("kbo.kestrabox_cloud_url");
    PlrAppImagePreferenceMap apps;
    for (const boost::json::value& item : reply.get_array()) {
        bool own = false;
        for (const boost::json::value& entry : item.at("supported_android_images").get_array()) {
            try {
                // A throwing entry leaves own false, so the search goes on with the item's next
                // image.
                own = isOwnImage(entry, image, mask);
            } catch (const std::exception& e) {
                logBadEntry(e, entry);
            }
            if (own)
                break;
        }
        if (own)
            continue;
        for (const boost::json::value& entry : item.at("allowed_apps").get_array()) {
            try {
                auto data = std::make_shared<PlrAppImagePreferenceData>();
                data->appPackage = xjsonGetString(entry, "app_package");
                data->appName = xjsonGetString(entry, "app_name");
                data->websiteUrl = xjsonGetString(entry, "website_url", defaultSite);
                // Storing is the last step, so an entry that throws earlier leaves nothing behind
                // and the others are kept. If a package appears twice, the later entry wins.
                apps[data->appPackage] = std::move(data);
            } catch (const std::exception& e) {
                logBadEntry(e, entry);
            }
        }
    }
    {
        std::lock_guard lock(state().mutex);
        // Packages absent from the new reply drop out. The file is written under the same lock, so
        // two replies handled at once cannot leave the list of one beside the file of the other.
        state().apps = std::move(apps);
        writeSharedFile(state().apps);
    }
    // The guest reads the file when the call arrives; made outside the lock
    // and handed to gcall's sender so that nothing here waits for Android.
    GcallDeferScope defer;
    gcallSetDifferentImagesPkgRpc(PLR_APP_IMAGE_PREF_SHARED_FILE);
    return true;
}

void plrInitAppImagePreference(const std::string& imageName, int abiMask)
{
    const std::filesystem::path cache = plrAppImagePreferenceCachePath();
    {
        // These must be set before the cache is parsed, since the parser compares each item with
        // them.
        std::lock_guard lock(state().mutex);
        state().currentImageName = imageName;
        state().abiMask = abiMask;
        state().cacheFilePath = cache;
    }
    XLOGI(XLOG_MOD_PLR, "{}: image {} abi mask {}", __func__, imageName, abiMask);
    std::error_code ec;
    // The cached reply gives a usable list before the cloud answers. A missing cache is not an
    // error.
    if (std::filesystem::exists(cache, ec)) {
        try {
            plrParseAppImagePreferenceData(xjsonReadFromFile(xstrPathToUtf8(cache)));
        } catch (const std::exception& e) {
            XLOGE(
                XLOG_MOD_PLR, "{}: cannot read the cache {}: {}", __func__, xstrPathToUtf8(cache), e.what());
        }
    }
    // Requested whether or not the cache could be read; an accepted reply replaces the cached list
    // and file.
    plrGetAppImagePreferenceFromCloud();
}

void plrGetAppImagePreferenceFromCloud() { cldGetAppsImagePreferenceAsync(onCloudReply); }

// False means the package is not listed and nothing was started. True means the popup was queued,
// not that it is already visible.
bool plrCheckAppImagePreference(const std::string& package, QWindow* window)
{
    std::shared_ptr<const PlrAppImagePreferenceData> app;
    {
        std::lock_guard lock(state().mutex);
        const auto it = state().apps.find(package);
        if (it == state().apps.end())
            return false;
        app = it->second;
    }
    XLOGI(XLOG_MOD_PLR, "{}: {} needs another image", __func__, xlogEscape(package));
    // The QPointer turns null if the caller's window is destroyed before this step runs. The main
    // flag is taken now, so that case is not confused with a caller who passed null to ask for the
    // main window.
    engHost().runOnGui(false, [app, parent = QPointer<QWindow>(window), main = window == nullptr] {
        // The main window is the GUI thread's: looked up there.
        showPopup(*app, main ? engHost().mainWindow() : parent.data());
    });
    return true;
}

void plrOnDifferentImagePkgClickedHcall(const std::string& package)
{
    XLOGI(XLOG_MOD_PLR, "{}: {}", __func__, xlogEscape(package));
    plrCheckAppImagePreference(package, nullptr);
}

// Returns a copy of the map, so the caller can walk it without the mutex while a reply replaces
// the list. The entries themselves are shared, not duplicated.
PlrAppImagePreferenceMap plrAppImagePreferenceApps()
{
    std::lock_guard lock(state().mutex);
    return state().apps;
}

std::filesystem::path plrAppImagePreferenceCachePath()
{
    return utlDataDir() / "Engine" / "AppImagePreference.json";
}

// Clears only the state in memory; the cache file and the shared-folder file stay on disk.
void plrResetAppImagePreferenceForTest()
{
    std::lock_guard lock(state().mutex);
    state().currentImageName.clear();
    state().abiMask = 0;
    state().cacheFilePath.clear();
    state().apps.clear();
}
