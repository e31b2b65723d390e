#pragma once
// The screen translation: the guest display's area of the screen is grabbed
// and uploaded, and the translated picture the cloud answers replaces the
// one QML shows through "LiveImageProvider"; the main window's
// "fTranslatedImageResponse" tells how it went.

#include <string>

class UiImageProvider;

// The process's one picture for QML ("LiveImageProvider"), made on the
// first call. GUI thread.
UiImageProvider* plrImageProvider();
// Grabs the render window's area of its screen and uploads it as JPEG on a
// worker; without a guest display to grab, or when the picture cannot be
// encoded, it reports false at once. GUI thread.
void plrTranslateScreen();
// The translation's answer (any thread): a JPEG body replaces the
// provider's picture (on the GUI thread) and reports true; an error or a
// body that does not decode reports false and keeps the picture shown
// before.
void plrOnTranslatedImageReply(int error, const std::string& body);
