/*
 * Turns an infix expression into a binary tree and walks that tree for its different uses. Text
 * passes through tokenize, which cuts it at delimiters, then getRPN, which reorders the tokens by
 * rank, then createExprTree, which folds the postfix list into nodes. The evaluators, the name
 * check, the anchor walk and the printer only read the finished tree. The one piece of changing
 * shared state is the flag behind the rank table: until imapInitExprRanks sets it, every operator
 * has rank 0, so grouping is plain left to right and checkExprNames recognises no operator.
 */
#include "imap/languages/ImapExpr.h"

#include "imap/ImapUtils.h"
#include "xpl/Xlog.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <stdexcept>
#include <utility>

namespace {

// The operator rank table: lower binds tighter. "*" and "/" (and "+" and
// "-") have different ranks on purpose: the groupings of existing schemes
// follow from it.
struct RankEntry {
    std::string_view text;
    int rank;
};
// The parentheses are listed so that isOperatorText knows them; getRPN tells them apart by token
// kind and never compares their ranks. "!" is looser than arithmetic, so !x+1 groups as !(x+1).
constexpr RankEntry kRanks[] = {
    { "(", 0 },
    { ")", 1 },
    { "^", 2 },
    { "/", 3 },
    { "*", 4 },
    { "-", 5 },
    { "+", 6 },
    { "!", 7 },
    { "&&", 8 },
    { "||", 9 },
};

// Written once by imapInitExprRanks, read by every parse on any thread.
std::atomic<bool> gRanksFilled = false;

// Each of these ends a name or number wherever it stands, even inside an exponent: "1e-5" becomes
// "1e", "-", "5", which evaluates as 1-5 = -4.
constexpr std::string_view kDelimiters = "&!|()+-*/^";

bool debugEnabled() { return xlogGetFuncs().isEnabled(XLOG_MOD_IMAP, XLOG_LEVEL_D) != 0; }

// The C library's string-to-double conversion under the "C" locale (the Qt
// application may switch the process's numeric locale to the user's):
// leading white space skipped, a leading numeric prefix converted.
// converted: characters taken; rangeError: the value overflowed or
// underflowed.
double toDouble(const std::string& text, size_t& converted, bool& rangeError)
{
    // Created once on first use and kept for the life of the process. If creation fails the null
    // handle selects plain strtod below, which follows the current locale.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t {});
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so a stale ERANGE would
    // otherwise be taken for this conversion's.
    errno = 0;
    const double value = cLocale ? strtod_l(begin, &end, cLocale) : std::strtod(begin, &end);
    rangeError = errno == ERANGE;
    converted = static_cast<size_t>(end - begin);
    return value;
}

// The text as a number, as std::stod accepts it.
bool readNumber(const std::string& text, double& value)
{
    size_t converted = 0;
    bool rangeError = false;
    value = toDouble(text, converted, rangeError);
    // Text after the numeric prefix is ignored, so "3Door" passes as 3, while "Door" converts no
    // characters and fails.
    return converted > 0 && !rangeError;
}

// "^" has no case of its own and becomes Other, which evalNumberExprTree handles in its default
// branch as a power.
ImapExprOp opOf(std::string_view text)
{
    if (text == "&&")
        return ImapExprOp::And;
    if (text == "||")
        return ImapExprOp::Or;
    if (text == "!")
        return ImapExprOp::Not;
    if (text == "+")
        return ImapExprOp::Add;
    if (text == "-")
        return ImapExprOp::Sub;
    if (text == "*")
        return ImapExprOp::Mul;
    if (text == "/")
        return ImapExprOp::Div;
    return ImapExprOp::Other;
}

ImapExprToken operand(std::string_view text)
{
    return ImapExprToken { std::string(text), 0, IMAP_EXPR_OPERAND };
}

ImapExprToken symbol(std::string_view text, int kind)
{
    return ImapExprToken { std::string(text), ImapExpr::rank(text), kind };
}

// Leaves rank at its default of -1, which evalExprTree uses to recognise a leaf. The operand
// token's own rank is 0 and must not be copied here.
std::unique_ptr<ImapExprTree> makeOperand(std::string text)
{
    auto node = std::make_unique<ImapExprTree>();
    node->text = std::move(text);
    return node;
}

// A short form of an expression for error lines.
std::string_view excerpt(std::string_view text) { return text.substr(0, 80); }

// Parentheses are not stored in the tree, so the printed line does not show grouping: a*(b+c)
// comes out as a * b + c.
void printInOrder(const ImapExprTree* node, std::string& out)
{
    if (!node)
        return;
    printInOrder(node->left.get(), out);
    out += node->text;
    out += " \t";
    printInOrder(node->right.get(), out);
}

// Visits leaves from left to right, recursing into left children and looping down the right ones.
// A name appends an entry with offset 0, and a number directly under "+" or "-" then sets the
// offset of the latest entry. For Door-2.5, Door is appended first, then 2.5 is reached with "-"
// as parent and stores -2.5.
void anchorWalk(const ImapExprTree* node, const ImapExprTree* parent, ImapAnchorList& list)
{
    while (node && !node->text.empty()) {
        if (!node->left && !node->right) {
            double value = 0;
            // A number met while the list is empty has no entry to attach to and is dropped, so
            // 5+Door gives {Door, 0}.
            if (!readNumber(node->text, value))
                list.push_back(ImapAnchor { node->text, 0 });
            else if (!list.empty() && parent && parent->op == ImapExprOp::Add)
                list.back().offset = value;
            else if (!list.empty() && parent && parent->op == ImapExprOp::Sub)
                list.back().offset = -value;
            return;
        }
        anchorWalk(node->left.get(), node, list);
        parent = node;
        node = node->right.get();
    }
}

} // namespace

// The table itself is constant; only the flag changes. The release store pairs with the acquire
// loads in rank and isOperatorText, and repeating it has no further effect.
void imapInitExprRanks() { gRanksFilled.store(true, std::memory_order_release); }

int ImapExpr::rank(std::string_view text)
{
    if (!gRanksFilled.load(std::memory_order_acquire))
        return 0;
    for (const RankEntry& e : kRanks)
        if (e.text == text)
            return e.rank;
    return 0;
}

bool ImapExpr::isOperatorText(std::string_view text)
{
    if (!gRanksFilled.load(std::memory_order_acquire))
        return false;
    return std::any_of(
        std::begin(kRanks), std::end(kRanks), [&](const RankEntry& e) { return e.text == text; });
}

std::vector<ImapExprToken> ImapExpr::tokenize(std::string_view text)
{
    std::vector<ImapExprToken> tokens;
    size_t pos = 0;
    // The body runs once even for an empty text, which is how that text yields its single empty
    // operand. A text ending in a delimiter leaves the loop without adding an empty token.
    do {
        const size_t at = text.find_first_of(kDelimiters, pos);
        const std::string_view pending = text.substr(pos, at == std::string_view::npos ? at : at - pos);
        if (at == std::string_view::npos) {
            tokens.push_back(operand(pending));
            break;
        }
        const char c = text[at];
        size_t next = at + 1;
        switch (c) {
        case '!':
            // "!" is a prefix operator, so a name directly before it, as in "A!", rejects the
            // whole text.
            if (!pending.empty()) {
                XLOGE(XLOG_MOD_IMAP, "Unexpected operand for '!' -> {} \n", pending);
                return {};
            }
            tokens.push_back(symbol("!", IMAP_EXPR_OPERATOR));
            break;
        case '&':
        case '|':
            if (!pending.empty())
                tokens.push_back(operand(pending));
            // "&" and "|" count only when doubled. For "A&&B" the first "&" is at 1, the second at
            // 2, and scanning resumes at 3; "A&B" returns no tokens at all, not the ones gathered
            // so far.
            if (next < text.size() && text[next] == c) {
                tokens.push_back(symbol(c == '&' ? "&&" : "||", IMAP_EXPR_OPERATOR));
                ++next;
            } else {
                // At the end of the text there is no character to name.
                const std::string_view got = next < text.size() ? text.substr(next, 1) : std::string_view {};
                XLOGE(XLOG_MOD_IMAP, "Expected token {}, got {}\n", c, got);
                return {};
            }
            break;
        case '(':
            // A name before "(" (a function name) is dropped: f(A) is (A).
            tokens.push_back(symbol("(", IMAP_EXPR_OPEN));
            break;
        case ')':
            if (!pending.empty())
                tokens.push_back(operand(pending));
            tokens.push_back(symbol(")", IMAP_EXPR_CLOSE));
            break;
        default:
            if (!pending.empty())
                tokens.push_back(operand(pending));
            tokens.push_back(symbol(text.substr(at, 1), IMAP_EXPR_OPERATOR));
            break;
        }
        pos = next;
    } while (pos < text.size());
    return tokens;
}

// A shunting-yard pass: operands go straight out, while operators wait on a stack until a looser
// or equal one, a ")" or the end releases them. For x*2+y the result is x 2 * y +.
std::vector<ImapExprToken> ImapExpr::getRPN(std::string_view expression)
{
    std::string text;
    text.reserve(expression.size());
    for (char c : expression)
        if (c != ' ')
            text += c;
    std::vector<ImapExprToken> tokens = tokenize(text);
    // An empty list can only mean an error here, since an empty text still gives one token.
    if (tokens.empty()) {
        XLOGE(XLOG_MOD_IMAP, "Could not tokenize the string: Returning\n");
        return {};
    }
    std::vector<ImapExprToken> out;
    std::vector<ImapExprToken> stack;
    out.reserve(tokens.size());
    for (ImapExprToken& token : tokens) {
        switch (token.kind) {
        case IMAP_EXPR_OPERAND:
            out.push_back(std::move(token));
            break;
        case IMAP_EXPR_OPEN:
            stack.push_back(std::move(token));
            break;
        case IMAP_EXPR_CLOSE:
            while (!stack.empty() && stack.back().kind != IMAP_EXPR_OPEN) {
                out.push_back(std::move(stack.back()));
                stack.pop_back();
            }
            // A ")" without its "(": the text forms no tree.
            if (stack.empty()) {
                XLOGE(XLOG_MOD_IMAP, "Unmatched ')' in expression {}\n", excerpt(expression));
                return {};
            }
            // Drops the "(" itself; parentheses affect only the order of the output.
            stack.pop_back();
            break;
        default:
            // An equal or tighter operator already waiting must be applied first. In a-b+c the "-"
            // (5) leaves before "+" (6) is stacked, giving (a-b)+c; in a+b-c the "+" stays below,
            // giving a+(b-c).
            while (!stack.empty() && stack.back().kind != IMAP_EXPR_OPEN && stack.back().rank <= token.rank) {
                out.push_back(std::move(stack.back()));
                stack.pop_back();
            }
            stack.push_back(std::move(token));
            break;
        }
    }
    // The most recently stacked operators go out first. An unclosed "(" goes out as well and is
    // skipped by createExprTree, so "(A" builds the same tree as "A".
    while (!stack.empty()) {
        XLOGD(XLOG_MOD_IMAP, "stack top {}", stack.back().text);
        out.push_back(std::move(stack.back()));
        stack.pop_back();
    }
    return out;
}

std::unique_ptr<ImapExprTree> ImapExprTree::createExprTree(std::string_view expression)
{
    const std::vector<ImapExprToken> tokens = ImapExpr::getRPN(expression);
    const bool debug = debugEnabled();
    if (debug) {
        XLOGD(XLOG_MOD_IMAP, "Reverse polish notation for string {}\n", expression);
        std::string line;
        for (const ImapExprToken& t : tokens) {
            line += t.text;
            line += '\t';
        }
        XLOGD(XLOG_MOD_IMAP, "{}", line);
    }

    // A finished subtree with its height, a single leaf being 1. Keeping the height here avoids
    // walking the subtree again for the depth limit.
    struct Entry {
        std::unique_ptr<ImapExprTree> node;
        int depth;
    };
    std::vector<Entry> stack;
    for (const ImapExprToken& token : tokens) {
        if (token.kind == IMAP_EXPR_OPERAND) {
            stack.push_back(Entry { makeOperand(token.text), 1 });
            continue;
        }
        if (token.kind != IMAP_EXPR_OPERATOR)
            continue; // an unmatched "("
        if (stack.empty())
            return nullptr;
        auto node = std::make_unique<ImapExprTree>();
        node->text = token.text;
        node->rank = token.rank;
        node->kind = token.kind;
        node->op = opOf(token.text);
        // In postfix order the right operand was pushed last, so it is on top; taking the left one
        // first would swap the sides of "-" and "/".
        int depth = stack.back().depth;
        node->right = std::move(stack.back().node);
        stack.pop_back();
        if (node->op != ImapExprOp::Not) {
            // The filled-in "0" is an ordinary leaf. In a condition it is looked up as a tag, so
            // "&&A" is true only if the set holds both "0" and "A".
            if (stack.empty()) {
                node->left = makeOperand("0");
            } else {
                depth = std::max(depth, stack.back().depth);
                node->left = std::move(stack.back().node);
                stack.pop_back();
            }
        }
        // The new node adds one level to its taller child. A chain a||b||c... therefore builds
        // with up to 511 operators, and the 512th makes 513 levels and gives null.
        if (++depth > IMAP_EXPR_MAX_DEPTH) {
            XLOGE(XLOG_MOD_IMAP, "ImapExprTree::createExprTree: nested deeper than {} levels: {}\n",
                IMAP_EXPR_MAX_DEPTH, excerpt(expression));
            return nullptr;
        }
        stack.push_back(Entry { std::move(node), depth });
    }
    XLOGD(XLOG_MOD_IMAP, "\n");
    // Reached when getRPN returned nothing, and also for texts without operands such as "()".
    if (stack.empty()) {
        XLOGD(XLOG_MOD_IMAP, "unexpected stack state empty... returning null\n");
        return nullptr;
    }
    // Operands with no operator between them remain separate: "(A)(B)" leaves two entries and
    // gives null.
    if (stack.size() > 1) {
        XLOGE(XLOG_MOD_IMAP, "{}: Elements still left in the stack!\n", "ImapExprTree::createExprTree");
        return nullptr;
    }
    return std::move(stack.back().node);
}

bool ImapExprTree::evalWithTags(const ImapExprTree* root, const ImapTagSet& tags)
{
    ImapExpr::printExprTree(root);
    return ImapExpr::evalExprTree(root, tags);
}

bool ImapExpr::evalExprTree(const ImapExprTree* node, const ImapTagSet& tags)
{
    if (!node || node->text.empty())
        return true;
    // Must come before the operator tests, as a leaf has no children and its op is neither And, Or
    // nor Not.
    if (node->rank == -1)
        return tags.find(node->text) != tags.end();
    // Only "!" is built without a left child, so this test separates the binary operators from it.
    if (node->left) {
        // Evaluation has no side effects, so the usual short cut gives the
        // same result as evaluating both sides.
        switch (node->op) {
        case ImapExprOp::And:
            return evalExprTree(node->left.get(), tags) && evalExprTree(node->right.get(), tags);
        case ImapExprOp::Or:
            return evalExprTree(node->left.get(), tags) || evalExprTree(node->right.get(), tags);
        default:
            return false;
        }
    }
    if (node->op == ImapExprOp::Not)
        return !evalExprTree(node->right.get(), tags);
    XLOGE(XLOG_MOD_IMAP, "unexpected operator {}\n", node->text);
    return false;
}

// Both sides are computed before the operator is chosen, so an unreadable leaf throws wherever it
// stands. Division has no check for zero and follows floating-point rules.
double ImapExpr::evalNumberExprTree(const ImapExprTree* node, const ImapExprVars& vars)
{
    if (!node)
        return 0;
    if (node->left || node->right) {
        const double l = evalNumberExprTree(node->left.get(), vars);
        const double r = evalNumberExprTree(node->right.get(), vars);
        switch (node->op) {
        case ImapExprOp::Add:
            return l + r;
        case ImapExprOp::Sub:
            return l - r;
        case ImapExprOp::Mul:
            return l * r;
        case ImapExprOp::Div:
            return l / r;
        default:
            return std::pow(l, r);
        }
    }
    // Variables are tried before numbers, so a variable whose name looks like a number hides that
    // number.
    if (auto it = vars.find(node->text); it != vars.end())
        return it->second;
    size_t converted = 0;
    bool rangeError = false;
    const double value = toDouble(node->text, converted, rangeError);
    // An empty text also ends here, since nothing is converted.
    if (converted == 0)
        throw std::invalid_argument("not a number or variable: " + node->text);
    if (rangeError)
        throw std::out_of_range("number out of range: " + node->text);
    return value;
}

// Stops at the first node that fails. For evalNumberExprTree not to throw on an accepted tree, its
// variables must cover every name in the known set that the tree uses.
bool ImapExpr::checkExprNames(const ImapExprTree* node, const ImapNameSet& known)
{
    if (!node)
        return true;
    double value = 0;
    const bool valid = isOperatorText(node->text) || known.find(node->text) != known.end()
        || readNumber(node->text, value);
    return valid && checkExprNames(node->left.get(), known) && checkExprNames(node->right.get(), known);
}

// A text that forms no tree appends nothing, yet the list is still passed to addAnchorNames with
// whatever it already held.
void ImapExpr::buildAnchorList(std::string_view expression, ImapAnchorList& list)
{
    const std::unique_ptr<ImapExprTree> tree = ImapExprTree::createExprTree(expression);
    anchorWalk(tree.get(), nullptr, list);
    ImapUtils::addAnchorNames(list);
}

void ImapExpr::printExprTree(const ImapExprTree* node)
{
    // Returning early avoids walking the tree and building the string on each evaluation when
    // debug lines are off.
    if (!debugEnabled())
        return;
    std::string line;
    printInOrder(node, line);
    XLOGD(XLOG_MOD_IMAP, "{}", line);
}

// Ownership passes to the caller as a raw pointer, to be given to imapFreeExprTree exactly once.
ImapExprTree* imapCreateExprTree(std::string_view expression)
{
    return ImapExprTree::createExprTree(expression).release();
}

bool imapEvalExprTree(const ImapExprTree* root, const ImapTagSet& tags)
{
    return ImapExprTree::evalWithTags(root, tags);
}

void imapFreeExprTree(ImapExprTree* root) { delete root; }
