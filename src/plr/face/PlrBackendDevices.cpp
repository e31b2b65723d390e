// PlrBackend's slots of the devices page: the speakers, microphone and
// camera the virtual machine uses.
#include "plr/face/PlrBackend.h"

#include "plr/window/PlrActions.h"

#include "plr/base/PlrGlobals.h"
#include "plr/qml/PlrDevicesViewModel.h"
#include "plr/window/PlrUiUtil.h"

#include "conf/Conf.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <mutex>

void PlrBackend::setSpeakerDevice(int deviceId)
{
    PlrDevicesViewModel* speakers = plrDeviceModels().speakers;
    if (!speakers)
        return;
    std::lock_guard lock(plrGlobals().stateMutex);
    speakers->selectDeviceByName(confGetString("kbo.speaker_device"));
    plrSetAudioDeviceLine(speakers->getDeviceLineId(deviceId), true);
}

void PlrBackend::setMicrophoneDevice(int deviceID)
{
    PlrDevicesViewModel* microphones = plrDeviceModels().microphones;
    if (!microphones)
        return;
    std::lock_guard lock(plrGlobals().stateMutex);
    microphones->selectDeviceByName(confGetString("kbo.microphone_device"));
    // By position: row n is capture device n - 1, row 0 the default device.
    plrSetAudioDeviceLine(static_cast<uint32_t>(deviceID - 1), false);
}

void PlrBackend::setDeviceModelIndices()
{
    const PlrDeviceModels& m = plrDeviceModels();
    if (m.speakers)
        m.speakers->selectDeviceByName(confGetString("kbo.speaker_device"));
    if (m.microphones)
        m.microphones->selectDeviceByName(confGetString("kbo.microphone_device"));
    if (m.cameras)
        m.cameras->selectCameraByDeviceName(confGetInstanceString("camera_device"));
}

void PlrBackend::setCameraDevice(int index, const QString& cameraName)
{
    PlrDevicesViewModel* cameras = plrDeviceModels().cameras;
    if (!cameras)
        return;
    cameras->selectCameraByDeviceName(confGetInstanceString("camera_device"));
    plrSetCameraDeviceName(cameras->getCameraNameFromIndex(index));
    plrSendCameraStats("camera_selected", cameraName.toStdString(), {});
}

QString PlrBackend::getCameraDeviceInfo(int index)
{
    PlrDevicesViewModel* cameras = plrDeviceModels().cameras;
    return cameras ? cameras->getCameraNameFromIndex(index) : QString();
}

bool PlrBackend::isCameraSupported(int index, const QString& cameraName)
{
    (void)index;
    return plrIsCameraSupported(cameraName);
}
