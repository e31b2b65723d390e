/*
 * Holds the process-wide pointer to the player's host and defines the functions of four QML
 * tables, which forward to it. Each generated function asks recHost for the host anew and passes
 * callQml its table's target object, the function name and the arguments, so a newly set host
 * serves the next call.
 */
#include "plr/rec/RecHost.h"

#include "plr/rec/RecQmlTables.h"

#include <atomic>

namespace {

// Has no data members, so threads can share it, and recHost can return a reference that callers
// need not test.
RecNullHost gNullHost;
// Not owned: nothing here deletes the host, so it must outlive the references recHost gave out.
std::atomic<RecHost*> gHost = nullptr;

} // namespace

RecHost& recHost()
{
    // Loaded once: with a second load, recSetHost(nullptr) running between test and dereference
    // would yield a null reference.
    RecHost* host = gHost.load();
    return host ? *host : gNullHost;
}

void recSetHost(RecHost* host) { gHost = host; }

// The target object is fixed in the body, so each table needs its own definition, with an #undef
// before the next.
#define REC_QML_DEFINE(fn, name, params, args)                                                               \
    void fn(UI_QML_PARAMS_THEN params bool queued)                                                           \
    {                                                                                                        \
        recHost().callQml(RecHost::Qml::Sidebar, name, { UI_QML_UNPAREN args }, queued);                     \
    }
REC_QML_SIDEBAR(REC_QML_DEFINE)
#undef REC_QML_DEFINE

#define REC_QML_DEFINE(fn, name, params, args)                                                               \
    void fn(UI_QML_PARAMS_THEN params bool queued)                                                           \
    {                                                                                                        \
        recHost().callQml(RecHost::Qml::Main, name, { UI_QML_UNPAREN args }, queued);                        \
    }
REC_QML_MAIN(REC_QML_DEFINE)
#undef REC_QML_DEFINE

#define REC_QML_DEFINE(fn, name, params, args)                                                               \
    void fn(UI_QML_PARAMS_THEN params bool queued)                                                           \
    {                                                                                                        \
        recHost().callQml(RecHost::Qml::Topbar, name, { UI_QML_UNPAREN args }, queued);                      \
    }
REC_QML_TOPBAR(REC_QML_DEFINE)
#undef REC_QML_DEFINE

#define REC_QML_DEFINE(fn, name, params, args)                                                               \
    void fn(UI_QML_PARAMS_THEN params bool queued)                                                           \
    {                                                                                                        \
        recHost().callQml(RecHost::Qml::GalleryWindow, name, { UI_QML_UNPAREN args }, queued);               \
    }
REC_QML_GALLERY_WINDOW(REC_QML_DEFINE)
#undef REC_QML_DEFINE
