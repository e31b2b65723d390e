/*
 * Watches a guest's GL calls to find known images on its screen. imgdInitHooks fills the hook
 * table, and a context created for a watched package gets a matcher. Uploads then keep a CRC for
 * each bound texture, and draws in an armed frame are compared with the tracked sets. The frame
 * end reports the names found and arms again after a pause. The same armed draws answer
 * imgdUpdateScreenPoint, whose caller waits for the texture coordinates under a point. ImgdState
 * is shared under its mutex; callbacks run after that mutex is released.
 */
#include "imgd/Imgd.h"

#include "imgd/ImgdShaderEmul.h"
#include "imgd/ImgdUtils.h"
#include "imgd/ImgdVertexDataHelpers.h"
#include "utl/UtlDirs.h"
#include "utl/UtlGlTexture.h"
#include "xpl/Xerr.h"
#include "xpl/Xfile.h"
#include "xpl/Xlog.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <strings.h>
#include <thread>

namespace {

// Contexts of this package also have their array draws examined, and its textures defined without
// pixels are gathered from sub-uploads before they are dumped.
constexpr char kBrawlStars[] = "com.supercell.brawlstars";
// Arming interval of a matcher, microseconds.
constexpr int64_t kArmingUs = 200000;
// Draws of more indices or vertices are not examined.
constexpr int32_t kMaxDrawCount = 1 << 24;
// Largest accumulation buffer of a texture gathered from sub-uploads.
constexpr int64_t kMaxAccumulation = 64ll << 20;

// Null selects the steady clock. Atomic, so that a test can change it while hooks on other threads
// read the time.
std::atomic<int64_t (*)()> gClock { nullptr };

// Returned by imgdApi while no table is stored, so callers test just the entry they need and not
// the table.
const GrApi kNoApi {};

// Gives null for a context without a matcher too, so callers use c->matcher unchecked. The pointer
// is used after the lock is dropped: it stays good only until imgdOnContextDestroyed removes the
// context.
ImgdContext* findContext(void* handle)
{
    ImgdState& s = imgdState();
    std::lock_guard lock(s.mutex);
    auto it = s.contexts.find(handle);
    return it == s.contexts.end() || !it->second->matcher ? nullptr : it->second.get();
}

// A texel position, truncated; the game's coordinates may be anything.
int toPixel(float v)
{
    // Converting NaN or an infinity to int is undefined, so both give 0.
    if (!std::isfinite(v))
        return 0;
    // 2147483520 is the largest float below 2^31; a limit of 2147483647 would round up to 2^31 and
    // no longer fit an int.
    return static_cast<int>(std::clamp(v, -2147483520.0f, 2147483520.0f));
}

std::string dumpPackage()
{
    const auto& fn = imgdState().dumpPackage;
    // Without a function set the name is empty, which the upload hooks take as nothing to dump.
    return fn ? fn() : std::string();
}

} // namespace

ImgdState& imgdState()
{
    static ImgdState* const s = new ImgdState; // lives as long as the process
    return *s;
}

const GrApi& imgdApi()
{
    const GrApi* api = imgdState().api;
    return api ? *api : kNoApi;
}

int64_t imgdNowUs()
{
    if (auto fn = gClock.load())
        return fn();
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void imgdInitHooks(void** table, const GrApi* api, std::function<std::string()> dumpPackageFn)
{
    ImgdState& s = imgdState();
    {
        std::lock_guard lock(s.mutex);
        s.api = api;
        s.dumpPackage = std::move(dumpPackageFn);
    }
    // The table holds untyped pointers, so whoever calls an entry must cast it back to the exact
    // signature of the hook stored there.
    table[GR_IMGD_SET_GL_FUNCTIONS] = reinterpret_cast<void*>(&imgdOnSetGlFunctions);
    table[GR_IMGD_CREATE_CONTEXT] = reinterpret_cast<void*>(&imgdOnEglCreateContext);
    table[GR_IMGD_TEX_IMAGE_2D] = reinterpret_cast<void*>(&imgdOnTexImage2D);
    table[GR_IMGD_TEX_STORAGE_2D] = reinterpret_cast<void*>(&imgdOnTexStorage2D);
    table[GR_IMGD_TEX_SUB_IMAGE_2D] = reinterpret_cast<void*>(&imgdOnTexSubImage2D);
    table[GR_IMGD_DRAW_ELEMENTS] = reinterpret_cast<void*>(&imgdOnDrawElements);
    table[GR_IMGD_DRAW_ELEMENTS_BASE_VERTEX] = reinterpret_cast<void*>(&imgdOnDrawElementsBaseVertex);
    table[GR_IMGD_DRAW_ARRAYS] = reinterpret_cast<void*>(&imgdOnDraw);
    table[GR_IMGD_FRAME_END] = reinterpret_cast<void*>(&imgdOnFrameEnd);
    table[GR_IMGD_CONTEXT_DESTROYED] = reinterpret_cast<void*>(&imgdOnContextDestroyed);
}

uint32_t imgdCrc32(const void* buffer, size_t length) { return utlCrc32(buffer, length); }

// ---- settings ------------------------------------------------------------------------

void imgdInitSamplerNames()
{
    static const std::pair<const char*, const char*> kNames[] = {
        { "com.dts.freefireth", "_AlphaTex" },
        { "com.dts.freefiremax", "_AlphaTex" },
        { "com.activision.callofduty.shooter", "_MainTex" },
        { "com.tencent.tmgp.kr.codm", "_MainTex" },
        { "com.garena.game.codm", "_MainTex" },
        { "com.vng.codmvn", "_MainTex" },
        { "com.pixonic.wwr", "_MainTex" },
        { "com.tencent.ig", "ps0" },
        { "com.pubg.imobile", "ps0" },
        { "com.supercell.brawlstars", "s_texture" },
        { "jp.pokemon.pokemonunite", "_MainTex" },
    };
    ImgdState& s = imgdState();
    std::lock_guard lock(s.mutex);
    // Runs with each imgdOnSetGlFunctions; assigning writes the same entries again and replaces
    // another name stored for one of these packages.
    for (const auto& [package, name] : kNames)
        s.samplerNames[package] = name;
}

void imgdCreateDumpFolder()
{
    ImgdState& s = imgdState();
    const std::filesystem::path folder = utlDataDir() / "Logs" / "image";
    {
        std::lock_guard lock(s.mutex);
        s.dumpFolder = folder;
    }
    std::error_code ec;
    // Makes a single level, so the Logs folder has to exist already. The error code keeps a
    // failure from throwing; the folder stays set either way, and writing a file into it then
    // fails.
    if (!std::filesystem::exists(folder, ec))
        std::filesystem::create_directory(folder, ec);
}

bool imgdIfPkgSupportImageDetect(const std::string& package)
{
    if (package.empty())
        return false;
    const std::filesystem::path shared = utlGetSharedFolderDir();
    // xfileExists returns 0 when the path exists. One of the two folders is enough.
    if (xfileExists((shared / "Effects" / package).string()) != 0
        && xfileExists((shared / "Effects" / "UserFiles" / package).string()) != 0)
        return false;
    XLOGI(XLOG_MOD_IMGD, "{} Force enable ImageDetect for {}", __func__, package);
    return true;
}

// ---- CRC and dumps ------------------------------------------------------------------

uint32_t imgdUpdateTextureCRC(const ImgdContext& context, int32_t width, int32_t height, uint32_t format,
    uint32_t type, const void* pixels)
{
    if (!context.enabled || !pixels || width <= 0 || height <= 0)
        return 0;
    if (imgdComputePixelSize(format, type) == 0)
        return 0;
    const uint32_t crc = utlGlUploadCrc(pixels, width, height, format, type);
    XLOGD(XLOG_MOD_IMGD, "PKK {} X {} crc = {:#x}", width, height, crc);
    return crc;
}

// For CRC 0x1A2B and 128 x 64 the name ends in CRC_0x1A2B_128X64.png. It is empty until a folder
// is set, which the caller has to check.
std::string imgdDumpFileName(uint32_t crc, int32_t width, int32_t height)
{
    ImgdState& s = imgdState();
    // A pick gets here through imgdDumpTexture with this mutex already held by imgdProcessDraw, so
    // it has to be one that the same thread can lock again.
    std::lock_guard lock(s.mutex);
    if (s.dumpFolder.empty())
        return {};
    return fmt::format("{}/CRC_0x{:X}_{}X{}.png", s.dumpFolder.string(), crc, width, height);
}

// Returns 1 when the whole file was written and 0 otherwise. rowStride is the distance in bytes
// between rows and may be larger than a row's pixels.
int imgdWritePng(const std::string& fileName, int32_t width, int32_t height, int32_t bytesPerPixel,
    const void* pixels, int32_t rowStride)
{
    if (bytesPerPixel < 1 || bytesPerPixel > 4 || width <= 0 || height <= 0 || !pixels
        || rowStride < width * bytesPerPixel)
        return 0;
    int length = 0;
    unsigned char* png = stbi_write_png_to_mem(
        static_cast<const unsigned char*>(pixels), rowStride, width, height, bytesPerPixel, &length);
    if (!png)
        return 0;
    int ok = 0;
    if (FILE* f = std::fopen(fileName.c_str(), "wb")) {
        ok = std::fwrite(png, 1, size_t(length), f) == size_t(length) ? 1 : 0;
        // Buffered bytes may reach the disk only at the close, so a failed close counts as a
        // failed write.
        ok = std::fclose(f) == 0 ? ok : 0;
    }
    // The encoder allocated this buffer, so it goes back through stb's own free macro, also when
    // the file could not be opened.
    STBIW_FREE(png);
    return ok;
}

void imgdSaveTextureAsPNG(
    int32_t width, int32_t height, int32_t bytesPerPixel, const void* pixels, uint32_t crc, int32_t rowStride)
{
    const std::string name = imgdDumpFileName(crc, width, height);
    if (name.empty()) {
        XLOGE(XLOG_MOD_IMGD, "::::::::: pickedImagePath is empty");
        return;
    }
    // Skips only images small on both sides: 64 x 10 is written, 63 x 63 is not.
    if (width < 64 && height < 64)
        return;
    // The default stride below is computed in 32 bits; this keeps the product in range.
    if (int64_t { width } * bytesPerPixel > INT32_MAX)
        return;
    imgdWritePng(
        name, width, height, bytesPerPixel, pixels, rowStride > 0 ? rowStride : width * bytesPerPixel);
}

// Reads the pixels back from whatever is bound to the active texture unit, so the caller must
// first make the draw's unit active, as getTexCoordAndCRC does.
void imgdDumpTexture(ImgdContext& context)
{
    const ImgdState& s = imgdState();
    auto it = context.textures.find(imgdGetDrawTexture(context, false));
    if (it == context.textures.end()) {
        XLOGE(XLOG_MOD_IMGD, "::::::::: imgdTex is NULL {}", __func__);
        return;
    }
    const ImgdTexture& t = it->second;
    const int32_t bpp = imgdComputePixelSize(t.format, t.type);
    if (bpp == 0 || !s.gl.getTexLevelParameteriv || !s.gl.getTexImage)
        return;
    int32_t width = 0, height = 0;
    s.gl.getTexLevelParameteriv(IMGD_GL_TEXTURE_2D, 0, IMGD_GL_TEXTURE_WIDTH, &width);
    s.gl.getTexLevelParameteriv(IMGD_GL_TEXTURE_2D, 0, IMGD_GL_TEXTURE_HEIGHT, &height);
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
        return;
    // GL packs the rows it reads back to 4 bytes.
    const int64_t stride = (int64_t { width } * bpp + 3) & ~int64_t { 3 };
    // With the padding, a row of 65 pixels at 3 bytes takes 196 bytes and not 195; the same stride
    // is passed on so that the PNG rows do not shear.
    std::vector<uint8_t> buffer(size_t(stride) * size_t(height));
    s.gl.getTexImage(IMGD_GL_TEXTURE_2D, 0, t.format, t.type, buffer.data());
    imgdSaveTextureAsPNG(width, height, bpp, buffer.data(), t.crc, static_cast<int32_t>(stride));
}

// ---- hooks: contexts and textures ---------------------------------------------------

void imgdOnSetGlFunctions(const GrGlFunctions* functions)
{
    ImgdState& s = imgdState();
    {
        std::lock_guard lock(s.mutex);
        // The count of answers survives the reset. A thread waiting in imgdUpdateScreenPoint
        // compares it with the count it noted, and a return to 0 would look like an answer.
        const uint64_t answers = s.pick.answers;
        s.pick = {};
        s.pick.answers = answers;
    }
    imgdCreateDumpFolder();
    imgdInitSamplerNames();
    std::lock_guard lock(s.mutex);
    // A null argument leaves an empty table, and users of s.gl test an entry before they call it.
    s.gl = functions ? *functions : GrGlFunctions {};
}

void imgdOnEglCreateContext(void* handle, int mode)
{
    ImgdState& s = imgdState();
    {
        // The lock is held for the look-up alone and dropped before the package query and the file
        // checks, which need not block the other hooks.
        std::lock_guard lock(s.mutex);
        if (s.contexts.count(handle)) {
            XLOGE(XLOG_MOD_IMGD, ":::::::::: Creating same GL context again {}", handle);
            return;
        }
    }
    std::string package;
    const GrApi& api = imgdApi();
    if (handle && api.grGetContextPackage)
        if (const char* name = api.grGetContextPackage(handle))
            package = std::string(name, strnlen(name, 255));
    // In mode 0 a package is watched when it has an effects folder or is among the onboarding
    // packages; mode 1 watches without asking, and other modes do not. An unwatched context gets
    // no record, so the later hooks return early for it.
    bool watched = false;
    if (mode == 0) {
        watched = imgdIfPkgSupportImageDetect(package);
        if (!watched) {
            std::lock_guard lock(s.mutex);
            watched = s.onboardingPackages.count(package) > 0;
        }
    } else if (mode == 1) {
        watched = true;
    }
    if (!watched)
        return;
    auto c = std::make_unique<ImgdContext>();
    c->package = package;
    c->enabled = true;
    c->handle = handle;
    // The name is compared without regard to case. For the other packages imgdOnDraw returns
    // without examining the draw.
    c->drawArrays = strcasecmp(package.c_str(), kBrawlStars) == 0;
    c->drawElements = true;
    XLOGI(XLOG_MOD_IMGD, ":::::::::: Enabling Image Detection for pkg = {}", package);
    c->matcher = std::make_unique<ImgdMatcher>();
    c->matcher->package = package;
    c->matcher->screenPosition = imgdGetScreenPositionFn(package);
    // Counted from the creation, so the first armed frame comes more than 200 ms later.
    c->matcher->lastArming = imgdNowUs();
    std::lock_guard lock(s.mutex);
    s.contexts.emplace(handle, std::move(c)); // a racing second creation keeps the first
}

// Finds the record of the 2D texture bound to the active unit. With create set a missing record is
// made, though not for name 0, which GL uses for no texture. nameOut receives the name even when
// there is no record.
ImgdTexture* imgdBoundTexture(ImgdContext& context, bool create, int32_t* nameOut)
{
    const GrApi& api = imgdApi();
    if (!api.grGetIntegerv || !api.grGetTextureBinding)
        return nullptr;
    int32_t active = 0;
    api.grGetIntegerv(context.handle, IMGD_GL_ACTIVE_TEXTURE, &active);
    // GL reports the active unit as GL_TEXTURE0 plus its number, while the binding query takes the
    // plain number.
    const int32_t unit = active - static_cast<int32_t>(IMGD_GL_TEXTURE0);
    if (unit < 0 || unit >= 32)
        return nullptr;
    int32_t name = 0;
    api.grGetTextureBinding(context.handle, IMGD_GL_TEXTURE_BINDING_2D, &name, unit);
    if (nameOut)
        *nameOut = name;
    auto it = context.textures.find(name);
    if (it != context.textures.end())
        return &it->second;
    if (!create || name == 0)
        return nullptr;
    return &context.textures[name];
}

void imgdOnTexImage2D(void* handle, uint32_t target, int32_t level, int32_t, int32_t width, int32_t height,
    int32_t, uint32_t format, uint32_t type, const void* pixels)
{
    ImgdContext* c = findContext(handle);
    if (!c || target != IMGD_GL_TEXTURE_2D)
        return;
    ImgdTexture* t = imgdBoundTexture(*c, true);
    if (!t)
        return;
    // Only the base level sets the CRC, so the mipmaps uploaded after it do not replace the value
    // that images are matched by.
    if (level == 0)
        t->crc = imgdUpdateTextureCRC(*c, width, height, format, type, pixels);
    t->bytesPerPixel = imgdComputePixelSize(format, type);
    t->format = format;
    t->type = type;
    t->width = width;
    t->height = height;
    const int64_t bytes = int64_t { std::max(width, 0) } * t->bytesPerPixel * std::max(height, 0);
    // A size beyond 32 bits is kept as 0, which stops the buffer below from being allocated.
    t->byteSize = bytes > INT32_MAX ? 0 : static_cast<int32_t>(bytes);
    t->received = 0;

    const std::string dump = dumpPackage();
    if (dump.empty() || dump != c->matcher->package)
        return;
    // The texture is defined without pixels, so its content comes later in pieces.
    // imgdOnTexSubImage2D collects them in a buffer of the full size.
    if (dump.find(kBrawlStars) != std::string::npos && !pixels) {
        t->accumulating = true;
        t->accumulation.clear();
        // With a size of 0 or above 64 MiB the buffer stays empty, and the sub-uploads are then
        // merely counted.
        if (t->byteSize > 0 && t->byteSize <= kMaxAccumulation)
            t->accumulation.assign(size_t(t->byteSize), 0);
        t->accumulation.shrink_to_fit();
    } else {
        // A texture defined with its pixels gathers no more sub-uploads.
        t->accumulating = false;
        // Swapping with an empty vector gives the memory back, which clear alone would not do.
        std::vector<uint8_t>().swap(t->accumulation);
        if (width >= 64 && height >= 64 && t->crc != 0 && pixels)
            imgdSaveTextureAsPNG(width, height, t->bytesPerPixel, pixels, t->crc);
    }
}

void imgdOnTexStorage2D(void* handle, uint32_t target, int32_t, int32_t, int32_t, int32_t)
{
    ImgdContext* c = findContext(handle);
    // Storage brings no pixels, but the record has to exist: imgdOnTexSubImage2D does not create
    // one and would ignore the uploads that follow.
    if (c && target == IMGD_GL_TEXTURE_2D)
        imgdBoundTexture(*c, true);
}

void imgdOnTexSubImage2D(void* handle, uint32_t target, int32_t level, int32_t, int32_t, int32_t width,
    int32_t height, uint32_t format, uint32_t type, const void* pixels)
{
    ImgdContext* c = findContext(handle);
    if (!c || target != IMGD_GL_TEXTURE_2D)
        return;
    ImgdTexture* t = imgdBoundTexture(*c, false);
    if (!t)
        return;
    if (level == 0) {
        // The CRC covers the rectangle of this upload alone, not the texture as a whole, and
        // replaces the one before. Matching therefore goes by the last upload to the base level.
        t->crc = imgdUpdateTextureCRC(*c, width, height, format, type, pixels);
        t->bytesPerPixel = imgdComputePixelSize(format, type);
        t->format = format;
        t->type = type;
    }
    // The bytes of this upload at the record's pixel size, with negative sides counted as 0.
    const int64_t n = int64_t { std::max(width, 0) } * t->bytesPerPixel * std::max(height, 0);

    const std::string dump = dumpPackage();
    if (dump.empty() || dump != c->matcher->package)
        return;
    if (dump.find(kBrawlStars) != std::string::npos && t->accumulating) {
        if (t->accumulation.empty()) {
            t->received += n; // the whole texture went out already
            return;
        }
        // The n bytes are this call's only when its pixels have the record's size.
        if (pixels && t->received + n <= t->byteSize && utlGlPixelSize(format, type) == t->bytesPerPixel)
            std::memcpy(t->accumulation.data() + t->received, pixels, size_t(n));
        // Pieces are laid end to end in the order they arrive. A 128 x 128 texture of 4 bytes a
        // pixel needs 65536 bytes, so four uploads of 128 x 32 complete it. Bytes that were not
        // copied still count, so the total keeps pace with the game's uploads.
        t->received += n;
        if (t->received == t->byteSize) {
            if (t->width >= 64 && t->height >= 64 && t->crc != 0)
                imgdSaveTextureAsPNG(t->width, t->height, t->bytesPerPixel, t->accumulation.data(), t->crc);
            // Besides freeing the memory, the empty buffer tells the check above that this texture
            // is finished.
            std::vector<uint8_t>().swap(t->accumulation);
        }
    } else if (width >= 64 && height >= 64 && t->crc != 0 && pixels) {
        imgdSaveTextureAsPNG(width, height, t->bytesPerPixel, pixels, t->crc);
    }
}

void imgdOnContextDestroyed(void* handle)
{
    ImgdState& s = imgdState();
    // Declared outside the locked block, so the context and its matcher are destroyed after the
    // mutex is released.
    std::unique_ptr<ImgdContext> gone;
    {
        std::lock_guard lock(s.mutex);
        auto it = s.contexts.find(handle);
        if (it == s.contexts.end())
            return;
        gone = std::move(it->second);
        s.contexts.erase(it);
    }
}

// ---- hooks: draws and frames --------------------------------------------------------

namespace {

// Shared end of the draw hooks: the context's two flags decide whether indexed draws and array
// draws are examined.
void draw(void* handle, bool elements, const ImgdDraw& d)
{
    ImgdContext* c = findContext(handle);
    if (!c || !(elements ? c->drawElements : c->drawArrays))
        return;
    imgdProcessDraw(*c->matcher, *c, d);
}

} // namespace

void imgdOnDrawElements(void* handle, uint32_t mode, int32_t count, uint32_t type, const void* indices)
{
    draw(handle, true, { false, mode, count, type, indices, 0, 0 });
}

void imgdOnDrawElementsBaseVertex(
    void* handle, uint32_t mode, int32_t count, uint32_t type, const void* indices, int32_t baseVertex)
{
    draw(handle, true, { false, mode, count, type, indices, 0, baseVertex });
}

void imgdOnDraw(void* handle, uint32_t mode, int32_t first, int32_t count)
{
    draw(handle, false, { true, mode, count, 0, nullptr, first, 0 });
}

// Returns whether the draw was examined. Outside an armed frame a draw costs no more than the
// first check.
bool imgdProcessDraw(ImgdMatcher& matcher, ImgdContext& context, const ImgdDraw& d)
{
    if (!matcher.armed)
        return false;
    if (d.count < 0 || d.count > kMaxDrawCount || d.first < 0)
        return false; // no GL draw reads that
    // Held over both steps, since they read the tracked sets and the pick, which other threads
    // replace under the same mutex.
    std::lock_guard lock(imgdState().mutex);
    imageDetect(matcher, context, d);
    getTexCoordAndCRC(matcher, context, d);
    return true;
}

// An armed frame is closed before a new one may start, so the results sent belong to the draws
// since the last frame end. Armed at 0 ms with frames of 16 ms, the report goes out at 16 ms and
// the next arming follows the first frame end after 200 ms.
void imgdOnFrameEnd(void* handle)
{
    ImgdContext* c = findContext(handle);
    if (!c)
        return;
    ImgdMatcher& m = *c->matcher;
    if (m.armed) {
        sendFoundImages(m);
        m.armed = false;
    }
    const int64_t now = imgdNowUs();
    if (now - m.lastArming > kArmingUs) {
        m.lastArming = now;
        m.armed = true;
    }
}

// ---- tracked images -----------------------------------------------------------------

void imgdUpdateTrackedImageInfo(
    std::vector<ImgdTrackedImage*> images, const std::string& package, ImgdTagCallback callback, int source)
{
    XLOGI(XLOG_MOD_IMGD, "xxxxxxxxxxxxxx number of images to track from {} = {} for pkgName = {} ", source,
        images.size(), package);
    // Built before the lock is taken, so that hooks on the render thread do not wait while the
    // look-up tables are filled.
    ImgdTrackedSet set(std::move(images), package, source, std::move(callback));
    ImgdState& s = imgdState();
    std::lock_guard lock(s.mutex);
    s.sets[source] = std::move(set);
}

// Returns a copy of the list, but the pointers in it are the set's own. package is written only
// when the source has a set.
std::vector<ImgdTrackedImage*> imgdTrackedImages(int source, std::string* package)
{
    ImgdState& s = imgdState();
    std::lock_guard lock(s.mutex);
    const auto it = s.sets.find(source);
    if (it == s.sets.end())
        return {};
    if (package)
        *package = it->second.package;
    return it->second.images;
}

// The names are looked up when a context is created, so a change does not reach contexts that
// already exist.
void imgdSetTrackedImages(const std::unordered_set<std::string>& packages)
{
    ImgdState& s = imgdState();
    std::lock_guard lock(s.mutex);
    s.onboardingPackages = packages;
}

std::set<std::string> imgdTrackedPackages()
{
    ImgdState& s = imgdState();
    std::lock_guard lock(s.mutex);
    return { s.onboardingPackages.begin(), s.onboardingPackages.end() };
}

// Reports names from outside the draw path through the callback of the source's set. Returns false
// when the source has no set or the set has no callback.
bool imgdReportFound(int source, const std::set<std::string>& found)
{
    ImgdTagCallback callback;
    std::string package;
    {
        ImgdState& s = imgdState();
        std::lock_guard lock(s.mutex);
        const auto it = s.sets.find(source);
        if (it == s.sets.end() || !it->second.callback)
            return false;
        // Copied under the lock and called after it, so the callback may itself replace the set or
        // call functions that take the mutex.
        callback = it->second.callback;
        package = it->second.package;
    }
    callback(found, package);
    return true;
}

// Works out once what the draw path needs often: a number for each distinct name, a flat probe for
// each image, and the image positions listed by CRC and by colour.
ImgdTrackedSet::ImgdTrackedSet(
    std::vector<ImgdTrackedImage*> images_, std::string package_, int32_t key_, ImgdTagCallback callback_)
    : images(std::move(images_))
    , package(std::move(package_))
    , key(key_)
    , callback(std::move(callback_))
{
    std::unordered_map<std::string, uint32_t> numbers;
    nameOf.reserve(images.size());
    probes.resize(images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        const ImgdTrackedImage* image = images[i];
        // A null image still gets a name number and an empty probe, so that nameOf and probes stay
        // aligned with the positions in images. It enters neither list and is thus not searched
        // for.
        const std::string& name = image ? image->image.name : std::string();
        const auto [it, added] = numbers.try_emplace(name, static_cast<uint32_t>(names.size()));
        if (added)
            names.push_back(name);
        // Images called Door, Door and Gate give the numbers 0, 0 and 1, so finding either Door
        // marks the shared name.
        nameOf.push_back(it->second);
        if (!image)
            continue;
        Probe& p = probes[i];
        // Anything but two coordinates makes the image unsearchable; detectImages logs it and
        // moves on.
        p.badPoint = image->TextureCoord.size() != 2;
        p.u = p.badPoint ? 0 : image->TextureCoord[0];
        p.v = p.badPoint ? 0 : image->TextureCoord[1];
        p.detectsColour = image->DetectColor;
        // Colour images read attribute 3 and ignore their TextureIndex.
        p.attrib = image->DetectColor ? 3 : image->TextureIndex;
        p.colour = image->matchColorValue;
        p.positions = image->VertexIndex;
        p.hasRect = image->VertexRect.size() == 4;
        if (p.hasRect)
            std::copy(image->VertexRect.begin(), image->VertexRect.end(), p.rect);
        // Whether a match must also yield a position. Images without a rectangle and without
        // detected set skip that work.
        p.placed = p.hasRect || image->detected;
        // Appended in ascending order, which Candidates needs to merge this list with the one by
        // colour.
        byCrc[image->textureCrcValue].at.push_back(static_cast<uint32_t>(i));
        if (image->DetectColor)
            byColour.at.push_back(static_cast<uint32_t>(i));
    }
    nameFound.assign(names.size(), 0);
}

void ImgdTrackedSet::markFound(size_t image)
{
    uint8_t& found = nameFound[nameOf[image]];
    // foundCount counts names, so a second image of a name already found adds nothing.
    foundCount += found ? 0 : 1;
    found = 1;
}

std::set<std::string> ImgdTrackedSet::found() const
{
    std::set<std::string> ids;
    for (size_t n = 0; n < names.size(); ++n)
        if (nameFound[n])
            ids.insert(names[n]);
    return ids;
}

void ImgdTrackedSet::clearFound()
{
    std::fill(nameFound.begin(), nameFound.end(), 0);
    foundCount = 0;
    // The cursors go back with the flags; left where they were, they would make Candidates skip
    // images that count as not found again.
    for (auto& [crc, positions] : byCrc)
        positions.foundBefore = 0;
    byColour.foundBefore = 0;
}

namespace {

// Walks two ascending lists of image positions as one, each position once,
// from the first of each that was not found in this armed frame.
class Candidates {
public:
    // A null list is treated as one that has ended, so a draw may bring either list, both or none.
    Candidates(const ImgdTrackedSet& set, ImgdTrackedSet::Positions* a, ImgdTrackedSet::Positions* b)
        : mA(a ? &a->at : nullptr)
        , mB(b ? &b->at : nullptr)
        , mI(a ? skipFound(set, *a) : 0)
        , mJ(b ? skipFound(set, *b) : 0)
    {
    }
    bool next(size_t* out)
    {
        const bool haveA = mA && mI < mA->size(), haveB = mB && mJ < mB->size();
        if (!haveA && !haveB)
            return false;
        // An ended list gives the largest value and so loses the comparison. The lists {1, 4} and
        // {2, 4} yield 1, 2, 4: on the shared 4 both sides move on.
        const uint32_t a = haveA ? (*mA)[mI] : UINT32_MAX, b = haveB ? (*mB)[mJ] : UINT32_MAX;
        *out = std::min(a, b);
        mI += a == *out ? 1 : 0;
        mJ += b == *out ? 1 : 0;
        return true;
    }

private:
    // The cursor lives in the set, so later draws of the same armed frame do not step through the
    // leading found images again.
    static size_t skipFound(const ImgdTrackedSet& set, ImgdTrackedSet::Positions& p)
    {
        while (p.foundBefore < p.at.size() && set.isFound(p.at[p.foundBefore]))
            ++p.foundBefore;
        return p.foundBefore;
    }
    const std::vector<uint32_t>* mA;
    const std::vector<uint32_t>* mB;
    size_t mI, mJ;
};

// Compares one draw with the images still sought. The CRC of the draw's texture picks the
// candidates; a matching texture coordinate or colour in the draw's triangles decides, with the
// position on screen as a further test for images that have a rectangle.
void detectImages(ImgdMatcher& matcher, ImgdContext& context, const ImgdDraw& d)
{
    ImgdState& s = imgdState();
    const ImgdTexture* texture = nullptr;
    int32_t textureName = 0;
    bool looked = false;
    // The draw's reading state, read from the GL state once for the draw and
    // rewound for each image, whose search starts at the first triangle.
    std::optional<ImgdDrawState> state;
    for (auto& [key, set] : s.sets) {
        if (set.images.empty())
            continue;
        if (set.foundCount >= set.images.size())
            return;
        if (!looked) {
            // The texture is looked up once for the draw, and only when some set still needs it.
            looked = true;
            textureName = imgdGetDrawTexture(context, false);
            auto it = context.textures.find(textureName);
            if (it != context.textures.end() && it->second.crc != 0)
                texture = &it->second;
        }
        if (!texture)
            return;
        // A negative limit counts as 0. Candidates come in ascending order, so the loop can stop
        // at the first position past the limit.
        const size_t limit = std::min(set.images.size(), size_t(std::max(matcher.imageLimit, 0)));
        const auto sameCrc = set.byCrc.find(texture->crc);
        // Colour images are candidates whatever their CRC, but only for textures of one byte a
        // pixel.
        Candidates candidates(set, sameCrc == set.byCrc.end() ? nullptr : &sameCrc->second,
            texture->bytesPerPixel == 1 ? &set.byColour : nullptr);
        // Asked once for the draw: the lines of each image are written only
        // at the debug level.
        const bool traced = xlogGetFuncs().isEnabled(XLOG_MOD_IMGD, XLOG_LEVEL_D);
        for (size_t i = 0; candidates.next(&i) && i < limit;) {
            // Needed although the cursors skip found images: one further along may have been found
            // before, or through another image of the same name just now.
            if (set.isFound(i))
                continue;
            const ImgdTrackedSet::Probe& probe = set.probes[i];
            ImgdTrackedImage* image = set.images[i];
            if (traced)
                XLOGD(XLOG_MOD_IMGD, "matched texCRC = {:x}", image->textureCrcValue);
            if (probe.badPoint) {
                XLOGE(XLOG_MOD_IMGD, "Error: Bad cfg. TextureCoordLen = {}. Image '{}' won't be detected",
                    image->TextureCoord.size(), image->image.name);
                continue;
            }
            // Made for the first candidate only, so a draw whose texture belongs to no image does
            // not read the vertex state.
            if (!state)
                state.emplace(context, d);
            // The search of each image starts at the draw's first triangle.
            ImgdVertexAttrib& searched = state->attrib(probe.attrib);
            state->rewind(searched);
            const bool wantPosition = probe.placed && matcher.screenPosition;
            if (wantPosition) {
                image->image.x = 0;
                image->image.y = 0;
            }
            // The search goes on from where it stopped, so each pass looks at a later triangle. It
            // ends when none is left or when a match is accepted.
            for (;;) {
                ImgdTriangle tri;
                if (probe.detectsColour) {
                    if (!imgdFindColorTriangle(*state, searched, d.mode, &tri, probe.colour))
                        break;
                } else {
                    if (!imgdFindTexturePoint(*state, searched, d.mode, probe.u, probe.v, &tri))
                        break;
                    if (traced)
                        XLOGD(XLOG_MOD_IMGD, "Found Image {} ({}) in texId {}", i, image->image.name,
                            textureName);
                }
                if (wantPosition) {
                    // The position is the average of the triangle's vertices, put through the
                    // package's own function to reach the screen.
                    const ImgdVec4 c = imgdAverageVertex(*state, state->attrib(probe.positions), tri);
                    const ImgdVec4 p = matcher.screenPosition(context, { c.x, c.y, c.z, 1.0f });
                    // From -1..1 to percent, with y turned round because it grows upwards in GL: x
                    // -0.5 gives 25 and y 0.5 also gives 25.
                    const double px = (0.5 + 0.5 * double(p.x)) * 100;
                    const double py = (0.5 - 0.5 * double(p.y)) * 100;
                    XLOGD(XLOG_MOD_IMGD, "shader return value control's percentage position ({:.4f}, {:.4f})",
                        p.x, p.y);
                    if (probe.hasRect) {
                        const float* r = probe.rect;
                        const float fx = float(px), fy = float(py);
                        // The rectangle is left, top, right and bottom in percent, its edges
                        // excluded. Written as a negated test so that NaN is rejected as well; the
                        // search then tries the next triangle.
                        if (!(r[0] < fx && fx < r[2] && r[1] < fy && fy < r[3]))
                            continue;
                    }
                    XLOGD(XLOG_MOD_IMGD, "matched imageId = {} percentage position ({:.4f}%, {:.4f}%) ",
                        image->image.name, px, py);
                    // Written to the caller's image itself, so the position is in place before the
                    // callback hears the name.
                    image->image.x = px;
                    image->image.y = py;
                }
                set.markFound(i);
                if (traced)
                    XLOGD(XLOG_MOD_IMGD, "Matched Image {} ({}) in texId {}", i, image->image.name,
                        textureName);
                break;
            }
        }
    }
}

} // namespace

void imageDetect(ImgdMatcher& matcher, ImgdContext& context, const ImgdDraw& d)
{
    // Most armed draws come after every image was found: those read nothing
    // of the draw.
    for (const auto& [key, set] : imgdState().sets) {
        if (set.images.empty())
            continue;
        if (set.foundCount < set.images.size())
            detectImages(matcher, context, d);
        return;
    }
}

// Ends an armed frame: gathers the findings of each set, clears them for the next armed frame and
// moves a waiting pick forward.
void sendFoundImages(ImgdMatcher& matcher)
{
    ImgdState& s = imgdState();
    struct Report {
        ImgdTagCallback callback; // a copy: the set may be replaced meanwhile
        std::set<std::string> found;
        std::string package;
    };
    // The callbacks are called without the lock.
    std::vector<Report> reports;
    {
        std::lock_guard lock(s.mutex);
        for (auto& [key, set] : s.sets) {
            // Nothing is reported until something has been found for the first time. From then on
            // empty results are sent too, so the receiver learns that images have gone.
            if (!matcher.sharedOnce && set.foundCount == 0) {
                set.clearFound();
                continue;
            }
            matcher.sharedOnce = true;
            if (set.callback) {
                XLOGD(XLOG_MOD_IMGD, "sharing {} images to {}", set.foundCount, key);
                reports.push_back({ set.callback, set.found(), set.package });
            }
            set.clearFound();
        }
        ImgdPickRequest& p = s.pick;
        // A pick needs two ends of armed frames. The first makes it ready, the draws of the next
        // armed frame work out the result, and the second hands it over; so the result comes from
        // a frame seen in full.
        if (p.pending) {
            if (!p.ready) {
                p.ready = true;
            } else {
                if (p.x && p.y) {
                    *p.x = p.resultU;
                    *p.y = p.resultV;
                }
                XLOGI(XLOG_MOD_IMGD,
                    ":::::::: returning to windows texture co-ordinate is x = {:f}  y = {:f}", p.resultU,
                    p.resultV);
                p.ready = false;
                p.pending = false;
                p.x = nullptr;
                p.y = nullptr;
                {
                    // The count changes under eventMutex, the one the waiting thread checks it
                    // with, so a wake-up cannot be missed. Where both locks are needed, the state
                    // mutex is taken first, here and in imgdUpdateScreenPoint.
                    std::lock_guard event(s.eventMutex);
                    ++p.answers;
                }
                s.event.notify_all();
            }
        }
    }
    for (const Report& r : reports)
        r.callback(r.found, r.package);
}

// ---- the pick -----------------------------------------------------------------------

int imgdUpdateScreenPoint(float* x, float* y, int timeoutMs)
{
    ImgdState& s = imgdState();
    if (!x || !y) {
        XLOGE(XLOG_MOD_IMGD, "::::::::: x or y is NULL");
        return XERR_INVAL;
    }
    uint64_t answers;
    {
        std::lock_guard lock(s.mutex);
        if (s.pick.pending) {
            XLOGE(XLOG_MOD_IMGD, ":::::::::: getting points more times");
            return XERR_BUSY;
        }
        // The caller's own variables are shared with the render thread from here until the answer
        // or the withdrawal.
        s.pick.x = x;
        s.pick.y = y;
        s.pick.pending = true;
        s.pick.ready = false;
        // Lets a new pick write textures again that an earlier pick had already dumped.
        s.dumpedCrcs.clear();
        std::lock_guard event(s.eventMutex);
        // Noted while the state mutex is still held, so no answer to this pick can come before the
        // count is known.
        answers = s.pick.answers;
        XLOGI(XLOG_MOD_IMGD,
            "::::::: found percentage point from windows : x = {:f}  y = {:f} thread_id = {}", *x, *y,
            std::hash<std::thread::id>()(std::this_thread::get_id()));
    }
    {
        // Waits on eventMutex alone: holding the state mutex here would block the very draws and
        // frame ends that must produce the answer.
        std::unique_lock event(s.eventMutex);
        if (s.event.wait_for(event, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                [&] { return s.pick.answers != answers; }))
            return 0;
    }
    // With this mutex held no answer can arrive any more, so the check below is final and the pick
    // can be withdrawn.
    std::lock_guard lock(s.mutex);
    {
        std::lock_guard event(s.eventMutex);
        if (s.pick.answers != answers)
            return 0; // answered while the wait ended
    }
    s.pick.pending = false;
    s.pick.ready = false;
    // The caller's variables may be gone after the return, so the pointers must not remain in the
    // shared state.
    s.pick.x = nullptr;
    s.pick.y = nullptr;
    XLOGW(XLOG_MOD_IMGD, "{}: no answer within {} ms; the pick is withdrawn", __func__, timeoutMs);
    return XERR_TIMEDOUT;
}

// The draw's part of a pick: finds the triangles of this draw under the wanted point and stores
// the texture coordinate there. Called with the state mutex held, and does nothing until
// sendFoundImages has made the pick ready.
void getTexCoordAndCRC(ImgdMatcher& matcher, ImgdContext& context, const ImgdDraw& d)
{
    ImgdState& s = imgdState();
    ImgdPickRequest& p = s.pick;
    if (!p.ready || !p.x || !p.y || !matcher.screenPosition)
        return;
    auto it = context.textures.find(imgdGetDrawTexture(context, false));
    if (it == context.textures.end() || it->second.crc == 0)
        return;
    const uint32_t crc = it->second.crc;
    if (d.mode != IMGD_GL_TRIANGLES && d.mode != IMGD_GL_TRIANGLE_STRIP)
        return;
    // From percent to -1..1 with y turned round: x 75 gives 0.5 and y 25 gives 0.5.
    const float nx = (*p.x / 100.0f - 0.5f) * 2.0f;
    const float ny = (0.5f - *p.y / 100.0f) * 2.0f;
    if (std::fabs(nx) < 1e-5f && std::fabs(ny) < 1e-5f)
        return;
    // Used unless the first tracked image of this source names its own attributes for positions
    // and texture coordinates.
    int32_t positionIndex = 0, texCoordIndex = 2;
    if (auto set = s.sets.find(IMGD_SOURCE_KMM); set != s.sets.end()) {
        if (!set->second.images.empty() && set->second.images[0]) {
            positionIndex = set->second.images[0]->VertexIndex;
            texCoordIndex = set->second.images[0]->TextureIndex;
        } else {
            XLOGE(XLOG_MOD_IMGD, "::::::::::Please Add at least one image info for vertex/texture index");
        }
    }
    ImgdDrawState state(context, d);
    int32_t progress = 0;
    // progress carries the place in the draw from one search to the next. Each hit overwrites the
    // result, so the triangle drawn last at the point wins, across the draws of the frame too.
    while (progress - 3 < d.count) {
        ImgdTriangle tri;
        if (!imgdFindTriangle(
                state, state.attrib(positionIndex), matcher.screenPosition, d.mode, nx, ny, &tri, &progress))
            break;
        const ImgdVec4 uv = imgdAverageVertex(state, state.attrib(texCoordIndex), tri);
        p.resultU = uv.x;
        p.resultV = uv.y;
        int32_t active = 0;
        if (imgdApi().grGetIntegerv)
            imgdApi().grGetIntegerv(context.handle, IMGD_GL_ACTIVE_TEXTURE, &active);
        active -= static_cast<int32_t>(IMGD_GL_TEXTURE0);
        // The draw may sample from a unit other than the active one. The read-backs below work on
        // the active unit, so it is switched for them and put back afterwards, or the game's next
        // texture calls would go to the wrong unit.
        const int32_t unit = imgdGetSamplerTextureUnit(context);
        const bool switchUnit = active != unit && s.gl.activeTexture;
        if (switchUnit)
            s.gl.activeTexture(IMGD_GL_TEXTURE0 + static_cast<uint32_t>(unit));
        // Each texture is written once for a pick, however many triangles hit it.
        if (!s.dumpedCrcs[crc]) {
            imgdDumpTexture(context);
            s.dumpedCrcs[crc] = true;
        }
        int32_t width = 0, height = 0;
        if (s.gl.getTexLevelParameteriv) {
            s.gl.getTexLevelParameteriv(IMGD_GL_TEXTURE_2D, 0, IMGD_GL_TEXTURE_WIDTH, &width);
            s.gl.getTexLevelParameteriv(IMGD_GL_TEXTURE_2D, 0, IMGD_GL_TEXTURE_HEIGHT, &height);
        }
        if (switchUnit)
            s.gl.activeTexture(IMGD_GL_TEXTURE0 + static_cast<uint32_t>(active));
        // For the log line only. v is turned round to count rows from the top: 0.25 of a height of
        // 100 gives row 75.
        const int pixelX = toPixel(float(width) * uv.x);
        const int pixelY = toPixel((1.0f - uv.y) * float(height));
        XLOGI(XLOG_MOD_IMGD, "Picked Image x = {:f}, y = {:f}, pixelX = {} pixelY = {} texCRC = 0X{:X}", uv.x,
            uv.y, pixelX, pixelY, crc);
    }
}

// ---- test views ---------------------------------------------------------------------

void imgdSetClockForTest(int64_t (*now)()) { gClock = now; }

// Copies the record under the lock, so a test does not hold a pointer into the map. On false, out
// is left alone.
bool imgdTextureForTest(void* handle, int32_t texture, ImgdTexture* out)
{
    ImgdState& s = imgdState();
    std::lock_guard lock(s.mutex);
    auto it = s.contexts.find(handle);
    if (it == s.contexts.end())
        return false;
    auto t = it->second->textures.find(texture);
    if (t == it->second->textures.end())
        return false;
    *out = t->second;
    return true;
}

std::vector<void*> imgdContextsForTest()
{
    ImgdState& s = imgdState();
    std::lock_guard lock(s.mutex);
    std::vector<void*> handles;
    for (const auto& [h, c] : s.contexts)
        handles.push_back(h);
    return handles;
}

bool imgdArmedForTest(void* handle)
{
    ImgdContext* c = findContext(handle);
    // False for an unknown handle as well as for a context between two armed frames.
    return c && c->matcher->armed;
}
