#pragma once
// Named shared memory between the product's processes.
//
// Each object is one file in $KBO_ROOT/run/shm/ named exactly as the object,
// mapped with Boost.Interprocess (file_mapping and mapped_region). Removing
// an object removes its file: processes that have it mapped keep the memory
// they map, and later openers see a new object of the same name.
//
//   xshmRemove("KboShm_5.13.200.1028_vyn");
//   xshmCreateNew("KboShm_5.13.200.1028_vyn", 4);
//   auto region = xshmMap("KboShm_5.13.200.1028_vyn", boost::interprocess::read_write);

#include <boost/interprocess/mapped_region.hpp>

#include <cstddef>
#include <filesystem>
#include <string_view>

// The file of an object; empty for a name that is not one plain file name
// (empty, ".", "..", holding "/" or a zero byte) or when the folder cannot be made.
std::filesystem::path xshmPath(std::string_view name);

// Removes the object; true when it existed and was removed. Never throws.
bool xshmRemove(std::string_view name);

// Creates a new object of size bytes, all zero; readable and writable by
// this user only. Throws boost::interprocess::interprocess_exception when the
// name is unusable, the object exists already or the file cannot be made.
void xshmCreateNew(std::string_view name, std::size_t size);

// Maps the whole object (read_only or read_write). Throws
// boost::interprocess::interprocess_exception when it does not exist or
// cannot be mapped.
boost::interprocess::mapped_region xshmMap(std::string_view name, boost::interprocess::mode_t mode);
