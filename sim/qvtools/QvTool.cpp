// Stand-ins of tools the player and its settings pages start from the install
// directory (see README.md): one source, built once for each tool with
// QV_TOOL naming it.

#include "xpl/Xroot.h"

#include <boost/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Args = std::vector<std::string>;

bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

struct Tool {
    const char* name;
    const char* usage;
    bool (*usable)(const Args&);
};

const Tool kTools[] = {
    { "QV-ForceGPU", "usage: QV-ForceGPU 0|1 INSTALLDIR\n",
        [](const Args& a) { return a.size() == 2 && (a[0] == "0" || a[0] == "1"); } },
    { "QV-DiskCompaction", "usage: QV-DiskCompaction --instance NAME --launch FROM\n",
        [](const Args& a) {
            return a.size() == 4 && a[0] == "--instance" && !a[1].empty() && a[2] == "--launch";
        } },
    { "QV-EnableHyperV", "usage: QV-EnableHyperV -locale=LOCALE -instance=NAME\n",
        [](const Args& a) {
            return a.size() == 2 && startsWith(a[0], "-locale=") && startsWith(a[1], "-instance=")
                && a[1].size() > 10;
        } },
    { "QV-MultiInstanceManager", "usage: QV-MultiInstanceManager\n",
        [](const Args& a) { return a.empty(); } },
    { "QV-DataManager", "usage: QV-DataManager -backup|-restore\n",
        [](const Args& a) { return a.size() == 1 && (a[0] == "-backup" || a[0] == "-restore"); } },
    { "QV-DiskFormatCheck", "usage: QV-DiskFormatCheck --instance NAME\n",
        [](const Args& a) { return a.size() == 2 && a[0] == "--instance" && !a[1].empty(); } },
    { "KestraBoxServices", "usage: KestraBoxServices --manage-notification --hidden --trigger-point=POINT\n",
        [](const Args& a) {
            return a.size() == 3 && a[0] == "--manage-notification" && a[1] == "--hidden"
                && startsWith(a[2], "--trigger-point=");
        } },
    { "QV-Hvutl", "usage: QV-Hvutl --cmd addToHyperVAdmin --sid SID\n",
        [](const Args& a) {
            return a.size() == 4 && a[0] == "--cmd" && a[1] == "addToHyperVAdmin" && a[2] == "--sid"
                && !a[3].empty();
        } },
};

const Tool* findTool()
{
    for (const Tool& t : kTools)
        if (std::string_view(t.name) == QV_TOOL)
            return &t;
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    const Tool* tool = findTool();
    if (!tool) {
        std::fprintf(stderr, "%s: not a known tool\n", QV_TOOL);
        return 2;
    }
    const Args args(argv + 1, argv + argc);
    if (const std::filesystem::path run = xplRunDir(); !run.empty()) {
        boost::json::array line;
        for (const std::string& a : args)
            line.emplace_back(a);
        std::ofstream(run / (std::string(tool->name) + "-calls.log"), std::ios::app)
            << boost::json::serialize(line) << '\n';
    }
    if (!tool->usable(args)) {
        std::fputs(tool->usage, stderr);
        return 2;
    }
    return 0;
}
