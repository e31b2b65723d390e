// Fuzz target: "kestrabox.conf" as the configuration store reads it, any
// bytes.
//
// The input is the file. The store loads it as the player's start does
// (a strict load: stops at the first malformed line or unknown key, naming
// its line; skips a line too long to be an entry), reads the current
// instance's settings and the text the guest gets, then commits a change
// (the commit reads the file again, leniently, and writes it whole). What a
// commit writes is the store's own: loaded again, it never stops at a
// malformed line (an unknown key a peer wrote may stay). A crash found here
// becomes a corpus entry (corpus/) and a case of the bad-files table in
// src/conf/test/ConfFile_test.cpp.

#include "conf/Conf.h"

#include "testkit/KboFuzz.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

std::string gPath;

// One store for the process, on the file; each input is loaded into it
// again, as confReload and the start's confInit load.
bool setUp()
{
    kboFuzzQuietLog();
    gPath = (kboFuzzTempRoot() / "kestrabox.conf").string();
    std::FILE* f = std::fopen(gPath.c_str(), "wb");
    if (!f)
        __builtin_trap();
    std::fclose(f);
    if (confInit(gPath, false, false) != 0)
        __builtin_trap();
    return true;
}

void writeFile(const uint8_t* data, size_t size)
{
    std::FILE* f = std::fopen(gPath.c_str(), "wb");
    if (!f)
        __builtin_trap();
    if (size > 0 && std::fwrite(data, 1, size, f) != size)
        __builtin_trap();
    std::fclose(f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = setUp();
    (void)ready;
    writeFile(data, size);
    confDiscard(); // no change of the last input is pending
    const int rc = confReload();
    // A load that fails on a file that opens names the line it stopped at.
    const ConfLoadStop stop = confLastLoadStop();
    if ((rc == 0) != (stop.line == 0) || (rc == 0) != (stop.reason == ConfLoadStopReason::None))
        __builtin_trap();

    // The instance the file names first, or one of our own.
    const std::set<std::string> instances = confGetInstanceNames();
    const std::string instance = instances.empty() ? std::string("Pie64") : *instances.begin();
    if (instances.empty())
        confCreateInstance(instance);
    if (confSetCurrentInstance(instance) != 0)
        __builtin_trap();
    // A read of each type, as the player's start makes them.
    confGetString("kbo.locale");
    confGetBool("kbo.enable_adb_access");
    confGetList("kbo.custom_resolutions");
    confGetInstanceI32("dpi");
    confGetInstanceString("android_id");
    static std::vector<char> guest(64 * 1024);
    int length = 0;
    confGetGuestProps(guest.data(), static_cast<int>(guest.size()), &length, [](const char*, const char*) {});

    confSetString("kbo.locale", "de");
    if (confCommit() == 0 && confReload() != 0 && confLastLoadStop().reason == ConfLoadStopReason::Malformed)
        __builtin_trap();
    return 0;
}
