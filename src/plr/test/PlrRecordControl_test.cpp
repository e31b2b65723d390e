// The recorder's checks on their facts: which refusal a plain recording's
// start and stop, the moments switch and the moments' start meet, in their
// order, and that the free space is asked only when it decides.
#include "plr/rec/PlrRecordControl.h"

#include <gtest/gtest.h>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrRecordControl_test {

namespace {

using Mode = PlrRecordMode;
using Refusal = PlrRecordRefusal;
using Request = PlrRecordRequest;

// Lies outside what the probe can store, since a bool becomes 0 or 1, so a probe that answers
// false still counts as asked.
constexpr int kNotAsked = -1;

// Rows that expect a refusal often break several checks at once, so the result shows which check
// comes first. In "recording: engine first" the engine, the mode, the stop under way and the disk
// all stand in the way, yet only EngineUnsupported may come back, with the disk unasked.
TEST(PlrRecordControl, EachRequestMeetsItsFirstFailingCheck)
{
    // Rows are filled by position, so a new field must go into each row at the same place; two
    // swapped bools would still compile and test something else.
    const struct {
        const char* what;
        Request request;
        bool engine;
        Mode mode;
        bool stopping;
        // False in passing rows for recording, stopping and starting moments, which pins sign-in
        // as a condition of the switch alone.
        bool signedIn;
        bool disk;
        Refusal expected;
        // True only where the verdict hangs on free space: a recording start or a switch that got
        // past its earlier checks. Stopping and starting moments expect false even when they pass.
        bool diskAsked;
    } cases[] = {
        { "recording starts", Request::StartRecording, true, Mode::None, false, false, true, Refusal::None,
            true },
        { "recording: engine first", Request::StartRecording, false, Mode::Moment, true, true, false,
            Refusal::EngineUnsupported, false },
        { "recording over moments", Request::StartRecording, true, Mode::Moment, true, true, false,
            Refusal::MomentsOn, false },
        { "recording while the last is saved", Request::StartRecording, true, Mode::Normal, true, true, false,
            Refusal::StopUnderWay, false },
        { "recording without room", Request::StartRecording, true, Mode::None, false, true, false,
            Refusal::LowDisk, true },
        { "stop needs no room", Request::StopRecording, true, Mode::Normal, false, false, false,
            Refusal::None, false },
        { "stop: engine", Request::StopRecording, false, Mode::Normal, false, true, true,
            Refusal::EngineUnsupported, false },
        { "stop over moments", Request::StopRecording, true, Mode::Moment, false, true, true,
            Refusal::MomentsOn, false },
        { "a second stop", Request::StopRecording, true, Mode::Normal, true, true, true,
            Refusal::StopUnderWay, false },
        { "switch: sign-in first", Request::MomentsSwitchOn, false, Mode::Normal, true, false, false,
            Refusal::SignInRequired, false },
        { "switch without room", Request::MomentsSwitchOn, false, Mode::Normal, false, true, false,
            Refusal::LowDisk, true },
        // The switch leaves the engine and the other mode to the start.
        { "switch passes", Request::MomentsSwitchOn, false, Mode::Normal, true, true, true, Refusal::None,
            true },
        { "moments start", Request::StartMoments, true, Mode::None, true, false, false, Refusal::None,
            false },
        { "moments: engine first", Request::StartMoments, false, Mode::Normal, false, true, true,
            Refusal::EngineUnsupported, false },
        { "moments over a recording", Request::StartMoments, true, Mode::Normal, false, true, true,
            Refusal::RecordingOn, false },
        { "moments again (a rotation's restart)", Request::StartMoments, true, Mode::Moment, false, true,
            true, Refusal::None, false },
    };
    for (const auto& c : cases) {
        // Reset for each row, so an earlier row's probe call can't count for this one.
        int asked = kNotAsked;
        PlrRecordFacts f;
        f.engineRecords = c.engine;
        f.mode = c.mode;
        f.stopping = c.stopping;
        f.signedIn = c.signedIn;
        // Captures by reference are sound here because asked and c both outlive f within the
        // iteration.
        f.enoughDisk = [&asked, &c] {
            asked = c.disk;
            return c.disk;
        };
        EXPECT_EQ(plrCheckRecordRequest(c.request, f), c.expected) << c.what;
        // Checks whether the probe ran, not how often. EXPECT lets the remaining rows run after a
        // mismatch, and the label names the failing one.
        EXPECT_EQ(asked != kNotAsked, c.diskAsked) << c.what;
    }
}

} // namespace

} // namespace PlrRecordControl_test
