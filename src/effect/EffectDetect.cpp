// Game events found on screen start and stop the guest's effects.

#include "effect/Effect.h"

#include "effect/EffectInternal.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <ctime>
#include <random>

// Turns the engine's active tags into play, stop and screenshot messages for the guest. Events are
// tried in table order, and the first one that holds and can be acted on ends the walk. The
// state's currentEvent remembers what was started, so an event that goes on holding is not started
// again. The id to play is drawn from the event's active list.
int effectUpdateDetectedInfo(const ImapTagSet& tags)
{
    EffectState& s = effectState();
    std::lock_guard lock(s.lock);
    bool matched = false;
    for (const auto& event : s.events) {
        if (!event->condition || !imapEvalExprTree(event->condition.get(), tags))
            continue;
        // Set even if no effect can be started below, so a running effect is stopped only once no
        // condition holds.
        matched = true;
        if (event->takeScreenshot != 0) {
            effectTakeScreenshot();
            return 0;
        }
        if (event.get() == s.currentEvent) {
            XLOGD(XLOG_MOD_EFFECT, "Ignore same Event: [{}]", xlogEscape(event->name));
            continue;
        }
        std::string id;
        effectPickActiveEffect(event->active, id);
        XLOGI(XLOG_MOD_EFFECT, "Detected Effect Event: [{}], try to play Effect: [{}]",
            xlogEscape(event->name), xlogEscape(id));
        // Also catches an empty active list: id then stays empty, and an empty id is never loaded
        // as a candidate.
        if (!event->effects.count(id)) {
            XLOGW(XLOG_MOD_EFFECT, "Effect [{}] not found!", xlogEscape(id));
            continue;
        }
        s.currentEvent = event.get();
        XLOGI(XLOG_MOD_EFFECT, "effectControl  Event: [{}],[{}]", xlogEscape(id), xlogEscape(event->name));
        if (effectIsEnabled(s.currentPackage))
            effectQueueControl(EFFECT_CODE_PLAY, id, event->name);
        return 0;
    }
    if (matched || !s.currentEvent)
        return 0;
    XLOGD(XLOG_MOD_EFFECT, "Undetected Effect Event: [{}]", xlogEscape(s.currentEvent->name));
    s.currentEvent = nullptr;
    if (effectIsEnabled(s.currentPackage))
        effectQueueControl(EFFECT_CODE_STOP, {}, {});
    return 0;
}

std::string effectPickAt(const std::vector<std::string>& list, size_t index)
{
    std::string id = list.at(index);
    if (list.size() < 2)
        return id;
    // With {"$Normal$", "$Normal$", "b"} and index 1, the entry before is normal too, so the next
    // test takes "b".
    if (id == EFFECT_NORMAL_ID && index > 0)
        id = list[index - 1];
    if (id == EFFECT_NORMAL_ID && index + 1 < list.size())
        id = list[index + 1];
    return id;
}

int effectPickActiveEffect(const std::vector<std::string>& list, std::string& id, uint64_t seed)
{
    if (list.empty())
        return 2;
    // A generator of the module's own: nobody else's sequence is reseeded.
    std::mt19937_64 generator(seed);
    id = effectPickAt(list, static_cast<size_t>(generator() % list.size()));
    return 0;
}

int effectPickActiveEffect(const std::vector<std::string>& list, std::string& id)
{
    return effectPickActiveEffect(list, id, static_cast<uint64_t>(std::time(nullptr)));
}
