#pragma once
// The screen recorder: the guest's screen to MP4 through ffmpeg.
//
// One recorder a process (PlrBackend::getScreenRecordInstance makes it on
// first use and keeps it). A recording starts the renderer's frame capture;
// the renderer's threads hand each captured RGBA frame to the frame sink
// (plrOnGetPixelsCallback), which queues it for the recording's own frame
// writer; the writer writes the frames into ffmpeg's standard input. After
// stop the writer writes what is queued, closes ffmpeg's input, waits for
// ffmpeg to end and emits recordStopped.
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
// Every video the recorder finishes carries its kind in its comment
// ("mode": kPlrMomentComment, kPlrRecordingComment) before it is announced,
// so that the gallery lists it whoever, or nothing, handles the signal.
// The files ffmpeg writes are made by the player (PlrWorkFile); the
// segments, which ffmpeg names itself, go into the Segments folder that
// the player opened (without following a link) and hands over.
//
// The pieces, each with its own header:
// - PlrRecordOptions: the options, presets, capture size, ffmpeg's line;
// - PlrRecordWriter: ffmpeg's input, the frame queue and the writer thread
//   (frame index and repeat count);
// - PlrRecordJobs: the ffmpeg jobs (probes, metadata, thumbnail, cut,
//   merge, mix); PlrRecordEncoder: the hardware encoder's choice;
// - PlrRecordSegments: segment names and the watcher; PlrRecordMatch: which
//   segments make up a moment (a pure function); PlrRecordMoments.cpp:
//   adding, handling and assembling moments (this class's members);
// - PlrRecordFiles: the folders and the file routines;
// - PlrRecordCompletion: what follows a finished moment or recording
//   (comment, gallery, automatic upload) and the save after a stop.
// This file: the recorder's life (init, start, stop, the way out) and
// saving.
//
// Threads: init, start, stop, addMoment and the entry functions on the GUI
// thread (or one caller at a time); the sink on the renderer's threads; the
// jobs (probes, metadata, thumbnail, moments, saveFull) block the calling
// thread.

#include "plr/rec/PlrRecordEncoder.h"
#include "plr/rec/PlrRecordFiles.h"
#include "plr/rec/PlrRecordJobs.h"
#include "plr/rec/PlrRecordMatch.h"
#include "plr/rec/PlrRecordOptions.h"
#include "plr/rec/PlrRecordSegments.h"
#include "plr/rec/PlrRecordWriter.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class PlrScreenRecord : public QObject {
    Q_OBJECT

public:
    // The video encoder without a hardware one (the hardware probe may
    // replace it).
    static constexpr const char* kDefaultEncoder = kPlrDefaultEncoder;

    explicit PlrScreenRecord(QObject* parent = nullptr);
    ~PlrScreenRecord() override;

    // False (logged) while recording or while the last recording is still
    // being saved, for a store folder that does not exist or a segment
    // length below 1 s; else takes the options.
    bool init(const RecordOptions& options);
    // False while recording, while the previous recording is still being
    // finished (lastRecordingDone), or when the recording's own file cannot
    // be made (a link in its place: logged, left as it is); else starts
    // ffmpeg, the capture and the writer.
    bool start();
    // Ends a running recording (capture and audio off, the end of the
    // stream queued); only logs when none runs. Returns before ffmpeg ends.
    void stop();
    bool isRecording() const { return mIsRecording.load(); }
    // The way out of the player (GUI thread, its event loop may have
    // ended): stops a running recording, then waits at most the exit wait
    // for its writer to finish what it holds (the pending moments assembled
    // into Moments/, the segments removed) and for the save of a one-file
    // recording (its own, when no one has taken it yet, or the one under
    // way). ffmpeg gets the first part of the wait (all of it but
    // exitSaveMs, at least half), the save the rest: an ffmpeg still behind
    // then is ended and what it had not taken is left out (logged: the
    // recording ends that much early). At the end of the wait every job
    // still running is ended, later ones fail at once, and each moment left
    // unsaved is logged with the reason. Whether all was finished whole,
    // and the one-file recording saved meanwhile (its own or the one under
    // way; a save that saved nothing is not whole).
    struct ExitFinish {
        bool whole = true;
        std::string saved; // the file saved, empty when none
    };
    ExitFinish finishForExit();
    // The one-file recording whose writer has ended and that nobody has
    // taken for saving yet: true once per recording (the backend's save and
    // the way out both ask); the taker saves it (saveFull), and until then
    // it counts as being saved.
    bool takeFullSave();
    // The last recording is done with: its writer ended and, for one file,
    // its save ended too. Until then no recording starts (a start would
    // empty the work folder the save reads).
    bool lastRecordingDone() const;
    // Notes a moment now and saves its audio; its id, or -1 when no
    // recording in moment mode runs.
    int addMoment();
    void setAppInfo(const std::string& packageName, const std::string& appName);
    std::pair<std::string, std::string> getAppInfo() const;

    // The finished one-file recording, mixed with the recorded audio when
    // there is any, into target (empty: the recordings folder's
    // "Recording-" + start time + ".mp4"), with its comment and thumbnail.
    // False while initialised or recording, or when nothing could be saved;
    // emits recordCompleted whenever it ran, with the file saved, or empty
    // when nothing was.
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

    // ---- moments (PlrRecordMoments.cpp) ----------------------------------------------
    // Matches, prunes and dispatches; an empty path is the end of the
    // recording (every pending moment with a segment goes, then every
    // segment). Any thread; one handling at a time.
    void handleFileChanged(const QString& filePath);
    // Merges the moment's segment copies (in Temp, in time order), cuts its
    // span, mixes its audio into Moments/<stem>.mp4 with its comment, makes
    // the thumbnail and emits momentCompleted. Nothing for an empty list.
    void handleMomentFile(const PlrMoment& moment, const QStringList& files);
    // The moments added and not yet handled.
    std::vector<PlrMoment> pendingMoments() const;
    // The finished moment's file, or empty.
    std::string momentFile(int momentId) const;
    // Where "now" comes from (tests put their own clock; null: the system's).
    void setClockForTest(std::function<QDateTime()> clock);

    // ---- the ffmpeg jobs (PlrRecordJobs), with this recorder's settings ---------------
    // The span [max(start, 0), start + moment length] of input, streams copied.
    bool ffmpegCropVideo(const QString& input, const QString& output, int startSeconds);
    // The inputs (all in Temp) joined by ffmpeg's concat list Temp/"concat.txt",
    // which is removed afterwards.
    bool ffmpegMergeFiles(const QStringList& inputs, const QString& output);
    // The video with the audio encoded to AAC and the options' metadata (see
    // PlrRecordJobs::mix).
    bool ffmpegMixVideoAndAudio(const QString& video, const QString& audio, const QString& output);
    int getVideoDuration(const QString& path) { return mJobs.duration(path); }
    PlrMetadata getVideoMetadata(const std::string& path) { return mJobs.metadata(path); }
    void setMetadatas(const QString& path, const PlrMetadata& metadata) { mJobs.setMetadata(path, metadata); }
    void getVideoThumbnail(const std::string& path) { mJobs.thumbnail(path); }
    // Writes comment into the video's "comment" tag, the other tags kept,
    // unless it holds it already; whether it holds it then. metadata: the
    // video's tags as just read (getVideoMetadata), else they are read here.
    bool tagVideo(const QString& path, const char* comment);
    bool tagVideo(const QString& path, const char* comment, PlrMetadata metadata);
    // The captured audio file's name for this instance (no folder).
    QString getAudioFilename() const;

    // ---- hardware encoder choice (PlrRecordEncoder) ------------------------------------
    // Queues selectHardwareEncoder on the global thread pool (once at the
    // UI set-up), unless the environment turns the probe off
    // (plrEncoderProbeOn); the recordings then keep kDefaultEncoder.
    void runCheckValidHardwareEncoder();
    // Chooses the encoder (plrChooseVideoEncoder) for the recordings; the choice.
    QString selectHardwareEncoder();

    // Opens the recordings folder in the desktop's file browser.
    void openVideoFolder();

    // The frame sink (renderer's threads): copies and queues the frame for
    // the running recording; a frame outside a recording is dropped. 0.
    int onPixels(const void* pixels, uint32_t bytes, uint32_t repeatCount, uint32_t frameIndex);

    // ffmpeg's argument list for a recording with the options of the last
    // init (plrRecordArguments).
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
    // The frames of the last recording.
    using FrameCounts = PlrFrameCounts;
    FrameCounts lastFrameCounts() const;

    // The ffmpeg program the jobs and recordings run (plrFfmpegProgram).
    static QString ffmpegProgram() { return plrFfmpegProgram(); }
    static void setFfmpegProgramForTest(const QString& program) { plrSetFfmpegProgramForTest(program); }

signals:
    void momentTriggered(int momentId);
    void momentCompleted(int momentId, std::string path);
    void recordStopped();
    void recordCompleted(std::string path);

private:
    // Makes the folders ready, the recording's file (one file) or opens the
    // Segments folder for ffmpeg, and starts ffmpeg on the writer's
    // stream. False (logged) when the file or folder could not be had;
    // true also when ffmpeg did not start (the writer then drops frames).
    bool startFfmpegPipe(PlrFrameWriter& writer, int32_t captureWidth, int32_t captureHeight,
        std::function<int64_t()>& progress);
    // The writer's ends: the last handling, then recordStopped; progress:
    // what ffmpeg has written.
    PlrFrameWriter::Ends writerEnds(std::function<int64_t()> progress);
    // The options' metadata with comment as the "comment" tag.
    PlrMetadata metadataWith(const char* comment) const;
    QDateTime now() const;
    // The time the recording's first segment, stamped stamp, starts at.
    QDateTime firstSegmentStart(const QDateTime& stamp) const;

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
    // The jobs, with the way out's deadline.
    PlrRecordJobs mJobs;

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
    QString mFirstSegment; // the recording's first segment (under mHandleMutex)
    std::map<int, std::string> mMomentFiles; // under mMomentsMutex

    // The running recording's writer; the sink takes it under the mutex.
    mutable std::mutex mSessionMutex;
    std::shared_ptr<PlrFrameWriter> mSession;
    std::shared_ptr<PlrFrameWriter> mLastSession; // the last started, until its writer ends
    std::shared_ptr<PlrWorkFile> mVideoFile; // the one-file recording's file, from its start to its save
    std::atomic<bool> mFullSaveDue { false }; // see takeFullSave
    // A one-file recording's save under way: taken and not begun yet, or
    // saveFull running (both under mSaveMutex).
    mutable std::mutex mSaveMutex;
    std::condition_variable mSaveCondition;
    bool mSaveTaken = false;
    int mSaves = 0;
    // The saves ended so far, and the file the last one saved (empty: none).
    int mSavesEnded = 0;
    std::string mLastSaved;
    // The way out's deadline for the encoder.
    PlrDeadline mEncoderDeadline;
};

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
