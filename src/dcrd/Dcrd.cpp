/*
 * Holds the presence library's core and sends it the activity of the package in front. dcrdInit
 * makes the core and starts a detached thread; that thread runs the callbacks, waits without the
 * state's lock, and is the only place that destroys the core. A non-null core therefore also means
 * that a callback thread is running, which keeps a second dcrdInit from starting another. Updates
 * go out only while the core exists.
 */
#include "dcrd/Dcrd.h"

#include "appc/Appc.h"
#include "conf/Conf.h"
#include "xpl/Xlib.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

namespace {

// The product's application registered with the chat service.
constexpr int64_t kApplicationId = 1048765432109876543;
constexpr char kLibrary[] = "discord_game_sdk.dll";
constexpr char kPlayStore[] = "com.android.vending";

struct DcrdState {
    std::recursive_mutex mutex;
    int64_t startMs = 0;
    bool enabled = false;
    DiscordCore* core = nullptr;
};

// Made before main's first use and never destroyed: the detached thread may
// outlive every other object.
DcrdState& state()
{
    static DcrdState* s = new DcrdState;
    return *s;
}

// The SDK's callbacks run once a second; a switch-off ends the core within one.
constexpr int kPeriodMs = 1000;
// Atomic because tests change it while the callback thread reads it without a lock.
std::atomic<int> gPeriodMs { kPeriodMs };
// Guards gTestWait alone, so swapping the hook never has to wait for library calls made under the
// state's mutex.
std::mutex gWaitMutex;
std::function<void(std::chrono::milliseconds)> gTestWait; // dcrdSetWaitForTest

// Copies text into a field, cut to at most 127 bytes on a character start.
void setText(char (&field)[DISCORD_TEXT_SIZE], const std::string& text)
{
    // With 126 ASCII bytes, a two-byte character and more text, n starts at 127, which is the
    // character's second byte, so the loop steps back to 126 and drops the whole character.
    size_t n = std::min(text.size(), static_cast<size_t>(DISCORD_TEXT_SIZE - 1));
    if (n < text.size()) {
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n; // text[n] continues the character before it
    }
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

DiscordCreateFn createFunction()
{
    static Xlib* lib = new Xlib(kLibrary); // loaded on first use, never unloaded
    return reinterpret_cast<DiscordCreateFn>(lib->resolve(DISCORD_CREATE));
}

// Runs inside runCallbacks, so on the callback thread with the state's mutex held.
void onUpdated(void*, int32_t result)
{
    if (result != 0)
        XLOGW(XLOG_MOD_DCRD, "activity update failed");
}

void callbackThreadProc()
{
    DcrdState& s = state();
    for (;;) {
        std::chrono::steady_clock::time_point released;
        {
            std::lock_guard lock(s.mutex);
            if (s.core)
                s.core->runCallbacks(s.core);
            // Taken after the callbacks while the lock is still held, so the period counts from
            // their end and copying the hook does not lengthen it.
            released = std::chrono::steady_clock::now();
        }
        const std::chrono::milliseconds period(gPeriodMs.load());
        std::function<void(std::chrono::milliseconds)> testWait;
        {
            std::lock_guard lock(gWaitMutex);
            testWait = gTestWait;
        }
        if (testWait)
            testWait(period);
        else
            std::this_thread::sleep_until(released + period);
        std::lock_guard lock(s.mutex);
        // The flag is read only after the wait, so off and on again within one wait keeps the
        // core. Teardown and the decision to return share one lock hold: dcrdInit sees either a
        // live core with its thread or none at all.
        if (!s.enabled || !s.core) {
            if (s.core) {
                DiscordActivityManager* m = s.core->getActivityManager(s.core);
                m->clearActivity(m, nullptr, nullptr);
                s.core->destroy(s.core);
                s.core = nullptr;
                XLOGI(XLOG_MOD_DCRD, "dcrd stopped");
            }
            return;
        }
    }
}

} // namespace

void dcrdInit()
{
    DcrdState& s = state();
    std::lock_guard lock(s.mutex);
    // Stored before the early return, because a running thread learns of a switch-off, or of its
    // withdrawal, only from this flag.
    s.enabled = confGetBool("kbo.enable_discord_integration");
    if (!s.enabled || s.core)
        return;
    XLOGI(XLOG_MOD_DCRD, "Initializing dcrd..");
    s.startMs = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch())
                    .count();
    DiscordCore* core = nullptr;
    const DiscordCreateFn create = createFunction();
    const DiscordCreateParams params { kApplicationId, DISCORD_CREATE_NO_REQUIRE_CLIENT };
    // After a failure s.core stays null and no thread starts, so the next dcrdInit with the
    // setting on tries again.
    if (!create || create(DISCORD_VERSION, &params, &core) != 0 || !core) {
        XLOGE(XLOG_MOD_DCRD, "Failed to instantiate Discord!");
        return;
    }
    s.core = core;
    std::thread(callbackThreadProc).detach();
}

DiscordActivity dcrdMakeActivity(const std::string& package, const std::string& label, int64_t startMs)
{
    // Zeroed, so a field that a branch leaves out, such as the lobby's small image, reads as an
    // empty text.
    DiscordActivity a {};
    a.type = 0; // playing
    a.timestamps.start = startMs;
    // Must be tested first: "com.android.vending" also holds "com.android" and would otherwise
    // show as the lobby.
    if (package == kPlayStore) {
        setText(a.details, "Google Play Store");
        setText(a.state, "Searching");
        setText(a.assets.largeImage, "krel-logo");
        setText(a.assets.largeText, "Kestrabox 5");
        setText(a.assets.smallImage, "com_android_vending");
        setText(a.assets.smallText, "Google Play");
    } else if (package.find("com.android") != std::string::npos
        || package.find("com.kestrabox") != std::string::npos) {
        setText(a.details, "About to start a game");
        setText(a.state, "In lobby");
        setText(a.assets.largeImage, "krel-logo");
        setText(a.assets.largeText, "Kestrabox 5");
    } else {
        setText(a.details, label);
        setText(a.state, "Playing");
        // The image key is the MD5 of the package name as 32 hex digits, well inside the field.
        setText(a.assets.largeImage,
            QCryptographicHash::hash(QByteArray::fromStdString(package), QCryptographicHash::Md5)
                .toHex()
                .toStdString());
        setText(a.assets.largeText, label);
        setText(a.assets.smallImage, "krel-logo");
        setText(a.assets.smallText, "KestraBox 5");
    }
    return a;
}

void dcrdUpdateActivity(const std::string& package)
{
    DcrdState& s = state();
    // Held until the update is handed over, so the callback thread cannot destroy the core between
    // the check and its use.
    std::lock_guard lock(s.mutex);
    if (!s.core)
        return;
    XLOGI(XLOG_MOD_DCRD, "Update activity for package {}", xlogEscape(package));
    AppcAppInfo app;
    appcGetAppInfo(appcGetInstance(), package, app);
    const DiscordActivity a = dcrdMakeActivity(package, app.appLabel, s.startMs);
    DiscordActivityManager* m = s.core->getActivityManager(s.core);
    m->updateActivity(m, &a, nullptr, onUpdated);
}

bool dcrdIsActive()
{
    DcrdState& s = state();
    std::lock_guard lock(s.mutex);
    return s.core != nullptr;
}

// A negative value also restores the default. A wait already begun keeps its old length.
void dcrdSetPeriodForTest(int ms) { gPeriodMs = ms > 0 ? ms : kPeriodMs; }

void dcrdSetWaitForTest(std::function<void(std::chrono::milliseconds)> wait)
{
    std::lock_guard lock(gWaitMutex);
    gTestWait = std::move(wait);
}
