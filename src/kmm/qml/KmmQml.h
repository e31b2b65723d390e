#pragma once
// The key mapping's windows' side: "kmmBackend", the controls editor, the
// on-screen controls window and its pop-up, the import window's rows, over
// the key-mapping core (kmm/Kmm.h), which reaches this side through the hooks
// of kmm/KmmFace.h.

#include <QVariantList>

class KmmBackend;
class QObject;

// Sets the core's hooks to this side's and makes "kmmBackend" in the shared
// QML engine (kmmCreateBackend; one for the process). GUI thread, the
// player's UI set-up, before kmmInit.
KmmBackend* kmmQmlInit();

// Sets the core's hooks (kmm/KmmFace.h) to this side's: kmmInit's GUI step
// makes the on-screen controls window and the editor's components, the
// core's QML calls go to the main window, key texts follow the keyboard
// layout, folders open through QDesktopServices. kmmQmlInit sets them.
void kmmSetWindowsFace();

// Invokes a QML function of the main window (or of its child childName) by
// name, with an automatic connection; logged when there is no such object or
// function. Only the functions of kmm/qml/KmmQmlTables.h call it.
void kmmInvokeQml(const char* childName, const char* function, const QVariantList& args);
