// Fuzz target: the script language on arbitrary text, as the "Commands" of
// Script controls from users and the cloud bring it. The input is cut into
// lines at each new line; the editor's validation runs on them, then the
// runtime's loading, and the loaded program must keep its promises: every
// paired "loopend" points just behind a "loop", every section marker is a
// command of its kind, and a valid script loads every line that has tokens.
// A crash found here becomes a corpus entry (corpus/, shared with the other
// imap targets) and a regression test in src/imap/test.

#include "imap/ImapScript.h"

#include "xpl/Xlog.h"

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
    return 0;
}
