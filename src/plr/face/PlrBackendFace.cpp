// The face's side of PlrFace (base/PlrFace.h): what the window and guest
// parts tell plrBackend, each a call of its member while it exists.
#include "plr/base/PlrFace.h"
#include "plr/base/PlrGlobals.h"
#include "plr/face/PlrBackend.h"

#include <QString>

namespace {

class PlrBackendFace final : public PlrFace {
public:
    QObject* createBackend(const QString& version, const QString& title) override
    {
        PlrGlobals& g = plrGlobals();
        g.backend = new PlrBackend(nullptr, nullptr);
        g.backend->setVersion(version);
        g.backend->setTitle(title);
        return g.backend;
    }
    void setExitPromotionViewModel(std::shared_ptr<QObject> model) override
    {
        if (PlrBackend* b = plrGlobals().backend)
            b->setExitPromotionViewModel(std::move(model));
    }
    void setTitleProperty(const QString& title) override
    {
        if (PlrBackend* b = plrGlobals().backend)
            b->setProperty("title", title);
    }
    void setRenderArea(int x, int y, int width, int height) override
    {
        PlrGlobals& g = plrGlobals();
        if (PlrBackend* b = g.backend) {
            b->setInputWinOffsets(x, y, width, height);
            b->setGlWinRect(g.margins.left, g.margins.right, width, height);
            b->setPlrWinOffsets(g.margins.left, g.margins.right, g.margins.top, g.margins.bottom);
        }
    }
    void orientationSwitched() override { call(&PlrBackend::onOrientationSwitched); }
    void back() override { call(&PlrBackend::onBackClicked); }
    void home() override { call(&PlrBackend::onHomeClicked); }
    void recentApps() override { call(&PlrBackend::onRecentAppsClicked); }
    void volumeUp() override { call(&PlrBackend::onVolumeUp); }
    void volumeDown() override { call(&PlrBackend::onVolumeDown); }
    void shake() override { call(&PlrBackend::shake); }
    void rotate() override { call(&PlrBackend::onRotateClicked); }
    void setAirplaneMode(bool on) override
    {
        if (PlrBackend* b = plrGlobals().backend)
            b->setAirplaneModeSetting(on);
    }
    void addScreenMoment(bool fromShortcut) override
    {
        if (PlrBackend* b = plrGlobals().backend)
            b->addScreenMoment(fromShortcut);
    }
    void openLocationProvider() override { call(&PlrBackend::openLocationProvider); }
    void launchMultiInstanceManager() override { call(&PlrBackend::launchMultiInstanceManager); }
    void launchKestraBoxX(const QString& param) override
    {
        if (PlrBackend* b = plrGlobals().backend)
            b->launchKestraBoxX(param);
    }
    QObject* screenRecorder() override
    {
        PlrBackend* b = plrGlobals().backend;
        return b ? b->getScreenRecordInstance() : nullptr;
    }
    bool settingWindowInitializing() override
    {
        PlrBackend* b = plrGlobals().backend;
        return b && b->settingWindowInitializing();
    }
    bool fullScreenSettingForApp(const QString& package) override
    {
        PlrBackend* b = plrGlobals().backend;
        return b && b->getFullScreenSettingForApp(package);
    }

private:
    static void call(void (PlrBackend::*fn)())
    {
        if (PlrBackend* b = plrGlobals().backend)
            (b->*fn)();
    }
};

} // namespace

void plrInstallFace()
{
    // Never destroyed: detached workers may still ask it at exit.
    static PlrBackendFace* face = new PlrBackendFace;
    plrSetFace(face);
}
