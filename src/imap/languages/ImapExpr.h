#pragma once
// The control expression language: small infix texts in control records
// ("Door+5", "InMenu&&!Aiming", "x*2+y") parsed into a tree, then used as a
// condition over a tag set, as a number over named variables, as an anchor
// list of image names with offsets, or checked for known names.
//
// Operators, tightest first: "^", "/", "*", "-", "+", "!", "&&", "||" (equal
// ranks group to the left, so a*b/c is a*(b/c) while a/b*c is (a/b)*c);
// parentheses group. Everything between operators is a name or a number;
// blanks (the space character only) are removed first, so "A B" is the name
// "AB". A binary operator with nothing on its left takes 0 there: -5 is 0-5.
//
// Nothing here takes the engine mutex (buildAnchorList needs it held) and
// nothing throws, except the numeric evaluation of a leaf that is neither a
// variable nor a number (callers accept such texts with
// ImapExpr::checkExprNames first). Texts that form no
// tree, or one nested deeper than IMAP_EXPR_MAX_DEPTH, give null and an
// error line under "IMAP".

#include "imap/records/ImapTypes.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Deepest tree an expression may build (a chain a||b||c... is as deep as it
// has operators). Building, evaluating, checking and freeing recurse along
// the tree, so this bounds their stack use whatever a scheme file holds.
inline constexpr int IMAP_EXPR_MAX_DEPTH = 512;

// Kinds of tokens and tree nodes.
enum ImapExprKind : int {
    IMAP_EXPR_OPERATOR = 0,
    IMAP_EXPR_OPERAND = 1,
    IMAP_EXPR_OPEN = 2,
    IMAP_EXPR_CLOSE = 3,
};

struct ImapExprToken {
    std::string text;
    int rank = 0;
    int kind = IMAP_EXPR_OPERAND;
};

// What an operator node does, decided once when the tree is built.
enum class ImapExprOp : unsigned char { Operand, And, Or, Not, Add, Sub, Mul, Div, Other };

// Tag sets (ImapTagSet), key fields and anchor lists: ImapTypes.h.
using ImapExprVars = std::map<std::string, double, std::less<>>;
using ImapNameSet = std::set<std::string, std::less<>>;

// One node of a parsed expression; a node owns its children. An operator
// other than "!" has both children, "!" only a right one, an operand none.
class ImapExprTree {
public:
    std::string text;
    int rank = -1; // -1 for an operand, the operator's rank otherwise
    int kind = IMAP_EXPR_OPERAND;
    ImapExprOp op = ImapExprOp::Operand;
    std::unique_ptr<ImapExprTree> left;
    std::unique_ptr<ImapExprTree> right;

    // The tree of an expression, or null when the text forms no tree.
    static std::unique_ptr<ImapExprTree> createExprTree(std::string_view expression);
    // printExprTree, then evalExprTree.
    static bool evalWithTags(const ImapExprTree* root, const ImapTagSet& tags);
};

namespace ImapExpr {

// The tokens of a text without blanks, in text order; empty on error. An
// empty text gives one operand token with empty text.
std::vector<ImapExprToken> tokenize(std::string_view text);
// The tokens of an expression in postfix order; empty on error.
std::vector<ImapExprToken> getRPN(std::string_view expression);

// A condition over a tag set: a name is true when it is in the set; null
// and the empty text are true; "&&", "||", "!" combine; any other operator
// gives false.
bool evalExprTree(const ImapExprTree* node, const ImapTagSet& tags);
// A number: a leaf is its variable's value or its text read as a decimal
// number (a leading numeric prefix counts: "3Door" is 3); null is 0; "+",
// "-", "*", "/" as usual and any other operator is pow(left, right). A leaf
// that is neither throws std::invalid_argument (std::out_of_range for a
// number beyond double).
double evalNumberExprTree(const ImapExprTree* node, const ImapExprVars& vars);
// Every node is an operator, a known name or a number.
bool checkExprNames(const ImapExprTree* node, const ImapNameSet& known);
// Appends the image names of a coordinate expression with their offsets:
// Door+5 gives {Door, 5}, Door-2.5||Gate+1 gives {Door, -2.5}, {Gate, 1}, a
// plain 50 nothing. Every name of the list then goes into the engine's
// anchor-name set (ImapUtils::addAnchorNames), so the caller holds the
// engine mutex (runtime constructors do).
void buildAnchorList(std::string_view expression, ImapAnchorList& list);
// Writes the tree in order to the debug log.
void printExprTree(const ImapExprTree* node);

// The rank of an operator text (lower binds tighter); 0 for a text the
// table does not hold and for every text before imapInitExprRanks.
int rank(std::string_view text);
// Whether a text is one of the table's operator texts.
bool isOperatorText(std::string_view text);

} // namespace ImapExpr

// Fills the operator rank table; the engine's start-up (imapInit) calls it.
// Safe to call again and from any thread.
void imapInitExprRanks();

// For other modules: the tree of an expression (null when none), its value
// as a condition over a tag set, and freeing it (children first; null does
// nothing).
ImapExprTree* imapCreateExprTree(std::string_view expression);
bool imapEvalExprTree(const ImapExprTree* root, const ImapTagSet& tags);
void imapFreeExprTree(ImapExprTree* root);
