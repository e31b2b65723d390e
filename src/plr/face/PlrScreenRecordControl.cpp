// PlrBackend's side of the screen recorder: each invokable and slot hands
// on to the recorder's control (rec/PlrRecordControl.h), whose state the
// properties show; the frame sink's forwarder; the apps that allow moments.
// All on the GUI thread but the frame sink.
#include "plr/face/PlrBackend.h"

#include "plr/base/PlrGlobals.h"
#include "plr/rec/PlrScreenRecord.h"
#include "plr/window/PlrWindowState.h"

#include <mutex>

namespace {

constexpr char kLauncherPackage[] = "com.kestrabox.launcher"; // the home screen

} // namespace

QObject* PlrBackend::getScreenRecordInstance() { return mRecord.recorder(); }

int PlrBackend::onGetPixelsCallback(
    const void* pixels, uint32_t bytes, uint32_t repeatCount, uint32_t frameIndex)
{
    // Frames flow only while a recording runs, which made the recorder; any
    // frame before is dropped here rather than making a GUI object on the
    // renderer's thread.
    return plrOnGetPixelsCallback(plrRecorderIfMade(), pixels, bytes, repeatCount, frameIndex);
}

void PlrBackend::setRecordMode(int mode) { mRecord.setMode(PlrRecordMode(mode)); }

void PlrBackend::onRecordStateChanged(bool modeChanged)
{
    if (modeChanged)
        emit recordModeChanged();
    emit screenRecordingChanged();
}

void PlrBackend::startRecording(bool start) { mRecord.startRecording(start); }

void PlrBackend::recordScreen() { mRecord.recordScreen(); }

void PlrBackend::plrShowVideoFolder() { mRecord.recorder()->openVideoFolder(); }

void PlrBackend::startMomentMode(bool fromOrientationChange) { mRecord.startMoments(fromOrientationChange); }

void PlrBackend::handleMomentsToggled(bool toggledOn) { mRecord.switchMoments(toggledOn); }

bool PlrBackend::isMomentsModeAvailable(const QString& package)
{
    return !package.isEmpty() && package != QLatin1String(kLauncherPackage);
}

QString PlrBackend::getForegroundPackage()
{
    PlrGlobals& g = plrGlobals();
    std::lock_guard lock(g.stateMutex);
    return QString::fromStdString(g.foregroundPackage);
}

void PlrBackend::addScreenMoment(bool fromShortcut) { mRecord.addMoment(fromShortcut); }

void PlrBackend::onOrientationSwitched() { mRecord.onOrientationSwitched(); }

void PlrBackend::runCheckValidHardwareEncoder() { plrCheckHardwareEncoder(); }

void PlrBackend::openSystemFolder(const QString& filePath) { mRecord.openSystemFolder(filePath); }
