// The simulated Android's settings against the player's guest calls: each
// change is applied and answered with the completion the player waits for,
// in bytes, and a request naming nothing to apply is answered as failed.
#include "simguest/SimguestSettings.h"

#include "SimguestAndroidTest.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Runs SimguestSettings on the booted guest of the base fixture, so a test can send a request
// through the player's own gcall functions and then look at both the answer and the resulting
// state.
class SimguestSettingsTest : public SimguestAndroidTest {
protected:
    void addServices(SimguestHcall& hcall, SimguestGcall& gcall) override
    {
        // The guest holds the driver; the fixture keeps only its address, usable as long as the
        // guest exists.
        settings = &guest->addDriver<SimguestSettings>(*guest, hcall, gcall);
    }
    // Copies the state inside a guest step, so the copy cannot interleave with a change the guest
    // is applying. If the step does not run, the expectation fails and a default state comes back.
    SimguestSettingsState state()
    {
        SimguestSettingsState out;
        EXPECT_TRUE(guest->run([&](Simguest&) { out = settings->state(); }));
        return out;
    }

    SimguestSettings* settings = nullptr;
};

TEST_F(SimguestSettingsTest, EachChangeIsAnsweredWithItsCompletion)
{
    // The rows run in order against one guest, so their effects add up and the final checks depend
    // on that order. Each answer is a run of little-endian 32-bit words: opcode, total length,
    // payload. The length counts its own 8-byte header, so one status word gives 12 and the two
    // words of OnVolumeChanged give 16.
    const struct {
        const char* completion;
        std::function<int()> send; // the player's sender
        std::vector<uint8_t> answer;
    } cases[] = {
        { "OnSetDeviceProfileCompleted", [] { return gcallSetDeviceProfileRpc("SM-S918B", "310260"); },
            {
                34, 0, 0, 0, // opcode OnSetDeviceProfileCompleted
                12, 0, 0, 0, // length
                0, 0, 0, 0, // status: applied
            } },
        { "OnSetDeviceProfileCompleted",
            [] { return gcallSetCustomDeviceProfileRpc("Maker", "Brand", "Model 7", ""); },
            { 34, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0 } },
        { "OnSetLocaleCompleted", [] { return gcallSetLocaleRpc("de-DE"); },
            { 35, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0 } },
        { "OnRootDeviceCompleted", [] { return gcallRootDeviceRpc(1); },
            { 36, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0 } },
        { "OnEnableInputDebuggingCompleted", [] { return gcallEnableInputDebuggingRpc(1, 0); },
            { 37, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0 } },
        { "OnEnableAdbCompleted", [] { return gcallEnableAdbRpc(1); },
            { 41, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0 } },
        { "OnClearAppDataCompleted", [] { return gcallClearAppDataRpc("com.kestrabox.neonracer"); },
            { 42, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0 } },
        // The sound state is reported back as a volume key's change is.
        { "OnVolumeChanged", [] { return gcallSetVolumeRpc(1, 7); },
            { 19, 0, 0, 0, 16, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0 } },
        { "OnVolumeChanged", [] { return gcallSetVolumeRpc(0, 9); },
            { 19, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0 } },
        // Nothing to apply: status 1.
        { "OnSetDeviceProfileCompleted", [] { return gcallSetDeviceProfileRpc("", "310260"); },
            { 34, 0, 0, 0, 12, 0, 0, 0, 1, 0, 0, 0 } },
        { "OnSetDeviceProfileCompleted",
            [] { return gcallSetCustomDeviceProfileRpc("Maker", "Brand", "", ""); },
            { 34, 0, 0, 0, 12, 0, 0, 0, 1, 0, 0, 0 } },
        { "OnSetLocaleCompleted", [] { return gcallSetLocaleRpc(""); },
            { 35, 0, 0, 0, 12, 0, 0, 0, 1, 0, 0, 0 } },
        { "OnClearAppDataCompleted", [] { return gcallClearAppDataRpc(""); },
            { 42, 0, 0, 0, 12, 0, 0, 0, 1, 0, 0, 0 } },
    };
    for (const auto& c : cases) {
        // Byte 8 is the low byte of the first payload word. It tells an applied row (0) from a
        // refused one (1) of the same completion.
        SCOPED_TRACE(c.completion + std::string(" ") + std::to_string(c.answer[8]));
        // Taken before sending, so that the answer to an earlier row with the same completion name
        // is not matched.
        const size_t from = guest->journal().size();
        // The sender returns 0 for the refused rows too; a refusal shows only in the completion's
        // status.
        ASSERT_EQ(c.send(), 0);
        EXPECT_EQ(sent(c.completion, from), c.answer);
    }
    // What was applied; the failed requests changed nothing.
    const SimguestSettingsState s = state();
    // The second row's custom profile replaced SM-S918B, and the two later profile requests with
    // status 1 left it alone.
    EXPECT_EQ(s.deviceProfile, "Maker/Brand/Model 7");
    EXPECT_EQ(s.carrier, "");
    EXPECT_EQ(s.locale, "de-DE");
    EXPECT_TRUE(s.rooted);
    EXPECT_TRUE(s.adb);
    EXPECT_TRUE(s.showTouches);
    EXPECT_FALSE(s.showPointerLocation);
    // The last volume row wins: (1, 7) muted at 7, then (0, 9) unmuted at 9.
    EXPECT_FALSE(s.muted);
    EXPECT_EQ(s.volume, 9);
}

// "Show touches" follows the input-debugging change, for the home screen.
TEST_F(SimguestSettingsTest, InputDebuggingReportsShowTouches)
{
    // On first, then off, so that the second pass proves the event carries the new value. Without
    // a fresh position it would find the first pass's event with value 1.
    for (int touches : { 1, 0 }) {
        const size_t from = guest->journal().size();
        ASSERT_EQ(gcallEnableInputDebuggingRpc(touches, 1), 0);
        const auto e = guest->journal().waitFor("settings", "showTouches", SIMGUEST_WAIT, from);
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->value, touches);
    }
    // Both calls passed 1 as the second argument, so this flag stays set while touches went back
    // to 0.
    EXPECT_TRUE(state().showPointerLocation);
}

} // namespace
