#include "plr/rec/PlrRecordEncoder.h"

#include "plr/rec/PlrRecordFiles.h"
#include "plr/rec/PlrRecordJobs.h"
#include "plr/rec/PlrRecordOptions.h"

#include "xpl/Xlog.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <sched.h>
#include <unistd.h>

namespace {

// The hardware H.264 encoders, in the order they are tried.
constexpr const char* kHardwareEncoders[] = { "h264_nvenc", "h264_amf", "h264_qsv" };

} // namespace

bool plrEncoderProbeOn() { return qgetenv("KBO_ENCODER_PROBE") != "0"; }

QStringList plrListedEncoders()
{
    PlrFfmpegProcess p;
    p.startFfmpeg({ "-hide_banner", "-encoders" }, QIODevice::ReadOnly);
    if (!p.waitForFinished(plrRecordTimes().jobWaitMs)) {
        p.kill();
        p.waitForFinished(-1);
        return {};
    }
    return plrParseListedEncoders(QString::fromUtf8(p.readAllStandardOutput()));
}

QStringList plrParseListedEncoders(const QString& ffmpegText)
{
    // " V....D h264_nvenc  NVIDIA NVENC H.264 encoder": flags, name, text.
    QStringList names;
    for (const QString& line : ffmpegText.split(QLatin1Char('\n'))) {
        const QStringList words = line.simplified().split(QLatin1Char(' '));
        if (words.size() >= 2 && words[0].size() == 6)
            names << words[1];
    }
    return names;
}

bool plrTestHardwareEncoder(const QString& encoder, const QString& folder)
{
    const QString testFile = folder + QStringLiteral("/test_hardware_encoder.mp4");
    PlrWorkFile test(testFile);
    if (!test.valid())
        return false;
    PlrFfmpegProcess p({ test.fd() });
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.startFfmpeg({ "-y", "-f", "lavfi", "-i", "testsrc", "-c:v", encoder, "-f", "mp4", test.ffmpegPath() },
        QIODevice::ReadOnly);
    bool reached = false;
    if (!p.waitForStarted(plrRecordTimes().jobWaitMs)) {
        XLOGI(XLOG_MOD_PLR, "Failed to start FFmpeg process.");
        return false;
    }
    const int waitMs = plrRecordTimes().probeWaitMs;
    QElapsedTimer timer;
    timer.start();
    QByteArray seen;
    while (p.state() != QProcess::NotRunning && timer.elapsed() < waitMs) {
        if (p.waitForReadyRead(int(std::max<qint64>(1, waitMs - timer.elapsed())))) {
            const QByteArray text = p.readAll();
            XLOGI(XLOG_MOD_PLR, "Hardware encoder ({}) output:{}", plrLogText(encoder), plrLogText(text));
            seen += text;
            if (!reached && seen.contains("Output #0, mp4")) {
                // It works: told to end (it reads no commands), ffmpeg ends
                // as on its "q", closing the file.
                reached = true;
                p.terminate();
            }
        }
    }
    if (p.state() != QProcess::NotRunning && !p.waitForFinished(0)) {
        XLOGI(XLOG_MOD_PLR, "FFmpeg execution timed out({} ms).", waitMs);
        p.kill();
        p.waitForFinished(-1);
    }
    // The test file goes with its object.
    return reached;
}

QString plrChooseVideoEncoder()
{
    const QStringList listed = plrListedEncoders();
    QString choice = QString::fromLatin1(kPlrDefaultEncoder);
    // The test encodes go to a folder of this probe's own, removed with
    // everything in it at the end: players started side by side never
    // share a file, and nothing lands among the user's videos.
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/kbo-encoder-probe-%1-XXXXXX").arg(getpid()));
    if (!folder.isValid())
        XLOGI(XLOG_MOD_PLR, "[{}] no folder for the probe: {}", "selectHardwareEncoder",
            plrLogText(folder.errorString()));
    for (const char* candidate : kHardwareEncoders) {
        const QString name = QString::fromLatin1(candidate);
        // An encoder this ffmpeg was built without cannot work: not tried.
        if (folder.isValid() && listed.contains(name) && plrTestHardwareEncoder(name, folder.path())) {
            choice = name;
            break;
        }
    }
    XLOGI(XLOG_MOD_PLR, "[{}] the recordings' encoder: {}", "selectHardwareEncoder", plrLogText(choice));
    return choice;
}

int plrUsableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return int(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

QString plrLiveEncoderPreset(
    const QString& encoder, int32_t width, int32_t height, int32_t fps, int cores, int fellBehind)
{
    if (encoder != QLatin1String(kPlrDefaultEncoder))
        return {};
    static constexpr const char* kPresets[] = { "veryfast", "superfast", "ultrafast" };
    constexpr int kFastest = int(std::size(kPresets)) - 1;
    // Output pixels a second each processor has to encode, against 720p at
    // 30 a second on one: below that "veryfast" keeps up; from there on only
    // "ultrafast" does (720p at 60, or 1080p, on two processors).
    const double load = double(width) * height * std::max(fps, 1) / std::max(cores, 1);
    const int guess = load < 1280.0 * 720 * 30 ? 0 : kFastest;
    return QString::fromLatin1(kPresets[std::clamp(guess + std::max(fellBehind, 0), 0, kFastest)]);
}

namespace {

std::atomic<int> gFellBehind { 0 };

} // namespace

void plrNoteLiveEncoderSpeed(uint32_t received, uint32_t behind)
{
    // A still picture is repeated up to a second late by design: less than
    // two seconds behind says nothing of the encoder.
    if (received == 0 || behind < uint32_t(2 * kPlrInputRate))
        return;
    const double speed = double(received - std::min(behind, received)) / received;
    const int steps = gFellBehind += speed < 0.55 ? 2 : 1;
    // Which preset that is depends on the next recording's size and on the
    // encoder (a hardware one has none): its command line names it.
    XLOGW(XLOG_MOD_PLR,
        "[{}] ffmpeg was {:.1f} s behind at the stop ({:.0f} % of real time): the next x264 recordings take "
        "a preset {} step(s) faster than their size picks",
        "liveEncoder", double(behind) / kPlrInputRate, speed * 100, steps);
}

int plrLiveEncoderFellBehind() { return gFellBehind.load(); }

void plrResetLiveEncoderForTest() { gFellBehind = 0; }
