#include "plr/base/PlrFace.h"

#include <atomic>

QObject* PlrFace::createBackend(const QString&, const QString&) { return nullptr; }
void PlrFace::setExitPromotionViewModel(std::shared_ptr<QObject>) { }
void PlrFace::setTitleProperty(const QString&) { }
void PlrFace::setRenderArea(int, int, int, int) { }
void PlrFace::orientationSwitched() { }
void PlrFace::back() { }
void PlrFace::home() { }
void PlrFace::recentApps() { }
void PlrFace::volumeUp() { }
void PlrFace::volumeDown() { }
void PlrFace::shake() { }
void PlrFace::rotate() { }
void PlrFace::setAirplaneMode(bool) { }
void PlrFace::addScreenMoment(bool) { }
void PlrFace::openLocationProvider() { }
void PlrFace::launchMultiInstanceManager() { }
void PlrFace::launchKestraBoxX(const QString&) { }
QObject* PlrFace::screenRecorder() { return nullptr; }
bool PlrFace::settingWindowInitializing() { return false; }
bool PlrFace::fullScreenSettingForApp(const QString&) { return false; }

namespace {

std::atomic<PlrFace*>& installed()
{
    static std::atomic<PlrFace*> face { nullptr };
    return face;
}

} // namespace

PlrFace& plrFace()
{
    static PlrFace none;
    PlrFace* face = installed().load();
    return face ? *face : none;
}

void plrSetFace(PlrFace* face) { installed().store(face); }
