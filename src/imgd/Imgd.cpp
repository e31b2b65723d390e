#include "imgd/Imgd.h"

#include "xpl/Xlog.h"

#include <zlib.h>

#include <map>
#include <mutex>
#include <set>

namespace {

struct ImgdRegistration {
    std::vector<ImgdTrackedImage*> images;
    std::string package;
    ImgdTagCallback callback;
};

struct ImgdState {
    std::mutex mutex; // the image-detection lock
    std::map<int, ImgdRegistration> sources;
    std::set<std::string> packages;
};

ImgdState& state()
{
    static ImgdState* const s = new ImgdState; // lives as long as the process
    return *s;
}

} // namespace

void imgdInitHooks(void** table)
{
    for (int i = 1; i <= 10; i++)
        table[i] = nullptr;
    XLOGD(XLOG_MOD_IMGD, "{}: no detection hooks in this build", __func__);
}

uint32_t imgdCrc32(const void* buffer, size_t length)
{
    if (!buffer)
        return 0;
    return static_cast<uint32_t>(crc32_z(0, static_cast<const Bytef*>(buffer), length));
}

void imgdUpdateTrackedImageInfo(
    std::vector<ImgdTrackedImage*> images, const std::string& package, ImgdTagCallback callback, int source)
{
    ImgdState& s = state();
    std::lock_guard lock(s.mutex);
    XLOGI(XLOG_MOD_IMGD, "{}: source {}: {} images for {}", __func__, source, images.size(), package);
    s.sources[source] = ImgdRegistration { std::move(images), package, std::move(callback) };
}

std::vector<ImgdTrackedImage*> imgdTrackedImages(int source, std::string* package)
{
    ImgdState& s = state();
    std::lock_guard lock(s.mutex);
    const auto it = s.sources.find(source);
    if (it == s.sources.end())
        return {};
    if (package)
        *package = it->second.package;
    return it->second.images;
}

void imgdSetTrackedImages(const std::set<std::string>& packages)
{
    ImgdState& s = state();
    std::lock_guard lock(s.mutex);
    XLOGI(XLOG_MOD_IMGD, "{}: {} packages", __func__, packages.size());
    s.packages = packages;
}

std::set<std::string> imgdTrackedPackages()
{
    ImgdState& s = state();
    std::lock_guard lock(s.mutex);
    return s.packages;
}

bool imgdReportFound(int source, const std::set<std::string>& found)
{
    ImgdTagCallback callback;
    std::string package;
    {
        ImgdState& s = state();
        std::lock_guard lock(s.mutex);
        const auto it = s.sources.find(source);
        if (it == s.sources.end() || !it->second.callback)
            return false;
        callback = it->second.callback;
        package = it->second.package;
    }
    callback(found, package);
    return true;
}
