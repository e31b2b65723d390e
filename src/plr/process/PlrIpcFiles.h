#pragma once
// The player's interprocess files: small named objects (shared memories,
// launch semaphores) kept as files in one folder that every process of the
// machine shares, $KBO_ROOT/run/shm/. The first player of the machine clears
// stale player files there; every player recreates the start-up shared memory.

#include <filesystem>
#include <string>

// Size of a zeroed shared memory: one 32-bit zero.
inline constexpr size_t PLR_ZEROED_SHM_SIZE = 4;

// The start-up shared memory: "KboShm_" + program version + "_" + edition code.
std::string plrStartupShmName();

// The folder of the interprocess files; empty when it cannot be made.
std::filesystem::path plrInterprocessDir();

// True when a player of another configured instance runs: its lifetime mutex
// ("plr_" + name) is held.
bool plrIsOtherPlayerRunning();

// Removes every file (not folder) named "plr_..." in the interprocess folder
// or below it. A file that cannot be removed is logged and left.
void plrRemoveBoostInterprocessFiles();

// (Re)creates the shared memory of that name as a new object of
// PLR_ZEROED_SHM_SIZE bytes holding 0: any old object of the name is removed
// first (processes that still map it keep theirs). The name must be one plain
// file name. Throws boost::interprocess::interprocess_exception when the
// object cannot be created, sized or mapped, std::invalid_argument for a
// name that is not a plain file name.
void plrCreateSharedMemory(const std::string& name);
