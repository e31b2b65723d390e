/*
 * Plays the Android side of the guest: a list of apps, which one is in front, what its screen
 * shows and what the host is told about it. Calls from the host arrive in onCall() and player
 * input in fieldInput(); both are posted as tasks, so they change the state on the guest thread
 * one at a time. Launches, the home key and recent apps all meet in bringToFront(), which updates
 * the focus, the game, the picture and mFront in a fixed order. The outcome goes to the journal
 * and, through mHcall, to the host.
 */
#include "simguest/SimguestApps.h"

#include "simguest/SimguestGame.h"
#include "simguest/SimguestGcall.h"
#include "simguest/SimguestHcall.h"
#include "simguest/SimguestPipe.h"
#include "simguest/SimguestPng.h"
#include "simguest/SimguestSerial.h"

#include "renderer/RendererStream.h"

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

namespace {

constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 360;

// A JSON string of text, escaped by the JSON writer (labels may hold any
// character).
std::string quoted(const std::string& text) { return boost::json::serialize(boost::json::string_view(text)); }

// The stored "AndroidManifest.xml" of a zip archive, walked through its
// local headers; "" when there is none (or it is compressed).
std::string storedManifest(const std::string& zip)
{
    const auto u16 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(zip[at]) | static_cast<uint8_t>(zip[at + 1]) << 8);
    };
    const auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    size_t at = 0;
    // Each pass steps over one entry: a 30-byte header, the name, the extra field, then the data.
    // With a 19-byte name, no extra field and 200 bytes of data, the data starts at 49 and the
    // next header is looked for at 249. The walk ends at the first place without the local header
    // signature.
    while (at + 30 <= zip.size() && u32(at) == 0x04034b50) {
        const uint32_t method = u16(at + 8);
        const uint64_t size = u32(at + 18);
        const size_t nameLength = u16(at + 26);
        const size_t data = at + 30 + nameLength + u16(at + 28);
        // data is tested first, so the subtraction cannot wrap below zero. The test also keeps the
        // name compare and the substr inside the archive.
        if (data > zip.size() || size > zip.size() - data)
            return "";
        if (method == 0 && zip.compare(at + 30, nameLength, "AndroidManifest.xml") == 0)
            return zip.substr(data, size);
        at = data + size;
    }
    return "";
}

// The value of name="..." in text ("" when absent).
std::string attribute(const std::string& text, const std::string& name)
{
    // The leading space keeps a longer name that ends the same way from matching: package does not
    // hit splitpackage="...". The first match in the text wins.
    const std::string key = " " + name + "=\"";
    const size_t start = text.find(key);
    if (start == std::string::npos)
        return "";
    const size_t from = start + key.size();
    const size_t end = text.find('"', from);
    return end == std::string::npos ? "" : text.substr(from, end - from);
}

// A dotted Java package name of letters, digits and "_".
bool packageName(const std::string& p)
{
    // The name later becomes a file name in writeIcon(), so a slash must not pass; the character
    // test below allows none.
    if (p.empty() || p.size() > 255 || p.front() == '.' || p.back() == '.'
        || p.find("..") != std::string::npos)
        return false;
    for (const char c : p)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.')
            return false;
    return true;
}

} // namespace

// Values are positional and must follow the field order of SimguestApp; the colour is 0xRRGGBB, as
// screenPixels() splits it. The launcher is the entry marked as home app, which the constructor
// puts in front and goHome() returns to.
std::vector<SimguestApp> simguestDefaultApps()
{
    return {
        { "com.kestrabox.launcher", "com.kestrabox.launcher.HomeActivity", "Home", 1, "1.0", true, 0x1e6f8a },
        { "com.android.vending", "com.android.vending.AssetBrowserActivity", "Play Store", 83, "8.3", false,
            0x0f9d58 },
        { "com.kestrabox.neonracer", "com.kestrabox.neonracer.GameActivity", "Neon Racer", 12, "1.2", false,
            0xc2185b, true, true },
    };
}

// Adds one app to the defaults from a text such as "org.example.notes:My Notes". Without a colon
// the package doubles as the label; only the first colon splits, so a label may hold more. Null,
// empty or malformed text, or a package already listed, leaves the defaults alone without an
// error.
std::vector<SimguestApp> simguestImageApps(const char* extra)
{
    std::vector<SimguestApp> apps = simguestDefaultApps();
    if (!extra || !*extra)
        return apps;
    const std::string text(extra);
    const size_t colon = text.find(':');
    const std::string package = text.substr(0, colon);
    const std::string label = colon == std::string::npos ? package : text.substr(colon + 1);
    const bool plainPackage = package.find('.') != std::string::npos && package.front() != '.'
        && package.back() != '.' && std::all_of(package.begin(), package.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
           });
    const bool plainLabel = !label.empty() && label.size() <= 40
        && std::none_of(
            label.begin(), label.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    const bool known = std::any_of(
        apps.begin(), apps.end(), [&package](const SimguestApp& a) { return a.package == package; });
    if (plainPackage && plainLabel && !known)
        apps.push_back({ package, package + ".MainActivity", label, 3, "0.3", false, 0x00897b });
    return apps;
}

SimguestApps::SimguestApps(Simguest& guest, SimguestHcall& hcall, SimguestGcall& gcall, SimguestPipe* pipe,
    std::vector<SimguestApp> apps)
    : mGuest(&guest)
    , mHcall(&hcall)
    , mPipe(pipe)
    , mGame(std::make_unique<SimguestGame>(guest, pipe))
    , mApps(std::move(apps))
{
    for (const SimguestApp& a : mApps) {
        if (a.isHomeApp) {
            mFront = a.package;
            break;
        }
    }
    mTouches.fill({ SIMGUEST_INPUT_FREE, SIMGUEST_INPUT_FREE });
    // Keys, touches and input-method text reach the app in front on the
    // guest thread, in the order they came.
    guest.journal().listen([this, g = &guest](const SimguestEvent& e) {
        if (e.source == "input" && (e.kind == "key" || e.kind == "touch" || e.kind == "text"))
            g->post([this, e](Simguest&) { fieldInput(e); });
    });
    gcall.onCall([this](Simguest& g, const SimguestGcallMessage& call) {
        // After the guest's next request is open: the player may answer the
        // report with guest calls of its own.
        g.post([this, call](Simguest&) { onCall(call); });
    });
}

SimguestApps::~SimguestApps() = default;

void SimguestApps::onShutdown(Simguest&) { mGame->stop(); }

std::string SimguestApps::appsJson() const { return appsJson(mApps); }

std::string SimguestApps::appsJson(const std::vector<SimguestApp>& apps)
{
    std::string out = "{\"apps\": [";
    for (size_t i = 0; i < apps.size(); ++i) {
        const SimguestApp& a = apps[i];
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
    if (!sharedFolder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(sharedFolder, ec);
        std::ofstream out(std::filesystem::path(sharedFolder) / SIMGUEST_APPS_FILE, std::ios::trunc);
        out << list;
        // Closing flushes the buffer, so a failed open, write or flush all show in the test of out
        // that follows.
        out.close();
        if (!out) {
            simguestConsolePrint(*mGuest, "pm: cannot write the app list to the shared folder");
            return false;
        }
        call = std::string("{\"filename\": \"") + SIMGUEST_APPS_FILE + "\"}";
    } else {
        // Without a folder the list travels in the call itself: substr(1) drops its opening brace,
        // giving {"filename": "", "apps": [...]}.
        call = "{\"filename\": \"\", " + list.substr(1);
    }
    mGuest->journal().add({ "apps", "synced", list, 0, {} });
    const SimguestVmsgReply r
        = mHcall->call(*mGuest, SimguestHcallMessage(SimguestHcallSyncInstalledApps).s(call));
    return r.status == SIMGUEST_VMSG_DONE;
}

// The icon is the app's screen drawn at 64 by 64. The file name has to stay package plus .png,
// which is what reportInstalled() tells the host.
bool SimguestApps::writeIcon(const std::string& folder, const SimguestApp& app)
{
    constexpr int kIcon = 64;
    const std::vector<uint8_t> png = simguestEncodePng(kIcon, kIcon, screenPixels(app, kIcon, kIcon));
    std::ofstream out(
        std::filesystem::path(folder) / (app.package + ".png"), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    out.close();
    return !png.empty() && out;
}

void SimguestApps::reportInstalled(
    const SimguestApp& app, const std::string& source, bool update, const std::string& attemptId)
{
    mHcall->call(*mGuest,
        SimguestHcallMessage(SimguestHcallOnAppInstalled)
            .s(app.package)
            .s(app.activity)
            .s(app.label)
            .i(app.versionCode)
            .s(app.versionName)
            .s(app.package + ".png")
            .s(source)
            .b(update)
            .b(app.isHomeApp)
            .s(attemptId));
}

void SimguestApps::reportIcons(const std::string& sharedFolder)
{
    // An app whose icon cannot be written is not reported, since the report names that file; the
    // others still go out. Each goes as an update with an empty source and attempt id.
    for (const SimguestApp& app : mApps) {
        if (!writeIcon(sharedFolder, app)) {
            simguestConsolePrint(*mGuest, "pm: cannot write the icon of " + app.package);
            continue;
        }
        mGuest->journal().add({ "apps", "icon", app.package, 0, {} });
        reportInstalled(app, "", true, "");
    }
}

// The pointer goes into mApps and holds only until install() adds an app, which may move the
// elements.
const SimguestApp* SimguestApps::find(const std::string& package) const
{
    for (const SimguestApp& a : mApps)
        if (a.package == package)
            return &a;
    return nullptr;
}

// Gives the field as a share of the surface, so screenPixels() and the touch test in fieldInput()
// agree at different scales. At 640 by 360 it is x 160, y 252, 320 wide and 36 high, while the
// light band ends at row 215. The height is at least 1 even on a tiny surface.
void SimguestApps::textFieldRect(int width, int height, int* x, int* y, int* w, int* h)
{
    // The lower fifth's middle half: below the band, clear of the edges.
    *x = width / 4;
    *y = height * 7 / 10;
    *w = width / 2;
    *h = std::max(height / 10, 1);
}

std::vector<uint8_t> SimguestApps::screenPixels(
    const SimguestApp& app, int width, int height, bool fieldFocused)
{
    std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
    const uint8_t r = static_cast<uint8_t>(app.colour >> 16);
    const uint8_t g = static_cast<uint8_t>(app.colour >> 8);
    const uint8_t b = static_cast<uint8_t>(app.colour);
    for (int y = 0; y < height; ++y) {
        const bool band = y > height * 2 / 5 && y < height * 3 / 5;
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
            // Darker towards the right; a light band across the middle.
            const int shade = 100 - 50 * x / std::max(width, 1);
            // The shade is a percentage, 100 at the left edge and 51 in the last of 640 columns.
            // In the middle it is 75, so a red of 194 becomes 194 * 75 / 100 = 145.
            p[0] = band ? 240 : static_cast<uint8_t>(r * shade / 100);
            p[1] = band ? 240 : static_cast<uint8_t>(g * shade / 100);
            p[2] = band ? 240 : static_cast<uint8_t>(b * shade / 100);
            p[3] = 255;
        }
    }
    if (!app.textField)
        return rgba;
    // The text field: white, with a grey edge, or a thicker blue focus ring
    // and a dark caret at its start while it has the focus.
    int fx, fy, fw, fh;
    textFieldRect(width, height, &fx, &fy, &fw, &fh);
    const int ring = fieldFocused ? 3 : 1;
    const uint32_t edge = fieldFocused ? 0x1e88e5 : 0x9e9e9e;
    // Four pixels inside the ring. At 640 by 360 with focus that is 160 + 3 + 4 = 167, so the
    // caret fills columns 167 and 168 over rows 261 to 278, the middle half of the field.
    const int caretX = fx + ring + 4;
    for (int y = fy; y < fy + fh && y < height; ++y) {
        for (int x = fx; x < fx + fw && x < width; ++x) {
            const bool onEdge = x < fx + ring || x >= fx + fw - ring || y < fy + ring || y >= fy + fh - ring;
            const bool caret
                = fieldFocused && (x == caretX || x == caretX + 1) && y >= fy + fh / 4 && y < fy + fh * 3 / 4;
            const uint32_t c = onEdge ? edge : caret ? 0x212121 : 0xffffff;
            uint8_t* p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
            p[0] = static_cast<uint8_t>(c >> 16);
            p[1] = static_cast<uint8_t>(c >> 8);
            p[2] = static_cast<uint8_t>(c);
        }
    }
    return rgba;
}

void SimguestApps::draw(const SimguestApp& app)
{
    if (!mPipe)
        return;
    int error = 0;
    if (auto ch = mPipe->open("surfaceflinger", true, false, &error)) {
        const auto pixels = app.isHomeApp ? SimguestPipe::homeScreenPixels(kScreenWidth, kScreenHeight)
                                          : screenPixels(app, kScreenWidth, kScreenHeight, mFieldFocused);
        const auto frame = SimguestPipe::frameMessage(kScreenWidth, kScreenHeight, pixels);
        std::vector<uint8_t> answer;
        if (ch->write(frame.data(), frame.size()) == 0)
            ch->call(RndWriter(RND_OP_SYNC).u32(1).finish(), &answer);
        ch->close();
    }
}

void SimguestApps::focusField(bool on, bool redraw)
{
    // Repeated requests stop here, so the journal and the host hear only of changes. Callers can
    // therefore ask to drop the focus without checking it first.
    if (on == mFieldFocused)
        return;
    mFieldFocused = on;
    const SimguestApp* front = find(mFront);
    if (front && redraw)
        draw(*front);
    mGuest->journal().add({ "apps", "fieldFocus", mFront, on ? 1 : 0, {} });
    mHcall->call(*mGuest, SimguestHcallMessage(SimguestHcallOnTextEditModeChanged).b(on));
}

void SimguestApps::fieldInput(const SimguestEvent& e)
{
    if (e.kind == "key") {
        // Android's home key (0xE0 0x10 from the player's keyboard) and its
        // back key (0xE0 0x6A: an app's only screen closes) bring the
        // launcher back, its recent-apps key (0xE0 0x19) the app used
        // before; Enter and Escape end the typing.
        const auto code = static_cast<uint8_t>(e.value);
        // Remembers whether this byte is the 0xE0 prefix and tests whether the last one was. For
        // 0xE0 0x10 the first byte only sets the flag and the second goes home; 0x10 alone does
        // nothing, and 0xE0 0x1C does not end the typing. Release codes such as 0x90 match no
        // case.
        if (std::exchange(mExtendedKey, code == 0xE0)) {
            if (code == 0x10 || code == 0x6A)
                goHome();
            else if (code == 0x19)
                switchToRecent();
        } else if (code == 0x1C || code == 0x01) {
            focusField(false);
        }
        return;
    }
    if (e.kind == "text") {
        // The input method's enter: "s_..._e dl=0 en=1 ...".
        const size_t end = e.text.rfind("_e dl=");
        // The last marker counts, and en=1 is looked for only after it, so the same characters
        // inside the typed text do not end the typing.
        if (e.text.starts_with("s_") && end != std::string::npos
            && e.text.find(" en=1", end) != std::string::npos)
            focusField(false);
        return;
    }
    const auto before = mTouches;
    // Updated even when the front app has no field, so a finger already held down is not taken for
    // a new one after a switch.
    mTouches = SimguestInput::touches(e);
    const SimguestApp* front = find(mFront);
    if (!front || !front->textField)
        return;
    for (size_t i = 0; i < mTouches.size(); ++i) {
        const auto [tx, ty] = mTouches[i];
        const bool down = tx != SIMGUEST_INPUT_FREE && ty != SIMGUEST_INPUT_FREE;
        // Only the change from free to down counts; a finger that moves or rests leaves the focus
        // alone. When several go down in one event, the highest slot decides.
        if (!down || (before[i].first != SIMGUEST_INPUT_FREE && before[i].second != SIMGUEST_INPUT_FREE))
            continue;
        // A finger that goes down on the field focuses it, elsewhere ends the typing.
        constexpr int kTouchMax = 0x7FFF;
        int fx, fy, fw, fh;
        textFieldRect(kTouchMax, kTouchMax, &fx, &fy, &fw, &fh);
        // With 0x7FFF as both sides the field spans x 8191 to 24573 and y 22936 to 26211, so a
        // touch at 16000, 24000 focuses it.
        focusField(tx >= fx && tx < fx + fw && ty >= fy && ty < fy + fh);
    }
}

// The order matters: the focus goes while mFront still names the app that leaves, so the
// fieldFocus entry carries that name; the old game stops before the new screen is drawn, and a new
// one starts after it. Asking for the app already in front runs through all of it again.
void SimguestApps::bringToFront(const SimguestApp& app)
{
    simguestConsolePrint(*mGuest, "am: start " + app.package + "/" + app.activity);
    // The field of the app that leaves loses the focus (its screen is gone).
    focusField(false, false);
    mGame->stop();
    draw(app);
    if (app.gl)
        mGame->start(app.package, app.colour);
    const std::string before = mFront;
    // The launcher is not remembered. From app A to home, mLeft becomes A; from home to app B it
    // stays A, so recent apps then leads from B to A.
    if (const SimguestApp* left = find(before); left && !left->isHomeApp && before != app.package)
        mLeft = before;
    mFront = app.package;
    mGuest->journal().add({ "apps", "front", app.package, app.isHomeApp ? 1 : 0, {} });
    mHcall->call(*mGuest,
        SimguestHcallMessage(SimguestHcallOnActivityDisplayed).s(app.package).s(app.activity).s(before));
}

void SimguestApps::goHome()
{
    for (const SimguestApp& a : mApps) {
        if (a.isHomeApp) {
            if (a.package != mFront)
                bringToFront(a);
            return;
        }
    }
}

void SimguestApps::switchToRecent()
{
    const SimguestApp* app = find(mLeft);
    if (!app || app->package == mFront)
        return;
    // Android asks the host before it starts an app from the recent apps.
    const SimguestVmsgReply reply = mHcall->call(
        *mGuest, SimguestHcallMessage(SimguestHcallIsAppLaunchAllowed).s(app->package).b(true));
    // Only status 0 with a first data byte of 1 is a yes; an empty or failed answer leaves the
    // front app as it is. The size is tested before the byte is read.
    if (reply.status != 0 || reply.data.empty() || reply.data[0] != 1) {
        simguestConsolePrint(*mGuest, "recents: the host keeps " + app->package + " from starting");
        return;
    }
    bringToFront(*app);
}

void SimguestApps::onCall(const SimguestGcallMessage& call)
{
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
            mMarkedAppClicked = true;
            mHcall->call(*mGuest, SimguestHcallMessage(SimguestHcallOnDifferentImagePkgClicked).s(clicked));
        }
    } else if (call.name == "ClipwrightEffectControl") {
        const int32_t code = call.intArg(0);
        // The third value is replaced for code 10 before the line is built, so it reaches neither
        // the console nor the journal.
        const std::string second = code == 10 && !call.textArg(2).empty() ? "***" : call.textArg(2);
        const std::string line = "effects: " + std::to_string(code) + " " + call.textArg(1) + " " + second;
        simguestConsolePrint(*mGuest, line);
        mGuest->journal().add({ "apps", "effect", line, code, {} });
        const char* upgrade = std::getenv("KBO_TEST_GUEST_EFFECT_UPGRADE");
        if (code == 5 && upgrade && call.textArg(1) == upgrade && !mEffectsUpgraded) {
            mEffectsUpgraded = true;
            mHcall->call(*mGuest,
                SimguestHcallMessage(SimguestHcallClipwrightEffectControl).i(102).s("effects").s(""));
        }
    } else if (call.name == "TakeScreenshot") {
        takeScreenshot();
    } else if (call.name == "InstallApk") {
        install(call.textArg(0), call.textArg(1), call.textArg(2));
    } else if (call.name == "StopApp") {
        const std::string package = call.textArg(0);
        simguestConsolePrint(*mGuest, "am: force-stop " + package);
        // Stopping an app that is not in front changes nothing but the console; for the front app,
        // bringToFront() ends its game on the way home.
        if (package == mFront)
            goHome();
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
    const auto pixels = !front || front->isHomeApp
        ? SimguestPipe::homeScreenPixels(kScreenWidth, kScreenHeight)
        : screenPixels(*front, kScreenWidth, kScreenHeight, mFieldFocused);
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
    // Adding 1000 and dropping the first digit pads to three places: 7 ms gives 1007 and then 007.
    const std::string file = std::string(name) + "-" + std::to_string(1000 + ms).substr(1) + ".png";
    std::ofstream out(std::filesystem::path(mShared) / file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    out.close();
    if (png.empty() || !out) {
        simguestConsolePrint(*mGuest, "screencap: cannot write " + file);
        return;
    }
    simguestConsolePrint(*mGuest, "screencap: saved " + file);
    mGuest->journal().add({ "apps", "screenshot", file, 0, {} });
    mHcall->call(*mGuest, SimguestHcallMessage(SimguestHcallOnScreenshotSaved).s(file));
}

void SimguestApps::install(const std::string& file, const std::string& attemptId, const std::string& source)
{
    namespace fs = std::filesystem;
    constexpr uintmax_t kMaxPackage = 256u << 20;
    std::string package, zip;
    std::error_code ec;
    // The name must be a single path component. A slash could lead out of mShared, and an absolute
    // path would replace it altogether when joined.
    const bool plain = !file.empty() && file != "." && file != ".." && file.find('/') == std::string::npos;
    const fs::path path = fs::path(mShared) / file;
    // symlink_status looks at the link itself, so a symbolic link is not a regular file here. The
    // size limit of 256 MiB comes before the read because the whole file goes into memory.
    if (plain && !mShared.empty() && fs::is_regular_file(fs::symlink_status(path, ec))
        && fs::file_size(path, ec) <= kMaxPackage && !ec) {
        std::ifstream in(path, std::ios::binary);
        zip.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // A file that was refused or could not be read leaves zip empty, so manifest and package are
    // empty too and the one failure path below handles all cases.
    const std::string manifest = storedManifest(zip);
    package = attribute(manifest, "package");
    if (!packageName(package)) {
        simguestConsolePrint(*mGuest, "pm: cannot install " + file);
        mHcall->call(*mGuest,
            SimguestHcallMessage(SimguestHcallOnInstallApkCompleted)
                .i(-2)
                .s(file)
                .s("INSTALL_FAILED_INVALID_APK")
                .s(attemptId)
                .s(""));
        return;
    }
    SimguestApp app;
    app.package = package;
    app.activity = package + ".MainActivity";
    app.label = attribute(manifest, "android:label");
    if (app.label.empty())
        app.label = package;
    const std::string code = attribute(manifest, "android:versionCode");
    app.versionCode = code.empty() ? 1 : std::atoi(code.c_str());
    const std::string name = attribute(manifest, "android:versionName");
    if (!name.empty())
        app.versionName = name;
    app.colour = 0x6a1b9a;
    bool update = false;
    // An installed package is replaced in place and keeps its position; a new one goes to the end.
    for (SimguestApp& a : mApps) {
        if (a.package == package) {
            a = app;
            update = true;
        }
    }
    if (!update)
        mApps.push_back(app);
    simguestConsolePrint(*mGuest, "pm: installed " + package);
    mGuest->journal().add({ "apps", "installed", package, 0, {} });
    // The app is reported before the completion, and both carry the attempt id, so they can be
    // matched to the same install.
    reportInstalled(app, source, update, attemptId);
    mHcall->call(*mGuest,
        SimguestHcallMessage(SimguestHcallOnInstallApkCompleted).i(0).s(file).s("").s(attemptId).s(package));
}
