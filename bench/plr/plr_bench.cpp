// The player's start-up as a user waits for it: from the start of the
// QV-Player process on the installed default instance ("Pie64") until its log
// shows "Initialization complete" (every module started, the window built),
// and until "Player state: starting android" (the machine powered on in the
// runtime stand-in, the simulated guest booted and asking for its
// properties). Each iteration starts a fresh process, stops it with SIGTERM
// and waits for its exit outside the timed part.
//
// Raw mechanism in the same run: the start and end of a process that does
// nothing (/bin/true, posix_spawn and waitpid), the floor of any process
// start on this machine. The player runs offscreen with Qt Quick's software
// renderer, in a fresh temporary KBO_ROOT unless one is set; the "OnDisplay"
// figure runs it on the X display of DISPLAY (start the benchmark under
// Xvfb) with the renderer it picks itself, as tools/run.sh does.

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

fs::path gLog;

// Starts argv[0]; variables named in drop are left out of its environment.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& drop = {})
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        bool dropped = false;
        for (const std::string& name : drop)
            dropped |= entry.substr(0, name.size() + 1) == name + "=";
        if (!dropped)
            env.push_back(*e);
    }
    env.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), env.data()) != 0)
        return -1;
    return pid;
}

int wait(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Lays out the product once: the installer script on the benchmark's root.
bool install()
{
    static int done = -1;
    if (done >= 0)
        return done == 1;
    if (!std::getenv("KBO_ROOT")) {
        std::string tmpl = (fs::temp_directory_path() / "kbobench-XXXXXX").string();
        if (mkdtemp(tmpl.data()))
            setenv("KBO_ROOT", tmpl.c_str(), 1);
    }
    setenv("KBO_INSTALL_DIR", KBO_INSTALL_DIR, 1);
    setenv("KBO_INSTANCES", "Pie64", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QT_QUICK_BACKEND", "software", 1);
    const fs::path data = fs::path(std::getenv("KBO_ROOT")) / "data";
    setenv("KBO_DATA_DIR", data.c_str(), 1);
    const pid_t pid = spawn({ "/bin/bash", std::string(KBO_SOURCE_DIR) + "/tools/install-product.sh" });
    done = pid > 0 && wait(pid) == 0;
    gLog = data / "Logs" / "Player.log";
    return done == 1;
}

// Waits until the log holds text after offset; false after a minute.
bool waitForLog(std::uintmax_t offset, const std::string& text)
{
    const auto end = Clock::now() + std::chrono::minutes(1);
    std::string seen;
    while (Clock::now() < end) {
        std::ifstream in(gLog, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset + seen.size()));
        std::string more((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        seen += more;
        if (seen.find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
}

// onDisplay: the player on the X display of DISPLAY (Xvfb here) with the
// scene graph it chooses itself, as run.sh starts it; otherwise offscreen
// with the software renderer.
void runPlayerUntil(benchmark::State& state, const std::string& text, bool onDisplay = false)
{
    if (onDisplay && !std::getenv("DISPLAY")) {
        state.SkipWithError("no DISPLAY: run the benchmark under Xvfb for this figure");
        return;
    }
    const std::vector<std::string> drop = onDisplay
        ? std::vector<std::string> { "QT_QPA_PLATFORM", "QT_QUICK_BACKEND" }
        : std::vector<std::string> {};
    if (!install()) {
        state.SkipWithError("install-product.sh failed");
        return;
    }
    const std::string player = std::string(KBO_INSTALL_DIR) + "/QV-Player";
    for (auto _ : state) {
        std::error_code ec;
        const std::uintmax_t offset = fs::exists(gLog, ec) ? fs::file_size(gLog, ec) : 0;
        const auto start = Clock::now();
        const pid_t pid = spawn({ player, "--instance", "Pie64" }, drop);
        const bool seen = pid > 0 && waitForLog(offset, text);
        const auto elapsed = Clock::now() - start;
        if (pid > 0) {
            kill(pid, SIGTERM);
            if (wait(pid) != 0)
                state.SkipWithError("the player did not stop with exit code 0");
        }
        if (!seen) {
            state.SkipWithError(("never logged: " + text).c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
}

// Ten starts a figure; the suite's smoke run (KBO_BENCH_SMOKE) makes one.
const int kStarts = std::getenv("KBO_BENCH_SMOKE") ? 1 : 10;

void BM_PlayerToInitializationComplete(benchmark::State& state)
{
    runPlayerUntil(state, "Initialization complete");
}
BENCHMARK(BM_PlayerToInitializationComplete)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kStarts);

void BM_PlayerToStartingAndroid(benchmark::State& state)
{
    runPlayerUntil(state, "Player state: starting android");
}
BENCHMARK(BM_PlayerToStartingAndroid)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kStarts);

void BM_PlayerOnDisplayToStartingAndroid(benchmark::State& state)
{
    runPlayerUntil(state, "Player state: starting android", true);
}
BENCHMARK(BM_PlayerOnDisplayToStartingAndroid)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kStarts);

void BM_RawProcessStartAndExit(benchmark::State& state)
{
    for (auto _ : state) {
        const pid_t pid = spawn({ "/bin/true" });
        if (pid <= 0 || wait(pid) != 0) {
            state.SkipWithError("/bin/true failed");
            break;
        }
    }
}
BENCHMARK(BM_RawProcessStartAndExit)->Unit(benchmark::kMillisecond);

} // namespace
