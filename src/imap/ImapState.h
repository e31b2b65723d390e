#pragma once
// ImapEngineState: all state of the input-mapping engine in one process-wide
// object, reached through gImap. It is made before main and never destroyed.
//
// One recursive mutex, the engine mutex, guards the whole object, the touch
// table (ImapTouch.h) and every runtime. Every entry point and the timer tick
// hold it for their whole run and may nest. The few flags marked "atomic"
// are also set and read alone, without the mutex, by the plain setters and
// queries of Imap.h.
//
//   ImapLock lock(gImap->mutex);
//   for (auto& rt : gImap->runtimes) ...

#include "imap/records/ImapTypes.h"
#include "imap/touch/ImapTouch.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class ImapControl;
class ImapExprTree;
class ImapRt;

using ImapMutex = std::recursive_mutex;
using ImapLock = std::lock_guard<ImapMutex>;

// Bits of ImapEngineState::mouseButtons.
inline constexpr uint32_t IMAP_MOUSE_LEFT = 0x20;
inline constexpr uint32_t IMAP_MOUSE_MIDDLE = 0x40;
inline constexpr uint32_t IMAP_MOUSE_RIGHT = 0x80;
inline constexpr uint32_t IMAP_MOUSE_X1 = 0x100;
inline constexpr uint32_t IMAP_MOUSE_X2 = 0x200;

// Where the press of a held key went. Its release goes the same way,
// whatever changed in between (key mapping, the game controls, the scheme,
// text edit, the gamepad modes): the guest never holds a key it was not
// let go of, and a control never misses the release of a key it took.
enum class ImapKeyRoute : uint8_t {
    Nowhere, // dropped (key mapping off, gamepad detection off)
    Guest, // its scan code, Ctrl handed back for Ctrl+A/C/V (a key no control takes)
    GuestDirect, // its scan code alone (Esc, text edit)
    Controls, // the runtimes of the enabled controls
    PadNative, // the guest's own gamepad
    PadMouse, // the host's mouse buttons (gamepad-mouse mode)
    PadMouseToggle, // "GamepadStart" turning gamepad-mouse mode on or off
};

// Where the press of a held mouse button went; its release goes there too.
enum class ImapButtonRoute : uint8_t {
    Nowhere, // key mapping off
    NativeCursor, // the native-cursor control
    Pointer, // the primary mouse touch (the left button's finger)
    Controls, // the primary mouse touch, the enabled controls and the button's key
};

// Gamepad stick identifiers 1..16 (ImapUtils::parseStickName); 0 is "none".
inline constexpr int IMAP_STICK_IDS = 17;
// Synthetic pointer sources of macro playback and synchronised input.
inline constexpr int IMAP_MOUSE_SOURCES = 4;

// A std::atomic that copies by value, so that the state can be reset as a
// whole (tests).
template <typename T> struct ImapAtomic : std::atomic<T> {
    using std::atomic<T>::atomic;
    using std::atomic<T>::operator=;
    ImapAtomic(const ImapAtomic& o)
        : std::atomic<T>(o.load())
    {
    }
    ImapAtomic& operator=(const ImapAtomic& o)
    {
        this->store(o.load());
        return *this;
    }
};

// The engine mutex; copying the state leaves it alone.
struct ImapEngineMutex : ImapMutex {
    ImapEngineMutex() = default;
    ImapEngineMutex(const ImapEngineMutex&) { }
    ImapEngineMutex& operator=(const ImapEngineMutex&) { return *this; }
};

struct ImapPointI {
    int32_t x = 0;
    int32_t y = 0;
};
struct ImapPointF {
    float x = 0;
    float y = 0;
};

struct ImapEngineState {
    ImapEngineState();
    ImapEngineState(ImapEngineState&&) noexcept;
    ImapEngineState& operator=(ImapEngineState&&) noexcept;
    ~ImapEngineState();

    // Host pixels of the window that shows the guest display.
    int32_t glWindowX = 0, glWindowY = 0, glWindowWidth = 0, glWindowHeight = 0;
    ImapAtomic<bool> textEditMode { false }; // atomic; every key goes to the guest
    bool mouseTouchAllowed = false; // init: true; the pointer may touch
    // Synthetic pointer sources 0..3; made by imapInit.
    std::array<std::unique_ptr<ImapTouchPoint>, IMAP_MOUSE_SOURCES> mouseSources;
    ImapTouchPoint mouseTouch; // the primary mouse touch
    ImapPointI lastMouseScreen; // the last mouse event: screen pixels,
    ImapPointI lastMousePos; // pixels of the guest display window,
    ImapPointF lastMousePercent; // percent of the guest display
    ImapEngineMutex mutex;
    std::vector<std::unique_ptr<ImapRt>> runtimes; // scheme order, then the built-ins
    std::vector<std::unique_ptr<ImapControl>> builtInControls;
    std::set<int32_t> pressedKeys; // internal key codes held now
    // Where each key pressed through imapHandleEventKey went, while it is
    // in pressedKeys (an entry of a key no longer there means nothing).
    std::map<int32_t, ImapKeyRoute> keyRoutes;
    uint32_t mouseButtons = 0; // IMAP_MOUSE_*
    // Where each held button's press went, by IMAP_MOUSE_* bit.
    std::map<uint32_t, ImapButtonRoute> buttonRoutes;
    ImapAtomic<bool> gameControlsEnabled { true }; // atomic
    int32_t orientation = 0; // guest display orientation 0..3
    int32_t fbWidth = 0, fbHeight = 0; // init: guest frame buffer, pixels
    std::set<ImapRt*> exclusiveSet; // the exclusive runtime that last touched
    int32_t panCursorX = 0, panCursorY = 0;
    int32_t panDeltaX = 0, panDeltaY = 0;
    int32_t freeLookSpeed = 0; // the keyboard FreeLook's state while its keys are held; 0: none
    bool mouseZoomTouching = false;
    ImapRt* mobaPadState = nullptr; // the MOBADpad runtime holding a move (not owned)
    int64_t mobaSkillState = 0; // engine clock, ns: when the last skill (not AutoAttack) started
    ImapRt* aimingSkill = nullptr; // not owned
    bool isFreeFire = false;
    bool isBrawlStars = false;
    ImapAtomic<int32_t> imageDetectionDisabled { 0 }; // atomic; init
    std::unordered_map<std::string, const ImapImage*> images; // the image table (not owned)
    ImapTagSet activeTags; // EnableCondition is evaluated over these
    ImapTagSet imageTags; // what image detection reports now
    ImapAtomic<bool> scrollOnEdge { false }; // atomic
    bool keyMappingEnabled = false; // init: true
    std::set<std::string> anchorNames; // image names of coordinate expressions
    bool hasOwnZoom = false, hasOwnMouseZoom = false, hasOwnScroll = false;
    bool isMinecraft = false;
    bool cursorClipped = false;
    ImapAtomic<bool> gamepadDetection { false }; // atomic; init
    ImapAtomic<bool> gamepadMouseMode { false }; // atomic
    bool nativeMouse = false;
    int32_t gamepadMode = 0;
    int32_t gamepadModeSent = 0;
    bool gamepadMouseMoving = false;
    int64_t gamepadMouseSince = 0; // engine clock, ns
    bool forwardAllKeys = false;
    // Per stick identifier (ImapUtils::stickIsFree and friends check the range).
    std::array<bool, IMAP_STICK_IDS> stickFree {}; // init: all true
    std::array<int64_t, IMAP_STICK_IDS> stickFreedAt {}; // init: now
    std::map<int32_t, std::vector<int32_t>> keyConflicts; // key -> partners
    std::map<int32_t, std::vector<ImapRt*>> keyIndex; // key -> runtimes binding it
    bool nativePanWanted = false;
    bool ctrlInjected = false;
    bool singleTouchActive = false;
    bool hasMouseZoomKeys = false;
    std::unordered_map<uint32_t, std::unique_ptr<ImapTouchPoint>> touchIds; // pass-through touches
    bool gestureTracking = false;
    ImapPointF gestureStart;
    // The parsed EnableCondition and StartCondition texts of the active
    // scheme (null for a text that forms no tree), made at first use and
    // dropped at each activation.
    std::unordered_map<std::string, std::unique_ptr<ImapExprTree>> conditionTrees;
    // Native gamepad mode: per pad and analog channel (triggers, stick axes),
    // whether the last value sent to the guest was off rest.
    std::array<std::array<bool, 6>, 4> nativeAnalogSent {};
};

// The engine's state; never null, never destroyed.
extern ImapEngineState* const gImap;
