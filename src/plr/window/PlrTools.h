#pragma once
// The product's tools as the settings pages and the side bar reach them:
// the services' notification settings, the space the data-disk
// optimisation needs, and what a memory trim freed.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Starts the product services' notification settings (their program is the
// registry value "Run" of "SOFTWARE\KestraBoxServices", with
// "--manage-notification", "--hidden", "--trigger-point=zq5_settings") and
// sends its statistic. False, logged, when the program is not registered or
// did not start.
bool plrLaunchServicesNotificationSettings();

// MiB the data-disk optimisation needs: the largest total of the data disks
// of one installed image's instances (those whose name begins with the
// image's), plus a fifth of that total for each installed image; diskBytes
// holds each instance's data-disk bytes.
int plrDiskOptimizationSpaceMiB(
    const std::vector<std::string>& images, const std::map<std::string, uint64_t>& diskBytes);
// The same for "kbo.installed_images" and the instances of the store, each
// counting its files "Data.vdi", "Data_orig.vdi", "Data.vhd" and
// "Data_orig.vhd" that exist.
int plrDiskOptimizationSpaceRequired();
// Whether freeBytes (negative: unknown) leave more than sizeRequired MiB.
bool plrDiskOptimizationSpaceSuffices(int64_t freeBytes, int sizeRequired);
// The same for the data folder's volume; one that cannot be asked has no room.
bool plrDiskOptimizationSpaceAvailable(int sizeRequired);

// What a memory trim freed, in bytes (negative: the trim failed): logged,
// and the main window's toast tells the whole MB (0: less than one; -1 for
// a failure). Any thread.
void plrReportTrimmedMemory(int bytes);
