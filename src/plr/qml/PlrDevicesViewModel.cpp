/*
 * Builds list models of the host's speakers, microphones and cameras and applies the selected
 * device to playback, capture and the camera. Rows are made from the current PlrHostDevices source
 * and set inside a model reset; the selection is then found again by name, because row numbers
 * shift when devices come and go. At start-up each model is populated, published to QML, given its
 * configured selection and applied, in that order. Later, a folder watch starts a delayed refresh
 * thread, which compares counts, makes rows under the device-list mutex and queues them to the GUI
 * thread. Queued rows are applied there after a check that the model still exists.
 */
#include "plr/qml/PlrDevicesViewModel.h"

#include "plr/base/PlrDialog.h"
#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrQml.h"

#include "aud/Aud.h"
#include "cam/Cam.h"
#include "conf/Conf.h"
#include "ui/Ui.h"
#include "wave/Wave.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <QAudioDeviceInfo>
#include <QCameraInfo>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTimer>

#include <boost/json.hpp>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

const char kDefaultRowText[] = "Windows default";

// Held while a refresh asks the host and makes its rows.
std::recursive_mutex& deviceListMutex()
{
    // Recursive, because plrRefreshDeviceModels holds it while makeAudioRows and makeCameraRows
    // lock it again. It is never deleted, so a detached refresh thread can still use it while
    // static objects are destroyed at exit.
    static auto* m = new std::recursive_mutex;
    return *m;
}

std::mutex gHostMutex;
// Handed out as a shared_ptr copy, so a refresh that runs while plrSetHostDevices swaps the source
// keeps its own host alive to the end.
std::shared_ptr<PlrHostDevices> gHost; // under gHostMutex

std::string utf8(const QString& s) { return s.toStdString(); }

// A string value as text; anything else (or nothing) as the empty text.
QString text(const boost::json::value* v)
{
    return v && v->is_string() ? QString::fromStdString(std::string(v->get_string())) : QString();
}
QString text(const boost::json::value& v) { return text(&v); }

// The member as an array; an empty one when it is missing or no array.
const boost::json::array& arrayMember(const boost::json::object& o, const char* key)
{
    // Static, since the function returns a reference that must outlive the call.
    static const boost::json::array kNone;
    const boost::json::value* v = o.if_contains(key);
    return v && v->is_array() ? v->get_array() : kNone;
}

// Qt Multimedia's devices, with those the test control adds.
class QtHostDevices : public PlrHostDevices {
public:
    QtHostDevices()
    {
        // Read once per object: a later change of the variable shows only in a newly made
        // QtHostDevices.
        const QByteArray extra = qgetenv("KBO_TEST_HOST_DEVICES");
        if (extra.isEmpty())
            return;
        boost::system::error_code ec;
        const boost::json::value doc = xjsonParse(extra.toStdString(), ec);
        // Text that does not parse, or whose top level is no object, becomes an empty object; the
        // loops then add nothing and the log line reports zeros. The object is a local because
        // arrayMember returns references into it.
        const boost::json::object o = !ec && doc.is_object() ? doc.get_object() : boost::json::object();
        for (const boost::json::value& v : arrayMember(o, "outputs"))
            mExtraOutputs.append(text(v));
        for (const boost::json::value& v : arrayMember(o, "inputs"))
            mExtraInputs.append(text(v));
        for (const boost::json::value& v : arrayMember(o, "cameras")) {
            // An entry that is no object still adds a camera, with both texts empty, so the number
            // of cameras added equals the length of the array.
            const boost::json::object* camera = v.if_object();
            mExtraCameras.push_back({ camera ? text(camera->if_contains("description")) : QString(),
                camera ? text(camera->if_contains("deviceName")) : QString() });
        }
        XLOGW(XLOG_MOD_PLR, "KBO_TEST_HOST_DEVICES: {} outputs, {} inputs and {} cameras added",
            mExtraOutputs.size(), mExtraInputs.size(), mExtraCameras.size());
    }

    QStringList audioDevices(bool output) override
    {
        QStringList names;
        // A sound server that does not run shows up as a nameless null device.
        for (const QAudioDeviceInfo& d :
            QAudioDeviceInfo::availableDevices(output ? QAudio::AudioOutput : QAudio::AudioInput))
            if (!d.isNull() && !d.deviceName().isEmpty())
                names.append(d.deviceName());
        // The added names come after the real ones, so they do not move the rows of the real
        // devices.
        return names + (output ? mExtraOutputs : mExtraInputs);
    }
    QString defaultAudioDevice(bool output) override
    {
        return (output ? QAudioDeviceInfo::defaultOutputDevice() : QAudioDeviceInfo::defaultInputDevice())
            .deviceName();
    }
    std::vector<PlrCameraDevice> cameras() override
    {
        std::vector<PlrCameraDevice> list;
        for (const QCameraInfo& c : QCameraInfo::availableCameras())
            list.push_back({ c.description(), c.deviceName() });
        list.insert(list.end(), mExtraCameras.begin(), mExtraCameras.end());
        return list;
    }
    PlrCameraDevice defaultCamera() override
    {
        const QCameraInfo c = QCameraInfo::defaultCamera();
        // An added camera stands in as the default only when the system has none; real cameras
        // keep precedence.
        if (c.isNull() && !mExtraCameras.empty())
            return mExtraCameras.front();
        return { c.description(), c.deviceName() };
    }

private:
    QStringList mExtraOutputs;
    QStringList mExtraInputs;
    std::vector<PlrCameraDevice> mExtraCameras;
};

} // namespace

std::shared_ptr<PlrHostDevices> plrQtHostDevices() { return std::make_shared<QtHostDevices>(); }

std::shared_ptr<PlrHostDevices> plrHostDevices()
{
    std::lock_guard lock(gHostMutex);
    // Made on first use, under the lock, so two threads cannot each create one. Setting a null
    // source therefore brings the Qt source back at the next call.
    if (!gHost)
        gHost = plrQtHostDevices();
    return gHost;
}

void plrSetHostDevices(std::shared_ptr<PlrHostDevices> devices)
{
    std::lock_guard lock(gHostMutex);
    gHost = std::move(devices);
}

// ---- the model -----------------------------------------------------------------------------

std::vector<PlrDevicesViewModel::AudioRow> PlrDevicesViewModel::makeAudioRows(
    bool output, PlrHostDevices& host)
{
    std::lock_guard lock(deviceListMutex());
    // The default row comes first and takes part in the name comparison below, so a device that
    // bears the default row's text is left out too. Names A, B, A give the rows default, A, B.
    std::vector<AudioRow> rows { { plrTr(kDefaultRowText) } };
    for (const QString& name : host.audioDevices(output)) {
        bool listed = false;
        for (const AudioRow& r : rows)
            listed = listed || r.name == name;
        if (!listed)
            rows.push_back({ name });
    }
    return rows;
}

std::vector<PlrDevicesViewModel::CameraRow> PlrDevicesViewModel::makeCameraRows(PlrHostDevices& host)
{
    std::lock_guard lock(deviceListMutex());
    // Row 0 carries the system's default camera as it is now, so selecting it yields a real device
    // name, not an empty one.
    std::vector<CameraRow> rows { { plrTr(kDefaultRowText), host.defaultCamera() } };
    for (const PlrCameraDevice& c : host.cameras()) {
        XLOGI(XLOG_MOD_PLR, "Camera Name: {}: Device name: {}", xlogEscape(utf8(c.description)),
            xlogEscape(utf8(c.deviceName)));
        rows.push_back({ c.description, c });
    }
    return rows;
}

PlrDevicesViewModel::PlrDevicesViewModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

PlrDevicesViewModel::~PlrDevicesViewModel() = default;

int PlrDevicesViewModel::rowCount(const QModelIndex& parent) const
{
    // A flat list has no children, hence 0 for a valid parent. The sum works as the row count
    // because one of the two vectors is empty in a model.
    return parent.isValid() ? 0 : static_cast<int>(mAudio.size() + mCameras.size());
}

QVariant PlrDevicesViewModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    // The index was found valid first; the row -1 of an invalid one would wrap to a huge number
    // here.
    const auto row = static_cast<size_t>(index.row());
    if (role == AudioRole && row < mAudio.size())
        return mAudio[row].name;
    if (role == CameraRole && row < mCameras.size())
        return mCameras[row].name;
    return {};
}

bool PlrDevicesViewModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    const auto row = static_cast<size_t>(index.row());
    if (index.isValid() && role == AudioRole && row < mAudio.size())
        mAudio[row].name = value.toString();
    else if (index.isValid() && role == CameraRole && row < mCameras.size())
        mCameras[row].name = value.toString();
    emit dataChanged(index, index, { role });
    return true;
}

QHash<int, QByteArray> PlrDevicesViewModel::roleNames() const
{
    return { { AudioRole, "audio" }, { CameraRole, "camera" } };
}

void PlrDevicesViewModel::setSelectedIndex(int row)
{
    // The row is stored without a range check. The readers cope with a bad one: audioName gives an
    // empty text and getDeviceLineId the default device.
    mSelectedIndex = row;
    emit selectedIndexChanged();
}

void PlrDevicesViewModel::setSelectedCameraIndex(int row)
{
    mSelectedCameraIndex = row;
    emit selectedCameraIndexChanged();
}

void PlrDevicesViewModel::populateAudioDevices(bool output)
{
    // The rows are made before setAudioRows begins the reset, so the views are not held in a
    // half-reset state while the host is asked.
    setAudioRows(output, makeAudioRows(output, *plrHostDevices()));
}

void PlrDevicesViewModel::setAudioRows(bool output, std::vector<AudioRow> rows)
{
    // Qt requires the rows to change between begin and end. The selected index is not touched, so
    // the caller must select again afterwards, or the old number may point at another device.
    beginResetModel();
    mIsOutput = output;
    mAudio = std::move(rows);
    // Publishes the new count for plrRefreshDeviceModels, which runs on another thread and must
    // not read the vectors.
    mRowCount = rowCount();
    endResetModel();
}

void PlrDevicesViewModel::populateCameraDevices() { setCameraRows(makeCameraRows(*plrHostDevices())); }

void PlrDevicesViewModel::setCameraRows(std::vector<CameraRow> rows)
{
    beginResetModel();
    mCameras = std::move(rows);
    mRowCount = rowCount();
    endResetModel();
}

namespace {

// Returns -1 when no row matches; the selecting callers turn that into row 0, while
// removeAudioDevice does nothing.
template <typename Rows, typename Match> int firstRow(const Rows& rows, Match match)
{
    for (size_t i = 0; i < rows.size(); ++i)
        if (match(rows[i]))
            return static_cast<int>(i);
    return -1;
}

} // namespace

void PlrDevicesViewModel::selectDeviceByName(const std::string& name)
{
    // Remembered even when no row has this name, so that a later refresh can select the device
    // once it is plugged in.
    mConfiguredDeviceName = QString::fromStdString(name);
    const int row = mConfiguredDeviceName.isEmpty()
        ? 0
        : firstRow(mAudio, [&](const AudioRow& r) { return r.name == mConfiguredDeviceName; });
    setSelectedIndex(row < 0 ? 0 : row);
}

void PlrDevicesViewModel::selectCameraByDeviceName(const std::string& deviceName)
{
    mConfiguredCameraName = QString::fromStdString(deviceName);
    int row = 0;
    if (!mConfiguredCameraName.isEmpty() && !mCameras.empty()) {
        // A camera shown under the default row's text is that row.
        const QString defaultText = mCameras[0].name;
        // Row 0 never matches here, as its name is the default text. With /dev/video0 configured
        // and also the system's default, the search passes row 0 and finds the camera's own row.
        row = firstRow(mCameras, [&](const CameraRow& r) {
            return r.name != defaultText && r.info.deviceName == mConfiguredCameraName;
        });
    }
    setSelectedCameraIndex(row < 0 ? 0 : row);
}

uint32_t PlrDevicesViewModel::getDeviceLineId(int row) const
{
    // Tested before the cast, so a negative row never becomes an index.
    if (row <= 0 || static_cast<size_t>(row) >= mAudio.size())
        return PLR_DEFAULT_DEVICE_ID;
    // Row 1 is taken as device 0 without comparing names; the search below serves rows from 2 on.
    if (row == 1)
        return 0;
    const QString& name = mAudio[static_cast<size_t>(row)].name;
    // mIsOutput, set with the rows, decides whether the playback or the capture devices are
    // searched.
    const uint32_t count = mIsOutput ? waveOutGetNumDevs() : waveInGetNumDevs();
    for (uint32_t id = 0; id < count; ++id) {
        WaveCaps caps;
        const uint32_t rc = mIsOutput ? waveOutGetDevCaps(id, &caps) : waveInGetDevCaps(id, &caps);
        // One failed query ends the whole search with the default device instead of trying the
        // next id.
        if (rc != WAVE_OK) {
            if (mIsOutput)
                XLOGE(XLOG_MOD_PLR, "waveOutGetDevCaps failed: mmr = {}", rc);
            else
                XLOGE(XLOG_MOD_PLR, "waveInGetDevCaps failed: mmr = {}", rc);
            return PLR_DEFAULT_DEVICE_ID;
        }
        // The name may fill its array without a closing zero, so its length is bounded by the
        // array size.
        const QString product
            = QString::fromUtf8(caps.name, static_cast<int>(strnlen(caps.name, sizeof caps.name)));
        // An empty product name would be a prefix of every row and match at once, hence the first
        // test. A row "USB Headset Analog Stereo" matches a device "usb headset"; when several
        // devices match, the lowest id wins.
        if (!product.isEmpty() && name.startsWith(product, Qt::CaseInsensitive))
            return id;
    }
    return PLR_DEFAULT_DEVICE_ID;
}

QString PlrDevicesViewModel::audioName(int row) const
{
    return row >= 0 && static_cast<size_t>(row) < mAudio.size() ? mAudio[static_cast<size_t>(row)].name
                                                                : QString();
}

PlrCameraDevice PlrDevicesViewModel::getCameraInfoFromIndex(int row) const
{
    const bool inRange = row >= 0 && static_cast<size_t>(row) < mCameras.size();
    // A row out of range yields an empty CameraRow, so the caller gets empty texts and the log
    // line still appears.
    const CameraRow r = inRange ? mCameras[static_cast<size_t>(row)] : CameraRow {};
    XLOGD(XLOG_MOD_PLR, "GetCameraInfoFromIndex: index: {}, name: {}", row, xlogEscape(utf8(r.name)));
    return r.info;
}

QString PlrDevicesViewModel::getCameraNameFromIndex(int row) const
{
    const bool inRange = row >= 0 && static_cast<size_t>(row) < mCameras.size();
    // Gives the device name that the camera is opened by, not the description shown in the list.
    // For row 0 it is the default camera's name from the time the rows were made.
    const QString name = inRange ? mCameras[static_cast<size_t>(row)].info.deviceName : QString();
    XLOGD(XLOG_MOD_PLR, "GetCameraNameFromIndex: index: {}, name: {}", row, xlogEscape(utf8(name)));
    return name;
}

namespace {

// The open settings window re-binds the combo box of that kind (queued).
void refreshSettingsPage(const char* kind)
{
    // The lambda runs later, so kind must be a string that lives on, such as the literals the
    // callers pass. The window is looked up when it runs, since the page may have closed
    // meanwhile.
    plrRunOnGui(PlrHandover::Queued, [kind] {
        if (QObject* window = plrGlobals().settingsWindow)
            plrSettingsRefreshAudioSettingModels(window, QString::fromLatin1(kind));
    });
}

} // namespace

void PlrDevicesViewModel::refreshAudioDevices(std::vector<AudioRow> rows)
{
    // Taken before setAudioRows replaces the rows; afterwards the old index would name a different
    // device or none.
    const QString selected = audioName(mSelectedIndex);
    setAudioRows(mIsOutput, std::move(rows));
    refreshSettingsPage(mIsOutput ? "speaker" : "microphone");
    // Without an unsaved choice on the page, the configured device.
    const char* key = mIsOutput ? "kbo.speaker_device" : "kbo.microphone_device";
    // With rows default, A, B and B configured, unplugging A leaves default, B, and B is found at
    // row 1. A wanted device that is gone, or an empty name, falls back to row 0.
    const QString wanted = confIsPropModified(key) ? selected : mConfiguredDeviceName;
    const int row = firstRow(mAudio, [&](const AudioRow& r) { return r.name == wanted; });
    setSelectedIndex(row < 0 ? 0 : row);
    // Applied even when the row number stays the same, because the device behind it or its wave id
    // may have changed.
    plrSetAudioDeviceLine(getDeviceLineId(mSelectedIndex), mIsOutput);
}

void PlrDevicesViewModel::refreshCameraDevices(std::vector<CameraRow> rows)
{
    setCameraRows(std::move(rows));
    refreshSettingsPage("camera");
    // Row 0 takes part in this search, unlike in selectCameraByDeviceName: when the configured
    // camera is also the system's default, row 0 is selected. The device name applied is the same
    // either way.
    const int row
        = firstRow(mCameras, [&](const CameraRow& r) { return r.info.deviceName == mConfiguredCameraName; });
    setSelectedCameraIndex(row < 0 ? 0 : row);
    plrSetCameraDeviceName(getCameraNameFromIndex(mSelectedCameraIndex));
}

void PlrDevicesViewModel::removeAudioDevice(const QString& name)
{
    const int row = firstRow(mAudio, [&](const AudioRow& r) { return r.name == name; });
    if (row < 0)
        return;
    // Keeps the selection on the same device: with row 3 selected, removing row 1 makes it 2.
    // Removing the selected row itself falls back to the default row.
    if (row == mSelectedIndex)
        mSelectedIndex = 0;
    else if (row < mSelectedIndex)
        --mSelectedIndex;
    beginRemoveRows({}, row, row);
    mAudio.erase(mAudio.begin() + row);
    mRowCount = rowCount();
    endRemoveRows();
}

void PlrDevicesViewModel::retranslateDefaultRow()
{
    // The kind of model is told by which vector has rows. A model without rows returns early, as
    // it has no row 0 to announce.
    const bool audio = !mAudio.empty();
    if (audio)
        mAudio[0].name = plrTr(kDefaultRowText);
    else if (!mCameras.empty())
        mCameras[0].name = plrTr(kDefaultRowText);
    else
        return;
    emit dataChanged(index(0, 0), index(0, 0), { audio ? AudioRole : CameraRole });
}

// ---- the player's three models ----------------------------------------------------------------

PlrDeviceModels& plrDeviceModels()
{
    static auto* m = new PlrDeviceModels;
    return *m;
}

void plrSetAudioDeviceLine(uint32_t id, bool output)
{
    // The cast turns PLR_DEFAULT_DEVICE_ID into -1, which is the value logged and passed on for
    // the default device.
    XLOGI(XLOG_MOD_PLR, "{} device: wave device {}", output ? "Playback" : "Capture", static_cast<int>(id));
    if (output)
        audPlaybackSetDeviceId(static_cast<int>(id));
    else
        audCaptureSetDeviceId(static_cast<int>(id));
}

void plrSetCameraDeviceName(const QString& deviceName)
{
    XLOGI(XLOG_MOD_PLR, "Camera device: {}", xlogEscape(utf8(deviceName)));
    camSetDeviceName(utf8(deviceName));
}

namespace {

QFileSystemWatcher* gWatcher = nullptr; // GUI thread
QTimer* gWatchDelay = nullptr;

// The refresh of one model with rows made on a refresh thread (GUI thread).
void applyAudioRows(PlrDevicesViewModel* model, std::vector<PlrDevicesViewModel::AudioRow> rows)
{
    // The model may have been deleted between queuing and running, so the pointer is compared with
    // the current ones before it is used.
    if (model == plrDeviceModels().speakers || model == plrDeviceModels().microphones)
        model->refreshAudioDevices(std::move(rows));
}

} // namespace

void plrRefreshDeviceModels(bool force)
{
    // Held for the whole refresh, so refreshes run one after another and
    // plrDestroyDeviceModelsForTest cannot delete a model in the middle of one.
    std::lock_guard lock(deviceListMutex());
    const PlrDeviceModels models = plrDeviceModels();
    const std::shared_ptr<PlrHostDevices> host = plrHostDevices();
    for (PlrDevicesViewModel* model : { models.microphones, models.speakers }) {
        if (!model)
            continue;
        const bool output = model == models.speakers;
        // The added 1 is the default row: two devices match a model of three rows, and the model
        // is skipped unless force is set.
        if (!force && host->audioDevices(output).size() + 1 == model->rowCountAnyThread())
            continue;
        // The capture makes the rows here, on the calling thread, so a slow host does not block
        // the GUI thread. The lambda is mutable so that it can move them out.
        plrRunOnGui(
            PlrHandover::Queued, [model, rows = PlrDevicesViewModel::makeAudioRows(output, *host)]() mutable {
                applyAudioRows(model, std::move(rows));
            });
    }
    if (PlrDevicesViewModel* cameras = models.cameras) {
        if (host->cameras().size() + 1 != static_cast<size_t>(cameras->rowCountAnyThread()))
            plrRunOnGui(
                PlrHandover::Queued, [cameras, rows = PlrDevicesViewModel::makeCameraRows(*host)]() mutable {
                    // Same test as in applyAudioRows: rows for a model that is gone are dropped.
                    if (cameras == plrDeviceModels().cameras)
                        cameras->refreshCameraDevices(std::move(rows));
                });
    }
}

bool plrStartDeviceModelsRefresh(bool force)
{
    try {
        // Detached, so nobody waits for it; true means that the thread started, not that the
        // refresh is done. A thread that cannot be created throws system_error, which becomes
        // false.
        std::thread([force] { plrRefreshDeviceModels(force); }).detach();
        return true;
    } catch (const std::system_error& e) {
        XLOGE(XLOG_MOD_PLR, "{}: no refresh thread: {}", __func__, e.what());
        return false;
    }
}

int plrCreateDeviceModels()
{
    PlrDeviceModels& m = plrDeviceModels();
    QQmlEngine* engine = uiGetQmlEngine();
    // Without a QML engine the models are still made and their devices applied; they are just not
    // published.
    const auto publish = [engine](const char* name, PlrDevicesViewModel* model) {
        if (engine)
            engine->rootContext()->setContextProperty(QString::fromLatin1(name), model);
    };
    m.speakers = new PlrDevicesViewModel;
    // Populate must come before select, which searches the rows, and select before
    // getDeviceLineId, which needs the selected row. The other two models follow the same order.
    m.speakers->populateAudioDevices(true);
    publish("plrOutputDevicesModel", m.speakers);
    m.speakers->selectDeviceByName(confGetString("kbo.speaker_device"));
    plrSetAudioDeviceLine(m.speakers->getDeviceLineId(m.speakers->selectedIndex()), true);

    m.microphones = new PlrDevicesViewModel;
    m.microphones->populateAudioDevices(false);
    publish("plrInputDevicesModel", m.microphones);
    m.microphones->selectDeviceByName(confGetString("kbo.microphone_device"));
    plrSetAudioDeviceLine(m.microphones->getDeviceLineId(m.microphones->selectedIndex()), false);

    m.cameras = new PlrDevicesViewModel;
    m.cameras->populateCameraDevices();
    publish("plrCameraDevicesModel", m.cameras);
    m.cameras->selectCameraByDeviceName(confGetInstanceString("camera_device"));
    plrSetCameraDeviceName(m.cameras->getCameraNameFromIndex(m.cameras->selectedCameraIndex()));

    // No endpoint notifications here: the device folders tell of sound
    // cards and cameras coming and going; a burst of changes is one refresh.
    gWatchDelay = new QTimer;
    gWatchDelay->setSingleShot(true);
    // Each further change restarts the timer, so the refresh starts 300 ms after the last one:
    // changes at 0, 100 and 250 ms give a single refresh at about 550 ms.
    gWatchDelay->setInterval(300);
    QObject::connect(gWatchDelay, &QTimer::timeout, [] { plrStartDeviceModelsRefresh(false); });
    gWatcher = new QFileSystemWatcher;
    // A folder that does not exist at this point is not watched.
    for (const char* folder : { "/dev/snd", "/dev" })
        if (QFileInfo::exists(QString::fromLatin1(folder)))
            gWatcher->addPath(QString::fromLatin1(folder));
    // qOverload picks the start without arguments, which keeps the interval set above; the
    // folder's path from the signal is dropped.
    QObject::connect(
        gWatcher, &QFileSystemWatcher::directoryChanged, gWatchDelay, qOverload<>(&QTimer::start));
    return 0;
}

void plrDestroyDeviceModelsForTest()
{
    // Waits for a running refresh to finish before the models go. Rows it has already queued are
    // dropped later, since the pointers reset below no longer match.
    std::lock_guard lock(deviceListMutex());
    PlrDeviceModels& m = plrDeviceModels();
    delete m.speakers;
    delete m.microphones;
    delete m.cameras;
    m = {};
    delete gWatcher;
    delete gWatchDelay;
    gWatcher = nullptr;
    gWatchDelay = nullptr;
}
