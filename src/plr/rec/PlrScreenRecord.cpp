#include "plr/rec/PlrScreenRecord.h"

#include "plr/rec/RecHost.h"

#include "aud/AudRecord.h"
#include "gr/Gr.h"
#include "utl/UtlDirs.h"
#include "xpl/Xlog.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

constexpr char kSegmentPattern[] = "zq5_seg_*.mp4";
// How long the writer may still take once told to end at once.
constexpr auto kEndGrace = std::chrono::seconds(5);

// A folder descriptor, closed with the object.
struct FolderFd {
    explicit FolderFd(int descriptor)
        : fd(descriptor)
    {
    }
    ~FolderFd()
    {
        if (fd >= 0)
            close(fd);
    }
    FolderFd(const FolderFd&) = delete;
    FolderFd& operator=(const FolderFd&) = delete;
    const int fd;
};

// The bytes of the files in the open folder.
int64_t folderBytes(int fd)
{
    const int listing = dup(fd);
    DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
    if (!dir) {
        if (listing >= 0)
            close(listing);
        return 0;
    }
    rewinddir(dir);
    int64_t total = 0;
    while (const dirent* entry = readdir(dir)) {
        struct stat st;
        if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            total += st.st_size;
    }
    closedir(dir);
    return total;
}

} // namespace

PlrScreenRecord::PlrScreenRecord(QObject* parent)
    : QObject(parent)
    , mStoreDirectory(QString::fromStdString(utlGetVideosDir().string()))
    , mPresets(plrRecordPresets())
{
    // Its completions carry their paths from the worker threads: a queued
    // connection of any receiver needs the type known.
    qRegisterMetaType<std::string>("std::string");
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

PlrScreenRecord::~PlrScreenRecord()
{
    if (mState == 2)
        stop();
    // The writer emits through this object: let it end first.
    std::shared_ptr<PlrFrameWriter> last;
    {
        std::lock_guard lock(mSessionMutex);
        last = mLastSession;
    }
    // Its ffmpeg gets the exit wait to finish; then it is ended.
    const auto now = std::chrono::steady_clock::now();
    if (last && !last->waitEnded(now + std::chrono::milliseconds(plrRecordTimes().exitWaitMs))) {
        mEncoderDeadline.setIn(0);
        last->waitEnded(std::chrono::steady_clock::now() + kEndGrace);
    }
    // Its thread ends before the object (a child of this one) goes.
    delete mFileWatcher;
    mFileWatcher = nullptr;
}

QDateTime PlrScreenRecord::now() const { return mClock ? mClock() : QDateTime::currentDateTime(); }

void PlrScreenRecord::setClockForTest(std::function<QDateTime()> clock) { mClock = std::move(clock); }

QString PlrScreenRecord::videoEncoder() const
{
    std::lock_guard lock(mEncoderMutex);
    return mVideoEncoder;
}

// ---- options ------------------------------------------------------------------------

bool PlrScreenRecord::init(const RecordOptions& options)
{
    if (mState == 2) {
        XLOGE(XLOG_MOD_PLR, "[{}] init fail because record is running.", "init");
        return false;
    }
    if (!lastRecordingDone()) {
        XLOGE(XLOG_MOD_PLR, "[{}] init fail because the last recording is still being finished.", "init");
        return false;
    }
    QString store = mStoreDirectory;
    if (!options.storeDirectory.empty()) {
        store = QString::fromStdString(options.storeDirectory);
        if (!QFileInfo(store).isDir()) {
            XLOGE(XLOG_MOD_PLR, "[{}] do not find this store directory: {}.", "init",
                plrLogText(options.storeDirectory));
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
    const RecordPreset format = plrRecordFormat(options, mPresets);
    mWidth = format.width;
    mHeight = format.height;
    mBitrate = format.bitrate;
    mFps = format.fps;
    mMomentDuration = options.momentDuration;
    mSegmentTime = options.segmentTime;
    mSizeThreshold = options.sizeThreshold;
    mFilesKept = plrRecordFilesKept(mMomentDuration, mSegmentTime);
    mRecordingsFolder = QString::fromStdString(folders.recordingsDir.string());
    mMomentsFolder = QString::fromStdString(folders.momentsDir.string());
    mSegmentsFolder = mRecordingsFolder + QStringLiteral("/Segments");
    mTempFolder = mRecordingsFolder + QStringLiteral("/Temp");
    mMetadata = options.metadata;
    mState = 1;
    return true;
}

QStringList PlrScreenRecord::recordArguments(
    int32_t captureWidth, int32_t captureHeight, int32_t orientation, const QString& outputPath) const
{
    PlrRecordLine line;
    line.format = { mWidth, mHeight, mBitrate, mFps };
    line.momentDuration = mMomentDuration;
    line.segmentTime = mSegmentTime;
    line.encoder = videoEncoder();
    line.encoderPreset = plrLiveEncoderPreset(
        line.encoder, mWidth, mHeight, mFps, plrUsableCores(), plrLiveEncoderFellBehind());
    line.metadata = mMetadata;
    return plrRecordArguments(line, captureWidth, captureHeight, orientation, outputPath);
}

// ---- a recording's life ---------------------------------------------------------------

bool PlrScreenRecord::writerIdle() const
{
    std::lock_guard lock(mSessionMutex);
    return !mLastSession || mLastSession->drained();
}

bool PlrScreenRecord::takeFullSave()
{
    std::lock_guard lock(mSaveMutex);
    if (!mFullSaveDue.exchange(false))
        return false;
    mSaveTaken = true;
    return true;
}

bool PlrScreenRecord::lastRecordingDone() const
{
    {
        std::lock_guard lock(mSaveMutex);
        if (mFullSaveDue.load() || mSaveTaken || mSaves > 0)
            return false;
    }
    return writerIdle();
}

PlrScreenRecord::FrameCounts PlrScreenRecord::lastFrameCounts() const
{
    std::shared_ptr<PlrFrameWriter> last;
    {
        std::lock_guard lock(mSessionMutex);
        last = mLastSession;
    }
    return last ? last->counts() : FrameCounts {};
}

bool PlrScreenRecord::startFfmpegPipe(
    PlrFrameWriter& writer, int32_t captureWidth, int32_t captureHeight, std::function<int64_t()>& progress)
{
    static constexpr const char* fn = "startFfmpegPipe";
    XLOGI(XLOG_MOD_PLR, "[{}]", fn);
    for (const QString& folder : { mRecordingsFolder, mTempFolder, mSegmentsFolder, mMomentsFolder })
        plrEnsureDirectoryExists(folder);
    plrClearDirectory(mSegmentsFolder);
    plrClearDirectory(mTempFolder);
    plrHideDirectory(mSegmentsFolder);
    plrHideDirectory(mTempFolder);
    // ffmpeg writes only what the player made for it: the one file, or
    // the segments (which it names by the clock) in the Segments folder the
    // player opened, both handed over by descriptor.
    const QString target = mMomentDuration < 1
        ? mTempFolder + QStringLiteral("/zq5_video.mp4")
        : mSegmentsFolder + QStringLiteral("/zq5_seg_%Y%m%d%H%M%S.mp4");
    QString output;
    std::vector<int> inherited;
    if (mMomentDuration < 1) {
        auto file = std::make_shared<PlrWorkFile>(target);
        if (!file->valid()) {
            XLOGE(XLOG_MOD_PLR, "[{}] start fail because the recording's file {} cannot be made", "start",
                plrLogText(target));
            return false;
        }
        file->keep();
        output = file->ffmpegPath();
        inherited.push_back(file->fd());
        progress = [file] { return file->size(); };
        std::lock_guard lock(mSessionMutex);
        mVideoFile = file;
    } else {
        auto folder = std::make_shared<FolderFd>(plrOpenOwnFolder(mSegmentsFolder));
        if (folder->fd < 0) {
            XLOGE(XLOG_MOD_PLR, "[{}] start fail because the folder {} cannot be opened", "start",
                plrLogText(mSegmentsFolder));
            return false;
        }
        output = plrDescriptorPath(folder->fd) + QStringLiteral("/zq5_seg_%Y%m%d%H%M%S.mp4");
        inherited.push_back(folder->fd);
        progress = [folder] { return folderBytes(folder->fd); };
    }
    XLOGI(XLOG_MOD_PLR, "[{}] output path: \"{}\"", fn, plrLogText(target));
    const QString program = plrFfmpegProgram();
    const QStringList args
        = recordArguments(captureWidth, captureHeight, recHost().session().orientation, output);
    for (const auto& [key, value] : mMetadata)
        XLOGI(XLOG_MOD_PLR, "[{}] metadata key: {}, value: {}", fn, plrLogText(key), plrLogText(value));
    XLOGI(XLOG_MOD_PLR, "[{}] ffmpeg cmdline:{} {}", fn, plrLogText(program),
        plrLogText(plrFfmpegArguments(args).join(' ')));
    // ffmpeg's own messages go beside its work files, for a look after a failure.
    PlrWorkFile log(mTempFolder + QStringLiteral("/ffmpeg.log"));
    log.keep();
    writer.spawn(program, args, log.fd(), inherited);
    return true;
}

PlrFrameWriter::Ends PlrScreenRecord::writerEnds(std::function<int64_t()> progress)
{
    PlrFrameWriter::Ends ends;
    ends.cutShort = [this] { return mEncoderDeadline.passed(); };
    ends.progress = std::move(progress);
    const bool moments = mMomentDuration >= 1;
    ends.drain = [this, moments] {
        // How far behind ffmpeg was sets the next recordings' preset.
        const FrameCounts counts = lastFrameCounts();
        plrNoteLiveEncoderSpeed(counts.received, counts.behind);
        // ffmpeg has closed the last segment: the pending moments go, then the segments.
        if (moments)
            handleFileChanged(QString());
        else
            mFullSaveDue = true;
    };
    ends.stopped = [this] { emit recordStopped(); };
    return ends;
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
    if (!lastRecordingDone()) {
        XLOGE(XLOG_MOD_PLR, "[{}] start fail because the last recording is still being finished.", "start");
        return false;
    }
    // Its work folders are emptied at each start: behind a link they would
    // be another folder, so the recording does not start. A missing one is
    // made.
    for (const QString& folder : { mTempFolder, mSegmentsFolder }) {
        const int fd = plrOpenOwnFolder(folder);
        if (fd >= 0) {
            close(fd);
        } else if (errno != ENOENT) {
            XLOGE(XLOG_MOD_PLR,
                "[{}] start fail because {} is behind a link, not a folder of the player's own.", "start",
                plrLogText(folder));
            return false;
        }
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
    auto session = std::make_shared<PlrFrameWriter>(mMomentDuration >= 1);
    std::function<int64_t()> progress;
    if (!startFfmpegPipe(*session, capture.width, capture.height, progress))
        return false;
    {
        std::lock_guard lock(mSessionMutex);
        mSession = session;
        mLastSession = session;
    }
    mIsRecording = true;
    try {
        std::thread(&PlrFrameWriter::run, session, writerEnds(std::move(progress))).detach();
    } catch (const std::system_error& e) {
        XLOGE(XLOG_MOD_PLR, "[{}] no writer thread: {}", "start", e.what());
        mIsRecording = false;
        std::lock_guard lock(mSessionMutex);
        mSession.reset();
        mLastSession.reset();
        session->abandon();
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
    std::shared_ptr<PlrFrameWriter> session;
    {
        std::lock_guard lock(mSessionMutex);
        session = std::move(mSession);
    }
    if (session)
        session->end();
    XLOGI(XLOG_MOD_PLR, "[{}] the duration of recording is {} ms", "stop", mStartTime.msecsTo(stopped));
    mState = 0;
}

PlrScreenRecord::ExitFinish PlrScreenRecord::finishForExit()
{
    static constexpr const char* fn = "finishForExit";
    std::shared_ptr<PlrFrameWriter> last;
    {
        std::lock_guard lock(mSessionMutex);
        last = mLastSession;
    }
    const auto saving = [this] { return mSaveTaken || mSaves > 0; }; // under mSaveMutex
    int savesBefore = 0;
    {
        std::lock_guard lock(mSaveMutex);
        if ((!last || (last->ended() && !mFullSaveDue.load())) && !saving())
            return {};
        savesBefore = mSavesEnded;
    }
    const PlrRecordTimes times = plrRecordTimes();
    const int waitMs = times.exitWaitMs;
    const auto begin = std::chrono::steady_clock::now();
    const auto deadline = begin + std::chrono::milliseconds(waitMs);
    // The encoder first, then what is kept for the save.
    mEncoderDeadline.setIn(std::max(waitMs - times.exitSaveMs, waitMs / 2));
    mJobs.setDeadline(waitMs);
    if (mState == 2) {
        XLOGI(XLOG_MOD_PLR, "[{}] the player closes while recording: the recording ends first", fn);
        stop();
    }
    XLOGI(XLOG_MOD_PLR, "[{}] the last recording is being finished before the player ends (at most {} ms)",
        fn, waitMs);
    bool finished = true;
    bool ended = true;
    if (last) {
        // Past the deadline the writer's ffmpeg and its jobs are ended: it then
        // finishes at once; the grace covers that last stretch.
        ended = last->waitEnded(deadline + kEndGrace);
        if (!ended) {
            XLOGE(XLOG_MOD_PLR, "[{}] the recording's writer did not end: what it held is lost", fn);
            finished = false;
        } else if (const FrameCounts counts = last->counts(); counts.cut > 0) {
            XLOGE(XLOG_MOD_PLR,
                "[{}] the player closed before ffmpeg had taken the last {:.1f} s of the recording: it is "
                "saved {:.1f} s short",
                fn, counts.cut / double(kPlrInputRate), counts.cut / double(kPlrInputRate));
            finished = false;
        }
    }
    if (ended && takeFullSave())
        saveFull("");
    ExitFinish result;
    {
        // A save under way on a worker (the back end's, after the stop) ends
        // by the deadline too. Whichever saved, nothing saved is a loss.
        std::unique_lock lock(mSaveMutex);
        if (!mSaveCondition.wait_until(lock, deadline + kEndGrace, [&] { return !saving(); })) {
            XLOGE(XLOG_MOD_PLR, "[{}] the recording being saved was not saved whole", fn);
            finished = false;
        }
        if (mSavesEnded > savesBefore) {
            result.saved = mLastSaved;
            finished = finished && !mLastSaved.empty();
        }
    }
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
                plrLogText(m.stem));
            finished = false;
        }
    }
    if (mJobs.pastDeadline()) {
        XLOGE(XLOG_MOD_PLR, "[{}] finishing the recording took longer than {} ms: its jobs were ended", fn,
            waitMs);
        finished = false;
    }
    result.whole = finished;
    return result;
}

int PlrScreenRecord::onPixels(const void* pixels, uint32_t bytes, uint32_t repeatCount, uint32_t frameIndex)
{
    std::shared_ptr<PlrFrameWriter> session;
    {
        std::lock_guard lock(mSessionMutex);
        session = mSession;
    }
    if (session)
        session->push(pixels, bytes, repeatCount, frameIndex);
    return 0;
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

// ---- saving ---------------------------------------------------------------------------

QString PlrScreenRecord::getAudioFilename() const
{
    const QString name = QString::fromStdString(audRecordFileName(recHost().session().instanceName.c_str()));
    XLOGI(XLOG_MOD_PLR, "[{}] file: {}", "getAudioFilename", plrLogText(name));
    return name;
}

PlrMetadata PlrScreenRecord::metadataWith(const char* comment) const
{
    PlrMetadata m = mMetadata;
    m["comment"] = comment;
    return m;
}

bool PlrScreenRecord::tagVideo(const QString& path, const char* comment)
{
    return tagVideo(path, comment, mJobs.metadata(path.toStdString()));
}

bool PlrScreenRecord::tagVideo(const QString& path, const char* comment, PlrMetadata metadata)
{
    if (metadata["comment"] == comment)
        return true;
    metadata["comment"] = comment;
    return mJobs.setMetadata(path, metadata);
}

bool PlrScreenRecord::saveFull(const std::string& target)
{
    static constexpr const char* fn = "saveFull";
    if (mState != 0) {
        XLOGE(XLOG_MOD_PLR, "[{}] save fail because record is running.", fn);
        return false;
    }
    {
        // This save uses the recording's file up (it is the one taken).
        std::lock_guard lock(mSaveMutex);
        mSaveTaken = false;
        mFullSaveDue = false;
        ++mSaves;
    }
    const auto done = qScopeGuard([this] {
        {
            std::lock_guard lock(mSaveMutex);
            --mSaves;
        }
        mSaveCondition.notify_all();
    });
    QString out = QString::fromStdString(target);
    if (out.isEmpty())
        out = mRecordingsFolder + QStringLiteral("/Recording-")
            + mStartTime.toString(QStringLiteral("yyyy-MM-dd-HHmmss")) + QStringLiteral(".mp4");
    const QString video = mTempFolder + QStringLiteral("/zq5_video.mp4");
    const QString audio
        = QString::fromStdString(utlGetVideosDir().string()) + QLatin1Char('/') + getAudioFilename();
    std::shared_ptr<PlrWorkFile> file;
    {
        std::lock_guard lock(mSessionMutex);
        file = std::move(mVideoFile);
    }
    // An ffmpeg that never started leaves the file the player made for it
    // empty; one put in its place is not the recording.
    const bool ours = file && file->named();
    const bool hasVideo = ours && file->size() > 0;
    if (file && !ours)
        XLOGE(XLOG_MOD_PLR, "[{}] refused: {} is no longer the recording's file; it is left as it is", fn,
            plrLogText(video));
    bool saved = false;
    const bool hasAudio = QFileInfo(audio).size() > qint64(AUD_WAV_HEADER_SIZE);
    if (hasAudio && hasVideo) {
        // The comment rides with the mix: no second pass over the file.
        saved = mJobs.mix(video, audio, out, metadataWith(kPlrRecordingComment));
        if (saved)
            QFile::remove(audio);
        else
            XLOGE(XLOG_MOD_PLR,
                "[{}] the mix with the audio failed; the video is kept alone, and the audio in {}", fn,
                plrLogText(audio));
    } else if (!hasAudio) {
        QFile::remove(audio);
    }
    if (!saved && hasVideo)
        saved = file->moveTo(out);
    if (ours)
        plrRemoveWorkFile(video);
    if (saved) {
        if (!tagVideo(out, kPlrRecordingComment))
            XLOGE(XLOG_MOD_PLR, "[{}] {} has no comment: the gallery will not list it", fn, plrLogText(out));
        getVideoThumbnail(out.toStdString());
    } else {
        XLOGE(XLOG_MOD_PLR, "[{}] nothing to save into {}", fn, plrLogText(out));
    }
    const std::string savedFile = saved ? out.toStdString() : std::string();
    {
        std::lock_guard lock(mSaveMutex);
        ++mSavesEnded;
        mLastSaved = savedFile;
    }
    emit recordCompleted(savedFile);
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

// ---- the jobs with this recorder's settings ----------------------------------------------

bool PlrScreenRecord::ffmpegCropVideo(const QString& input, const QString& output, int startSeconds)
{
    return mJobs.crop(input, output, startSeconds, mMomentDuration);
}

bool PlrScreenRecord::ffmpegMergeFiles(const QStringList& inputs, const QString& output)
{
    return mJobs.merge(inputs, output, mTempFolder + QStringLiteral("/concat.txt"));
}

bool PlrScreenRecord::ffmpegMixVideoAndAudio(
    const QString& video, const QString& audio, const QString& output)
{
    return mJobs.mix(video, audio, output, mMetadata);
}

QString PlrScreenRecord::selectHardwareEncoder()
{
    const QString choice = plrChooseVideoEncoder();
    std::lock_guard lock(mEncoderMutex);
    mVideoEncoder = choice;
    return choice;
}

void PlrScreenRecord::runCheckValidHardwareEncoder()
{
    if (!plrEncoderProbeOn()) {
        XLOGI(XLOG_MOD_PLR, "[{}] the encoder probe is off (KBO_ENCODER_PROBE=0): the recordings use {}",
            "runCheckValidHardwareEncoder", plrLogText(videoEncoder()));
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
