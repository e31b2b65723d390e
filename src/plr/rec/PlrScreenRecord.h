#pragma once
// The screen recorder: the guest's screen to MP4 through ffmpeg.
//
// One recorder a process (PlrBackend::getScreenRecordInstance makes it on
// first use and keeps it). A recording starts the renderer's frame capture;
// the renderer's threads hand each captured RGBA frame to the frame sink
// (plrOnGetPixelsCallback), which copies it into a pooled buffer and queues
// it; the recording's own writer thread writes the frames into ffmpeg's
// standard input. After stop the writer writes what is queued, closes
// ffmpeg's input, waits for ffmpeg to end and emits recordStopped.
//
// Two modes, chosen by the moment length of the options:
// - one file (length 0): ffmpeg writes Temp/"zq5_video.mp4"; saveFull mixes
//   it with the captured audio into "Recording-" + start time + ".mp4" and
//   emits recordCompleted;
// - moments (length L >= 1 s): ffmpeg writes rolling segments of S seconds,
//   Segments/"zq5_seg_" + local start stamp + ".mp4". addMoment notes the
//   time and saves the last L seconds of audio at once; the segment watcher
//   (a thread polling the folder) reports each new segment, and
//   handleFileChanged matches the segments against the pending moments,
//   prunes those no moment needs beyond the newest mFilesKept, and hands
//   each moment whose segments are complete to handleMomentFile, which
//   merges, cuts and mixes it into Moments/<time>.mp4 with its ".jpg" and
//   emits momentCompleted. A moment whose end lies in the newest segment
//   (still being written) waits for the next segment or the end of the
//   recording. The handlings never run at once (the watcher's on its own
//   thread, so the window never waits for ffmpeg; the writer's last one on
//   the writer thread). The way out (finishForExit) stops the recording
//   and waits, bounded, for that last handling.
//
// An ffmpeg that falls behind makes frames wait; past two seconds of them
// (60) new frames are dropped, not piled up in memory.
//
// Each recording has its own pipe, queue, buffers and counters (a Session):
// a new start is refused until the previous writer has ended, so a late
// frame or a slow ffmpeg never mixes two recordings. The pipe is a local
// socket written with MSG_NOSIGNAL: an ffmpeg that died makes the writes
// fail (the frames count as written), never kills the player.
//
// ffmpeg is "ffmpeg" in the program's folder when there is one, else the
// system's (Debian's /usr/bin/ffmpeg); it gets one argument per list entry,
// no shell. Every job writes a work file beside its output and puts it in
// place by one rename only once ffmpeg exited 0: a failed job never
// damages what was there.
//
// Threads: init, start, stop, addMoment and the entry functions on the GUI
// thread (or one caller at a time); the sink on the renderer's threads; the
// jobs (probes, metadata, thumbnail, moments, saveFull) block the calling
// thread.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

using PlrMetadata = std::unordered_map<std::string, std::string>;

struct RecordOptions {
    std::string storeDirectory; // empty keeps the recorder's own
    int32_t momentDuration = 30; // seconds; below 1: one file, no segments
    int32_t segmentTime = 10; // seconds
    int32_t width = 0, height = 0, bitrate = 0, fps = 0; // used as given with preset -1
    int32_t preset = 1; // 0, 1 or 2 (the presets below), or -1
    PlrMetadata metadata; // container tags handed to ffmpeg
    int32_t sizeThreshold = 1600; // display size above which the preset's size is captured
};

struct RecordPreset {
    int32_t width, height, bitrate, fps; // bitrate in kbit/s
};

// The capture size for a frame buffer: the frame's own, unless the preset's
// size (width x height as given) is smaller on both sides and one side of
// the frame exceeds the threshold; the preset's size then lies the way the
// frame lies (upright for a portrait frame).
struct PlrCaptureSize {
    int32_t width, height;
};
PlrCaptureSize plrScreenRecordCaptureSize(
    int32_t frameWidth, int32_t frameHeight, int32_t width, int32_t height, int32_t sizeThreshold);

// The waits and pauses of the recorder's jobs; tests shorten them.
struct PlrRecordTimes {
    int jobWaitMs = 30000; // every ffmpeg job but the mix
    int mixWaitMs = 600000; // one try of a mix
    int mixRetryPauseMs = 100; // between tries of a mix whose input was not ready
    int mixTries = 10;
    int watchPollMs = 1000; // the segment watcher's pass
    int probeWaitMs = 2000; // one encoder test
    int exitWaitMs = 30000; // the way out: the last recording's finishing, all jobs included
};
PlrRecordTimes plrRecordTimes();
void plrSetRecordTimesForTest(const PlrRecordTimes& times);

// The local start time in a segment's file name: the 14 digits after
// "zq5_seg_" ("yyyyMMddhhmmss"); invalid for any other name.
QDateTime plrSegmentStamp(const QString& fileName);

// Polls a folder once a pass and reports each file that was not in the
// previous pass's listing (by path); the listing taken when watch is
// called stands for the first pass. Its thread ends within a pass of
// requestStop (at once when it sleeps); the destructor waits for it.
class FileWatcher : public QThread {
    Q_OBJECT

public:
    explicit FileWatcher(QObject* parent = nullptr);
    ~FileWatcher() override;
    // Stops a running pass loop and waits for it, then starts watching
    // directory for nameFilter.
    void watch(const QString& directory, const QString& nameFilter);
    // Asks the loop to end; does not wait.
    void requestStop();

signals:
    void fileChanged(QString filePath);

protected:
    void run() override;

private:
    QString mDirectory;
    QString mNameFilter;
    QStringList mBaseline; // the listing at watch
    std::mutex mStopMutex;
    std::condition_variable mStopCondition;
    bool mStop = false;
};

// One moment asked for: its id (a running number), its local time (the
// moment's end) and the stem of its files (the time "yyyy-MM-dd-hhmmss",
// with "-2", "-3" ... when another moment took that second).
struct PlrMoment {
    int id = 0;
    QDateTime time;
    QString stem;
};

class PlrScreenRecord : public QObject {
    Q_OBJECT

public:
    // The video encoder without a hardware one (the hardware probe may
    // replace it; Debian's ffmpeg has no platform encoder to fall back on).
    static constexpr const char* kDefaultEncoder = "libx264";

    explicit PlrScreenRecord(QObject* parent = nullptr);
    ~PlrScreenRecord() override;

    // False (logged) while recording, for a store folder that does not
    // exist or a segment length below 1 s; else takes the options.
    bool init(const RecordOptions& options);
    // False while recording or while the previous recording is still being
    // finished; else starts ffmpeg, the capture and the writer.
    bool start();
    // Ends a running recording (capture and audio off, the end of the
    // stream queued); only logs when none runs. Returns before ffmpeg ends.
    void stop();
    bool isRecording() const { return mIsRecording.load(); }
    // The way out of the player (GUI thread, its event loop may have
    // ended): stops a running recording, then waits at most the exit wait
    // for its writer to finish what it holds (the pending moments assembled
    // into Moments/, the segments removed) and saves a one-file recording
    // no one has saved yet. At the end of the wait every job still running
    // is ended, later ones fail at once, and each moment left unsaved is
    // logged with the reason. Whether all was finished.
    bool finishForExit();
    // The one-file recording whose writer has ended and that nobody has
    // taken for saving yet: true once per recording (the backend's save and
    // the way out both ask).
    bool takeFullSave() { return mFullSaveDue.exchange(false); }
    // Notes a moment now and saves its audio; its id, or -1 when no
    // recording in moment mode runs.
    int addMoment();
    void setAppInfo(const std::string& packageName, const std::string& appName);
    std::pair<std::string, std::string> getAppInfo() const;

    // The finished one-file recording, mixed with the recorded audio when
    // there is any, into target (empty: the recordings folder's
    // "Recording-" + start time + ".mp4"), with its thumbnail. False while
    // initialised or recording, or when nothing could be saved; emits
    // recordCompleted whenever it ran.
    bool saveFull(const std::string& target);
    // Copies the finished moment id to target (never over an existing
    // file); true without copying for an empty target or the moment's own
    // path; false for an unknown id.
    bool saveMoment(int momentId, const std::string& target);
    // A moment in moment mode, else the full recording.
    struct SaveRequest {
        std::string path;
        int momentId = -1;
    };
    bool save(const SaveRequest& request);

    // ---- moments (see the top of this file) ------------------------------------------
    // Matches, prunes and dispatches; an empty path is the end of the
    // recording (every pending moment with a segment goes, then every
    // segment). Any thread; one handling at a time.
    void handleFileChanged(const QString& filePath);
    // Merges the moment's segment copies (in Temp, in time order), cuts its
    // span, mixes its audio into Moments/<stem>.mp4, makes the thumbnail
    // and emits momentCompleted. Nothing for an empty list.
    void handleMomentFile(const PlrMoment& moment, const QStringList& files);
    // The moments added and not yet handled.
    std::vector<PlrMoment> pendingMoments() const;
    // The finished moment's file, or empty.
    std::string momentFile(int momentId) const;
    // Where "now" comes from (tests put their own clock; null: the system's).
    void setClockForTest(std::function<QDateTime()> clock);

    // ---- cutting, merging and mixing (block the caller) ------------------------------
    // The span [max(start, 0), start + moment length] of input, streams copied.
    bool ffmpegCropVideo(const QString& input, const QString& output, int startSeconds);
    // The inputs (all in Temp) joined by ffmpeg's concat list Temp/"concat.txt",
    // which is removed afterwards.
    bool ffmpegMergeFiles(const QStringList& inputs, const QString& output);
    // The video with the audio encoded to AAC and the options' metadata;
    // a plain copy when the audio file is missing; false when the video is
    // missing or ffmpeg failed (tries again while ffmpeg finds the input not
    // ready). The output exists exactly when true.
    bool ffmpegMixVideoAndAudio(const QString& video, const QString& audio, const QString& output);
    // The captured audio file's name for this instance (no folder).
    QString getAudioFilename() const;

    // ---- hardware encoder choice ---------------------------------------------------
    // Queues selectHardwareEncoder on the global thread pool (once at the
    // UI set-up), unless the environment turns the probe off
    // (KBO_ENCODER_PROBE=0, as the test kit does: each probe runs ffmpeg
    // several times); the recordings then keep kDefaultEncoder.
    void runCheckValidHardwareEncoder();
    static bool encoderProbeOn();
    // Tries, in order, the hardware H.264 encoders this ffmpeg lists; the
    // first that reaches its output is the recordings' encoder, else
    // kDefaultEncoder. The choice.
    QString selectHardwareEncoder();
    // Encodes ffmpeg's test picture with the encoder into folder for at
    // most the probe wait; whether it reached its output. Leaves no test
    // file.
    bool testHardwareEncoder(const QString& encoder, const QString& folder);
    // The encoders "ffmpeg -encoders" lists (names only).
    QStringList listedEncoders();

    // ---- ffmpeg jobs (block the caller up to 30 s each) ---------------------------
    // Whole seconds of the "Duration: " ffmpeg reports; 0 when none.
    int getVideoDuration(const QString& path);
    // The container's metadata ("  Metadata:" block of the first input).
    PlrMetadata getVideoMetadata(const std::string& path);
    // Rewrites the file's container metadata with exactly the set (streams
    // copied); the file is replaced only when ffmpeg succeeded.
    void setMetadatas(const QString& path, const PlrMetadata& metadata);
    // The frame at one second, at ffmpeg's lowest JPEG quality, as path's
    // stem + ".jpg" beside it; a thumbnail already there is kept.
    void getVideoThumbnail(const std::string& path);

    // Opens the recordings folder in the desktop's file browser.
    void openVideoFolder();

    // The frame sink (renderer's threads): copies and queues the frame for
    // the running recording; a frame outside a recording is dropped. 0.
    int onPixels(const void* pixels, uint32_t bytes, uint32_t repeatCount, uint32_t frameIndex);

    // ffmpeg's argument list for a recording (without the program). In
    // orientation 1 or 3 the output's sides are swapped, and a capture
    // that lies on its side (wider than high) is turned upright.
    QStringList recordArguments(
        int32_t captureWidth, int32_t captureHeight, int32_t orientation, const QString& outputPath) const;

    // The folders of the last init (tests and the backend read them).
    QString recordingsFolder() const { return mRecordingsFolder; }
    QString tempFolder() const { return mTempFolder; }
    int32_t filesKept() const { return mFilesKept; }
    RecordPreset outputFormat() const { return { mWidth, mHeight, mBitrate, mFps }; }
    QString videoEncoder() const;
    QString segmentsFolder() const { return mSegmentsFolder; }
    QString momentsFolder() const { return mMomentsFolder; }
    // The writer of the last recording has ended (or there was none).
    bool writerIdle() const;
    // The frames of the last recording: given by the renderer (its last
    // index), written into ffmpeg, and dropped while ffmpeg fell behind.
    struct FrameCounts {
        uint32_t received = 0, wrote = 0, dropped = 0;
    };
    FrameCounts lastFrameCounts() const;

    // The ffmpeg program the jobs and recordings run; tests put a script in
    // (empty: back to the program's folder or the system's).
    static QString ffmpegProgram();
    static void setFfmpegProgramForTest(const QString& program);

signals:
    void momentTriggered(int momentId);
    void momentCompleted(int momentId, std::string path);
    void recordStopped();
    void recordCompleted(std::string path);

public:
    struct Session;

private:
    static void writerThread(PlrScreenRecord* recorder, std::shared_ptr<Session> session);
    bool startFfmpegPipe(Session& session, int32_t captureWidth, int32_t captureHeight);
    // Runs ffmpeg with the arguments; exit code 0 within waitMs (0: the
    // job wait). Its standard error into errText when asked.
    bool runJob(const QStringList& args, QString* errText = nullptr, int waitMs = 0);
    // Runs ffmpeg with args + a work file beside output, then renames the
    // work file onto output when ffmpeg exited 0 and made it; else removes it.
    bool runJobInto(
        const QStringList& args, const QString& output, QString* errText = nullptr, int waitMs = 0);
    QDateTime now() const;
    // The time the recording's first segment, stamped stamp, starts at.
    QDateTime firstSegmentStart(const QDateTime& stamp) const;
    // The way out's deadline has passed: jobs end and no new one starts.
    bool pastExitDeadline() const;
    // How long a job may still run within waitMs and the way out's deadline.
    int jobWait(int waitMs) const;

    QString mStoreDirectory;
    int32_t mMomentDuration = 30;
    int32_t mWidth, mHeight, mBitrate, mFps;
    std::map<int, RecordPreset> mPresets;
    mutable std::mutex mEncoderMutex; // guards mVideoEncoder (the probe runs on a worker)
    QString mVideoEncoder = QString::fromLatin1(kDefaultEncoder);
    QDateTime mStartTime;
    int32_t mState = 0; // 0 idle, 1 initialised, 2 recording (GUI thread)
    QString mRecordingsFolder, mSegmentsFolder, mTempFolder, mMomentsFolder;
    std::atomic<bool> mIsRecording { false };
    int32_t mSegmentTime = 10;
    int32_t mFilesKept = 4;
    PlrMetadata mMetadata;
    mutable std::mutex mAppMutex;
    std::string mPackageName, mAppName;
    int32_t mSizeThreshold = 1600;
    int32_t mFrameWidth = 0, mFrameHeight = 0; // the frame buffer of the running recording

    // Moments. mMoments and mHandledMoments under mMomentsMutex (addMoment
    // on the GUI thread, the handlings on the watcher's and the writer's); one handling
    // at a time under mHandleMutex, taken first.
    std::function<QDateTime()> mClock;
    FileWatcher* mFileWatcher = nullptr;
    mutable std::mutex mMomentsMutex;
    std::vector<PlrMoment> mMoments;
    std::vector<int> mHandledMoments;
    int mNextMomentId = 0;
    std::vector<QString> mMomentStems; // stems given out, so none repeats
    std::mutex mHandleMutex;
    std::map<std::pair<QDateTime, int>, QStringList> mMomentOriginFiles; // the last handling's
    QString mFirstSegment; // the recording's first segment (under mHandleMutex)
    std::map<int, std::string> mMomentFiles; // under mMomentsMutex

    // The running recording's session; the sink takes it under the mutex.
    mutable std::mutex mSessionMutex;
    std::shared_ptr<Session> mSession;
    std::shared_ptr<Session> mLastSession; // the last started, until its writer ends
    std::atomic<bool> mFullSaveDue { false }; // see takeFullSave
    // The way out's deadline on the steady clock (ms since its epoch; 0: none).
    std::atomic<int64_t> mExitDeadlineMs { 0 };
};

// The container metadata of ffmpeg's description of its first input (the
// "  Metadata:" block after "Input #0"): the lines that split at ": " into
// exactly two parts, both trimmed.
PlrMetadata plrParseFfmpegMetadata(const QString& ffmpegText);

// The recorder's folder routines (logged under their own names).
// Deletes the folder's files (not its subfolders and their content).
void plrClearDirectory(const QString& folder);
// The folder and its missing parents; whether it exists afterwards.
bool plrEnsureDirectoryExists(const QString& folder);
// The folder of a file path (and its missing parents); whether it exists.
bool plrCreateDirectoryIfNotExists(const QString& filePath);
// Copies source to target, making target's folder; never over an existing file.
bool plrCopyFileWithCreateDirectory(const QString& source, const QString& target);
// Copies source to target; never over an existing file.
bool plrCopyFile(const QString& source, const QString& target);
// Moves source onto target in one rename (an existing target is replaced).
bool plrRenameFile(const QString& source, const QString& target);
// No hidden attribute here (a leading dot would rename the folder): whether
// the folder exists.
bool plrHideDirectory(const QString& folder);

// ---- entry functions (reach the one recorder through the backend) -----------------
bool plrScreenRecordInit(const RecordOptions& options);
bool plrScreenRecordStart();
void plrScreenRecordStop();
int plrScreenRecordAddMoment();
bool plrScreenRecordSaveFull(const std::string& target);
bool plrScreenRecordSaveMoment(int momentId, const std::string& target);
// The frame sink of the recorder (PlrBackend::onGetPixelsCallback calls it).
int plrOnGetPixelsCallback(
    PlrScreenRecord* recorder, const void* pixels, uint32_t bytes, uint32_t repeatCount, uint32_t frameIndex);
