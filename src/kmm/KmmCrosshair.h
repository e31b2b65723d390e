#pragma once
// Custom crosshair images of the controls editor and the statistics of
// crosshair changes.
//
// An image the user picks for a Pan control is vetted
// (kmmCheckCrosshairImageSize) and copied into "Crosshair_temp" of the scheme
// folder; a save of the editor moves the folder's content into "Crosshair"
// (files already there are kept) and deletes it; closing the editor or a
// reset only deletes it, so a discarded image leaves no file behind. The
// overlay and the editor find an image in "Crosshair" first, then in
// "Crosshair_temp" (kmmGetCrosshairImagePath). Every failure is logged and
// swallowed: the editor carries on. GUI thread.
//
//   if (kmmCheckCrosshairImageSize(path)) kmmSaveCrosshairImageInTempPath(path);
//   kmmSendCrosshairStats(workingCfg, panAdded);   // first step of a save
//   kmmSaveCrosshairImage();                        // after the save

#include <cstdint>
#include <filesystem>
#include <string>

struct KmmCfg;

// Largest crosshair image taken, in bytes, exclusive (5 MiB).
inline constexpr std::uintmax_t KMM_CROSSHAIR_IMAGE_LIMIT = 5u * 1024u * 1024u;

// scheme folder / "Crosshair" and / "Crosshair_temp".
std::filesystem::path kmmCrosshairFolder();
std::filesystem::path kmmCrosshairTempFolder();

// True when the file reads through the product's file reader (xfileReadRegular:
// a regular file, never a FIFO or a device, opened without blocking) and
// holds at least one byte and fewer than KMM_CROSSHAIR_IMAGE_LIMIT; a file
// that does not read is logged with the reason, a size out of range is not.
bool kmmCheckCrosshairImageSize(const std::string& path);
// Copies the image, read the same way, into "Crosshair_temp" (made when
// missing) under its own file name, replacing a file of that name.
void kmmSaveCrosshairImageInTempPath(const std::string& imagePath);
// Copies "Crosshair_temp"'s content into "Crosshair" (made when missing;
// existing files are not replaced), then deletes "Crosshair_temp". Nothing
// when there is no "Crosshair_temp".
void kmmSaveCrosshairImage();
// Deletes "Crosshair_temp" with its content when it exists.
void kmmEditorDeleteCrosshairTempFolder();

// Reports the crosshair change of the editor since its last save: the core's
// crosshairEnabled, crosshairTypeChanged and crosshairType against the Pan
// controls of the active cfg's selected scheme when that is the scheme
// selected in working and no Pan was added (panAdded), else as it is.
// Sends at most one "crosshair_enabled" or "crosshair_type_changed" event.
void kmmSendCrosshairStats(const KmmCfg& working, bool panAdded);
