#include "plr/base/PlrHooks.h"

PlrHooks& plrHooks()
{
    static PlrHooks hooks;
    return hooks;
}
