#pragma once
// Image detection in game textures: its hooks into the renderer's GL calls.
//
// The image-detection hook table is an array of IMGD_HOOK_COUNT entries owned
// by the player; imgdInitHooks fills entries 1 to 10, the player puts the
// screen recorder's frame sink into entry IMGD_HOOK_FRAME_SINK, and the
// renderer calls what is not null. The hooks keep a CRC-32 of every texture
// a watched GL context uploads and, on one frame in every 200 ms of a
// context, look in its draws for the tracked images; the ids found in such a
// frame go to each source's callback at its end.

#include "imgd/ImgdImage.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

struct GrApi;

inline constexpr int IMGD_HOOK_COUNT = 12;
inline constexpr int IMGD_HOOK_FRAME_SINK = 11;

// Fills entries 1 to 10 of table. api is the renderer's GrApi table, read
// at every use (it may be filled after this call); dumpPackage gives the
// current value of "kbo.image_dump_pkg" (read on every upload; null: no
// dumps).
void imgdInitHooks(void** table, const GrApi* api, std::function<std::string()> dumpPackage);

// The standard CRC-32 (reflected, polynomial 0xEDB88320, initial value all
// ones, final complement) of length bytes at buffer; 0 for a null buffer.
// Texture CRCs are made with it; the gamepad layer seals Bluetooth rumble
// reports with it.
uint32_t imgdCrc32(const void* buffer, size_t length);

// One image detection looks for. The owner (the key-mapping manager's scheme
// images) keeps it alive until it hands over the next list of its source;
// detection writes image.x and image.y (percent of the display, 50 until
// found) and reads the rest. image.name is the file's "ImageId";
// matchColorValue is 0xRRGGBBAA; detected asks for the position even
// without a screen area (the id is a tag of the input-mapping engine).
struct ImgdTrackedImage {
    ImgdImage image { {}, 50.0, 50.0 };
    std::string ImageType;
    bool DetectColor = false;
    uint32_t matchColorValue = 0;
    uint32_t textureCrcValue = 0;
    int32_t TextureIndex = -1;
    int32_t VertexIndex = -1;
    std::vector<float> TextureCoord; // u, v
    std::vector<float> VertexRect; // empty, or left, top, right, bottom in percent
    uint64_t reserved0 = 0;
    uint64_t reserved1 = 0;
    bool detected = false;
};

// Called with the ids of the source's images found in a frame and the
// package, on a renderer thread, without image detection's lock.
using ImgdTagCallback = std::function<void(const std::set<std::string>& found, const std::string& package)>;

// Image sources: 0 the key-mapping manager's, 1 the onboarding's.
inline constexpr int IMGD_SOURCE_KMM = 0;
inline constexpr int IMGD_SOURCE_ONBOARDING = 1;

// Replaces the tracked images of source (its references, not copies), the
// package and the callback; logs the count. Any thread.
void imgdUpdateTrackedImageInfo(
    std::vector<ImgdTrackedImage*> images, const std::string& package, ImgdTagCallback callback, int source);
// The tracked images of a source and its package, as last handed over.
std::vector<ImgdTrackedImage*> imgdTrackedImages(int source, std::string* package = nullptr);
// Replaces the packages whose new contexts are watched for the onboarding.
void imgdSetTrackedImages(const std::unordered_set<std::string>& packages);
std::set<std::string> imgdTrackedPackages();
// Reports ids found to a source's callback with its package, outside the
// detection lock, on the calling thread; false when the source has none.
bool imgdReportFound(int source, const std::set<std::string>& found);

// Picks a window point (x, y in percent of the window): waits until the
// draws of a watched context have answered with the texture coordinates
// under it, which then replace x and y. XERR_INVAL without cells,
// XERR_BUSY while another pick is pending, XERR_TIMEDOUT when no answer
// came within timeoutMs (the request is withdrawn, the cells stay).
int imgdUpdateScreenPoint(float* x, float* y, int timeoutMs = 3000);
