#pragma once
// The guest sides of the messaging device's services as the Android image has
// them: input records ("inp"), host calls ("hcal", sending the start-up calls
// once the guest has booted), guest calls ("gcal", a request kept open), the
// installed apps (SimguestApps), the Files app (SimguestFiles) and the
// settings the player changes (SimguestSettings).
// Added after the image's SimguestVmsg driver, which they talk through.
//
//   auto& vmsg = guest.addDriver<SimguestVmsg>();
//   simguestAddAndroidServices(guest, vmsg);

#include "simguest/Simguest.h"
#include "simguest/SimguestApps.h"
#include "simguest/SimguestFiles.h"
#include "simguest/SimguestGcall.h"
#include "simguest/SimguestHcall.h"
#include "simguest/SimguestInput.h"
#include "simguest/SimguestSettings.h"
#include "simguest/SimguestVmsg.h"

struct SimguestAndroidServices {
    SimguestInput* input = nullptr;
    SimguestHcall* hcall = nullptr;
    SimguestGcall* gcall = nullptr;
    SimguestApps* apps = nullptr;
    SimguestFiles* files = nullptr;
    SimguestSettings* settings = nullptr;
};

// The Android image's services. With the image's shared folder (the host's
// folder shared with the guest) the installed apps join them: they report
// their list at boot through a file of that folder, follow LaunchActivity and
// StopApp, and draw their screens on pipe when one is given; and the Files
// app answers the player's ImportFiles and ExportFiles (SimguestFiles). The
// settings service answers the player's settings changes in any case.
SimguestAndroidServices simguestAddAndroidServices(Simguest& guest, SimguestVmsg& vmsg,
    const SimguestBootCalls& boot = {}, SimguestPipe* pipe = nullptr, const std::string& sharedFolder = "");
