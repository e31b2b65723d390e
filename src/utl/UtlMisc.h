#pragma once
// Small host utilities: folder-tree copy, URL encoding, the memory-optimisation
// bit list, reserved file names, random identifiers, a range test and small
// file reads.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Copies the files and subfolders of source into target (created when
// missing). Hidden entries (a leading ".") and special files (sockets, pipes,
// devices) are not copied; symbolic links are copied as links. Existing
// subfolders of target are merged into, never removed; an existing file is
// not overwritten and counts as a failure. Returns 0 when every file was
// copied, -1 otherwise (also when target lies inside source); a missing
// source is a warning and 0.
int utlCopyRecursive(const std::string& source, const std::string& target);

// Percent-encoding of the UTF-8 bytes: letters, digits and "-._~" stay, every
// other byte becomes "%" and two upper-case hex digits.
std::string utlUrlEncode(const std::string& text);

// The bit mask of a list such as "1,a,z": each comma-separated piece is an
// unsigned base-36 number (leading blanks allowed, reading stops at the first
// character that is not a digit), and bit (number % 64) is set. Throws
// std::invalid_argument("invalid stoull argument") for a piece without a
// number (empty text, empty piece, trailing comma) and
// std::out_of_range("stoull argument out of range") for one above 64 bits.
uint64_t utlParseBitList(const std::string& text);

// The 22 device names Windows reserves, in the order "AUX", "COM1".."COM9",
// "CON", "LPT1".."LPT9", "PRN", "NUL". File names that users give (macros,
// recordings) must not be one of them, so that exported files stay portable.
const std::vector<std::string>& utlGetReservedFileNames();

// One random 64-bit number in lower-case hex without leading zeros.
std::string utlGenerateRandomHexId();

// low < value < high, or low <= value < high when includeLow.
bool utlIsInRange(int value, int low, int high, bool includeLow);

// The whole of a small file (a /proc or /sys entry, a table), empty when it
// cannot be read.
std::string utlReadSmallFile(const std::filesystem::path& path);
