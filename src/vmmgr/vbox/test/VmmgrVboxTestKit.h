#pragma once
// The set-up every runtime back-end test stands on: a fresh data directory
// registered as the installer does, the runtime's global settings file, its
// client class registered, the configuration store with the test instances,
// and helpers that lay out instances from the image's machine template.

#include "krel/KrelTest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

class VmmgrVboxTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The instance folder laid out as the installer does: "Android.krel.in"
    // from the image's template and a data disk "Data.vhdx" of diskBytes.
    fs::path layOutImage(const std::string& instance, uint64_t diskBytes = 64 * 1024);
    // layOutImage, then the machine file, its registration and the pristine
    // disk copy (createInstanceForNewImage). The client must be started.
    void makeInstance(const std::string& instance);
    // Starts the runtime client as the back end does.
    void initBackend();

    static std::string readText(const fs::path& path);
    static void writeText(const fs::path& path, const std::string& text);
    // A disk image of the runtime: its header with uuid, then a byte pattern.
    static void writeDisk(const fs::path& path, const std::string& uuid, uint64_t bytes);
    // The identifier in a disk image's header ("" when there is none).
    static std::string diskUuid(const fs::path& path);
    // The runtime's call journal.
    static std::string journal() { return krelTestJournal(); }

    fs::path data; // the data directory D
    fs::path engine; // D/Engine
};

// Where the repository's files are (the image template).
fs::path vmmgrVboxSourceDir();
