// Stand-in of the problem-report tool (see README.md): gathers the product's
// logs into a report folder under the run folder; nothing leaves the machine.

#include "utl/UtlDirs.h"
#include "xpl/Xfile.h"
#include "xpl/Xroot.h"

#include <boost/json.hpp>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Request {
    std::string instance;
    bool bootFailure = false;
    bool dontBoot = false;
    bool silent = false;
    std::vector<std::string> unknown;
};

Request parse(int argc, char** argv)
{
    Request r;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a.rfind("-instance=", 0) == 0)
            r.instance = a.substr(10);
        else if (a == "-bootFailure")
            r.bootFailure = true;
        else if (a == "-dontBoot")
            r.dontBoot = true;
        else if (a == "-silent")
            r.silent = true;
        else if (!a.empty())
            r.unknown.push_back(a);
    }
    return r;
}

// A name of one folder: the instance name as given, with anything that could
// leave the folder or hide a file replaced.
std::string safeName(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-') ? c : '_';
    return out.empty() ? "none" : out;
}

} // namespace

int main(int argc, char** argv)
{
    const Request req = parse(argc, argv);
    const fs::path run = xplRunDir();
    if (run.empty()) {
        std::fprintf(stderr, "QV-LogCollector: no run folder\n");
        return 1;
    }
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const fs::path report = run / "problem-reports"
        / (std::to_string(now) + "-" + std::to_string(getpid()) + "-" + safeName(req.instance));
    std::error_code ec;
    fs::create_directories(report, ec);
    if (ec) {
        std::fprintf(stderr, "QV-LogCollector: cannot create %s: %s\n", report.c_str(), ec.message().c_str());
        return 1;
    }

    // The product's logs: every regular file of the data directory's "Logs".
    // A product whose data directory is unknown (a damaged registry) still
    // gets its report, without logs.
    boost::json::array files;
    const fs::path data = utlFindDataDir();
    const fs::path logs = data.empty() ? fs::path() : data / "Logs";
    for (fs::directory_iterator it(logs, ec), end; !logs.empty() && !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->is_symlink(ec))
            continue;
        std::error_code copyError;
        fs::copy_file(
            it->path(), report / it->path().filename(), fs::copy_options::overwrite_existing, copyError);
        if (!copyError)
            files.emplace_back(it->path().filename().string());
        else
            fs::remove(report / it->path().filename(), copyError); // no part of a log passes for a copy
    }

    boost::json::object o;
    o["instance"] = req.instance;
    o["bootFailure"] = req.bootFailure;
    o["dontBoot"] = req.dontBoot;
    o["silent"] = req.silent;
    boost::json::array args;
    for (int i = 1; i < argc; i++)
        args.emplace_back(argv[i]);
    o["arguments"] = std::move(args);
    o["files"] = std::move(files);
    // Only a complete report has its name.
    XfileAtomicOptions options;
    options.tempPath = (report / "report.json.tmp").string();
    const int rc
        = xfileWriteAtomic((report / "report.json").string(), boost::json::serialize(o) + "\n", options);
    if (rc != 0) {
        std::fprintf(stderr, "QV-LogCollector: cannot write %s: %s\n", (report / "report.json").c_str(),
            std::strerror(rc));
        return 1;
    }
    if (!req.silent)
        std::printf("QV-LogCollector: problem report kept in %s\n", report.c_str());
    return 0;
}
