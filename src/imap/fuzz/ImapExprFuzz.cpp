// Fuzz target: the control expression language on arbitrary text, as scheme
// files from users and the cloud bring it. The whole input is one
// expression; its tree (when there is one) is evaluated as a condition over
// a small tag set, printed, checked against the script variables and, when
// the check passes, evaluated as a number; the anchor list is built from the
// same text; then the tree is freed.
// A crash found here becomes a corpus entry (corpus/) and a regression test
// in src/imap/test.

#include "imap/languages/ImapExpr.h"

#include "imap/ImapState.h"

#include "xpl/Xlog.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

// Debug lines on, so that the printing paths run too, and thrown away.
int allEnabled(int, int) { return 1; }
int quietWrite(int, int, const char*, const char*, int, const char*, ...) { return 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const XlogFuncs quiet = { &allEnabled, &quietWrite };
    static const bool ready = (xlogLibInit(&quiet, ""), imapInitExprRanks(), true);
    (void)ready;

    static const ImapTagSet tags { { "A", {} }, { "Door", { 10, 20 } }, { "0", {} } };
    static const ImapNameSet names { "x", "y" };
    static const ImapExprVars vars { { "x", 12.5 }, { "y", -3 } };

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ImapExprTree* root = imapCreateExprTree(text);
    (void)imapEvalExprTree(root, tags);
    if (ImapExpr::checkExprNames(root, names))
        (void)ImapExpr::evalNumberExprTree(root, vars);
    ImapAnchorList anchors;
    {
        ImapLock lock(gImap->mutex);
        ImapExpr::buildAnchorList(text, anchors);
        gImap->anchorNames.clear();
    }
    imapFreeExprTree(root);
    return 0;
}
