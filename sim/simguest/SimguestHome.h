#pragma once
// The simulated guest's home screen, as its launcher draws it: a wallpaper,
// a status bar, a search field, a grid of apps and a dock. Input changes
// it: touches press the app under them and, while the "show touches"
// setting is on (the boot's InitInputDebuggingStatus call, journalled as
// "hcall"/"showTouches", and its changes, "settings"/"showTouches"), show
// where the fingers are, as Android's does; keys and input-method text type
// into the search field. Pure drawing: SimguestPipe's compositor sends the
// result through the graphics pipe.
//
//   SimguestHome home(1280, 720);
//   home.onInput(event);                    // an "input" journal event
//   std::vector<uint8_t> rgba = home.draw();

#include "simguest/SimguestJournal.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class SimguestHome {
public:
    static constexpr int kSlots = 16;
    static constexpr int32_t kFree = 0x7FFFFFFF; // a free touch slot
    static constexpr int32_t kTouchMax = 0x7FFF; // touch coordinates run 0 to this
    // Longest search text kept (bytes).
    static constexpr size_t kMaxTyped = 64;

    SimguestHome(int width, int height);

    int width() const { return mWidth; }
    int height() const { return mHeight; }
    // A new display size (at least 1 x 1); the state is kept.
    void setSize(int width, int height);
    // The display's turn in quarter turns (0 to 3) against the touch
    // screen, whose coordinates stay those of the unturned display: a touch
    // is turned back onto the screen as drawn. The size is the caller's
    // (width and height swapped for a quarter turn).
    void setOrientation(int quarterTurns) { mOrientation = quarterTurns & 3; }

    // Takes an event of the input driver ("input": "touch", "key", "text")
    // or the "show touches" setting ("hcall" or "settings": "showTouches", value 0 or 1);
    // true when the screen looks different afterwards.
    bool onInput(const SimguestEvent& event);

    // The screen as RGBA, width x height x 4 bytes, top row first.
    std::vector<uint8_t> draw() const;

    // The search field has the input focus: a finger went down on it, and
    // none has gone down elsewhere since (Android shows its keyboard).
    bool searchFocused() const { return mSearchFocused; }
    // The search field loses the focus (the launcher left the front).
    void dropSearchFocus() { mSearchFocused = false; }

    // What the screen shows, for tests.
    const std::string& typed() const { return mTyped; }
    bool showTouches() const { return mShowTouches; }
    // The apps under a finger, in grid order (the dock's after the grid's).
    std::vector<int> pressedApps() const;
    // The names of the grid's and then the dock's apps.
    static std::vector<std::string> appNames();

    // Where an app's icon lies on the screen (x, y, size); false for an index
    // outside the apps.
    bool appIconRect(int app, int* x, int* y, int* size) const;
    // Where the search field lies on the screen.
    void searchFieldRect(int* x, int* y, int* width, int* height) const;

private:
    int mWidth;
    int mHeight;
    std::string mTyped;
    bool mExtended = false; // the last key byte was the 0xE0 prefix
    bool mShowTouches = false;
    bool mSearchFocused = false;
    int mOrientation = 0;
    // Where a touch (0 to kTouchMax each way, on the unturned touch screen)
    // lies on the screen as drawn, in pixels.
    std::pair<float, float> touchPoint(int32_t tx, int32_t ty) const;
    std::array<std::pair<int32_t, int32_t>, kSlots> mTouches;
    // The part of the screen that input never changes, drawn once a size and
    // shared by copies.
    // (RGB floats, width x height x 3)
    mutable std::shared_ptr<const std::vector<float>> mBase;
    mutable int mBaseWidth = 0;
    mutable int mBaseHeight = 0;
};
