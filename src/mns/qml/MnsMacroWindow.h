#pragma once
// The macro manager window's side of the shortcuts (GUI thread): the
// "Cannot run multiple macros" dialog and the window's resize bands, whose
// band test is mnsMacroWindowHitTestEdge (mns/MnsShortcut.h).

#include <cstdint>

class QWindow;

// "Only a single macro can be played at a time", once: a refusal while it is
// open shows nothing new.
void mnsShowMultipleMacrosDialog();
// The native filter's question for a window: true when it answered (result
// set). Only the manager window's hit-test message is answered; lParam's high
// word holds the row.
bool mnsMacroWindowHitTest(const void* window, int message, uintptr_t wParam, intptr_t lParam, long* result);
// The manager window has loaded (or closed: null): its handle and margin are
// kept, and on X11, which has no hit-test message, a press in its top or
// bottom border starts the window manager's resize.
void mnsSetMacroWindow(QWindow* window);
