#pragma once
// Pictures from outside the player: the cloud's boot promotions, their app
// icon, the exit promotions' icons, the onboarding pages and the ad servers'
// creatives. Each is stored, and handed to a window, only when its header
// names a format the player shows and a size it can hold: the check reads
// the header, never a pixel, so a small file that would decode to gigabytes
// is refused before anything decodes it. A set of pictures (a bundle, a
// list, an ads folder) is held to a count and a total besides.
//
//   std::string extension, why;
//   if (!plrPictureCheck(body, &extension, &why)) { log why; the download failed; }
//   static PlrPictureBudget budget;          // one set
//   if (!budget.take(body.size())) { the set is full; }

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

// One picture's file: a larger download ends unread (cldGetUrlLimitedAsync).
inline constexpr int64_t PLR_PICTURE_MAX_BYTES = 8 << 20;
// A side and the pixels of one picture (4096 x 4096: 64 MiB decoded).
inline constexpr int PLR_PICTURE_MAX_SIDE = 8192;
inline constexpr int64_t PLR_PICTURE_MAX_PIXELS = int64_t { 4096 } * 4096;
// The pictures of one set and their bytes together.
inline constexpr int PLR_PICTURE_SET_MAX_COUNT = 32;
inline constexpr int64_t PLR_PICTURE_SET_MAX_BYTES = 32 << 20;

// Whether bytes are one picture the player shows: PNG, JPEG, GIF or BMP
// (WebP where Qt reads it), at most PLR_PICTURE_MAX_BYTES, with sides of 1
// to PLR_PICTURE_MAX_SIDE and at most PLR_PICTURE_MAX_PIXELS pixels.
// extension gets the format's file extension ("png", "jpg", "gif", "bmp",
// "webp"); why the reason of a refusal, for a log line.
bool plrPictureCheck(const std::string& bytes, std::string* extension = nullptr, std::string* why = nullptr);
// The same for a file: a regular file only (xfileReadRegular).
bool plrPictureFileCheck(const std::filesystem::path& path, std::string* why = nullptr);
// Whether a file name ends in a picture's extension (".png", ".jpg",
// ".jpeg", ".gif", ".bmp", ".webp", in any case): only such names are given
// to stored pictures.
bool plrPictureHasExtension(const std::string& name);

// Stores a download (a picture, the promotions' list) whole as the file at
// path, making its folder first: written to a new file of the folder,
// which is then renamed over the name, so that a link at the name is
// replaced, never written through, and a reader never sees half a file.
// False after logging "Cannot open WHAT file PATH for writing" or "Write
// to WHAT file PATH failed".
bool plrStoreDownload(const std::filesystem::path& path, const std::string& body, const char* what);

// What a set of pictures may still take; any thread.
class PlrPictureBudget {
public:
    explicit PlrPictureBudget(
        int count = PLR_PICTURE_SET_MAX_COUNT, int64_t bytes = PLR_PICTURE_SET_MAX_BYTES);
    // Counts one picture of that many bytes; false, nothing counted, when
    // it would pass the count or the total.
    bool take(int64_t bytes);
    // The set starts anew (its folder was emptied).
    void reset();

private:
    std::mutex mutex_;
    const int maxCount_;
    const int64_t maxBytes_;
    int count_ = 0;
    int64_t bytes_ = 0;
};
