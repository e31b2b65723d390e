#include "utl/UtlGpu.h"

#include "utl/UtlMisc.h"
#include "xpl/Xlog.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

std::string utlGetPrimaryGpuFrom(const fs::path& drmDir)
{
    std::string found;
    try {
        std::vector<std::pair<long, fs::path>> cards;
        std::error_code ec;
        for (fs::directory_iterator it(drmDir, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.size() <= 4 || name.compare(0, 4, "card") != 0
                || !std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
                continue; // connectors ("card0-HDMI-A-1") and render nodes
            cards.emplace_back(std::stol(name.substr(4)), it->path());
        }
        std::sort(cards.begin(), cards.end());
        for (const auto& [index, card] : cards) {
            const fs::path dev = card / "device";
            const std::string vendorText = utlReadSmallFile(dev / "vendor");
            const std::string deviceText = utlReadSmallFile(dev / "device");
            const unsigned long vendor = std::strtoul(vendorText.c_str(), nullptr, 16);
            const unsigned long device = std::strtoul(deviceText.c_str(), nullptr, 16);
            if (vendor == 0x1414 && device == 0x8c)
                continue; // the basic display adapter
            std::string driver;
            std::istringstream uevent(utlReadSmallFile(dev / "uevent"));
            for (std::string line; std::getline(uevent, line);)
                if (line.rfind("DRIVER=", 0) == 0)
                    driver = line.substr(7);
            if (driver.empty())
                driver = card.filename().string();
            found = vendorText.empty() ? driver : fmt::format("{} ({:04x}:{:04x})", driver, vendor, device);
            break;
        }
    } catch (const std::exception& e) {
        XLOGE(XLOG_MOD_UTL, "Error in fetching primary gpu: {}", e.what());
    }
    return found;
}

std::string utlGetPrimaryGpu() { return utlGetPrimaryGpuFrom("/sys/class/drm"); }
