// The simulated back end's test controls for a whole program: the state line
// of a pad, and a pad plugged on time that takes each new state of its file.

#include "gamepad/Gpad.h"
#include "gamepad/GpadSim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

TEST(GpadSimTestControls, AStateIsSevenNumbersWithinTheirRanges)
{
    struct Case {
        const char* text;
        bool ok;
        GpadXinputGamepad pad;
    };
    const Case cases[] = {
        { "0x1000 0 0 0 0 0 0\n", true, { 0x1000 } },
        { "4096 255 30 -32768 32767 10000 -1", true, { 0x1000, 255, 30, -32768, 32767, 10000, -1 } },
        { "0 0 0 0 0 0", false, {} }, // six numbers
        { "0 0 0 0 0 0 0 0", false, {} }, // eight
        { "0 256 0 0 0 0 0", false, {} }, // a trigger above 255
        { "0 0 0 32768 0 0 0", false, {} }, // a stick beyond its range
        { "0x10000 0 0 0 0 0 0", false, {} }, // a button word of 17 bits
        { "A 0 0 0 0 0 0", false, {} },
        { "", false, {} },
    };
    for (const Case& c : cases) {
        GpadXinputGamepad pad { 7 };
        EXPECT_EQ(gpadSimParseState(c.text, &pad), c.ok) << c.text;
        EXPECT_EQ(pad, c.ok ? c.pad : GpadXinputGamepad { 7 }) << c.text;
    }
}

// Polls until the slot reads as wanted (a bound for a failure only).
bool waitForState(GpadSimDriver& sim, uint32_t result, const GpadXinputGamepad& pad)
{
    for (int i = 0; i < 3000; ++i) {
        GpadXinputState state;
        if (sim.xinputGetState(0, &state) == result && (result != 0 || state.gamepad == pad))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(GpadSimTestControls, ThePluggedPadTakesEachNewStateOfItsFileUntilItIsUnplugged)
{
    const std::filesystem::path file
        = std::filesystem::temp_directory_path() / ("gpad-state-" + std::to_string(getpid()));
    const auto write = [&](const char* text) { std::ofstream(file) << text; };
    write("0x1000 0 0 0 0 0 0");
    auto sim = std::make_shared<GpadSimDriver>();
    gpadSimStartTestControls(sim, "0,6000", file.string());
    EXPECT_TRUE(waitForState(*sim, 0, { 0x1000 }));
    write("0 30 0 10000 0 0 0");
    EXPECT_TRUE(waitForState(*sim, 0, { 0, 30, 0, 10000 }));
    write("not a state"); // ignored: the pad keeps its state
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    GpadXinputState state;
    ASSERT_EQ(sim->xinputGetState(0, &state), 0u);
    EXPECT_EQ(state.gamepad, (GpadXinputGamepad { 0, 30, 0, 10000 }));
    EXPECT_TRUE(waitForState(*sim, GPAD_ERROR_DEVICE_NOT_CONNECTED, {})); // unplugged at 6 s
    std::filesystem::remove(file);
}

} // namespace
