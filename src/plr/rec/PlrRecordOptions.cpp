#include "plr/rec/PlrRecordOptions.h"

std::map<int, RecordPreset> plrRecordPresets()
{
    return { { 0, { 1920, 1080, 8000, 30 } }, { 1, { 1280, 720, 4500, 30 } }, { 2, { 960, 540, 2000, 15 } } };
}

RecordPreset plrRecordFormat(const RecordOptions& options, const std::map<int, RecordPreset>& presets)
{
    if (options.preset == -1)
        return { options.width, options.height, options.bitrate, options.fps };
    const auto it = presets.find(options.preset);
    return it == presets.end() ? RecordPreset { 0, 0, 0, 0 } : it->second;
}

int32_t plrRecordFilesKept(int32_t momentDuration, int32_t segmentTime)
{
    return static_cast<int32_t>(
        (static_cast<uint32_t>(momentDuration) - 1u) / static_cast<uint32_t>(segmentTime) + 2u);
}

PlrCaptureSize plrScreenRecordCaptureSize(
    int32_t frameWidth, int32_t frameHeight, int32_t width, int32_t height, int32_t sizeThreshold)
{
    if (width < frameWidth && height < frameHeight
        && (frameWidth > sizeThreshold || frameHeight > sizeThreshold)) {
        // Laid the way the frame lies: a portrait picture is not squeezed flat.
        if ((frameWidth < frameHeight) != (width < height))
            return { height, width };
        return { width, height };
    }
    return { frameWidth, frameHeight };
}

QStringList plrRecordArguments(const PlrRecordLine& line, int32_t captureWidth, int32_t captureHeight,
    int32_t orientation, const QString& outputPath)
{
    const RecordPreset& f = line.format;
    // A quarter turn swaps the output's sides. A picture that comes on its
    // side (the display's landscape buffer) is turned upright as the render
    // window shows it (orientation 1 a quarter turn anticlockwise, 3
    // clockwise); one the guest already draws upright (its sides swapped)
    // is taken as it is.
    const bool quarter = orientation == 1 || orientation == 3;
    const bool turned = quarter && captureWidth >= captureHeight;
    const QString upright
        = orientation == 3 ? QStringLiteral("transpose=1,") : QStringLiteral("transpose=2,");
    QStringList a { "-y", "-f", "rawvideo", "-pixel_format", "rgba", "-video_size",
        QStringLiteral("%1x%2").arg(captureWidth).arg(captureHeight), "-r", QString::number(kPlrInputRate),
        "-i", "pipe:0", "-g", "10", "-bf", "0", "-b:v", QStringLiteral("%1k").arg(f.bitrate), "-c:v",
        line.encoder };
    if (!line.encoderPreset.isEmpty())
        a << "-preset" << line.encoderPreset;
    // The format is named: the one file is handed over as a descriptor,
    // whose name has no suffix.
    if (line.momentDuration >= 1)
        a << "-f"
          << "segment"
          << "-segment_time" << QString::number(line.segmentTime) << "-reset_timestamps"
          << "1"
          << "-strftime"
          << "1";
    else
        a << "-f"
          << "mp4";
    // One filter chain: ffmpeg keeps only the last "-vf" of a stream.
    a << "-vf" << (turned ? upright : QString()) + QStringLiteral("format=yuv420p");
    // The output size lies the way the picture does: a portrait picture (a
    // quarter turn, or a portrait display) is not squeezed into a landscape size.
    const bool portrait = quarter || captureWidth < captureHeight;
    const bool swap = portrait != (f.width < f.height);
    a << "-r" << QString::number(f.fps) << "-s"
      << (swap ? QStringLiteral("%1x%2").arg(f.height).arg(f.width)
               : QStringLiteral("%1x%2").arg(f.width).arg(f.height));
    // Each value is one argument: ffmpeg receives it unchanged, quotes and all.
    for (const auto& [key, value] : line.metadata)
        a << "-metadata" << QString::fromStdString(key + "=" + value);
    a << outputPath;
    return a;
}
