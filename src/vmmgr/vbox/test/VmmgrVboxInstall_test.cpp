// The default instance as the set-up step lays it out opens, starts with the
// simulated guest and stops cleanly on this back end, as the player's core
// thread drives it.
#include "VmmgrVboxTestKit.h"

#include "testkit/XplTestLog.h"
#include "vmmgr/VmmgrBackend.h"
#include "vmmgr/vbox/VmmgrHypervisorVbox.h"

#include "conf/Conf.h"
#include "krel/KrelCapi.h"
#include "ser/Ser.h"
#include "simguest/Simguest.h"
#include "testkit/KboTest.h"
#include "utl/UtlDirs.h"
#include "xpl/Xproc.h"

#include <future>

namespace {

using namespace std::chrono_literals;

TEST(VmmgrVboxInstall, DefaultInstanceStartsAndStops)
{
    const fs::path data = kboTestMakeDir("installed");
    xprocSetEnv("KBO_DATA_DIR", data.string());
    xprocSetEnv("KBO_INSTANCES", "Pie64");
    XprocHandle h;
    int code = -1;
    ASSERT_EQ(xprocCreate(&h, { "bash", (vmmgrVboxSourceDir() / "tools/install-product.sh").string() }), 0);
    ASSERT_EQ(xprocWait(&h, &code), 0);
    ASSERT_EQ(code, 0);
    utlResetDirCachesForTest();
    ASSERT_EQ(utlDataDir(), data);

    confFini();
    ASSERT_EQ(confInit((data / "kestrabox.conf").string(), false, false), 0);
    ASSERT_EQ(confSetCurrentInstance("Pie64"), 0);
    confSetInstanceI32("status.adb_port", 5565);
    krelTestReset();

    ASSERT_EQ(vmmgrVboxRegister(), 0);
    VmmgrHypervisor::init();
    std::unique_ptr<VmmgrHypervisor> hv = VmmgrHypervisor::selectForVendor("");
    ASSERT_EQ(hv->name(), "vbox");
    std::unique_ptr<VmmgrMachine> machine = hv->openMachine("Pie64");
    // The serial port, first of the player's devices (at its power-on state).
    serLibInit(*machine);
    XplTestLog log;
    machine->start();
    Simguest* guest = krelTestGuest("Pie64");
    ASSERT_NE(guest, nullptr);
    EXPECT_TRUE(guest->waitBooted());
    EXPECT_EQ(krelTestMachineState("Pie64"), KREL_MACHINE_RUNNING);
    // The image's guest boots and its console reaches the device.
    EXPECT_TRUE(log.contains("SER I: GUEST: "));

    auto wait = std::async(std::launch::async, [&machine] { return machine->waitForFinish(); });
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!log.contains("Starting event loop...") && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    machine->stop();
    ASSERT_EQ(wait.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(wait.get(), 0);
    EXPECT_EQ(krelTestMachineState("Pie64"), KREL_MACHINE_POWERED_OFF);
    machine.reset();
    hv.reset();
    vmmgrFini();
    vmmgrUnregisterBackend(VMMGR_BACKEND_VBOX);
    confFini();
}

} // namespace
