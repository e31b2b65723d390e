#pragma once
// Image detection's own records and helpers, shared by its source files and
// its tests: the per-context records, the module state, the pixel-size and
// type-size rules with their logs, the texture CRC and the dumps.

#include "imgd/Imgd.h"
#include "renderer/GrApi.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// GL enums image detection uses.
enum : uint32_t {
    IMGD_GL_TEXTURE_2D = 0x0DE1,
    IMGD_GL_TEXTURE0 = 0x84C0,
    IMGD_GL_ACTIVE_TEXTURE = 0x84E0,
    IMGD_GL_TEXTURE_BINDING_2D = 0x8069,
    IMGD_GL_TEXTURE_WIDTH = 0x1000,
    IMGD_GL_TEXTURE_HEIGHT = 0x1001,
    IMGD_GL_UNSIGNED_BYTE = 0x1401,
    IMGD_GL_UNSIGNED_SHORT = 0x1403,
    IMGD_GL_UNSIGNED_INT = 0x1405,
    IMGD_GL_FLOAT = 0x1406,
    IMGD_GL_TRIANGLES = 4,
    IMGD_GL_TRIANGLE_STRIP = 5,
    IMGD_GL_ELEMENT_ARRAY_BUFFER_BINDING = 0x8895,
    IMGD_GL_CURRENT_PROGRAM = 0x8B8D,
    IMGD_GL_UNIFORM_BUFFER_BINDING = 0x8A28,
    IMGD_GL_UNIFORM_BLOCK_DATA_SIZE = 0x8A40,
    IMGD_GL_BUFFER_SIZE = 0x8764,
    IMGD_GL_VERTEX_ATTRIB_ARRAY_ENABLED = 0x8622,
    IMGD_GL_VERTEX_ATTRIB_ARRAY_SIZE = 0x8623,
    IMGD_GL_VERTEX_ATTRIB_ARRAY_STRIDE = 0x8624,
    IMGD_GL_VERTEX_ATTRIB_ARRAY_TYPE = 0x8625,
    IMGD_GL_VERTEX_ATTRIB_ARRAY_NORMALIZED = 0x886A,
    IMGD_GL_VERTEX_ATTRIB_ARRAY_POINTER = 0x8645,
    IMGD_GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING = 0x889F,
};

// Four floats; results of the screen-position functions default to (0, 0, 0, 1).
struct ImgdVec4 {
    float x = 0;
    float y = 0;
    float z = 0;
    float w = 1;
};

struct ImgdContext;
// Turns a vertex position of a game's shaders into clip space.
using ImgdScreenPositionFn = ImgdVec4 (*)(const ImgdContext& context, ImgdVec4 position);

struct ImgdMatcher {
    int32_t imageLimit = 300;
    bool sharedOnce = false;
    bool armed = false;
    int64_t lastArming = 0; // microseconds of imgdNowUs
    std::string package;
    ImgdScreenPositionFn screenPosition = nullptr;
};

struct ImgdTexture {
    uint32_t crc = 0;
    uint32_t format = 0;
    uint32_t type = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerPixel = 0;
    int32_t byteSize = 0;
    int64_t received = 0;
    bool accumulating = false; // sub-uploads gather into accumulation
    std::vector<uint8_t> accumulation; // empty: none
};

struct ImgdContext {
    std::map<int32_t, ImgdTexture> textures;
    std::string package; // at most 255 characters
    bool enabled = false;
    void* handle = nullptr;
    bool drawArrays = false;
    bool drawElements = false;
    std::unique_ptr<ImgdMatcher> matcher;
};

// One tracked set: a caller's images, and an index of them made once when
// the set is handed over, so that a draw looks its texture up once instead
// of testing every image.
struct ImgdTrackedSet {
    ImgdTrackedSet() = default;
    ImgdTrackedSet(
        std::vector<ImgdTrackedImage*> images, std::string package, int32_t key, ImgdTagCallback callback);

    std::vector<ImgdTrackedImage*> images;
    std::string package;
    int32_t key = 0;
    ImgdTagCallback callback;

    // The images that are candidates for a texture: the positions (ascending)
    // of those with its CRC, merged with those that detect a colour when the
    // texture has 1 byte per pixel. Null images are in neither. Each list
    // knows how many of its first positions were found in this armed frame:
    // draws skip those.
    struct Positions {
        std::vector<uint32_t> at;
        size_t foundBefore = 0;
    };
    std::unordered_map<uint32_t, Positions> byCrc;
    Positions byColour;
    // What a draw's search reads of each image, side by side (the images'
    // own records lie apart): read when the set is handed over, as the
    // images' CRCs are.
    struct Probe {
        float u = 0, v = 0; // the texture point
        int32_t attrib = 0; // searched: the texture coordinates, or 3 for a colour
        int32_t positions = 0; // the vertex positions (VertexIndex)
        float rect[4] = {}; // left, top, right, bottom in percent, with hasRect
        uint32_t colour = 0; // 0xRRGGBBAA of an image that detects a colour
        bool badPoint = false; // TextureCoord is not a u, v pair: not searched
        bool detectsColour = false;
        bool hasRect = false; // VertexRect holds a screen area
        bool placed = false; // the position is wanted: a screen area, or detected
    };
    std::vector<Probe> probes; // by position; a null image's is never read
    // Each image's ImageId as a number (images with the same id share it),
    // the ids by number, and which were found in this armed frame.
    std::vector<uint32_t> nameOf;
    std::vector<std::string> names;
    std::vector<uint8_t> nameFound;
    size_t foundCount = 0; // ids found in this armed frame

    bool isFound(size_t image) const { return nameFound[nameOf[image]] != 0; }
    void markFound(size_t image);
    // The ImageIds found in this armed frame.
    std::set<std::string> found() const;
    void clearFound();
};

struct ImgdPickRequest {
    float* x = nullptr;
    float* y = nullptr;
    bool pending = false;
    bool ready = false;
    float resultU = 0;
    float resultV = 0;
    uint64_t answers = 0; // grows with every answer (the event)
};

struct ImgdState {
    std::map<void*, std::unique_ptr<ImgdContext>> contexts;
    std::filesystem::path dumpFolder;
    GrGlFunctions gl {};
    std::recursive_mutex mutex;
    std::map<std::string, std::string> samplerNames;
    std::map<uint32_t, bool> dumpedCrcs;
    std::unordered_set<std::string> onboardingPackages;
    std::map<int32_t, ImgdTrackedSet> sets;
    ImgdPickRequest pick;
    std::mutex eventMutex; // the pick's event
    std::condition_variable event;
    // Handed over by imgdInitHooks.
    const GrApi* api = nullptr;
    std::function<std::string()> dumpPackage;
};

ImgdState& imgdState();

// The renderer's table, or an empty one before imgdInitHooks.
const GrApi& imgdApi();

// Microseconds of a steady clock (tests may replace it).
int64_t imgdNowUs();

// ---- sizes (ImgdUtils) ----------------------------------------------------------

// Bytes per pixel; 0 and an error log for a pair outside the table.
int32_t imgdComputePixelSize(uint32_t format, uint32_t type);
// Bytes of a GL data type; 0 and an error log for another.
int32_t imgdSizeof(uint32_t type);

// ---- CRC and dumps (Imgd) ---------------------------------------------------------

uint32_t imgdUpdateTextureCRC(const ImgdContext& context, int32_t width, int32_t height, uint32_t format,
    uint32_t type, const void* pixels);
void imgdCreateDumpFolder();
// rowStride: bytes from one row's start to the next.
void imgdSaveTextureAsPNG(int32_t width, int32_t height, int32_t bytesPerPixel, const void* pixels,
    uint32_t crc, int32_t rowStride = 0);
void imgdDumpTexture(ImgdContext& context);
int imgdWritePng(const std::string& fileName, int32_t width, int32_t height, int32_t bytesPerPixel,
    const void* pixels, int32_t rowStride);
// The dump's file name in the dump folder.
std::string imgdDumpFileName(uint32_t crc, int32_t width, int32_t height);

// ---- contexts (Imgd) ----------------------------------------------------------------

bool imgdIfPkgSupportImageDetect(const std::string& package);
void imgdInitSamplerNames();
// The record of the texture bound to GL_TEXTURE_2D on the active unit, or
// null; created (zeroed) when create is set and the name is not 0.
ImgdTexture* imgdBoundTexture(ImgdContext& context, bool create, int32_t* name = nullptr);

// The hooks of slots 1 to 10.
void imgdOnSetGlFunctions(const GrGlFunctions* functions);
void imgdOnEglCreateContext(void* handle, int mode);
void imgdOnTexImage2D(void* handle, uint32_t target, int32_t level, int32_t internalFormat, int32_t width,
    int32_t height, int32_t border, uint32_t format, uint32_t type, const void* pixels);
void imgdOnTexStorage2D(
    void* handle, uint32_t target, int32_t levels, int32_t internalFormat, int32_t width, int32_t height);
void imgdOnTexSubImage2D(void* handle, uint32_t target, int32_t level, int32_t x, int32_t y, int32_t width,
    int32_t height, uint32_t format, uint32_t type, const void* pixels);
void imgdOnDrawElements(void* handle, uint32_t mode, int32_t count, uint32_t type, const void* indices);
void imgdOnDrawElementsBaseVertex(
    void* handle, uint32_t mode, int32_t count, uint32_t type, const void* indices, int32_t baseVertex);
void imgdOnDraw(void* handle, uint32_t mode, int32_t first, int32_t count);
void imgdOnFrameEnd(void* handle);
void imgdOnContextDestroyed(void* handle);

// The arguments of one draw.
struct ImgdDraw {
    bool arrays = false;
    uint32_t mode = 0;
    int32_t count = 0;
    uint32_t indexType = 0;
    const void* indices = nullptr;
    int32_t first = 0;
    int32_t baseVertex = 0;
};

bool imgdProcessDraw(ImgdMatcher& matcher, ImgdContext& context, const ImgdDraw& draw);
void imageDetect(ImgdMatcher& matcher, ImgdContext& context, const ImgdDraw& draw);
void getTexCoordAndCRC(ImgdMatcher& matcher, ImgdContext& context, const ImgdDraw& draw);
void sendFoundImages(ImgdMatcher& matcher);

// ---- test views --------------------------------------------------------------------

// Replaces the clock of imgdNowUs (null: the steady clock again).
void imgdSetClockForTest(int64_t (*now)());
// A copy of a context's texture record; false when there is none.
bool imgdTextureForTest(void* handle, int32_t texture, ImgdTexture* out);
// Handles of the watched contexts, in table order.
std::vector<void*> imgdContextsForTest();
// Whether the context's matcher is armed.
bool imgdArmedForTest(void* handle);
