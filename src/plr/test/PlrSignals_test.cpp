// A stop signal whose stop the GUI thread never comes to: here a wait that
// never ends, in the player a web page's work piled up on the GUI thread (a
// page flooding requests kept SIGTERM waiting 20 s and more). The player
// ends itself once the limit is over, with its own exit code.
#include "PlrCoreSvcKit.h"

#include "plr/process/PlrSignals.h"

#include "testkit/XplTestChild.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <unistd.h>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrSignals_test {

TEST(PlrSignals, AStopSignalTheGuiThreadNeverComesToEndsThePlayerAtTheLimit)
{
    if (!xplTestIsChild()) {
        EXPECT_EQ(plrTestChildExitCode(), PLR_EXIT_STOP_FORCED & 0xFF);
        return;
    }
    static int argc = 1;
    static char name[] = "plr_test";
    static char* argv[] = { name, nullptr };
    std::unique_ptr<QCoreApplication> app;
    if (!QCoreApplication::instance())
        app = std::make_unique<QCoreApplication>(argc, argv);
    plrSetStopSignalLimitForTest(std::chrono::milliseconds(200));
    plrInstallStopSignals();
    plrWatchStopSignals();
    raise(SIGTERM);
    // This thread, the GUI thread, never comes back to its event loop.
    for (;;)
        pause();
}

} // namespace PlrSignals_test
