/*
 * Replaces parts of a game's GL textures with the player's own pictures. The texture hooks record
 * uploads and their CRCs for each tracked GL context, the texture map ties a CRC and a rectangle
 * to an image id, and the sprite map ties that id to a picture. Both maps are loaded when an app
 * is displayed, the texture map first, because the sprite map only fills in images that are
 * already there. tmapOnFrame brings it together: it settles CRCs that were put off, restores the
 * game's pixels after a map change and then uploads the pictures. The shared state is g_tmap,
 * whose lock is taken again by nested calls.
 */
#include "tmap/Tmap.h"

#include "conf/Conf.h"
#include "tmap/TmapGif.h"
#include "utl/UtlDirs.h"
#include "utl/UtlGlTexture.h"
#include "xcs/XcsUser.h"
#include "xpl/Xerr.h"
#include "xpl/XfileRead.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"
#include "xpl/XlogThin.h"

#include <boost/json.hpp>

// Both must be defined before CImg.h is included: they leave out its window support, and with it a
// display library to link, and keep it from printing its errors.
#define cimg_display 0
#define cimg_verbosity 0
#include <CImg.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#include <stb/stb_image.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace fs = std::filesystem;
namespace json = boost::json;

TmapState& g_tmap = *new TmapState; // lives as long as the process (renderer threads may outlive main)

namespace {

// Values as GL defines them. The upload and bind hooks return for a target other than kTexture2D,
// so cube map faces, for example, get no record.
constexpr uint32_t kTexture2D = 0x0DE1, kRgb = 0x1907, kRgba = 0x1908, kUnsignedByte = 0x1401,
                   kTextureWidth = 0x1000, kTextureHeight = 0x1001;
// Asked when an activity is displayed and when a context is created; a context created while it is
// off gets no record, and its later hooks then do nothing.
constexpr const char* kFeatureKey = "kbo.feature.clipwright";
// Levels a texture may have (GL allows at most 32 halvings of a 32-bit size).
constexpr int32_t kMaxLevel = 31;
// Names bound in one frame that are kept; a context that binds more before
// its next pass loses the rest for that frame.
constexpr size_t kMaxBound = 1 << 16;

// Null means the steady clock. It is atomic because it can be set on one thread while a renderer
// thread is reading the time.
std::atomic<int64_t (*)()> gTmapClock { nullptr };

int64_t tmapNowUs()
{
    // The pointer is loaded once into fn, so that the test for null and the call see the same
    // value.
    if (auto fn = gTmapClock.load())
        return fn();
    // A steady clock is needed because tmapOnFrame takes differences; a change of the wall clock
    // would make a GIF jump.
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Paths hold names that come from outside, such as a package or a sprite, so they are escaped
// before they go into a log line.
std::string esc(const fs::path& p) { return xlogEscape(p.string()); }

// The folders, also for an activity report or a share-data request that
// comes before tmapInit (a fast guest's first app precedes the graphics
// start-up): they are the player's shared folder either way.
void settleFolders()
{
    // A folder that is set is kept, which makes repeated calls cheap. tmapInit empties it first to
    // have it looked up again. The callers hold the lock.
    if (!g_tmap.sharedFolder.empty())
        return;
    g_tmap.sharedFolder = fs::path(utlGetSharedFolderDir());
    g_tmap.tmapFolder = g_tmap.sharedFolder / "Tmap";
}

// Names that become one component of a path go through this check first; a name with a separator
// in it could otherwise lead to another folder.
bool plainName(const std::string& name, const char* caller, const char* what)
{
    return utlCheckPlainFileName(XLOG_MOD_TMAP, name, caller, what);
}

// A file below the shared folder that is there: 1; missing: 0; refused or
// not determinable: -1 (logged by the caller when it matters).
int fileThere(const fs::path& path)
{
    if (tmapCheckPath(path) != 0)
        return -1;
    struct stat st;
    // lstat does not follow a link, so the answer is about the entry itself. ENOENT alone counts
    // as missing; a folder that may not be searched (EACCES), for example, gives -1.
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? 0 : -1;
    return 1;
}

// ---- configuration files ----------------------------------------------------------------

struct CfgError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The file as JSON; throws CfgError for a file it cannot take.
std::string readCfg(const fs::path& path)
{
    // The place is checked before the file is opened, and a link gets its own message, so that the
    // log tells a linked file from one that lies elsewhere.
    const int check = tmapCheckPath(path);
    if (check != 0)
        throw CfgError(check == XERR_LOOP ? "reached through a link" : "outside the shared folder");
    std::string text;
    std::string why;
    // The size limit is passed to the read itself, so an oversized file is refused there and not
    // first brought into memory whole. The reader's own reason is preferred to the bare error
    // number.
    const int rc = xfileReadRegular(path.string(), &text, TMAP_MAX_CFG_BYTES, &why);
    if (rc != 0)
        throw CfgError(why.empty() ? "cannot read (err " + std::to_string(rc) + ")" : why);
    return text;
}

// Turns a text into a JSON value or throws CfgError. The size is checked here as well as in
// readCfg, because tmapParseTextureMap and tmapParseSpriteMap can be handed a text that did not
// come from a file.
json::value parseCfg(std::string_view text)
{
    if (text.size() > TMAP_MAX_CFG_BYTES)
        throw CfgError(std::to_string(text.size()) + " bytes, more than the "
            + std::to_string(TMAP_MAX_CFG_BYTES) + " bytes allowed");
    json::parse_options options;
    // Bounds the nesting a text can ask for. The maps need few levels: root, images, image,
    // sources, source.
    options.max_depth = 16;
    boost::system::error_code ec;
    json::value v = xjsonParse(text, ec, options);
    if (ec)
        throw CfgError("not JSON: " + ec.message());
    return v;
}

// Returns a reference into root, or to the static empty array, so root must outlive the result. A
// null root or a missing "images" sets none, which the callers turn into false without an error; a
// wrong type throws.
const json::array& imagesOf(const json::value& root, bool& none)
{
    static const json::array kEmpty;
    none = false;
    if (root.is_null()) {
        none = true;
        return kEmpty;
    }
    if (!root.is_object())
        throw CfgError("the root is not an object");
    const json::value* images = root.as_object().if_contains("images");
    if (!images) {
        none = true;
        return kEmpty;
    }
    if (!images->is_array())
        throw CfgError("\"images\" is not an array");
    return images->as_array();
}

// The result refers into v and lives as long as it does. what goes into the message, for example
// "a source is not an object".
const json::object& objectOf(const json::value& v, const char* what)
{
    if (!v.is_object())
        throw CfgError(std::string(what) + " is not an object");
    return v.as_object();
}

// An absent optional member gives an empty string, but a member of the wrong type throws even when
// it is optional.
std::string stringMember(const json::object& o, const char* key, bool required)
{
    const json::value* v = o.if_contains(key);
    if (!v) {
        if (required)
            throw CfgError(std::string("no \"") + key + "\"");
        return {};
    }
    if (!v->is_string())
        throw CfgError(std::string("\"") + key + "\" is not a string");
    return std::string(v->as_string().c_str()); // up to a zero, as the player's strings are
}

// Only an absent member takes the default; a number or the string "true" throws instead of being
// converted.
bool boolMember(const json::object& o, const char* key, bool dflt)
{
    const json::value* v = o.if_contains(key);
    if (!v)
        return dflt;
    if (!v->is_bool())
        throw CfgError(std::string("\"") + key + "\" is not a bool");
    return v->as_bool();
}

// An absent member is 0, which makes readSource mark a source without w, h, width or height as not
// valid instead of failing the whole map.
int32_t intMember(const json::object& o, const char* key)
{
    const json::value* v = o.if_contains(key);
    if (!v)
        return 0;
    if (v->is_int64() && v->as_int64() >= INT32_MIN && v->as_int64() <= INT32_MAX)
        return int32_t(v->as_int64());
    // Tells a whole number out of range from something that is no whole number: 3000000000 does
    // not fit, while 1.5 or "7" is not an integer.
    if (v->is_int64() || v->is_uint64())
        throw CfgError(std::string("\"") + key + "\" does not fit 32 bits");
    throw CfgError(std::string("\"") + key + "\" is not an integer");
}

// "0x" and hexadecimal digits; anything else is 0. More than 32 bits saturate.
uint32_t crcMember(const json::object& o, const char* key)
{
    // An absent key is read as "-1", which the next test turns into 0. So are "0x", being too
    // short, and "0X1F", whose X is upper case.
    const std::string s = o.contains(key) ? stringMember(o, key, false) : "-1";
    if (s.size() < 3 || s[0] != '0' || s[1] != 'x')
        return 0;
    uint64_t v = 0;
    size_t i = 2;
    // Stops at the first character that is no hexadecimal digit and keeps what came before:
    // "0x1Fzz" gives 1, then 1 * 16 + 15 = 31. With no digit at all i is still 2 and the result is
    // 0.
    for (; i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i])); ++i) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
        // Capping v at each digit keeps v * 16 + 15 far inside 64 bits however long the string is.
        v = std::min<uint64_t>(v * 16 + uint64_t(c <= '9' ? c - '0' : c - 'a' + 10), 0xFFFFFFFFull);
    }
    return i == 2 ? 0 : uint32_t(v);
}

// Builds one source. A rectangle that cannot be used does not throw: the source stays in the list
// with valid unset, and the pass and collectSourceSizes skip it.
std::unique_ptr<TmapSource> readSource(const json::value& v, const std::string& imageId)
{
    const json::object& o = objectOf(v, "a source");
    auto s = std::make_unique<TmapSource>();
    s->textureCrcSW = crcMember(o, "textureCrcSW");
    s->textureCrcHW = crcMember(o, "textureCrcHW");
    s->width = intMember(o, "width");
    s->height = intMember(o, "height");
    s->x = intMember(o, "x");
    s->y = intMember(o, "y");
    s->w = intMember(o, "w");
    s->h = intMember(o, "h");
    // width and height are the size of the whole upload, and x, y, w, h the part to replace inside
    // it. The sums are made in 64 bits, as x + w can overflow 32. With width 32, x 10 and w 30 the
    // sum 40 is over 32, so the source is not valid.
    s->valid = !(s->x < 0 || s->y < 0 || s->w <= 0 || s->h <= 0 || s->width <= 0 || s->height <= 0
        || int64_t { s->x } + s->w > s->width || int64_t { s->y } + s->h > s->height);
    // The rectangle decides how much memory a scaled picture takes in convertImage, so it is
    // capped by itself, whatever the size of the picture file.
    if (s->valid && int64_t { s->w } * s->h > TMAP_MAX_IMAGE_PIXELS) {
        XLOGE(XLOG_MOD_TMAP, "{}: image {}: rectangle {}x{} over the cap, not applied",
            "tmapLoadTextureMapCfg", xlogEscape(imageId), s->w, s->h);
        s->valid = false;
    }
    // pending means the picture still has to be uploaded, so a fresh source is tried at the next
    // pass that finds its texture bound.
    s->pending = true;
    return s;
}

// Reads what the texture map knows of an image. The sprite, isGif and original members are filled
// later by tmapParseSpriteMap; until a sprite is set the pass skips the image.
std::unique_ptr<TmapImage> readImage(const json::value& v)
{
    const json::object& o = objectOf(v, "an image");
    auto image = std::make_unique<TmapImage>();
    image->imageId = stringMember(o, "imageId", true);
    if (const json::value* sources = o.if_contains("sources")) {
        if (!sources->is_array())
            throw CfgError("\"sources\" is not an array");
        // Checked before the first source is read, so that an oversized list costs no allocations.
        if (sources->as_array().size() > TMAP_MAX_SOURCES)
            throw CfgError("more than " + std::to_string(TMAP_MAX_SOURCES) + " sources");
        for (const json::value& s : sources->as_array())
            image->sources.push_back(readSource(s, image->imageId));
    }
    image->flip = boolMember(o, "flip", false);
    return image;
}

// ---- GL helpers (the lock is held; the hook's context is current) -------------------

const GrGlFunctions& gl() { return g_tmap.gl; }

// The format for the pictures' own pixels, 3 or 4 bytes each. Restoring does not use it, since
// saved pixels go back in the format the game used.
uint32_t uploadFormat(int32_t pixelSize) { return pixelSize == 3 ? kRgb : kRgba; }

// Uploads w x h pixels of rows without padding. Rows whose length is not a
// multiple of 4 bytes go one row a call, so that the unpack alignment in
// force never makes the GL read past the data.
void uploadRect(const TmapTexture& t, int32_t level, int32_t x, int32_t y, int32_t w, int32_t h,
    uint32_t format, uint32_t type, const uint8_t* data, int32_t pixelSize)
{
    if (!gl().texSubImage2D || !data || w <= 0 || h <= 0 || pixelSize <= 0)
        return;
    const int64_t row = int64_t { w } * pixelSize;
    // With 4 bytes a pixel each row passes this test. A row of 5 RGB pixels is 15 bytes and would
    // be taken as 16 under an alignment of 4, shifting each following row, so it goes to the loop
    // below.
    if (row % 4 == 0 || h == 1) {
        gl().texSubImage2D(t.target, level, x, y, w, h, format, type, data);
        return;
    }
    for (int32_t r = 0; r < h; ++r)
        gl().texSubImage2D(t.target, level, x, y + r, w, 1, format, type, data + r * row);
}

// Reads the rectangle (x, y, w, h) of a level of the bound texture, the
// level read whole with rows padded to 4 bytes; false when it cannot be.
bool readBack(const TmapTexture& t, int32_t level, int32_t x, int32_t y, int32_t w, int32_t h, TmapSaved& out)
{
    // pixelSize 0 stands for a format or type whose size is not known; no buffer could be sized
    // for it, so such a texture is not read.
    if (t.pixelSize <= 0 || !gl().getTexImage || !gl().getTexLevelParameteriv || w <= 0 || h <= 0 || x < 0
        || y < 0)
        return false;
    int32_t lw = 0, lh = 0;
    gl().getTexLevelParameteriv(t.target, level, kTextureWidth, &lw);
    gl().getTexLevelParameteriv(t.target, level, kTextureHeight, &lh);
    // The level is asked for its real size because getTexImage writes all of it: a buffer sized
    // from the rectangle would be overrun. The sums are 64 bits wide, and a rectangle that does
    // not fit the level is refused.
    if (lw <= 0 || lh <= 0 || int64_t { lw } * lh > TMAP_MAX_SAVED_PIXELS || int64_t { x } + w > lw
        || int64_t { y } + h > lh)
        return false;
    const size_t row = size_t(lw) * size_t(t.pixelSize);
    // Rounds up to a multiple of 4, which is the GL's default pack alignment: a row of 15 bytes
    // becomes (15 + 3) & ~3 = 16, and one of 16 stays 16.
    const size_t stride = (row + 3) & ~size_t(3);
    std::vector<uint8_t> whole(stride * size_t(lh));
    gl().getTexImage(t.target, level, t.format, t.type, whole.data());
    const size_t outRow = size_t(w) * size_t(t.pixelSize);
    out = { level, x, y, w, h, std::vector<uint8_t>(outRow * size_t(h)) };
    // Cuts the rectangle out of the level and drops the padding, so that uploadRect can send the
    // rows back and settleCrc can take their CRC as they are.
    for (int32_t r = 0; r < h; ++r)
        std::memcpy(out.pixels.data() + size_t(r) * outRow,
            whole.data() + size_t(y + r) * stride + size_t(x) * size_t(t.pixelSize), outRow);
    return true;
}

// Keeps the game's content of the base rectangle and of the further levels,
// once, before the first replacement.
void saveOnce(TmapTexture& t)
{
    // A second read would store a replacement as if it were the game's content, so whatever was
    // saved first is kept.
    if (!t.saved.empty())
        return;
    TmapSaved s;
    // The base rectangle comes first; when it cannot be read nothing is saved, and restoreTexture
    // then has nothing to put back. The replacement goes ahead either way.
    if (readBack(t, t.level, t.xOffset, t.yOffset, t.width, t.height, s)) {
        t.saved.push_back(std::move(s));
        for (int32_t level : t.levels) {
            int32_t lw = 0, lh = 0;
            // getTexLevelParameteriv can be called without a test here, as the base could not have
            // been read without it. A further level that cannot be read gives size 0 or fails in
            // readBack, and is left out.
            gl().getTexLevelParameteriv(t.target, level, kTextureWidth, &lw);
            gl().getTexLevelParameteriv(t.target, level, kTextureHeight, &lh);
            TmapSaved ls;
            if (readBack(t, level, 0, 0, lw, lh, ls))
                t.saved.push_back(std::move(ls));
        }
    }
    // What was read is the content now in the texture, so no restore is owed to it.
    t.restore = false;
}

// Asks the renderer instead of keeping the binding here. Without that function the result is 0,
// GL's default texture.
uint32_t boundTexture(const TmapContext& c)
{
    const GrApi* api = g_tmap.api;
    int32_t out = 0;
    if (api && api->grGetBoundTexture2D)
        api->grGetBoundTexture2D(c.handle, &out);
    return static_cast<uint32_t>(out);
}

// Binds texture name for the duration of a step, and the game's binding again after.
class BindFor {
public:
    // The old binding is read in the initializer list, before the bind in the body; the other way
    // round the destructor would bind name again and the game would go on drawing with the wrong
    // texture.
    BindFor(const TmapContext& c, const TmapTexture& t, uint32_t name)
        : mTarget(t.target)
        , mBefore(boundTexture(c))
    {
        if (gl().bindTexture)
            gl().bindTexture(mTarget, name);
    }
    ~BindFor()
    {
        if (gl().bindTexture)
            gl().bindTexture(mTarget, mBefore);
    }
    // A copy would put the old binding back twice, the first time while the step is still using
    // its texture.
    BindFor(const BindFor&) = delete;
    BindFor& operator=(const BindFor&) = delete;

private:
    uint32_t mTarget;
    uint32_t mBefore;
};

// ---- image conversion ---------------------------------------------------------------

// Interleaved pixels of iw x ih x channels scaled (linear) to w x h, mirrored
// when flip is set and given outChannels (3 or 4: alpha dropped, or added at
// 255); false for a channel change it cannot make.
bool convertImage(const uint8_t* data, int iw, int ih, int channels, int w, int h, int outChannels, bool flip,
    std::vector<uint8_t>& out)
{
    if (!(channels == outChannels || (channels == 3 && outChannels == 4)
            || (channels == 4 && outChannels == 3)))
        return false;
    // In floats, rounded at the end: linear interpolation of equal
    // neighbours keeps their value.
    cimg_library::CImg<float> img(data, unsigned(channels), unsigned(iw), unsigned(ih), 1);
    img.permute_axes("yzcx"); // interleaved to planar
    // The 3 at the end selects linear interpolation. An image of the right size skips this step
    // and keeps its exact values.
    if (iw != w || ih != h)
        img.resize(w, h, 1, channels, 3);
    if (flip)
        img.mirror('y');
    if (channels == 3 && outChannels == 4) {
        // Mode 0 adds the fourth channel without interpolating the other three; its filling is
        // then overwritten with 255, which is opaque.
        img.resize(w, h, 1, 4, 0);
        img.get_shared_channel(3).fill(255);
    } else if (channels == 4 && outChannels == 3) {
        img.channels(0, 2);
    }
    img.permute_axes("cxyz"); // back to interleaved
    out.resize(size_t(w) * size_t(h) * size_t(outChannels));
    const float* p = img.data();
    // Rounds to the nearest value and clamps before narrowing, since a value outside 0 to 255
    // would wrap around in a byte.
    for (uint8_t& b : out)
        b = uint8_t(std::clamp(std::lround(*p++), 0L, 255L));
    return true;
}

// Lets unique_ptr release decoded pixels with stb's own function, so the early returns in
// loadBitmap leak nothing.
struct StbFree {
    void operator()(uint8_t* p) const { stbi_image_free(p); }
};

// ---- the pass's steps ----------------------------------------------------------------

void restoreTexture(uint32_t name, TmapTexture& t, TmapContext& c)
{
    // Without the flag or without saved pixels there is nothing to do. The flag is dropped before
    // the upload, so one map change leads to one restore; the saved pixels stay for the next
    // change.
    if (!t.restore || t.saved.empty())
        return;
    t.restore = false;
    BindFor bind(c, t, name);
    for (const TmapSaved& s : t.saved)
        uploadRect(t, s.level, s.x, s.y, s.w, s.h, t.format, t.type, s.pixels.data(), t.pixelSize);
}

// Writes the picture into the further levels of the bound texture. Each level is scaled from the
// full picture, not from the level before, so rounding does not add up. The caller keeps the
// texture bound and has already flipped the picture.
void loadMipmap(const TmapTexture& t, const TmapSource& src, const uint8_t* image, int iw, int ih,
    int channels, uint32_t format, uint32_t type)
{
    for (int32_t level : t.levels) {
        // The scale between the base and this level: from level 0 to level 2 it is 2^-2 = 0.25. A
        // rectangle at x 10 with w 30 then lands at 2 with a width of 7, both cut off.
        const double s = std::ldexp(1.0, t.level - level);
        const auto X = int32_t(std::trunc((int64_t { t.xOffset } + src.x) * s));
        const auto Y = int32_t(std::trunc((int64_t { t.yOffset } + src.y) * s));
        const double fw = std::trunc(src.w * s), fh = std::trunc(src.h * s);
        // A rectangle 3 wide is 0.75 wide at a quarter of the size, so it is cut to 0 and that
        // level keeps the game's content.
        if (fw <= 0 || fh <= 0)
            continue;
        // Compared in doubles, before the narrowing to 32 bits. When the base is not level 0 a
        // lower level has a scale above 1, and the result can be far larger than the source's
        // rectangle.
        if (fw * fh > double(TMAP_MAX_IMAGE_PIXELS))
            continue; // a level above the base one this large is not written
        const auto W = int32_t(fw), H = int32_t(fh);
        XLOGI(XLOG_MOD_TMAP, "{}: level:{}, crc:{}, w:{}, h:{}", "tmapLoadMipmap", level, t.crc, W, H);
        std::vector<uint8_t> converted;
        if (!convertImage(image, iw, ih, channels, W, H, t.pixelSize, false, converted)) {
            XLOGE(XLOG_MOD_TMAP, "[{}] error: channels = {} tmapTex->pixelSize = {}", "tmapLoadMipmap",
                channels, t.pixelSize);
            continue;
        }
        uploadRect(t, level, X, Y, W, H, format, type, converted.data(), t.pixelSize);
    }
}

// Reads, checks and decodes a still picture, then uploads it to the base rectangle and the further
// levels. When it returns false before the upload the source stays pending, so the file is tried
// again at later passes; that is why its errors go through the thinned log.
bool loadBitmap(
    TmapContext& c, TmapTexture& t, TmapImage& image, TmapSource& src, uint32_t name, const std::string& path)
{
    std::string text;
    std::string why;
    int rc = xfileReadRegular(path, &text, TMAP_MAX_IMAGE_BYTES, &why);
    const auto* bytes = reinterpret_cast<const stbi_uc*>(text.data());
    int iw = 0, ih = 0, channels = 0;
    // Only the header is read here, so the picture's size can be held against the cap before the
    // decoder allocates for it.
    if (rc == 0 && !stbi_info_from_memory(bytes, int(text.size()), &iw, &ih, &channels)) {
        rc = XERR_INVAL;
        why = stbi_failure_reason() ? stbi_failure_reason() : "not an image";
    } else if (rc == 0 && (iw <= 0 || ih <= 0 || int64_t { iw } * ih > TMAP_MAX_IMAGE_PIXELS)) {
        rc = XERR_FBIG;
        why = "size " + std::to_string(iw) + "x" + std::to_string(ih) + " over the cap";
    }
    if (rc == 0 && channels != 3 && channels != 4) {
        XLOG_THIN(XLOG_MOD_TMAP, XLOG_LEVEL_E, "[{}] channels != 3 && channels != 4 [{}]", "tmapLoadBitmap",
            xlogEscape(path));
        return false;
    }
    std::unique_ptr<uint8_t, StbFree> decoded;
    if (rc == 0) {
        // The flip is a setting of the thread, not an argument of the decoder, so it is set right
        // before the call and taken back right after.
        stbi_set_flip_vertically_on_load_thread(image.flip ? 1 : 0);
        int dw = 0, dh = 0, dc = 0;
        decoded.reset(stbi_load_from_memory(bytes, int(text.size()), &dw, &dh, &dc, 0));
        stbi_set_flip_vertically_on_load_thread(0);
        // The decoded size must be the one checked from the header, because the sizes used below
        // are those of the header.
        if (!decoded || dw != iw || dh != ih || dc != channels) {
            rc = XERR_INVAL;
            why = stbi_failure_reason() ? stbi_failure_reason() : "cannot decode";
        }
    }
    if (rc != 0) {
        XLOG_THIN(XLOG_MOD_TMAP, XLOG_LEVEL_E, "[{}] stbi_load [{}] failed: {}", "tmapLoadBitmap",
            xlogEscape(path), why);
        return false;
    }
    text.clear();
    {
        // This block bounds the binding: the game's texture is bound again when it ends. saveOnce
        // comes first inside it, as after an upload the game's pixels are gone.
        BindFor bind(c, t, name);
        saveOnce(t);
        const int32_t x = t.xOffset + src.x, y = t.yOffset + src.y;
        const uint32_t format = uploadFormat(t.pixelSize);
        // A picture that fits exactly goes up as decoded; otherwise it is scaled, or its alpha
        // dropped or added, to suit the rectangle and the texture's pixel size.
        if (iw == src.w && ih == src.h && channels == t.pixelSize) {
            uploadRect(t, t.level, x, y, src.w, src.h, format, kUnsignedByte, decoded.get(), t.pixelSize);
        } else {
            std::vector<uint8_t> converted;
            if (convertImage(decoded.get(), iw, ih, channels, src.w, src.h, t.pixelSize, false, converted))
                uploadRect(
                    t, t.level, x, y, src.w, src.h, format, kUnsignedByte, converted.data(), t.pixelSize);
            else
                XLOG_THIN(XLOG_MOD_TMAP, XLOG_LEVEL_E, "[{}] error: channels = {} tmapTex->pixelSize = {}",
                    "tmapLoadBitmap", channels, t.pixelSize);
        }
        loadMipmap(t, src, decoded.get(), iw, ih, channels, format, kUnsignedByte);
    }
    // Cleared also when the conversion was refused, since the same picture and texture would be
    // refused at each pass. tmapRearmSources sets it again when the texture is replaced or
    // deleted.
    src.pending = false;
    return true;
}

// Shows the current frame of an animated picture. Unlike loadBitmap it leaves pending set, so that
// later passes come back for the next frame, and it writes the base rectangle only, not the
// further levels.
bool loadGif(
    TmapContext& c, TmapTexture& t, TmapImage& image, TmapSource& src, uint32_t name, const std::string& path)
{
    // State 0 means the file has not been opened yet. It stays 0 when init fails, so the file is
    // tried again at the next pass; after success the file is not opened again until a sprite map
    // load resets the state.
    if (image.gifState == 0) {
        if (!image.gif)
            image.gif = std::make_unique<TmapGif>();
        if (!image.gif->init(path))
            return false;
        image.gifState = 1;
    }
    // elapsedUs is the time measured at the end of the previous pass. When advance reports nothing
    // to show, the upload is skipped and the texture keeps the last frame.
    if (!image.gif->advance(c.elapsedUs))
        return true;
    const TmapBitmap* frame = image.gif->currentFrame();
    if (!frame || !frame->valid())
        return true;
    BindFor bind(c, t, name);
    saveOnce(t);
    const int32_t x = t.xOffset + src.x, y = t.yOffset + src.y;
    // Only a frame that needs no scaling, flip or channel change can go up directly; frames have 4
    // channels, so a texture of 3 bytes a pixel takes the path below.
    if (frame->width() == src.w && frame->height() == src.h && t.pixelSize == 4 && !image.flip) {
        uploadRect(t, t.level, x, y, src.w, src.h, kRgba, kUnsignedByte, frame->bytes(), 4);
        return true;
    }
    const int32_t outChannels = t.pixelSize == 3 ? 3 : 4;
    std::vector<uint8_t> converted;
    if (convertImage(frame->bytes(), frame->width(), frame->height(), 4, src.w, src.h, outChannels,
            image.flip, converted))
        uploadRect(t, t.level, x, y, src.w, src.h, uploadFormat(outChannels), kUnsignedByte, converted.data(),
            outChannels);
    return true;
}

// Null for a context that is not tracked, which is how the hooks leave other apps alone. The
// pointer holds only while the lock does, so a hook that let go of the lock asks again.
TmapContext* contextOf(void* handle)
{
    auto it = g_tmap.contexts.find(handle);
    return it == g_tmap.contexts.end() ? nullptr : it->second.get();
}

// A size of 0 is accepted, since the GL allows it; the CRC functions deal with it. The bound on
// level also bounds how many entries a record's level set can get.
bool validUpload(int32_t level, int32_t width, int32_t height)
{
    return level >= 0 && level <= kMaxLevel && width >= 0 && height >= 0;
}

// Whether a source of the loaded map has this texture size (the lock is held).
bool sizeWanted(int32_t width, int32_t height)
{
    // Relies on sourceSizes being sorted, which collectSourceSizes sees to.
    return std::binary_search(g_tmap.sourceSizes.begin(), g_tmap.sourceSizes.end(), std::pair(width, height));
}

// Whether the CRC of an upload may be put off and worked out later from the
// texture: bytes that a read-back returns as they were uploaded (one byte a
// channel) in rows without padding, so that the CRC of the read-back rows is
// the upload's. Other uploads are always counted at once.
bool mayPutOff(uint32_t format, uint32_t type, int32_t width)
{
    const int32_t pixelSize = utlGlPixelSize(format, type);
    // An RGBA row is a multiple of 4 bytes at each width. An RGB row of 5 pixels has 15 bytes and
    // would be padded in memory, so its CRC is counted from the upload itself.
    return type == kUnsignedByte && pixelSize > 0 && int64_t { width } * pixelSize % 4 == 0;
}

// Whether an upload's pixels are counted now (a CRC) rather than put off.
bool crcNeeded(uint32_t format, uint32_t type, int32_t width, int32_t height)
{
    // Reads sourceSizes, so the lock must be held, and the answer can change once it is released;
    // the hooks therefore ask a second time.
    return !mayPutOff(format, type, width) || sizeWanted(width, height);
}

// Works out the CRC that was put off for a texture of a size that a source
// now has, from the texture's content (a read-back of the rectangle that
// defined it). Once: a texture that cannot be read, or whose content changed
// since, keeps no CRC until the game uploads it again.
void settleCrc(TmapContext& c, uint32_t name, TmapTexture& t)
{
    if (!t.crcPutOff || !sizeWanted(t.width, t.height))
        return;
    // Cleared before the attempt, so that a texture that cannot be read is not read back again at
    // each pass.
    t.crcPutOff = false;
    if (t.changedSince)
        return;
    TmapSaved rect;
    {
        // The block ends the binding before the CRC is counted. At this point the texture must
        // still hold the game's own pixels, which is why the pass settles CRCs before it uploads
        // pictures.
        BindFor bind(c, t, name);
        if (!readBack(t, t.level, t.xOffset, t.yOffset, t.width, t.height, rect))
            return;
    }
    t.crc = utlCrc32(rect.pixels.data(), rect.pixels.size());
    XLOGD(XLOG_MOD_TMAP, "{}: texture {} {}x{} crc {:#x}", __func__, name, t.width, t.height, t.crc);
}

} // namespace

// Defined here, where TmapGif.h is included: destroying a GIF player held by a smart pointer needs
// its complete type.
TmapImage::TmapImage() = default;
TmapImage::~TmapImage() = default;

// ---- entry points -------------------------------------------------------------------

void tmapInit(void** table, const GrApi* api)
{
    {
        // The folder is emptied first, so that settleFolders looks it up anew even if an earlier
        // report had already set it.
        std::lock_guard lock(g_tmap.lock);
        g_tmap.sharedFolder.clear();
        settleFolders();
        g_tmap.api = api;
    }
    // Each slot gets a function that does nothing before the known ones are filled in, so the
    // renderer can call an entry that has no handler here.
    for (int i = 0; i < TMAP_HOOK_COUNT; ++i)
        table[i] = reinterpret_cast<void*>(&tmapOnNoop);
    table[GR_TMAP_SET_GL_FUNCTIONS] = reinterpret_cast<void*>(&tmapOnSetGlFunctions);
    table[GR_TMAP_CREATE_CONTEXT] = reinterpret_cast<void*>(&tmapOnEglCreateContext);
    table[GR_TMAP_TEX_IMAGE_2D] = reinterpret_cast<void*>(&tmapOnTexImage2D);
    table[GR_TMAP_TEX_STORAGE_2D] = reinterpret_cast<void*>(&tmapOnTexStorage2D);
    table[GR_TMAP_TEX_SUB_IMAGE_2D] = reinterpret_cast<void*>(&tmapOnTexSubImage2D);
    table[GR_TMAP_BIND_TEXTURE] = reinterpret_cast<void*>(&tmapOnBindTexture);
    table[GR_TMAP_DELETE_TEXTURE] = reinterpret_cast<void*>(&tmapOnDeleteTexture);
    table[GR_TMAP_FRAME] = reinterpret_cast<void*>(&tmapOnFrame);
    table[GR_TMAP_CONTEXT_DESTROYED] = reinterpret_cast<void*>(&tmapOnContextDestroyed);
    XLOGD(XLOG_MOD_TMAP, "{}: folder {}", __func__, esc(g_tmap.tmapFolder));
}

// Loads both maps for the app now in front. Nothing is read again for the package already set
// unless force asks for it, and a failed load also counts, as the package is noted before the load
// starts.
void tmapOnActivityDisplayed(const std::string& package, bool force)
{
    if (!confGetBool(kFeatureKey))
        return;
    XLOGI(XLOG_MOD_TMAP, "[{}] package:{}, force:{}", __func__, xlogEscape(package), force);
    // The load functions called below take this lock again, so it has to stay a recursive one.
    std::lock_guard lock(g_tmap.lock);
    settleFolders();
    if (package != g_tmap.package || force) {
        g_tmap.package = package;
        // The sprite map is tried only when the texture map loaded, as it has no images to fill in
        // otherwise.
        if (tmapLoadTextureMapCfg(package))
            tmapLoadSpriteMapCfg(package);
    }
}

// Notes whose sprite map is to be used; an empty share id means the player's own. The new values
// take effect at the next load, except when a share is withdrawn with "0", which reloads at once.
void tmapOnGetShareData(const std::string& shareId, const std::string& package)
{
    XLOGI(XLOG_MOD_TMAP, "[{}] csid:{}, pkg:{}", __func__, xlogEscapeCut(shareId), xlogEscapeCut(package));
    if ((!shareId.empty() && !plainName(shareId, __func__, "share id"))
        || !plainName(package, __func__, "package"))
        return;
    std::lock_guard lock(g_tmap.lock);
    settleFolders();
    // Compared with the old id before that is overwritten, so a repeated "0" does not reload the
    // maps again.
    const bool withdraw = shareId == "0" && g_tmap.csid != "0";
    g_tmap.csid = shareId;
    g_tmap.sharePackage = package;
    // Comes after both fields are stored, because the reload reads them in
    // tmapFindSpriteMapCfgPath.
    if (withdraw)
        tmapOnActivityDisplayed(package, true);
}

// ---- configuration ------------------------------------------------------------------

int tmapCheckPath(const fs::path& path)
{
    // 0 means the path may be used; other values are errors, XERR_LOOP among them for a path
    // through a link. The shared folder must have been set before.
    return xfileCheckBelow(g_tmap.sharedFolder.string(), path.string());
}

namespace {

// The sizes of the valid sources of the loaded images.
void collectSourceSizes()
{
    auto& sizes = g_tmap.sourceSizes;
    sizes.clear();
    for (const auto& image : g_tmap.images)
        for (const auto& source : image->sources)
            if (source->valid)
                sizes.emplace_back(source->width, source->height);
    // Sorted for the binary search in sizeWanted. Sources of the same size leave one entry:
    // (64,64), (32,32), (64,64) becomes (32,32), (64,64).
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
}

} // namespace

// Replaces the loaded map. The old images go before the new name is even checked, so a refused or
// missing file leaves no images instead of those of the previous app.
bool tmapLoadTextureMapCfg(const std::string& package)
{
    std::lock_guard lock(g_tmap.lock);
    // However the load ends, the sizes are those of the images it leaves.
    struct Sizes {
        // Runs at each return below. As it is declared after the lock it is destroyed first, so
        // the sizes are still collected under the lock.
        ~Sizes() { collectSourceSizes(); }
    } sizes;
    tmapMarkForRestore();
    g_tmap.images.clear();
    if (!plainName(package, __func__, "package"))
        return false;
    const fs::path path = g_tmap.tmapFolder / "UserFiles" / package / "texturemap.cfg";
    if (fileThere(path) != 1) {
        XLOGE(XLOG_MOD_TMAP, "{}: texturemap cfg file {} not exist", __func__, esc(path));
        return false;
    }
    std::string text;
    try {
        text = readCfg(path);
    } catch (const std::exception& e) {
        XLOGE(XLOG_MOD_TMAP, "{} : failed to parse json cfg: package {}, error {}", __func__,
            xlogEscape(package), xlogEscape(e.what()));
        return false;
    }
    return tmapParseTextureMap(package, text);
}

// Fills the image list from a text. The images read before an error stay in the list, but the
// false result keeps tmapOnActivityDisplayed from loading a sprite map, and images without a
// sprite are skipped by the pass.
bool tmapParseTextureMap(const std::string& package, std::string_view text)
{
    std::lock_guard lock(g_tmap.lock);
    tmapMarkForRestore();
    g_tmap.images.clear();
    try {
        // Must stay alive through the loop, as images refers into it.
        const json::value root = parseCfg(text);
        bool none = false;
        const json::array& images = imagesOf(root, none);
        if (none)
            return false;
        for (const json::value& v : images) {
            if (g_tmap.images.size() >= TMAP_MAX_IMAGES)
                throw CfgError("more than " + std::to_string(TMAP_MAX_IMAGES) + " images");
            g_tmap.images.push_back(readImage(v));
        }
        return true;
    } catch (const std::exception& e) {
        XLOGE(XLOG_MOD_TMAP, "{} : failed to parse json cfg: package {}, error {}", "tmapLoadTextureMapCfg",
            xlogEscape(package), xlogEscape(e.what()));
        return false;
    }
}

bool tmapFindSpriteMapCfgPath(const std::string& package, fs::path& out)
{
    std::lock_guard lock(g_tmap.lock);
    if (!plainName(package, __func__, "package"))
        return false;
    // For the package that a share names, the share's file is the only one looked for: when it is
    // missing the result is false, without falling back to the player's own.
    if (!g_tmap.csid.empty() && package == g_tmap.sharePackage) {
        if (!plainName(g_tmap.csid, __func__, "share id"))
            return false;
        fs::path path = g_tmap.sharedFolder / "Share" / g_tmap.csid / "Tmap" / package / "spritemap.cfg";
        XLOGI(XLOG_MOD_TMAP, "{}: share spritemapCfgFile = {}", __func__, esc(path));
        if (fileThere(path) != 1)
            return false;
        out = std::move(path);
        return true;
    }
    // Checked like the other names, since it becomes a folder in the path. out is written only on
    // success.
    const std::string hash = xcsUserGetHash();
    if (!plainName(hash, __func__, "user hash"))
        return false;
    fs::path path = g_tmap.sharedFolder / "CsUsers" / hash / "Tmap" / package / "spritemap.cfg";
    XLOGI(XLOG_MOD_TMAP, "{}: cs user spritemapCfgFile = {}", __func__, esc(path));
    if (fileThere(path) == 1) {
        out = std::move(path);
        return true;
    }
    XLOGE(XLOG_MOD_TMAP, "{}: spritemap cfg file not exist: g_tmap.csid = {}, xcsUserGetHash = {}", __func__,
        xlogEscape(g_tmap.csid), hash);
    return false;
}

bool tmapLoadSpriteMapCfg(const std::string& package)
{
    std::lock_guard lock(g_tmap.lock);
    fs::path path;
    if (!tmapFindSpriteMapCfgPath(package, path))
        return false;
    std::string text;
    try {
        text = readCfg(path);
    } catch (const std::exception& e) {
        XLOGE(XLOG_MOD_TMAP, "{} : failed to parse json cfg: package {}, error {}", __func__,
            xlogEscape(package), xlogEscape(e.what()));
        return false;
    }
    return tmapParseSpriteMap(package, text);
}

// Applies the elements to the images of the texture map by their id; several images may share one.
// An id without an image has no effect, and an image that is not named keeps its settings. After
// an error the elements already applied stay.
bool tmapParseSpriteMap(const std::string& package, std::string_view text)
{
    std::lock_guard lock(g_tmap.lock);
    try {
        const json::value root = parseCfg(text);
        bool none = false;
        const json::array& elements = imagesOf(root, none);
        if (none)
            return false;
        for (const json::value& v : elements) {
            const json::object& o = objectOf(v, "an image");
            const std::string imageId = stringMember(o, "imageId", true);
            const std::string sprite = stringMember(o, "sprite", true);
            const bool original = boolMember(o, "original", false);
            const bool isGif = boolMember(o, "isGif", false);
            // The sprite becomes a folder name in tmapOnFrame, so one that is not plain leaves the
            // image as it was. An empty one is accepted and switches the replacement off.
            const bool usable = sprite.empty() || plainName(sprite, __func__, "sprite");
            for (auto& image : g_tmap.images) {
                // Done for each image, matching or not, so that GIFs open their file anew and
                // start from the first frame after a load.
                image->gif.reset();
                image->gifState = 0;
                if (usable && image->imageId == imageId) {
                    image->isGif = isGif;
                    image->original = original;
                    image->sprite = sprite;
                }
            }
        }
        return true;
    } catch (const std::exception& e) {
        XLOGE(XLOG_MOD_TMAP, "{} : failed to parse json cfg: package {}, error {}", "tmapLoadSpriteMapCfg",
            xlogEscape(package), xlogEscape(e.what()));
        return false;
    }
}

// Makes sources pending again when the texture that held their picture is redefined or deleted: if
// the game uploads the same content later, the picture has to be drawn into it once more.
void tmapRearmSources(uint32_t crc)
{
    // 0 stands for a CRC that is not known, and must not wake sources that merely have none set.
    if (crc == 0)
        return;
    std::lock_guard lock(g_tmap.lock);
    for (auto& image : g_tmap.images) {
        if (image->sources.empty() || image->sprite.empty())
            continue;
        for (auto& s : image->sources)
            if (s->valid && !s->pending && s->textureCrcSW == crc)
                s->pending = true;
    }
}

// Only sets flags, as the GL calls need each texture's own context to be current. tmapOnFrame does
// the work when a pass of that context finds the texture bound.
void tmapMarkForRestore()
{
    std::lock_guard lock(g_tmap.lock);
    for (auto& [handle, c] : g_tmap.contexts)
        for (auto& [name, t] : c->textures)
            if (!t->saved.empty())
                t->restore = true;
}

// 0 for a format and type it does not know; the record is still kept, but readBack and uploadRect
// then refuse the texture.
int32_t tmapComputePixelSize(uint32_t format, uint32_t type)
{
    const int32_t size = utlGlPixelSize(format, type);
    if (size == 0) // a game may upload such textures at every frame
        XLOG_THIN(XLOG_MOD_TMAP, XLOG_LEVEL_E, "{}: unknown format/type {:#x} {:#x}", __func__, format, type);
    return size;
}

uint32_t tmapComputeCrc(uint32_t format, uint32_t type, int32_t width, int32_t height, const void* pixels)
{
    // An upload without pixels only reserves storage, so there is nothing to count; 0 then means
    // that no CRC is known.
    if (!pixels || width <= 0 || height <= 0)
        return 0;
    const uint32_t crc = utlGlUploadCrc(pixels, width, height, format, type);
    XLOGD(XLOG_MOD_TMAP, "{}: {}x{} format {:#x} type {:#x} crc {:#x}", __func__, width, height, format, type,
        crc);
    return crc;
}

// ---- hooks --------------------------------------------------------------------------

void tmapOnSetGlFunctions(const GrGlFunctions* functions)
{
    // The table is copied, so the caller's need not stay alive; a null one leaves the functions
    // set before.
    if (functions)
        g_tmap.gl = *functions;
}

void tmapOnNoop() { }

// Starts tracking a context only if its app has a folder with a texture map place in it. Other
// contexts get no entry, and their later hooks end at contextOf.
void tmapOnEglCreateContext(void* context)
{
    std::lock_guard lock(g_tmap.lock);
    if (g_tmap.contexts.count(context)) {
        XLOGE(XLOG_MOD_TMAP, ":::::::::: Creating same GL context again {}", context);
        return;
    }
    std::string package;
    const GrApi* api = g_tmap.api;
    // At most 255 bytes are taken, so the length stays bounded even without a terminating zero.
    if (context && api && api->grGetContextPackage)
        if (const char* p = api->grGetContextPackage(context))
            package = std::string(p, strnlen(p, 255));
    if (package.empty() || !utlIsPlainFileName(package) || !confGetBool(kFeatureKey))
        return;
    const fs::path folder = g_tmap.tmapFolder / "UserFiles" / package;
    struct stat st;
    // lstat reports a link as a link and not as the folder behind it, so a linked folder is not
    // accepted.
    if (tmapCheckPath(folder) != 0 || lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    auto c = std::make_unique<TmapContext>();
    c->handle = context;
    // Set to now, so that the first pass measures from the context's creation and not from zero.
    c->lastPassUs = tmapNowUs();
    g_tmap.contexts[context] = std::move(c);
    XLOGI(XLOG_MOD_TMAP, "{}: context {} of {}", __func__, context, xlogEscape(package));
}

// Records a whole upload in three steps: look under the lock, count the CRC without it, then store
// under it. The first level seen for a texture becomes its base; others are just noted as further
// levels.
void tmapOnTexImage2D(void* context, uint32_t target, int32_t level, int32_t, int32_t width, int32_t height,
    int32_t, uint32_t format, uint32_t type, const void* pixels)
{
    bool needed = false;
    {
        std::lock_guard lock(g_tmap.lock);
        TmapContext* c = contextOf(context);
        if (!c || target != kTexture2D || !validUpload(level, width, height))
            return;
        auto it = c->textures.find(boundTexture(*c));
        if (it != c->textures.end() && level != it->second->level) {
            it->second->levels.insert(level);
            return;
        }
        needed = crcNeeded(format, type, width, height);
    }
    // The CRC of a whole upload, without the lock: other contexts' hooks and
    // the map's loads do not wait for it. This context's records change only
    // on this thread.
    uint32_t crc = needed ? tmapComputeCrc(format, type, width, height, pixels) : 0;
    std::lock_guard lock(g_tmap.lock);
    // Looked up again because the lock was free in between and the first pointer may not be used
    // any more.
    TmapContext* c = contextOf(context);
    if (!c)
        return;
    // A map loaded in between can have brought this size, so the question is asked again; without
    // that the upload would be read back later although its pixels are at hand now.
    if (!needed && crcNeeded(format, type, width, height)) { // a map came meanwhile
        crc = tmapComputeCrc(format, type, width, height, pixels);
        needed = true;
    }
    // Only an upload with content and a known pixel size can be worked out later; for the rest the
    // CRC stays 0 with nothing owed.
    const bool putOff = !needed && pixels && width > 0 && height > 0 && utlGlPixelSize(format, type) != 0;
    const uint32_t name = boundTexture(*c);
    auto it = c->textures.find(name);
    if (it != c->textures.end()) {
        TmapTexture& t = *it->second;
        // The same content again (when both CRCs are known) keeps the record.
        if (!putOff && !t.crcPutOff && crc == t.crc)
            return;
        // Uses the old CRC, so it must come before the next line overwrites it.
        tmapRearmSources(t.crc);
        t.crc = crc;
        t.crcPutOff = putOff;
        t.changedSince = false;
        t.target = kTexture2D;
        t.xOffset = t.yOffset = 0;
        t.width = width;
        t.height = height;
        t.format = format;
        t.type = type;
        t.pixelSize = tmapComputePixelSize(format, type);
        // A new base makes the old further levels stale; the game's uploads for them will note
        // them again.
        t.levels.clear();
        return;
    }
    auto t = std::make_unique<TmapTexture>();
    t->crc = crc;
    t->crcPutOff = putOff;
    t->level = level;
    t->width = width;
    t->height = height;
    t->format = format;
    t->type = type;
    t->pixelSize = tmapComputePixelSize(format, type);
    c->textures[name] = std::move(t);
}

// Storage comes without pixels, so a new record has a size but no CRC, and the first
// tmapOnTexSubImage2D with content defines it. An existing record keeps its size and only gains
// levels.
void tmapOnTexStorage2D(
    void* context, uint32_t target, int32_t levels, int32_t, int32_t width, int32_t height)
{
    std::lock_guard lock(g_tmap.lock);
    TmapContext* c = contextOf(context);
    if (!c || target != kTexture2D || levels < 1 || width < 0 || height < 0)
        return;
    // The renderer passes the number of levels: 0 is the base, the rest further levels.
    const int32_t count = std::min(levels, kMaxLevel + 1);
    const uint32_t name = boundTexture(*c);
    auto it = c->textures.find(name);
    if (it == c->textures.end()) {
        auto t = std::make_unique<TmapTexture>();
        t->width = width;
        t->height = height;
        it = c->textures.emplace(name, std::move(t)).first;
    }
    for (int32_t level = 0; level < count; ++level)
        if (level != it->second->level)
            it->second->levels.insert(level);
}

// Lets a partial upload define a texture that has no CRC yet, with the rectangle uploaded as its
// area; sources are then placed relative to xOffset and yOffset. It works in the same three steps
// as tmapOnTexImage2D.
void tmapOnTexSubImage2D(void* context, uint32_t target, int32_t level, int32_t x, int32_t y, int32_t width,
    int32_t height, uint32_t format, uint32_t type, const void* pixels)
{
    bool needed = false;
    {
        std::lock_guard lock(g_tmap.lock);
        TmapContext* c = contextOf(context);
        if (!c || target != kTexture2D || !validUpload(level, width, height) || x < 0 || y < 0)
            return;
        auto it = c->textures.find(boundTexture(*c));
        if (it == c->textures.end())
            return;
        TmapTexture& t = *it->second;
        // A later partial upload does not define the texture anew. It only notes a change of the
        // base level, which tells settleCrc that a read-back would no longer match the upload.
        if (t.crc != 0 || t.crcPutOff) {
            // Defined already: the record stays, its level's content changes.
            if (level == t.level)
                t.changedSince = true;
            return;
        }
        needed = crcNeeded(format, type, width, height);
    }
    uint32_t crc = needed ? tmapComputeCrc(format, type, width, height, pixels) : 0;
    std::lock_guard lock(g_tmap.lock);
    TmapContext* c = contextOf(context);
    if (!c)
        return;
    if (!needed && crcNeeded(format, type, width, height)) { // a map came meanwhile
        crc = tmapComputeCrc(format, type, width, height, pixels);
        needed = true;
    }
    const bool putOff = !needed && pixels && width > 0 && height > 0 && utlGlPixelSize(format, type) != 0;
    auto it = c->textures.find(boundTexture(*c));
    // An upload that gives neither a CRC nor one to work out later leaves the record open for the
    // next upload.
    if (it == c->textures.end() || (crc == 0 && !putOff))
        return;
    TmapTexture& t = *it->second;
    // The uploaded level becomes the base and trades places with the old one: base 0 with further
    // levels 1 and 2 becomes, after an upload to level 1, base 1 with 0 and 2.
    t.levels.erase(level);
    if (t.level != level)
        t.levels.insert(t.level);
    t.crc = crc;
    t.crcPutOff = putOff;
    t.changedSince = false;
    t.target = kTexture2D;
    t.level = level;
    t.xOffset = x;
    t.yOffset = y;
    t.width = width;
    t.height = height;
    t.format = format;
    t.type = type;
    t.pixelSize = tmapComputePixelSize(format, type);
}

// Collects the names bound since the last pass. tmapOnFrame works on these alone when it restores
// and replaces, and empties the set at its end.
void tmapOnBindTexture(void* context, uint32_t target, uint32_t texture)
{
    std::lock_guard lock(g_tmap.lock);
    TmapContext* c = contextOf(context);
    if (c && target == kTexture2D && c->bound.size() < kMaxBound)
        c->bound.insert(texture);
}

void tmapOnDeleteTexture(void* context, uint32_t texture)
{
    std::lock_guard lock(g_tmap.lock);
    TmapContext* c = contextOf(context);
    if (!c)
        return;
    auto it = c->textures.find(texture);
    if (it == c->textures.end())
        return;
    // Needs the record's CRC, so it comes before the erase. The saved pixels go with the record.
    tmapRearmSources(it->second->crc);
    c->textures.erase(it);
    c->bound.erase(texture);
}

// Drops the records and saved pixels of the context without any GL call, as the context may no
// longer be usable.
void tmapOnContextDestroyed(void* context)
{
    std::lock_guard lock(g_tmap.lock);
    g_tmap.contexts.erase(context);
}

// The pass of one context. Nothing bound means nothing to do, and the clock is then left alone, so
// that the next pass counts the idle time too.
void tmapOnFrame(void* context)
{
    std::lock_guard lock(g_tmap.lock);
    TmapContext* c = contextOf(context);
    if (!c || c->bound.empty())
        return;
    // Goes through all records, not only the bound ones. Without any source size no CRC can be
    // wanted, so the loop is skipped.
    if (!g_tmap.sourceSizes.empty())
        for (auto& [name, t] : c->textures)
            settleCrc(*c, name, *t);
    // Restoring comes before the pictures; the other way round it would wipe out what the new map
    // has just drawn.
    for (auto& [name, t] : c->textures)
        if (c->bound.count(name))
            restoreTexture(name, *t, *c);
    for (auto& image : g_tmap.images) {
        // original asks for the game's own texture, so no picture is drawn over it.
        if (image->original || image->sources.empty() || image->sprite.empty())
            continue;
        std::string path; // looked at once a pass, when a source has work
        for (auto& src : image->sources) {
            if (!src->valid || !src->pending)
                continue;
            // Takes the first texture with this CRC. If that one was not bound since the last
            // pass, the source stays pending and waits.
            auto match = std::find_if(c->textures.begin(), c->textures.end(),
                [&](const auto& entry) { return entry.second->crc == src->textureCrcSW; });
            if (match == c->textures.end() || !c->bound.count(match->first))
                continue;
            if (path.empty()) {
                const fs::path file = g_tmap.tmapFolder / "Resources" / image->sprite / "sprite";
                const int there = fileThere(file);
                if (there < 0)
                    XLOG_THIN(XLOG_MOD_TMAP, XLOG_LEVEL_E, "{}: image {} refused (a link, or unreadable)",
                        __func__, esc(file));
                // Ends the work on this image only, as its sources share one file. They stay
                // pending, so a file that appears later is picked up.
                if (there != 1)
                    break;
                path = file.string();
            }
            if (image->isGif)
                loadGif(*c, *match->second, *image, *src, match->first, path);
            else
                loadBitmap(*c, *match->second, *image, *src, match->first, path);
        }
    }
    // Cleared only once the work is done, since the steps above look names up in it.
    c->bound.clear();
    const int64_t now = tmapNowUs();
    // Kept for the next pass, where loadGif hands it on. The difference is clamped before it is
    // narrowed: 32 bits hold about 2147 seconds in microseconds, and a longer pause would wrap to
    // a wrong value.
    c->elapsedUs = int32_t(std::clamp<int64_t>(now - c->lastPassUs, INT32_MIN, INT32_MAX));
    c->lastPassUs = now;
}

// ---- tests ----------------------------------------------------------------------------

void tmapSetClockForTest(int64_t (*clock)()) { gTmapClock = clock; }

// Forgets the maps and the package and share names. The contexts with their records, the folders,
// the GL functions and the test clock stay as they are.
void tmapResetForTest()
{
    std::lock_guard lock(g_tmap.lock);
    g_tmap.images.clear();
    g_tmap.sourceSizes.clear();
    g_tmap.package.clear();
    g_tmap.csid.clear();
    g_tmap.sharePackage.clear();
}
