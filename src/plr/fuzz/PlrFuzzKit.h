#pragma once
// What the player's fuzz targets share: a product of their own, made once a
// process before the first input.
//
//   static const bool ready = plrFuzzProduct();
//
// The log writes nothing; KBO_ROOT is a fresh temporary folder holding the
// configuration store (instance "Pie64", current) and the registered data
// folder, below which the handlers write; plrGlobals() names the instance.
// The cloud client does not run: requests the handlers make are dropped.
// At exit the host-call worker runs what the handlers queued and stops
// before the stores go (registered after they were made, so it runs first).

#include "plr/base/PlrGlobals.h"

#include "hcall/Hcall.h"
#include "testkit/KboFuzz.h"

#include <cstdlib>

inline bool plrFuzzProduct()
{
    kboFuzzQuietLog();
    kboFuzzConfStore("Pie64");
    kboFuzzDataFolder();
    plrGlobals().instanceName = "Pie64";
    std::atexit([] { hcallLibFini(); });
    return true;
}
