#pragma once
// The audio recording copy: a copy of the sound the guest plays, kept for the
// screen recorder, either in a circular buffer of the last so many seconds
// (saved as a WAV file on request) or written directly to a WAV file in the
// user's Videos folder. Gaps in the guest's sound are filled with silence so
// that the copy keeps step with the clock.
//
// The copy's bytes are the playback ring's bytes as the guest wrote them, in
// the format of the last playback config.
//
// Start, stop, save and the feeding from the audio device's command thread
// are safe against each other (one record mutex; a save copies the buffer
// under it and writes the file outside it). Time comes from the wave layer's
// clock, so that tests step it together with the simulated device.

#include <array>
#include <cstdint>
#include <string>

// The byte rate the circular buffer is sized for (48000 Hz, 16 bits, 2 channels).
inline constexpr int64_t AUD_RECORD_BYTES_PER_SECOND = 192000;
// Periods that follow each other closer than this never insert silence.
inline constexpr int64_t AUD_RECORD_GAP_THRESHOLD_NS = 100001000;
// The longest circular buffer; a longer one is cut to it.
inline constexpr int64_t AUD_RECORD_MAX_SECONDS = 3600;
inline constexpr size_t AUD_WAV_HEADER_SIZE = 44;

// Starts the copy: seconds > 0 keeps the last seconds x 192000 bytes in a
// circular buffer, otherwise the copy goes to the file audRecordFileName(name)
// in the Videos folder, made at the first period played. A copy that is on
// is stopped first.
//
// Both kinds of file are made anew (xfileCreateNewAt): a leftover file of
// the name is replaced, and a link or anything else there is never
// followed nor written: the file is refused (logged), and the copy goes on
// without it.
void audRecordStart(int seconds, const char* name);
// Ends the copy; a direct file gets its header's sizes brought up to date.
void audRecordStop();
// Writes the circular buffer, oldest byte first, as a new WAV file at path;
// does nothing in direct mode. An empty buffer writes nothing.
void audSaveRecordBuffer(const char* path);
// "zq5-" + name + "-qv-audio.wav".
std::string audRecordFileName(const char* name);

// The canonical 44-byte PCM WAV header for dataSize bytes (little-endian;
// the RIFF size is dataSize + 36, dataSize cut so that it does not wrap).
std::array<uint8_t, AUD_WAV_HEADER_SIZE> audWavHeader(
    uint32_t rate, uint16_t bits, uint16_t channels, uint32_t dataSize);

// ---- fed by the audio device (its command thread) --------------------------------

// The format of a playback config that was taken.
void audRecordSetFormat(int rate, int bits, int channels, int bytesPerSecond);
// One period handed to the wave output: its bytes, its size, and the number
// of periods still waiting in the playback ring after it.
void audRecordFeed(const uint8_t* period, int periodSize, int filled);
// The playback stopped: the next period is placed by the pending-periods
// rule, so that the pause becomes silence.
void audRecordPlaybackStopped();
