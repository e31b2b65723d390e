/*
 * Streams play and record through Qt Multimedia, whose audio objects are created, used and deleted
 * on one dedicated thread. Port and driver methods hand that thread short closures and block until
 * they have run, while waiting for room or data happens on the stream's thread, in polls on the
 * steady clock. The driver and its ports share ownership of the audio thread, so a port can
 * outlive the driver. One process-wide decision chooses between these devices and the simulated
 * one, and installs this driver when the host can play.
 */
#include "wave/qt/WaveQt.h"

#include "xpl/Xlog.h"

#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QAudioInput>
#include <QAudioOutput>
#include <QCoreApplication>
#include <QIODevice>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

namespace {

// How long a stream's thread waits for room (output) or data (input) before it
// asks again.
constexpr int64_t kPollNs = 5'000'000;

// The thread Qt's audio objects live on, with its event loop.
class QtAudioThread {
public:
    QtAudioThread()
    {
        mThread.setObjectName("wave-qt");
        mContext.moveToThread(&mThread);
        mThread.start();
    }
    ~QtAudioThread()
    {
        // Ends the event loop and then joins, since destroying a running QThread aborts the
        // program. The last owner must let go on another thread, because a thread cannot wait for
        // its own end.
        mThread.quit();
        mThread.wait();
    }
    // Runs fn on the audio thread and waits for it.
    void run(const std::function<void()>& fn)
    {
        // A blocking queued call from the audio thread to itself would deadlock, so fn is called
        // directly there. Since run() returns only after fn has, callers can capture locals by
        // reference.
        if (QThread::currentThread() == &mThread)
            fn();
        else
            QMetaObject::invokeMethod(&mContext, fn, Qt::BlockingQueuedConnection);
    }

private:
    QThread mThread;
    QObject mContext;
};

QAudio::Mode qtMode(WaveDirection direction)
{
    return direction == WaveDirection::Out ? QAudio::AudioOutput : QAudio::AudioInput;
}

// The devices of a direction that can be opened: a sound server that is not
// running shows up as one nameless null device.
QList<QAudioDeviceInfo> usableDevices(WaveDirection direction)
{
    QList<QAudioDeviceInfo> list;
    for (const QAudioDeviceInfo& d : QAudioDeviceInfo::availableDevices(qtMode(direction))) {
        if (!d.isNull() && !d.deviceName().isEmpty())
            list.append(d);
    }
    return list;
}

QAudioFormat qtFormat(const WaveFormat& f)
{
    QAudioFormat q;
    q.setSampleRate(static_cast<int>(f.samplesPerSec));
    q.setChannelCount(f.channels);
    q.setSampleSize(f.bitsPerSample);
    q.setCodec("audio/pcm");
    q.setByteOrder(QAudioFormat::LittleEndian);
    // PCM samples of 8 bits are unsigned with silence at 128; wider ones are signed around 0.
    q.setSampleType(f.bitsPerSample == 8 ? QAudioFormat::UnSignedInt : QAudioFormat::SignedInt);
    return q;
}

// UnderrunError and IOError are not counted, so an output that merely ran dry between headers
// keeps its stream.
bool failed(QAudio::Error e) { return e == QAudio::OpenError || e == QAudio::FatalError; }

class QtOutPort : public WavePort {
public:
    QtOutPort(std::shared_ptr<QtAudioThread> thread, QAudioOutput* out, QIODevice* io)
        : mThread(std::move(thread))
        , mOut(out)
        , mIo(io)
    {
    }
    ~QtOutPort() override
    {
        // The object belongs to the audio thread, so it is stopped and deleted there. mIo came
        // from its start() and is freed along with it.
        mThread->run([this] {
            mOut->stop();
            delete mOut;
        });
    }

    // With 8192 bytes to send and 4096 free, this writes 4096, sleeps 5 ms off the audio thread so
    // other ports can use it, and asks again. WAVE_OK means the last byte is in Qt's buffer, not
    // that it has been heard; after a stop it comes with a smaller *moved.
    uint32_t transfer(uint8_t* data, uint32_t length, uint32_t* moved, const std::atomic<bool>& stop) override
    {
        *moved = 0;
        std::shared_ptr<WaveClock> clock = waveSteadyClock();
        while (*moved < length) {
            bool broken = false;
            qint64 written = 0;
            mThread->run([&] {
                broken = failed(mOut->error());
                const qint64 room = std::min<qint64>(mOut->bytesFree(), length - *moved);
                if (!broken && room > 0)
                    written = mIo->write(reinterpret_cast<const char*>(data + *moved), room);
            });
            if (broken || written < 0)
                return WAVE_ERR_NODRIVER;
            *moved += static_cast<uint32_t>(written);
            if (*moved < length && !clock->sleepUntil(clock->nowNs() + kPollNs, stop))
                return WAVE_OK;
        }
        return WAVE_OK;
    }
    void wake() override { waveSteadyClock()->wake(); }
    uint32_t ready() override
    {
        bool broken = false;
        mThread->run([&] { broken = failed(mOut->error()); });
        return broken ? WAVE_ERR_NODRIVER : WAVE_OK;
    }
    uint32_t setVolume(uint32_t volume) override
    {
        // Qt has one level for the whole stream, so the low 16 bits set it and the high 16 are
        // ignored.
        mThread->run([&] { mOut->setVolume((volume & 0xFFFF) / 65535.0); });
        return WAVE_OK;
    }
    uint32_t getVolume(uint32_t* volume) override
    {
        qreal v = 0;
        mThread->run([&] { v = mOut->volume(); });
        // Adding 0.5 rounds to nearest: a level of 0.5 gives 32768, or 0x8000, returned in both
        // halves as 0x80008000.
        const uint32_t level = static_cast<uint32_t>(std::clamp(v, 0.0, 1.0) * 65535.0 + 0.5);
        *volume = level | (level << 16);
        return WAVE_OK;
    }

private:
    std::shared_ptr<QtAudioThread> mThread;
    QAudioOutput* mOut; // audio thread
    QIODevice* mIo; // audio thread
};

class QtInPort : public WavePort {
public:
    QtInPort(std::shared_ptr<QtAudioThread> thread, QAudioInput* in)
        : mThread(std::move(thread))
        , mIn(in)
    {
    }
    ~QtInPort() override
    {
        mThread->run([this] {
            mIn->stop();
            delete mIn;
        });
    }

    uint32_t transfer(uint8_t* data, uint32_t length, uint32_t* moved, const std::atomic<bool>& stop) override
    {
        *moved = 0;
        std::shared_ptr<WaveClock> clock = waveSteadyClock();
        while (*moved < length) {
            bool broken = false;
            qint64 got = 0;
            mThread->run([&] {
                broken = failed(mIn->error());
                // Until the first setRunning(true) there is nothing to read from; the transfer
                // then polls until data comes or stop is set.
                if (!broken && mIo) {
                    const qint64 ready = std::min<qint64>(mIn->bytesReady(), length - *moved);
                    if (ready > 0)
                        got = mIo->read(reinterpret_cast<char*>(data + *moved), ready);
                }
            });
            if (broken || got < 0)
                return WAVE_ERR_NODRIVER;
            *moved += static_cast<uint32_t>(got);
            if (*moved < length && !clock->sleepUntil(clock->nowNs() + kPollNs, stop))
                return WAVE_OK;
        }
        return WAVE_OK;
    }
    void wake() override { waveSteadyClock()->wake(); }
    uint32_t ready() override
    {
        bool broken = false;
        mThread->run([&] { broken = failed(mIn->error()); });
        return broken ? WAVE_ERR_NODRIVER : WAVE_OK;
    }
    void setRunning(bool running) override
    {
        // The first start opens the device and later ones resume it, so mIo doubles as the mark
        // that start() has succeeded. A null result leaves it unset, and the next setRunning(true)
        // tries start() again. Pausing before any start does nothing.
        mThread->run([&] {
            if (running && !mIo)
                mIo = mIn->start();
            else if (running)
                mIn->resume();
            else if (mIo)
                mIn->suspend();
        });
    }

private:
    std::shared_ptr<QtAudioThread> mThread;
    QAudioInput* mIn; // audio thread
    QIODevice* mIo = nullptr; // audio thread
};

class QtDriver : public WaveDriver {
public:
    QtDriver()
        : mThread(std::make_shared<QtAudioThread>())
    {
    }
    std::string name() const override { return "Qt Multimedia"; }

    // A sound system that can play has a default output device; the names
    // ALSA configures are listed even where no sound card is.
    bool hasDefaultOutput()
    {
        bool has = false;
        mThread->run([&] { has = !QAudioDeviceInfo::defaultOutputDevice().isNull(); });
        return has;
    }

    std::vector<WaveDeviceInfo> devices(WaveDirection direction) override
    {
        std::vector<WaveDeviceInfo> list;
        mThread->run([&] {
            for (const QAudioDeviceInfo& d : usableDevices(direction)) {
                const QList<int> counts = d.supportedChannelCounts();
                // Channel counts of 1, 2 and 32 end up as 8 after the clamp; a device that lists
                // none is taken as stereo.
                const int most = counts.isEmpty() ? 2 : *std::max_element(counts.begin(), counts.end());
                list.push_back(
                    { d.deviceName().toStdString(), static_cast<uint16_t>(std::clamp(most, 1, 8)) });
            }
        });
        return list;
    }

    uint32_t defaultDevice(WaveDirection direction) override
    {
        uint32_t index = 0;
        mThread->run([&] {
            const QAudioDeviceInfo def = direction == WaveDirection::Out
                ? QAudioDeviceInfo::defaultOutputDevice()
                : QAudioDeviceInfo::defaultInputDevice();
            // The index must fit the filtered list that devices() returns, so the search runs over
            // the same one. With no match by name it stays 0; among equal names the last one wins.
            const QList<QAudioDeviceInfo> list = usableDevices(direction);
            for (int i = 0; i < list.size(); ++i) {
                if (list[i].deviceName() == def.deviceName())
                    index = static_cast<uint32_t>(i);
            }
        });
        return index;
    }

    uint32_t open(WaveDirection direction, uint32_t index, const WaveFormat& format,
        std::unique_ptr<WavePort>* port) override
    {
        uint32_t rc = WAVE_OK;
        // The Qt objects must be created on the audio thread, so all of the work runs there. A
        // return leaves only the closure; rc carries the result out, and *port is set only on
        // success.
        mThread->run([&] {
            const QList<QAudioDeviceInfo> list = usableDevices(direction);
            if (index >= static_cast<uint32_t>(list.size())) {
                rc = WAVE_ERR_BADDEVICEID;
                return;
            }
            const QAudioDeviceInfo& device = list[static_cast<int>(index)];
            const QAudioFormat qf = qtFormat(format);
            if (!device.isFormatSupported(qf)) {
                rc = WAVE_ERR_BADFORMAT;
                return;
            }
            if (direction == WaveDirection::Out) {
                auto* out = new QAudioOutput(device, qf);
                // Called without a device, start() returns the one to write into, so an output
                // runs from the moment it is opened; an input waits for setRunning(true).
                QIODevice* io = out->start();
                if (!io || failed(out->error())) {
                    XLOGE(XLOG_MOD_AUD, "Qt audio output {} did not start: error {}",
                        device.deviceName().toStdString(), static_cast<int>(out->error()));
                    delete out;
                    rc = WAVE_ERR_NODRIVER;
                    return;
                }
                *port = std::make_unique<QtOutPort>(mThread, out, io);
            } else {
                *port = std::make_unique<QtInPort>(mThread, new QAudioInput(device, qf));
            }
        });
        return rc;
    }

private:
    std::shared_ptr<QtAudioThread> mThread;
};

} // namespace

std::shared_ptr<WaveDriver> waveQtCreateDriver()
{
    // The audio thread's event loop needs the application object.
    if (!QCoreApplication::instance())
        return nullptr;
    auto driver = std::make_shared<QtDriver>();
    // Inputs are not required: a host without a microphone still gets the driver. Returning null
    // destroys the driver, which also ends its thread.
    if (!driver->hasDefaultOutput() || driver->devices(WaveDirection::Out).empty())
        return nullptr;
    return driver;
}

bool waveUseHostDevices()
{
    // Decided once a process: the audio device and the settings' device lists
    // must see the same devices.
    static std::mutex mutex;
    static std::optional<bool> decided;
    // Held through the whole probe, so a second caller waits and gets the same answer instead of
    // probing again.
    std::lock_guard lock(mutex);
    if (decided)
        return *decided;
    const char* wanted = std::getenv("KBO_WAVE_DRIVER");
    // The match is exact and case-sensitive; any other value goes on to the probe. The installed
    // driver is left as it is on this path.
    if (wanted && std::string_view(wanted) == "simulated") {
        XLOGI(XLOG_MOD_AUD, "KBO_WAVE_DRIVER: the guest's sound goes to the simulated device");
        decided = false;
        return false;
    }
    std::shared_ptr<WaveDriver> driver = waveQtCreateDriver();
    if (!driver) {
        XLOGI(XLOG_MOD_AUD, "No host sound device; the guest's sound goes to the simulated device");
        decided = false;
        return false;
    }
    XLOGI(XLOG_MOD_AUD, "Host sound devices through {}: {} out, {} in", driver->name(),
        driver->devices(WaveDirection::Out).size(), driver->devices(WaveDirection::In).size());
    waveSetDriver(driver);
    decided = true;
    return true;
}
