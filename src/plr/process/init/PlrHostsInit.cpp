// Compiled into every program that links the player (the plr target's
// interface sources): the player's hosts are in place before main, also in
// a test binary that never runs the player's start-up.
#include "plr/process/PlrHosts.h"

namespace {

const bool gPlrHostsInstalled = [] {
    plrInstallHosts();
    return true;
}();

} // namespace
