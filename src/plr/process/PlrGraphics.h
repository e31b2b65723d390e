#pragma once
// The player's side of the renderer: the graphics start-up step with its two
// hook tables and its failure dialogs, and the renderer facts the boot
// statistics report.

#include <cstdint>
#include <string>

// Fills the hook tables, loads and starts the renderer for the main window;
// 0 or the renderer loader's error. GUI thread.
int plrInitGraphics();

// After a failed plrInitGraphics: the engine statistics and the dialog of
// that error (-1: the renderer cannot be used; else the renderer's own
// failure, with the help article). Closing it stops the player.
void plrShowGraphicsFailure(int err);

// The frame sink of the image hooks (the renderer's threads): the captured
// frame goes on unchanged to PlrBackend::onGetPixelsCallback, which hands it
// to the screen recorder; without a backend it is dropped. 0.
int plrOnFramePixels(const void* pixels, uint32_t bytes, uint32_t repeatCount, uint32_t frameIndex);

// The renderer's GL mode (its status code), 0 before it runs.
int plrRendererGlMode();

// The code of a graphics_renderer value ("gl" 1 ... "vlcn" 5, else 1).
int plrRendererCode(const std::string& name);
