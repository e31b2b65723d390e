#pragma once
// The simulated game's GL drawing: while the game is in front and the test
// control KBO_TEST_GUEST_GAME_GL=<mode> is set, a guest process of the game
// draws through the graphics pipe in the renderer stream format, as a GL
// game does: one context of the game's package, created with that mode; an
// atlas texture (simguestGameAtlas) uploaded once; then every 50 ms a frame
// that binds the atlas, draws textured quads (the background, and on the
// "badge" screen the badge too) and swaps the buffers.
//
// A test's own calls: the renderer messages of the file named by
// KBO_TEST_GUEST_GAME_GL_EXTRA (whole messages, its context id 1) go once
// after the set-up; the game then asks GET_ERROR of its context and prints
// "game: GL error N of context 1 after the extra calls" on the console.
//
// The screen: the file named by KBO_TEST_GUEST_GAME_SCREEN, read before
// every frame, holds "badge" (the badge is drawn) or "plain" (it is not);
// without the file the badge is drawn.
//
// Journal (source "game"): "gl" (text: the package, value: the mode) when
// the drawing starts, "screen" (text: "badge" or "plain") when the screen
// drawn changes, "gl-end" when it stops.

#include "simguest/Simguest.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

class SimguestPipe;

// The atlas: 256 x 256 RGBA. The badge (a yellow disc with a dark ring on
// dark blue) fills texels 0 to 127 of both axes; the rest is the game's
// background in colour (0xRRGGBB).
inline constexpr int SIMGUEST_GAME_ATLAS_SIDE = 256;
std::vector<uint8_t> simguestGameAtlas(uint32_t colour);
// A point inside the badge, in texture coordinates (u, v).
inline constexpr float SIMGUEST_GAME_BADGE_U = 0.25f;
inline constexpr float SIMGUEST_GAME_BADGE_V = 0.25f;
// Where the badge is drawn, in clip space: x from 0.4 to 0.8, y from 0.2 to 0.8.

// The renderer messages of one frame of the game's context id (the atlas
// bound, quads of client-side arrays, a swap).
std::vector<uint8_t> simguestGameFrame(uint32_t context, bool badge);

class SimguestGame {
public:
    SimguestGame(Simguest& guest, SimguestPipe* pipe);
    ~SimguestGame();
    // Starts drawing package (when the control is set and it is not drawing yet).
    void start(const std::string& package, uint32_t colour);
    // Stops drawing (its context ends with the channel).
    void stop();

private:
    void run(std::string package, uint32_t colour, int mode);

    Simguest* mGuest;
    SimguestPipe* mPipe;
    std::thread mThread;
    std::atomic<bool> mStop { false };
};
