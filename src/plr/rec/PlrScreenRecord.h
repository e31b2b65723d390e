#pragma once
// The screen recorder: the guest's screen to MP4 through ffmpeg.
//
// One recorder a process (PlrBackend::getScreenRecordInstance makes it on
// first use and keeps it). A recording starts the renderer's frame capture;
// the renderer's threads hand each captured RGBA frame to the frame sink
// (plrOnGetPixelsCallback), which copies it into a pooled buffer and queues
// it; the recording's own writer thread writes the frames into ffmpeg's
// standard input. After stop the writer writes what is queued, closes
// ffmpeg's input, waits for ffmpeg to end and emits recordStopped. The
// finished file is mixed with the captured audio and named by saveFull,
// which emits recordCompleted.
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
// no shell. Moments (rolling segments) are not recorded yet: init refuses a
// moment length of 1 s or more.
//
// Threads: init, start, stop and the entry functions on the GUI thread (or
// one caller at a time); the sink on the renderer's threads; the jobs
// (probes, metadata, thumbnail, saveFull) block the calling thread.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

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
// size is smaller on both sides and one side of the frame exceeds the
// threshold.
struct PlrCaptureSize {
    int32_t width, height;
};
PlrCaptureSize plrScreenRecordCaptureSize(
    int32_t frameWidth, int32_t frameHeight, int32_t width, int32_t height, int32_t sizeThreshold);

class PlrScreenRecord : public QObject {
    Q_OBJECT

public:
    // The video encoder without a hardware one (the hardware probe may
    // replace it).
    static constexpr const char* kDefaultEncoder = "libx264";

    explicit PlrScreenRecord(QObject* parent = nullptr);
    ~PlrScreenRecord() override;

    // False (logged) while recording, for a store folder that does not
    // exist, or for moments (not recorded yet); else takes the options.
    bool init(const RecordOptions& options);
    // False while recording or while the previous recording is still being
    // finished; else starts ffmpeg, the capture and the writer.
    bool start();
    // Ends a running recording (capture and audio off, the end of the
    // stream queued); only logs when none runs. Returns before ffmpeg ends.
    void stop();
    bool isRecording() const { return mIsRecording.load(); }
    // -1: no moment can be taken (no recording in moment mode).
    int addMoment();
    void setAppInfo(const std::string& packageName, const std::string& appName);
    std::pair<std::string, std::string> getAppInfo() const;

    // The finished one-file recording, mixed with the recorded audio when
    // there is any, into target (empty: the recordings folder's
    // "Recording-" + start time + ".mp4"), with its thumbnail. False while
    // initialised or recording, or when nothing could be saved; emits
    // recordCompleted whenever it ran.
    bool saveFull(const std::string& target);

    // ---- ffmpeg jobs (block the caller up to 30 s each) ---------------------------
    // Whole seconds of the "Duration: " ffmpeg reports; 0 when none.
    int getVideoDuration(const QString& path);
    // The container's metadata ("  Metadata:" block of the first input).
    PlrMetadata getVideoMetadata(const std::string& path);
    // Rewrites the file's container metadata with exactly the set (streams
    // copied); the file is replaced only when ffmpeg succeeded.
    void setMetadatas(const QString& path, const PlrMetadata& metadata);
    // The first frame as path's stem + ".jpg" beside it.
    void getVideoThumbnail(const std::string& path);

    // Opens the recordings folder in the desktop's file browser.
    void openVideoFolder();

    // The frame sink (renderer's threads): copies and queues the frame for
    // the running recording; a frame outside a recording is dropped. 0.
    int onPixels(const void* pixels, uint32_t bytes, uint32_t repeatCount, uint32_t frameIndex);

    // ffmpeg's argument list for a recording (without the program).
    QStringList recordArguments(
        int32_t captureWidth, int32_t captureHeight, int32_t orientation, const QString& outputPath) const;

    // The folders of the last init (tests and the backend read them).
    QString recordingsFolder() const { return mRecordingsFolder; }
    QString tempFolder() const { return mTempFolder; }
    int32_t filesKept() const { return mFilesKept; }
    RecordPreset outputFormat() const { return { mWidth, mHeight, mBitrate, mFps }; }
    QString videoEncoder() const { return mVideoEncoder; }
    // The writer of the last recording has ended (or there was none).
    bool writerIdle() const;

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
    // Runs ffmpeg with the arguments; exit code 0 within 30 s. Its standard
    // error into errText when asked.
    bool runJob(const QStringList& args, QString* errText = nullptr);

    QString mStoreDirectory;
    int32_t mMomentDuration = 30;
    int32_t mWidth, mHeight, mBitrate, mFps;
    std::map<int, RecordPreset> mPresets;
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

    // The running recording's session; the sink takes it under the mutex.
    mutable std::mutex mSessionMutex;
    std::shared_ptr<Session> mSession;
    std::shared_ptr<Session> mLastSession; // the last started, until its writer ends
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

// ---- entry functions (reach the one recorder through the backend) -----------------
bool plrScreenRecordInit(const RecordOptions& options);
bool plrScreenRecordStart();
void plrScreenRecordStop();
int plrScreenRecordAddMoment();
bool plrScreenRecordSaveFull(const std::string& target);
// The frame sink of the recorder (PlrBackend::onGetPixelsCallback calls it).
int plrOnGetPixelsCallback(
    PlrScreenRecord* recorder, const void* pixels, uint32_t bytes, uint32_t repeatCount, uint32_t frameIndex);
