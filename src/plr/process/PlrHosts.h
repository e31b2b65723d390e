#pragma once
// The player's side of the interfaces its lower parts call up through: the
// engagement features' EngHost (eng/EngHost.h), the recorder's RecHost
// (rec/RecHost.h) and the hooks of base and guest (base/PlrHooks.h).
// plrInstallHosts puts them all in place; it runs before main in every
// program that links the player (process/init/PlrHostsInit.cpp), so tests
// that call a feature directly find the player behind it as well.

void plrInstallHosts();
