#pragma once
// Helpers of the player's tests: the product as the installer leaves it
// (registry values, data directory, configuration file) in the test's own
// KBO_ROOT, and reading the log.

#include "plr/rec/PlrMediaGalleryBackend.h"

#include <boost/json/object.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

// Registers the build's install directory and root/data as the data
// directory and writes kestrabox.conf with the given content; returns the
// data directory.
std::filesystem::path plrTestInstallProduct(const std::string& confText);

// The product as its installer leaves it for these instances: the
// configuration text of plrTestConfFor plus extraConf, then
// tools/install-product.sh, which lays out each instance's runtime files
// (machine file, data disk) so that a player can boot it. Returns the data
// directory.
std::filesystem::path plrTestInstallInstances(
    const std::vector<std::string>& instances, const std::string& extraConf = "");

// A configuration text that makes the given instances exist.
std::string plrTestConfFor(const std::vector<std::string>& instances);

// Polls done (processing the thread's Qt events in between) until it is
// true; false when limit passed first.
bool plrTestWaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Reads a whole file ("" when missing).
std::string plrTestReadFile(const std::filesystem::path& path);

// Writes a whole file, creating its folder.
void plrTestWriteFile(const std::filesystem::path& path, const std::string& content);

// The bytes of a PNG picture of one colour, width x height pixels: what the
// player takes as a picture from the cloud.
std::string plrTestPng(int width = 8, int height = 8);

// The problem reports the log collector's stand-in has written (each its
// report.json), once there are at least n or after a bounded wait.
std::vector<boost::json::object> plrTestAwaitReports(size_t n);

// The argument vectors a tool stand-in of the install directory logged (its
// "-calls.log" in the run folder), once there are at least n or after a
// bounded wait.
std::vector<std::vector<std::string>> plrTestAwaitToolCalls(const std::string& tool, size_t n);

// A window's place and size on the X screen, as xdotool reports it.
struct PlrTestGeometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PlrTestGeometry&) const = default;
    int right() const { return x + width; }
    int bottom() const { return y + height; }
};
std::ostream& operator<<(std::ostream& o, const PlrTestGeometry& g);

// Runs xdotool with args on the test's display and returns what it printed;
// a failed run is a test failure unless mayFail.
std::string plrTestXdotool(const std::vector<std::string>& args, bool mayFail = false);

// The geometry of an X window (its id as xdotool prints it); all zero when
// it cannot be read, which is a test failure unless mayFail.
PlrTestGeometry plrTestWindowGeometry(const std::string& window, bool mayFail = false);

// Runs fn on the application's thread: at once when called there and not
// queued, else posted to its event loop (what the player's hosts do).
void plrTestRunOnGui(bool queued, std::function<void()> fn);

// HOME and XDG_CONFIG_HOME in the test's own root, so that nothing reaches
// the user's folders.
void plrTestPrivateHome();

// The gallery's folders of instance "Pie64" (its "Moments" made), fresh in
// the test's own root, set with plrSetMediaFolders.
PlrMediaFolders plrTestMediaFolders();
