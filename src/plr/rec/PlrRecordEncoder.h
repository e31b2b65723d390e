#pragma once
// The recordings' video encoder: the first hardware H.264 encoder this
// ffmpeg lists and that really encodes here ("h264_nvenc", "h264_amf",
// "h264_qsv", in that order), else the software one. Each test runs ffmpeg
// on its test picture for at most the probe wait, in a folder of the
// probe's own that is removed with everything in it. Blocks the caller
// (the recorder runs it once, on the global thread pool).

#include <QString>
#include <QStringList>

#include <cstdint>

// The video encoder without a hardware one (Debian's ffmpeg has no
// platform encoder to fall back on).
inline constexpr char kPlrDefaultEncoder[] = "libx264";

// Whether the probe runs: off with KBO_ENCODER_PROBE=0 (the test kit's
// players, since each probe runs ffmpeg several times).
bool plrEncoderProbeOn();
// The encoders "ffmpeg -encoders" lists (names only).
QStringList plrListedEncoders();
// The names in the list "ffmpeg -encoders" writes (" V....D name  text" a
// line: six flags, the name, its description).
QStringList plrParseListedEncoders(const QString& ffmpegText);
// Encodes ffmpeg's test picture with the encoder into folder for at most
// the probe wait; whether it reached its output. Leaves no test file.
bool plrTestHardwareEncoder(const QString& encoder, const QString& folder);
// The choice: the first listed hardware encoder that reaches its output,
// else kPlrDefaultEncoder.
QString plrChooseVideoEncoder();

// The software encoder's speed for a live recording of width x height at
// fps on a machine with cores processors the player may use: x264's
// presets trade size for speed, and an encoder that cannot keep up makes
// the save after the stop wait. The guess from the pixels each processor
// has to encode ("veryfast", or "ultrafast" from 720p at 60 a second on
// two), then faster ("superfast", then "ultrafast") by fellBehind steps.
// Empty for any other encoder (hardware encoders keep their own).
QString plrLiveEncoderPreset(
    const QString& encoder, int32_t width, int32_t height, int32_t fps, int cores, int fellBehind = 0);
// The processors this process may run on (its affinity), at least 1.
int plrUsableCores();
// What the encoder's speed was in a recording of this process: the slots
// of the time recorded (received, kPlrInputRate a second) and how many of
// them ffmpeg had not taken yet when it stopped (behind). From two seconds
// behind on (a still picture is repeated up to a second late anyway), the
// next recordings take a faster preset: one step, two when it took less
// than 55 % (the load of this machine is what it is).
void plrNoteLiveEncoderSpeed(uint32_t received, uint32_t behind);
// The steps taken so far (plrLiveEncoderPreset's fellBehind).
int plrLiveEncoderFellBehind();
// Tests start again from the guess.
void plrResetLiveEncoderForTest();
