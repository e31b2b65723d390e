// Stand-ins of "QV-ForceGPU.exe" and "QV-DiskCompaction.exe" (see README.md):
// one source, built once for each with QV_TOOL_FORCE_GPU telling them apart.

#include "xpl/Xroot.h"

#include <boost/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

#ifdef QV_TOOL_FORCE_GPU
constexpr char kName[] = "QV-ForceGPU";
constexpr char kUsage[] = "usage: QV-ForceGPU 0|1 INSTALLDIR\n";
// The directory is not examined: it may be empty or missing on disk.
bool usable(const std::vector<std::string>& a) { return a.size() == 2 && (a[0] == "0" || a[0] == "1"); }
#else
constexpr char kName[] = "QV-DiskCompaction";
constexpr char kUsage[] = "usage: QV-DiskCompaction --instance NAME --launch FROM\n";
bool usable(const std::vector<std::string>& a)
{
    // The value after --launch is not examined, so it may be empty.
    return a.size() == 4 && a[0] == "--instance" && !a[1].empty() && a[2] == "--launch";
}
#endif

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Logged before the arguments are checked, so refused calls are recorded too. Without a run
    // directory nothing is written.
    if (const std::filesystem::path run = xplRunDir(); !run.empty()) {
        boost::json::array line;
        for (const std::string& a : args)
            line.emplace_back(a);
        // Append mode keeps the lines of earlier runs. The call "--instance A --launch B" adds
        // ["--instance","A","--launch","B"]; JSON escaping keeps an argument with a newline on one
        // line.
        std::ofstream(run / (std::string(kName) + "-calls.log"), std::ios::app)
            << boost::json::serialize(line) << '\n';
    }
    if (!usable(args)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    return 0;
}
