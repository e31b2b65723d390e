/*
 * Decides whether bytes, a file or a file name may count as a picture, and stores downloads.
 * plrPictureCheck does the main work: it tests the length, then the format, then the sides, and
 * stops at the first failure; plrPictureFileCheck reads a file and hands its bytes on.
 * PlrPictureBudget keeps a set's running totals apart from these checks, so a caller has to ask it
 * separately.
 */
#include "plr/eng/PlrPicture.h"

#include "xpl/Xfile.h"
#include "xpl/XfileRead.h"
#include "xpl/Xlog.h"
#include "xpl/Xstr.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace {

// Qt's format names and the extension a stored picture of each gets.
struct Format {
    const char* name;
    const char* extension;
};
constexpr Format kFormats[] = { { "png", "png" }, { "jpeg", "jpg" }, { "jpg", "jpg" }, { "gif", "gif" },
    { "bmp", "bmp" }, { "webp", "webp" } };

void setWhy(std::string* why, std::string text)
{
    if (why)
        *why = std::move(text);
}

} // namespace

bool plrPictureCheck(const std::string& bytes, std::string* extension, std::string* why)
{
    // First, because it also keeps the size within int for the cast below.
    if (static_cast<int64_t>(bytes.size()) > PLR_PICTURE_MAX_BYTES) {
        setWhy(why, fmt::format("{} bytes, over {}", bytes.size(), PLR_PICTURE_MAX_BYTES));
        return false;
    }
    // fromRawData does not copy, so bytes must stay unchanged until the reader is done.
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<int>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    // The format from the bytes themselves, whatever the name says.
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead()) {
        setWhy(why, "not a picture");
        return false;
    }
    const QByteArray name = reader.format().toLower();
    // A format that Qt can read but the table lacks is refused too.
    const auto format = std::find_if(
        std::begin(kFormats), std::end(kFormats), [&](const Format& f) { return name == f.name; });
    if (format == std::end(kFormats)) {
        setWhy(why, fmt::format("a picture of the format {}, not shown", name.toStdString()));
        return false;
    }
    // The header's size: nothing is decoded.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) {
        setWhy(why, "a picture without a size");
        return false;
    }
    // Both limits are needed: 8192 x 2048 is exactly 16777216 pixels and passes, while 5000 x 4000
    // has short enough sides but 20000000 pixels and is refused.
    if (size.width() > PLR_PICTURE_MAX_SIDE || size.height() > PLR_PICTURE_MAX_SIDE
        || int64_t { size.width() } * size.height() > PLR_PICTURE_MAX_PIXELS) {
        setWhy(why,
            fmt::format("{} x {} pixels, over {} x {} or {} pixels", size.width(), size.height(),
                PLR_PICTURE_MAX_SIDE, PLR_PICTURE_MAX_SIDE, PLR_PICTURE_MAX_PIXELS));
        return false;
    }
    if (extension)
        *extension = format->extension;
    return true;
}

bool plrPictureFileCheck(const std::filesystem::path& path, std::string* why)
{
    std::string bytes, reason;
    if (xfileReadRegular(xstrPathToUtf8(path), &bytes, PLR_PICTURE_MAX_BYTES, &reason) != 0) {
        setWhy(why, reason);
        return false;
    }
    return plrPictureCheck(bytes, nullptr, why);
}

bool plrPictureHasExtension(const std::string& name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string extension = name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The table's extensions have only "jpg" for JPEG, so "jpeg" is asked for by itself.
    return extension == "jpeg" || std::any_of(std::begin(kFormats), std::end(kFormats), [&](const Format& f) {
        return extension == f.extension;
    });
}

PlrPictureBudget::PlrPictureBudget(int count, int64_t bytes)
    : maxCount_(count)
    , maxBytes_(bytes)
{
}

bool PlrPictureBudget::take(int64_t bytes)
{
    std::lock_guard lock(mutex_);
    // Both limits are tested before either total changes: at 30 MiB of 32 a picture of 3 MiB is
    // refused, and one of 2 MiB still fits.
    if (count_ + 1 > maxCount_ || bytes_ + bytes > maxBytes_)
        return false;
    ++count_;
    bytes_ += bytes;
    return true;
}

void PlrPictureBudget::reset()
{
    std::lock_guard lock(mutex_);
    count_ = 0;
    bytes_ = 0;
}

bool plrStoreDownload(const std::filesystem::path& path, const std::string& body, const char* what)
{
    std::error_code ec;
    // An error here is left to the write below, which cannot succeed without the folder and logs
    // its failure.
    std::filesystem::create_directories(path.parent_path(), ec);
    const char* step = nullptr;
    if (xfileWriteAtomic(xstrPathToUtf8(path), body, {}, &step) == 0)
        return true;
    if (step == XFILE_STEP_CREATE)
        XLOGE(XLOG_MOD_PLR, "Cannot open {} file {} for writing", what, xstrPathToUtf8(path));
    else
        XLOGE(XLOG_MOD_PLR, "Write to {} file {} failed", what, xstrPathToUtf8(path));
    return false;
}
