#include "plr/rec/PlrRecordWriter.h"

#include "plr/rec/PlrRecordJobs.h"
#include "plr/rec/PlrRecordOptions.h"

#include "xpl/Xlog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// Buffers the pool keeps while the writer keeps up.
constexpr size_t kPoolKept = 10;
// Frames waiting for an ffmpeg that fell behind (two seconds at 30 a
// second; 220 MiB at 1280x720): later ones are dropped, not piled up.
constexpr size_t kQueueMax = 60;
// ffmpeg's input rate ("-r 30") and how long a picture may hold before the
// writer repeats it itself.
constexpr std::chrono::duration<double> kInputPeriod(1.0 / kPlrInputRate);
constexpr auto kHoldPause = std::chrono::milliseconds(1000);
// How long an interrupted ffmpeg may go without writing its file before it
// is killed.
constexpr auto kInterruptGrace = std::chrono::seconds(3);
// How often the file ffmpeg writes is looked at while it finishes.
constexpr auto kProgressPoll = std::chrono::milliseconds(100);

int64_t steadyNs(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

int64_t nowNs() { return steadyNs(std::chrono::steady_clock::now()); }

// Writes all bytes, waiting for ffmpeg to take them unless tooLate says
// it is too late (errno ETIMEDOUT); false when the reader is gone (no
// SIGPIPE: a socket). taken: the time ffmpeg last took bytes.
bool sendAll(int fd, const uint8_t* data, size_t size, const std::function<bool()>& tooLate,
    std::atomic<int64_t>& taken)
{
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            data += n;
            size -= static_cast<size_t>(n);
            taken = nowNs();
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        if (tooLate()) {
            errno = ETIMEDOUT;
            return false;
        }
        pollfd p { fd, POLLOUT, 0 };
        poll(&p, 1, 100);
    }
    return true;
}

// Waits for ffmpeg to end for as long as it writes its file (progress
// grows); one that writes nothing for the stall time, or any once cut
// short, is interrupted (a stopped one let run on to take it), and killed
// once it writes nothing more for the grace time (cut short: once the grace
// time has passed). Its exit code, or -1.
int reapFfmpeg(pid_t pid, const PlrFrameWriter::Ends& ends)
{
    const auto stall = std::chrono::milliseconds(plrRecordTimes().stallMs);
    int64_t written = ends.progress ? ends.progress() : 0;
    auto lastWrite = std::chrono::steady_clock::now();
    auto lastLook = lastWrite;
    // Whether what ffmpeg wrote grew since the last look (every kProgressPoll).
    const auto wrote = [&](std::chrono::steady_clock::time_point now) {
        if (!ends.progress || now - lastLook < kProgressPoll)
            return false;
        lastLook = now;
        const int64_t w = ends.progress();
        if (w == written)
            return false;
        written = w;
        return true;
    };
    bool interrupted = false;
    bool cutShort = false;
    auto interruptedAt = lastWrite;
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (r < 0 && errno != EINTR)
            return -1;
        const auto now = std::chrono::steady_clock::now();
        if (wrote(now))
            lastWrite = now;
        if (interrupted) {
            // Interrupted, it is given as long as it goes on writing its
            // file (on the way out, the grace time alone); one that writes
            // nothing for the grace time is killed.
            if (now - (cutShort ? interruptedAt : lastWrite) >= kInterruptGrace) {
                XLOGE(XLOG_MOD_PLR, "[{}] ffmpeg did not end; killed", "stopFfmpegPipe");
                kill(pid, SIGKILL);
                while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
                return -1;
            }
        } else if (const bool cut = ends.cutShort && ends.cutShort(); cut || now - lastWrite >= stall) {
            if (!cut)
                XLOGE(XLOG_MOD_PLR, "[{}] ffmpeg wrote nothing for {:.1f} s after its input closed",
                    "stopFfmpegPipe", std::chrono::duration<double>(now - lastWrite).count());
            // Interrupted, ffmpeg finishes its file (what it has encoded is
            // kept, its index written), as its own stop key or Ctrl+C does.
            // An ffmpeg that was stopped (a stalled one may be) is let run
            // on, or the interrupt would wait for ever and the file stay
            // without its index.
            XLOGE(XLOG_MOD_PLR, "[{}] ffmpeg did not end; interrupted", "stopFfmpegPipe");
            kill(pid, SIGINT);
            kill(pid, SIGCONT);
            interrupted = true;
            cutShort = cut;
            interruptedAt = lastWrite = now;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

PlrFrameWriter::PlrFrameWriter(bool momentMode)
    : mMomentMode(momentMode)
{
}

bool PlrFrameWriter::spawn(
    const QString& program, const QStringList& args, int logFd, const std::vector<int>& inherited)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        XLOGE(XLOG_MOD_PLR, "[{}] create pipe fail: {}", "startFfmpegPipe", strerror(errno));
        return false;
    }
    std::vector<std::string> keep;
    keep.reserve(args.size() + 2);
    keep.push_back(program.toStdString());
    for (const QString& arg : plrFfmpegArguments(args))
        keep.push_back(arg.toStdString());
    std::vector<char*> argv;
    for (std::string& s : keep)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sv[1], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (logFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, logFd, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The same number: the descriptor only loses close-on-exec in the child.
    for (const int fd : inherited)
        posix_spawn_file_actions_adddup2(&actions, fd, fd);
    // An interrupt must reach ffmpeg (it then closes its file), even when
    // the player ignores it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    close(sv[1]);
    if (rc != 0) {
        // Nothing reads the stream: the writer drops the frames and ends at the stop.
        XLOGE(XLOG_MOD_PLR, "[{}] create child process faile! {}", "startFfmpegPipe", rc);
        close(sv[0]);
        return false;
    }
    XLOGI(XLOG_MOD_PLR, "[{}] create child process sucess!", "startFfmpegPipe");
    mFd = sv[0];
    mPid = pid;
    return true;
}

void PlrFrameWriter::abandon()
{
    if (mFd >= 0)
        close(mFd);
    mFd = -1;
    if (mPid > 0) {
        kill(mPid, SIGKILL);
        waitpid(mPid, nullptr, 0);
    }
    mPid = -1;
}

void PlrFrameWriter::push(const void* pixels, uint32_t bytes, uint32_t repeatCount, uint32_t frameIndex)
{
    if (!pixels || bytes == 0)
        return;
    std::lock_guard poolLock(mPoolMutex);
    mReceived = frameIndex;
    std::vector<uint8_t> buffer;
    if (!mPool.empty()) {
        buffer = std::move(mPool.back());
        mPool.pop_back();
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
        std::lock_guard queueLock(mQueueMutex);
        ++mDropped;
        keepSlots(repeatCount);
        return;
    }
    std::lock_guard queueLock(mQueueMutex);
    if (mQueue.size() >= kQueueMax) {
        if (mDropped++ == 0)
            XLOGW(XLOG_MOD_PLR, "[{}] ffmpeg fell behind: frames are dropped", "plrOnGetPixelsCallback");
        keepSlots(repeatCount);
        mPool.push_back(std::move(buffer));
        return;
    }
    memcpy(buffer.data(), pixels, bytes);
    mQueue.push_back(Item { bytes, repeatCount + mCarried, std::move(buffer), false });
    mCarried = 0;
    mQueueCondition.notify_one();
}

void PlrFrameWriter::keepSlots(uint32_t count)
{
    // The picture before a dropped frame stays on for its slots: the newest
    // frame still queued, else the next one to come (or the end, which
    // repeats the last picture written).
    if (!mQueue.empty() && !mQueue.back().end)
        mQueue.back().repeatCount += count;
    else
        mCarried += count;
}

void PlrFrameWriter::end()
{
    std::lock_guard lock(mQueueMutex);
    const uint32_t received = mReceived.load(), wrote = mWrote.load();
    mBehind = received > wrote ? received - wrote : 0;
    // From now on an ffmpeg that takes nothing for the stall time is ended.
    mTaken = nowNs();
    mStopped = true;
    Item item;
    item.end = true;
    item.repeatCount = mCarried;
    mCarried = 0;
    mQueue.push_back(std::move(item));
    mQueueCondition.notify_one();
}

PlrFrameCounts PlrFrameWriter::counts()
{
    std::lock_guard lock(mQueueMutex);
    return { mReceived.load(), mWrote.load(), mDropped, mBehind, mCut.load() };
}

bool PlrFrameWriter::waitEnded(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(mEndMutex);
    return mEndCondition.wait_until(lock, deadline, [this] { return mEnded.load(); });
}

void PlrFrameWriter::run(std::shared_ptr<PlrFrameWriter> writer, Ends ends)
{
    writer->loop(ends);
    writer->finish(ends);
}

void PlrFrameWriter::loop(const Ends& ends)
{
    bool failed = false;
    // An ffmpeg behind at the stop takes the slots it is owed for as long as
    // it takes them; after the stop, one that takes nothing for the stall
    // time, and on the way out any past the encoder's deadline, gets no
    // more: the slots still to write are left out.
    const int64_t stallNs = int64_t(plrRecordTimes().stallMs) * 1000 * 1000;
    const auto tooLate = [&] {
        if (ends.cutShort && ends.cutShort()) {
            mCutOnExit = true;
            return true;
        }
        return mStopped.load() && nowNs() - mTaken.load() >= stallNs;
    };
    bool late = false;
    const auto write = [&](const std::vector<uint8_t>& pixels, uint32_t bytes) {
        if (late || (late = tooLate())) {
            ++mCut;
            return;
        }
        if (mFd >= 0 && !failed && !sendAll(mFd, pixels.data(), bytes, tooLate, mTaken)) {
            if (errno == ETIMEDOUT) {
                // What ffmpeg has of the frame is the end of its input.
                late = true;
                ++mCut;
                return;
            }
            XLOGW(XLOG_MOD_PLR, "[{}] ffmpeg takes no more frames: {}", "writeFfmpegPipe", strerror(errno));
            failed = true; // the rest are counted, not written
        }
        ++mWrote;
        XLOGD(XLOG_MOD_PLR, "[{}] wrote file, mReceivedFrameCount:{}, mWroteFrameCount:{}", "writeFfmpegPipe",
            mReceived.load(), mWrote.load());
    };
    // While the picture holds, the last frame is written again for each
    // input slot that passes; `padded` counts those writes.
    std::vector<uint8_t> last;
    uint32_t lastBytes = 0;
    uint32_t padded = 0;
    auto lastWriteAt = std::chrono::steady_clock::now();
    for (;;) {
        Item item;
        {
            std::unique_lock lock(mQueueMutex);
            const bool pads = !last.empty();
            if (!mQueueCondition.wait_for(
                    lock, pads ? kHoldPause : std::chrono::hours(24), [&] { return !mQueue.empty(); })) {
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
            item = std::move(mQueue.front());
            mQueue.pop_front();
        }
        if (item.end) {
            // Slots of frames dropped since the last one queued.
            for (uint32_t i = 0; !last.empty() && i < item.repeatCount; ++i)
                write(last, lastBytes);
            break;
        }
        // A picture is written at least once: a new one may come without repeats.
        const uint32_t covered = item.repeatCount > 0 ? std::min(item.repeatCount - 1, padded) : 0;
        padded -= covered;
        for (uint32_t i = covered; i < item.repeatCount; ++i)
            write(item.pixels, item.bytes);
        if (item.repeatCount > covered)
            lastWriteAt = std::chrono::steady_clock::now();
        last.swap(item.pixels); // the older buffer goes back to the pool
        lastBytes = item.bytes;
        std::lock_guard lock(mPoolMutex);
        if (!item.pixels.empty()
            && (mPool.size() < kPoolKept || mReceived.load() >= mWrote.load() + kPoolKept))
            mPool.push_back(std::move(item.pixels));
    }
}

void PlrFrameWriter::finish(const Ends& ends)
{
    XLOGI(XLOG_MOD_PLR, "[{}] out of writting ffmpeg pipe loop. mReceivedFrameCount:{}, mWroteFrameCount:{}",
        "writeFfmpegPipeWorker", mReceived.load(), mWrote.load());
    {
        std::lock_guard lock(mQueueMutex);
        if (mDropped > 0)
            XLOGW(XLOG_MOD_PLR, "[{}] {} frames were dropped while ffmpeg fell behind",
                "writeFfmpegPipeWorker", mDropped);
        if (mCut.load() > 0 && mCutOnExit.load())
            XLOGE(XLOG_MOD_PLR,
                "[{}] the player closed before ffmpeg had taken the last {:.1f} s of the recording: it ends "
                "that much early",
                "writeFfmpegPipeWorker", mCut.load() * kInputPeriod.count());
        else if (mCut.load() > 0)
            XLOGE(XLOG_MOD_PLR,
                "[{}] ffmpeg took no frames for {:.1f} s: the last {:.1f} s of the recording are left out",
                "writeFfmpegPipeWorker", plrRecordTimes().stallMs / 1000.0,
                mCut.load() * kInputPeriod.count());
    }
    if (mFd >= 0) {
        // With its input closed ffmpeg finishes the file and exits.
        XLOGI(XLOG_MOD_PLR, "[{}] begin", "stopFfmpegPipe");
        shutdown(mFd, SHUT_WR);
        close(mFd);
        mFd = -1;
        const int code = reapFfmpeg(mPid, ends);
        XLOGI(XLOG_MOD_PLR, "[{}] end: ffmpeg exit code {}", "stopFfmpegPipe", code);
    }
    {
        std::lock_guard lock(mPoolMutex);
        mPool.clear();
    }
    if (ends.drain)
        ends.drain();
    mDrained = true;
    if (ends.stopped)
        ends.stopped();
    {
        std::lock_guard lock(mEndMutex);
        mEnded = true;
    }
    mEndCondition.notify_all();
}
