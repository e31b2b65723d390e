#pragma once
// A recording's options: the record the backend fills, the three quality
// presets, the capture size taken from the guest's frame, and ffmpeg's
// argument list for the recording. Plain values and pure functions.

#include "plr/rec/PlrRecordJobs.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <string>

struct RecordOptions {
    std::string storeDirectory; // empty keeps the recorder's own
    int32_t momentDuration = 30; // seconds; below 1: one file, no segments
    int32_t segmentTime = 10; // seconds
    int32_t width = 0, height = 0, bitrate = 0, fps = 0; // used as given with preset -1
    int32_t preset = 1; // 0, 1 or 2 (the presets below), or -1
    PlrMetadata metadata; // container tags handed to ffmpeg
    int32_t sizeThreshold = 1600; // display size above which the preset's size is captured
};

struct RecordPreset {
    int32_t width, height, bitrate, fps; // bitrate in kbit/s
};

// The quality presets by index: 0 1920x1080 at 8000 kbit/s, 1 1280x720 at
// 4500, both 30 fps; 2 960x540 at 2000 and 15 fps.
std::map<int, RecordPreset> plrRecordPresets();
// The output format the options ask for: their own four values with preset
// -1, else the preset of that index (all 0 for one that is not in presets).
RecordPreset plrRecordFormat(const RecordOptions& options, const std::map<int, RecordPreset>& presets);
// The segments always kept, (moment length - 1) / segment length + 2 in
// unsigned 32-bit arithmetic: 4 for 30 and 10. segmentTime at least 1.
int32_t plrRecordFilesKept(int32_t momentDuration, int32_t segmentTime);

// The capture size for a frame buffer: the frame's own, unless the preset's
// size (width x height as given) is smaller on both sides and one side of
// the frame exceeds the threshold; the preset's size then lies the way the
// frame lies (upright for a portrait frame).
struct PlrCaptureSize {
    int32_t width, height;
};
PlrCaptureSize plrScreenRecordCaptureSize(
    int32_t frameWidth, int32_t frameHeight, int32_t width, int32_t height, int32_t sizeThreshold);

// ffmpeg's input slots a second: raw frames come at this rate whatever the
// output's (the renderer's frame index counts these slots).
inline constexpr int kPlrInputRate = 30;

// What ffmpeg's line for a recording is made of.
struct PlrRecordLine {
    RecordPreset format; // output size, bit rate, frame rate
    int32_t momentDuration = 0; // 1 or more: rolling segments
    int32_t segmentTime = 10;
    QString encoder;
    // The software encoder's speed ("-preset" after the encoder), empty for none.
    QString encoderPreset;
    PlrMetadata metadata;
};
// ffmpeg's argument list for a recording (without the program and
// plrFfmpegArguments' own): raw RGBA frames of the capture size at
// kPlrInputRate on its standard input, the line's output (rolling
// segments, or one MP4 file). In orientation 1 or 3 the output's sides are swapped, and
// a capture that lies on its side (wider than high) is turned upright.
QStringList plrRecordArguments(const PlrRecordLine& line, int32_t captureWidth, int32_t captureHeight,
    int32_t orientation, const QString& outputPath);
