#pragma once
// The script language of Script controls: one command a line, a keyword and
// its arguments ("keydown A", "tap 50 50 200", "wait onkeypressed",
// "loop 3" ... "loopend", "onrelease"). A line is cut into tokens
// (splitCmdLine), its keyword looked up (findKeyword), its arguments read
// into one ImapScriptCmd (addToCmdList); loading a whole script
// (loadImapCommands) then pairs the loops (fixUpCmds). The scheme editor checks
// a script before it saves it (imapValidateScriptCommands). ImapRtScript
// (ImapRtScript.h) runs the commands.
//
// Scripts come from users and the cloud: nothing here trusts a line. Numbers
// are read as the C library's strtol and strtod read them (a number followed
// by other characters counts, "100ms" is 100), a bad line fails with a log
// line under "IMAP", and nothing in a parsed command can point outside its
// command list. Nothing here takes the engine mutex.

#include "imap/languages/ImapExpr.h"
#include "imap/records/ImapTypes.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Keyword identifiers.
enum ImapScriptId : int32_t {
    IMAP_SCRIPT_COMMENT = 0,
    IMAP_SCRIPT_KEYDOWN = 1,
    IMAP_SCRIPT_KEYDOWN2 = 2,
    IMAP_SCRIPT_KEYUP = 3,
    IMAP_SCRIPT_KEYUP2 = 4,
    IMAP_SCRIPT_MOUSEDOWN = 5,
    IMAP_SCRIPT_MOUSEUP = 6,
    IMAP_SCRIPT_MOUSEMOVE = 7,
    IMAP_SCRIPT_MOUSEWHEEL = 8,
    IMAP_SCRIPT_TOUCH = 9,
    IMAP_SCRIPT_TEXT = 10,
    IMAP_SCRIPT_WAIT = 11,
    IMAP_SCRIPT_TAP = 12,
    IMAP_SCRIPT_SWIPE = 13,
    IMAP_SCRIPT_LOOP = 14,
    IMAP_SCRIPT_LOOPEND = 15,
    IMAP_SCRIPT_ONRELEASE = 16,
    IMAP_SCRIPT_ENTERSHOOT = 17,
    IMAP_SCRIPT_EXITSHOOT = 18,
    IMAP_SCRIPT_TOGGLESHOOT = 19,
    IMAP_SCRIPT_ONMOUSEMOVE = 20,
    IMAP_SCRIPT_DTOUCH = 21,
    IMAP_SCRIPT_ABORT = 22,
};

// How an argument is written and where it goes (its position 0 or 1 picks
// the field of that position in the command).
enum ImapScriptArgKind : int32_t {
    IMAP_SCRIPT_ARG_NONE = 0,
    IMAP_SCRIPT_ARG_INT = 1, // one decimal integer -> intArgs
    IMAP_SCRIPT_ARG_KEY = 2, // one key name -> intArgs (internal key code; unknown names are "Undefined")
    IMAP_SCRIPT_ARG_STRING = 3, // one token -> strArgs ("wait": a number goes to intArgs)
    IMAP_SCRIPT_ARG_POINT = 4, // x y -> points
    IMAP_SCRIPT_ARG_POINT_LIST = 5, // x y pairs while two tokens remain -> pointLists
    IMAP_SCRIPT_ARG_OPT_INT = 7, // an integer when exactly one token is left
    IMAP_SCRIPT_ARG_OPT_POINT_LIST = 8, // as 5; absent when nothing is left
    IMAP_SCRIPT_ARG_EXPR_PAIRS = 9, // x and y expressions over x, y -> exprLists
    IMAP_SCRIPT_ARG_OPT_STRING = 10, // one token, lower-cased; absent when nothing is left
};

struct ImapScriptKeyword {
    int32_t id = 0;
    int32_t argCount = 0;
    std::array<int32_t, 2> argKinds {};
};

// One "dtouch" point: its x and y expressions (null for a text that forms
// no tree, which counts as 0).
struct ImapScriptExprPair {
    std::unique_ptr<ImapExprTree> x;
    std::unique_ptr<ImapExprTree> y;
};

// One parsed command. A fresh record is all zeros and empty lists.
struct ImapScriptCmd {
    int32_t id = 0;
    int32_t argCount = 0; // the keyword's, less one for each optional argument left out
    std::array<int32_t, 2> argKinds {};
    std::array<int32_t, 2> intArgs {}; // key code, count, ms or wheel notches
    std::array<std::string, 2> strArgs; // "text", a non-numeric "wait", the target of "abort"
    std::array<ImapPos, 2> points {}; // "mousedown", "mousemove", "mousewheel"
    std::array<std::vector<ImapPos>, 2> pointLists; // "tap", "swipe", "touch"
    std::array<std::vector<ImapScriptExprPair>, 2> exprLists; // "dtouch"
    // On a "loopend": index of the first command after its "loop"; 0 while unpaired.
    int32_t loopTarget = 0;
    // On a "loop": passes still to run (set when the loop runs).
    int32_t loopCounter = 0;
};

// The commands of one script and its section markers (-1 when absent; the
// last marker of a kind counts).
struct ImapScriptProgram {
    std::vector<ImapScriptCmd> commands;
    int32_t onMouseMoveIndex = -1;
    int32_t onReleaseIndex = -1;
};

// A "tap" written without its hold time holds this long.
inline constexpr int32_t IMAP_SCRIPT_TAP_DEFAULT_MS = 50;

namespace ImapScript {

// The keyword of a lower-cased first token; null for none. The table is
// made once, on first use, and never changes.
const ImapScriptKeyword* findKeyword(std::string_view lowered);

// The tokens of one line: the double-quoted text is taken from the whole
// line (up to the next double quote, or the end of the line); a "#" outside
// the quotes cuts the line; the rest is split at blanks and tabs, each token
// trimmed of white space, empty ones dropped. When there is a token and the
// quoted text is not empty, the result is the first token and that text.
std::vector<std::string> splitCmdLine(std::string_view line);

// Reads the arguments of one line (tokens[0] is its keyword, already looked
// up) into program.commands[index], which the caller has appended fresh.
// 0, or -1 with a log line. On success a section marker is noted.
int addToCmdList(ImapScriptProgram& program, int32_t index, const std::vector<std::string>& tokens,
    const ImapScriptKeyword& keyword);

// Pairs each "loopend" with the nearest open "loop" (its loopTarget) and
// gives a "tap" without its hold time IMAP_SCRIPT_TAP_DEFAULT_MS. A
// "loopend" with no open "loop" stops the pass there (it and every later
// command stay as they are); an open "loop" left at the end is reported.
void fixUpCmds(ImapScriptProgram& program);

// Parses every line into a fresh program and pairs its loops. A line without
// tokens is skipped; a line that fails stops loading: the commands before it
// stay (paired), the failing one is dropped.
void loadImapCommands(ImapScriptProgram& program, const std::vector<std::string>& lines);

// 0 when every line parses; 22 when one does not, with its index (counting
// every line, empty ones included) in firstBadLine, which is otherwise left
// as it is. Loops are not paired, so unpaired loops pass.
int areCommandsValid(const std::vector<std::string>& lines, int32_t& firstBadLine);

} // namespace ImapScript

// The scheme editor's check of a Script control's lines before it saves
// them: ImapScript::areCommandsValid.
int imapValidateScriptCommands(const std::vector<std::string>& lines, int32_t& firstBadLine);
