#include "ui/UiLaunchAppWindow.h"

#include "ui/UiCloud.h"

#include "utl/UtlDirs.h"
#include "xpl/Xfile.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"
#include "xpl/Xstr.h"

#include <QUrl>
#include <boost/json.hpp>

#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

// What the cloud handlers of a window work with. The whole of it is guarded
// by the liveness mutex; the window (GUI thread) writes it, the handlers
// (cloud worker) read it.
struct UiLaunchAppState {
    bool alive = true;
    // The window, only as the receiver of the property writes handed to the
    // GUI thread; never touched on the worker.
    UiLaunchAppWindow* window = nullptr;
    std::string package; // the checked package of the last loadWindow
    fs::path cacheDir; // Engine/INSTANCE/Promotions/FleAppCache
};

namespace {

// One for the whole process: the liveness of every cover window.
std::mutex& livenessMutex()
{
    static std::mutex m;
    return m;
}

using Setter = void (UiLaunchAppWindow::*)(const QString&);

// Hands a property write to the GUI thread. The call is dropped there when
// the window went meanwhile (it is the call's receiver). Under the liveness
// mutex, with the window alive.
void writeOnGuiThread(const UiLaunchAppState& state, Setter setter, const QString& value)
{
    UiLaunchAppWindow* window = state.window;
    QMetaObject::invokeMethod(
        window, [window, setter, value] { (window->*setter)(value); }, Qt::QueuedConnection);
}

std::string stringMember(const boost::json::object& object, const char* name)
{
    const boost::json::value* v = object.if_contains(name);
    return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

struct Picture {
    const char* what; // for the log: "banner", "icon"
    const char* suffix; // of the file name after the package
    Setter setter;
};

constexpr Picture kBanner { "banner", "_bannerurl.png", &UiLaunchAppWindow::setCoverImage };
constexpr Picture kIcon { "icon", "_iconurl.png", &UiLaunchAppWindow::setAppIconImage };

// A picture's reply: its bytes go into the cache folder as they came, and
// the window shows that file.
void onPicture(const std::shared_ptr<UiLaunchAppState>& state, const Picture& picture, int error,
    const std::string& body)
{
    if (error != 0) {
        XLOGD(XLOG_MOD_UI, "launch-app {}: download failed with {}", picture.what, error);
        return;
    }
    std::lock_guard lock(livenessMutex());
    if (!state->alive)
        return;
    try {
        const fs::path path = state->cacheDir / (state->package + picture.suffix);
        // A new file renamed over the name: a link there is replaced, never
        // written through.
        const char* step = nullptr;
        if (xfileWriteAtomic(xstrPathToUtf8(path), body, {}, &step) != 0) {
            XLOGW(XLOG_MOD_UI, "launch-app {}: cannot write {}: {}", picture.what, xstrPathToUtf8(path),
                step ? step : "");
            return;
        }
        writeOnGuiThread(*state, picture.setter,
            QUrl::fromLocalFile(QString::fromStdString(xstrPathToUtf8(path))).toString());
    } catch (const std::exception& e) {
        XLOGW(XLOG_MOD_UI, "Error in downloading fle popup {} url for package: {}, exception: {}",
            picture.what, state->package, e.what());
    }
}

void requestPicture(
    const std::shared_ptr<UiLaunchAppState>& state, const Picture& picture, const std::string& url)
{
    if (url.empty())
        return;
    try {
        uiCloudCalls().getUrlAsync(url, [state, &picture](int error, const std::string& body) {
            onPicture(state, picture, error, body);
        });
    } catch (const std::exception& e) {
        XLOGW(XLOG_MOD_UI, "launch-app {}: cannot ask for it: {}", picture.what, e.what());
    }
}

// The app information's reply: the texts go to the window, the cache folder
// is emptied for this app, then the two pictures are asked for.
void onAppInfo(const std::shared_ptr<UiLaunchAppState>& state, int error, const std::string& body)
{
    if (error != 0) {
        XLOGD(XLOG_MOD_UI, "launch-app information: request failed with {}", error);
        return;
    }
    std::lock_guard lock(livenessMutex());
    if (!state->alive)
        return;
    UiLaunchAppInfo app;
    if (!uiParseLaunchAppInfo(body, app)) {
        XLOGW(XLOG_MOD_UI, "launch-app information for {}: no \"app_info\" object in the reply",
            state->package);
        return;
    }
    writeOnGuiThread(*state, &UiLaunchAppWindow::setAppName, QString::fromStdString(app.title));
    writeOnGuiThread(
        *state, &UiLaunchAppWindow::setAppCategory, QString::fromStdString(app.localisedCategory));
    if (app.localisedCategory.empty())
        writeOnGuiThread(*state, &UiLaunchAppWindow::setAppCategory, QString::fromStdString(app.category));

    std::error_code fsError;
    fs::remove_all(state->cacheDir, fsError);
    if (!fsError)
        fs::create_directories(state->cacheDir, fsError);
    if (fsError) {
        XLOGW(XLOG_MOD_UI, "launch-app cache folder {}: {}", xstrPathToUtf8(state->cacheDir),
            fsError.message());
        return;
    }
    requestPicture(state, kBanner, app.bannerUrl);
    requestPicture(state, kIcon, app.iconUrl);
}

} // namespace

bool uiParseLaunchAppInfo(const std::string& body, UiLaunchAppInfo& out)
{
    boost::system::error_code ec;
    const boost::json::value root = xjsonParse(body, ec);
    const boost::json::value* info
        = !ec && root.is_object() ? root.get_object().if_contains("app_info") : nullptr;
    if (!info || !info->is_object())
        return false;
    const boost::json::object& app = info->get_object();
    out.title = stringMember(app, "title");
    out.localisedCategory = stringMember(app, "localised_category");
    out.category = stringMember(app, "category");
    out.bannerUrl = stringMember(app, "banner_url");
    out.iconUrl = stringMember(app, "icon_url");
    return true;
}

bool uiIsPlainName(std::string_view name)
{
    if (name.empty() || name.find("..") != std::string_view::npos)
        return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
            || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

UiLaunchAppWindow::UiLaunchAppWindow(QWindow* parent)
    : UiQuickWindow(parent)
    , state_(std::make_shared<UiLaunchAppState>())
{
    std::lock_guard lock(livenessMutex());
    state_->window = this;
}

UiLaunchAppWindow::~UiLaunchAppWindow()
{
    std::lock_guard lock(livenessMutex());
    state_->alive = false;
    state_->window = nullptr;
}

void UiLaunchAppWindow::setAppName(const QString& value)
{
    appName_ = value;
    emit appNameChanged();
}

void UiLaunchAppWindow::setAppCategory(const QString& value)
{
    appCategory_ = value;
    emit appCategoryChanged();
}

void UiLaunchAppWindow::setCoverImage(const QString& value)
{
    coverImage_ = value;
    emit coverImageChanged();
}

void UiLaunchAppWindow::setAppIconImage(const QString& value)
{
    appIconImage_ = value;
    emit appIconImageChanged();
}

void UiLaunchAppWindow::setAppPackage(const QString& value)
{
    appPackage_ = value;
    emit appPackageChanged();
}

void UiLaunchAppWindow::loadWindow(const QString& package, const QString& instance)
{
    std::string name = package.toStdString();
    std::erase(name, '"');
    const std::string instanceName = instance.toStdString();
    // Both become parts of file names, the package also of the request.
    if (!uiIsPlainName(name) || !uiIsPlainName(instanceName)) {
        XLOGW(XLOG_MOD_UI, "launch-app window: refusing package '{}' of instance '{}': not a plain name",
            name, instanceName);
        return;
    }
    {
        std::lock_guard lock(livenessMutex());
        state_->package = name;
        state_->cacheDir = utlDataDir() / "Engine" / instanceName / "Promotions" / "FleAppCache";
    }
    setAppPackage(QString::fromStdString(name));
    uiCloudCalls().getAppInfoAsync(
        name, [state = state_](int error, const std::string& body) { onAppInfo(state, error, body); });
}
