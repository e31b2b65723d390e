#pragma once
// The recording as the bars and the shortcuts drive it: the process's one
// recorder, made on first use; a plain recording started and stopped, and
// the moments started and stopped, each after its checks (engine, the other
// mode, a stop under way, sign-in, free space) with their dialogs; a moment
// asked for (one at a time); the moments' restart after a rotation; the
// gallery's folder in the file browser. What follows a finished recording
// or moment is PlrRecordCompletion.h's. The back end ("plrBackend") holds
// one control and shows its state to QML. GUI thread unless a line says
// otherwise.

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class PlrScreenRecord;
class QObject;

// The recording state; QML compares the back end's pRecordMode with these
// values ("PlrScreenRecord" 1.0, RecordMode).
enum class PlrRecordMode { None = 0, Moment = 1, Normal = 2 };

// What a request to the recorder is.
enum class PlrRecordRequest {
    StartRecording, // a plain recording, from the bars or the shortcut
    StopRecording,
    MomentsSwitchOn, // the moments switch, before the moments start
    StartMoments, // the moments themselves (also after a rotation)
};

// Why a request is refused, or None.
enum class PlrRecordRefusal {
    None,
    EngineUnsupported, // the graphics engine "pga" gives no frames to record
    MomentsOn, // a plain recording while moments are recorded
    RecordingOn, // moments while a plain recording runs
    StopUnderWay, // the last plain recording is still being written
    SignInRequired, // moments need the signed-in account
    LowDisk, // less than 200 MiB free for the recordings
};

// The facts a request is checked against.
struct PlrRecordFacts {
    bool engineRecords = true;
    PlrRecordMode mode = PlrRecordMode::None;
    bool stopping = false;
    bool signedIn = false;
    // Asked only when it decides (its answer may be logged).
    std::function<bool()> enoughDisk;
};

// The first check a request fails, in this order: a plain recording's start
// or stop: the engine, moments on, a stop under way, and for a start the
// free space; the moments switch: the sign-in, then the free space; the
// moments' start: the engine, then a plain recording on.
PlrRecordRefusal plrCheckRecordRequest(PlrRecordRequest request, const PlrRecordFacts& facts);

// The recorder's control of one back end.
class PlrRecordControl {
public:
    // context: the back end, whose thread runs the recorder's signals and
    // the rotation's timers (nothing is left once it goes). changed: the
    // state changed, the mode with it when modeChanged (only the stop under
    // way else); called after the state is set.
    PlrRecordControl(QObject* context, std::function<void(bool modeChanged)> changed);

    PlrRecordMode mode() const { return mMode.load(); }
    bool recorderOn() const { return mode() != PlrRecordMode::None; }
    bool stopping() const { return mStopping.load(); }

    // The process's one recorder, made and connected to this control on
    // first use (it lives as long as the process).
    PlrScreenRecord* recorder();
    // The mode (the stop under way cleared), then changed(true) and the top
    // bar's "fHandleScreenRecordingStateChanged".
    void setMode(PlrRecordMode mode);

    // A plain recording started (true) or stopped (false) after its checks.
    // A stop shows at once as under way ("Saving") while the writer ends
    // and then while the recording is saved; the mode follows once the
    // save has ended (onRecordCompleted).
    void startRecording(bool start);
    // Starts a plain recording without the checks; the mode goes back when
    // nothing records.
    void recordScreen();
    // Starts the moments after their checks; fromOrientationChange leaves
    // the side bar's status as it is.
    void startMoments(bool fromOrientationChange);
    // The moments switch: on after the sign-in and free-space checks; off
    // stops the recording (and calls off a rotation's restart).
    void switchMoments(bool on);
    // A moment while moments are recorded; one at a time (the toast says
    // so). fromShortcut tells the statistic.
    void addMoment(bool fromShortcut);
    // The display turned: running moments stop, and start again at the new
    // size after a pause, once the last recording is finished.
    void onOrientationSwitched();
    void restartAfterRotation();
    // The recordings folder, or the moments folder while the gallery shows
    // its moments tab, in the file browser (made first); with filePath,
    // that file selected in it.
    void openSystemFolder(const QString& filePath);

    // The recorder's signals.
    void onRecordStopped();
    void onRecordCompleted(const std::string& path);
    void onMomentCompleted(int momentId, const std::string& path);

private:
    PlrRecordFacts facts() const;
    // Shows what a refusal of the request asks for (its dialog, log line or
    // statistic); false for None.
    bool refused(PlrRecordRefusal refusal, PlrRecordRequest request);
    // Whether the request passes its checks (else refused() has shown why).
    bool check(PlrRecordRequest request);
    // Starts the recorder: moments in segments, else one file.
    bool startRecorder(bool moments);
    // No mode, and the moments' notification window closed.
    void endMoments();
    void sendStats(const std::string& event, const std::string& arg = {});

    QObject* mContext;
    std::function<void(bool)> mChanged;
    std::atomic<PlrRecordMode> mMode { PlrRecordMode::None };
    std::atomic<bool> mStopping { false };
    bool mRestartPending = false; // a rotation's restart of moments waits
    std::mutex mMomentMutex; // addMoment and onMomentCompleted
    bool mMomentInProgress = false;
};

// The recorder once made, else null. Any thread (the frame sink's).
PlrScreenRecord* plrRecorderIfMade();
// The player's stop (GUI thread): a running recording or moments recording
// ends now, before the window goes and the guest powers off; what it holds
// is finished by plrFinishRecordingForExit.
void plrStopRecordingForExit();
// After the event loop: the last recording finished within the recorder's
// exit wait (its pending moments assembled, a one-file recording saved,
// each with its comment); nothing without a recorder. Whether all was
// finished whole; when not, the next start tells the user
// (plrNoteRecordingCut).
bool plrFinishRecordingForExit();
// Tests shorten the pause between the stop and the new start of moments
// after a rotation.
void plrSetRotationPauseForTest(int milliseconds);
// Tests set the free space the recording checks see (-1: the disk's own).
void plrSetFreeSpaceForTest(int64_t bytes);
