#include "EffectTestKit.h"

#include "imap/Imap.h"
#include "imap/seams/ImapGuest.h"

#include <ctime>
#include <set>

namespace {

using List = std::vector<std::string>;

TEST(EffectPick, NormalGivesWayToANeighbour)
{
    const std::string N = EFFECT_NORMAL_ID;
    const struct {
        List list;
        size_t index;
        std::string id;
    } cases[] = {
        { { N, "a" }, 0, "a" }, // no neighbour before: the one after
        { { N, "a" }, 1, "a" },
        { { "a", N, "b" }, 1, "a" }, // the one before first
        { { N }, 0, N }, // alone it stays
        { { N, N, "c" }, 1, "c" }, // before is Normal too: then the one after
        { { N, N }, 1, N },
        { { "a", "b" }, 1, "b" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(effectPickAt(c.list, c.index), c.id) << c.list.size() << " at " << c.index;
}

TEST(EffectPick, DrawsDependOnTheSecondAndReachEveryEntry)
{
    std::string id = "kept";
    EXPECT_EQ(effectPickActiveEffect({}, id), 2);
    EXPECT_EQ(id, "kept");
    const List list { "a", "b", "c", "d", "e" };
    std::set<std::string> seen;
    for (uint64_t second = 1700000000; second < 1700000100; ++second) {
        std::string first, again;
        ASSERT_EQ(effectPickActiveEffect(list, first, second), 0);
        ASSERT_EQ(effectPickActiveEffect(list, again, second), 0);
        EXPECT_EQ(first, again); // the same second, the same id
        seen.insert(first);
    }
    EXPECT_EQ(seen.size(), list.size());
    // Either draw of Normal and one other id gives the other.
    for (uint64_t second = 0; second < 20; ++second) {
        ASSERT_EQ(effectPickActiveEffect({ EFFECT_NORMAL_ID, "x" }, id, second), 0);
        EXPECT_EQ(id, "x");
    }
    // The player's draw takes the second of the clock: with 4096 ids another
    // seed gives the same id only by chance.
    List many;
    for (int i = 0; i < 4096; ++i)
        many.push_back(std::to_string(i));
    for (;;) {
        const std::time_t before = std::time(nullptr);
        std::string drawn, expected;
        ASSERT_EQ(effectPickActiveEffect(many, drawn), 0);
        if (std::time(nullptr) != before)
            continue; // the clock turned to the next second during the draw
        ASSERT_EQ(effectPickActiveEffect(many, expected, static_cast<uint64_t>(before)), 0);
        EXPECT_EQ(drawn, expected);
        break;
    }
}

class EffectDetectTest : public EffectTest {
protected:
    void SetUp() override
    {
        EffectTest::SetUp();
        put("Effects/com.example.game/events.cfg", R"({"Events": [
            {"Name": "Boom", "EnableCondition": "Boom"},
            {"Name": "Win", "EnableCondition": "Win"},
            {"Name": "Ghost", "EnableCondition": "Ghost"},
            {"Name": "Shot", "EnableCondition": "Shot", "TakeScreenshot": 1},
            {"Name": "Late", "EnableCondition": "Late"},
            {"Name": "Never"}]})");
        put("Effects/com.example.game/effects.cfg", R"({
            "Boom": {"Active": ["fxB"], "Candidate": ["fxB"]},
            "Win": {"Active": ["fxW"], "Candidate": ["fxW"]},
            "Ghost": {"Active": ["nowhere"], "Candidate": ["fxB"]},
            "Late": {"Active": ["fxW"], "Candidate": ["fxW"]}})");
        fs::create_directories(shared / "Effects/Resources/fxB");
        fs::create_directories(shared / "Effects/Resources/fxW");
        effectOnActivityDisplayed("com.example.game", false);
        guest.take();
    }
    // One tag change.
    Calls tags(std::initializer_list<const char*> names)
    {
        ImapTagSet set;
        for (const char* n : names)
            set[n] = {};
        EXPECT_EQ(effectUpdateDetectedInfo(set), 0);
        return guest.take();
    }
};

TEST_F(EffectDetectTest, AnEffectStartsOncePerEventAndStopsOnceWhenItGoes)
{
    EXPECT_EQ(tags({ "Boom" }), Calls { "1|fxB|Boom" });
    EXPECT_EQ(effectCurrentEventName(), "Boom");
    EXPECT_EQ(tags({ "Boom", "Other" }), Calls {}); // the same event: it keeps playing
    EXPECT_TRUE(log.contains("EFFECT D: Ignore same Event: [Boom]"));
    EXPECT_EQ(tags({ "Other" }), Calls { "2||" });
    EXPECT_EQ(effectCurrentEventName(), "");
    EXPECT_EQ(tags({}), Calls {}); // nothing detected any more: nothing more sent
    EXPECT_EQ(tags({ "Win" }), Calls { "1|fxW|Win" });
    EXPECT_EQ(tags({ "Boom" }), Calls { "1|fxB|Boom" }); // another event takes over
    EXPECT_TRUE(log.contains("EFFECT I: effectControl  Event: [fxB],[Boom]"));
}

TEST_F(EffectDetectTest, TwoEventsTogetherTakeTurnsAtEachTagChange)
{
    EXPECT_EQ(tags({ "Boom", "Win" }), Calls { "1|fxB|Boom" });
    EXPECT_EQ(tags({ "Boom", "Win", "x" }), Calls { "1|fxW|Win" });
    EXPECT_EQ(tags({ "Boom", "Win" }), Calls { "1|fxB|Boom" });
}

TEST_F(EffectDetectTest, AnEffectNotLoadedIsReportedAndTheEventTriedAgain)
{
    EXPECT_EQ(tags({ "Ghost" }), Calls {});
    EXPECT_TRUE(log.contains("EFFECT W: Effect [nowhere] not found!"));
    EXPECT_EQ(effectCurrentEventName(), "");
    EXPECT_EQ(tags({ "Ghost", "Boom" }), Calls { "1|fxB|Boom" }); // the next event plays
}

TEST_F(EffectDetectTest, ScreenshotEventsAskEveryTimeAndNeverPlay)
{
    EXPECT_EQ(tags({ "Shot" }), Calls { "shot" });
    EXPECT_EQ(tags({ "Shot", "y" }), Calls { "shot" });
    EXPECT_EQ(effectCurrentEventName(), "");
    // The screenshot ends the look: an event after it in the table waits.
    EXPECT_EQ(tags({ "Shot", "Late" }), Calls { "shot" });
    EXPECT_EQ(effectCurrentEventName(), "");
    EXPECT_EQ(tags({ "Late" }), Calls { "1|fxW|Late" });
    // An event before it in the table starts first and ends the look.
    EXPECT_EQ(tags({ "Boom", "Shot" }), Calls { "1|fxB|Boom" });
    EXPECT_EQ(tags({ "Boom", "Shot", "z" }), Calls { "shot" }); // Boom is current: Shot is reached
}

TEST_F(EffectDetectTest, WithTheGateClosedDetectionFollowsButSendsOnlyScreenshots)
{
    confSetBool("kbo.feature.clipwright", false);
    EXPECT_EQ(tags({ "Boom" }), Calls {});
    EXPECT_EQ(effectCurrentEventName(), "Boom");
    EXPECT_EQ(tags({}), Calls {});
    EXPECT_EQ(effectCurrentEventName(), "");
    EXPECT_EQ(tags({ "Shot" }), Calls { "shot" });
}

TEST_F(EffectDetectTest, ThePackageChangeAndTheReloadForgetTheEffectPlaying)
{
    EXPECT_EQ(tags({ "Boom" }), Calls { "1|fxB|Boom" });
    effectReloadCfg();
    EXPECT_EQ(effectCurrentEventName(), "");
    guest.take();
    EXPECT_EQ(tags({ "Boom" }), Calls { "1|fxB|Boom" }); // the new table's event starts anew
    effectOnActivityDisplayed("com.other", false);
    guest.take();
    EXPECT_EQ(tags({ "Boom" }), Calls {}); // the other package has no events
}

TEST_F(EffectDetectTest, TheEngineTagUpdateReachesDetection)
{
    confCreateInstance("Pie64");
    ASSERT_EQ(confSetCurrentInstance("Pie64"), 0);
    ImapDropGuest drop;
    imapSetGuest(&drop);
    ASSERT_EQ(imapInit(), 0);
    ImapImage boom;
    boom.name = "Boom";
    imapAddImageTag(boom);
    imapSetTags({ "Boom" });
    EXPECT_EQ(guest.take(), Calls { "1|fxB|Boom" });
    imapSetTags({});
    EXPECT_EQ(guest.take(), Calls { "2||" });
    imapResetForTest();
    imapSetGuest(nullptr);
}

} // namespace
