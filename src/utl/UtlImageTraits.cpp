/*
 * Answers lookups of Android image records from one constant table and converts ABI sets between
 * name lists and bit masks. An instance name is cut down to its image name by find, and get adds
 * the fatal stop for unknown names. The two halves meet in utlGetAbiListFromAbiInt, which asks the
 * table whether the image is 64-bit before it lists a 64-bit ABI.
 */
#include "utl/UtlImageTraits.h"

#include "xpl/Xlog.h"

#include <array>
#include <utility>

namespace {

UtlAndroidImageTraits makeTraits(std::string imageName, bool is64Bit, std::string guestOs,
    std::string displayName, std::string shortDisplayName, std::vector<std::string> hypervisors,
    std::vector<std::string> engines)
{
    UtlAndroidImageTraits t;
    t.imageName = std::move(imageName);
    t.is64Bit = is64Bit;
    t.guestOs = std::move(guestOs);
    t.displayName = std::move(displayName);
    t.shortDisplayName = std::move(shortDisplayName);
    t.supportedHypervisors = std::move(hypervisors);
    t.supportedGraphicsEngines = std::move(engines);
    return t;
}

// Built on first use; never changed afterwards.
const std::vector<UtlAndroidImageTraits>& imageTable()
{
    static const std::vector<UtlAndroidImageTraits> table = {
        makeTraits("Nougat32", false, "Nougat", "Nougat 32-bit", "N32", { "vbox" }, { "aga", "pga" }),
        makeTraits(
            "Nougat64", true, "Nougat", "Nougat 64-bit", "N64", { "vbox", "hyperv" }, { "aga", "pga" }),
        makeTraits("Pie64", true, "Pie", "Pie 64-bit", "P64", { "vbox", "hyperv" }, { "aga" }),
        makeTraits("Rvc64", true, "Rvc", "Android 11", "Android 11", { "vbox", "hyperv" }, { "aga" }),
    };
    return table;
}

// Touch the table before main so that the first lookup never builds it.
[[maybe_unused]] const bool gTableBuilt = !imageTable().empty();

} // namespace

const std::vector<UtlAndroidImageTraits>& UtlAndroidImageTraits::all() { return imageTable(); }

const UtlAndroidImageTraits* UtlAndroidImageTraits::find(std::string_view name)
{
    // Without a "_" find gives npos and substr keeps the whole name. "Pie64_2" becomes "Pie64";
    // "_2" becomes an empty key, which matches no record.
    const std::string_view key = name.substr(0, name.find('_'));
    for (const UtlAndroidImageTraits& t : imageTable()) {
        if (t.imageName == key)
            return &t;
    }
    return nullptr;
}

const UtlAndroidImageTraits& UtlAndroidImageTraits::get(std::string_view name)
{
    const UtlAndroidImageTraits* t = find(name);
    if (!t) {
        XLOGE(XLOG_MOD_UTL, "no Android image named '{}'", name);
        // This call must not return, since t is null here and is dereferenced below.
        xlogFatal(XLOG_MOD_UTL, __FILE__, __LINE__, "UtlAndroidImageTraits::get");
    }
    return *t;
}

// { "x86", "arm64" } gives 1 | 8 = 9. Repeated names change nothing, and a list without a known
// name gives 0, a mask that utlGetAbiListFromAbiInt rejects.
int utlGetAbiIntFromAbiList(const std::vector<std::string>& abis)
{
    static constexpr std::array<std::pair<std::string_view, int>, 4> bits = { {
        { "x86", UTL_ABI_X86 },
        { "x64", UTL_ABI_X64 },
        { "arm", UTL_ABI_ARM },
        { "arm64", UTL_ABI_ARM64 },
    } };
    int mask = 0;
    for (const std::string& abi : abis) {
        for (const auto& [abiName, bit] : bits) {
            if (abi == abiName)
                mask |= bit;
        }
    }
    return mask;
}

std::string utlGetAbiListFromAbiInt(int mask, std::string_view imageName)
{
    if (mask < 1 || mask > 15) {
        XLOGE(XLOG_MOD_UTL, "Invalid ABI value {} for imageName {}", mask, imageName);
        return {};
    }
    // The image is looked up only when a 64-bit ABI is asked for.
    const bool wants64 = (mask & (UTL_ABI_X64 | UTL_ABI_ARM64)) != 0;
    // An unknown image name stops the process here, but only with a 64-bit bit set: mask 5 gives
    // "x86,arm" for whatever name. Mask 9 for "Nougat32" gives "x86", and mask 8 for it gives an
    // empty text without a log line.
    const bool is64 = wants64 && UtlAndroidImageTraits::get(imageName).is64Bit;
    std::string list;
    if (mask & UTL_ABI_X86)
        list += "x86,";
    if ((mask & UTL_ABI_X64) && is64)
        list += "x64,";
    if (mask & UTL_ABI_ARM)
        list += "arm,";
    if ((mask & UTL_ABI_ARM64) && is64)
        list += "arm64,";
    // Each name was added with a comma after it, so the last one is dropped; pop_back on an empty
    // string would be undefined.
    if (!list.empty())
        list.pop_back();
    return list;
}
