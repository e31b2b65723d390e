// The speakers', microphones' and cameras' models on devices the test puts
// in: their rows, the wave device a row maps to, the selection, the slots
// of the devices page, and the refreshes, which change the models only on
// the GUI thread.
#include "PlrCoreSvcKit.h"
#include "PlrTestUtil.h"

#include "plr/base/PlrGlobals.h"
#include "plr/face/PlrBackend.h"
#include "plr/qml/PlrDevicesViewModel.h"

#include "aud/Aud.h"
#include "conf/Conf.h"
#include "testkit/KboTestGui.h"
#include "testkit/XplTestLog.h"
#include "wave/WaveSim.h"
#include "xpl/Xstr.h"

#include <QApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrDevicesViewModel_test {

namespace {

// The host's devices as the test sets them.
struct FakeHost : PlrHostDevices {
    QStringList audioDevices(bool output) override
    {
        std::lock_guard lock(mutex);
        return output ? outputs : inputs;
    }
    QString defaultAudioDevice(bool output) override { return output ? "Out" : "In"; }
    std::vector<PlrCameraDevice> cameras() override
    {
        std::lock_guard lock(mutex);
        return cams;
    }
    PlrCameraDevice defaultCamera() override
    {
        std::lock_guard lock(mutex);
        return defaultCam;
    }
    std::mutex mutex;
    QStringList outputs;
    QStringList inputs;
    std::vector<PlrCameraDevice> cams;
    PlrCameraDevice defaultCam;
};

const QString kLong = "Speakers (Realtek High Definition Audio)"; // 40 characters

QStringList names(const PlrDevicesViewModel& m, int role)
{
    QStringList out;
    for (int row = 0; row < m.rowCount(); ++row)
        out << m.data(m.index(row, 0), role).toString();
    return out;
}

// The host, the wave layer's devices and (in a child) the configuration.
struct DevicesEnv {
    DevicesEnv()
    {
        EXPECT_NE(kboTestGuiApp(), nullptr);
        host = std::make_shared<FakeHost>();
        plrSetHostDevices(host);
        // The sound system cuts names to 31 bytes, as Windows does.
        waveSetDriver(std::make_shared<WaveSimDriver>(WaveSimOptions { .outputs = 3,
            .inputs = 3,
            .outputNames = { kLong.toStdString(), "USB Headset", "HDMI" },
            .inputNames = { "Mic A", "Mic B", "Mic C" } }));
    }
    ~DevicesEnv()
    {
        plrDestroyDeviceModelsForTest();
        plrSetHostDevices(nullptr);
    }
    void useConfiguration(const std::string& conf)
    {
        const auto data = plrTestInstallProduct(plrTestConfFor({ "Pie64" }) + conf);
        ASSERT_EQ(confInit(xstrPathToUtf8(data / "kestrabox.conf"), false, false), 0);
        ASSERT_EQ(confSetCurrentInstance("Pie64"), 0);
    }
    std::shared_ptr<FakeHost> host;
};

} // namespace

TEST(PlrDevicesViewModel, RowsAreTheDefaultRowAndTheHostsDevices)
{
    DevicesEnv env;
    env.host->outputs = QStringList { "USB Headset", "HDMI", "USB Headset" };
    env.host->cams = { { "Cam", "/dev/video0" }, { "Cam", "/dev/video1" } };
    env.host->defaultCam = { "Cam", "/dev/video0" };
    PlrDevicesViewModel speakers;
    speakers.populateAudioDevices(true);
    // A name the host lists twice is one row.
    EXPECT_EQ(names(speakers, PlrDevicesViewModel::AudioRole),
        (QStringList { "Windows default", "USB Headset", "HDMI" }));
    EXPECT_EQ(names(speakers, PlrDevicesViewModel::CameraRole), (QStringList { "", "", "" }));
    EXPECT_EQ(speakers.rowCount(speakers.index(0, 0)), 0);
    EXPECT_EQ(speakers.roleNames(), (QHash<int, QByteArray> { { 0, "audio" }, { 1, "camera" } }));

    PlrDevicesViewModel cameras;
    cameras.populateCameraDevices();
    // Cameras of one description keep a row each; row 0 is the default camera.
    EXPECT_EQ(
        names(cameras, PlrDevicesViewModel::CameraRole), (QStringList { "Windows default", "Cam", "Cam" }));
    EXPECT_EQ(cameras.getCameraNameFromIndex(0), "/dev/video0");
    EXPECT_EQ(cameras.getCameraNameFromIndex(2), "/dev/video1");
    EXPECT_EQ(cameras.getCameraNameFromIndex(-1), "");
    EXPECT_EQ(cameras.getCameraInfoFromIndex(1), (PlrCameraDevice { "Cam", "/dev/video0" }));

    // setData renames the row of its kind and always reports the change.
    qRegisterMetaType<QVector<int>>();
    QSignalSpy changed(&speakers, &QAbstractItemModel::dataChanged);
    EXPECT_TRUE(speakers.setData(speakers.index(2, 0), "Screen", PlrDevicesViewModel::AudioRole));
    EXPECT_TRUE(speakers.setData(speakers.index(2, 0), "x", PlrDevicesViewModel::CameraRole));
    EXPECT_EQ(speakers.audioName(2), "Screen");
    ASSERT_EQ(changed.size(), 2);
    EXPECT_EQ(changed[1][2].value<QVector<int>>(), QVector<int> { PlrDevicesViewModel::CameraRole });

    // Removing a row above the selection moves the selection up.
    speakers.setSelectedIndex(2);
    speakers.removeAudioDevice("USB Headset");
    EXPECT_EQ(speakers.selectedIndex(), 1);
    EXPECT_EQ(names(speakers, PlrDevicesViewModel::AudioRole), (QStringList { "Windows default", "Screen" }));
}

TEST(PlrDevicesViewModel, ARowMapsToTheWaveDeviceWhoseNameBeginsIt)
{
    DevicesEnv env;
    env.host->outputs
        = QStringList { "Whatever comes first", "usb headset (2- Generic)", kLong, "Bluetooth" };
    env.host->inputs = QStringList { "Mic A", "Mic C" };
    PlrDevicesViewModel speakers;
    speakers.populateAudioDevices(true);
    const struct {
        int row;
        uint32_t id;
    } cases[] = {
        { 0, PLR_DEFAULT_DEVICE_ID }, // the default row: the system's default device
        { 1, 0 }, // row 1 is device 0, whatever its name
        { 2, 1 }, // "USB Headset" begins it, in another case
        { 3, 0 }, // the wave name is the first 31 characters of the long name
        { 4, PLR_DEFAULT_DEVICE_ID }, // no wave device of that name
        { 5, PLR_DEFAULT_DEVICE_ID }, // out of range
        { -1, PLR_DEFAULT_DEVICE_ID }, // nothing selected
    };
    for (const auto& c : cases)
        EXPECT_EQ(speakers.getDeviceLineId(c.row), c.id) << c.row;
    PlrDevicesViewModel microphones;
    microphones.populateAudioDevices(false);
    EXPECT_EQ(microphones.getDeviceLineId(2), 2u); // the capture devices' names
}

TEST(PlrDevicesViewModel, SelectionFollowsTheConfiguredNames)
{
    DevicesEnv env;
    env.host->outputs = QStringList { "A", "B" };
    env.host->defaultCam = { "Front", "/dev/video0" };
    env.host->cams
        = { { "Front", "/dev/video0" }, { "Windows default", "/dev/video5" }, { "Back", "/dev/video1" } };
    PlrDevicesViewModel speakers;
    speakers.populateAudioDevices(true);
    QSignalSpy selected(&speakers, &PlrDevicesViewModel::selectedIndexChanged);
    const std::pair<std::string, int> audio[]
        = { { "B", 2 }, { "", 0 }, { "Unplugged", 0 }, { "A", 1 }, { "A", 1 } };
    for (const auto& [name, row] : audio) {
        speakers.selectDeviceByName(name);
        EXPECT_EQ(speakers.selectedIndex(), row) << name;
    }
    // Every selection is announced, also one that changes nothing.
    EXPECT_EQ(selected.size(), 5);

    PlrDevicesViewModel cameras;
    cameras.populateCameraDevices();
    const std::pair<std::string, int> camera[] = {
        { "/dev/video1", 3 },
        { "/dev/video0", 1 }, // the default camera on its own row
        { "/dev/video5", 0 }, // shown under the default row's text: skipped
        { "", 0 },
        { "/dev/video9", 0 },
    };
    for (const auto& [name, row] : camera) {
        cameras.selectCameraByDeviceName(name);
        EXPECT_EQ(cameras.selectedCameraIndex(), row) << name;
    }
}

TEST(PlrDevicesViewModel, StartUpAndTheSlotsApplyTheChosenDevices)
{
    if (plrTestInChild())
        return;
    DevicesEnv env;
    env.useConfiguration(
        "kbo.microphone_device=\"Mic C\"\nkbo.instance.Pie64.camera_device=\"/dev/video1\"\n");
    env.host->outputs = QStringList { "USB Headset", "HDMI" };
    env.host->inputs = QStringList { "Mic A", "Mic B", "Mic C" };
    env.host->cams = { { "Front", "/dev/video0" }, { "Back", "/dev/video1" } };
    XplTestLog log;
    ASSERT_EQ(plrCreateDeviceModels(), 0);
    const PlrDeviceModels& m = plrDeviceModels();
    ASSERT_TRUE(m.speakers && m.microphones && m.cameras);
    // No speaker configured: the default row, the system's default device.
    EXPECT_EQ(m.speakers->selectedIndex(), 0);
    EXPECT_EQ(audSnapshot().playbackDeviceId, PLR_DEFAULT_DEVICE_ID);
    // "Mic C" is row 3, the third capture device by name.
    EXPECT_EQ(m.microphones->selectedIndex(), 3);
    EXPECT_EQ(audSnapshot().captureDeviceId, 2u);
    EXPECT_EQ(m.cameras->selectedCameraIndex(), 2);
    EXPECT_TRUE(log.contains("Camera device: /dev/video1"));
    EXPECT_TRUE(log.contains("Camera Name: Back: Device name: /dev/video1"));

    PlrBackend backend;
    // The microphone goes by position: row 1 is capture device 0, though
    // its name ("Mic A") would also give 0, and row 2 device 1.
    backend.setMicrophoneDevice(2);
    EXPECT_EQ(audSnapshot().captureDeviceId, 1u);
    backend.setMicrophoneDevice(0);
    EXPECT_EQ(audSnapshot().captureDeviceId, PLR_DEFAULT_DEVICE_ID);
    // The speaker by name: "HDMI" is wave device 2.
    confSetString("kbo.speaker_device", "HDMI");
    backend.setSpeakerDevice(2);
    EXPECT_EQ(m.speakers->selectedIndex(), 2);
    EXPECT_EQ(audSnapshot().playbackDeviceId, 2u);
    EXPECT_TRUE(log.contains("playback device: wave device 2"));
    // The camera page's answers and choice.
    EXPECT_EQ(backend.getCameraDeviceInfo(1), "/dev/video0");
    EXPECT_TRUE(backend.isCameraSupported(1, "Front"));
    backend.setCameraDevice(1, "Front");
    EXPECT_TRUE(log.contains("Camera device: /dev/video0"));
    // Opening the page selects the configured devices again, applying nothing.
    m.microphones->setSelectedIndex(1);
    backend.setDeviceModelIndices();
    EXPECT_EQ(m.microphones->selectedIndex(), 3);
    EXPECT_EQ(audSnapshot().captureDeviceId, PLR_DEFAULT_DEVICE_ID);
}

TEST(PlrDevicesViewModel, RefreshesHandTheirRowsToTheGuiThread)
{
    if (plrTestInChild())
        return;
    DevicesEnv env;
    env.useConfiguration("kbo.speaker_device=\"HDMI\"\n");
    env.host->outputs = QStringList { "USB Headset", "HDMI" };
    env.host->inputs = QStringList { "Mic A", "Mic A" }; // one row for two devices
    env.host->cams = { { "Front", "/dev/video0" } };
    env.host->defaultCam = { "Front", "/dev/video0" };
    ASSERT_EQ(plrCreateDeviceModels(), 0);
    const PlrDeviceModels& m = plrDeviceModels();
    ASSERT_EQ(m.speakers->selectedIndex(), 2);

    // A refresh thread's rows reach a model only when the GUI thread runs.
    {
        std::lock_guard lock(env.host->mutex);
        env.host->outputs = QStringList { "HDMI", "Speakers", "USB Headset" };
    }
    std::thread([] { plrRefreshDeviceModels(false); }).join();
    EXPECT_EQ(m.speakers->audioRowCount(), 3);
    ASSERT_TRUE(plrTestWaitUntil([&] { return m.speakers->audioRowCount() == 4; }, kPlrTestWait));
    // No unsaved choice: the configured speaker, on its new row (row 1: device 0).
    EXPECT_EQ(m.speakers->selectedIndex(), 1);
    EXPECT_EQ(audSnapshot().playbackDeviceId, 0u);

    // With an unsaved choice on the page, the selected device keeps its row by name.
    m.speakers->setSelectedIndex(3);
    confSetString("kbo.speaker_device", "USB Headset");
    {
        std::lock_guard lock(env.host->mutex);
        env.host->outputs = QStringList { "USB Headset", "HDMI", "Speakers" };
    }
    // The same count: only a forced refresh looks at the names.
    plrRefreshDeviceModels(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(m.speakers->audioName(1), "HDMI");
    plrRefreshDeviceModels(true);
    ASSERT_TRUE(plrTestWaitUntil([&] { return m.speakers->audioName(1) == "USB Headset"; }, kPlrTestWait));
    EXPECT_EQ(m.speakers->selectedIndex(), 1);

    // Two devices of one name never match the count: every trigger refreshes.
    QSignalSpy microphoneResets(m.microphones, &QAbstractItemModel::modelReset);
    plrRefreshDeviceModels(false);
    ASSERT_TRUE(plrTestWaitUntil([&] { return microphoneResets.size() == 1; }, kPlrTestWait));

    // A second camera changes the count; a swap with the same count does not.
    {
        std::lock_guard lock(env.host->mutex);
        env.host->cams = { { "Back", "/dev/video1" } };
    }
    plrRefreshDeviceModels(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(m.cameras->getCameraNameFromIndex(1), "/dev/video0");
    {
        std::lock_guard lock(env.host->mutex);
        env.host->cams = { { "Back", "/dev/video1" }, { "Front", "/dev/video0" } };
    }
    // The configured camera is the default camera's device: a refresh picks row 0 for it.
    m.cameras->selectCameraByDeviceName("/dev/video0");
    plrRefreshDeviceModels(false);
    ASSERT_TRUE(plrTestWaitUntil([&] { return m.cameras->cameraRowCount() == 3; }, kPlrTestWait));
    EXPECT_EQ(m.cameras->selectedCameraIndex(), 0);
}

} // namespace PlrDevicesViewModel_test
