#pragma once
// The player's side of the input-mapping engine's host interface
// (imap/ImapHost.h): the render window's pointer, the host pointer and the
// key-mapping manager's GUI-thread work. Nothing here waits: window work
// goes to the GUI thread.

// Puts the player's host in place for the rest of the process (once, by the
// UI set-up).
void plrInstallImapHost();
