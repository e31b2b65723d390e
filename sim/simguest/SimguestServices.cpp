#include "simguest/SimguestServices.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

namespace {

// Test control: every input record that reaches the guest, one line each
// appended to the file: milliseconds since the guest started, the kind
// ("key", "touch", "text", ...), its number and its bytes in hex.
void logInputTo(Simguest& guest, const std::string& path)
{
    const auto start = std::chrono::steady_clock::now();
    guest.journal().listen([path, start](const SimguestEvent& e) {
        if (e.source != "input")
            return;
        const auto ms
            = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                  .count();
        std::string hex;
        char byte[3];
        for (uint8_t b : e.data) {
            std::snprintf(byte, sizeof byte, "%02x", b);
            hex += byte;
        }
        std::ofstream(path, std::ios::app) << ms << " " << e.kind << " " << e.value << " " << hex << "\n";
    });
}

} // namespace

SimguestAndroidServices simguestAddAndroidServices(Simguest& guest, SimguestVmsg& vmsg,
    const SimguestBootCalls& boot, SimguestPipe* pipe, const std::string& sharedFolder)
{
    SimguestAndroidServices services;
    services.input = &guest.addDriver<SimguestInput>(vmsg);
    if (const char* path = std::getenv("KBO_TEST_GUEST_INPUT_LOG"); path && *path)
        logInputTo(guest, path);
    SimguestHcallConfig hcall;
    hcall.bootAtStart = boot;
    // Test control: the guest boots with its "show touches" setting on.
    if (const char* v = std::getenv("KBO_TEST_GUEST_SHOW_TOUCHES"); v && std::strcmp(v, "1") == 0)
        hcall.bootAtStart->showTouches = true;
    // Test control: the guest turns its display after the home screen.
    if (const char* v = std::getenv("KBO_TEST_GUEST_ORIENTATION"); v && *v >= '0' && *v <= '3' && !v[1])
        hcall.bootAtStart->orientationAfterHome = *v - '0';
    // The apps driver comes after the two it talks through; the boot calls
    // reach it through this slot.
    auto apps = std::make_shared<SimguestApps*>(nullptr);
    // Test control: after the list the guest reports each app's icon as an
    // install (the player may then also make desktop shortcuts).
    const char* iconsFlag = std::getenv("KBO_TEST_GUEST_APP_ICONS");
    const bool icons = iconsFlag && std::strcmp(iconsFlag, "1") == 0;
    if (!sharedFolder.empty() && !boot.beforeHome) {
        hcall.bootAtStart->beforeHome = [apps, sharedFolder, icons](Simguest&) {
            if (*apps && (*apps)->syncInstalledApps(sharedFolder) && icons)
                (*apps)->reportIcons(sharedFolder);
        };
    }
    // Test control: Android takes this many milliseconds more before its home
    // screen (the player's boot screen stays up that long).
    if (const char* v = std::getenv("KBO_TEST_GUEST_BOOT_DELAY_MS"); v && std::atoi(v) > 0) {
        const std::chrono::milliseconds delay(std::atoi(v));
        // Android stays responsive meanwhile: a shutdown record powers it
        // off, and the machine's stop ends the wait.
        hcall.bootAtStart->beforeHome = [before = hcall.bootAtStart->beforeHome, delay](Simguest& g) {
            if (g.serveFor(delay) && before)
                before(g);
        };
    }
    // Test control: Android holds before its home screen until this file
    // exists (a test lets it go on once the player has what an app's display
    // needs), taking input meanwhile as with the delay above.
    if (const char* v = std::getenv("KBO_TEST_GUEST_BOOT_HOLD"); v && *v) {
        hcall.bootAtStart->beforeHome
            = [before = hcall.bootAtStart->beforeHome, path = std::string(v)](Simguest& g) {
                  std::error_code ec;
                  while (!std::filesystem::exists(path, ec)) {
                      if (!g.serveFor(std::chrono::milliseconds(20)))
                          return;
                  }
                  if (before)
                      before(g);
              };
    }
    // Test controls: once the guest is up its Files app asks the player to
    // import files of this MIME filter, and to export a file.
    auto files = std::make_shared<SimguestFiles*>(nullptr);
    const char* importFilter = std::getenv("KBO_TEST_GUEST_IMPORT");
    const char* exportFile = std::getenv("KBO_TEST_GUEST_EXPORT");
    const bool exportAsked = exportFile && std::strcmp(exportFile, "1") == 0;
    // Test control: once the guest is up an app posts this notification
    // (OnAppNotificationReceived, its JSON).
    const char* notification = std::getenv("KBO_TEST_GUEST_NOTIFICATION");
    // Test control: once the guest is up it sends this quest (UpdateQuestRules,
    // its JSON).
    const char* quest = std::getenv("KBO_TEST_GUEST_QUEST");
    auto hcallSlot = std::make_shared<SimguestHcall*>(nullptr);
    if (!boot.afterHome
        && ((!sharedFolder.empty() && (importFilter || exportAsked)) || notification || quest)) {
        hcall.bootAtStart->afterHome = [files, hcallSlot,
                                           filter = std::string(importFilter ? importFilter : ""),
                                           importAsked = importFilter != nullptr, exportAsked,
                                           notice = std::string(notification ? notification : ""),
                                           rules = std::string(quest ? quest : "")](Simguest& g) {
            if (!notice.empty() && *hcallSlot)
                (*hcallSlot)->call(g, SimguestHcallMessage(SimguestHcallOnAppNotificationReceived).s(notice));
            if (!rules.empty() && *hcallSlot)
                (*hcallSlot)->call(g, SimguestHcallMessage(SimguestHcallUpdateQuestRules).s(rules));
            if (!*files)
                return;
            if (importAsked)
                (*files)->startImport(filter, true);
            if (exportAsked)
                (*files)->startExport();
        };
    }
    services.hcall = &guest.addDriver<SimguestHcall>(vmsg, hcall);
    *hcallSlot = services.hcall;
    // The input method: a text field with the focus (the launcher's search
    // field) puts the guest in text-edit mode, as Android's keyboard does.
    guest.journal().listen([hcallSlot, g = &guest](const SimguestEvent& e) {
        if (e.source != "pipe" || e.kind != "searchFocus")
            return;
        g->post([hcallSlot, on = e.value != 0](Simguest& guest) {
            (*hcallSlot)->call(guest, SimguestHcallMessage(SimguestHcallOnTextEditModeChanged).b(on));
        });
    });
    services.gcall = &guest.addDriver<SimguestGcall>(vmsg);
    services.settings = &guest.addDriver<SimguestSettings>(guest, *services.hcall, *services.gcall);
    if (!sharedFolder.empty()) {
        // Test control: one more game, of another maker, installed before
        // ("package" or "package:Label").
        services.apps = &guest.addDriver<SimguestApps>(guest, *services.hcall, *services.gcall, pipe,
            simguestImageApps(std::getenv("KBO_TEST_GUEST_EXTRA_APP")));
        services.apps->setSharedFolder(sharedFolder);
        *apps = services.apps;
        services.files
            = &guest.addDriver<SimguestFiles>(guest, *services.hcall, *services.gcall, sharedFolder);
        *files = services.files;
    }
    return services;
}
