#pragma once
// Small operations of the player window that other parts call: questions
// about the window's state, the folder of the program's image assets and the
// icon files that desktop shortcuts show.

#include <QImage>
#include <QList>
#include <QString>
#include <QWindow>

#include <filesystem>

// True when a window made inside the main window (a settings window, a
// dialog; found through the object tree) is the active window. GUI thread.
bool plrIsAnyChildWindowActive();

// Whether a text field of the player's own windows is being edited, and
// whether the UI has the keyboard shortcuts on (no dialog or settings
// window is open): both as the UI backend ("uiBackend") keeps them, the one
// source of each; false and true before it exists. Any thread.
bool plrIsEditingTextfield();
bool plrIsShortcutsEnabled();

// The windows that belong to `main` (its transients, then theirs), in the
// order to raise them after `main` so that each stays above its owner, as a
// window manager keeps them; without one, raising `main` alone would hide
// the key-controls overlay and open dialogs behind it. Hidden ones count
// too: a window shown again comes back where it stood in the stack.
QList<QWindow*> plrTransientsToRaise(const QWindow* main);

// Esc on the game while a pop-up of the player's shows over it: a pop-up or
// tool window the main window owns that shows, takes input and has an Esc
// of its own (a framework window's cancel button, or "pClosesOnEsc": the
// side bar's pop-ups, the volume pop-up, which never has the keyboard). The
// key is the topmost one's (the last the main window raises), as its own
// Esc: the cancel button clicks or the pop-up closes. Whether one took it.
// GUI thread.
bool plrEscapePopupOverGame();

// Every camera can be chosen.
bool plrIsCameraSupported(const QString& name);

// The side bar's volume levels ("pCurrentVolumeLevel", "pMaxVolumeLevel");
// 0 for a level that cannot be read. GUI thread.
void plrGetVolumeLevels(int* current, int* max);

// "Assets" under "Client" under the data directory.
std::filesystem::path plrGetAssetsDir();

// The folder screenshots and recordings go to: kbo.media_folder, else
// "KestraBox" in the user's Pictures folder.
std::filesystem::path plrMediaFolderPath();
// Asks the guest for a screenshot into mediaFolder: when it is empty the
// default folder, stored as kbo.media_folder and committed; the folder is
// made when missing (a failure logged). The guest's report moves the
// picture there.
void plrTakeScreenshot(const QString& mediaFolder);
// The media folder (made when missing) in the desktop's file browser, with
// filename (a name in it) selected when given. GUI thread.
void plrOpenMediaFolder(const QString& filename);

// Writes the icon file a desktop shortcut shows: the picture as PNG (the
// desktop's own format; the system's shell links take ICO files instead),
// replacing the file at path only once everything is written; false (and
// the file as it was) on any failure.
bool plrWriteIconFile(const QImage& picture, const QString& path);
