#pragma once
// Texture replacement: user images and animated GIFs in place of the games'
// textures, through hooks in the renderer's GL calls.
//
// A package's texture map ("Tmap/UserFiles/<package>/texturemap.cfg" in the
// shared folder) names images and the textures (by the CRC-32 of the pixels
// the game uploads) and rectangles they go into; its sprite map
// ("spritemap.cfg", in the shared data of a share id or the signed-in user's
// folder) names each image's file, "Tmap/Resources/<sprite>/sprite". The
// hooks follow every 2D texture a GL context of a package with a texture
// folder uploads; once a frame, tmapOnFrame puts the game's own content back
// where a replacement was withdrawn and uploads the images into the textures
// bound during that frame.
//
// Everything that comes from the shared folder is hostile: folder names are
// one plain component, files are read only below the shared folder and never
// through a link, and files, images, GIF frames and rectangles have caps
// checked before anything is decoded or allocated.
//
// Threads: the entry points run on the host-call worker, the IPC thread and
// the effect module's thread; the hooks on the renderer's threads. All of
// them hold the recursive lock of g_tmap, but for the CRC of an upload,
// which the upload hooks compute without it.

#include "renderer/GrApi.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class TmapGif;

inline constexpr int TMAP_HOOK_COUNT = GR_TEXTURE_HOOK_COUNT;

// Caps on what a shared map or image may ask for.
inline constexpr int64_t TMAP_MAX_CFG_BYTES = 1 << 20; // a texturemap.cfg or spritemap.cfg
inline constexpr size_t TMAP_MAX_IMAGES = 1024; // images of one map
inline constexpr size_t TMAP_MAX_SOURCES = 256; // sources of one image
inline constexpr int64_t TMAP_MAX_IMAGE_BYTES = 64 << 20; // an image file
// A still image, a source rectangle (scaled in floats).
inline constexpr int64_t TMAP_MAX_IMAGE_PIXELS = 2048 * 2048;
inline constexpr int64_t TMAP_MAX_SAVED_PIXELS = 4096 * 4096; // a texture level read back

// One place an image goes: a rectangle of the base level of the texture whose
// content has the CRC textureCrcSW.
struct TmapSource {
    uint32_t textureCrcSW = 0;
    uint32_t textureCrcHW = 0; // read and kept; nothing matches on it
    int32_t width = 0; // of the texture
    int32_t height = 0;
    int32_t x = 0; // the rectangle, from the first texel of the upload that defined the texture
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
    bool valid = false; // a rectangle inside the texture and within the caps
    bool pending = true; // still to be applied
};

// One image of a texture map, completed by the sprite map.
struct TmapImage {
    TmapImage();
    ~TmapImage();
    std::string imageId;
    std::vector<std::unique_ptr<TmapSource>> sources;
    bool flip = false; // the file is read bottom row first
    std::string sprite; // folder under "Tmap/Resources"; empty until the sprite map names it
    bool original = true; // the game keeps its own texture
    bool isGif = false;
    std::unique_ptr<TmapGif> gif;
    int gifState = 0; // 0 not opened yet, 1 opened
};

// Pixels of one texture level kept before the first replacement: the
// rectangle (x, y, w, h) of level, rows without padding.
struct TmapSaved {
    int32_t level = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
    std::vector<uint8_t> pixels;
};

// One 2D texture of a context.
struct TmapTexture {
    uint32_t crc = 0; // of the content that defined the record; 0: none seen (or put off)
    uint32_t target = 0x0DE1;
    int32_t level = 0; // the base level
    int32_t xOffset = 0; // of the sub-image that defined the record
    int32_t yOffset = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t format = 0;
    uint32_t type = 0;
    int32_t pixelSize = 0; // 0 for a pair outside the table
    std::set<int32_t> levels; // further mipmap levels
    std::vector<TmapSaved> saved; // the game's content: base level first, then further levels
    bool restore = false; // the saved content goes back at the next pass
    // The record was defined by pixels whose CRC was put off: no source of
    // the map then had its size. A pass works it out from the texture once a
    // map has a source of that size, unless the content changed since.
    bool crcPutOff = false;
    bool changedSince = false; // sub-uploaded after the upload that defined it
};

// One GL context of a package with a texture folder.
struct TmapContext {
    std::map<uint32_t, std::unique_ptr<TmapTexture>> textures;
    void* handle = nullptr;
    int64_t lastPassUs = 0;
    int32_t elapsedUs = 0; // between the last two passes
    std::set<uint32_t> bound; // names bound to GL_TEXTURE_2D since the last pass
};

// The module's one state record; lives for the whole process.
struct TmapState {
    std::recursive_mutex lock; // guards everything below
    std::string package; // whose texture map is loaded
    std::filesystem::path sharedFolder;
    std::filesystem::path tmapFolder;
    std::vector<std::unique_ptr<TmapImage>> images;
    // The sizes (width, height) of the images' valid sources, sorted: an
    // upload of another size matches none of them, so its CRC may wait.
    std::vector<std::pair<int32_t, int32_t>> sourceSizes;
    std::string csid; // share id of the last share-data request
    std::string sharePackage;
    std::map<void*, std::unique_ptr<TmapContext>> contexts;
    const GrApi* api = nullptr; // the renderer's, read at every use
    GrGlFunctions gl {};
};
extern TmapState& g_tmap;

// ---- entry points -------------------------------------------------------------------

// Sets the folders, keeps the renderer's table api (read at every use; it may
// be filled after this call) and fills the TMAP_HOOK_COUNT entries of table.
// Nothing is created on disk.
void tmapInit(void** table, const GrApi* api);
// An app came to the front (force: reload even when it is the loaded one).
// Does nothing while "kbo.feature.clipwright" is off.
void tmapOnActivityDisplayed(const std::string& package, bool force);
// Another user's shared data was chosen; share id "0" withdraws it and
// reloads the package at once.
void tmapOnGetShareData(const std::string& shareId, const std::string& package);

// ---- steps, for the module and its tests (callers hold the lock) -------------------------

bool tmapLoadTextureMapCfg(const std::string& package);
bool tmapLoadSpriteMapCfg(const std::string& package);
// Their steps after the file's read, from its text (fuzz targets feed it
// from memory): the texture map's text becomes the loaded images (none when
// it is refused), the sprite map's is applied to them. False, logged as the
// loaders log, for a text that is refused.
bool tmapParseTextureMap(const std::string& package, std::string_view text);
bool tmapParseSpriteMap(const std::string& package, std::string_view text);
bool tmapFindSpriteMapCfgPath(const std::string& package, std::filesystem::path& out);
// Sources applied to content with this CRC become pending again (0: nothing).
void tmapRearmSources(uint32_t crc);
// Every texture that holds saved content gets it back at its next pass.
void tmapMarkForRestore();
uint32_t tmapComputeCrc(uint32_t format, uint32_t type, int32_t width, int32_t height, const void* pixels);
int32_t tmapComputePixelSize(uint32_t format, uint32_t type);
// 0 when path lies below the shared folder and no part of it below the
// shared folder is a link (a missing part is fine: the caller's read finds
// it missing); XERR_PERM outside, XERR_LOOP through a link, else the errno.
int tmapCheckPath(const std::filesystem::path& path);

// ---- hooks (entries of the table) ----------------------------------------------------

void tmapOnSetGlFunctions(const GrGlFunctions* functions);
void tmapOnEglCreateContext(void* context);
void tmapOnTexImage2D(void* context, uint32_t target, int32_t level, int32_t internalFormat, int32_t width,
    int32_t height, int32_t border, uint32_t format, uint32_t type, const void* pixels);
void tmapOnTexStorage2D(
    void* context, uint32_t target, int32_t levels, int32_t internalFormat, int32_t width, int32_t height);
void tmapOnTexSubImage2D(void* context, uint32_t target, int32_t level, int32_t x, int32_t y, int32_t width,
    int32_t height, uint32_t format, uint32_t type, const void* pixels);
void tmapOnNoop();
void tmapOnBindTexture(void* context, uint32_t target, uint32_t texture);
void tmapOnDeleteTexture(void* context, uint32_t texture);
void tmapOnFrame(void* context);
void tmapOnContextDestroyed(void* context);

// ---- for tests and benchmarks --------------------------------------------------------

// The clock of the passes (microseconds); null: the steady clock.
void tmapSetClockForTest(int64_t (*clock)());
// Forgets the maps, the share id and the loaded package (contexts stay).
void tmapResetForTest();
