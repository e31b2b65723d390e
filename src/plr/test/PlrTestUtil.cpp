/*
 * Sets up the product a player test runs against and observes what the processes around it
 * produce. Set-up builds in layers: registry values and a configuration file first, then, for
 * bootable instances, the install script on top. Results written by other processes are polled for
 * with a time limit, so a caller can get fewer than it asked for.
 */
#include "PlrTestUtil.h"

#include "hcall/Hcall.h"
#include "testkit/KboTest.h"
#include "testkit/KboXvfb.h"
#include "utl/UtlDirs.h"
#include "xpl/Xproc.h"
#include "xpl/Xreg.h"
#include "xpl/Xroot.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QThread>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The run's end: the host-call worker stops before exit destroys the stores
// its tasks read (the configuration, the player's globals, the log).
struct PlrStopHostCallsAtExit : testing::Environment {
    void TearDown() override { hcallLibFini(); }
};
// The initialiser registers the environment before main runs; googletest owns the object from then
// on, so nothing here deletes it.
[[maybe_unused]] testing::Environment* const gStopHostCalls
    = testing::AddGlobalTestEnvironment(new PlrStopHostCallsAtExit);

} // namespace

fs::path plrTestInstallProduct(const std::string& confText)
{
    const fs::path data = kboTestRoot() / "data";
    fs::create_directories(data / "Logs");
    fs::create_directories(data / "Engine");
    xregWriteString(
        XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_INSTALL_DIR, kboTestInstallDir().string());
    xregWriteString(XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_DATA_DIR, data.string());
    // Directories looked up earlier in this process are cached, so the cache is dropped once the
    // new registry values are in place.
    utlResetDirCachesForTest();
    plrTestWriteFile(data / "kestrabox.conf", confText);
    return data;
}

std::string plrTestPng(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    // A new QImage's pixels are uninitialised; filling them makes the picture the same each time.
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

fs::path plrTestInstallInstances(const std::vector<std::string>& instances, const std::string& extraConf)
{
    // The configuration has to be there before the script runs on this data directory.
    const fs::path data = plrTestInstallProduct(plrTestConfFor(instances) + extraConf);
    std::string list;
    for (const std::string& i : instances)
        list += (list.empty() ? "" : " ") + i;
    // The script gets its input through the environment, the names joined by spaces: Pie64 and
    // Rvc64 give "Pie64 Rvc64". Both variables are emptied again after the run.
    xprocSetEnv("KBO_DATA_DIR", data.string());
    xprocSetEnv("KBO_INSTANCES", list);
    XprocHandle h;
    // Starts at a failing value, so a wait that never fills it in cannot pass for success.
    int code = -1;
    EXPECT_EQ(xprocCreate(&h, { "bash", std::string(KBO_SOURCE_DIR) + "/tools/install-product.sh" }), 0);
    EXPECT_EQ(xprocWait(&h, &code), 0);
    EXPECT_EQ(code, 0) << "install-product.sh failed";
    xprocSetEnv("KBO_DATA_DIR", "");
    xprocSetEnv("KBO_INSTANCES", "");
    utlResetDirCachesForTest();
    return data;
}

bool plrTestWaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so even a limit of 0 gives it one try. It runs
    // many times and must bear being repeated.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        // Without a Qt application there are no events to handle, and the loop only sleeps.
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string plrTestConfFor(const std::vector<std::string>& instances)
{
    std::string text;
    for (const std::string& inst : instances) {
        // For "Pie64" this gives the line kbo.instance.Pie64.fb_width="1280".
        text += "kbo.instance." + inst + ".fb_width=\"1280\"\n";
        text += "kbo.instance." + inst + ".fb_height=\"720\"\n";
        text += "kbo.instance." + inst + ".cpus=\"2\"\n";
        text += "kbo.instance." + inst + ".ram=\"2048\"\n";
        text += "kbo.instance." + inst + ".graphics_engine=\"aga\"\n";
        text += "kbo.instance." + inst + ".graphics_renderer=\"gl\"\n";
    }
    return text;
}

std::string plrTestReadFile(const fs::path& path)
{
    // A file that cannot be opened yields no characters, so the caller cannot tell it from an
    // empty one.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void plrTestWriteFile(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::vector<boost::json::object> plrTestAwaitReports(size_t n)
{
    auto reports = [] {
        std::vector<boost::json::object> out;
        // With an error code, a folder that does not exist yet gives an empty range instead of an
        // exception.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(kboTestRoot() / "run" / "problem-reports", ec)) {
            const fs::path json = e.path() / "report.json";
            if (fs::exists(json))
                out.push_back(boost::json::parse(plrTestReadFile(json)).as_object());
        }
        return out;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (reports().size() < n && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Scans once more after the loop, so on a timeout the result holds whatever is there, perhaps
    // fewer than n.
    return reports();
}

std::vector<std::vector<std::string>> plrTestAwaitToolCalls(const std::string& tool, size_t n)
{
    std::vector<std::vector<std::string>> calls;
    const fs::path log = xplRunDir() / (tool + "-calls.log");
    const bool done = plrTestWaitUntil(
        [&] {
            // Each poll reads the log from its start; without clearing, calls from the poll before
            // would count twice.
            calls.clear();
            std::istringstream in(plrTestReadFile(log));
            for (std::string line; std::getline(in, line);) {
                boost::system::error_code ec;
                const boost::json::value parsed = boost::json::parse(line, ec);
                if (ec || !parsed.is_array())
                    return false; // a line still being written
                std::vector<std::string> args;
                // An element that is not a string becomes "", which keeps the later arguments at
                // their positions.
                for (const auto& a : parsed.as_array())
                    args.emplace_back(a.is_string() ? a.get_string().c_str() : "");
                calls.push_back(args);
            }
            return calls.size() >= n;
        },
        std::chrono::milliseconds(10000));
    EXPECT_TRUE(done) << tool << ": " << calls.size() << " calls";
    return calls;
}

std::ostream& operator<<(std::ostream& o, const PlrTestGeometry& g)
{
    // The X form: 898 by 520 at 100, 50 prints as 898x520+100+50.
    return o << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

std::string plrTestXdotool(const std::vector<std::string>& args, bool mayFail)
{
    std::vector<std::string> argv { "xdotool" };
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    const int rc = kboTestRun(argv, &out);
    if (!mayFail) {
        EXPECT_EQ(rc, 0) << args.front();
    }
    return out;
}

PlrTestGeometry plrTestWindowGeometry(const std::string& window, bool mayFail)
{
    KboXGeometry g;
    const bool read = kboTestXWindowGeometry(window, &g);
    if (!mayFail) {
        EXPECT_TRUE(read) << "getwindowgeometry " << window;
    }
    return { g.x, g.y, g.width, g.height };
}

void plrTestPrivateHome()
{
    const std::filesystem::path home = kboTestMakeDir("home");
    xprocSetEnv("HOME", home.string());
    // Set as well as HOME, because programs following the XDG rules prefer it to HOME's .config.
    xprocSetEnv("XDG_CONFIG_HOME", (home / ".config").string());
}

PlrMediaFolders plrTestMediaFolders()
{
    PlrMediaFolders f;
    f.recordingsDir = kboTestMakeDir("videos") / "KestraBox-Pie64";
    f.momentsDir = f.recordingsDir / "Moments";
    // Making the inner folder also makes recordingsDir, its parent.
    std::filesystem::create_directories(f.momentsDir);
    plrSetMediaFolders(f);
    return f;
}

void plrTestRunOnGui(bool queued, std::function<void()> fn)
{
    // A posted fn runs only when the application's event loop gets to it, and nothing here waits
    // for that: whatever it refers to must live until then, and qApp must exist.
    if (!queued && QThread::currentThread() == qApp->thread())
        fn();
    else
        QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
}
