#pragma once
// The frame writer of one recording: ffmpeg started on a local socket as
// its standard input, the queue of frames the renderer hands over, the pool
// of their buffers, and the writer thread that writes them into ffmpeg.
//
// The renderer's threads call push with every captured frame: it is copied
// into a pooled buffer and queued (the renderer never writes into ffmpeg).
// The writer thread writes each frame repeatCount times (one input slot of
// ffmpeg's 30 a second each) and counts every write; frameIndex is the
// renderer's running count of slots, so received and wrote count alike.
// While the picture holds and nothing comes, the writer repeats the last
// frame for each slot that passes, so that the video keeps step with the
// clock (the segments are named by it) and ffmpeg encodes as time passes,
// not all at the stop; the renderer's later repeats of that picture are
// then written that many times fewer.
//
// An ffmpeg that falls behind makes frames wait; past two seconds of them
// (60) new frames are dropped, not piled up in memory. A dropped frame's
// slots stay in the recording (the picture before it is written for them),
// so that the video lasts as long as the time recorded whatever is
// dropped. The socket is
// written with MSG_NOSIGNAL: an ffmpeg that died makes the writes fail (the
// frames count as written), never kills the player.
//
// end queues the end of the stream: the writer writes what is queued and
// the slots ffmpeg is still owed (an ffmpeg that fell behind takes them for
// as long as it goes on taking them: a stop never cuts a recording), closes
// ffmpeg's input, waits for ffmpeg to finish its file for as long as it
// writes it, and then runs the recorder's ends. Only two things end
// ffmpeg's part early, each logged: after the stop an ffmpeg that takes no
// frame, or after its input closed writes nothing, for the stall time of
// PlrRecordTimes (it is stuck), and the way out's deadline (cutShort). The
// slots not written then are left out (the recording ends that much
// early), and an ffmpeg still running is interrupted, which still closes
// its file, and killed only when that does not end it.
// Each recording has a writer of its own: a late frame or a slow ffmpeg
// never mixes two recordings.

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <vector>

// The frames of a recording: given by the renderer (its last index, the
// slots of the time recorded), written into ffmpeg (slots), dropped while
// ffmpeg fell behind (frames); the slots ffmpeg had still to take when the
// recording stopped, and those of them it never got (left out: ffmpeg
// stuck, or the player closing).
struct PlrFrameCounts {
    uint32_t received = 0, wrote = 0, dropped = 0;
    uint32_t behind = 0, cut = 0;
};

class PlrFrameWriter {
public:
    // What the recorder does as the writer ends, on the writer thread.
    struct Ends {
        // true: ffmpeg gets no more frames and is not waited for any more
        // (the way out's deadline)
        std::function<bool()> cutShort;
        // What ffmpeg has written so far (bytes): it grows while ffmpeg
        // finishes its file after its input closed.
        std::function<int64_t()> progress;
        std::function<void()> drain; // ffmpeg has ended: the recording's last handling
        std::function<void()> stopped; // then, once drained: the recording has stopped
    };

    // momentMode: rolling segments named by the clock.
    explicit PlrFrameWriter(bool momentMode);
    PlrFrameWriter(const PlrFrameWriter&) = delete;
    PlrFrameWriter& operator=(const PlrFrameWriter&) = delete;

    // Starts program, ffmpeg, with args (plrFfmpegArguments), its standard
    // input the stream and its messages into logFd (-1: none), keeping
    // open of the player's descriptors only those inherited (the files and
    // folder the player made for it to write). False (logged) when it did
    // not start: the writer then counts the frames and writes none.
    bool spawn(const QString& program, const QStringList& args, int logFd, const std::vector<int>& inherited);
    // Ends an ffmpeg that was started for a writer thread that could not be.
    void abandon();

    // The frame sink (renderer's threads): copies and queues the frame.
    void push(const void* pixels, uint32_t bytes, uint32_t repeatCount, uint32_t frameIndex);
    // Queues the end of the stream.
    void end();
    // The writer thread's procedure: writes until the end of the stream,
    // then finishes ffmpeg and runs ends.
    static void run(std::shared_ptr<PlrFrameWriter> writer, Ends ends);

    bool momentMode() const { return mMomentMode; }
    // ffmpeg and the last handling have ended: a new recording may start.
    bool drained() const { return mDrained.load(); }
    // Waits until the writer has run its last end, at most until deadline;
    // whether it has.
    bool waitEnded(std::chrono::steady_clock::time_point deadline);
    bool ended() const { return mEnded.load(); }
    PlrFrameCounts counts();

private:
    // One frame in the queue; `end` marks the end of the stream.
    struct Item {
        uint32_t bytes = 0;
        uint32_t repeatCount = 0;
        std::vector<uint8_t> pixels;
        bool end = false;
    };

    void loop(const Ends& ends);
    void finish(const Ends& ends);
    // A dropped frame's slots to the frame before it (under mQueueMutex).
    void keepSlots(uint32_t count);

    const bool mMomentMode;
    int mFd = -1; // our end of ffmpeg's standard input; -1 when ffmpeg did not start
    pid_t mPid = -1;
    std::mutex mPoolMutex; // guards mPool (taken before mQueueMutex)
    std::vector<std::vector<uint8_t>> mPool; // a stack; a buffer's size is its last frame's
    std::mutex mQueueMutex;
    std::condition_variable mQueueCondition;
    std::deque<Item> mQueue;
    std::atomic<uint32_t> mReceived { 0 }, mWrote { 0 };
    uint32_t mDropped = 0; // under mQueueMutex
    uint32_t mCarried = 0; // dropped slots for the next item queued (under mQueueMutex)
    uint32_t mBehind = 0; // slots ffmpeg had still to take at the end (under mQueueMutex)
    std::atomic<uint32_t> mCut { 0 }; // slots left out, ffmpeg stuck or the player closing (writer thread)
    std::atomic<bool> mCutOnExit { false }; // they were left out for the way out
    std::atomic<bool> mStopped { false }; // end was called
    // When ffmpeg last took bytes, on the steady clock (ns since its epoch;
    // from end on at least the end's time).
    std::atomic<int64_t> mTaken { 0 };
    std::atomic<bool> mDrained { false };
    std::atomic<bool> mEnded { false }; // the writer has run its last end
    std::mutex mEndMutex;
    std::condition_variable mEndCondition;
};
