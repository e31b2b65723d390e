#pragma once
// The guest sides of the messaging device's services as the Android image has
// them: input records ("inp"), host calls ("hcal", sending the start-up calls
// once the guest has booted) and guest calls ("gcal", a request kept open).
// Added after the image's SimguestVmsg driver, which they talk through.
//
//   auto& vmsg = guest.addDriver<SimguestVmsg>();
//   simguestAddAndroidServices(guest, vmsg);

#include "simguest/Simguest.h"
#include "simguest/SimguestGcall.h"
#include "simguest/SimguestHcall.h"
#include "simguest/SimguestInput.h"
#include "simguest/SimguestVmsg.h"

struct SimguestAndroidServices {
    SimguestInput* input = nullptr;
    SimguestHcall* hcall = nullptr;
    SimguestGcall* gcall = nullptr;
};

SimguestAndroidServices simguestAddAndroidServices(
    Simguest& guest, SimguestVmsg& vmsg, const SimguestBootCalls& boot = {});
