#include "testkit/KboTest.h"
#include "xpl/XlogThin.h"
#include "xpl/Xpl.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {
std::filesystem::path gRoot;
std::string gSelf;
bool gOwnRoot = false;
bool gWithoutExitHandlers = false;
std::filesystem::path gOtherRoot; // on another file system; made on first use

// Every test starts with no repeated lines counted: lines a test expects are
// not left out because an earlier test logged from the same place.
class ThinReset : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { xlogThinReset(); }
};
} // namespace

const std::filesystem::path& kboTestRoot() { return gRoot; }

void kboTestEndWithoutExitHandlers() { gWithoutExitHandlers = true; }

const std::string& kboTestSelfPath() { return gSelf; }

std::filesystem::path kboTestInstallDir()
{
    const char* dir = std::getenv("KBO_INSTALL_DIR");
    if (dir && *dir)
        return dir;
    return std::filesystem::path(gSelf).parent_path().parent_path() / "install";
}

std::filesystem::path kboTestMakeDir(const std::string& name)
{
    std::filesystem::path p = gRoot / name;
    std::error_code ec;
    std::filesystem::remove_all(p, ec);
    std::filesystem::create_directories(p);
    return p;
}

std::filesystem::path kboTestOtherFileSystemDir(const std::string& name)
{
    if (gOtherRoot.empty()) {
        struct stat root;
        if (stat(gRoot.c_str(), &root) != 0)
            return {};
        std::vector<std::string> candidates;
        if (const char* given = std::getenv("KBO_TEST_OTHER_FS"); given && *given)
            candidates.emplace_back(given);
        candidates.insert(
            candidates.end(), { "/dev/shm", "/run/user/" + std::to_string(getuid()), "/var/tmp", "/tmp" });
        for (const std::string& folder : candidates) {
            struct stat st;
            if (stat(folder.c_str(), &st) != 0 || st.st_dev == root.st_dev
                || access(folder.c_str(), W_OK) != 0)
                continue;
            std::string tmpl = folder + "/kbotest-other-XXXXXX";
            if (mkdtemp(tmpl.data())) {
                gOtherRoot = tmpl;
                break;
            }
        }
        if (gOtherRoot.empty())
            return {};
    }
    std::filesystem::path p = gOtherRoot / name;
    std::error_code ec;
    std::filesystem::remove_all(p, ec);
    std::filesystem::create_directories(p);
    return p;
}

std::string kboTestReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void kboTestWriteFile(const std::filesystem::path& path, const std::string& text)
{
    // A test's files are its set-up: one that silently fails to be written
    // would let the test pass on a state it never made.
    std::error_code ec;
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out)
        ADD_FAILURE() << "cannot write the test file " << path;
}

std::filesystem::path kboTestWriteScript(const std::string& name, const std::string& text)
{
    const std::filesystem::path path = kboTestMakeDir("bin-" + name) / name;
    kboTestWriteFile(path, text);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

namespace {
// The home folder of this test process, below its root: what a test or a
// player under test writes into the home folder (the Videos and Pictures
// folders of recordings and screenshots, settings, desktop files, a web
// engine's profile) is seen by no other test process, even one of the same
// binary running beside it. The cache folder stays the one found (the
// user's, or the one CTest names), so that Qt's compiled QML, the font and
// shader caches stay warm.
void useOwnHome()
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    if (!(cache && *cache) && home && *home)
        setenv("XDG_CACHE_HOME", (std::filesystem::path(home) / ".cache").c_str(), 1);
    const std::filesystem::path own = gRoot / "process-home";
    std::error_code ec;
    std::filesystem::create_directories(own / ".config", ec);
    setenv("HOME", own.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (own / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (own / ".local" / "share").c_str(), 1);
    setenv("XDG_STATE_HOME", (own / ".local" / "state").c_str(), 1);
}
} // namespace

int main(int argc, char** argv)
{
    char self[PATH_MAX] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    gSelf = n > 0 ? std::string(self, static_cast<size_t>(n)) : argv[0];

    // A child started by a test inherits its parent's root and keeps it.
    const char* given = std::getenv("KBO_ROOT");
    if (given && *given && std::getenv("KBO_TEST_CHILD")) {
        gRoot = given;
    } else {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kbotest-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) {
            perror("mkdtemp");
            return 2;
        }
        gRoot = tmpl;
        gOwnRoot = true;
        setenv("KBO_ROOT", tmpl.c_str(), 1);
    }
    if (gOwnRoot)
        useOwnHome();
    if (!std::getenv("KBO_INSTALL_DIR"))
        setenv("KBO_INSTALL_DIR", kboTestInstallDir().c_str(), 1);
    // Players under test record with the default encoder and start no
    // hardware-encoder probe (several ffmpeg runs each); the probe's own
    // test turns it on again.
    setenv("KBO_ENCODER_PROBE", "0", 0);

    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new ThinReset);
    int rc = RUN_ALL_TESTS();
    // Threads of the modules end before exit() takes the libraries down.
    xplEnd();
    if (gOwnRoot && !std::getenv("KBO_TEST_KEEP_ROOT")) {
        std::error_code ec;
        std::filesystem::remove_all(gRoot, ec);
    }
    if (!gOtherRoot.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(gOtherRoot, ec);
    }
    // A process that made the GUI application ends here, as its results are
    // all written: the web engine's and the renderers' threads its tests
    // started run until the end (the application is never taken down, as
    // tests leave windows and pages of their own), and exit()'s destructors
    // of the libraries under those threads would crash them after every
    // test passed. The player takes its own GUI down in order before it
    // returns; its tests run it as a process of its own.
    if (gWithoutExitHandlers) {
        std::fflush(nullptr);
        _exit(rc);
    }
    return rc;
}
