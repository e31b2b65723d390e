#pragma once
// The recorder's ffmpeg jobs: the media probes (duration, container
// metadata), the metadata rewrite, the thumbnail, and the cutting, merging
// and mixing that make a moment or a recording.
//
// ffmpeg is "ffmpeg" in the program's folder when there is one, else the
// system's (Debian's /usr/bin/ffmpeg); it gets one argument per list entry,
// no shell, and never reads its standard input for questions or commands
// ("-nostdin", plrFfmpegArguments: every run of it, the recording's too).
// Every job that makes a file has it write a work file beside its output
// that the player made (PlrWorkFile: never through a link; ffmpeg gets its
// descriptor) and puts it in place by one rename only once ffmpeg exited
// 0: a failed job never damages what was there. Each job blocks its
// caller, at most the job wait, and no longer than the way out's deadline
// (setDeadline) allows; past the deadline no job starts.
//
// Any thread: the jobs keep no state but the deadline (an atomic).

#include <QProcess>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

using PlrMetadata = std::unordered_map<std::string, std::string>;

// The comments written into a finished video's container: its kind, by
// which the gallery sorts it (a video without one is not listed).
inline constexpr char kPlrMomentComment[] = "{\"mode\":\"moments\"}";
inline constexpr char kPlrRecordingComment[] = "{\"mode\":\"fullRecording\"}";

// The waits and pauses of the recorder's jobs; tests shorten them.
struct PlrRecordTimes {
    int jobWaitMs = 30000; // every ffmpeg job but the mix
    int mixWaitMs = 600000; // one try of a mix
    int mixRetryPauseMs = 100; // between tries of a mix whose input was not ready
    int mixTries = 10;
    int watchPollMs = 1000; // the segment watcher's pass
    int probeWaitMs = 2000; // one encoder test
    int exitWaitMs = 30000; // the way out: the last recording's finishing, all jobs included
    // Of the exit wait, what is kept for saving the recording once its
    // encoder is done (at least half the wait goes to the encoder).
    int exitSaveMs = 10000;
    // How long a recording's ffmpeg may go without taking frames or
    // writing its file, once the recording stopped, before it is ended.
    int stallMs = 10000;
};
PlrRecordTimes plrRecordTimes();
void plrSetRecordTimesForTest(const PlrRecordTimes& times);

// The ffmpeg program the jobs and recordings run; tests put a script in
// (empty: back to the program's folder or the system's).
QString plrFfmpegProgram();
void plrSetFfmpegProgramForTest(const QString& program);
// ffmpeg's arguments for args: "-nostdin" first.
QStringList plrFfmpegArguments(const QStringList& args);
// ffmpeg as a child process: plrFfmpegProgram with plrFfmpegArguments,
// keeping open in it, of the player's descriptors, only those it is given
// (of the files the player made for it to write).
class PlrFfmpegProcess : public QProcess {
public:
    explicit PlrFfmpegProcess(std::vector<int> inherited = {})
        : mInherited(std::move(inherited))
    {
    }
    void startFfmpeg(const QStringList& args, QIODevice::OpenMode mode = QIODevice::ReadWrite);

protected:
    void setupChildProcess() override;

private:
    const std::vector<int> mInherited;
};
// The muxer ffmpeg is told for an output of path's kind ("mp4", "mjpeg"
// for a ".jpg"; the descriptor's name ffmpeg writes has no suffix); empty
// for any other.
QString plrFfmpegMuxer(const QString& path);

// A time on the steady clock by which something is to end, unset until
// set (the way out's deadlines: its jobs', its encoder's). Any thread.
class PlrDeadline {
public:
    // waitMs from now.
    void setIn(int waitMs);
    // It is set and has passed.
    bool passed() const;
    // How much of waitMs is left before it (all of it while unset).
    int left(int waitMs) const;

private:
    std::atomic<int64_t> mMs { 0 }; // ms since the steady clock's epoch; 0: unset
};

// The container metadata of ffmpeg's description of its first input (the
// "  Metadata:" block after "Input #0"): the lines that split at ": " into
// exactly two parts, both trimmed.
PlrMetadata plrParseFfmpegMetadata(const QString& ffmpegText);
// The whole seconds of the first "Duration: HH:MM:SS" of ffmpeg's
// description of its input; 0 when there is none.
int plrParseFfmpegDuration(const QString& ffmpegText);

class PlrRecordJobs {
public:
    // ---- probes and metadata (block the caller up to the job wait) ----------------
    // Whole seconds of the "Duration: " ffmpeg reports; 0 when none.
    int duration(const QString& path);
    // The container's metadata ("  Metadata:" block of the first input).
    PlrMetadata metadata(const std::string& path);
    // Rewrites the file's container metadata with exactly the set (streams
    // copied); the file is replaced only when ffmpeg succeeded (true).
    bool setMetadata(const QString& path, const PlrMetadata& metadata);
    // The frame at one second, at ffmpeg's lowest JPEG quality, as path's
    // stem + ".jpg" beside it; a thumbnail already there is kept.
    void thumbnail(const std::string& path);

    // ---- cutting, merging and mixing ------------------------------------------------
    // The span [max(start, 0), start + length] of input, streams copied.
    bool crop(const QString& input, const QString& output, int startSeconds, int lengthSeconds);
    // The inputs (all in one folder) joined by ffmpeg's concat list
    // listFile (in that folder), which is removed afterwards.
    bool merge(const QStringList& inputs, const QString& output, const QString& listFile);
    // The video with the audio encoded to AAC and the metadata; a plain
    // copy when the audio file is missing; false when the video is missing
    // or ffmpeg failed (tries again while ffmpeg finds the input not
    // ready). The output exists exactly when true.
    bool mix(const QString& video, const QString& audio, const QString& output, const PlrMetadata& metadata);

    // ---- the way out ----------------------------------------------------------------
    // From now on jobs end at most waitMs from now, and none starts after.
    void setDeadline(int waitMs);
    // The deadline has passed: jobs end and no new one starts.
    bool pastDeadline() const;

private:
    // Runs ffmpeg with the arguments; exit code 0 within waitMs (0: the
    // job wait). Its standard error into errText when asked. inherited: the
    // descriptors ffmpeg keeps (of the files the player made for it).
    bool run(const QStringList& args, QString* errText = nullptr, int waitMs = 0,
        const std::vector<int>& inherited = {});
    // Runs ffmpeg with args into a work file beside output (made by the
    // player, workPath or "." + stem + ".work." + suffix), then renames the
    // work file onto output when ffmpeg exited 0 and wrote it; else removes it.
    bool runInto(const QStringList& args, const QString& output, QString* errText = nullptr, int waitMs = 0);
    bool runInto(const QStringList& args, const QString& output, const QString& workPath,
        QString* errText = nullptr, int waitMs = 0);
    // How long a job may still run within waitMs and the deadline.
    int jobWait(int waitMs) const;

    PlrDeadline mDeadline;
};
