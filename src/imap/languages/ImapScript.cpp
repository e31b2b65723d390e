/*
 * Turns the text lines of a script into ImapScriptCmd records and finds the line that does not
 * parse. Loading and checking share one path: a line goes through splitCmdLine, lineKeyword and
 * addToCmdList, where an ArgReader walks the tokens with a single cursor as the keyword's table
 * entry directs. Loading appends commands, stops at a bad line and ends with fixUpCmds; checking
 * fills a throwaway program and hands back the bad line's index. The keyword table is the one
 * shared state and is constant once built. A command slot must exist in the program before
 * addToCmdList is called for it.
 */
#include "imap/languages/ImapScript.h"

#include "imap/ImapUtils.h"
#include "ui/keys/UiKeyCodes.h"
#include "xpl/Xerr.h"
#include "xpl/Xlog.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <unordered_map>

namespace {

using Tokens = std::vector<std::string>;

// ---- Keywords ----

const std::unordered_map<std::string_view, ImapScriptKeyword>& buildKeywordTable()
{
    // Built on the first call, which the language makes thread-safe for a local static. The keys
    // are views of string literals, so they stay valid as long as the table does.
    static const std::unordered_map<std::string_view, ImapScriptKeyword> table = [] {
        // The count is the number of argument positions, not of tokens: "mousemove" has count 1
        // although its point takes two tokens. Kinds that are left out become
        // IMAP_SCRIPT_ARG_NONE.
        auto k = [](int32_t id, int32_t count, int32_t kind0 = IMAP_SCRIPT_ARG_NONE,
                     int32_t kind1 = IMAP_SCRIPT_ARG_NONE) {
            return ImapScriptKeyword { id, count, { kind0, kind1 } };
        };
        // The position of a kind also picks the slot it fills. "mousewheel 50 40 3" has a point at
        // position 0 and an integer at position 1, so it fills points[0] with 50, 40 and
        // intArgs[1] with 3; intArgs[0] stays 0.
        return std::unordered_map<std::string_view, ImapScriptKeyword> {
            { "#", k(IMAP_SCRIPT_COMMENT, 2, IMAP_SCRIPT_ARG_STRING) },
            { "keydown", k(IMAP_SCRIPT_KEYDOWN, 1, IMAP_SCRIPT_ARG_KEY) },
            { "keydown2", k(IMAP_SCRIPT_KEYDOWN2, 1, IMAP_SCRIPT_ARG_KEY) },
            { "keyup", k(IMAP_SCRIPT_KEYUP, 1, IMAP_SCRIPT_ARG_KEY) },
            { "keyup2", k(IMAP_SCRIPT_KEYUP2, 1, IMAP_SCRIPT_ARG_KEY) },
            { "mousedown", k(IMAP_SCRIPT_MOUSEDOWN, 1, IMAP_SCRIPT_ARG_POINT) },
            { "mouseup", k(IMAP_SCRIPT_MOUSEUP, 0) },
            { "mousemove", k(IMAP_SCRIPT_MOUSEMOVE, 1, IMAP_SCRIPT_ARG_POINT) },
            { "mousewheel", k(IMAP_SCRIPT_MOUSEWHEEL, 2, IMAP_SCRIPT_ARG_POINT, IMAP_SCRIPT_ARG_INT) },
            { "touch", k(IMAP_SCRIPT_TOUCH, 1, IMAP_SCRIPT_ARG_OPT_POINT_LIST) },
            { "text", k(IMAP_SCRIPT_TEXT, 1, IMAP_SCRIPT_ARG_STRING) },
            { "wait", k(IMAP_SCRIPT_WAIT, 1, IMAP_SCRIPT_ARG_STRING) },
            { "tap", k(IMAP_SCRIPT_TAP, 2, IMAP_SCRIPT_ARG_POINT_LIST, IMAP_SCRIPT_ARG_OPT_INT) },
            { "swipe", k(IMAP_SCRIPT_SWIPE, 2, IMAP_SCRIPT_ARG_POINT_LIST, IMAP_SCRIPT_ARG_INT) },
            { "loop", k(IMAP_SCRIPT_LOOP, 1, IMAP_SCRIPT_ARG_OPT_INT) },
            { "loopend", k(IMAP_SCRIPT_LOOPEND, 0) },
            { "onrelease", k(IMAP_SCRIPT_ONRELEASE, 0) },
            { "entershoot", k(IMAP_SCRIPT_ENTERSHOOT, 0) },
            { "exitshoot", k(IMAP_SCRIPT_EXITSHOOT, 0) },
            { "toggleshoot", k(IMAP_SCRIPT_TOGGLESHOOT, 0) },
            { "onmousemove", k(IMAP_SCRIPT_ONMOUSEMOVE, 0) },
            { "dtouch", k(IMAP_SCRIPT_DTOUCH, 1, IMAP_SCRIPT_ARG_EXPR_PAIRS) },
            { "abort", k(IMAP_SCRIPT_ABORT, 1, IMAP_SCRIPT_ARG_OPT_STRING) },
        };
    }();
    return table;
}

// ---- Numbers ----

// A decimal integer as strtol reads it (white space and a sign first, other
// characters after the digits ignored), within 32 bits; otherwise the
// reader's message in error.
bool readInt(const std::string& token, int32_t& out, const char*& error)
{
    const char* begin = token.c_str();
    char* end = nullptr;
    // strtol sets errno on failure but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    // No digits were read, as for "" or "abc". On this and the next failure out keeps its old
    // value.
    if (end == begin) {
        error = "invalid stoi argument";
        return false;
    }
    // Where long has 64 bits, 3000000000 is read without ERANGE, so the 32-bit limits are tested
    // as well; where it has 32 bits, ERANGE reports it.
    if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
        error = "stoi argument out of range";
        return false;
    }
    out = static_cast<int32_t>(value);
    return true;
}

// A decimal number as strtod reads it.
bool readDouble(const std::string& token, double& out, const char*& error)
{
    const char* begin = token.c_str();
    char* end = nullptr;
    // Cleared for the same reason as in readInt: the ERANGE test below must see this call's
    // result.
    errno = 0;
    const double value = std::strtod(begin, &end);
    if (end == begin) {
        error = "invalid stod argument";
        return false;
    }
    if (errno == ERANGE) {
        error = "stod argument out of range";
        return false;
    }
    out = value;
    return true;
}

// The cast matters for bytes above 127, as in UTF-8 text: a negative char passed to isspace is
// undefined behaviour.
bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string trimmed(std::string_view text)
{
    // begin and end close in on the kept range. For a text of nothing but white space the first
    // loop runs begin up to end, the second does nothing, and the result is empty.
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

// ---- One line's arguments ----

class ArgReader {
public:
    // Keeps references to the command and the tokens and a view of the keyword, so all three must
    // outlive the reader. addToCmdList uses it as a temporary within one statement.
    ArgReader(ImapScriptCmd& cmd, const Tokens& tokens, std::string_view keyword)
        : m_cmd(cmd)
        , m_tokens(tokens)
        , m_keyword(keyword)
    {
    }

    // The walk over the keyword's arguments; 0 or -1.
    int run(const ImapScriptKeyword& entry)
    {
        // There are two ways to fail. Step::Fail ends the walk at once; a result of -1 set by read
        // lets the walk go on, but the line still fails at the end.
        int result = 0;
        // The test against 2 keeps position inside the two-element arrays of the keyword and the
        // command, whatever argCount says.
        for (int32_t position = 0; position < entry.argCount && position < 2; ++position) {
            switch (read(entry, position, result)) {
            case Step::Next:
                break;
            case Step::Fail:
                return -1;
            }
        }
        return result;
    }

private:
    enum class Step { Next, Fail };

    // Tokens not yet read. The comparison comes first because the subtraction is unsigned and
    // would wrap if the cursor were past the end, as with an empty token list and a cursor of 1.
    size_t left() const { return m_cursor < m_tokens.size() ? m_tokens.size() - m_cursor : 0; }
    // Has no bounds check of its own: callers test left() first, for two tokens when they take
    // two.
    const std::string& take() { return m_tokens[m_cursor++]; }

    Step countFailure()
    {
        // The keyword is a token too, so one is taken off to log the number of arguments.
        XLOGI(XLOG_MOD_IMAP, "Invalid number of args ({}) for Keyword {}\n", m_tokens.size() - 1, m_keyword);
        return Step::Fail;
    }
    Step numberFailure(const char* error)
    {
        XLOGE(XLOG_MOD_IMAP, "Caught exception in the loop with err {}", error);
        return Step::Fail;
    }

    // Pairs of numbers while two tokens remain.
    bool readPoints(std::vector<ImapPos>& out, const char*& error)
    {
        // An odd last token is left for the next argument. "tap 50 50 200" reads the point 50, 50
        // and leaves 200 for the hold time; "swipe 10 10 90 90" uses up its four numbers as two
        // points, so the integer that must follow is missing and the line fails.
        while (left() >= 2) {
            ImapPos p;
            // The || fixes the order: x takes its token before y does. A bad number fails the
            // read, with the points before it already in out.
            if (!readDouble(take(), p.x, error) || !readDouble(take(), p.y, error))
                return false;
            out.push_back(p);
        }
        return true;
    }

    // Reads the argument at one position. That position selects both the kind in the keyword entry
    // and the slot in the command, and the cursor carries on from where the previous argument
    // stopped.
    Step read(const ImapScriptKeyword& entry, int32_t position, int& result)
    {
        const size_t i = static_cast<size_t>(position);
        const char* error = nullptr;
        switch (entry.argKinds[i]) {
        case IMAP_SCRIPT_ARG_INT:
            if (left() < 1)
                return countFailure();
            return readInt(take(), m_cmd.intArgs[i], error) ? Step::Next : numberFailure(error);
        case IMAP_SCRIPT_ARG_KEY:
            // Unlike the other required kinds, a missing key does not stop the walk; it marks the
            // line as failed through result.
            if (left() < 1) {
                XLOGE(XLOG_MOD_IMAP, "Invalid argument");
                result = -1;
                return Step::Next;
            }
            m_cmd.intArgs[i] = uiKeyNameToCode(take());
            return Step::Next;
        case IMAP_SCRIPT_ARG_STRING:
            if (left() < 1)
                return countFailure();
            m_cmd.strArgs[i] = take();
            // "wait" is declared as a string but may hold a number, so its token is sorted out
            // further after it is stored.
            if (entry.id == IMAP_SCRIPT_WAIT)
                readWait(i, result);
            return Step::Next;
        case IMAP_SCRIPT_ARG_POINT:
            // Both tokens are checked for before the first is taken, so "mousemove 50" is reported
            // as a wrong number of arguments.
            if (left() < 2)
                return countFailure();
            if (!readDouble(take(), m_cmd.points[i].x, error)
                || !readDouble(take(), m_cmd.points[i].y, error))
                return numberFailure(error);
            return Step::Next;
        case IMAP_SCRIPT_ARG_POINT_LIST:
            return readPoints(m_cmd.pointLists[i], error) ? Step::Next : numberFailure(error);
        case IMAP_SCRIPT_ARG_OPT_INT:
            // With any other number of tokens left the argument counts as absent and argCount
            // drops by one. For "tap 50 50" that gives 1 instead of 2, which is how fixUpCmds sees
            // that the hold time is missing.
            if (left() != 1) {
                --m_cmd.argCount;
                return Step::Next;
            }
            return readInt(take(), m_cmd.intArgs[i], error) ? Step::Next : numberFailure(error);
        case IMAP_SCRIPT_ARG_OPT_POINT_LIST:
            // "touch" alone ends with argCount 0, which tells it apart from a "touch" with points,
            // where argCount stays 1.
            if (entry.argCount == 1 && left() == 0) {
                --m_cmd.argCount;
                return Step::Next;
            }
            return readPoints(m_cmd.pointLists[i], error) ? Step::Next : numberFailure(error);
        case IMAP_SCRIPT_ARG_EXPR_PAIRS:
            return readExpressions(m_cmd.exprLists[i]);
        case IMAP_SCRIPT_ARG_OPT_STRING:
            if (entry.argCount == 1 && left() == 0) {
                --m_cmd.argCount;
                return Step::Next;
            }
            // Lower-cased here, so code that compares the stored word need not care how the script
            // spelled it.
            if (left() >= 1) {
                m_cmd.strArgs[i] = take();
                ImapUtils::toLower(m_cmd.strArgs[i]);
            }
            return Step::Next;
        default:
            return Step::Next;
        }
    }

    // A "wait" with a number waits that many ms; otherwise it names what it
    // waits for.
    void readWait(size_t i, int& result)
    {
        // The token is already in strArgs. "wait 500" puts 500 in intArgs[0] and clears the text,
        // so a text that is not empty marks a wait for a named event.
        std::string& text = m_cmd.strArgs[i];
        const char* error = nullptr;
        if (readInt(text, m_cmd.intArgs[i], error)) {
            text.clear();
            return;
        }
        ImapUtils::toLower(text);
        // A number too large for 32 bits also arrives here, since readInt refused it, and fails as
        // an unknown word. "Frame" passes, as it was lower-cased first.
        if (text != "onkeypressed" && text != "onmousemove" && text != "frame") {
            XLOGE(XLOG_MOD_IMAP, "Wait has invalid argument");
            result = -1;
        }
    }

    // Expression pairs over the variables x and y while two tokens remain.
    Step readExpressions(std::vector<ImapScriptExprPair>& out)
    {
        // The names are lower case, which is why the text is lowered before its tree is built:
        // "X+5" and "x+5" give the same expression.
        static const ImapNameSet names { "x", "y" };
        while (left() >= 2) {
            ImapScriptExprPair pair;
            // The list order makes x take the first token of the pair and y the second.
            for (std::unique_ptr<ImapExprTree>* tree : { &pair.x, &pair.y }) {
                std::string text = take();
                ImapUtils::toLower(text);
                *tree = ImapExprTree::createExprTree(text);
                // Names are checked while the script is read, so a pair with an unknown variable
                // is not stored and its line fails.
                if (!ImapExpr::checkExprNames(tree->get(), names)) {
                    XLOGI(XLOG_MOD_IMAP, "Invalid Expression {}", text);
                    return Step::Fail;
                }
            }
            // The pair owns its trees through unique_ptr, so it can be moved but not copied.
            out.push_back(std::move(pair));
        }
        return Step::Next;
    }

    ImapScriptCmd& m_cmd;
    const Tokens& m_tokens;
    const std::string_view m_keyword;
    // Index of the next unread token. It starts at 1 because token 0 is the keyword.
    size_t m_cursor = 1;
};

// The keyword of a line's first token; null with a log line for none.
const ImapScriptKeyword* lineKeyword(const Tokens& tokens)
{
    // tokens must not be empty; both callers test that first. The word is copied to be lowered, so
    // "KeyDown" finds "keydown". The result points into the table and not into this copy, so it
    // stays valid after the return.
    std::string word = tokens.front();
    ImapUtils::toLower(word);
    const ImapScriptKeyword* keyword = ImapScript::findKeyword(word);
    if (!keyword)
        XLOGE(XLOG_MOD_IMAP, "Invalid Keyword");
    return keyword;
}

} // namespace

namespace ImapScript {

const ImapScriptKeyword* findKeyword(std::string_view lowered)
{
    const auto& table = buildKeywordTable();
    const auto it = table.find(lowered);
    return it == table.end() ? nullptr : &it->second;
}

std::vector<std::string> splitCmdLine(std::string_view line)
{
    // The quoted text comes from the whole line, before the comment is cut.
    std::string_view quoted;
    // For the line: text "a # b" # note, the quotes are at 5 and 11 and the quoted text is: a # b.
    // The "#" at 8 lies after the opening quote, so the search starts again at 12 and finds the
    // one at 13, where the line is cut.
    const size_t open = line.find('"');
    size_t close = std::string_view::npos;
    if (open != std::string_view::npos) {
        close = line.find('"', open + 1);
        // Without a closing quote the text runs to the end of the line. A quote as the last
        // character gives an empty text, since substr accepts a start equal to the size.
        const size_t end = close == std::string_view::npos ? line.size() : close;
        quoted = line.substr(open + 1, end - open - 1);
    }
    // The first "#" outside the quotes; after an unclosed quote there is none.
    size_t hash = line.find('#');
    if (hash != std::string_view::npos && open != std::string_view::npos && hash > open) {
        hash = close == std::string_view::npos ? std::string_view::npos : line.find('#', close + 1);
    }
    // With no comment hash is npos, and substr then returns the whole line.
    const std::string_view rest = line.substr(0, hash);

    Tokens tokens;
    size_t start = 0;
    // start may equal the size, after a trailing blank or for an empty line. That round yields an
    // empty token, which is dropped, and moves start past the end.
    while (start <= rest.size()) {
        size_t end = rest.find_first_of(" \t", start);
        if (end == std::string_view::npos)
            end = rest.size();
        // Splitting happens at blanks and tabs alone, so trimming is what removes a carriage
        // return left at the end of a line: "loopend\r" becomes "loopend".
        std::string token = trimmed(rest.substr(start, end - start));
        if (!token.empty())
            tokens.push_back(std::move(token));
        start = end + 1;
    }
    // The pieces that splitting made of the quoted text are replaced by that text in one token,
    // with its inner blanks kept. Other arguments on the line are dropped with them.
    if (!tokens.empty() && !quoted.empty())
        tokens = { tokens.front(), std::string(quoted) };
    return tokens;
}

int addToCmdList(
    ImapScriptProgram& program, int32_t index, const Tokens& tokens, const ImapScriptKeyword& keyword)
{
    // Nothing is written for a comment: a fresh record already has id 0, which is
    // IMAP_SCRIPT_COMMENT.
    if (keyword.id == IMAP_SCRIPT_COMMENT)
        return 0;
    if (index < 0 || static_cast<size_t>(index) >= program.commands.size() || tokens.empty())
        return -1;
    // This reference lasts because nothing below adds to or removes from program.commands.
    ImapScriptCmd& cmd = program.commands[static_cast<size_t>(index)];
    cmd.id = keyword.id;
    // A starting value: the reader lowers it for optional arguments that are absent.
    cmd.argCount = keyword.argCount;
    cmd.argKinds = keyword.argKinds;
    std::string word = tokens.front();
    ImapUtils::toLower(word);
    const int result = ArgReader(cmd, tokens, word).run(keyword);
    // The stored index is that of the marker command itself, not of the command after it.
    if (result == 0) {
        if (keyword.id == IMAP_SCRIPT_ONRELEASE)
            program.onReleaseIndex = index;
        else if (keyword.id == IMAP_SCRIPT_ONMOUSEMOVE)
            program.onMouseMoveIndex = index;
    }
    return result;
}

void fixUpCmds(ImapScriptProgram& program)
{
    // A stack of open loops that holds, for each, the index of its first inner command. With "loop
    // 3", "tap 50 50", "loopend" at 0, 1 and 2, index 0 pushes 1 and index 2 takes 1 as its
    // loopTarget. Inner loops are pushed last and so closed first.
    std::vector<int32_t> starts;
    auto& commands = program.commands;
    for (size_t i = 0; i < commands.size(); ++i) {
        ImapScriptCmd& cmd = commands[i];
        const auto index = static_cast<int32_t>(i);
        if (cmd.id == IMAP_SCRIPT_TAP && cmd.argCount != 2) {
            cmd.intArgs[1] = IMAP_SCRIPT_TAP_DEFAULT_MS;
        } else if (cmd.id == IMAP_SCRIPT_LOOP) {
            starts.push_back(index + 1);
        } else if (cmd.id == IMAP_SCRIPT_LOOPEND) {
            if (starts.empty()) {
                XLOGE(XLOG_MOD_IMAP, "No loop begin for the loopEnd, failed at index {}", index);
                return;
            }
            // A pushed index is at least 1, so a paired "loopend" cannot be mistaken for an
            // unpaired one with target 0.
            cmd.loopTarget = starts.back();
            starts.pop_back();
        }
    }
    // Runs from the innermost open loop outwards; taking 1 off turns the stored index back into
    // that of the "loop" itself.
    for (auto it = starts.rbegin(); it != starts.rend(); ++it)
        XLOGE(XLOG_MOD_IMAP, "No loopEnd, failed at index {}", *it - 1);
}

void loadImapCommands(ImapScriptProgram& program, const std::vector<std::string>& lines)
{
    // Clears the section markers along with the commands, so no index from an earlier script
    // survives.
    program = {};
    for (const std::string& line : lines) {
        const Tokens tokens = splitCmdLine(line);
        if (tokens.empty()) {
            XLOGW(XLOG_MOD_IMAP, "Empty line found in script, ignoring..");
            continue;
        }
        const ImapScriptKeyword* keyword = lineKeyword(tokens);
        if (!keyword)
            break;
        // The slot is added before parsing because addToCmdList writes into an existing one.
        // Skipped lines get no slot, so command indexes and line numbers can differ.
        program.commands.emplace_back();
        const auto index = static_cast<int32_t>(program.commands.size() - 1);
        if (addToCmdList(program, index, tokens, *keyword) != 0) {
            XLOGE(XLOG_MOD_IMAP, "Failed adding cmd to script");
            // The half-read command goes: what runs is what was read whole.
            program.commands.pop_back();
            break;
        }
    }
    // Also reached after a break, so the commands kept before a bad line still get their loop
    // targets and tap times.
    fixUpCmds(program);
}

int areCommandsValid(const std::vector<std::string>& lines, int32_t& firstBadLine)
{
    ImapScriptProgram program;
    // One slot per line up front, so the line number serves as the command index. Slots of empty
    // lines stay unused, and the program is discarded on return.
    program.commands.resize(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const Tokens tokens = splitCmdLine(lines[i]);
        if (tokens.empty()) {
            XLOGW(XLOG_MOD_IMAP, "Empty line found in script, ignoring..");
            continue;
        }
        const auto index = static_cast<int32_t>(i);
        const ImapScriptKeyword* keyword = lineKeyword(tokens);
        if (!keyword) {
            // The index counts from 0. The check ends at the first failing line, so later ones are
            // not looked at.
            firstBadLine = index;
            return XERR_INVAL;
        }
        if (addToCmdList(program, index, tokens, *keyword) != 0) {
            XLOGE(XLOG_MOD_IMAP, "Failed adding cmd to script");
            firstBadLine = index;
            return XERR_INVAL;
        }
    }
    return 0;
}

} // namespace ImapScript

int imapValidateScriptCommands(const std::vector<std::string>& lines, int32_t& firstBadLine)
{
    return ImapScript::areCommandsValid(lines, firstBadLine);
}
