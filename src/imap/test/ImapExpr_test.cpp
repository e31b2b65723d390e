// The expression language: trees and groupings, conditions over tag sets,
// numeric values, name checks, anchor lists and the error lines.

#include "imap/languages/ImapExpr.h"

#include "imap/ImapState.h"

#include "testkit/XplTestLog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

// Its own namespace: the test files of a binary compile as one unit.
namespace ImapExpr_test {

namespace {

// The tree as one text: operators fully parenthesised, "!" as (! x),
// operands bare, no tree as "null".
std::string show(const ImapExprTree* node)
{
    if (!node)
        return "null";
    if (!node->left && !node->right)
        return node->text;
    if (!node->left)
        return "(" + node->text + " " + show(node->right.get()) + ")";
    return "(" + show(node->left.get()) + " " + node->text + " " + show(node->right.get()) + ")";
}

std::string tree(const std::string& expression)
{
    return show(ImapExprTree::createExprTree(expression).get());
}

class ImapExprTest : public testing::Test {
protected:
    void SetUp() override { imapInitExprRanks(); }
    XplTestLog log;
};

TEST_F(ImapExprTest, TreesAndGroupings)
{
    struct Case {
        const char* expression;
        const char* tree;
    };
    const Case cases[] = {
        { "A&&B", "(A && B)" },
        { " A && B ", "(A && B)" }, // blanks around and inside operators
        { "A B", "AB" }, // a blank inside a name joins it
        { "a||b&&c", "(a || (b && c))" }, // "&&" binds tighter
        { "a&&b||c", "((a && b) || c)" },
        { "a*b/c", "(a * (b / c))" }, // "/" binds tighter than "*"
        { "a/b*c", "((a / b) * c)" },
        { "a+b-c", "(a + (b - c))" }, // "-" binds tighter than "+"
        { "a-b+c", "((a - b) + c)" },
        { "a^b^c", "((a ^ b) ^ c)" }, // equal ranks group to the left
        { "a-b-c", "((a - b) - c)" },
        { "!a&&b", "((! a) && b)" },
        { "a&&!b", "(a && (! b))" },
        { "(a+b)*c", "((a + b) * c)" },
        { "((((a))))", "a" },
        { "f(A)", "A" }, // a name before "(" is dropped
        { "(A", "A" }, // the unmatched "(" is skipped
        { "A||", "(0 || A)" }, // a missing left side is 0
        { "-5", "(0 - 5)" },
        { "Door+5", "(Door + 5)" },
        { "x*2+y", "((x * 2) + y)" },
        { "\tA", "\tA" }, // only the space character is a blank
        { "", "" }, // one operand with empty text
        // No tree:
        { "x!y", "null" },
        { "a & b", "null" },
        { "a|b", "null" },
        { "a&", "null" },
        { "!", "null" },
        { "!!a", "null" }, // the first "!" is popped before its operand
        { "(", "null" },
        { "()", "null" },
        { "(a)(b)", "null" }, // two trees left
        { "A)", "null" }, // ")" without its "("
        { ")(", "null" },
        { "(A))", "null" },
        { ")", "null" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(tree(c.expression), c.tree) << "expression \"" << c.expression << '"';
}

TEST_F(ImapExprTest, PostfixOrderAndTokens)
{
    auto texts = [](const std::vector<ImapExprToken>& tokens) {
        std::string out;
        for (const ImapExprToken& t : tokens)
            out += t.text + " ";
        return out;
    };
    EXPECT_EQ(texts(ImapExpr::getRPN("a * b / c")), "a b c / * ");
    EXPECT_EQ(texts(ImapExpr::getRPN("(a")), "a ( "); // the "(" reaches the output
    EXPECT_EQ(ImapExpr::getRPN("(a")[1].kind, IMAP_EXPR_OPEN);

    const std::vector<ImapExprToken> tokens = ImapExpr::tokenize("(Door+5)&&!x");
    ASSERT_EQ(tokens.size(), 8u);
    const int kinds[] = { IMAP_EXPR_OPEN, IMAP_EXPR_OPERAND, IMAP_EXPR_OPERATOR, IMAP_EXPR_OPERAND,
        IMAP_EXPR_CLOSE, IMAP_EXPR_OPERATOR, IMAP_EXPR_OPERATOR, IMAP_EXPR_OPERAND };
    const int ranks[] = { 0, 0, 6, 0, 1, 8, 7, 0 };
    for (size_t i = 0; i < tokens.size(); ++i) {
        EXPECT_EQ(tokens[i].kind, kinds[i]) << i;
        EXPECT_EQ(tokens[i].rank, ranks[i]) << i;
    }
    EXPECT_EQ(ImapExpr::tokenize("").size(), 1u);
    EXPECT_EQ(ImapExpr::tokenize("").front().text, "");
    EXPECT_EQ(texts(ImapExpr::tokenize("a+")), "a + "); // nothing after a final operator
}

TEST_F(ImapExprTest, TheRankTable)
{
    const std::pair<const char*, int> ranks[] = { { "(", 0 }, { ")", 1 }, { "^", 2 }, { "/", 3 }, { "*", 4 },
        { "-", 5 }, { "+", 6 }, { "!", 7 }, { "&&", 8 }, { "||", 9 } };
    for (const auto& [text, rank] : ranks) {
        EXPECT_EQ(ImapExpr::rank(text), rank) << text;
        EXPECT_TRUE(ImapExpr::isOperatorText(text)) << text;
    }
    EXPECT_EQ(ImapExpr::rank("Door"), 0);
    EXPECT_FALSE(ImapExpr::isOperatorText("Door"));
    EXPECT_FALSE(ImapExpr::isOperatorText("&"));
}

TEST_F(ImapExprTest, ConditionsOverATagSet)
{
    const ImapTagSet tags { { "A", {} }, { "In Menu", { 10, 20 } } };
    struct Case {
        const char* expression;
        bool value;
    };
    const Case cases[] = {
        { "A", true }, { "a", false }, // names are case-sensitive
        { "B", false }, { "A||B", true }, { "A&&B", false }, { "!B", true }, { "!A", false },
        { "A&&!B", true }, { "!(A||B)", false }, { "A+B", false }, // not a condition operator
        { "", true }, { "In Menu", false }, // blanks are removed: the name is InMenu
        { "x!y", true }, // no tree counts as true
        { "A)", true }, { "A||0", true }, { "B||0", false }, // "0" is a name like any other
    };
    for (const Case& c : cases) {
        const std::unique_ptr<ImapExprTree> root = ImapExprTree::createExprTree(c.expression);
        EXPECT_EQ(ImapExprTree::evalWithTags(root.get(), tags), c.value) << '"' << c.expression << '"';
    }
}

TEST_F(ImapExprTest, AnOperatorWithoutItsLeftSideIsFalseAndLogged)
{
    ImapExprTree node;
    node.text = "+";
    node.rank = 6;
    node.kind = IMAP_EXPR_OPERATOR;
    node.op = ImapExprOp::Add;
    node.right = std::make_unique<ImapExprTree>();
    node.right->text = "A";
    EXPECT_FALSE(ImapExpr::evalExprTree(&node, ImapTagSet { { "A", {} } }));
    EXPECT_EQ(log.texts(XLOG_MOD_IMAP), std::vector<std::string> { "unexpected operator +\n" });
}

TEST_F(ImapExprTest, NumericValues)
{
    const ImapExprVars vars { { "x", 3 }, { "y", 1 } };
    struct Case {
        const char* expression;
        double value;
    };
    const Case cases[] = {
        { "-5", -5 }, { "2*3/4", 1.5 }, // 2*(3/4)
        { "8/4*2", 4 }, { "2^3^2", 64 }, // (2^3)^2
        { "7-2+1", 6 }, { "1+2-3", 0 }, // 1+(2-3)
        { "x*2+y", 7 }, { "(x+y)*2", 8 }, { "3Door", 3 }, // a leading numeric prefix
        { "2.5e1", 25 }, { "x&&y", 3 }, // any other operator is pow
        { "y||x", 1 }, // pow(1, 3)
        { "x||", 0 }, // 0||x: pow(0, 3)
        { "(", 0 }, // no tree
    };
    for (const Case& c : cases) {
        const std::unique_ptr<ImapExprTree> root = ImapExprTree::createExprTree(c.expression);
        EXPECT_DOUBLE_EQ(ImapExpr::evalNumberExprTree(root.get(), vars), c.value) << c.expression;
    }
    const auto division = ImapExprTree::createExprTree("1/0");
    EXPECT_TRUE(std::isinf(ImapExpr::evalNumberExprTree(division.get(), vars)));
}

TEST_F(ImapExprTest, ALeafThatIsNoNumberIsTheCallersError)
{
    const auto name = ImapExprTree::createExprTree("Door+1");
    EXPECT_THROW(ImapExpr::evalNumberExprTree(name.get(), {}), std::invalid_argument);
    const auto huge = ImapExprTree::createExprTree("1e999");
    EXPECT_THROW(ImapExpr::evalNumberExprTree(huge.get(), {}), std::out_of_range);
}

TEST_F(ImapExprTest, NameChecks)
{
    const ImapNameSet known { "x", "y" };
    struct Case {
        const char* expression;
        bool valid;
    };
    const Case cases[] = {
        { "x+y", true },
        { "x*2-y/3", true },
        { "x+z", false },
        { "3Door", true }, // converts as a number
        { "1e999", false }, // a range error
        { "!x", true },
        { "", false }, // the empty name is neither
        { "(x", true },
    };
    for (const Case& c : cases) {
        const auto root = ImapExprTree::createExprTree(c.expression);
        ASSERT_TRUE(root) << c.expression;
        EXPECT_EQ(ImapExpr::checkExprNames(root.get(), known), c.valid) << '"' << c.expression << '"';
    }
    EXPECT_TRUE(ImapExpr::checkExprNames(nullptr, known));
}

TEST_F(ImapExprTest, AnchorLists)
{
    struct Case {
        const char* expression;
        ImapAnchorList anchors;
    };
    const Case cases[] = {
        { "Door+5", { { "Door", 5 } } },
        { "Door-2.5||Gate+1", { { "Door", -2.5 }, { "Gate", 1 } } },
        { "50", {} },
        { "Door", { { "Door", 0 } } },
        { "Door+5+3", { { "Door", 3 } } },
        { "5+Door", { { "Door", 0 } } }, // a number before any name is dropped
        { "Door*2", { { "Door", 0 } } }, // only "+" and "-" give an offset
        { "Door&&Gate", { { "Door", 0 }, { "Gate", 0 } } },
        { "!Door", { { "Door", 0 } } },
        { "", {} },
        { "x!y", {} },
    };
    for (const Case& c : cases) {
        ImapAnchorList list;
        ImapExpr::buildAnchorList(c.expression, list);
        EXPECT_EQ(list, c.anchors) << c.expression;
    }
    ImapLock lock(gImap->mutex);
    gImap->anchorNames.clear();
    ImapAnchorList list { { "Old", 1 } };
    ImapExpr::buildAnchorList("Gate+2", list);
    EXPECT_EQ(list, (ImapAnchorList { { "Old", 1 }, { "Gate", 2 } })); // appended to
    // The engine learns every name of the list, for imapHasTag.
    EXPECT_EQ(gImap->anchorNames, (std::set<std::string> { "Gate", "Old" }));
}

TEST_F(ImapExprTest, ErrorLines)
{
    struct Case {
        const char* expression;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        { "a & b", { "Expected token &, got b\n", "Could not tokenize the string: Returning\n" } },
        { "a|", { "Expected token |, got \n", "Could not tokenize the string: Returning\n" } },
        { "x!y", { "Unexpected operand for '!' -> x \n", "Could not tokenize the string: Returning\n" } },
        { "(a)(b)", { "ImapExprTree::createExprTree: Elements still left in the stack!\n" } },
        { "a)", { "Unmatched ')' in expression a)\n" } },
    };
    for (const Case& c : cases) {
        log.clear();
        EXPECT_FALSE(ImapExprTree::createExprTree(c.expression));
        std::vector<std::string> errors;
        for (const XplLogLine& l : log.lines())
            if (l.level == XLOG_LEVEL_E)
                errors.push_back(l.text);
        EXPECT_EQ(errors, c.lines) << c.expression;
    }
}

TEST_F(ImapExprTest, DebugLinesShowThePostfixOrderAndTheTree)
{
    const auto root = ImapExprTree::createExprTree("A&&!B");
    ImapExprTree::evalWithTags(root.get(), {});
    const std::vector<std::string> lines = log.texts(XLOG_MOD_IMAP);
    const std::vector<std::string> expected = {
        "stack top !",
        "stack top &&",
        "Reverse polish notation for string A&&!B\n",
        "A\tB\t!\t&&\t",
        "\n",
        "A \t&& \t! \tB \t",
    };
    EXPECT_EQ(lines, expected);
    log.clear();
    ImapExprTree::createExprTree("(");
    EXPECT_TRUE(log.contains("IMAP D: unexpected stack state empty... returning null"));
}

TEST_F(ImapExprTest, NestingIsBounded)
{
    // A chain of n "||" is n + 1 levels deep.
    auto chain = [](int operators, const std::string& op) {
        std::string text = "a";
        for (int i = 0; i < operators; ++i)
            text += op + "a";
        return text;
    };
    EXPECT_TRUE(ImapExprTree::createExprTree(chain(IMAP_EXPR_MAX_DEPTH - 1, "||")));
    log.clear();
    EXPECT_FALSE(ImapExprTree::createExprTree(chain(IMAP_EXPR_MAX_DEPTH, "||")));
    EXPECT_TRUE(log.contains("nested deeper than 512 levels"));

    // Right-deep through parentheses.
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += "a^(";
    deep += "a";
    deep += std::string(5000, ')');
    EXPECT_FALSE(ImapExprTree::createExprTree(deep));
    // Parentheses alone add no depth.
    EXPECT_EQ(tree(std::string(5000, '(') + "a" + std::string(5000, ')')), "a");

    // The deepest tree allowed evaluates, checks and frees.
    ImapExprTree* root = imapCreateExprTree(chain(IMAP_EXPR_MAX_DEPTH - 1, "-"));
    ASSERT_TRUE(root);
    EXPECT_TRUE(imapEvalExprTree(root, {}) == false);
    ImapAnchorList list;
    ImapExpr::buildAnchorList(chain(IMAP_EXPR_MAX_DEPTH - 1, "+"), list);
    EXPECT_EQ(list.size(), size_t(IMAP_EXPR_MAX_DEPTH));
    imapFreeExprTree(root);
    imapFreeExprTree(nullptr);
}

} // namespace

} // namespace ImapExpr_test
