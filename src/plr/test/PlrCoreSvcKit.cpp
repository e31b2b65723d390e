#include "PlrCoreSvcKit.h"

#include "PlrTestUtil.h"

#include "plr/base/PlrGlobals.h"
#include "plr/guest/PlrHcall.h"
#include "plr/process/PlrCoreSvc.h"

#include "conf/Conf.h"
#include "ipctest/IpcTestKit.h"
#include "simguest/Simguest.h"
#include "simguest/SimguestCamera.h"
#include "simguest/SimguestPipe.h"
#include "simguest/SimguestSerial.h"
#include "simguest/SimguestServices.h"
#include "simguest/SimguestVmsg.h"
#include "testkit/KboTest.h"
#include "testkit/XplTestChild.h"
#include "testkit/XplTestLog.h"
#include "utl/UtlDirs.h"
#include "vmmgr/VmmgrBackend.h"
#include "xpl/Xproc.h"
#include "xpl/Xstr.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

std::mutex gMachineMutex;
std::condition_variable gMachineCond;
PlrTestMachine* gMachine = nullptr;
bool gMachineStarted = false;

class PlrTestHypervisor : public VmmgrHypervisor {
public:
    std::string name() const override { return plrTestBackendScript().reportedName; }
    std::unique_ptr<VmmgrMachine> openMachine(std::string) override
    {
        plrTestBackendCounts().opens++;
        if (plrTestBackendScript().onOpen)
            plrTestBackendScript().onOpen();
        return std::make_unique<PlrTestMachine>();
    }
};

} // namespace

PlrTestBackendScript& plrTestBackendScript()
{
    static PlrTestBackendScript s;
    return s;
}

PlrTestBackendCounts& plrTestBackendCounts()
{
    static PlrTestBackendCounts c;
    return c;
}

PlrTestMachine::PlrTestMachine()
    : mGuest(std::make_unique<Simguest>(engine()))
{
    // The drivers the Android image brings, as on the runtime.
    if (plrTestBackendScript().android) {
        mGuest->addDriver<SimguestSerial>();
        mGuest->addDriver<SimguestCamera>();
        mGuest->addDriver<SimguestPipe>();
        simguestAddAndroidServices(*mGuest, mGuest->addDriver<SimguestVmsg>(), plrTestBackendScript().boot);
    }
    std::lock_guard lock(gMachineMutex);
    gMachine = this;
    gMachineStarted = false;
}

PlrTestMachine::~PlrTestMachine()
{
    {
        std::lock_guard lock(gMachineMutex);
        gMachine = nullptr;
        gMachineStarted = false;
    }
    // The guest goes before the machine it runs in.
    mGuest.reset();
}

void PlrTestMachine::start()
{
    if (plrTestBackendScript().failStart)
        failNextStart();
    VmmgrMachineSim::start();
    plrTestBackendCounts().starts++;
    std::lock_guard lock(gMachineMutex);
    gMachineStarted = true;
    gMachineCond.notify_all();
}

void PlrTestMachine::stop()
{
    plrTestBackendCounts().stops++;
    if (plrTestBackendScript().ignoreStops.fetch_sub(1) > 0)
        return;
    VmmgrMachineSim::stop();
}

bool plrTestWithMachine(const std::function<void(PlrTestMachine&)>& fn)
{
    std::lock_guard lock(gMachineMutex);
    if (!gMachine)
        return false;
    fn(*gMachine);
    return true;
}

bool plrTestWaitMachineStarted()
{
    std::unique_lock lock(gMachineMutex);
    return gMachineCond.wait_for(lock, kPlrTestWait, [] { return gMachine && gMachineStarted; });
}

void PlrTestDialogs::show(const PlrDialogInfo& info, std::function<void(PlrDialogResult)> done)
{
    const int now = autoAnswer(info);
    {
        std::lock_guard lock(mMutex);
        mShown.push_back({ info, done, now >= 0 });
        mCond.notify_all();
    }
    if (now >= 0)
        done(static_cast<PlrDialogResult>(now));
}

std::vector<std::string> PlrTestDialogs::waitFor(size_t n)
{
    std::unique_lock lock(mMutex);
    mCond.wait_for(lock, kPlrTestWait, [&] { return mShown.size() >= n; });
    std::vector<std::string> titles;
    for (const Shown& s : mShown)
        titles.push_back(s.info.title.toStdString());
    return titles;
}

void PlrTestDialogs::answer(size_t i, PlrDialogResult result)
{
    std::function<void(PlrDialogResult)> done;
    {
        std::lock_guard lock(mMutex);
        if (i >= mShown.size() || mShown[i].answered) {
            ADD_FAILURE() << "no open dialog " << i;
            return;
        }
        mShown[i].answered = true;
        done = mShown[i].done;
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [done, result] { done(result); }, Qt::QueuedConnection);
}

std::vector<PlrDialogInfo> PlrTestDialogs::shown()
{
    std::lock_guard lock(mMutex);
    std::vector<PlrDialogInfo> out;
    for (const Shown& s : mShown)
        out.push_back(s.info);
    return out;
}

PlrCoreSvcEnv::PlrCoreSvcEnv(const std::string& instance, const std::string& extraConf)
{
    static XplTestLog log; // before any thread logs; lives as long as the child
    (void)log;
    ipcTestEnsureApp();
    const std::filesystem::path data = plrTestInstallProduct(plrTestConfFor({ instance }) + extraConf);
    EXPECT_EQ(confInit(xstrPathToUtf8(data / "kestrabox.conf"), false, false), 0);
    EXPECT_EQ(confSetCurrentInstance(instance), 0);
    PlrGlobals& g = plrGlobals();
    g.instanceName = instance;
    g.state = PLR_STATE_INITIALIZING;
    plrRegisterHcallHandlers();
    dialogs = std::make_shared<PlrTestDialogs>();
    plrSetDialogPresenter(dialogs);

    VmmgrBackend b;
    b.name = VMMGR_BACKEND_VBOX;
    b.init = [] {
        plrTestBackendCounts().inits++;
        if (plrTestBackendScript().onInit)
            plrTestBackendScript().onInit();
    };
    b.fini = [] { plrTestBackendCounts().finis++; };
    b.create = []() -> std::unique_ptr<VmmgrHypervisor> { return std::make_unique<PlrTestHypervisor>(); };
    EXPECT_EQ(vmmgrRegisterBackend(b), 0);
}

PlrCoreSvcEnv::~PlrCoreSvcEnv()
{
    join();
    plrSetDialogPresenter(nullptr);
}

void PlrCoreSvcEnv::start()
{
    plrGlobals().coreSvcStarted = true;
    mThread = std::thread(plrCoreSvcThreadEntry);
}

bool PlrCoreSvcEnv::runLoop(std::chrono::milliseconds limit)
{
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        timedOut = true;
        QCoreApplication::quit();
    });
    timer.start(static_cast<int>(limit.count()));
    QCoreApplication::exec();
    EXPECT_FALSE(timedOut) << "the event loop did not end";
    return !timedOut;
}

void PlrCoreSvcEnv::join()
{
    if (mThread.joinable())
        mThread.join();
}

int plrTestChildExitCode()
{
    // Each child works in a root of its own: nothing an earlier test of this
    // process left (files in the shared folder, problem reports, signal
    // files, a data folder) is there for it to find.
    static int children = 0;
    const std::filesystem::path root = kboTestRoot() / ("child-" + std::to_string(++children));
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    std::filesystem::create_directories(root);
    XprocHandle child;
    EXPECT_EQ(xplTestStartChild(&child, { { "KBO_ROOT", root.string() } }), 0);
    // The child's scenario waits up to a minute for single events and a
    // recording one takes most of a minute on two loaded cores: the limit
    // stops a hung child only, short of CTest's 120 s, so that its output
    // still shows.
    int code = -1;
    if (xprocWaitFor(&child, 110000, &code) != 0) {
        xprocKill(&child, 99);
        xprocWait(&child, nullptr);
        code = -1;
    }
    if (!std::getenv("KBO_TEST_KEEP_ROOT"))
        std::filesystem::remove_all(root, ec);
    return code;
}

bool plrTestInChild()
{
    if (xplTestIsChild())
        return false;
    EXPECT_EQ(plrTestChildExitCode(), 0) << "the child's part of the test failed (its output is above)";
    return true;
}

bool plrTestInChildFor(size_t row)
{
    const std::string text = std::to_string(row);
    if (xplTestIsChild())
        return xprocGetEnv("KBO_TEST_ROW") != text;
    xprocSetEnv("KBO_TEST_ROW", text);
    EXPECT_EQ(plrTestChildExitCode(), 0) << "row " << row << " failed in its child (its output is above)";
    xprocSetEnv("KBO_TEST_ROW", "");
    return true;
}

std::vector<std::string> plrTestLog() { return XplTestLog::texts(XLOG_MOD_PLR); }

int plrTestLogIndex(const std::string& text)
{
    const std::vector<std::string> lines = plrTestLog();
    for (size_t i = 0; i < lines.size(); i++)
        if (lines[i].find(text) != std::string::npos)
            return static_cast<int>(i);
    return -1;
}

bool plrTestLogged(const std::string& text) { return plrTestLogIndex(text) >= 0; }
