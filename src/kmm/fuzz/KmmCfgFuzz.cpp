// Fuzz target: a scheme file as users and the cloud bring it, any bytes.
//
// The input is the file's text. The reader must either give a cfg or throw
// (the whole file is then refused). An accepted cfg is written, and its
// written form must read back and write to the same text; a copy must write
// the same too. A cfg with a selected scheme is then
// activated in the engine, as the key-mapping manager does, and driven: every
// key it binds pressed and released around timer ticks, the wheel with and
// without Ctrl; the engine's guest records are dropped. Finally the engine
// gets no scheme again, before the records go. A crash found here becomes a corpus entry (corpus/) and a
// regression test in src/kmm/test.

#include "kmm/KmmCfg.h"
#include "kmm/KmmControl.h"

#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/languages/ImapExpr.h"
#include "imap/records/ImapControl.h"
#include "imap/seams/ImapGuest.h"
#include "testkit/KboFuzz.h"
#include "ui/keys/UiInputTypes.h"
#include "ui/keys/UiKeyCodes.h"
#include "xpl/Xjson.h"

#include <boost/json.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace {

void setUpEngine()
{
    kboFuzzQuietLog();
    static ImapDropGuest guest;
    imapSetGuest(&guest);
    imapInitExprRanks();
    ImapLock lock(gImap->mutex);
    gImap->keyMappingEnabled = true;
    gImap->mouseTouchAllowed = true;
}

// Every key the scheme binds goes down, the timer runs, then every key goes
// up; a Ctrl + wheel notch and a plain one follow, and the timer again.
void drive()
{
    std::vector<int32_t> keys;
    {
        ImapLock lock(gImap->mutex);
        for (const auto& [code, runtimes] : gImap->keyIndex)
            keys.push_back(code);
    }
    auto ticks = [] {
        for (int i = 0; i < 4; ++i)
            imapTimerTick();
    };
    for (int32_t code : keys)
        imapHandleEventKey(UI_KEY_DOWN, code, 0);
    ticks();
    for (int32_t code : keys)
        imapHandleEventKey(UI_KEY_UP, code, 0);
    UiMousePoint point;
    point.xPercent = 50;
    point.yPercent = 50;
    imapHandleEventKey(UI_KEY_DOWN, UI_KEY_CTRL, 0);
    imapDispatchMouseEvent(UiMouseWheel, point, 120);
    ticks();
    imapHandleEventKey(UI_KEY_UP, UI_KEY_CTRL, 0);
    imapDispatchMouseEvent(UiMouseWheel, point, -120);
    ticks();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = (setUpEngine(), true);
    (void)ready;

    boost::system::error_code ec;
    const boost::json::value root
        = xjsonParse(std::string_view(reinterpret_cast<const char*>(data), size), ec);
    if (ec)
        return 0;
    KmmCfg cfg;
    try {
        cfg = kmmCfgFromJson("com.example.fuzz", root);
    } catch (const std::exception&) {
        return 0; // the whole file is refused
    }
    const std::string written = xjsonPrettyString(kmmCfgToJson(cfg));
    const KmmCfg copy = cfg;
    if (xjsonPrettyString(kmmCfgToJson(copy)) != written)
        __builtin_trap();
    try {
        const KmmCfg again = kmmCfgFromJson("com.example.fuzz", xjsonParse(written));
        if (xjsonPrettyString(kmmCfgToJson(again)) != written)
            __builtin_trap();
    } catch (const std::exception&) {
        __builtin_trap(); // what the writer wrote must read
    }
    if (cfg.selectedIndex < 0)
        return 0;
    std::vector<ImapControl*> records;
    for (const auto& control : kmmCfgSelectedScheme(cfg).controls)
        records.push_back(control->imapControl());
    imapSetActivePackage(records, cfg.package);
    drive();
    imapSetActivePackage({}, "");
    return 0;
}
