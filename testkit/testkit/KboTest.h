#pragma once
// Shared helpers for every module's tests.
//
// The test main gives each test process a fresh, private KBO_ROOT (see
// docs/platform.md), so tests never see each other's registry, locks or
// sockets, even when CTest runs them in parallel.

#include <filesystem>
#include <string>

// The temporary root folder of this test process.
const std::filesystem::path& kboTestRoot();

// The build's install directory (stand-in programs and libraries).
std::filesystem::path kboTestInstallDir();

// Path of this test binary, for tests that re-run it as a child process.
const std::string& kboTestSelfPath();

// A fresh empty folder below the test root.
std::filesystem::path kboTestMakeDir(const std::string& name);

// The whole content of a file, empty when it cannot be read.
std::string kboTestReadFile(const std::filesystem::path& path);

// Replaces a file's content with text.
void kboTestWriteFile(const std::filesystem::path& path, const std::string& text);
