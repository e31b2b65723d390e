#include "simguest/SimguestServices.h"

SimguestAndroidServices simguestAddAndroidServices(
    Simguest& guest, SimguestVmsg& vmsg, const SimguestBootCalls& boot)
{
    SimguestAndroidServices services;
    services.input = &guest.addDriver<SimguestInput>(vmsg);
    SimguestHcallConfig hcall;
    hcall.bootAtStart = boot;
    services.hcall = &guest.addDriver<SimguestHcall>(vmsg, hcall);
    services.gcall = &guest.addDriver<SimguestGcall>(vmsg);
    return services;
}
