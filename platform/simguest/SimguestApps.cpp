/*
 * Plays the part of Android's app handling in the simulated guest: it holds a table of apps,
 * tracks which one is in front and tells the host about both. Guest calls arrive through the gcall
 * driver, are posted to the guest's queue and are then dispatched by name in onCall(). Launching
 * or stopping an app ends in bringToFront(), which paints a frame through the pipe, updates mFront
 * and reports the change by a host call. Screenshots are painted afresh from the table and mFront,
 * not read back from the display.
 */
#include "simguest/SimguestApps.h"

#include "simguest/SimguestGcall.h"
#include "simguest/SimguestHcall.h"
#include "simguest/SimguestPipe.h"
#include "simguest/SimguestPng.h"
#include "simguest/SimguestSerial.h"

#include "renderer/RendererStream.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace {

constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 360;

// A JSON string of text (the app table holds plain names; quotes and
// backslashes are escaped all the same).
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

std::vector<SimguestApp> simguestDefaultApps()
{
    // The last field is a colour as 0xRRGGBB, from which screenPixels() paints the app. The home
    // app is painted by homeScreenPixels() instead, so its colour does not show on the display or
    // in screenshots.
    return {
        { "com.kestrabox.launcher", "com.kestrabox.launcher.HomeActivity", "Home", 1, "1.0", true, 0x1e6f8a },
        { "com.android.vending", "com.android.vending.AssetBrowserActivity", "Play Store", 83, "8.3", false,
            0x0f9d58 },
        { "com.kestrabox.neonracer", "com.kestrabox.neonracer.GameActivity", "Neon Racer", 12, "1.2", false,
            0xc2185b },
    };
}

SimguestApps::SimguestApps(Simguest& guest, SimguestHcall& hcall, SimguestGcall& gcall, SimguestPipe* pipe,
    std::vector<SimguestApp> apps)
    : mGuest(&guest)
    , mHcall(&hcall)
    , mPipe(pipe)
    , mApps(std::move(apps))
{
    // The first app marked as home counts as being in front from the start, so the first launch
    // has a previous app to report.
    for (const SimguestApp& a : mApps) {
        if (a.isHomeApp) {
            mFront = a.package;
            break;
        }
    }
    // The posted task runs after this callback has returned, so it takes its own copy of the
    // message. It also holds this object's address, so the object must still exist when the task
    // runs.
    gcall.onCall([this](Simguest& g, const SimguestGcallMessage& call) {
        // After the guest's next request is open: the player may answer the
        // report with guest calls of its own.
        g.post([this, call](Simguest&) { onCall(call); });
    });
}

std::string SimguestApps::appsJson() const
{
    std::string out = "{\"apps\": [";
    for (size_t i = 0; i < mApps.size(); ++i) {
        const SimguestApp& a = mApps[i];
        // The separator goes before every entry but the first; an empty table gives {"apps": []}.
        out += (i ? ", " : "") + std::string("{\"package\": ") + quoted(a.package)
            + ", \"activity\": " + quoted(a.activity) + ", \"appLabel\": " + quoted(a.label)
            + ", \"versionCode\": " + std::to_string(a.versionCode) + ", \"versionName\": "
            + quoted(a.versionName) + ", \"isHomeApp\": " + (a.isHomeApp ? "true" : "false") + "}";
    }
    return out + "]}";
}

bool SimguestApps::syncInstalledApps(const std::string& sharedFolder)
{
    const std::string list = appsJson();
    std::string call;
    // With a shared folder the list travels as a file and the host call carries just the file
    // name. Without one, the list is put into the call itself.
    if (!sharedFolder.empty()) {
        std::error_code ec;
        // An error here is not looked at, because opening the file below then fails and is
        // reported.
        std::filesystem::create_directories(sharedFolder, ec);
        std::ofstream out(std::filesystem::path(sharedFolder) / SIMGUEST_APPS_FILE, std::ios::trunc);
        out << list;
        // Closing flushes the file, so the check below also sees late write errors, and the host
        // finds the full list when the call reaches it.
        out.close();
        if (!out) {
            simguestConsolePrint(*mGuest, "pm: cannot write the app list to the shared folder");
            return false;
        }
        call = std::string("{\"filename\": \"") + SIMGUEST_APPS_FILE + "\"}";
    } else {
        // substr(1) drops the list's opening brace, so its member joins this object: {"filename":
        // "", "apps": [...]}.
        call = "{\"filename\": \"\", " + list.substr(1);
    }
    mGuest->journal().add({ "apps", "synced", list, 0, {} });
    const SimguestVmsgReply r
        = mHcall->call(*mGuest, SimguestHcallMessage(SimguestHcallSyncInstalledApps).s(call));
    return r.status == SIMGUEST_VMSG_DONE;
}

// Returns the first match, or null for an unknown package. The pointer leads into mApps, so it
// holds only as long as the table is not changed.
const SimguestApp* SimguestApps::find(const std::string& package) const
{
    for (const SimguestApp& a : mApps)
        if (a.package == package)
            return &a;
    return nullptr;
}

std::vector<uint8_t> SimguestApps::screenPixels(const SimguestApp& app, int width, int height)
{
    std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
    const uint8_t r = static_cast<uint8_t>(app.colour >> 16);
    const uint8_t g = static_cast<uint8_t>(app.colour >> 8);
    const uint8_t b = static_cast<uint8_t>(app.colour);
    for (int y = 0; y < height; ++y) {
        // Both ends are left out: at height 360 the limits are 144 and 216, so the band covers
        // rows 145 to 215.
        const bool band = y > height * 2 / 5 && y < height * 3 / 5;
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
            // Darker towards the right; a light band across the middle.
            const int shade = 100 - 50 * x / std::max(width, 1);
            // shade is a percentage: at width 640 it falls from 100 in column 0 to 51 in column
            // 639, where a red of 194 becomes 98.
            p[0] = band ? 240 : static_cast<uint8_t>(r * shade / 100);
            p[1] = band ? 240 : static_cast<uint8_t>(g * shade / 100);
            p[2] = band ? 240 : static_cast<uint8_t>(b * shade / 100);
            p[3] = 255;
        }
    }
    return rgba;
}

// The frame is sent before the host is told, so the new picture is on its way when the report
// arrives. Without a pipe, or if the channel does not open, the painting is skipped but the change
// is still recorded and reported.
void SimguestApps::bringToFront(const SimguestApp& app)
{
    simguestConsolePrint(*mGuest, "am: start " + app.package + "/" + app.activity);
    if (mPipe) {
        int error = 0;
        if (auto ch = mPipe->open("surfaceflinger", true, false, &error)) {
            const auto pixels = app.isHomeApp ? SimguestPipe::homeScreenPixels(kScreenWidth, kScreenHeight)
                                              : screenPixels(app, kScreenWidth, kScreenHeight);
            const auto frame = SimguestPipe::frameMessage(kScreenWidth, kScreenHeight, pixels);
            std::vector<uint8_t> answer;
            // The sync is sent only if the whole frame was written without error; its answer is
            // not examined.
            if (ch->write(frame.data(), frame.size()) == 0)
                ch->call(RndWriter(RND_OP_SYNC).u32(1).finish(), &answer);
            ch->close();
        }
    }
    // Kept because the report names the app that was left as well as the new one. If the app was
    // in front already, both are the same package.
    const std::string before = mFront;
    mFront = app.package;
    mGuest->journal().add({ "apps", "front", app.package, 0, {} });
    mHcall->call(*mGuest,
        SimguestHcallMessage(SimguestHcallOnActivityDisplayed).s(app.package).s(app.activity).s(before));
}

void SimguestApps::onCall(const SimguestGcallMessage& call)
{
    // Messages that did not parse are dropped, and so are valid ones with a name not handled
    // below.
    if (!call.valid)
        return;
    if (call.name == "LaunchActivity") {
        const std::string package = call.textArg(0);
        const SimguestApp* app = find(package);
        if (!app) {
            simguestConsolePrint(*mGuest, "am: no activity for " + package);
            return;
        }
        bringToFront(*app);
    } else if (call.name == "SetDifferentImagesPkg") {
        // The launcher marks the apps the player listed for another image.
        // KBO_TEST_GUEST_CLICK_MARKED_APP=<package> clicks that app once, as
        // a user inside Android would.
        simguestConsolePrint(*mGuest, "launcher: apps for another image in " + call.textArg(0));
        const char* clicked = std::getenv("KBO_TEST_GUEST_CLICK_MARKED_APP");
        if (clicked && *clicked && !mMarkedAppClicked) {
            // Set before the call, so a later SetDifferentImagesPkg does not click again.
            mMarkedAppClicked = true;
            mHcall->call(*mGuest, SimguestHcallMessage(SimguestHcallOnDifferentImagePkgClicked).s(clicked));
        }
    } else if (call.name == "TakeScreenshot") {
        takeScreenshot();
    } else if (call.name == "StopApp") {
        const std::string package = call.textArg(0);
        simguestConsolePrint(*mGuest, "am: force-stop " + package);
        // Stopping an app in the background leaves the display alone. Stopping the front app goes
        // back to home, and stopping home itself shows it anew.
        if (package != mFront)
            return;
        for (const SimguestApp& a : mApps) {
            if (a.isHomeApp) {
                bringToFront(a);
                break;
            }
        }
    }
}

void SimguestApps::takeScreenshot()
{
    if (mShared.empty()) {
        simguestConsolePrint(*mGuest, "screencap: no shared folder");
        mGuest->journal().add({ "apps", "no-screenshot", "", 0, {} });
        return;
    }
    const SimguestApp* front = find(mFront);
    // An unknown front app is shown as the home screen, so there is a picture in each case.
    const auto pixels = !front || front->isHomeApp
        ? SimguestPipe::homeScreenPixels(kScreenWidth, kScreenHeight)
        : screenPixels(*front, kScreenWidth, kScreenHeight);
    const std::vector<uint8_t> png = simguestEncodePng(kScreenWidth, kScreenHeight, pixels);
    // Named as Android names them, to the millisecond.
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms
        = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local {};
    localtime_r(&seconds, &local);
    char name[64];
    std::strftime(name, sizeof(name), "Screenshot_%Y%m%d-%H%M%S", &local);
    // Adding 1000 and dropping the first digit pads the milliseconds to three places: 7 becomes
    // 1007 and then "007".
    const std::string file = std::string(name) + "-" + std::to_string(1000 + ms).substr(1) + ".png";
    std::ofstream out(std::filesystem::path(mShared) / file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    out.close();
    // Tested after the close so that flush errors count. The journal entry and the host call below
    // are made only for a file that was written in full.
    if (png.empty() || !out) {
        simguestConsolePrint(*mGuest, "screencap: cannot write " + file);
        return;
    }
    simguestConsolePrint(*mGuest, "screencap: saved " + file);
    mGuest->journal().add({ "apps", "screenshot", file, 0, {} });
    mHcall->call(*mGuest, SimguestHcallMessage(SimguestHcallOnScreenshotSaved).s(file));
}
