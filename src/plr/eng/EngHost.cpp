/*
 * Keeps the pointer to the player's host and gives the engagement features something to call
 * before one is set. Calls go through engHost(), which picks the installed host or a do-nothing
 * one. The QML tables are expanded here into function bodies: main window functions go through the
 * host's callQml, while those for the ad and onboarding windows invoke the given object directly
 * and report failure to the caller.
 */
#include "plr/eng/EngHost.h"

#include "plr/eng/EngQmlTables.h"

#include "xpl/Xlog.h"

#include <atomic>

namespace {

class NullEngHost final : public EngHost {
public:
    // The work is dropped, not kept for later, so nothing handed over before a host is set will
    // ever run.
    void runOnGui(bool, std::function<void()>) override { }
    bool startWorker(const char*, std::function<void()>) override { return false; }
    void callQml(Qml, const char*, const QVariantList&, bool) override { }
    // Gives back the untranslated source text, so a message built with it stays readable.
    QString tr(const char* text) override { return QString::fromUtf8(text); }
    QWindow* mainWindow() override { return nullptr; }
    void showMainWindow(bool) override { }
    PlrAdsBackend* adsBackend() override { return nullptr; }
    WindowLayout windowLayout() override { return {}; }
    void setRenderMargins(int, int, int, int, int) override { }
    void updateRenderGeometry() override { }
    void setMainWindowGeometry(const QRect&) override { }
    void fitMainWindowToPicture() override { }
    bool reloadConfInAllInstances() override { return false; }
    void videoAccountSignedIn() override { }
    void listPortalVideos() override { }
    std::string instanceName() override { return {}; }
    std::pair<std::string, std::string> publicAddresses() override { return {}; }
    std::string foregroundPackage() override { return {}; }
    bool bootScreenDone() override { return false; }
    bool holdsDisplayAds() override { return false; }
    void offerAdsReenable() override { }
    int frameWidth() override { return 0; }
    int frameHeight() override { return 0; }
    std::string commandLineAction() override { return {}; }
    std::string commandLinePackage() override { return {}; }
    void disallowLauncherOverlay() override { }
    void launchAppStore(
        const std::string&, const std::string&, const std::string&, const std::string&, bool) override
    {
    }
    bool launchKbx(const std::string&) override { return false; }
    bool kbxInstalled() override { return false; }
    std::filesystem::path sharedFolderPath() override { return {}; }
};

// Has no data of its own, so one object can serve callers on several threads at once.
NullEngHost gNullHost;
// Not owned: whoever sets a host must keep it alive until it is replaced and calls already under
// way have ended.
std::atomic<EngHost*> gHost = nullptr;

} // namespace

EngHost& engHost()
{
    // Loaded once, so the null test and the dereference see the same pointer even if engSetHost
    // runs in between.
    EngHost* host = gHost.load();
    return host ? *host : gNullHost;
}

void engSetHost(EngHost* host) { gHost = host; }

// The row for engMainShowToast, for example, becomes a function that calls callQml with Main,
// "fShowToast" and a list holding the text. The host is looked up on each call.
#define ENG_QML_DEFINE(fn, name, params, args)                                                               \
    void fn(UI_QML_PARAMS_THEN params bool queued)                                                           \
    {                                                                                                        \
        engHost().callQml(EngHost::Qml::Main, name, { UI_QML_UNPAREN args }, queued);                        \
    }
ENG_QML_MAIN(ENG_QML_DEFINE)
#define ENG_QML_DEFINE_ON(fn, name, params, args)                                                            \
    bool fn(QObject* object UI_QML_THEN_PARAMS params)                                                       \
    {                                                                                                        \
        if (uiQmlInvoke(object, name, { UI_QML_UNPAREN args }))                                              \
            return true;                                                                                     \
        XLOGE(XLOG_MOD_PLR, "{}: no function {} on {}", #fn, name, object ? "the object" : "no object");     \
        return false;                                                                                        \
    }
ENG_QML_ADS_WINDOW(ENG_QML_DEFINE_ON)
ENG_QML_ONBOARDING_WINDOW(ENG_QML_DEFINE_ON)
