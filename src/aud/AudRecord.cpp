#include "aud/AudRecord.h"

#include "utl/UtlDirs.h"
#include "wave/WaveClock.h"
#include "xpl/Xerr.h"
#include "xpl/Xfile.h"
#include "xpl/Xlog.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace {

constexpr int64_t kNsPerMs = 1'000'000;
// Zero bytes written to a direct file at a time.
constexpr size_t kZeroChunk = 64 * 1024;

// The last length bytes written, oldest at the write position once full.
struct Circular {
    std::unique_ptr<uint8_t[]> data;
    int64_t length = 0;
    int64_t writePos = 0;
    int64_t count = 0; // bytes held, at most length
    bool full = false;

    // Writes n bytes (zeros when p is null) as if one at a time: the write
    // position ends n further on, the buffer holds the last of them, and a
    // write that reaches the end marks the buffer full.
    void write(const uint8_t* p, int64_t n)
    {
        if (!data || length <= 0 || n <= 0)
            return;
        const bool wraps = writePos + n >= length;
        const int64_t total = n;
        if (n > length) {
            // Only the last length bytes survive, ending where the write ends.
            if (p)
                p += n - length;
            writePos = (writePos + (n - length)) % length;
            n = length;
        }
        const int64_t first = std::min(n, length - writePos);
        if (p) {
            std::memcpy(data.get() + writePos, p, static_cast<size_t>(first));
            std::memcpy(data.get(), p + first, static_cast<size_t>(n - first));
        } else {
            std::memset(data.get() + writePos, 0, static_cast<size_t>(first));
            std::memset(data.get(), 0, static_cast<size_t>(n - first));
        }
        writePos = (writePos + n) % length;
        if (wraps)
            full = true;
        count = full ? length : std::min(length, count + total);
    }

    void release()
    {
        data.reset();
        length = writePos = count = 0;
        full = false;
    }
};

struct Record {
    std::mutex mutex;
    bool recording = false;
    bool inited = false;
    bool firstWrite = false;
    bool directFile = false;
    std::string name;
    int64_t startNs = 0;
    int64_t lastWriteNs = 0;
    int64_t written = 0; // bytes accounted to the copy: 64 bits, so hours of copy never wrap
    XfileHandle file = XFILE_INVALID_HANDLE;
    Circular buffer;
    // The format of the last playback config.
    int rate = 0;
    int bits = 0;
    int channels = 0;
    int bytesPerSecond = 0;
};

// Never destroyed: the command thread may feed it during static destruction.
Record& rec()
{
    static Record* r = new Record;
    return *r;
}

int64_t nowNs() { return waveClock()->nowNs(); }

std::array<uint8_t, AUD_WAV_HEADER_SIZE> headerFor(const Record& r, int64_t dataSize)
{
    const int64_t cut = std::clamp<int64_t>(dataSize, 0, int64_t { UINT32_MAX } - 36);
    return audWavHeader(static_cast<uint32_t>(r.rate), static_cast<uint16_t>(r.bits),
        static_cast<uint16_t>(r.channels), static_cast<uint32_t>(cut));
}

// Makes a copy's file at path anew (a leftover file of that name goes
// first; a link there is never followed: refused, logged);
// XFILE_INVALID_HANDLE on failure (logged under fn).
XfileHandle createCopyFile(const std::string& path, const char* fn)
{
    XfileHandle f = XFILE_INVALID_HANDLE;
    const int rc = path.empty() ? XERR_NOENT : xfileCreateNewAt(AT_FDCWD, path, true, &f);
    if (rc == 0)
        return f;
    XLOGE(XLOG_MOD_AUD, "Failed to open '{}'. Err = {}", path, rc);
    if (rc == XERR_EXIST)
        XLOGE(XLOG_MOD_AUD, "[{}] '{}' is a link or no file: it is left as it is and not written", fn, path);
    return XFILE_INVALID_HANDLE;
}

// Opens the direct-mode file "<Videos>/<name>-qv-audio.wav" with room for
// its header; XFILE_INVALID_HANDLE on failure (logged).
XfileHandle audOpenRecordFile(const std::string& name)
{
    const std::string videos = utlGetVideosDirUtf8();
    if (!videos.empty() && xfileExists(videos) != 0)
        xfileMkdirs(videos);
    const std::string path = videos.empty() ? std::string() : videos + "/" + name + "-qv-audio.wav";
    XfileHandle f = createCopyFile(path, "audOpenRecordFile");
    if (f == XFILE_INVALID_HANDLE)
        return f;
    int rc;
    const uint8_t zeros[AUD_WAV_HEADER_SIZE] = {};
    if ((rc = xfileWriteAll(&f, zeros, sizeof zeros)) != 0) {
        XLOGE(XLOG_MOD_AUD, "Failed to open '{}'. Err = {}", path, rc);
        xfileClose(&f);
        return XFILE_INVALID_HANDLE;
    }
    return f;
}

void writeFile(Record& r, const uint8_t* data, int64_t n)
{
    if (r.file == XFILE_INVALID_HANDLE || n <= 0)
        return;
    int rc;
    if (data) {
        rc = xfileWriteAll(&r.file, data, n);
    } else {
        static const std::vector<uint8_t> zeros(kZeroChunk);
        rc = 0;
        for (int64_t left = n; left > 0 && rc == 0; left -= static_cast<int64_t>(kZeroChunk))
            rc = xfileWriteAll(&r.file, zeros.data(), std::min<int64_t>(left, kZeroChunk));
    }
    if (rc != 0)
        XLOGE(XLOG_MOD_AUD, "[{}] write to the audio file failed. Err = {}", "writeDirtyBuffersToDevice", rc);
}

// Brings a direct file's header up to date and closes it.
void closeFile(Record& r)
{
    if (r.file == XFILE_INVALID_HANDLE)
        return;
    int64_t size = 0;
    if (xfileGetSize(&r.file, &size) == 0 && size >= static_cast<int64_t>(AUD_WAV_HEADER_SIZE)) {
        const auto header = headerFor(r, size - static_cast<int64_t>(AUD_WAV_HEADER_SIZE));
        int64_t at = 0;
        if (xfileSeek(&r.file, 0, XFILE_SEEK_SET, &at) == 0)
            xfileWriteAll(&r.file, header.data(), static_cast<int64_t>(header.size()));
    }
    xfileClose(&r.file);
    r.file = XFILE_INVALID_HANDLE;
}

void stopLocked(Record& r)
{
    if (r.inited)
        closeFile(r);
    r.inited = false;
    r.recording = false;
    if (!r.directFile)
        r.buffer.release();
}

void appendZeros(Record& r, int64_t n)
{
    if (r.directFile)
        writeFile(r, nullptr, n);
    else
        r.buffer.write(nullptr, n);
}

void appendBytes(Record& r, const uint8_t* p, int64_t n)
{
    if (r.directFile)
        writeFile(r, p, n);
    else
        r.buffer.write(p, n);
}

void putLe16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void putLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

std::array<uint8_t, AUD_WAV_HEADER_SIZE> audWavHeader(
    uint32_t rate, uint16_t bits, uint16_t channels, uint32_t dataSize)
{
    dataSize = std::min<uint32_t>(dataSize, UINT32_MAX - 36);
    const uint16_t blockAlign = static_cast<uint16_t>(channels * (bits / 8));
    std::array<uint8_t, AUD_WAV_HEADER_SIZE> h {};
    std::memcpy(&h[0], "RIFF", 4);
    putLe32(&h[4], dataSize + 36);
    std::memcpy(&h[8], "WAVE", 4);
    std::memcpy(&h[12], "fmt ", 4);
    putLe32(&h[16], 16);
    putLe16(&h[20], 1);
    putLe16(&h[22], channels);
    putLe32(&h[24], rate);
    putLe32(&h[28], static_cast<uint32_t>(uint64_t { rate } * blockAlign));
    putLe16(&h[32], blockAlign);
    putLe16(&h[34], bits);
    std::memcpy(&h[36], "data", 4);
    putLe32(&h[40], dataSize);
    return h;
}

std::string audRecordFileName(const char* name)
{
    return std::string("zq5-") + (name ? name : "") + "-qv-audio.wav";
}

void audRecordStart(int seconds, const char* name)
{
    Record& r = rec();
    std::lock_guard lock(r.mutex);
    if (r.recording)
        stopLocked(r);
    r.startNs = r.lastWriteNs = nowNs();
    r.written = 0;
    r.recording = true;
    r.firstWrite = true;
    r.directFile = seconds <= 0;
    r.name = name ? name : "";
    r.buffer.release();
    if (!r.directFile) {
        int64_t s = seconds;
        if (s > AUD_RECORD_MAX_SECONDS) {
            XLOGW(XLOG_MOD_AUD, "[{}] {} seconds asked, the buffer keeps {}", "audRecordStart", s,
                AUD_RECORD_MAX_SECONDS);
            s = AUD_RECORD_MAX_SECONDS;
        }
        const int64_t length = s * AUD_RECORD_BYTES_PER_SECOND;
        r.buffer.data.reset(new (std::nothrow) uint8_t[static_cast<size_t>(length)]);
        if (r.buffer.data)
            r.buffer.length = length;
        else
            XLOGE(XLOG_MOD_AUD, "[{}] circular buffer malloc fail!", "audRecordStart");
    }
}

void audRecordStop()
{
    Record& r = rec();
    std::lock_guard lock(r.mutex);
    stopLocked(r);
}

void audSaveRecordBuffer(const char* path)
{
    Record& r = rec();
    std::vector<uint8_t> bytes;
    std::array<uint8_t, AUD_WAV_HEADER_SIZE> header;
    {
        std::lock_guard lock(r.mutex);
        if (r.directFile)
            return;
        const Circular& c = r.buffer;
        if (c.count == 0 || !c.data) {
            XLOGE(XLOG_MOD_AUD, "[{}] buffer is empty", "saveCircularBufferToFile");
            return;
        }
        // Oldest byte first: from the write position once full, else from 0.
        const int64_t n = c.full ? c.length : c.writePos;
        const int64_t from = c.full ? c.writePos : 0;
        bytes.resize(static_cast<size_t>(n));
        const int64_t first = std::min(n, c.length - from);
        std::memcpy(bytes.data(), c.data.get() + from, static_cast<size_t>(first));
        std::memcpy(bytes.data() + first, c.data.get(), static_cast<size_t>(n - first));
        header = headerFor(r, n);
    }
    const std::string p = path ? path : "";
    XfileHandle f = createCopyFile(p, "saveCircularBufferToFile");
    if (f == XFILE_INVALID_HANDLE)
        return;
    int rc = xfileWriteAll(&f, header.data(), static_cast<int64_t>(header.size()));
    if (rc == 0)
        rc = xfileWriteAll(&f, bytes.data(), static_cast<int64_t>(bytes.size()));
    xfileClose(&f);
    if (rc != 0) {
        // A cut-off file would pass for a whole one.
        XLOGE(XLOG_MOD_AUD, "[{}] Failed to write '{}'. Err = {}", "saveCircularBufferToFile", p, rc);
        xfileDelete(p);
        return;
    }
    XLOGW(XLOG_MOD_AUD, "saveBufferToFile ok {} \n", p);
}

void audRecordSetFormat(int rate, int bits, int channels, int bytesPerSecond)
{
    Record& r = rec();
    std::lock_guard lock(r.mutex);
    r.rate = rate;
    r.bits = bits;
    r.channels = channels;
    r.bytesPerSecond = bytesPerSecond;
}

void audRecordPlaybackStopped()
{
    Record& r = rec();
    std::lock_guard lock(r.mutex);
    if (r.recording)
        r.firstWrite = true;
}

void audRecordFeed(const uint8_t* period, int periodSize, int filled)
{
    Record& r = rec();
    std::lock_guard lock(r.mutex);
    if (!r.recording)
        return;
    if (!r.inited) {
        r.inited = true;
        XLOGI(XLOG_MOD_AUD, "[{}] recordPlaybackInited", "writeDirtyBuffersToDevice");
        if (r.directFile) {
            r.file = audOpenRecordFile("zq5-" + r.name);
            const auto header = headerFor(r, 0);
            int64_t at = 0;
            if (r.file != XFILE_INVALID_HANDLE && xfileSeek(&r.file, 0, XFILE_SEEK_SET, &at) == 0) {
                xfileWriteAll(&r.file, header.data(), static_cast<int64_t>(header.size()));
                xfileSeek(&r.file, 0, XFILE_SEEK_END, &at);
            }
        }
    }

    // Where the clock says the copy should be, in bytes.
    const int64_t now = nowNs();
    const int64_t expected = (now - r.startNs) / kNsPerMs * r.bytesPerSecond / 1000;
    const int64_t sincePrevious = now - r.lastWriteNs;
    r.lastWriteNs = now;
    int64_t gap;
    if (r.firstWrite) {
        // The periods still waiting in the ring, and this one, follow.
        r.firstWrite = false;
        const int64_t pending = (int64_t { filled } + 1) * periodSize;
        gap = expected <= r.written + pending ? 0 : expected - pending - r.written;
    } else {
        gap = sincePrevious < AUD_RECORD_GAP_THRESHOLD_NS ? 0 : expected - r.written;
    }
    if (gap != 0) {
        r.written += gap;
        XLOGI(XLOG_MOD_AUD, "[{}] set audTruncateFile  len {}", "writeDirtyBuffersToDevice", gap);
        if (gap > 0)
            appendZeros(r, gap);
        XLOGI(XLOG_MOD_AUD, "[{}] set audTruncateFile ok  len {}", "writeDirtyBuffersToDevice", gap);
    }
    if (period && periodSize > 0) {
        appendBytes(r, period, periodSize);
        r.written += periodSize;
    }
}
