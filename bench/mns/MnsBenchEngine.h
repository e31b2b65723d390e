#pragma once
// The engine both macro benchmarks drive: key mapping on, no scheme, and a
// guest that drops what it is sent.

#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/languages/ImapExpr.h"
#include "imap/seams/ImapGuest.h"
#include "ui/keys/UiKeyCodes.h"

// Sets the engine up (again: each benchmark calls it) and returns the key code of "A".
inline int mnsBenchSetUpEngine()
{
    static ImapDropGuest guest;
    imapSetGuest(&guest);
    imapInitExprRanks();
    ImapLock lock(gImap->mutex);
    gImap->keyMappingEnabled = true;
    return uiKeyNameToCode("A");
}
