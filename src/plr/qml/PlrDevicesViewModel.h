#pragma once
// The host's speakers, microphones and cameras as list models for the
// settings' devices page ("plrOutputDevicesModel", "plrInputDevicesModel",
// "plrCameraDevicesModel"), with the selected row and the device the
// virtual machine's audio and camera use.
//
// Row 0 of every model is the default row ("Windows default": the system's
// default device); the other rows are the host's devices by name. A model
// holds audio rows or camera rows, never both.
//
// Threads: the models live on the GUI thread and change only there. What
// the host has comes from a PlrHostDevices (Qt Multimedia, or what a test
// put in); the refresh threads (plrStartDeviceModelsRefresh) ask it, one at
// a time under the device-list mutex, and hand the new rows to the GUI
// thread.

#include <QAbstractListModel>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A camera as the host names it: its description (what the user reads) and
// its device name (what the camera device opens, "/dev/video0").
struct PlrCameraDevice {
    QString description;
    QString deviceName;
    bool operator==(const PlrCameraDevice&) const = default;
};

// What the host has. Any thread.
class PlrHostDevices {
public:
    virtual ~PlrHostDevices() = default;
    // The names of the audio devices of a direction, in the host's order.
    virtual QStringList audioDevices(bool output) = 0;
    // The name of the system's default device of a direction; empty for none.
    virtual QString defaultAudioDevice(bool output) = 0;
    virtual std::vector<PlrCameraDevice> cameras() = 0;
    virtual PlrCameraDevice defaultCamera() = 0;
};
// The host's devices through Qt Multimedia, plus those that the environment
// variable KBO_TEST_HOST_DEVICES adds (a JSON object {"outputs": [names],
// "inputs": [names], "cameras": [{"description": .., "deviceName": ..}]}),
// so that the player can be shown devices on a machine that has none.
std::shared_ptr<PlrHostDevices> plrQtHostDevices();
// The source the models use (plrQtHostDevices until a test sets another).
std::shared_ptr<PlrHostDevices> plrHostDevices();
void plrSetHostDevices(std::shared_ptr<PlrHostDevices> devices);

// The wave device id of the system's default device.
inline constexpr uint32_t PLR_DEFAULT_DEVICE_ID = 0xFFFFFFFF;

class PlrDevicesViewModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int selectedIndex READ selectedIndex WRITE setSelectedIndex NOTIFY selectedIndexChanged)
    Q_PROPERTY(int selectedCameraIndex READ selectedCameraIndex WRITE setSelectedCameraIndex NOTIFY
            selectedCameraIndexChanged)

public:
    enum Role { AudioRole = 0, CameraRole = 1 };

    struct AudioRow {
        QString name;
    };
    struct CameraRow {
        QString name; // the camera's description
        PlrCameraDevice info;
    };
    // The rows a populate makes: the default row, then the host's devices.
    // Audio devices of a name already listed are left out; cameras are not.
    static std::vector<AudioRow> makeAudioRows(bool output, PlrHostDevices& host);
    static std::vector<CameraRow> makeCameraRows(PlrHostDevices& host);

    explicit PlrDevicesViewModel(QObject* parent = nullptr);
    ~PlrDevicesViewModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QHash<int, QByteArray> roleNames() const override;

    int selectedIndex() const { return mSelectedIndex; }
    // Stores the row and always emits selectedIndexChanged.
    void setSelectedIndex(int row);
    int selectedCameraIndex() const { return mSelectedCameraIndex; }
    void setSelectedCameraIndex(int row);
    bool isOutput() const { return mIsOutput; }
    // The row count as the GUI thread last set it, for the refresh threads.
    int rowCountAnyThread() const { return mRowCount.load(); }

    // Replaces the rows with the host's (populate), or with rows made before.
    void populateAudioDevices(bool output);
    void setAudioRows(bool output, std::vector<AudioRow> rows);
    void populateCameraDevices();
    void setCameraRows(std::vector<CameraRow> rows);

    // The first row of that name, else (also for an empty name) row 0;
    // remembered as the configured name.
    void selectDeviceByName(const std::string& name);
    // The first camera row of that device name that is not shown under the
    // default row's name, else row 0; remembered as the configured camera.
    void selectCameraByDeviceName(const std::string& deviceName);

    // The wave device of an audio row: the default device for row 0 (and
    // any row out of range), device 0 for row 1, else the first device
    // whose name (at most 31 characters) begins the row's name, in any case.
    uint32_t getDeviceLineId(int row) const;
    QString getCameraNameFromIndex(int row) const;
    PlrCameraDevice getCameraInfoFromIndex(int row) const;
    QString audioName(int row) const;
    int audioRowCount() const { return static_cast<int>(mAudio.size()); }
    int cameraRowCount() const { return static_cast<int>(mCameras.size()); }

    // A refresh with new rows: the selection follows the device by name
    // (the unsaved choice of the page, else the configured one), the page
    // re-binds its combo box, and the chosen device is applied.
    void refreshAudioDevices(std::vector<AudioRow> rows);
    void refreshCameraDevices(std::vector<CameraRow> rows);
    void removeAudioDevice(const QString& name);
    // Row 0's name in the current language.
    void retranslateDefaultRow();

signals:
    void selectedIndexChanged();
    void selectedCameraIndexChanged();

private:
    std::vector<AudioRow> mAudio; // GUI thread, as every field below
    std::vector<CameraRow> mCameras;
    int mSelectedIndex = 0;
    int mSelectedCameraIndex = 0;
    QString mConfiguredDeviceName;
    QString mConfiguredCameraName;
    bool mIsOutput = true;
    std::atomic<int> mRowCount { 0 };
};

// The speakers', microphones' and cameras' models; null until
// plrCreateDeviceModels.
struct PlrDeviceModels {
    PlrDevicesViewModel* speakers = nullptr;
    PlrDevicesViewModel* microphones = nullptr;
    PlrDevicesViewModel* cameras = nullptr;
};
PlrDeviceModels& plrDeviceModels();

// Start-up (GUI thread): the three models as context properties of the QML
// engine, each selecting its configured device and applying it; a watch on
// the host's sound and video devices starts the refreshes. 0.
int plrCreateDeviceModels();
// Starts a refresh on a thread of its own: each audio model is refreshed
// when force is set or the host's count (plus the default row) differs from
// its rows; the cameras only on a differing count. False when no thread
// could be started.
bool plrStartDeviceModelsRefresh(bool force);
// The refresh itself (on the calling thread; the rows go to the GUI thread).
void plrRefreshDeviceModels(bool force);
// Applies a wave device id to playback (output) or capture.
void plrSetAudioDeviceLine(uint32_t id, bool output);
void plrSetCameraDeviceName(const QString& deviceName);
// Drops the models and the watch (tests).
void plrDestroyDeviceModelsForTest();
