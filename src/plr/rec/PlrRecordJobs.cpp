#include "plr/rec/PlrRecordJobs.h"

#include "plr/rec/PlrRecordFiles.h"

#include "xpl/Xfile.h"
#include "xpl/Xlog.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <thread>

namespace {

std::mutex gTimesMutex;
PlrRecordTimes gTimes;

std::mutex gProgramMutex;
QString gProgramForTest;

constexpr char kInvalidInput[] = "Invalid data found when processing input";

int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A hidden work file beside path, of the same kind.
QString workFileFor(const QString& path, const char* kind = "work")
{
    const QFileInfo info(path);
    return info.absolutePath() + QStringLiteral("/.") + info.completeBaseName() + QLatin1Char('.')
        + QLatin1String(kind) + QLatin1Char('.') + info.suffix();
}

} // namespace

QStringList plrFfmpegArguments(const QStringList& args) { return QStringList { "-nostdin" } + args; }

void PlrFfmpegProcess::startFfmpeg(const QStringList& args, QIODevice::OpenMode mode)
{
    start(plrFfmpegProgram(), plrFfmpegArguments(args), mode);
}

void PlrFfmpegProcess::setupChildProcess()
{
    // In the child, before ffmpeg runs: only these lose close-on-exec.
    for (const int fd : mInherited)
        fcntl(fd, F_SETFD, 0);
}

QString plrFfmpegMuxer(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("mp4"))
        return QStringLiteral("mp4");
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return QStringLiteral("mjpeg");
    return {};
}

PlrRecordTimes plrRecordTimes()
{
    std::lock_guard lock(gTimesMutex);
    return gTimes;
}

void plrSetRecordTimesForTest(const PlrRecordTimes& times)
{
    std::lock_guard lock(gTimesMutex);
    gTimes = times;
}

QString plrFfmpegProgram()
{
    {
        std::lock_guard lock(gProgramMutex);
        if (!gProgramForTest.isEmpty())
            return gProgramForTest;
    }
    const QString own = QCoreApplication::applicationDirPath() + QStringLiteral("/ffmpeg");
    if (QFileInfo(own).isExecutable())
        return own;
    const QString system = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    return system.isEmpty() ? own : system;
}

void plrSetFfmpegProgramForTest(const QString& program)
{
    std::lock_guard lock(gProgramMutex);
    gProgramForTest = program;
}

PlrMetadata plrParseFfmpegMetadata(const QString& text)
{
    PlrMetadata out;
    const QStringList lines = text.split(QLatin1Char('\n'));
    int i = 0;
    // The container's block: the first "  Metadata:" after "Input #0".
    while (i < lines.size() && !lines[i].startsWith(QLatin1String("Input #0")))
        ++i;
    while (i < lines.size() && lines[i].trimmed() != QLatin1String("Metadata:"))
        ++i;
    if (i >= lines.size() || !lines[i].startsWith(QLatin1String("  Metadata:")))
        return out;
    for (++i; i < lines.size() && lines[i].startsWith(QLatin1String("    ")); ++i) {
        QString line = lines[i];
        line.remove(QLatin1Char('\r'));
        const QStringList parts = line.split(QStringLiteral(": "));
        if (parts.size() != 2)
            continue;
        out[parts[0].trimmed().toStdString()] = parts[1].trimmed().toStdString();
    }
    return out;
}

int plrParseFfmpegDuration(const QString& text)
{
    static const QRegularExpression duration(QStringLiteral("Duration: (\\d+):(\\d\\d):(\\d\\d)"));
    const QRegularExpressionMatch m = duration.match(text);
    if (!m.hasMatch())
        return 0;
    // A video's container may state any length: one longer than the count
    // can hold is the longest there is.
    constexpr qlonglong kMax = std::numeric_limits<int>::max();
    bool ok = false;
    const qlonglong hours = m.captured(1).toLongLong(&ok);
    if (!ok || hours > kMax / 3600)
        return static_cast<int>(kMax);
    return static_cast<int>(
        std::min(kMax, hours * 3600 + m.captured(2).toLongLong() * 60 + m.captured(3).toLongLong()));
}

// ---- running a job ----------------------------------------------------------------

void PlrDeadline::setIn(int waitMs) { mMs = steadyMs() + waitMs; }

bool PlrDeadline::passed() const
{
    const int64_t deadline = mMs.load();
    return deadline != 0 && steadyMs() >= deadline;
}

int PlrDeadline::left(int waitMs) const
{
    const int64_t deadline = mMs.load();
    if (deadline == 0)
        return waitMs;
    return int(std::clamp<int64_t>(deadline - steadyMs(), 0, waitMs));
}

void PlrRecordJobs::setDeadline(int waitMs) { mDeadline.setIn(waitMs); }

bool PlrRecordJobs::pastDeadline() const { return mDeadline.passed(); }

int PlrRecordJobs::jobWait(int waitMs) const { return mDeadline.left(waitMs); }

bool PlrRecordJobs::run(
    const QStringList& args, QString* errText, int waitMs, const std::vector<int>& inherited)
{
    const int wait = jobWait(waitMs > 0 ? waitMs : plrRecordTimes().jobWaitMs);
    if (wait <= 0) {
        XLOGE(XLOG_MOD_PLR, "[{}] the player is closing: ffmpeg {} not run", "runJob",
            plrLogText(args.join(' ').left(200)));
        return false;
    }
    PlrFfmpegProcess p(inherited);
    p.startFfmpeg(args);
    // In slices: the way out's deadline may come while the job runs.
    constexpr int kSliceMs = 100;
    bool finished = false;
    for (int waited = 0; !finished && waited < wait && !pastDeadline(); waited += kSliceMs)
        finished = p.waitForFinished(std::min(kSliceMs, wait - waited));
    if (errText)
        *errText = QString::fromUtf8(p.readAllStandardError());
    if (!finished && p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(-1);
    }
    return finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool PlrRecordJobs::runInto(const QStringList& args, const QString& output, QString* errText, int waitMs)
{
    return runInto(args, output, workFileFor(output), errText, waitMs);
}

bool PlrRecordJobs::runInto(
    const QStringList& args, const QString& output, const QString& workPath, QString* errText, int waitMs)
{
    const QString muxer = plrFfmpegMuxer(output);
    if (muxer.isEmpty()) {
        XLOGE(XLOG_MOD_PLR, "[{}] no format for {}", "runJob", plrLogText(output));
        return false;
    }
    PlrWorkFile work(workPath);
    if (!work.valid())
        return false;
    // The file is the player's: ffmpeg overwrites it without asking.
    const bool ran = run(QStringList { "-y" } + args + QStringList { "-f", muxer, work.ffmpegPath() },
        errText, waitMs, { work.fd() });
    return ran && work.size() > 0 && work.moveTo(output);
}

// ---- probes and metadata ----------------------------------------------------------

int PlrRecordJobs::duration(const QString& path)
{
    XLOGI(
        XLOG_MOD_PLR, "The video file ({}) is exist: {}.", plrLogText(path), QFileInfo::exists(path) ? 1 : 0);
    QString text;
    run({ "-hide_banner", "-i", path }, &text);
    return plrParseFfmpegDuration(text);
}

PlrMetadata PlrRecordJobs::metadata(const std::string& path)
{
    QString text;
    run({ "-hide_banner", "-i", QString::fromStdString(path) }, &text); // "no output" ends it
    return plrParseFfmpegMetadata(text);
}

bool PlrRecordJobs::setMetadata(const QString& path, const PlrMetadata& metadata)
{
    QStringList args { "-hide_banner", "-i", path, "-map", "0", "-c", "copy", "-map_metadata", "-1" };
    for (const auto& [key, value] : metadata)
        args << "-metadata" << QString::fromStdString(key + "=" + value);
    // The original goes only once the new file is complete.
    if (runInto(args, path, workFileFor(path, "metadata")))
        return true;
    XLOGE(XLOG_MOD_PLR, "[{}] ffmpeg could not rewrite {}", "setMetadatas", plrLogText(path));
    return false;
}

void PlrRecordJobs::thumbnail(const std::string& path)
{
    const QFileInfo info(QString::fromStdString(path));
    const QString jpg
        = info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".jpg");
    // A thumbnail already there is kept.
    if (QFileInfo::exists(jpg)) {
        XLOGI(XLOG_MOD_PLR, "ffmpegGetThumbnail Error: {} already exists", plrLogText(jpg));
        return;
    }
    QString error;
    if (runInto({ "-hide_banner", "-i", info.filePath(), "-ss", "00:00:01", "-vframes", "1", "-q:v", "31" },
            jpg, &error))
        XLOGI(XLOG_MOD_PLR, "Thumbnail created successfully!");
    else
        XLOGI(XLOG_MOD_PLR, "ffmpegGetThumbnail Error: {}", plrLogText(error.right(2000)));
}

// ---- cutting, merging and mixing ----------------------------------------------------

bool PlrRecordJobs::crop(const QString& input, const QString& output, int startSeconds, int lengthSeconds)
{
    static constexpr const char* fn = "ffmpegCropVideo";
    XLOGI(XLOG_MOD_PLR, "[{}] inputFilePath:{}, outputFilePath:{}, startTime:{}", fn, plrLogText(input),
        plrLogText(output), startSeconds);
    plrCreateDirectoryIfNotExists(output);
    QString err;
    const bool ok = runInto({ "-i", input, "-ss", QString::number(std::max(startSeconds, 0)), "-to",
                                QString::number(startSeconds + lengthSeconds), "-c", "copy" },
        output, &err);
    if (!ok)
        XLOGI(XLOG_MOD_PLR, "[{}] ffmpegCropVideo Error: {}", fn, plrLogText(err.right(2000)));
    return ok;
}

bool PlrRecordJobs::merge(const QStringList& inputs, const QString& output, const QString& list)
{
    static constexpr const char* fn = "ffmpegMergeFiles";
    XLOGI(XLOG_MOD_PLR, "[{}] fileList:{}, outputFilePath:{}", fn, plrLogText(inputs.join(' ')),
        plrLogText(output));
    plrCreateDirectoryIfNotExists(output);
    PlrWorkFile file(list);
    std::string text;
    for (const QString& input : inputs) {
        // The concat list's quoting: ' closes, \' is a quote, ' opens again.
        QString name = QFileInfo(input).fileName();
        name.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
        text += QStringLiteral("file '%1'\n").arg(name).toStdString();
    }
    int handle = file.fd();
    if (!file.valid() || xfileWriteAll(&handle, text.data(), int64_t(text.size())) != 0) {
        XLOGE(XLOG_MOD_PLR, "ffmpegMergeFiles Error: Failed to create concat.txt file");
        return false;
    }
    const QStringList args { "-f", "concat", "-i", list, "-c", "copy" };
    XLOGI(XLOG_MOD_PLR, "[{}] arguments:{} {}", fn, plrLogText(args.join(' ')), plrLogText(output));
    QString err;
    const bool ok = runInto(args, output, &err);
    if (!ok)
        XLOGI(XLOG_MOD_PLR, "ffmpegMergeFiles Error: {}", plrLogText(err.right(2000)));
    return ok;
}

bool PlrRecordJobs::mix(
    const QString& video, const QString& audio, const QString& output, const PlrMetadata& metadata)
{
    static constexpr const char* fn = "ffmpegMixVideoAndAudio";
    plrCreateDirectoryIfNotExists(output);
    if (!QFileInfo::exists(video))
        return false;
    if (!QFileInfo::exists(audio))
        return plrCopyFile(video, output);
    QStringList args { "-hwaccel", "auto", "-i", video, "-i", audio, "-c:v", "copy", "-c:a", "aac" };
    for (const auto& [key, value] : metadata)
        args << "-metadata" << QString::fromStdString(key + "=" + value);
    args << "-threads"
         << "0";
    XLOGI(XLOG_MOD_PLR, "[{}] mix video and audio start: {}", fn, plrLogText(output));
    XLOGI(XLOG_MOD_PLR, "[{}] mix video and audio arguments:{} {}", fn, plrLogText(args.join(' ')),
        plrLogText(output));
    const PlrRecordTimes times = plrRecordTimes();
    for (int i = 0; i < times.mixTries; ++i) {
        QString err;
        if (runInto(args, output, &err, times.mixWaitMs)) {
            XLOGI(XLOG_MOD_PLR, "[{}] video and audio mixed into {}", fn, plrLogText(output));
            return true;
        }
        XLOGI(XLOG_MOD_PLR, "[{}] mix video and audio Error: {}", fn, plrLogText(err.right(2000)));
        if (!err.contains(QLatin1String(kInvalidInput)))
            return false;
        if (pastDeadline())
            return false;
        XLOGI(XLOG_MOD_PLR, "[{}] the input file is not ready. try again. try index:{}.", fn, i);
        std::this_thread::sleep_for(std::chrono::milliseconds(times.mixRetryPauseMs));
    }
    return false;
}
