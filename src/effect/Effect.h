#pragma once
// Game effects: the resource layer's hand-over of a package's "events.cfg"
// to the key-mapping manager. This build has only that read; the effects
// themselves (accounts, updates, controls, shares) come with their module.
//
// The effects folder is "Effects" in the folder shared with the guest
// (utlGetSharedFolderDir); a package's files are in its own subfolder.

#include <boost/json/fwd.hpp>

#include <filesystem>
#include <string>

// The effects folder's subfolder of package.
std::filesystem::path effectResPackageFolder(const std::string& package);

// The package's parsed "events.cfg"; a null value when it is missing
// (warning) or cannot be read or parsed (error). The caller passes a valid
// package name. Any thread.
boost::json::value effectResLoadImages(const std::string& package);
