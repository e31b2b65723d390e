#include "imap/Imap.h"

#include "imap/ImapExpr.h"

#include "xpl/Xlog.h"

#include <atomic>

namespace {
std::atomic<bool> gInitialized = false;
}

int imapInit()
{
    if (gInitialized.exchange(true))
        return 0;
    imapInitExprRanks();
    XLOGI(XLOG_MOD_IMAP, "{}: no control runtimes in this build; keys reach the guest unmapped", __func__);
    return 0;
}

bool imapIsInitialized() { return gInitialized; }
