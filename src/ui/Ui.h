#pragma once
// The UI framework's start: the process's one QML engine, in which every
// window of the player is built, and the routing of Qt's own messages into
// the product's log.

class QQmlEngine;

// Installs the Qt message handler, loads the fonts, registers the QML types
// and creates the shared QML engine. Needs the application object; GUI
// thread. A second call does nothing.
void uiInitQml();

// The shared QML engine; null before uiInitQml and after uiFiniQml.
QQmlEngine* uiGetQmlEngine();

// Destroys the engine (with every object it still owns) before the
// application object goes; GUI thread.
void uiFiniQml();
