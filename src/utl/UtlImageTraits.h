#pragma once
// The kinds of Android image an instance can run, and ABI sets as bit masks.
//
// An instance is named after its image ("Pie64") or after its image and a
// number ("Pie64_2"); every lookup takes the part of the name before the
// first "_". The table is fixed and read-only, so any thread may use it.

#include <string>
#include <string_view>
#include <vector>

struct UtlAndroidImageTraits {
    std::string imageName; // key of the table: "Nougat32", "Nougat64", "Pie64", "Rvc64"
    bool is64Bit = false;
    std::string guestOs; // the guest Android's short name ("Pie")
    std::string displayName; // shown to the user ("Pie 64-bit")
    std::string shortDisplayName; // shown where room is scarce ("P64")
    std::vector<std::string> supportedHypervisors; // "vbox", "hyperv"
    std::vector<std::string> supportedGraphicsEngines; // "aga", "pga"

    // The record of the image an instance or image name belongs to. A name of
    // no known image is an impossible state: fatal stop.
    static const UtlAndroidImageTraits& get(std::string_view name);

    // The same lookup without the stop: nullptr for an unknown image.
    static const UtlAndroidImageTraits* find(std::string_view name);

    // All four records in table order.
    static const std::vector<UtlAndroidImageTraits>& all();
};

// ABI bits of an ABI mask; valid masks are 1 to 15.
enum : int {
    UTL_ABI_X86 = 1,
    UTL_ABI_X64 = 2,
    UTL_ABI_ARM = 4,
    UTL_ABI_ARM64 = 8,
};

// The OR of the bits of the named ABIs ("x86", "x64", "arm", "arm64", exact
// spelling); other names add nothing.
int utlGetAbiIntFromAbiList(const std::vector<std::string>& abis);

// The ABI names of mask joined by ","; the 64-bit ABIs only for a 64-bit
// image. An invalid mask is logged and gives the empty text.
std::string utlGetAbiListFromAbiInt(int mask, std::string_view imageName);
