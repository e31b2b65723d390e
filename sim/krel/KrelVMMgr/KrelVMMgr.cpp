// Stand-in of the Krel runtime's command-line manager (see README.md).

#include "xpl/Xroot.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What a test wants one command to do, read by scriptFor from a JSON file in the run folder and
// obeyed by the command handlers. The defaults describe a command that succeeds at once, so an
// absent script changes nothing. Each handler waits in delay, then checks its files, and only
// after that turns a non-zero exitCode into a failure. Only clonemedium looks at writeTarget.
struct Script {
    int exitCode = 0;
    bool writeTarget = false;
    int sleepMs = 0;
    std::string holdUntil; // a file whose appearance lets the command go on
};

// How long a held command waits for its file at most.
constexpr std::chrono::seconds kHoldLimit { 120 };

// Writes each call as one JSON array per line, so arguments with spaces or quotes can still be
// told apart: two arguments "a b" and "c" give ["a b","c"]. Without a run folder nothing is
// logged.
void logCall(const std::vector<std::string>& args)
{
    const fs::path run = xplRunDir();
    if (run.empty())
        return;
    boost::json::array line;
    for (const auto& a : args)
        line.emplace_back(a);
    std::ofstream(run / "KrelVMMgr-calls.log", std::ios::app) << boost::json::serialize(line) << '\n';
}

// Looks up the entry under the command's own name, so "sethduuid" and not "internalcommands". A
// missing folder, file or entry, or text that does not parse, gives the defaults. For example
// {"clonemedium": {"exitCode": 3, "writeTarget": true}} makes a clone leave a partial target and
// end with 3.
Script scriptFor(const std::string& command)
{
    Script s;
    const fs::path run = xplRunDir();
    if (run.empty())
        return s;
    std::ifstream in(run / "KrelVMMgr.json", std::ios::binary);
    if (!in)
        return s;
    std::stringstream text;
    text << in.rdbuf();
    boost::system::error_code ec;
    const boost::json::value v = boost::json::parse(text.str(), ec);
    if (ec || !v.is_object())
        return s;
    const boost::json::value* entry = v.as_object().if_contains(command);
    if (!entry || !entry->is_object())
        return s;
    const auto& o = entry->as_object();
    // Each field is checked for its type on its own: a value of the wrong type, such as "3" or 3.0
    // for exitCode, keeps that field's default while the others still apply.
    if (const auto* e = o.if_contains("exitCode"); e && e->is_int64())
        s.exitCode = static_cast<int>(e->as_int64());
    if (const auto* e = o.if_contains("writeTarget"); e && e->is_bool())
        s.writeTarget = e->as_bool();
    if (const auto* e = o.if_contains("sleepMs"); e && e->is_int64())
        s.sleepMs = static_cast<int>(e->as_int64());
    if (const auto* e = o.if_contains("holdUntil"); e && e->is_string())
        s.holdUntil = std::string(e->as_string());
    return s;
}

// The scripted delay: sleepMs, then (with holdUntil) until that file exists,
// or its folder has gone (the test that held us has ended and cleaned up, so
// the file may have come and gone between two looks).
void delay(const Script& s)
{
    if (s.sleepMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(s.sleepMs));
    if (s.holdUntil.empty())
        return;
    // The steady clock keeps the limit right even when the system time is changed during the wait.
    const auto until = std::chrono::steady_clock::now() + kHoldLimit;
    const fs::path hold(s.holdUntil);
    std::error_code ec;
    // The error-code form of exists returns false on an error, so a folder that cannot be examined
    // ends the wait too. A bare file name has an empty parent path, which does not exist, so
    // holdUntil needs a folder part to hold anything.
    while (!fs::exists(hold, ec) && fs::exists(hold.parent_path(), ec)
        && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Returns 1 so that a handler can report and leave in one statement. A scripted failure returns
// its own exitCode instead.
int fail(const std::string& message)
{
    std::fprintf(stderr, "KrelVMMgr: error: %s\n", message.c_str());
    return 1;
}

// Accepts the bare 36-character form without braces: hex digits of either case, with dashes at
// indexes 8, 13, 18 and 23.
bool isUuid(const std::string& t)
{
    if (t.size() != 36)
        return false;
    for (size_t i = 0; i < t.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? t[i] != '-' : !std::isxdigit(static_cast<unsigned char>(t[i])))
            return false;
    }
    return true;
}

int cloneMedium(const std::vector<std::string>& a)
{
    // clonemedium SRC DST --format FMT
    if (a.size() != 5 || a[3] != "--format")
        return fail("usage: clonemedium <source> <target> --format VDI|VHD|VHDX");
    // The format is compared in upper case, so "vhd" is accepted; the error message quotes the
    // argument as it was typed.
    std::string format = a[4];
    std::transform(format.begin(), format.end(), format.begin(), ::toupper);
    if (format != "VDI" && format != "VHD" && format != "VHDX")
        return fail("unknown format " + a[4]);
    // Usage and format errors return before this point, so a script neither delays nor replaces
    // them. The file checks come after the delay and therefore see what a test did to the files
    // while the command was held.
    const Script s = scriptFor("clonemedium");
    delay(s);
    std::error_code ec;
    if (!fs::is_regular_file(a[1], ec))
        return fail("cannot open medium " + a[1]);
    if (fs::exists(a[2], ec))
        return fail("target medium " + a[2] + " already exists");
    // A scripted failure comes after the file checks, so a missing source or an existing target is
    // still reported as such, with exit code 1.
    if (s.exitCode != 0) {
        if (s.writeTarget) {
            const auto size = fs::file_size(a[1], ec);
            std::ifstream in(a[1], std::ios::binary);
            std::ofstream out(a[2], std::ios::binary);
            // Leaves a target with the first half of the source, as an interrupted clone would:
            // 1001 bytes give 500. If the size cannot be read the buffer is empty and the target
            // ends up with no bytes.
            std::vector<char> half(static_cast<size_t>(ec ? 0 : size / 2));
            in.read(half.data(), static_cast<std::streamsize>(half.size()));
            out.write(half.data(), in.gcount());
        }
        std::fprintf(stderr, "KrelVMMgr: error: clonemedium failed (scripted)\n");
        return s.exitCode;
    }
    // The bytes are copied unchanged whatever the format; it only appears in the message below.
    // With copy_options::none, a target that appeared since the check above is an error and is not
    // overwritten.
    fs::copy_file(a[1], a[2], fs::copy_options::none, ec);
    if (ec)
        return fail("cannot create " + a[2] + ": " + ec.message());
    std::printf("0%%...10%%...20%%...30%%...40%%...50%%...60%%...70%%...80%%...90%%...100%%\n"
                "Clone medium created in format '%s'.\n",
        format.c_str());
    return 0;
}

// Checks the file and the UUID and reports the change; the file's content is not touched.
int setHdUuid(const std::vector<std::string>& a)
{
    // internalcommands sethduuid FILE UUID
    if (a.size() != 4)
        return fail("usage: internalcommands sethduuid <file> <uuid>");
    const Script s = scriptFor("sethduuid");
    delay(s);
    std::error_code ec;
    if (!fs::is_regular_file(a[2], ec))
        return fail("cannot open " + a[2]);
    if (!isUuid(a[3]))
        return fail("invalid UUID " + a[3]);
    if (s.exitCode != 0) {
        std::fprintf(stderr, "KrelVMMgr: error: sethduuid failed (scripted)\n");
        return s.exitCode;
    }
    std::printf("UUID changed to: %s\n", a[3].c_str());
    return 0;
}

int repairHd(const std::vector<std::string>& a)
{
    // internalcommands repairhd -format VHD FILE
    if (a.size() != 5 || a[2] != "-format")
        return fail("usage: internalcommands repairhd -format VDI|VHD|VHDX <file>");
    std::string format = a[3];
    std::transform(format.begin(), format.end(), format.begin(), ::toupper);
    if (format != "VDI" && format != "VHD" && format != "VHDX")
        return fail("unknown format " + a[3]);
    // The format is judged by the file name alone: "disk.vhd" gives ".VHD", which matches VHD but
    // not VHDX. This comes before the script is read, so a mismatch fails without delay.
    std::string extension = fs::path(a[4]).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), ::toupper);
    if (extension != "." + format)
        return fail("cannot open " + a[4] + " as " + format);
    const Script s = scriptFor("repairhd");
    delay(s);
    std::error_code ec;
    if (!fs::is_regular_file(a[4], ec))
        return fail("cannot open " + a[4]);
    if (s.exitCode != 0) {
        std::fprintf(stderr, "KrelVMMgr: error: repairhd failed (scripted)\n");
        return s.exitCode;
    }
    std::printf("0%%...10%%...20%%...30%%...40%%...50%%...60%%...70%%...80%%...90%%...100%%\n"
                "Medium repaired.\n");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The program name is dropped, so args[0] is the command and the handlers count their
    // arguments from there.
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Logged before the command is chosen, so unknown and malformed calls appear in the log as
    // well.
    logCall(args);
    if (!args.empty() && args[0] == "clonemedium")
        return cloneMedium(args);
    if (args.size() >= 2 && args[0] == "internalcommands" && args[1] == "sethduuid")
        return setHdUuid(args);
    if (args.size() >= 2 && args[0] == "internalcommands" && args[1] == "repairhd")
        return repairHd(args);
    return fail("unknown command; supported: clonemedium, internalcommands sethduuid|repairhd");
}
