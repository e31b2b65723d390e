// The script language: tokens, keywords and their arguments, loop pairing,
// loading and the editor's validation, with the exact log lines of failures.

#include "imap/languages/ImapScript.h"

#include "imap/languages/ImapExpr.h"
#include "testkit/XplTestLog.h"
#include "ui/keys/UiKeyCodes.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace ImapScript_test {

namespace {

using Lines = std::vector<std::string>;

// Takes script lines from raw text to checked commands, first one step at a time and then as whole
// scripts. A line is split into tokens, its first word is looked up as a keyword, and the
// keyword's arguments are read into a command. Loading repeats this over a script and then pairs
// loops and fills in tap times, while validation only looks for the first bad line. The tests
// share one program and one log capture. Reading the log through logged() also empties it, so each
// expectation sees just the lines written since the call before.
class ImapScriptTest : public testing::Test {
protected:
    // gtest builds a new fixture for each test, so this call comes before anything is parsed, the
    // dtouch expressions included.
    ImapScriptTest() { imapInitExprRanks(); }

    // One line parsed as loading parses it: its result and the command.
    int parse(const std::string& line, ImapScriptCmd& out)
    {
        const Lines tokens = ImapScript::splitCmdLine(line);
        EXPECT_FALSE(tokens.empty()) << line;
        // EXPECT_FALSE records a failure but carries on, so this return keeps front() from running
        // on an empty vector. The value -2 stays apart from the 0 and -1 that the tests expect of
        // addToCmdList.
        if (tokens.empty())
            return -2;
        std::string word = tokens.front();
        // Only this copy is lower-cased, because findKeyword matches lower-case words alone;
        // tokens keeps its case, which quoted text needs. The cast to unsigned char matters
        // because tolower is undefined for negative char values other than EOF.
        for (char& c : word)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const ImapScriptKeyword* keyword = ImapScript::findKeyword(word);
        EXPECT_NE(keyword, nullptr) << line;
        if (!keyword)
            return -2;
        // Emptying the list and adding one blank command removes what an earlier parse left and
        // makes sure element 0 exists to be moved out below.
        program.commands.clear();
        program.commands.emplace_back();
        const int result = ImapScript::addToCmdList(program, 0, tokens, *keyword);
        // The command is handed over on failure too, so after a -1 it may be half filled; the
        // failure cases look only at the result and the log.
        out = std::move(program.commands[0]);
        return result;
    }
    // The "IMAP" lines logged so far above debug level, as "L: text", and
    // forgotten.
    Lines logged()
    {
        Lines out;
        // The prefix "IMAP " is five characters long, so "IMAP E: Invalid Keyword" comes out as
        // "E: Invalid Keyword". Debug and verbose lines are skipped here but still forgotten by
        // the clear.
        for (const std::string& line : XplTestLog::formatted())
            if (line.starts_with("IMAP ") && !line.starts_with("IMAP D") && !line.starts_with("IMAP V"))
                out.push_back(line.substr(5));
        XplTestLog::clear();
        return out;
    }

    XplTestLog log;
    // Several scripts are loaded into this one object in turn. Expected sizes such as 3, 3 and
    // then 1 hold because each load starts the command list afresh.
    ImapScriptProgram program;
};

TEST_F(ImapScriptTest, SplitCmdLineQuotesCommentsAndBlanks)
{
    struct Case {
        const char* line;
        Lines tokens;
    };
    // A non-empty quoted text replaces every token after the first, and only the first quoted text
    // counts. That is why "and more" disappears, and why a line that opens with a quote keeps the
    // raw first word and then gains the whole text as its second token.
    const Case cases[] = {
        { "KeyDown A", { "KeyDown", "A" } },
        { "  tap\t10  10 \r", { "tap", "10", "10" } },
        { "keydown A # press", { "keydown", "A" } },
        { "   # a whole comment", {} },
        { "", {} },
        { " \t\r", {} },
        { R"(text "a # b")", { "text", "a # b" } },
        { R"(text # "x")", { "text", "x" } }, // the quoted text is taken before the cut
        { R"(text "Hello World" and more)", { "text", "Hello World" } },
        { R"(text "open # to the end)", { "text", "open # to the end" } },
        { R"(text "" y)", { "text", R"("")", "y" } }, // empty quotes: the tokens stay
        { R"("quoted alone")", { R"("quoted)", "quoted alone" } },
        { R"(# "x")", {} },
        { "text hello world", { "text", "hello", "world" } },
        { R"(text "a" # "b")", { "text", "a" } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ImapScript::splitCmdLine(c.line), c.tokens) << c.line;
}

TEST_F(ImapScriptTest, KeywordsAreCaseInsensitiveAndTheTableIsComplete)
{
    // The ids are spelled out as numbers rather than constants, so renumbering a keyword fails
    // here.
    const std::pair<const char*, int32_t> keywords[] = { { "keydown", 1 }, { "keydown2", 2 }, { "keyup", 3 },
        { "keyup2", 4 }, { "mousedown", 5 }, { "mouseup", 6 }, { "mousemove", 7 }, { "mousewheel", 8 },
        { "touch", 9 }, { "text", 10 }, { "wait", 11 }, { "tap", 12 }, { "swipe", 13 }, { "loop", 14 },
        { "loopend", 15 }, { "onrelease", 16 }, { "entershoot", 17 }, { "exitshoot", 18 },
        { "toggleshoot", 19 }, { "onmousemove", 20 }, { "dtouch", 21 }, { "abort", 22 } };
    for (const auto& [word, id] : keywords) {
        const ImapScriptKeyword* k = ImapScript::findKeyword(word);
        // This has to be an ASSERT, since the next line dereferences the pointer.
        ASSERT_NE(k, nullptr) << word;
        EXPECT_EQ(k->id, id) << word;
    }
    EXPECT_EQ(ImapScript::findKeyword("KeyDown"), nullptr); // callers lower-case first
    EXPECT_EQ(ImapScript::findKeyword("bogus"), nullptr);
    ImapScriptCmd cmd;
    EXPECT_EQ(parse("KEYDOWN a", cmd), 0);
    EXPECT_EQ(cmd.id, IMAP_SCRIPT_KEYDOWN);
    // The script says "a" and the expected code is that of "A", so the case of this key name makes
    // no difference either.
    EXPECT_EQ(cmd.intArgs[0], uiKeyNameToCode("A"));
}

TEST_F(ImapScriptTest, ArgumentsOfEachKind)
{
    struct Case {
        const char* line;
        int32_t argCount;
        // The slot follows the argument's position, not its type: wait has its time in slot 0,
        // while tap and swipe have theirs in slot 1 because the point list is argument 0.
        std::array<int32_t, 2> intArgs;
        std::array<std::string, 2> strArgs;
        std::vector<ImapPos> points; // points[0] for one-point commands, else pointLists[0]
    };
    // argCount counts arguments, not tokens. Tap and swipe take coordinates in pairs and an odd
    // last token as the time, so "tap 10 10 90 90 200" has five tokens but two arguments, and "tap
    // 10 10 90" is one point held for 90.
    const Case cases[] = {
        { "keydown A", 1, { uiKeyNameToCode("A"), 0 }, {}, {} },
        { "keyup2 NoSuchKey", 1, { 1, 0 }, {}, {} }, // unknown names are "Undefined" and accepted
        { "wait 250", 1, { 250, 0 }, { "", "" }, {} },
        { "wait 100ms", 1, { 100, 0 }, {}, {} }, // strtol: trailing characters ignored
        { "wait -5", 1, { -5, 0 }, {}, {} },
        { "wait Frame", 1, { 0, 0 }, { "frame", "" }, {} },
        { "wait OnKeyPressed", 1, { 0, 0 }, { "onkeypressed", "" }, {} },
        { "wait onmousemove", 1, { 0, 0 }, { "onmousemove", "" }, {} },
        { "tap 50 50", 1, { 0, 0 }, {}, { { 50, 50 } } }, // the default hold comes with fixUpCmds
        { "tap 10 10 90 90 200", 2, { 0, 200 }, {}, { { 10, 10 }, { 90, 90 } } },
        { "tap 10 10 90", 2, { 0, 90 }, {}, { { 10, 10 } } },
        { "tap 1e1 .5 2.5x 7", 1, { 0, 0 }, {}, { { 10, 0.5 }, { 2.5, 7 } } }, // strtod forms
        { "swipe 10 10 50 50 90 90 600", 2, { 0, 600 }, {}, { { 10, 10 }, { 50, 50 }, { 90, 90 } } },
        { "swipe 5 5 600", 2, { 0, 600 }, {}, { { 5, 5 } } }, // accepted; the runtime ends it at once
        { "swipe 600", 2, { 0, 600 }, {}, {} },
        { "loop 3", 1, { 3, 0 }, {}, {} },
        { "loop 3 4", 0, { 0, 0 }, {}, {} }, // two tokens left: no count, unbounded
        { "loop", 0, { 0, 0 }, {}, {} },
        { "touch", 0, { 0, 0 }, {}, {} },
        { "touch 10", 1, { 0, 0 }, {}, {} }, // a token left but no pair: an empty list
        { "touch 10 20 30 40", 1, { 0, 0 }, {}, { { 10, 20 }, { 30, 40 } } },
        { "abort", 0, { 0, 0 }, { "", "" }, {} },
        { "abort Foo", 1, { 0, 0 }, { "foo", "" }, {} },
        { "text hello world", 1, { 0, 0 }, { "hello", "" }, {} },
        { R"(text "Hello World")", 1, { 0, 0 }, { "Hello World", "" }, {} },
        { "mousedown 50 60", 1, { 0, 0 }, {}, { { 50, 60 } } },
        { "mousewheel 50 50 -2", 2, { 0, -2 }, {}, { { 50, 50 } } },
        { "mouseup extra tokens", 0, { 0, 0 }, {}, {} },
        { "onrelease", 0, { 0, 0 }, {}, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ImapScriptCmd cmd;
        ASSERT_EQ(parse(c.line, cmd), 0);
        EXPECT_EQ(cmd.argCount, c.argCount);
        EXPECT_EQ(cmd.intArgs, c.intArgs);
        EXPECT_EQ(cmd.strArgs, c.strArgs);
        // The kind of the first argument tells where the points were stored. Commands without
        // points go through the list branch, which also checks that their list stayed empty.
        const bool onePoint = cmd.argKinds[0] == IMAP_SCRIPT_ARG_POINT;
        if (onePoint)
            EXPECT_EQ(std::vector<ImapPos> { cmd.points[0] }, c.points);
        else
            EXPECT_EQ(cmd.pointLists[0], c.points);
    }
    EXPECT_TRUE(logged().empty());
}

TEST_F(ImapScriptTest, BadArgumentsFailWithTheirMessage)
{
    struct Case {
        const char* line;
        Lines log;
    };
    // The number in brackets counts the tokens after the keyword. A swipe with four has no odd
    // token left for its time and is refused. The integer cases lie one step outside the 32-bit
    // range, and 1e999 is beyond a double. The keyword and the expression are logged in lower
    // case, and the newline belongs to the expected text.
    const Case cases[] = {
        { "swipe 10 10 90 90", { "I: Invalid number of args (4) for Keyword swipe\n" } },
        { "mousedown 50", { "I: Invalid number of args (1) for Keyword mousedown\n" } },
        { "MouseWheel 50 50", { "I: Invalid number of args (2) for Keyword mousewheel\n" } },
        { "wait", { "I: Invalid number of args (0) for Keyword wait\n" } },
        { "text", { "I: Invalid number of args (0) for Keyword text\n" } },
        { "keydown", { "E: Invalid argument" } },
        { "wait soon", { "E: Wait has invalid argument" } },
        { "wait 99999999999", { "E: Wait has invalid argument" } }, // out of range: read as a word
        { "loop x", { "E: Caught exception in the loop with err invalid stoi argument" } },
        { "loop 2147483648", { "E: Caught exception in the loop with err stoi argument out of range" } },
        { "swipe 10 10 90 90 -2147483649",
            { "E: Caught exception in the loop with err stoi argument out of range" } },
        { "tap 10 ten", { "E: Caught exception in the loop with err invalid stod argument" } },
        { "mousemove 1e999 5", { "E: Caught exception in the loop with err stod argument out of range" } },
        { "dtouch z 1", { "I: Invalid Expression z" } },
        { "dtouch x y 1 Door", { "I: Invalid Expression door" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ImapScriptCmd cmd;
        EXPECT_EQ(parse(c.line, cmd), -1);
        EXPECT_EQ(logged(), c.log);
    }
}

TEST_F(ImapScriptTest, DtouchExpressionsAreLowerCasedOverXAndY)
{
    ImapScriptCmd cmd;
    ASSERT_EQ(parse("dtouch X+5 y 50 Y*2 ignored", cmd), 0);
    // Five tokens make two pairs, and the odd last one is dropped. The size is asserted because
    // the lines below index both pairs.
    ASSERT_EQ(cmd.exprLists[0].size(), 2u);
    // With x = 10 and y = 20 the pairs give 10 + 5 = 15 and 20, then 50 and 20 * 2 = 40.
    const ImapExprVars vars { { "x", 10 }, { "y", 20 } };
    EXPECT_DOUBLE_EQ(ImapExpr::evalNumberExprTree(cmd.exprLists[0][0].x.get(), vars), 15);
    EXPECT_DOUBLE_EQ(ImapExpr::evalNumberExprTree(cmd.exprLists[0][0].y.get(), vars), 20);
    EXPECT_DOUBLE_EQ(ImapExpr::evalNumberExprTree(cmd.exprLists[0][1].x.get(), vars), 50);
    EXPECT_DOUBLE_EQ(ImapExpr::evalNumberExprTree(cmd.exprLists[0][1].y.get(), vars), 40);
    // A text that forms no tree passes and counts as 0.
    ASSERT_EQ(parse("dtouch x) 5", cmd), 0);
    ASSERT_EQ(cmd.exprLists[0].size(), 1u);
    EXPECT_EQ(cmd.exprLists[0][0].x, nullptr);
    EXPECT_DOUBLE_EQ(ImapExpr::evalNumberExprTree(cmd.exprLists[0][0].x.get(), vars), 0);
}

TEST_F(ImapScriptTest, LoadingPairsLoopsGivesTapsTheirDefaultAndNotesMarkers)
{
    ImapScript::loadImapCommands(program,
        { "loop 2", "  ", "loop", "tap 1 1", "loopend", "tap 2 2 300", "loopend", "onrelease", "onmousemove",
            "# note", "onrelease" });
    // The indexes run loop 0, loop 1, tap 2, loopend 3, tap 4, loopend 5, onrelease 6, onmousemove
    // 7, onrelease 8.
    ASSERT_EQ(program.commands.size(), 9u); // blank and comment lines take no index
    // A loopend's target is the command after its loop, here 1 + 1 = 2, so jumping back does not
    // run the loop command again.
    EXPECT_EQ(program.commands[3].loopTarget, 2); // the inner loop
    EXPECT_EQ(program.commands[5].loopTarget, 1); // the outer one
    EXPECT_EQ(program.commands[2].intArgs[1], IMAP_SCRIPT_TAP_DEFAULT_MS);
    EXPECT_EQ(program.commands[4].intArgs[1], 300);
    EXPECT_EQ(program.onReleaseIndex, 8); // the last marker counts
    EXPECT_EQ(program.onMouseMoveIndex, 7);
    // The comment line is reported as empty just like the blank one, hence two warnings.
    EXPECT_EQ(logged(),
        (Lines { "W: Empty line found in script, ignoring..", "W: Empty line found in script, ignoring.." }));
}

TEST_F(ImapScriptTest, UnpairedLoopsAreReported)
{
    ImapScript::loadImapCommands(program, { "loop", "keydown a", "loop 2", "loop 3" });
    EXPECT_EQ(program.commands.size(), 4u);
    // Open loops are reported from the innermost outwards, the last one opened first.
    EXPECT_EQ(logged(),
        (Lines { "E: No loopEnd, failed at index 3", "E: No loopEnd, failed at index 2",
            "E: No loopEnd, failed at index 0" }));

    // A stray loopend stops the pass: later loops stay unpaired, later taps
    // keep no default, and nothing more is reported.
    ImapScript::loadImapCommands(program, { "loopend", "loop", "tap 1 1", "loopend" });
    EXPECT_EQ(logged(), Lines { "E: No loop begin for the loopEnd, failed at index 0" });
    // Zero means unpaired: a paired loopend points one past its loop and so holds at least 1. The
    // loopend at index 3 would otherwise have held 2.
    EXPECT_EQ(program.commands[0].loopTarget, 0);
    EXPECT_EQ(program.commands[3].loopTarget, 0);
    EXPECT_EQ(program.commands[2].intArgs[1], 0);
}

TEST_F(ImapScriptTest, LoadingStopsAtABadLineKeepingTheCommandsBefore)
{
    struct Case {
        Lines script;
        size_t commands;
        Lines log;
    };
    // An unknown keyword logs one line, while a known one with bad arguments logs its own message
    // and then the general failure. The missing loopEnd comes last because pairing runs once
    // reading has stopped.
    const Case cases[] = {
        { { "loop", "tap 5 5", "loopend", "bogus", "keydown a" }, 3, { "E: Invalid Keyword" } },
        // The failing line's half-read command is dropped and the loops before it paired.
        { { "loop", "tap 5 5", "loopend", "wait soon", "keydown a" }, 3,
            { "E: Wait has invalid argument", "E: Failed adding cmd to script" } },
        { { "loop 2", "swipe 1 1 2 2" }, 1,
            { "I: Invalid number of args (4) for Keyword swipe\n", "E: Failed adding cmd to script",
                "E: No loopEnd, failed at index 0" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.script));
        ImapScript::loadImapCommands(program, c.script);
        EXPECT_EQ(program.commands.size(), c.commands);
        EXPECT_EQ(logged(), c.log);
    }
    // The last case left just its "loop 2" in the program.
    EXPECT_EQ(program.commands[0].id, IMAP_SCRIPT_LOOP);
    // Loaded again to show that a bad last line does not keep the earlier commands from being
    // finished: the loopend gets its target and the tap its default time.
    ImapScript::loadImapCommands(program, { "loop", "tap 5 5", "loopend", "wait soon" });
    EXPECT_EQ(program.commands[2].loopTarget, 1);
    EXPECT_EQ(program.commands[1].intArgs[1], IMAP_SCRIPT_TAP_DEFAULT_MS);
}

TEST_F(ImapScriptTest, ValidationReportsTheFirstBadLine)
{
    struct Case {
        Lines script;
        int result;
        // Lines are counted from 0 with blank and comment lines included, unlike command indexes,
        // so "bogus" after an empty line is 2 and not 1.
        int32_t firstBadLine; // 99: left unchanged
    };
    const Case cases[] = {
        { { "keydown a", "", "bogus" }, 22, 2 },
        { { "keydown a", "loopend" }, 0, 99 }, // loops are not paired
        { { "loop", "wait 20" }, 0, 99 },
        { {}, 0, 99 },
        { { "# only a comment", "tap 1 1 2 2 3", "wait later", "bogus" }, 22, 2 },
        { { "keydown" }, 22, 0 },
        { { "dtouch x y", "dtouch q 1" }, 22, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.script));
        // 99 is past the end of every script here, so finding it afterwards proves that nothing
        // was written.
        int32_t firstBadLine = 99;
        EXPECT_EQ(imapValidateScriptCommands(c.script, firstBadLine), c.result);
        EXPECT_EQ(firstBadLine, c.firstBadLine);
    }
    // Throws away what the cases above logged, so that the exact comparison below sees one
    // validation only.
    logged();
    int32_t bad = -1;
    ASSERT_EQ(imapValidateScriptCommands({ "keydown a", "", "bogus" }, bad), 22);
    EXPECT_EQ(logged(), (Lines { "W: Empty line found in script, ignoring..", "E: Invalid Keyword" }));
}

} // namespace

} // namespace ImapScript_test
