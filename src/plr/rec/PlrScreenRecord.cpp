#include "plr/rec/PlrScreenRecord.h"

#include "plr/rec/PlrMediaGalleryBackend.h"
#include "plr/rec/RecHost.h"

#include "aud/AudRecord.h"
#include "gr/Gr.h"
#include "utl/UtlDirs.h"
#include "xpl/Xlog.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

std::mutex gTimesMutex;
PlrRecordTimes gTimes;

constexpr char kInvalidInput[] = "Invalid data found when processing input";
constexpr char kSegmentPattern[] = "zq5_seg_*.mp4";
// How long the writer waits for ffmpeg to finish the file once its input is closed.
constexpr auto kFfmpegExitWait = std::chrono::seconds(60);
// Buffers the pool keeps while the writer keeps up.
constexpr size_t kPoolKept = 10;
// Frames waiting for an ffmpeg that fell behind (two seconds at 30 a
// second; 220 MiB at 1280x720): later ones are dropped, not piled up.
constexpr size_t kQueueMax = 60;
// ffmpeg's input rate ("-r 30") and how long a picture may hold before the
// writer repeats it itself.
constexpr std::chrono::duration<double> kInputPeriod(1.0 / 30);
constexpr auto kHoldPause = std::chrono::milliseconds(1000);

std::mutex gProgramMutex;
QString gProgramForTest;

int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const char* utf8(const QString& s, std::string& keep)
{
    keep = s.toStdString();
    return keep.c_str();
}

} // namespace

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

QDateTime plrSegmentStamp(const QString& fileName)
{
    if (!fileName.startsWith(QLatin1String("zq5_seg_")) || fileName.size() < 22)
        return {};
    const QString digits = fileName.mid(8, 14);
    for (const QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return {};
    QDateTime t = QDateTime::fromString(digits, QStringLiteral("yyyyMMddhhmmss"));
    return t.isValid() ? t : QDateTime();
}

// ---- segment watcher ----------------------------------------------------------------

FileWatcher::FileWatcher(QObject* parent)
    : QThread(parent)
{
}

FileWatcher::~FileWatcher()
{
    requestStop();
    wait();
}

void FileWatcher::watch(const QString& directory, const QString& nameFilter)
{
    requestStop();
    wait();
    mDirectory = directory;
    mNameFilter = nameFilter;
    // What is there now is no news: only files that come later are told.
    mBaseline.clear();
    for (const QFileInfo& info : QDir(directory, nameFilter).entryInfoList())
        mBaseline << info.absoluteFilePath();
    {
        std::lock_guard lock(mStopMutex);
        mStop = false;
    }
    start(QThread::InheritPriority);
}

void FileWatcher::requestStop()
{
    {
        std::lock_guard lock(mStopMutex);
        mStop = true;
    }
    mStopCondition.notify_all();
}

void FileWatcher::run()
{
    XLOGI(XLOG_MOD_PLR, "[{}] file directory:{}", "run", mDirectory.toStdString());
    QDir dir(mDirectory, mNameFilter);
    QStringList oldFileList = mBaseline;
    const auto pause = std::chrono::milliseconds(plrRecordTimes().watchPollMs);
    std::unique_lock lock(mStopMutex);
    // The listing at watch stands for the first pass: the next comes a pause later.
    for (;;) {
        mStopCondition.wait_for(lock, pause, [this] { return mStop; });
        if (mStop)
            break;
        lock.unlock();
        dir.refresh();
        QStringList fileList;
        for (const QFileInfo& info : dir.entryInfoList())
            fileList << info.absoluteFilePath();
        if (fileList != oldFileList) {
            XLOGI(XLOG_MOD_PLR, "[{}] fileList != oldFileList, fileList's size:{}", "run", fileList.size());
            for (const QString& path : fileList) {
                XLOGI(XLOG_MOD_PLR, "[{}] fileInfo:{}", "run", QFileInfo(path).fileName().toStdString());
                // A handling takes its time: a stop asked meanwhile ends the pass.
                bool stopAsked;
                {
                    std::lock_guard stopLock(mStopMutex);
                    stopAsked = mStop;
                }
                if (!stopAsked && !oldFileList.contains(path))
                    emit fileChanged(path);
            }
            oldFileList = fileList;
        }
        lock.lock();
    }
}

// One frame in the queue; `end` marks the end of the stream.
struct PlrFrameItem {
    uint32_t bytes = 0;
    uint32_t repeatCount = 0;
    std::vector<uint8_t> pixels;
    bool end = false;
};

struct PlrScreenRecord::Session {
    int fd = -1; // our end of ffmpeg's standard input; -1 when ffmpeg did not start
    pid_t pid = -1;
    std::mutex poolMutex; // guards pool (taken before queueMutex)
    std::vector<std::vector<uint8_t>> pool; // a stack; a buffer's size is its last frame's
    std::mutex queueMutex;
    std::condition_variable queueCondition;
    std::deque<PlrFrameItem> queue;
    std::atomic<uint32_t> received { 0 }, wrote { 0 };
    uint32_t dropped = 0; // under queueMutex
    bool momentMode = false; // segments, handled once more at the end
    std::atomic<bool> drained { false }; // ffmpeg and the last handling have ended: a new recording may start
    std::atomic<bool> ended { false }; // the writer has emitted its last signal
    std::mutex endMutex;
    std::condition_variable endCondition;
};

PlrCaptureSize plrScreenRecordCaptureSize(
    int32_t frameWidth, int32_t frameHeight, int32_t width, int32_t height, int32_t sizeThreshold)
{
    if (width < frameWidth && height < frameHeight
        && (frameWidth > sizeThreshold || frameHeight > sizeThreshold)) {
        // Laid the way the frame lies: a portrait picture is not squeezed flat.
        if ((frameWidth < frameHeight) != (width < height))
            return { height, width };
        return { width, height };
    }
    return { frameWidth, frameHeight };
}

PlrScreenRecord::PlrScreenRecord(QObject* parent)
    : QObject(parent)
    , mStoreDirectory(QString::fromStdString(utlGetVideosDir().string()))
    , mPresets { { 0, { 1920, 1080, 8000, 30 } }, { 1, { 1280, 720, 4500, 30 } },
        { 2, { 960, 540, 2000, 15 } } }
{
    const RecordPreset& p = mPresets.at(1);
    mWidth = p.width;
    mHeight = p.height;
    mBitrate = p.bitrate;
    mFps = p.fps;
    mFileWatcher = new FileWatcher(this);
    // On the watcher's thread: a moment's ffmpeg jobs never hold up the GUI thread.
    connect(mFileWatcher, &FileWatcher::fileChanged, this, &PlrScreenRecord::handleFileChanged,
        Qt::DirectConnection);
}

QDateTime PlrScreenRecord::now() const { return mClock ? mClock() : QDateTime::currentDateTime(); }

void PlrScreenRecord::setClockForTest(std::function<QDateTime()> clock) { mClock = std::move(clock); }

QString PlrScreenRecord::videoEncoder() const
{
    std::lock_guard lock(mEncoderMutex);
    return mVideoEncoder;
}

PlrScreenRecord::~PlrScreenRecord()
{
    if (mState == 2)
        stop();
    // The writer emits through this object: let it end first.
    std::shared_ptr<Session> last;
    {
        std::lock_guard lock(mSessionMutex);
        last = mLastSession;
    }
    if (last) {
        std::unique_lock lock(last->endMutex);
        last->endCondition.wait_for(
            lock, kFfmpegExitWait + std::chrono::seconds(5), [&] { return last->ended.load(); });
    }
    // Its thread ends before the object (a child of this one) goes.
    delete mFileWatcher;
    mFileWatcher = nullptr;
}

QString PlrScreenRecord::ffmpegProgram()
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

void PlrScreenRecord::setFfmpegProgramForTest(const QString& program)
{
    std::lock_guard lock(gProgramMutex);
    gProgramForTest = program;
}

bool PlrScreenRecord::init(const RecordOptions& options)
{
    if (mState == 2) {
        XLOGE(XLOG_MOD_PLR, "[{}] init fail because record is running.", "init");
        return false;
    }
    QString store = mStoreDirectory;
    if (!options.storeDirectory.empty()) {
        store = QString::fromStdString(options.storeDirectory);
        if (!QFileInfo(store).isDir()) {
            XLOGE(XLOG_MOD_PLR, "[{}] do not find this store directory: {}.", "init", options.storeDirectory);
            return false;
        }
    }
    if (options.segmentTime < 1) {
        XLOGE(XLOG_MOD_PLR, "[{}] segment time {} s refused", "init", options.segmentTime);
        return false;
    }
    const auto folders = plrMediaFolders();
    if (folders.recordingsDir.empty()) {
        XLOGE(XLOG_MOD_PLR, "[{}] the media gallery's folders are not set", "init");
        return false;
    }
    mStoreDirectory = store;
    RecordPreset format { options.width, options.height, options.bitrate, options.fps };
    if (options.preset != -1) {
        const auto it = mPresets.find(options.preset);
        format = it == mPresets.end() ? RecordPreset { 0, 0, 0, 0 } : it->second;
    }
    mWidth = format.width;
    mHeight = format.height;
    mBitrate = format.bitrate;
    mFps = format.fps;
    mMomentDuration = options.momentDuration;
    mSegmentTime = options.segmentTime;
    mSizeThreshold = options.sizeThreshold;
    mFilesKept = static_cast<int32_t>(
        (static_cast<uint32_t>(mMomentDuration) - 1u) / static_cast<uint32_t>(mSegmentTime) + 2u);
    mRecordingsFolder = QString::fromStdString(folders.recordingsDir.string());
    mMomentsFolder = QString::fromStdString(folders.momentsDir.string());
    mSegmentsFolder = mRecordingsFolder + QStringLiteral("/Segments");
    mTempFolder = mRecordingsFolder + QStringLiteral("/Temp");
    mMetadata = options.metadata;
    mState = 1;
    return true;
}

bool PlrScreenRecord::writerIdle() const
{
    std::lock_guard lock(mSessionMutex);
    return !mLastSession || mLastSession->drained.load();
}

PlrScreenRecord::FrameCounts PlrScreenRecord::lastFrameCounts() const
{
    std::shared_ptr<Session> last;
    {
        std::lock_guard lock(mSessionMutex);
        last = mLastSession;
    }
    if (!last)
        return {};
    std::lock_guard lock(last->queueMutex);
    return { last->received.load(), last->wrote.load(), last->dropped };
}

QStringList PlrScreenRecord::recordArguments(
    int32_t captureWidth, int32_t captureHeight, int32_t orientation, const QString& outputPath) const
{
    // A quarter turn swaps the output's sides. A picture that comes on its
    // side (the display's landscape buffer) is turned upright; one the
    // guest already draws upright (its sides swapped) is taken as it is.
    const bool quarter = orientation == 1 || orientation == 3;
    const bool turned = quarter && captureWidth >= captureHeight;
    QStringList a { "-y", "-f", "rawvideo", "-pixel_format", "rgba", "-video_size",
        QStringLiteral("%1x%2").arg(captureWidth).arg(captureHeight), "-r", "30", "-i", "pipe:0", "-g", "10",
        "-bf", "0", "-b:v", QStringLiteral("%1k").arg(mBitrate), "-c:v", videoEncoder() };
    if (mMomentDuration >= 1)
        a << "-f"
          << "segment"
          << "-segment_time" << QString::number(mSegmentTime) << "-reset_timestamps"
          << "1"
          << "-strftime"
          << "1";
    // One filter chain: ffmpeg keeps only the last "-vf" of a stream.
    a << "-vf" << (turned ? QStringLiteral("transpose=2,format=yuv420p") : QStringLiteral("format=yuv420p"));
    // The output size lies the way the picture does: a portrait picture (a
    // quarter turn, or a portrait display) is not squeezed into a landscape size.
    const bool portrait = quarter || captureWidth < captureHeight;
    const bool swap = portrait != (mWidth < mHeight);
    a << "-r" << QString::number(mFps) << "-s"
      << (swap ? QStringLiteral("%1x%2").arg(mHeight).arg(mWidth)
               : QStringLiteral("%1x%2").arg(mWidth).arg(mHeight));
    // Each value is one argument: ffmpeg receives it unchanged, quotes and all.
    for (const auto& [key, value] : mMetadata)
        a << "-metadata" << QString::fromStdString(key + "=" + value);
    a << outputPath;
    return a;
}

bool PlrScreenRecord::startFfmpegPipe(Session& session, int32_t captureWidth, int32_t captureHeight)
{
    XLOGI(XLOG_MOD_PLR, "[{}]", "startFfmpegPipe");
    for (const QString& folder : { mRecordingsFolder, mTempFolder, mSegmentsFolder, mMomentsFolder })
        plrEnsureDirectoryExists(folder);
    plrClearDirectory(mSegmentsFolder);
    plrClearDirectory(mTempFolder);
    plrHideDirectory(mSegmentsFolder);
    plrHideDirectory(mTempFolder);
    const QString output = mMomentDuration < 1
        ? mTempFolder + QStringLiteral("/zq5_video.mp4")
        : mSegmentsFolder + QStringLiteral("/zq5_seg_%Y%m%d%H%M%S.mp4");
    XLOGI(XLOG_MOD_PLR, "[{}] output path: \"{}\"", "startFfmpegPipe", output.toStdString());
    const QString program = ffmpegProgram();
    const QStringList args
        = recordArguments(captureWidth, captureHeight, recHost().session().orientation, output);
    for (const auto& [key, value] : mMetadata)
        XLOGI(XLOG_MOD_PLR, "[{}] metadata key: {}, value: {}", "startFfmpegPipe", key, value);
    XLOGI(XLOG_MOD_PLR, "[{}] ffmpeg cmdline:{} {}", "startFfmpegPipe", program.toStdString(),
        args.join(' ').toStdString());

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        XLOGE(XLOG_MOD_PLR, "[{}] create pipe fail: {}", "startFfmpegPipe", strerror(errno));
        return false;
    }
    std::vector<std::string> keep;
    keep.reserve(args.size() + 1);
    keep.push_back(program.toStdString());
    for (const QString& arg : args)
        keep.push_back(arg.toStdString());
    std::vector<char*> argv;
    for (std::string& s : keep)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    // ffmpeg's own messages go beside its work files, for a look after a failure.
    std::string logPath;
    utf8(mTempFolder + QStringLiteral("/ffmpeg.log"), logPath);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sv[1], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(sv[1]);
    if (rc != 0) {
        // Nothing reads the stream: the writer drops the frames and ends at the stop.
        XLOGE(XLOG_MOD_PLR, "[{}] create child process faile! {}", "startFfmpegPipe", rc);
        close(sv[0]);
        return false;
    }
    XLOGI(XLOG_MOD_PLR, "[{}] create child process sucess!", "startFfmpegPipe");
    session.fd = sv[0];
    session.pid = pid;
    return true;
}

bool PlrScreenRecord::start()
{
    if (mState == 2) {
        XLOGE(XLOG_MOD_PLR, "[{}] start fail because record is already running.", "start");
        return false;
    }
    if (mRecordingsFolder.isEmpty()) {
        XLOGE(XLOG_MOD_PLR, "[{}] start fail because the recorder has no folders (no init).", "start");
        return false;
    }
    if (!writerIdle()) {
        XLOGE(XLOG_MOD_PLR, "[{}] start fail because the last recording is still being finished.", "start");
        return false;
    }
    const RecSession player = recHost().session();
    mFrameWidth = player.frameWidth;
    mFrameHeight = player.frameHeight;
    const bool quarter = player.orientation == 1 || player.orientation == 3;
    if (GrApi* api = grGetApi(); quarter && api && api->copyLatestFrame) {
        // After a quarter turn the guest may draw upright with the display's
        // sides swapped: the renderer's frames then have that shape.
        GrFrameInfo info;
        api->copyLatestFrame(nullptr, 0, &info);
        if (info.frameIndex > 0 && info.width == mFrameHeight && info.height == mFrameWidth) {
            mFrameWidth = info.width;
            mFrameHeight = info.height;
        }
    }
    const PlrCaptureSize capture
        = plrScreenRecordCaptureSize(mFrameWidth, mFrameHeight, mWidth, mHeight, mSizeThreshold);
    auto session = std::make_shared<Session>();
    session->momentMode = mMomentDuration >= 1;
    startFfmpegPipe(*session, capture.width, capture.height);
    {
        std::lock_guard lock(mSessionMutex);
        mSession = session;
        mLastSession = session;
    }
    mIsRecording = true;
    try {
        std::thread(&PlrScreenRecord::writerThread, this, session).detach();
    } catch (const std::system_error& e) {
        XLOGE(XLOG_MOD_PLR, "[{}] no writer thread: {}", "start", e.what());
        mIsRecording = false;
        std::lock_guard lock(mSessionMutex);
        mSession.reset();
        mLastSession.reset();
        if (session->fd >= 0)
            close(session->fd);
        if (session->pid > 0) {
            kill(session->pid, SIGKILL);
            waitpid(session->pid, nullptr, 0);
        }
        return false;
    }
    if (GrApi* api = grGetApi(); api && api->setCapture)
        api->setCapture(true, mFps, mFrameWidth, mFrameHeight, capture.width, capture.height);
    mStartTime = now();
    {
        std::lock_guard lock(mMomentsMutex);
        mMoments.clear();
        mHandledMoments.clear();
    }
    {
        std::lock_guard handling(mHandleMutex);
        mFirstSegment.clear();
    }
    mFileWatcher->watch(mSegmentsFolder, QString::fromLatin1(kSegmentPattern));
    audRecordStart(mMomentDuration, player.instanceName.c_str());
    mState = 2;
    XLOGI(XLOG_MOD_PLR, "[{}] recording {}x{} of {}x{}", "start", capture.width, capture.height, mFrameWidth,
        mFrameHeight);
    return true;
}

void PlrScreenRecord::stop()
{
    if (mState != 2) {
        XLOGE(XLOG_MOD_PLR, "[{}] stop fail because record is not running.", "stop");
        return;
    }
    if (GrApi* api = grGetApi(); api && api->setCapture)
        api->setCapture(false, 0, mFrameWidth, mFrameHeight, 0, 0);
    audRecordStop();
    mFileWatcher->requestStop();
    const QDateTime stopped = now();
    mIsRecording = false;
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(mSessionMutex);
        session = std::move(mSession);
    }
    if (session) {
        std::lock_guard lock(session->queueMutex);
        PlrFrameItem end;
        end.end = true;
        session->queue.push_back(std::move(end));
        session->queueCondition.notify_one();
    }
    XLOGI(XLOG_MOD_PLR, "[{}] the duration of recording is {} ms", "stop", mStartTime.msecsTo(stopped));
    mState = 0;
}

bool PlrScreenRecord::finishForExit()
{
    static constexpr const char* fn = "finishForExit";
    std::shared_ptr<Session> last;
    {
        std::lock_guard lock(mSessionMutex);
        last = mLastSession;
    }
    if (!last || (last->ended.load() && !mFullSaveDue.load()))
        return true;
    const bool fullDue = !last->momentMode;
    const int waitMs = plrRecordTimes().exitWaitMs;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    mExitDeadlineMs = steadyMs() + waitMs;
    if (mState == 2) {
        XLOGI(XLOG_MOD_PLR, "[{}] the player closes while recording: the recording ends first", fn);
        stop();
    }
    XLOGI(XLOG_MOD_PLR, "[{}] the last recording is being finished before the player ends (at most {} ms)",
        fn, waitMs);
    bool ended;
    {
        // Past the deadline the writer's ffmpeg and its jobs are ended: it
        // then finishes at once; the grace covers that last stretch.
        std::unique_lock lock(last->endMutex);
        ended = last->endCondition.wait_until(
            lock, deadline + std::chrono::seconds(5), [&] { return last->ended.load(); });
    }
    bool finished = ended;
    if (!ended)
        XLOGE(XLOG_MOD_PLR, "[{}] the recording's writer did not end: what it held is lost", fn);
    if (ended && fullDue && takeFullSave() && !saveFull(""))
        finished = false;
    std::vector<PlrMoment> moments;
    {
        std::lock_guard lock(mMomentsMutex);
        moments = mMoments;
    }
    for (const PlrMoment& m : moments) {
        const std::string file = momentFile(m.id);
        if (file.empty() || !QFileInfo::exists(QString::fromStdString(file))) {
            XLOGE(XLOG_MOD_PLR,
                "[{}] the moment {} ({}) is not saved: the player closed before it was finished", fn, m.id,
                m.stem.toStdString());
            finished = false;
        }
    }
    if (pastExitDeadline()) {
        XLOGE(XLOG_MOD_PLR, "[{}] finishing the recording took longer than {} ms: its jobs were ended", fn,
            waitMs);
        finished = false;
    }
    return finished;
}

int PlrScreenRecord::onPixels(const void* pixels, uint32_t bytes, uint32_t repeatCount, uint32_t frameIndex)
{
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(mSessionMutex);
        session = mSession;
    }
    if (!session || !pixels || bytes == 0)
        return 0;
    std::lock_guard poolLock(session->poolMutex);
    session->received = frameIndex;
    std::vector<uint8_t> buffer;
    if (!session->pool.empty()) {
        buffer = std::move(session->pool.back());
        session->pool.pop_back();
        if (buffer.size() < bytes) {
            XLOGI(XLOG_MOD_PLR, "[{}] reusedBytes({}) < pixelsSize({}).", "plrOnGetPixelsCallback",
                buffer.size(), bytes);
            buffer = {};
        }
    }
    try {
        buffer.resize(bytes); // a reused buffer keeps its memory
    } catch (const std::bad_alloc&) {
        XLOGE(
            XLOG_MOD_PLR, "[{}] no memory for a frame of {} bytes; dropped", "plrOnGetPixelsCallback", bytes);
        return 0;
    }
    std::lock_guard queueLock(session->queueMutex);
    if (session->queue.size() >= kQueueMax) {
        if (session->dropped++ == 0)
            XLOGW(XLOG_MOD_PLR, "[{}] ffmpeg fell behind: frames are dropped", "plrOnGetPixelsCallback");
        session->pool.push_back(std::move(buffer));
        return 0;
    }
    memcpy(buffer.data(), pixels, bytes);
    session->queue.push_back(PlrFrameItem { bytes, repeatCount, std::move(buffer), false });
    session->queueCondition.notify_one();
    return 0;
}

namespace {

// Writes all bytes; false when the reader is gone (no SIGPIPE: a socket).
bool sendAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Waits for ffmpeg to end; after the bound, or once cut short, it is
// killed. Its exit code, or -1.
int reapFfmpeg(pid_t pid, const std::function<bool()>& cutShort)
{
    const auto deadline = std::chrono::steady_clock::now() + kFfmpegExitWait;
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (r < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() > deadline || cutShort()) {
            XLOGE(XLOG_MOD_PLR, "[{}] ffmpeg did not end; killed", "stopFfmpegPipe");
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

void PlrScreenRecord::writerThread(PlrScreenRecord* recorder, std::shared_ptr<Session> session)
{
    Session& s = *session;
    bool failed = false;
    const auto write = [&](const std::vector<uint8_t>& pixels, uint32_t bytes) {
        if (s.fd >= 0 && !failed && !sendAll(s.fd, pixels.data(), bytes)) {
            XLOGW(XLOG_MOD_PLR, "[{}] ffmpeg takes no more frames: {}", "writeFfmpegPipe", strerror(errno));
            failed = true; // the rest are counted, not written
        }
        ++s.wrote;
        XLOGD(XLOG_MOD_PLR, "[{}] wrote file, mReceivedFrameCount:{}, mWroteFrameCount:{}", "writeFfmpegPipe",
            s.received.load(), s.wrote.load());
    };
    // Segments are named by the clock but cut by the video's own time: while
    // the picture holds and the renderer sends nothing, the last frame is
    // written again for each input slot that passes, so that the video keeps
    // step with the clock. The renderer's later repeats of that picture,
    // which cover the same slots, are then written that many times fewer.
    std::vector<uint8_t> last;
    uint32_t lastBytes = 0;
    uint32_t padded = 0;
    auto lastWriteAt = std::chrono::steady_clock::now();
    for (;;) {
        PlrFrameItem item;
        {
            std::unique_lock lock(s.queueMutex);
            const bool pads = s.momentMode && !last.empty();
            if (!s.queueCondition.wait_for(
                    lock, pads ? kHoldPause : std::chrono::hours(24), [&] { return !s.queue.empty(); })) {
                lock.unlock();
                const auto now = std::chrono::steady_clock::now();
                while (pads && now - lastWriteAt >= kInputPeriod) {
                    write(last, lastBytes);
                    ++padded;
                    lastWriteAt
                        += std::chrono::duration_cast<std::chrono::steady_clock::duration>(kInputPeriod);
                }
                continue;
            }
            item = std::move(s.queue.front());
            s.queue.pop_front();
        }
        if (item.end)
            break;
        // A picture is written at least once: a new one may come without repeats.
        const uint32_t covered = item.repeatCount > 0 ? std::min(item.repeatCount - 1, padded) : 0;
        padded -= covered;
        for (uint32_t i = covered; i < item.repeatCount; ++i)
            write(item.pixels, item.bytes);
        if (item.repeatCount > covered)
            lastWriteAt = std::chrono::steady_clock::now();
        if (s.momentMode) {
            last.swap(item.pixels); // the older buffer goes back to the pool
            lastBytes = item.bytes;
        }
        std::lock_guard lock(s.poolMutex);
        if (!item.pixels.empty()
            && (s.pool.size() < kPoolKept || s.received.load() >= s.wrote.load() + kPoolKept))
            s.pool.push_back(std::move(item.pixels));
    }
    XLOGI(XLOG_MOD_PLR, "[{}] out of writting ffmpeg pipe loop. mReceivedFrameCount:{}, mWroteFrameCount:{}",
        "writeFfmpegPipeWorker", s.received.load(), s.wrote.load());
    {
        std::lock_guard lock(s.queueMutex);
        if (s.dropped > 0)
            XLOGW(XLOG_MOD_PLR, "[{}] {} frames were dropped while ffmpeg fell behind",
                "writeFfmpegPipeWorker", s.dropped);
    }
    if (s.fd >= 0) {
        // With its input closed ffmpeg finishes the file and exits.
        XLOGI(XLOG_MOD_PLR, "[{}] begin", "stopFfmpegPipe");
        shutdown(s.fd, SHUT_WR);
        close(s.fd);
        s.fd = -1;
        const int code = reapFfmpeg(s.pid, [recorder] { return recorder->pastExitDeadline(); });
        XLOGI(XLOG_MOD_PLR, "[{}] end: ffmpeg exit code {}", "stopFfmpegPipe", code);
    }
    {
        std::lock_guard lock(s.poolMutex);
        s.pool.clear();
    }
    // ffmpeg has closed the last segment: the pending moments go, then the segments.
    if (s.momentMode)
        recorder->handleFileChanged(QString());
    else
        recorder->mFullSaveDue = true;
    s.drained = true;
    emit recorder->recordStopped();
    {
        std::lock_guard lock(s.endMutex);
        s.ended = true;
    }
    s.endCondition.notify_all();
}

int PlrScreenRecord::addMoment()
{
    if (mState != 2 || mMomentDuration < 1) {
        XLOGE(XLOG_MOD_PLR, "[{}] add moment fail because record is not running.", "addMoment");
        return -1;
    }
    PlrMoment moment;
    moment.time = now();
    const QString base = moment.time.toString(QStringLiteral("yyyy-MM-dd-hhmmss"));
    {
        std::lock_guard lock(mMomentsMutex);
        moment.id = ++mNextMomentId;
        // Two moments in one second get their own files.
        moment.stem = base;
        for (int n = 2; std::find(mMomentStems.begin(), mMomentStems.end(), moment.stem) != mMomentStems.end()
             || QFileInfo::exists(mMomentsFolder + QLatin1Char('/') + moment.stem + QStringLiteral(".mp4"));
             ++n)
            moment.stem = base + QStringLiteral("-%1").arg(n);
        mMomentStems.push_back(moment.stem);
        mMoments.push_back(moment);
    }
    XLOGI(XLOG_MOD_PLR, "[{}] new moment:{} (id {})", "addMoment",
        moment.time.toString(QStringLiteral("yyyyMMddhhmmss")).toStdString(), moment.id);
    if (mIsRecording) {
        const QString audio = mTempFolder + QLatin1Char('/') + moment.stem + QStringLiteral(".wav");
        plrCreateDirectoryIfNotExists(audio);
        audSaveRecordBuffer(audio.toStdString().c_str());
    }
    emit momentTriggered(moment.id);
    return moment.id;
}

std::vector<PlrMoment> PlrScreenRecord::pendingMoments() const
{
    std::lock_guard lock(mMomentsMutex);
    std::vector<PlrMoment> out;
    for (const PlrMoment& m : mMoments)
        if (std::find(mHandledMoments.begin(), mHandledMoments.end(), m.id) == mHandledMoments.end())
            out.push_back(m);
    return out;
}

std::string PlrScreenRecord::momentFile(int momentId) const
{
    std::lock_guard lock(mMomentsMutex);
    const auto it = mMomentFiles.find(momentId);
    return it == mMomentFiles.end() ? std::string() : it->second;
}

namespace {

std::string stampText(const QDateTime& t, const char* format)
{
    return t.toString(QString::fromLatin1(format)).toStdString();
}

} // namespace

void PlrScreenRecord::handleFileChanged(const QString& filePath)
{
    static constexpr const char* fn = "handleFileChanged";
    std::lock_guard handling(mHandleMutex);
    XLOGI(XLOG_MOD_PLR, "[{}] filePath:{}", fn, filePath.toStdString());
    if (!QFileInfo(mSegmentsFolder).isDir())
        return;
    const bool final = filePath.isEmpty();
    struct Segment {
        QString path, name;
        QDateTime start;
    };
    std::vector<Segment> segments;
    QDir dir(mSegmentsFolder, QStringLiteral("*.mp4"), QDir::Name, QDir::Files);
    for (const QFileInfo& info : dir.entryInfoList()) {
        const QDateTime stamp = plrSegmentStamp(info.fileName());
        if (!stamp.isValid()) {
            XLOGW(
                XLOG_MOD_PLR, "[{}] {} has no segment stamp: left alone", fn, info.fileName().toStdString());
            continue;
        }
        segments.push_back({ info.absoluteFilePath(), info.fileName(), stamp });
    }
    std::stable_sort(segments.begin(), segments.end(),
        [](const Segment& a, const Segment& b) { return a.start < b.start; });
    // ffmpeg names a segment when it opens it, which on a busy machine comes
    // seconds after the recording started: the recording's first segment
    // holds the frames from its start.
    if (mFirstSegment.isEmpty() && !segments.empty())
        mFirstSegment = segments.front().name;
    for (Segment& f : segments)
        if (f.name == mFirstSegment)
            f.start = std::min(f.start, firstSegmentStart(f.start));

    const std::vector<PlrMoment> pending = pendingMoments();
    const qint64 length = mMomentDuration, span = mSegmentTime;
    const qint64 count = qint64(segments.size());
    const qint64 deleteLimit = std::max<qint64>(0, count - mFilesKept);
    mMomentOriginFiles.clear();
    QStringList kept;
    for (qint64 i = 0; i < count; ++i) {
        const Segment& f = segments[size_t(i)];
        const QDateTime fs = f.start, fe = f.start.addSecs(span);
        bool matched = false;
        int k = 0;
        for (const PlrMoment& m : pending) {
            const QDateTime ms = m.time.addSecs(-length);
            const auto key = std::make_pair(m.time, m.id);
            if (fs <= ms && ms <= fe) {
                matched = true;
                mMomentOriginFiles[key] = QStringList { f.path };
                XLOGI(XLOG_MOD_PLR,
                    "[{}] keep the file {}, because it contains the {} moment's start timestamp: {}", fn,
                    f.name.toStdString(), k, stampText(ms, "yyyyMMdd hhmmss"));
            }
            if (ms <= fs && fe <= m.time) {
                matched = true;
                mMomentOriginFiles[key] << f.path;
                XLOGI(XLOG_MOD_PLR,
                    "[{}] keep the file {}, because it's in the {} moment's timestamp segment: {}-{}", fn,
                    f.name.toStdString(), k, stampText(ms, "yyyyMMdd hhmmss"),
                    stampText(m.time, "yyyyMMdd hhmmss"));
            }
            if (fs <= m.time && m.time <= fe) {
                matched = true;
                mMomentOriginFiles[key] << f.path;
                XLOGI(XLOG_MOD_PLR,
                    "[{}] keep the file {}, because it contains the {} moment's end timestamp: {}", fn,
                    f.name.toStdString(), k, stampText(m.time, "yyyyMMdd hhmmss"));
            }
            ++k;
        }
        if (i < deleteLimit) {
            if (!matched)
                QFile::remove(f.path);
        } else {
            XLOGI(XLOG_MOD_PLR, "[{}] keep the file {}, because it's in the last {} files.", fn,
                f.name.toStdString(), mFilesKept);
            kept << f.path;
        }
    }

    XLOGI(XLOG_MOD_PLR, "Printing mMomentOriginFiles:");
    // The newest segment is still being written until the next one starts
    // (or the recording ends): a moment that ends in it waits.
    const QDateTime newest = segments.empty() ? QDateTime() : segments.back().start;
    QStringList toDelete, needed;
    std::vector<std::pair<PlrMoment, QStringList>> ready;
    for (const auto& [key, files] : mMomentOriginFiles) {
        QStringList unique = files;
        unique.removeDuplicates();
        const int momentId = key.second;
        const auto it = std::find_if(
            pending.begin(), pending.end(), [momentId](const PlrMoment& m) { return m.id == momentId; });
        if (!final && key.first >= newest) {
            XLOGI(XLOG_MOD_PLR, "[{}] moment {} ends in the segment being written: it waits", fn, it->id);
            needed << unique;
            continue;
        }
        ready.emplace_back(*it, unique);
    }
    for (const auto& [moment, files] : ready) {
        QStringList copies;
        for (int j = 0; j < files.size(); ++j) {
            const QString& p = files[j];
            XLOGI(XLOG_MOD_PLR, "[{}] Moment: {}, {} File:{}", fn, stampText(moment.time, "yyyyMMddhhmmss"),
                j, p.toStdString());
            const QString copy = mTempFolder + QLatin1Char('/') + QFileInfo(p).fileName();
            plrCreateDirectoryIfNotExists(copy);
            if (!QFileInfo::exists(copy))
                plrCopyFileWithCreateDirectory(p, copy);
            if (kept.contains(p))
                XLOGI(
                    XLOG_MOD_PLR, "[{}] File:{} is in the last two segments, keep it.", fn, p.toStdString());
            else if (!needed.contains(p))
                toDelete << p;
            copies << copy;
        }
        handleMomentFile(moment, copies);
        std::lock_guard lock(mMomentsMutex);
        mHandledMoments.push_back(moment.id);
    }
    if (final) {
        XLOGI(XLOG_MOD_PLR, "[{}] filePath:{} length()=0", fn, filePath.toStdString());
        toDelete.clear();
        for (const QFileInfo& info : dir.entryInfoList())
            toDelete << info.absoluteFilePath();
    }
    toDelete.removeDuplicates();
    for (const QString& p : toDelete) {
        XLOGI(XLOG_MOD_PLR, "[{}] delete segment file: {}", fn, p.toStdString());
        QFile::remove(p);
    }
}

QDateTime PlrScreenRecord::firstSegmentStart(const QDateTime& stamp) const
{
    // The start is the clock's; a stamp more than a segment later is not
    // this recording's lag.
    if (!mStartTime.isValid() || mStartTime.secsTo(stamp) > mSegmentTime)
        return stamp;
    return mStartTime;
}

void PlrScreenRecord::handleMomentFile(const PlrMoment& moment, const QStringList& files)
{
    static constexpr const char* fn = "handleMomentFile";
    if (files.isEmpty())
        return;
    QString video = files.first();
    if (files.size() > 1) {
        video = files.first() + QStringLiteral(".mp4");
        ffmpegMergeFiles(files, video);
        if (QFileInfo::exists(video))
            XLOGI(XLOG_MOD_PLR, "[{}] targetFile {} exists.", fn, video.toStdString());
        else
            XLOGI(XLOG_MOD_PLR, "[{}] mergedFilePath {} does not exist.", fn, video.toStdString());
        for (const QString& p : files) {
            XLOGI(XLOG_MOD_PLR, "[{}] delete temp file {}.", fn, p.toStdString());
            QFile::remove(p);
        }
    }
    const QString target = mMomentsFolder + QLatin1Char('/') + moment.stem + QStringLiteral(".mp4");
    const QString cut = mTempFolder + QStringLiteral("/no-audio-") + moment.stem + QStringLiteral(".mp4");
    const QString stamp = QFileInfo(video).fileName().mid(8, 14);
    QDateTime fileTime = plrSegmentStamp(QFileInfo(video).fileName());
    if (fileTime.isValid() && QFileInfo(files.first()).fileName() == mFirstSegment)
        fileTime = std::min(fileTime, firstSegmentStart(fileTime));
    const QDateTime momentStart = moment.time.addSecs(-mMomentDuration);
    // Whole seconds from the first segment's start to the moment's start
    // (negative: the moment reaches back before the recording).
    const int start = fileTime.isValid() ? int(fileTime.msecsTo(momentStart) / 1000) : 0;
    XLOGI(XLOG_MOD_PLR,
        "[{}] file time:{}, file name time:{}, moment start time:{}, moment end time:{}, target start "
        "time:{}",
        fn, stampText(fileTime, "yyyyMMddhhmmss"), stamp.toStdString(),
        stampText(momentStart, "yyyyMMddhhmmss"), stampText(moment.time, "yyyyMMddhhmmss"), start);
    ffmpegCropVideo(video, cut, start);
    const QString audio = mTempFolder + QLatin1Char('/') + moment.stem + QStringLiteral(".wav");
    if (!ffmpegMixVideoAndAudio(cut, audio, target) && QFileInfo::exists(cut)) {
        // The sound could not be added: the moment is kept silent.
        XLOGE(XLOG_MOD_PLR, "[{}] the moment {} is saved without its sound", fn, moment.id);
        plrCopyFile(cut, target);
    }
    QFile::remove(video);
    QFile::remove(cut);
    QFile::remove(audio);
    {
        std::lock_guard lock(mMomentsMutex);
        mMomentFiles[moment.id] = target.toStdString();
    }
    if (QFileInfo::exists(target))
        getVideoThumbnail(target.toStdString());
    emit momentCompleted(moment.id, target.toStdString());
}

void PlrScreenRecord::setAppInfo(const std::string& packageName, const std::string& appName)
{
    std::lock_guard lock(mAppMutex);
    mPackageName = packageName;
    mAppName = appName;
}

std::pair<std::string, std::string> PlrScreenRecord::getAppInfo() const
{
    std::lock_guard lock(mAppMutex);
    return { mPackageName, mAppName };
}

bool PlrScreenRecord::pastExitDeadline() const
{
    const int64_t deadline = mExitDeadlineMs.load();
    return deadline != 0 && steadyMs() >= deadline;
}

int PlrScreenRecord::jobWait(int waitMs) const
{
    const int64_t deadline = mExitDeadlineMs.load();
    if (deadline == 0)
        return waitMs;
    return int(std::clamp<int64_t>(deadline - steadyMs(), 0, waitMs));
}

bool PlrScreenRecord::runJob(const QStringList& args, QString* errText, int waitMs)
{
    const int wait = jobWait(waitMs > 0 ? waitMs : plrRecordTimes().jobWaitMs);
    if (wait <= 0) {
        XLOGE(XLOG_MOD_PLR, "[{}] the player is closing: ffmpeg {} not run", "runJob",
            args.join(' ').left(200).toStdString());
        return false;
    }
    QProcess p;
    p.start(ffmpegProgram(), args, QIODevice::ReadWrite);
    // In slices: the way out's deadline may come while the job runs.
    constexpr int kSliceMs = 100;
    bool finished = false;
    for (int waited = 0; !finished && waited < wait && !pastExitDeadline(); waited += kSliceMs)
        finished = p.waitForFinished(std::min(kSliceMs, wait - waited));
    if (errText)
        *errText = QString::fromUtf8(p.readAllStandardError());
    if (!finished && p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(-1);
    }
    return finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

namespace {

// A hidden work file beside path, of the same kind (ffmpeg goes by the suffix).
QString workFileFor(const QString& path)
{
    const QFileInfo info(path);
    return info.absolutePath() + QStringLiteral("/.") + info.completeBaseName() + QStringLiteral(".work.")
        + info.suffix();
}

} // namespace

bool PlrScreenRecord::runJobInto(const QStringList& args, const QString& output, QString* errText, int waitMs)
{
    const QString work = workFileFor(output);
    const bool ran = runJob(QStringList(args) << work, errText, waitMs);
    if (ran && QFileInfo::exists(work) && plrRenameFile(work, output))
        return true;
    QFile::remove(work);
    return false;
}

int PlrScreenRecord::getVideoDuration(const QString& path)
{
    XLOGI(XLOG_MOD_PLR, "The video file ({}) is exist: {}.", path.toStdString(),
        QFileInfo::exists(path) ? 1 : 0);
    QString text;
    runJob({ "-hide_banner", "-i", path }, &text);
    static const QRegularExpression duration(QStringLiteral("Duration: (\\d+):(\\d\\d):(\\d\\d)"));
    const QRegularExpressionMatch m = duration.match(text);
    if (!m.hasMatch())
        return 0;
    return m.captured(1).toInt() * 3600 + m.captured(2).toInt() * 60 + m.captured(3).toInt();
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

PlrMetadata PlrScreenRecord::getVideoMetadata(const std::string& path)
{
    QString text;
    runJob({ "-hide_banner", "-i", QString::fromStdString(path) }, &text); // "no output" ends it
    return plrParseFfmpegMetadata(text);
}

void PlrScreenRecord::setMetadatas(const QString& path, const PlrMetadata& metadata)
{
    const QFileInfo info(path);
    const QString work = info.absolutePath() + QStringLiteral("/.") + info.completeBaseName()
        + QStringLiteral(".metadata.") + info.suffix();
    QStringList args { "-hide_banner", "-y", "-i", path, "-map", "0", "-c", "copy", "-map_metadata", "-1" };
    for (const auto& [key, value] : metadata)
        args << "-metadata" << QString::fromStdString(key + "=" + value);
    args << work;
    if (!runJob(args)) {
        XLOGE(XLOG_MOD_PLR, "[{}] ffmpeg could not rewrite {}", "setMetadatas", path.toStdString());
        QFile::remove(work);
        return;
    }
    // The original goes only once the new file is complete.
    if (::rename(work.toStdString().c_str(), path.toStdString().c_str()) != 0) {
        XLOGE(
            XLOG_MOD_PLR, "[{}] cannot replace {}: {}", "setMetadatas", path.toStdString(), strerror(errno));
        QFile::remove(work);
    }
}

void PlrScreenRecord::getVideoThumbnail(const std::string& path)
{
    const QFileInfo info(QString::fromStdString(path));
    const QString jpg
        = info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".jpg");
    // A thumbnail already there is kept.
    if (QFileInfo::exists(jpg)) {
        XLOGI(XLOG_MOD_PLR, "ffmpegGetThumbnail Error: {} already exists", jpg.toStdString());
        return;
    }
    QString error;
    if (runJobInto(
            { "-hide_banner", "-i", info.filePath(), "-ss", "00:00:01", "-vframes", "1", "-q:v", "31" }, jpg,
            &error))
        XLOGI(XLOG_MOD_PLR, "Thumbnail created successfully!");
    else
        XLOGI(XLOG_MOD_PLR, "ffmpegGetThumbnail Error: {}", error.right(2000).toStdString());
}

QString PlrScreenRecord::getAudioFilename() const
{
    const QString name = QString::fromStdString(audRecordFileName(recHost().session().instanceName.c_str()));
    XLOGI(XLOG_MOD_PLR, "[{}] file: {}", "getAudioFilename", name.toStdString());
    return name;
}

bool PlrScreenRecord::saveFull(const std::string& target)
{
    if (mState != 0) {
        XLOGE(XLOG_MOD_PLR, "[{}] save fail because record is running.", "saveFull");
        return false;
    }
    QString out = QString::fromStdString(target);
    if (out.isEmpty())
        out = mRecordingsFolder + QStringLiteral("/Recording-")
            + mStartTime.toString(QStringLiteral("yyyy-MM-dd-HHmmss")) + QStringLiteral(".mp4");
    const QString video = mTempFolder + QStringLiteral("/zq5_video.mp4");
    const QString audio
        = QString::fromStdString(utlGetVideosDir().string()) + QLatin1Char('/') + getAudioFilename();
    bool saved = false;
    const bool hasAudio = QFileInfo(audio).size() > qint64(AUD_WAV_HEADER_SIZE);
    if (hasAudio && QFileInfo::exists(video)) {
        saved = ffmpegMixVideoAndAudio(video, audio, out);
        if (saved)
            QFile::remove(audio);
        else
            XLOGE(XLOG_MOD_PLR,
                "[{}] the mix with the audio failed; the video is kept alone, and the audio in {}",
                "saveFull", audio.toStdString());
    } else if (!hasAudio) {
        QFile::remove(audio);
    }
    if (!saved && QFileInfo::exists(video))
        saved = plrRenameFile(video, out);
    QFile::remove(video);
    if (saved)
        getVideoThumbnail(out.toStdString());
    else
        XLOGE(XLOG_MOD_PLR, "[{}] nothing to save into {}", "saveFull", out.toStdString());
    emit recordCompleted(out.toStdString());
    return saved;
}

bool PlrScreenRecord::saveMoment(int momentId, const std::string& target)
{
    const std::string stored = momentFile(momentId);
    if (stored.empty())
        return false;
    if (target.empty() || target == stored)
        return true;
    return plrCopyFile(QString::fromStdString(stored), QString::fromStdString(target));
}

bool PlrScreenRecord::save(const SaveRequest& request)
{
    if (mMomentDuration > 0)
        return saveMoment(request.momentId, request.path);
    if (mState != 0) {
        XLOGE(XLOG_MOD_PLR, "[{}] save fail because record is running.", "save");
        return false;
    }
    return saveFull(request.path);
}

bool PlrScreenRecord::ffmpegCropVideo(const QString& input, const QString& output, int startSeconds)
{
    static constexpr const char* fn = "ffmpegCropVideo";
    XLOGI(XLOG_MOD_PLR, "[{}] inputFilePath:{}, outputFilePath:{}, startTime:{}", fn, input.toStdString(),
        output.toStdString(), startSeconds);
    plrCreateDirectoryIfNotExists(output);
    QString err;
    const bool ok = runJobInto({ "-y", "-i", input, "-ss", QString::number(std::max(startSeconds, 0)), "-to",
                                   QString::number(startSeconds + mMomentDuration), "-c", "copy" },
        output, &err);
    if (!ok)
        XLOGI(XLOG_MOD_PLR, "[{}] ffmpegCropVideo Error: {}", fn, err.right(2000).toStdString());
    return ok;
}

bool PlrScreenRecord::ffmpegMergeFiles(const QStringList& inputs, const QString& output)
{
    static constexpr const char* fn = "ffmpegMergeFiles";
    XLOGI(XLOG_MOD_PLR, "[{}] fileList:{}, outputFilePath:{}", fn, inputs.join(' ').toStdString(),
        output.toStdString());
    plrCreateDirectoryIfNotExists(output);
    const QString list = mTempFolder + QStringLiteral("/concat.txt");
    {
        QFile file(list);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            XLOGE(XLOG_MOD_PLR, "ffmpegMergeFiles Error: Failed to create concat.txt file");
            return false;
        }
        for (const QString& input : inputs) {
            // The concat list's quoting: ' closes, \' is a quote, ' opens again.
            QString name = QFileInfo(input).fileName();
            name.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
            file.write(QStringLiteral("file '%1'\n").arg(name).toUtf8());
        }
    }
    const QStringList args { "-y", "-f", "concat", "-i", list, "-c", "copy" };
    XLOGI(XLOG_MOD_PLR, "[{}] arguments:{} {}", fn, args.join(' ').toStdString(), output.toStdString());
    QString err;
    const bool ok = runJobInto(args, output, &err);
    if (!ok)
        XLOGI(XLOG_MOD_PLR, "ffmpegMergeFiles Error: {}", err.right(2000).toStdString());
    QFile::remove(list);
    return ok;
}

bool PlrScreenRecord::ffmpegMixVideoAndAudio(
    const QString& video, const QString& audio, const QString& output)
{
    static constexpr const char* fn = "ffmpegMixVideoAndAudio";
    plrCreateDirectoryIfNotExists(output);
    if (!QFileInfo::exists(video))
        return false;
    if (!QFileInfo::exists(audio))
        return plrCopyFile(video, output);
    QStringList args { "-y", "-hwaccel", "auto", "-i", video, "-i", audio, "-c:v", "copy", "-c:a", "aac" };
    for (const auto& [key, value] : mMetadata)
        args << "-metadata" << QString::fromStdString(key + "=" + value);
    args << "-threads"
         << "0";
    XLOGI(XLOG_MOD_PLR, "[{}] mix video and audio start: {}", fn, output.toStdString());
    XLOGI(XLOG_MOD_PLR, "[{}] mix video and audio arguments:{} {}", fn, args.join(' ').toStdString(),
        output.toStdString());
    const PlrRecordTimes times = plrRecordTimes();
    for (int i = 0; i < times.mixTries; ++i) {
        QString err;
        if (runJobInto(args, output, &err, times.mixWaitMs)) {
            XLOGI(XLOG_MOD_PLR, "[{}] video and audio mixed into {}", fn, output.toStdString());
            return true;
        }
        XLOGI(XLOG_MOD_PLR, "[{}] mix video and audio Error: {}", fn, err.right(2000).toStdString());
        if (!err.contains(QLatin1String(kInvalidInput)))
            return false;
        if (pastExitDeadline())
            return false;
        XLOGI(XLOG_MOD_PLR, "[{}] the input file is not ready. try again. try index:{}.", fn, i);
        std::this_thread::sleep_for(std::chrono::milliseconds(times.mixRetryPauseMs));
    }
    return false;
}

// ---- hardware encoder choice ------------------------------------------------------

namespace {

// The hardware H.264 encoders, in the order they are tried.
constexpr const char* kHardwareEncoders[] = { "h264_nvenc", "h264_amf", "h264_qsv" };

} // namespace

QStringList PlrScreenRecord::listedEncoders()
{
    QProcess p;
    p.start(ffmpegProgram(), { "-hide_banner", "-encoders" }, QIODevice::ReadOnly);
    if (!p.waitForFinished(plrRecordTimes().jobWaitMs)) {
        p.kill();
        p.waitForFinished(-1);
        return {};
    }
    // " V....D h264_nvenc  NVIDIA NVENC H.264 encoder": flags, name, text.
    QStringList names;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QStringList words = line.simplified().split(QLatin1Char(' '));
        if (words.size() >= 2 && words[0].size() == 6)
            names << words[1];
    }
    return names;
}

bool PlrScreenRecord::testHardwareEncoder(const QString& encoder, const QString& folder)
{
    static constexpr const char* fn = "testHardwareEncoder";
    const QString testFile = folder + QStringLiteral("/test_hardware_encoder.mp4");
    QFile::remove(testFile);
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(ffmpegProgram(), { "-y", "-f", "lavfi", "-i", "testsrc", "-c:v", encoder, testFile },
        QIODevice::ReadWrite);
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
            XLOGI(XLOG_MOD_PLR, "Hardware encoder ({}) output:{}", encoder.toStdString(), text.toStdString());
            seen += text;
            if (!reached && seen.contains("Output #0, mp4")) {
                reached = true;
                p.write("q\n");
            }
        }
    }
    if (p.state() != QProcess::NotRunning && !p.waitForFinished(0)) {
        XLOGI(XLOG_MOD_PLR, "FFmpeg execution timed out({} ms).", waitMs);
        p.kill();
        p.waitForFinished(-1);
    }
    if (QFileInfo::exists(testFile)) {
        XLOGI(XLOG_MOD_PLR, "[{}] file {} exists, remove it now.", fn, testFile.toStdString());
        const bool removed = QFile::remove(testFile);
        XLOGI(XLOG_MOD_PLR, "[{}] remove file {} result: {}", fn, testFile.toStdString(), removed ? 1 : 0);
    }
    return reached;
}

QString PlrScreenRecord::selectHardwareEncoder()
{
    const QStringList listed = listedEncoders();
    QString choice = QString::fromLatin1(kDefaultEncoder);
    // The test encodes go to a folder of this probe's own, removed with
    // everything in it at the end: players started side by side never
    // share a file, and nothing lands among the user's videos.
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/kbo-encoder-probe-%1-XXXXXX").arg(getpid()));
    if (!folder.isValid())
        XLOGI(XLOG_MOD_PLR, "[{}] no folder for the probe: {}", "selectHardwareEncoder",
            folder.errorString().toStdString());
    for (const char* candidate : kHardwareEncoders) {
        const QString name = QString::fromLatin1(candidate);
        // An encoder this ffmpeg was built without cannot work: not tried.
        if (folder.isValid() && listed.contains(name) && testHardwareEncoder(name, folder.path())) {
            choice = name;
            break;
        }
    }
    XLOGI(XLOG_MOD_PLR, "[{}] the recordings' encoder: {}", "selectHardwareEncoder", choice.toStdString());
    std::lock_guard lock(mEncoderMutex);
    mVideoEncoder = choice;
    return choice;
}

bool PlrScreenRecord::encoderProbeOn() { return qgetenv("KBO_ENCODER_PROBE") != "0"; }

void PlrScreenRecord::runCheckValidHardwareEncoder()
{
    if (!encoderProbeOn()) {
        XLOGI(XLOG_MOD_PLR, "[{}] the encoder probe is off (KBO_ENCODER_PROBE=0): the recordings use {}",
            "runCheckValidHardwareEncoder", videoEncoder().toStdString());
        return;
    }
    QThreadPool::globalInstance()->start([this] { selectHardwareEncoder(); });
}

void PlrScreenRecord::openVideoFolder()
{
    recHost().openFolder(QString::fromStdString(plrMediaFolders().recordingsDir.string()));
}

// ---- entry functions --------------------------------------------------------------

namespace {

PlrScreenRecord* recorder() { return recHost().recorder(); }

} // namespace

bool plrScreenRecordInit(const RecordOptions& options)
{
    PlrScreenRecord* r = recorder();
    return r && r->init(options);
}

bool plrScreenRecordStart()
{
    PlrScreenRecord* r = recorder();
    return r && r->start();
}

void plrScreenRecordStop()
{
    if (PlrScreenRecord* r = recorder())
        r->stop();
}

int plrScreenRecordAddMoment()
{
    PlrScreenRecord* r = recorder();
    return r ? r->addMoment() : -1;
}

bool plrScreenRecordSaveFull(const std::string& target)
{
    PlrScreenRecord* r = recorder();
    return r && r->saveFull(target);
}

bool plrScreenRecordSaveMoment(int momentId, const std::string& target)
{
    PlrScreenRecord* r = recorder();
    return r && r->saveMoment(momentId, target);
}

int plrOnGetPixelsCallback(
    PlrScreenRecord* recorder, const void* pixels, uint32_t bytes, uint32_t repeatCount, uint32_t frameIndex)
{
    return recorder ? recorder->onPixels(pixels, bytes, repeatCount, frameIndex) : 0;
}

// ---- folder routines --------------------------------------------------------------

void plrClearDirectory(const QString& folder)
{
    QDir dir(folder);
    if (!dir.exists()) {
        XLOGI(XLOG_MOD_PLR, "[{}] Directory does not exist:{}", "clearDirectory", folder.toStdString());
        return;
    }
    for (const QString& name : dir.entryList(QDir::Files)) {
        const QString path = dir.filePath(name);
        if (QFile::remove(path))
            XLOGI(XLOG_MOD_PLR, "[{}] Removed file:{}", "clearDirectory", path.toStdString());
        else
            XLOGI(XLOG_MOD_PLR, "[{}] Failed to remove file:{}", "clearDirectory", path.toStdString());
    }
}

bool plrEnsureDirectoryExists(const QString& folder)
{
    if (QFileInfo(folder).isDir())
        return true;
    if (QDir().mkpath(folder)) {
        XLOGI(XLOG_MOD_PLR, "[{}] dir:{} created.", "ensureDirectoryExists", folder.toStdString());
        return true;
    }
    XLOGI(XLOG_MOD_PLR, "[{}] create dir:{} failed.", "ensureDirectoryExists", folder.toStdString());
    return false;
}

bool plrCreateDirectoryIfNotExists(const QString& filePath)
{
    const QString folder = QFileInfo(filePath).absolutePath();
    if (QFileInfo(folder).isDir())
        return true;
    XLOGI(XLOG_MOD_PLR, "[{}] dir:{} does not exist", "createDirectoryIfNotExists", folder.toStdString());
    return QDir().mkpath(folder);
}

bool plrCopyFileWithCreateDirectory(const QString& source, const QString& target)
{
    static constexpr const char* fn = "copyFileWithCreateDirectory";
    XLOGI(XLOG_MOD_PLR, "[{}] sourceFilePath:{}, targetFilePath:{}", fn, source.toStdString(),
        target.toStdString());
    const QString folder = QFileInfo(target).absolutePath();
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)) {
        XLOGI(XLOG_MOD_PLR, "[{}] Failed to create target directory:{}", fn, folder.toStdString());
        return false;
    }
    if (!QFile::copy(source, target)) {
        XLOGI(XLOG_MOD_PLR, "[{}] Failed to copy file", fn);
        return false;
    }
    return true;
}

bool plrCopyFile(const QString& source, const QString& target)
{
    if (QFile::copy(source, target)) {
        XLOGI(XLOG_MOD_PLR, "File copied:{}", target.toStdString());
        return true;
    }
    XLOGI(XLOG_MOD_PLR, "Failed to copy file:{}", source.toStdString());
    return false;
}

bool plrRenameFile(const QString& source, const QString& target)
{
    // rename(2) replaces the target in one step: it is never missing meanwhile.
    if (::rename(source.toStdString().c_str(), target.toStdString().c_str()) == 0)
        return true;
    XLOGI(XLOG_MOD_PLR, "Failed to rename the file from {} to {}: {}", source.toStdString(),
        target.toStdString(), strerror(errno));
    return false;
}

bool plrHideDirectory(const QString& folder) { return QFileInfo(folder).isDir(); }
