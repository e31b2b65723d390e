// The player's UI events through the macro module.

#include "MnsTestEnv.h"
#include "mns/Mns.h"

#include "imaptest/ImapTestKit.h"
#include "ui/keys/UiInputTypes.h"
#include "ui/keys/UiKeyCodes.h"
#include "xpl/Xerr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks that known names reach the handler as the numbers 0 to 4, and that a refused name never
// reaches it.
TEST(Mns, UiEventsGoToThePlayerByTheirNumberAndUnknownNamesAreRefused)
{
    // Drops handlers an earlier test may have set; the two XERR_NODEV checks depend on it.
    mnsResetForTest();
    EXPECT_EQ(mnsRecordUiEvent("UiBack"), XERR_NODEV); // no handler yet
    EXPECT_EQ(mnsRecordUiVolumeSetEvent(false, 3, 15), XERR_NODEV);

    std::vector<std::string> applied;
    // Both handlers append to one vector, so the final comparison also checks the order between
    // key and volume events.
    mnsSetUiHandlers({ [&](int event) { applied.push_back(std::to_string(event)); },
        [&](bool muted, int level, int max) {
            applied.push_back(
                "volume " + std::to_string(muted) + " " + std::to_string(level) + "/" + std::to_string(max));
        } });
    for (const char* name : { "UiBack", "UiHome", "UiRecentApps", "UiVolumeUp", "UiVolumeDown" })
        EXPECT_EQ(mnsRecordUiEvent(name), 0) << name;
    // Matching is exact: an empty name, another case or a trailing space is refused.
    for (const char* name : { "", "uiback", "UiBack ", "UiShake" })
        EXPECT_EQ(mnsRecordUiEvent(name), XERR_INVAL) << name;
    EXPECT_EQ(mnsRecordUiVolumeSetEvent(true, 4, 10), 0);
    EXPECT_EQ(applied, (std::vector<std::string> { "0", "1", "2", "3", "4", "volume 1 4/10" }));
    // The handlers hold a reference to the local applied, so they must go before it does.
    mnsResetForTest();
}

TEST(Mns, TheShakeKeyReachesTheEngineDownThenUp)
{
    ImapTestEngine engine;
    engine.start();
    auto control = std::make_unique<ImapTestControl>();
    imapParseKeys(control->keys, "Shake", "");
    ImapTestRt& rt = engine.add(std::move(control));
    EXPECT_EQ(mnsRecordShakeEvent(UI_KEY_DOWN), 0);
    EXPECT_EQ(mnsRecordShakeEvent(UI_KEY_UP), 0);
    // A refused action must leave no third entry in rt.events.
    EXPECT_EQ(mnsRecordShakeEvent(3), XERR_INVAL);
    EXPECT_EQ(rt.events, (std::vector<std::string> { "key 1 135 0", "key 2 135 0" }));
}

} // namespace
