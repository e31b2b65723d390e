#pragma once
// Image detection in game textures: its hooks into the renderer's GL calls.
//
// The image-detection hook table is an array of IMGD_HOOK_COUNT entries owned
// by the player; imgdInitHooks fills entries 1 to 10, the player puts the
// screen recorder's frame sink into entry IMGD_HOOK_FRAME_SINK, and the
// renderer calls what is not null. This build has no detection hooks yet:
// imgdInitHooks leaves entries 1 to 10 null.

#include "imgd/ImgdImage.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

inline constexpr int IMGD_HOOK_COUNT = 12;
inline constexpr int IMGD_HOOK_FRAME_SINK = 11;

void imgdInitHooks(void** table);

// The standard CRC-32 (reflected, polynomial 0xEDB88320, initial value all
// ones, final complement) of length bytes at buffer; 0 for a null buffer.
// Texture replacement matches images by it; the gamepad layer seals
// Bluetooth rumble reports with it.
uint32_t imgdCrc32(const void* buffer, size_t length);

// One image detection looks for. The owner (the key-mapping manager's scheme
// images) keeps it alive until it hands over the next list of its source;
// detection writes image.x and image.y (percent of the display, 50 until
// found) and reads detected. image.name is the file's "ImageId".
struct ImgdTrackedImage {
    ImgdImage image { {}, 50.0, 50.0 };
    std::string ImageType;
    bool DetectColor = false;
    uint32_t matchColorValue = 0;
    uint32_t textureCrcValue = 0;
    int32_t TextureIndex = -1;
    int32_t VertexIndex = -1;
    std::vector<float> TextureCoord;
    std::vector<float> VertexRect;
    uint64_t reserved0 = 0;
    uint64_t reserved1 = 0;
    bool detected = false; // already a tag of the input-mapping engine
};

// Called with the ids of the source's images found in a frame and the package.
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
// Packages whose GL contexts detection watches besides the app in front
// (the onboardings' smart images); replaces the earlier set.
void imgdSetTrackedImages(const std::set<std::string>& packages);
std::set<std::string> imgdTrackedPackages();
// The end of a frame for a source: calls its callback with the ids found
// and its package, outside the detection lock, on the calling (renderer's)
// thread; false when the source has no callback.
bool imgdReportFound(int source, const std::set<std::string>& found);
