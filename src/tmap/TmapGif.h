#pragma once
// Animated GIF textures: a GIF decoded once by giflib, a play position that
// the replacement pass moves on by the time between its passes, and the
// frame due at that position composed on a canvas of the GIF's logical
// screen, following the GIF disposal methods. Frames last at least 50 ms;
// the animation loops forever.
//
// A GIF comes from shared data: before giflib decodes anything, its block
// structure is walked (screen and frame descriptors, colour tables,
// sub-blocks) and a file over a cap is refused: screen and frame pixels,
// the sum of all frames' pixels in 64 bits, the number of frames.
//
// Used under the lock of g_tmap only (the fill colour is shared by all GIFs).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct GifFileType;

inline constexpr int64_t TMAP_GIF_MAX_BYTES = 32 << 20; // a GIF file
inline constexpr int64_t TMAP_GIF_MAX_SCREEN_PIXELS = 2048 * 2048; // the canvas
inline constexpr int64_t TMAP_GIF_MAX_FRAME_PIXELS = 2048 * 2048; // one frame's rectangle
inline constexpr int64_t TMAP_GIF_MAX_TOTAL_PIXELS = 64ll << 20; // all frames together
inline constexpr int TMAP_GIF_MAX_FRAMES = 1024;
inline constexpr int TMAP_GIF_MIN_FRAME_MS = 50;

// A picture of 32-bit pixels: bytes R, G, B, A in memory, row y at pixel
// y x width.
class TmapBitmap {
public:
    TmapBitmap() = default;
    TmapBitmap(const TmapBitmap&) = delete;
    TmapBitmap& operator=(const TmapBitmap&) = delete;
    virtual ~TmapBitmap();

    // Allocates the buffer when there is none and width x height is not 0
    // (content undefined until filled); false when none could be had.
    bool allocate();
    // Every pixel one colour; an alpha below 255 premultiplies R, G and B.
    void fill(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
    uint32_t* pixelAt(int32_t x, int32_t y) { return mPixels.get() + int64_t { y } * mWidth + x; }
    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(mPixels.get()); }
    int64_t pixelCount() const { return int64_t { mWidth } * mHeight; }
    bool valid() const { return mWidth > 0 && mHeight > 0 && mPixels; }
    void swap(TmapBitmap& other);
    void setSize(int32_t width, int32_t height);
    int32_t width() const { return mWidth; }
    int32_t height() const { return mHeight; }

private:
    int32_t mWidth = 0;
    int32_t mHeight = 0;
    std::unique_ptr<uint32_t[]> mPixels;
};

class TmapGif {
public:
    TmapGif() = default;
    TmapGif(const TmapGif&) = delete;
    TmapGif& operator=(const TmapGif&) = delete;
    ~TmapGif();

    // Reads and decodes the whole file (a regular file, at most
    // TMAP_GIF_MAX_BYTES); false, logged, when it cannot be read or decoded or
    // is over a cap.
    bool init(const std::string& path);
    // The same from bytes in memory.
    bool initFromMemory(const uint8_t* data, size_t size, const std::string& name);

    // Moves the position on by elapsed microseconds; true when another frame
    // becomes due. More than a second does not move it.
    bool advance(int32_t elapsedUs);
    // Moves to a position in milliseconds (past the end: modulo the total).
    bool seek(uint32_t ms);
    // The canvas with the frame due at the position; null when there is none.
    const TmapBitmap* currentFrame();

    int32_t totalDuration();
    int32_t position() const { return mPosition; }
    int32_t targetFrame() const { return mTargetFrame; }
    int32_t frameDuration(int frame) const;
    int frameCount() const;

    // The process-wide fill colour (R, G, B, A), for tests.
    static void setFillColourForTest(uint8_t r, uint8_t g, uint8_t b, uint8_t a);

private:
    bool compose();
    void dispose(int previous, int current);
    void draw(int frame);

    GifFileType* mGif = nullptr;
    std::vector<uint8_t> mData; // the file, read by giflib
    size_t mReadAt = 0;
    int32_t mTotal = -1;
    int32_t mPosition = -1;
    bool mNeedsCompose = true;
    TmapBitmap mCanvas;
    TmapBitmap mSaved;
    int32_t mTargetFrame = -1;
    int32_t mComposedFrame = -1;

    friend int tmapGifRead(GifFileType* gif, unsigned char* out, int size);
};

// Walks the block structure of a GIF without decoding it: "" when every
// descriptor lies within the caps, else why not.
std::string tmapGifCheck(const uint8_t* data, size_t size);
