// The presence library stand-in: a core per DiscordCreate, whose activity
// manager records what it is asked (DiscordTest.h) and answers each update
// with the scripted result when the player next runs the callbacks, as the
// real library answers from its callback pump. There is no chat client on
// the machine to talk to; creation succeeds without one (flag 1).
#include "discord/DiscordApi.h"

#include "discord/DiscordTest.h"

#include <boost/json.hpp>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::mutex gFileMutex;

void record(const boost::json::object& o)
{
    std::lock_guard lock(gFileMutex);
    std::ofstream(discordTestCallsPath(), std::ios::app) << boost::json::serialize(o) << '\n';
}

int scripted(const char* key)
{
    std::ifstream in(discordTestScriptPath());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    boost::system::error_code ec;
    const boost::json::value v = boost::json::parse(text, ec);
    if (ec || !v.is_object())
        return 0;
    const auto* r = v.as_object().if_contains(key);
    return r && r->is_int64() ? static_cast<int>(r->as_int64()) : 0;
}

// A text field as the library reads it: up to its zero, at most the field.
std::string field(const char (&text)[DISCORD_TEXT_SIZE])
{
    return std::string(text, strnlen(text, DISCORD_TEXT_SIZE));
}

struct Pending {
    void* data;
    DiscordResultCallback callback;
    int32_t result;
};

struct Completions {
    std::mutex mutex;
    std::vector<Pending> pending;
};

// Standard layout: the player holds the address of api or of activities.
struct Core {
    DiscordCore api;
    DiscordActivityManager activities;
    Completions* completions;
};

Core* coreOf(DiscordActivityManager* m)
{
    return reinterpret_cast<Core*>(reinterpret_cast<char*>(m) - offsetof(Core, activities));
}

void updateActivity(
    DiscordActivityManager* self, const DiscordActivity* a, void* data, DiscordResultCallback cb)
{
    record({ { "op", "update" }, { "type", a->type }, { "details", field(a->details) },
        { "state", field(a->state) }, { "largeImage", field(a->assets.largeImage) },
        { "largeText", field(a->assets.largeText) }, { "smallImage", field(a->assets.smallImage) },
        { "smallText", field(a->assets.smallText) }, { "start", a->timestamps.start } });
    Completions* c = coreOf(self)->completions;
    std::lock_guard lock(c->mutex);
    if (cb)
        c->pending.push_back({ data, cb, scripted("update") });
}

void clearActivity(DiscordActivityManager* self, void* data, DiscordResultCallback cb)
{
    record({ { "op", "clear" } });
    Completions* c = coreOf(self)->completions;
    std::lock_guard lock(c->mutex);
    if (cb)
        c->pending.push_back({ data, cb, 0 });
}

int32_t runCallbacks(DiscordCore* self)
{
    Completions* c = reinterpret_cast<Core*>(self)->completions;
    std::vector<Pending> due;
    {
        std::lock_guard lock(c->mutex);
        due.swap(c->pending);
    }
    for (const Pending& p : due)
        p.callback(p.data, p.result);
    return 0;
}

DiscordActivityManager* getActivityManager(DiscordCore* self)
{
    return &reinterpret_cast<Core*>(self)->activities;
}

void destroy(DiscordCore* self)
{
    record({ { "op", "destroy" } });
    Core* c = reinterpret_cast<Core*>(self);
    delete c->completions;
    delete c;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int32_t DiscordCreate(
    uint32_t version, const DiscordCreateParams* params, DiscordCore** core)
{
    if (!core)
        return 1;
    *core = nullptr;
    if (!params)
        return 1;
    record({ { "op", "create" }, { "version", version }, { "clientId", params->clientId },
        { "flags", params->flags } });
    if (const int r = scripted("create"); r != 0)
        return r;
    Core* c = new Core {};
    c->completions = new Completions;
    c->api = { destroy, runCallbacks, getActivityManager };
    c->activities = { updateActivity, clearActivity };
    *core = &c->api;
    return 0;
}
