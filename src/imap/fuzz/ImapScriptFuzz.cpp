// Fuzz target: the script language on arbitrary text, as the "Commands" of
// Script controls from users and the cloud bring it. The input is cut into
// lines at each new line; the editor's validation runs on them, then the
// runtime's loading, and the loaded program must keep its promises: every
// paired "loopend" points just behind a "loop", every section marker is a
// command of its kind, and a valid script loads every line that has tokens.
// Then the script runs on the engine, on a clock of its own: its key is
// pressed, the timer ticks, the mouse moves, the key is let go, the control
// is reset; every tick must end (the step cap) and no script touch may
// outlive the reset.
// A crash found here becomes a corpus entry (corpus/, shared with the other
// imap targets) and a regression test in src/imap/test.

#include "imap/languages/ImapScript.h"

#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/records/ImapControls.h"
#include "imap/runtimes/ImapRtScript.h"
#include "imap/seams/ImapClock.h"
#include "ui/keys/UiInputTypes.h"
#include "ui/keys/UiKeyCodes.h"
#include "xpl/Xlog.h"

#include <memory>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Every line formatted (the debug ones too) and thrown away.
int allEnabled(int, int) { return 1; }
int quietWrite(int, int, const char*, const char*, int, const char*, ...) { return 0; }

bool isMarker(const ImapScriptProgram& p, int32_t index, int32_t id)
{
    return index == -1
        || (index >= 0 && static_cast<size_t>(index) < p.commands.size() && p.commands[index].id == id);
}

// A clock that moves only by the ticks below.
class TickClock final : public ImapClock {
public:
    int64_t nowNs() override { return now; }
    void sleepUntilNs(int64_t deadline) override { now = std::max(now, deadline); }
    int64_t now = 1000 * IMAP_NS_PER_MS;
};

void ticks(TickClock& clock, int n)
{
    for (int i = 0; i < n; ++i) {
        clock.now += IMAP_TIMER_PERIOD_NS;
        imapTimerTick();
    }
}

// The script run on the engine (whose guest input goes nowhere: there is no
// guest channel) with its key F pressed and let go.
void run(const std::vector<std::string>& lines)
{
    static TickClock clock;
    imapSetClock(&clock);
    imapResetForTest();
    imapInitExprRanks();
    ImapControlScript control;
    imapParseKeys(control.Key, "F", "");
    control.Commands = lines;
    {
        ImapLock lock(gImap->mutex);
        gImap->keyMappingEnabled = true;
        gImap->mouseTouchAllowed = true;
        gImap->runtimes.push_back(control.createRuntime());
    }
    const int32_t f = uiKeyNameToCode("F");
    UiMousePoint p;
    p.xPercent = 40;
    p.yPercent = 60;
    imapHandleEventKey(UI_KEY_DOWN, f, 0);
    ticks(clock, 20);
    imapDispatchMouseEvent(UiMouseMove, p, 0);
    ticks(clock, 5);
    imapHandleEventKey(UI_KEY_UP, f, 0);
    ticks(clock, 10);
    imapHandleEventKey(UI_KEY_DOWN, f, 0);
    ticks(clock, 2);
    imapResetControls();
    {
        ImapLock lock(gImap->mutex);
        const auto& rt = static_cast<const ImapRtScript&>(*gImap->runtimes.front());
        for (const auto& t : rt.touches)
            if (t.point.slot != -1)
                std::abort();
    }
    imapResetForTest();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const XlogFuncs quiet = { &allEnabled, &quietWrite };
    static const bool ready = (xlogLibInit(&quiet, ""), imapInitExprRanks(), true);
    (void)ready;

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }

    int32_t firstBadLine = -1;
    const int valid = imapValidateScriptCommands(lines, firstBadLine);
    if ((valid == 0) != (firstBadLine == -1))
        std::abort();
    if (valid != 0 && (firstBadLine < 0 || static_cast<size_t>(firstBadLine) >= lines.size()))
        std::abort();

    ImapScriptProgram program;
    ImapScript::loadImapCommands(program, lines);
    const auto count = static_cast<int32_t>(program.commands.size());
    for (const ImapScriptCmd& cmd : program.commands) {
        if (cmd.id == IMAP_SCRIPT_LOOPEND && cmd.loopTarget != 0
            && (cmd.loopTarget < 1 || cmd.loopTarget > count
                || program.commands[cmd.loopTarget - 1].id != IMAP_SCRIPT_LOOP))
            std::abort();
        if (cmd.argCount < 0 || cmd.argCount > 2)
            std::abort();
    }
    if (!isMarker(program, program.onReleaseIndex, IMAP_SCRIPT_ONRELEASE)
        || !isMarker(program, program.onMouseMoveIndex, IMAP_SCRIPT_ONMOUSEMOVE))
        std::abort();
    if (valid == 0) {
        size_t withTokens = 0;
        for (const std::string& line : lines)
            withTokens += ImapScript::splitCmdLine(line).empty() ? 0 : 1;
        if (withTokens != program.commands.size())
            std::abort();
    }
    run(lines);
    return 0;
}
