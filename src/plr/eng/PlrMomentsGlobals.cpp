/*
 * Holds the process's one moments settings record, whose copying getter and replacing setter both
 * lock its mutex, so a reader never sees a half-written one.
 */
#include "plr/eng/PlrMomentsGlobals.h"

PlrMomentsGlobals& plrMomentsGlobals()
{
    static PlrMomentsGlobals* g = new PlrMomentsGlobals; // outlives every static user
    return *g;
}

PlrMomentsSettings plrMomentsSettings()
{
    PlrMomentsGlobals& g = plrMomentsGlobals();
    std::lock_guard lock(g.mutex);
    return g.settings;
}

void plrSetMomentsSettings(PlrMomentsSettings settings)
{
    PlrMomentsGlobals& g = plrMomentsGlobals();
    std::lock_guard lock(g.mutex);
    g.settings = std::move(settings);
}
