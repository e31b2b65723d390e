#include "simguest/SimguestServices.h"

#include <cstdlib>
#include <cstring>
#include <memory>

SimguestAndroidServices simguestAddAndroidServices(Simguest& guest, SimguestVmsg& vmsg,
    const SimguestBootCalls& boot, SimguestPipe* pipe, const std::string& sharedFolder)
{
    SimguestAndroidServices services;
    services.input = &guest.addDriver<SimguestInput>(vmsg);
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
    if (!sharedFolder.empty() && !boot.beforeHome) {
        hcall.bootAtStart->beforeHome = [apps, sharedFolder](Simguest&) {
            if (*apps)
                (*apps)->syncInstalledApps(sharedFolder);
        };
    }
    services.hcall = &guest.addDriver<SimguestHcall>(vmsg, hcall);
    services.gcall = &guest.addDriver<SimguestGcall>(vmsg);
    if (!sharedFolder.empty()) {
        services.apps = &guest.addDriver<SimguestApps>(guest, *services.hcall, *services.gcall, pipe);
        *apps = services.apps;
    }
    return services;
}
