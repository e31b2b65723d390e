/*
 * Builds the list of graphics adapters by scanning a DRM folder for card entries, sorting them by
 * number and reading a few small text files under the device folder of each. The primary adapter
 * is then the first in that order that is not the basic display adapter. Nothing is cached, so
 * each query scans the folder again.
 */
#include "utl/UtlGpu.h"

#include "utl/UtlMisc.h"
#include "xpl/Xlog.h"
#include "xpl/Xstr.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <utility>

namespace fs = std::filesystem;

namespace {

UtlGpuAdapter readAdapter(const fs::path& card)
{
    UtlGpuAdapter a;
    a.card = card.filename().string();
    const fs::path dev = card / "device";
    const std::string vendorText = utlReadSmallFile(dev / "vendor");
    a.hasPciIds = !vendorText.empty();
    // Base 16 accepts the "0x" prefix and stops at the line end; an empty text gives 0, which is
    // why hasPciIds is kept separately.
    a.vendor = std::strtoul(vendorText.c_str(), nullptr, 16);
    a.device = std::strtoul(utlReadSmallFile(dev / "device").c_str(), nullptr, 16);
    std::istringstream uevent(utlReadSmallFile(dev / "uevent"));
    for (std::string line; std::getline(uevent, line);)
        if (line.rfind("DRIVER=", 0) == 0)
            a.driver = line.substr(7);
    if (a.driver.empty())
        a.driver = a.card;
    a.driverVersion = xstrTrim(utlReadSmallFile(dev / "driver" / "module" / "version"));
    // Ids are padded to four digits: device 0x46 prints as "0046".
    a.description = a.hasPciIds ? fmt::format("{} ({:04x}:{:04x})", a.driver, a.vendor, a.device) : a.driver;
    return a;
}

} // namespace

std::vector<UtlGpuAdapter> utlListGpusFrom(const fs::path& drmDir)
{
    std::vector<UtlGpuAdapter> out;
    try {
        std::vector<std::pair<long, fs::path>> cards;
        std::error_code ec;
        for (fs::directory_iterator it(drmDir, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // Leaves "card" with one to eight digits, so std::stol below cannot go out of range.
            if (name.size() <= 4 || name.compare(0, 4, "card") != 0 || name.size() > 12
                || !std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
                continue; // connectors ("card0-HDMI-A-1") and render nodes
            cards.emplace_back(std::stol(name.substr(4)), it->path());
        }
        // Directory order is unspecified. Sorting on the number puts card2 before card10, which
        // sorting by name would not.
        std::sort(cards.begin(), cards.end());
        for (const auto& card : cards)
            out.push_back(readAdapter(card.second));
    } catch (const std::exception& e) {
        XLOGE(XLOG_MOD_UTL, "Error in fetching gpu list: {}", e.what());
        out.clear();
    }
    return out;
}

std::vector<UtlGpuAdapter> utlListGpus() { return utlListGpusFrom("/sys/class/drm"); }

bool utlIsBasicDisplayAdapter(const UtlGpuAdapter& a) { return a.vendor == 0x1414 && a.device == 0x8c; }

std::string utlGetPrimaryGpuFrom(const fs::path& drmDir)
{
    // A card without PCI ids has vendor and device 0, so it passes this test and can be the
    // primary one.
    for (const UtlGpuAdapter& a : utlListGpusFrom(drmDir))
        if (!utlIsBasicDisplayAdapter(a))
            return a.description;
    return {};
}

std::string utlGetPrimaryGpu() { return utlGetPrimaryGpuFrom("/sys/class/drm"); }
