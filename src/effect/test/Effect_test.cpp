/*
 * Drives the effect functions against the recording guest and host of EffectTestKit.h and compares
 * the exact calls and their order. Guest calls appear as "code|first|second" and are collected
 * with take(), which first waits for the sends and then empties the list. A test that needs a
 * package in front therefore displays it and throws away the resulting codes 2 and 5 before the
 * step it checks. The last test puts in a guest that blocks, to show that callers go on and that
 * the queue has a limit.
 */
#include "EffectTestKit.h"

#include "xpl/Xlog.h"

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <functional>

namespace {

const char* kGame = "com.example.game";

TEST_F(EffectTest, EachSendHelperSendsItsCodeAndTexts)
{
    // The row without an argument, "package in front", needs a package to be displayed. The codes
    // 2 and 5 which this display sends are taken away, so the first row starts from an empty list.
    effectOnActivityDisplayed(kGame, false);
    guest.take();
    const struct {
        const char* what;
        std::function<void()> send;
        Calls calls;
    } cases[] = {
        { "play an id", [] { effectPlay(std::string("fx1")); }, { "1|fx1|" } },
        { "play nothing", [] { effectPlay(std::nullopt); }, { "2||" } },
        { "stop", [] { effectStop(); }, { "2||" } },
        // The options text as the platform's JSON printer prints it.
        { "loop options", [] { effectSendLoopOptions("fx1"); }, { "3|fx1|{\n    \"LoopCount\" : -1\n}\n" } },
        { "4, 6, 7, 8, 11",
            [] {
                effectSendCode4();
                effectSendCode6();
                effectSendCode7();
                effectSendCode8();
                effectSendCode11();
            },
            { "4||", "6||", "7||", "8||", "11||" } },
        { "9 with a text", [] { effectSendCode9("hello"); }, { "9|hello|" } },
        { "any code", [] { effectSendControl(12, "a", "b"); }, { "12|a|b" } },
        { "package",
            [] {
                // Two calls but one expected record: an empty package name sends no code 5.
                effectSendPackageCode("com.other");
                effectSendPackageCode("");
            },
            { "5|com.other|" } },
        { "package in front", [] { effectSendCurrentPackageCode(); }, { std::string("5|") + kGame + "|" } },
        { "window deactivated", [] { effectOnWindowActivate(false); }, {} },
        { "window activated", [] { effectOnWindowActivate(true); }, { "10||" } },
        { "share", [] { effectGetShareData("cs7", "com.other"); }, { "13|cs7|com.other" } },
    };
    for (const auto& c : cases) {
        // take() waits for the sends and empties the list, so each row sees its own calls only,
        // and a row that expects {} proves that nothing was sent.
        c.send();
        EXPECT_EQ(guest.take(), c.calls) << c.what;
    }
    // The row above spells the text out; this ties the constant to the same bytes, final line
    // break included.
    EXPECT_EQ(std::string(EFFECT_LOOP_OPTIONS), "{\n    \"LoopCount\" : -1\n}\n");
}

TEST_F(EffectTest, ThePackageInFrontStopsLoadsAndAnnouncesOncePerChange)
{
    EXPECT_EQ(effectOnActivityDisplayed(kGame, false), 0);
    EXPECT_EQ(guest.take(), (Calls { "2||", std::string("5|") + kGame + "|" }));
    EXPECT_EQ(effectOnActivityDisplayed(kGame, false), 0); // the same again: nothing
    EXPECT_EQ(guest.take(), Calls {});
    // With force set, the package already in front is stopped and announced again, as if it had
    // changed.
    EXPECT_EQ(effectOnActivityDisplayed(kGame, true), 0);
    EXPECT_EQ(guest.take(), (Calls { "2||", std::string("5|") + kGame + "|" }));
    // The empty name differs from the one in front, so the stop still goes out.
    EXPECT_EQ(effectOnActivityDisplayed("", false), 0); // no package: no code 5
    EXPECT_EQ(guest.take(), Calls { "2||" });
    EXPECT_TRUE(log.contains("EFFECT I: [effectOnActivityDisplayed] package:com.example.game, force=1"));
}

TEST_F(EffectTest, TheGateClosesEveryCodeButNotTheAccountFileNorTheScreenshot)
{
    // The fixture's configuration starts with this switch on; here it goes off after the setup has
    // run.
    confSetBool("kbo.feature.clipwright", false);
    EXPECT_EQ(effectOnActivityDisplayed(kGame, false), -1);
    // The call was refused with -1, yet the package is remembered as the one in front.
    EXPECT_EQ(effectCurrentPackage(), kGame);
    effectStop();
    effectSendCode4();
    effectOnWindowActivate(true);
    effectOnEffectControl(EFFECT_GUEST_QUERY, "", "");
    // The check succeeds and writes its file with the gate closed; only its code 10 is held back.
    EXPECT_EQ(effectCheckUpdate("u1", "tok"), 0);
    EXPECT_TRUE(fs::exists(shared / "cs_user.cfg"));
    effectTakeScreenshot();
    // One record for everything since the gate closed: the stop, code 4, the activation and the
    // query left none.
    EXPECT_EQ(guest.take(), Calls { "shot" });
}

TEST_F(EffectTest, ShareIdZeroClosesTheGateForItsPackageOnly)
{
    effectGetShareData("0", "com.shared");
    EXPECT_FALSE(effectIsEnabled("com.shared"));
    EXPECT_TRUE(effectIsEnabled(kGame));
    EXPECT_EQ(guest.take(), Calls { "13|0|com.shared" }); // the package in front is another
    // The refusal sends nothing either: the take() two lines on covers this call too and finds
    // only the messages for kGame.
    EXPECT_EQ(effectOnActivityDisplayed("com.shared", false), -1);
    EXPECT_EQ(effectOnActivityDisplayed(kGame, false), 0);
    EXPECT_EQ(guest.take(), (Calls { "2||", std::string("5|") + kGame + "|" }));
    effectGetShareData("01", "com.shared"); // only the one-character "0"
    EXPECT_TRUE(effectIsEnabled("com.shared"));
}

TEST_F(EffectTest, TheUpdateCheckWritesTheAccountFileOwnerOnlyAndKeepsTheTokenOutOfTheLog)
{
    // The quote in the token shows the two forms apart: escaped in the JSON file, unchanged in the
    // message to the guest.
    ASSERT_EQ(effectCheckUpdate("user-7", "s3cret\"tok"), 0);
    const fs::path file = shared / "cs_user.cfg";
    EXPECT_EQ(read(file), "{\n    \"uid\" : \"user-7\",\n    \"token\" : \"s3cret\\\"tok\"\n}\n");
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask drops the file type bits of st_mode, so only the permissions are compared.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(guest.take(), Calls { "10|user-7|s3cret\"tok" });
    // A refresh sends the same code 10 and also leaves the new id and token where xcsUserGetId and
    // xcsUserGetToken find them.
    effectOnAccountRefresh("user-8", "s3cret-2");
    EXPECT_EQ(guest.take(), Calls { "10|user-8|s3cret-2" });
    EXPECT_EQ(xcsUserGetId(), "user-8");
    EXPECT_EQ(xcsUserGetToken(), "s3cret-2");
    EXPECT_TRUE(log.contains("EFFECT I: [effectCheckUpdate] uid:user-7, token:***"));
    // The prefix "s3cret" is common to both tokens and ends before the quote, so a token would be
    // found in escaped form as well.
    for (const std::string& line : log.formatted())
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;

    // A link in its place is replaced, never written through.
    const fs::path elsewhere = data / "elsewhere.cfg";
    // The link's target exists with known text, so a write that followed the link would show as a
    // change of "keep".
    std::ofstream(elsewhere) << "keep";
    fs::remove(file);
    fs::create_symlink(elsewhere, file);
    ASSERT_EQ(effectCheckUpdate("u", "t"), 0);
    EXPECT_EQ(read(elsewhere), "keep");
    EXPECT_FALSE(fs::is_symlink(file));
}

TEST_F(EffectTest, AFailedAccountFileWriteSendsNothing)
{
    // The folder is not empty, so neither a plain remove nor a rename over it can put a file in
    // its place.
    fs::create_directories(shared / "cs_user.cfg" / "inside"); // a folder in its place
    EXPECT_NE(effectCheckUpdate("u", "t"), 0);
    EXPECT_EQ(guest.take(), Calls {});
    EXPECT_TRUE(log.contains("EFFECT E: [effectCheckUpdate] cannot write"));
    EXPECT_TRUE(fs::is_directory(shared / "cs_user.cfg" / "inside"));
}

TEST_F(EffectTest, GuestCodesAnswerQueriesAndReloadUpgrades)
{
    effectOnEffectControl(EFFECT_GUEST_QUERY, "n", "d");
    EXPECT_EQ(guest.take(), Calls { "11||" });
    effectOnEffectControl(EFFECT_GUEST_UPGRADED, "n", ""); // no package in front: the log line only
    effectOnEffectControl(55, "n", "");
    EXPECT_EQ(guest.take(), Calls {});
    EXPECT_TRUE(host.calls.empty());
    // The 102 in this line is the number of EFFECT_GUEST_UPGRADED; the call with 55 has its own
    // code.
    EXPECT_TRUE(log.contains("EFFECT I: [effectOnEffectControl] code:102, name:n, data:"));

    const std::string five = std::string("5|") + kGame + "|";
    effectOnActivityDisplayed(kGame, false);
    // An empty cs_init is enough: its presence marks the first launch, and the upgrade below
    // removes it.
    put(fs::path("Effects") / "UserFiles" / kGame / "cs_init", "");
    guest.take();
    // First launch: everything reloads, the marker goes, no toast.
    effectOnEffectControl(EFFECT_GUEST_UPGRADED, "pack", "");
    EXPECT_EQ(guest.take(), (Calls { "2||", five }));
    EXPECT_EQ(host.calls, (Calls { std::string("scheme ") + kGame, std::string("graphics ") + kGame }));
    EXPECT_FALSE(fs::exists(shared / "Effects" / "UserFiles" / kGame / "cs_init"));
    host.calls.clear();
    // The next one with a name shows the toast; one without a name does not.
    effectOnEffectControl(EFFECT_GUEST_UPGRADED, "pack", "");
    // The toast comes last, after the scheme and graphics reloads.
    EXPECT_EQ(host.calls.back(), "toast");
    host.calls.clear();
    effectOnEffectControl(EFFECT_GUEST_UPGRADED, "", "");
    // Two upgrades ran since the last take(), and each sent codes 2 and 5, with or without a name.
    EXPECT_EQ(guest.take(), (Calls { "2||", five, "2||", five }));
    EXPECT_EQ(host.calls, (Calls { std::string("scheme ") + kGame, std::string("graphics ") + kGame }));
}

TEST_F(EffectTest, UpgradeOfAPackageWithoutEffectFilesShowsNoToastAndKeepsNoMarker)
{
    effectOnActivityDisplayed("com.plain", false);
    // The name alone does not bring the toast: nothing exists for com.plain below Effects yet.
    effectOnEffectControl(EFFECT_GUEST_UPGRADED, "pack", "");
    EXPECT_EQ(host.calls, (Calls { "scheme com.plain", "graphics com.plain" }));
    put("Effects/com.plain/events.cfg", "{}");
    effectOnEffectControl(EFFECT_GUEST_UPGRADED, "pack", "");
    // host.calls was not cleared, but its last entry after the first upgrade was "graphics
    // com.plain", so this toast belongs to the second.
    EXPECT_EQ(host.calls.back(), "toast");
}

TEST_F(EffectTest, CreateAndDeleteEditTheFilesAndTellTheGuest)
{
    // Boom is the only entry with candidates; the refused edits below ask for "Nope", which is not
    // in the file.
    put("Effects/com.example.game/effects.cfg", R"({"Boom": {"Active": [], "Candidate": ["a", "b"]}})");
    effectOnActivityDisplayed(kGame, false);
    guest.take();
    const std::string five = std::string("5|") + kGame + "|";
    ASSERT_EQ(effectCreate(kGame, "Boom", "a", "Fire", 40), 0);
    EXPECT_EQ(guest.take(), (Calls { "4||", five }));
    ASSERT_EQ(effectDelete(kGame, "Boom", "a"), 0);
    EXPECT_EQ(guest.take(), (Calls { "4||", "7||", five }));
    // An edit the files refuse: no code 4 and 5 after a create; a delete has sent 4 and 7.
    EXPECT_EQ(effectCreate(kGame, "Nope", "a", "Fire", 40), 22);
    EXPECT_TRUE(log.contains("EFFECT E: [effectCreate] create cfg failed!"));
    EXPECT_EQ(effectDelete(kGame, "Nope", "a"), 22);
    EXPECT_EQ(guest.take(), (Calls { "4||", "7||" }));
}

TEST_F(EffectTest, ReloadAnnouncesThePackageInFront)
{
    EXPECT_EQ(effectReloadCfg(), 0); // none in front: nothing
    EXPECT_EQ(guest.take(), Calls {});
    effectOnActivityDisplayed(kGame, false);
    // The display has just sent a code 5 of its own, which would otherwise pass for the reload's.
    guest.take();
    EXPECT_EQ(effectReloadCfg(), 0);
    EXPECT_EQ(guest.take(), Calls { std::string("5|") + kGame + "|" });
}

TEST_F(EffectTest, TheScreenshotMakesTheMediaFolder)
{
    const fs::path media = data / "media" / "shots";
    confSetString("kbo.media_folder", media.string());
    EXPECT_EQ(effectGetMediaFolder(), media.string());
    effectTakeScreenshot();
    EXPECT_TRUE(fs::is_directory(media));
    EXPECT_EQ(guest.take(), Calls { "shot" });
    confSetString("kbo.media_folder", "");
    // An empty setting means the default, a folder below the user's pictures.
    EXPECT_EQ(effectGetMediaFolder(), utlGetPicturesDirUtf8() + "/KestraBox");
}

TEST_F(EffectTest, TheLauncherVersionGoesToTheSettings)
{
    ASSERT_TRUE(utlSetKbxRegString("version", "7.1.2"));
    initLauncherVersion();
    EXPECT_EQ(confGetString("kbo.launcher_version"), "7.1.2");
    EXPECT_TRUE(log.contains("EFFECT I: [initLauncherVersion]: 7.1.2 "));
    // An empty registry value counts as no version: it is logged as an error and does not
    // overwrite the stored one.
    ASSERT_TRUE(utlSetKbxRegString("version", ""));
    initLauncherVersion();
    EXPECT_EQ(confGetString("kbo.launcher_version"), "7.1.2"); // kept
    EXPECT_TRUE(log.contains("EFFECT E: initLauncherVersion: can not find kbx version "));
}

// A guest that takes no call until it is let go.
class HeldGuest : public RecordingGuest {
public:
    // Runs on the delivering thread and holds it until release(). The record is made after the
    // inner block has given up this class's lock; the base class locks a mutex of its own.
    void effectControl(int code, const std::string& first, const std::string& second) override
    {
        {
            std::unique_lock lock(mutex);
            entered = true;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        }
        RecordingGuest::effectControl(code, first, second);
    }
    void waitEntered()
    {
        std::unique_lock lock(mutex);
        // The condition also covers a call that arrived before this wait began.
        changed.wait(lock, [&] { return entered; });
    }
    void release()
    {
        std::lock_guard lock(mutex);
        // Stays true, so later calls pass without stopping.
        released = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
};

TEST_F(EffectTest, NoCallerWaitsForTheGuestAndTheQueueIsBounded)
{
    HeldGuest held;
    effectSetGuest(&held);
    effectOnActivityDisplayed(kGame, false); // returns while the guest holds code 2
    // Code 2 must have left the queue before the loop fills it, or it would take up one of the
    // places counted below.
    held.waitEntered();
    // With a limit of 256, code 5 takes one place and the texts 0 to 254 the other 255. The loop
    // sends 266, so the last 11 are dropped.
    for (size_t i = 0; i < EFFECT_SEND_QUEUE_MAX + 10; ++i)
        effectSendCode9(std::to_string(i));
    EXPECT_TRUE(
        log.contains("EFFECT W: effectSend: the guest takes no messages; code 9 dropped (256 waiting)"));
    held.release();
    const Calls calls = held.take();
    // The one call the guest was holding plus a full queue: 257 with a limit of 256.
    ASSERT_EQ(calls.size(), 1 + EFFECT_SEND_QUEUE_MAX);
    EXPECT_EQ(calls[0], "2||");
    EXPECT_EQ(calls[1], std::string("5|") + kGame + "|"); // in order
    EXPECT_EQ(calls[2], "9|0|");
    EXPECT_EQ(calls.back(), "9|" + std::to_string(EFFECT_SEND_QUEUE_MAX - 2) + "|");
    // held ends with this function, before TearDown runs, so the effect code must be pointed away
    // from it here.
    effectSetGuest(&guest);
}

} // namespace
