#pragma once
// Game effects: the resource layer's hand-over of a package's "events.cfg"
// to the key-mapping manager, and the account the player hands over. The
// effects themselves (updates, controls, shares) come with their module:
// until then their entry points log what they were asked and do nothing.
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

// The current account of the sibling product (user id, refresh token) for
// the effects' downloads; kept in memory only, never logged. Any thread.
void effectOnAccountRefresh(const std::string& userId, const std::string& token);
// The account last handed over (empty before the first).
void effectGetAccount(std::string& userId, std::string& token);
// An effect-control command of the guest: code, name and data. -1 (logged)
// while no effect can be controlled.
int effectOnEffectControl(int code, const std::string& name, const std::string& data);
// A share-data request for the package's effect configuration (logged; no
// effect has shareable data yet).
void effectGetShareData(const std::string& effectId, const std::string& package);
