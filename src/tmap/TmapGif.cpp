/*
 * Checks, decodes and plays animated GIFs, composing their frames into one RGBA canvas. Loaded
 * bytes first go through tmapGifCheck, which walks the block structure and applies the caps before
 * GIFLIB allocates anything, then through DGifSlurp, which reads them back via tmapGifRead.
 * Playback splits in two: advance and seek only pick a target frame, and currentFrame composes it
 * when needed. Composing carries on from the last composed frame, because a GIF frame may cover
 * only part of the screen and build on what earlier frames left there. The canvas, the saved
 * canvas and the composed frame index therefore have to stay in step.
 */
#include "tmap/TmapGif.h"

#include "xpl/Xerr.h"
#include "xpl/XfileRead.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"
#include "xpl/XlogThin.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// The colour that fills a canvas at frame 0 and a rectangle disposed with
// method 2; shared by every GIF of the process (guarded by g_tmap's lock).
uint8_t gFill[4] = { 0, 0, 0, 0 };

// Label of the graphics control extension. Its 4 data bytes are flags, delay low byte, delay high
// byte and transparent colour index.
constexpr int kGraphicsControl = 0xF9;

// Red lands in the lowest byte, so (1, 2, 3, 255) becomes 0xFF030201, which a little-endian
// machine stores as R, G, B, A.
uint32_t packRgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    return uint32_t { r } | uint32_t { g } << 8 | uint32_t { b } << 16 | uint32_t { a } << 24;
}

// The last graphics control block of exactly 4 bytes of a frame (optionally
// the last with the transparency flag), or null.
const ExtensionBlock* lastControl(const SavedImage& frame, bool transparentOnly = false)
{
    const ExtensionBlock* found = nullptr;
    for (int i = 0; i < frame.ExtensionBlockCount; ++i) {
        const ExtensionBlock& e = frame.ExtensionBlocks[i];
        if (e.Function == kGraphicsControl && e.ByteCount == 4 && (!transparentOnly || (e.Bytes[0] & 1)))
            found = &e;
    }
    return found;
}

// The disposal method sits in bits 2 to 4 of the flags: 0x09 gives 2, with the transparency bit
// also set. A frame without a control block counts as method 0, which leaves the canvas alone.
int disposalOf(const SavedImage& frame)
{
    const ExtensionBlock* e = lastControl(frame);
    return e ? (e->Bytes[0] >> 2) & 7 : 0;
}

bool transparentFlagOf(const SavedImage& frame)
{
    const ExtensionBlock* e = lastControl(frame);
    return e && (e->Bytes[0] & 1);
}

// ---- the block walk --------------------------------------------------------------------

struct GifWalk {
    // The walk keeps at <= size, so size - at cannot wrap. Reads past the end return -1 or false
    // and leave the position unchanged.
    const uint8_t* p;
    size_t size;
    size_t at = 0;
    bool take(size_t n)
    {
        if (size - at < n)
            return false;
        at += n;
        return true;
    }
    int byte() { return at < size ? p[at++] : -1; }
    int u16()
    {
        if (size - at < 2)
            return -1;
        const int v = p[at] | p[at + 1] << 8;
        at += 2;
        return v;
    }
    // Sub-blocks up to their terminator.
    bool subBlocks()
    {
        for (;;) {
            const int n = byte();
            if (n < 0)
                return false;
            if (n == 0)
                return true;
            if (!take(size_t(n)))
                return false;
        }
    }
};

} // namespace

// Returns the reason for refusal, or an empty string when the data passes. Only the structure is
// walked; the LZW data is skipped, so a decoding error can still turn up later in DGifSlurp.
std::string tmapGifCheck(const uint8_t* data, size_t size)
{
    // 13 bytes are the signature plus the logical screen descriptor, so the reads up to the colour
    // table cannot fail and go unchecked.
    if (!data || size < 13 || (std::memcmp(data, "GIF87a", 6) != 0 && std::memcmp(data, "GIF89a", 6) != 0))
        return "not a GIF";
    GifWalk w { data, size, 6 };
    const int sw = w.u16(), sh = w.u16(), packed = w.byte();
    w.take(2);
    if (sw <= 0 || sh <= 0)
        return "logical screen of 0";
    if (int64_t { sw } * sh > TMAP_GIF_MAX_SCREEN_PIXELS)
        return "logical screen " + std::to_string(sw) + "x" + std::to_string(sh) + " over the cap";
    // A colour table has 2^(n+1) entries of 3 bytes, n being the low three bits: n = 7 gives 3 <<
    // 8 = 768 bytes.
    if ((packed & 0x80) && !w.take(size_t(3) << ((packed & 7) + 1)))
        return "truncated colour table";
    int frames = 0;
    int64_t total = 0;
    for (;;) {
        const int block = w.byte();
        if (block == 0x3B)
            break;
        if (block == 0x21) {
            if (w.byte() < 0 || !w.subBlocks())
                return "truncated extension";
        } else if (block == 0x2C) {
            w.take(4); // left, top: frames past the screen are clipped
            const int fw = w.u16(), fh = w.u16(), fp = w.byte();
            if (fp < 0)
                return "truncated frame descriptor";
            if (int64_t { fw } * fh > TMAP_GIF_MAX_FRAME_PIXELS)
                return "frame " + std::to_string(fw) + "x" + std::to_string(fh) + " over the cap";
            // The sum is capped as well as each frame, since the decoder keeps the raster of every
            // frame in memory at once.
            total += int64_t { fw } * fh;
            if (total > TMAP_GIF_MAX_TOTAL_PIXELS)
                return "frames over the pixel cap";
            if (++frames > TMAP_GIF_MAX_FRAMES)
                return "more than " + std::to_string(TMAP_GIF_MAX_FRAMES) + " frames";
            if ((fp & 0x80) && !w.take(size_t(3) << ((fp & 7) + 1)))
                return "truncated colour table";
            // The single byte before the sub-blocks is the LZW minimum code size.
            if (w.byte() < 0 || !w.subBlocks())
                return "truncated frame data";
        } else {
            return block < 0 ? "truncated (no trailer)" : "unknown block";
        }
    }
    if (frames == 0)
        return "no frame";
    return {};
}

// ---- TmapBitmap -------------------------------------------------------------------------

TmapBitmap::~TmapBitmap() = default;

// Keeps an existing buffer. A new one is uninitialised, so it has to be filled before it is read;
// compose does so by starting at frame 0. Running out of memory gives false instead of an
// exception.
bool TmapBitmap::allocate()
{
    if (mPixels)
        return true;
    if (pixelCount() <= 0)
        return false;
    mPixels.reset(new (std::nothrow) uint32_t[size_t(pixelCount())]);
    return mPixels != nullptr;
}

void TmapBitmap::fill(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    if (!valid())
        return;
    // Colours are stored premultiplied by alpha: 255 at alpha 128 becomes 255 * 128 >> 8 = 127.
    // Opaque colours skip the product, since 255 * 255 >> 8 would darken them to 254.
    const uint32_t v = a == 255 ? packRgba(r, g, b, 255)
                                : packRgba(uint8_t(r * a >> 8), uint8_t(g * a >> 8), uint8_t(b * a >> 8), a);
    std::fill_n(mPixels.get(), size_t(pixelCount()), v);
}

void TmapBitmap::swap(TmapBitmap& other)
{
    std::swap(mWidth, other.mWidth);
    std::swap(mHeight, other.mHeight);
    std::swap(mPixels, other.mPixels);
}

// A change of size drops the pixels, so valid() cannot vouch for a buffer of the old dimensions;
// allocate has to follow.
void TmapBitmap::setSize(int32_t width, int32_t height)
{
    if (width != mWidth || height != mHeight)
        mPixels.reset();
    mWidth = width;
    mHeight = height;
}

// ---- TmapGif ------------------------------------------------------------------------------

int tmapGifRead(GifFileType* gif, unsigned char* out, int size)
{
    // GIFLIB's read callback. mReadAt stays within mData, and at the end of the data the count
    // falls to 0, which GIFLIB takes as a failed read.
    auto* self = static_cast<TmapGif*>(gif->UserData);
    if (size <= 0)
        return 0;
    const size_t n = std::min(size_t(size), self->mData.size() - self->mReadAt);
    std::memcpy(out, self->mData.data() + self->mReadAt, n);
    self->mReadAt += n;
    return int(n);
}

TmapGif::~TmapGif()
{
    if (mGif)
        DGifCloseFile(mGif, nullptr);
}

bool TmapGif::init(const std::string& path)
{
    std::string text;
    std::string why;
    const int rc = xfileReadRegular(path, &text, TMAP_GIF_MAX_BYTES, &why);
    if (rc != 0) {
        XLOG_THIN(XLOG_MOD_TMAP, XLOG_LEVEL_E, "{} DGifOpenFileName {} failed: {} (err {})", "init",
            xlogEscape(path), why, rc);
        return false;
    }
    return initFromMemory(reinterpret_cast<const uint8_t*>(text.data()), text.size(), path);
}

// Replaces the loaded GIF. The old one is closed and the playback state reset before the new data
// is checked, so a refusal leaves no GIF loaded. The name is used only for the log.
bool TmapGif::initFromMemory(const uint8_t* data, size_t size, const std::string& name)
{
    if (mGif) {
        DGifCloseFile(mGif, nullptr);
        mGif = nullptr;
    }
    mTotal = -1;
    mPosition = -1;
    mNeedsCompose = true;
    mTargetFrame = -1;
    mComposedFrame = -1;
    std::string why = tmapGifCheck(data, size);
    if (why.empty()) {
        mData.assign(data, data + size);
        mReadAt = 0;
        int error = 0;
        GifFileType* gif = DGifOpen(this, &tmapGifRead, &error);
        if (!gif) {
            why = GifErrorString(error) ? GifErrorString(error) : "cannot open";
        } else if (DGifSlurp(gif) != GIF_OK) {
            // The error has to be read before DGifCloseFile frees the record it is in.
            // GifErrorString returns null for codes it does not know, hence the fallback text.
            why = GifErrorString(gif->Error) ? GifErrorString(gif->Error) : "cannot decode";
            DGifCloseFile(gif, nullptr);
        } else if (gif->ImageCount <= 0 || gif->ImageCount > TMAP_GIF_MAX_FRAMES || gif->SWidth <= 0
            || gif->SHeight <= 0 || int64_t { gif->SWidth } * gif->SHeight > TMAP_GIF_MAX_SCREEN_PIXELS) {
            // The limits are tested again on GIFLIB's own figures, because compose sizes its
            // canvases and indexes frames by those.
            why = "decoded screen or frames over a cap";
            DGifCloseFile(gif, nullptr);
        } else {
            mGif = gif;
        }
        // DGifSlurp has unpacked every frame into SavedImages, so the file's bytes are no longer
        // needed.
        mData.clear();
        mData.shrink_to_fit();
    }
    if (!mGif) {
        XLOG_THIN(
            XLOG_MOD_TMAP, XLOG_LEVEL_E, "{} DGifOpenFileName {} failed: {}", "init", xlogEscape(name), why);
        return false;
    }
    return true;
}

int TmapGif::frameCount() const { return mGif ? mGif->ImageCount : 0; }

// The first graphics control block decides here, whereas disposal and transparency take the last.
// The delay is in hundredths of a second, low byte first: bytes 10 and 0 give 100 ms. Shorter
// delays are raised to TMAP_GIF_MIN_FRAME_MS.
int32_t TmapGif::frameDuration(int frame) const
{
    if (!mGif || frame < 0 || frame >= mGif->ImageCount)
        return 0;
    const SavedImage& f = mGif->SavedImages[frame];
    int32_t ms = 0;
    for (int i = 0; i < f.ExtensionBlockCount; ++i) {
        const ExtensionBlock& e = f.ExtensionBlocks[i];
        if (e.Function == kGraphicsControl) {
            if (e.ByteCount >= 4)
                ms = (e.Bytes[1] + 256 * e.Bytes[2]) * 10;
            break;
        }
    }
    return std::max(ms, TMAP_GIF_MIN_FRAME_MS);
}

int32_t TmapGif::totalDuration()
{
    // A negative mTotal means not computed yet; initFromMemory resets it for each GIF.
    if (mTotal < 0) {
        int64_t total = 0;
        for (int i = 0; i < frameCount(); ++i)
            total += frameDuration(i);
        // At most 1024 frames of 655 350 ms: well inside 32 bits.
        mTotal = int32_t(total);
    }
    return mTotal;
}

bool TmapGif::advance(int32_t elapsedUs)
{
    // The cast to unsigned turns a negative interval into a huge one, so the limit below rejects
    // it along with long pauses: -1 becomes about 4294967 ms. The position then stays where it
    // was.
    const uint32_t ms = uint32_t(double(uint32_t(elapsedUs)) / 1000.0);
    if (ms > 1000)
        return false;
    return seek(uint32_t(mPosition) + ms);
}

// Moves to t milliseconds, wrapped by the total duration, and tells whether another frame has to
// be composed. A frame includes its end time: with three frames of 100 ms, t = 100 is still frame
// 0, 101 is frame 1, 300 is frame 2, and 301 wraps to 1.
bool TmapGif::seek(uint32_t t)
{
    const int32_t total = totalDuration();
    if (total != 0 && t > uint32_t(total))
        t %= uint32_t(total);
    if (int32_t(t) == mPosition)
        return false;
    mPosition = int32_t(t);
    if (!mGif)
        return false;
    int frame = -1;
    int64_t sum = 0;
    for (int i = 0; i < mGif->ImageCount; ++i) {
        sum += frameDuration(i);
        if (sum >= int64_t { t }) {
            frame = i;
            break;
        }
    }
    const bool reached = frame >= 0;
    if (!reached)
        frame = mGif->ImageCount - 1;
    mTargetFrame = frame;
    const bool changed = !reached || frame != mComposedFrame;
    // Kept set until currentFrame composes, so a change is not lost when several seeks happen in
    // between.
    mNeedsCompose = mNeedsCompose || changed;
    return changed;
}

// The returned bitmap is the canvas itself, which later compositions overwrite. On failure the
// result is null and mNeedsCompose stays set, so the next call tries again.
const TmapBitmap* TmapGif::currentFrame()
{
    if (mPosition == -1)
        seek(0);
    if (mNeedsCompose) {
        if (!compose())
            return nullptr;
        mNeedsCompose = false;
    }
    return &mCanvas;
}

bool TmapGif::compose()
{
    if (!mGif || mGif->ImageCount <= 0)
        return false;
    mCanvas.setSize(mGif->SWidth, mGif->SHeight);
    if (mCanvas.width() <= 0 || mCanvas.height() <= 0)
        return false;
    if (mComposedFrame >= 0 && mComposedFrame == mTargetFrame)
        return true;
    int start;
    // Going forward, only the missing frames are applied: from 2 to 5 means 3, 4 and 5. Going
    // back, from 5 to 1, replays 0 and 1, since the canvas cannot be undone.
    if (mComposedFrame >= 0 && mCanvas.valid()) {
        start = mComposedFrame + 1;
        if (start > mTargetFrame)
            start = 0; // the animation wrapped
    } else {
        mSaved.setSize(mGif->SWidth, mGif->SHeight);
        if (!mCanvas.allocate() || !mSaved.allocate())
            return false;
        start = 0;
    }
    const int end = mTargetFrame < 0 ? 0 : std::min(mTargetFrame, mGif->ImageCount - 1);
    uint8_t background[4] = { 0, 0, 0, 0 };
    const ColorMapObject* global = mGif->SColorMap;
    if (global && mGif->SBackGroundColor >= 0 && mGif->SBackGroundColor < global->ColorCount) {
        const GifColorType& c = global->Colors[mGif->SBackGroundColor];
        background[0] = c.Red;
        background[1] = c.Green;
        background[2] = c.Blue;
        background[3] = 255;
    }
    for (int i = start; i <= end; ++i) {
        const SavedImage& frame = mGif->SavedImages[i];
        if (i == 0) {
            if (!transparentFlagOf(frame) && global)
                std::memcpy(gFill, background, 4);
            mCanvas.fill(gFill[0], gFill[1], gFill[2], gFill[3]);
            // The saved canvas starts out equal to the canvas, so a first frame with disposal
            // method 3 has something to be restored to.
            mSaved.fill(gFill[0], gFill[1], gFill[2], gFill[3]);
        } else {
            dispose(i - 1, i);
        }
        const int method = disposalOf(frame);
        // The disposal of such a frame is applied by dispose at the next index, so drawing it on
        // the way to the target would be wasted. The target itself is drawn whatever its method.
        if (i != end && lastControl(frame) && (method == 2 || method == 3))
            continue; // disposed of before it is shown
        draw(i);
    }
    mComposedFrame = end;
    return true;
}

// Prepares the canvas for the current frame by undoing the previous one. Method 2 fills the
// previous rectangle, method 3 brings back the saved canvas.
void TmapGif::dispose(int previous, int current)
{
    const SavedImage& p = mGif->SavedImages[previous];
    const SavedImage& c = mGif->SavedImages[current];
    const int method = disposalOf(p);
    const GifImageDesc& pd = p.ImageDesc;
    const GifImageDesc& cd = c.ImageDesc;
    const bool inside = pd.Left >= cd.Left && pd.Top >= cd.Top
        && int64_t { pd.Left } + pd.Width <= int64_t { cd.Left } + cd.Width
        && int64_t { pd.Top } + pd.Height <= int64_t { cd.Top } + cd.Height;
    // An opaque frame that covers the whole previous rectangle paints over it anyway, so the
    // disposal can be skipped.
    if ((method == 2 || method == 3) && (transparentFlagOf(c) || !inside)) {
        if (method == 2) {
            const uint32_t v = packRgba(gFill[0], gFill[1], gFill[2], gFill[3]);
            // The rectangle is clipped to the canvas, with sums in 64 bits so that they cannot
            // overflow. On a canvas 100 wide, left 90 and width 20 fill columns 90 to 99.
            const int x0 = std::clamp(pd.Left, 0, mCanvas.width());
            const int y0 = std::clamp(pd.Top, 0, mCanvas.height());
            const int x1
                = int(std::clamp(int64_t { pd.Left } + pd.Width, int64_t { 0 }, int64_t { mCanvas.width() }));
            const int y1 = int(
                std::clamp(int64_t { pd.Top } + pd.Height, int64_t { 0 }, int64_t { mCanvas.height() }));
            for (int y = y0; y < y1; ++y)
                std::fill(mCanvas.pixelAt(x0, y), mCanvas.pixelAt(x0, y) + std::max(0, x1 - x0), v);
        } else {
            mCanvas.swap(mSaved);
        }
    }
    // This has to come after the disposal above and before draw: the copy must hold the canvas as
    // it was without the current frame.
    if (disposalOf(c) == 3 && mSaved.valid() && mCanvas.valid())
        std::memcpy(mSaved.pixelAt(0, 0), mCanvas.pixelAt(0, 0), size_t(mCanvas.pixelCount()) * 4);
}

void TmapGif::draw(int index)
{
    const SavedImage& frame = mGif->SavedImages[index];
    const ExtensionBlock* transparent = lastControl(frame, true);
    const int transparentIndex = transparent ? transparent->Bytes[3] : -1;
    // A frame's own colour table takes precedence over the global one.
    const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : mGif->SColorMap;
    if (!map || map->BitsPerPixel < 1 || map->BitsPerPixel > 8 || map->ColorCount != 1 << map->BitsPerPixel)
        return;
    const GifImageDesc& d = frame.ImageDesc;
    if (!frame.RasterBits || d.Width <= 0 || d.Height <= 0 || d.Left < 0 || d.Top < 0)
        return;
    // Rows and columns past the screen are cut off. The source still advances by the full d.Width,
    // because the raster keeps the clipped pixels.
    const int rows = std::min(d.Height, mCanvas.height() - d.Top);
    const int cols = std::min(d.Width, mCanvas.width() - d.Left);
    for (int row = 0; row < rows; ++row) {
        const GifByteType* src = frame.RasterBits + int64_t { row } * d.Width;
        uint32_t* dst = mCanvas.pixelAt(d.Left, d.Top + row);
        for (int col = 0; col < cols; ++col) {
            const int i = src[col];
            // Transparent pixels and indices outside the table leave what earlier frames put on
            // the canvas.
            if (i != transparentIndex && i < map->ColorCount) {
                const GifColorType& c = map->Colors[i];
                dst[col] = packRgba(c.Red, c.Green, c.Blue, 255);
            }
        }
    }
}

void TmapGif::setFillColourForTest(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    gFill[0] = r;
    gFill[1] = g;
    gFill[2] = b;
    gFill[3] = a;
}
