#pragma once
// Operations that the engine's entry points and every runtime share. They
// keep no state of their own (everything lives in gImap, ImapState.h) and
// run with the engine mutex already held by their caller.

#include "imap/records/ImapTypes.h"

#include <cstdint>
#include <set>
#include <string>

class ImapRt;
struct UiGamepadAnalogState;

namespace ImapUtils {

// ---- Tags ----
// Puts a tag into the active tag set, at the position of the image of that
// name (0, 0 when the image table has none); an active tag keeps its
// position. An empty name is refused.
void activateTag(const std::string& name);
void deactivateTag(const std::string& name);
// Whether applying a reported set of image names would change nothing: the
// same names as the active tag set, each within 0.00001 of its image's
// current position. A name the image table lacks counts as a change.
bool sameTags(const std::set<std::string>& reported);

// ---- Key index ----
// Lists the runtime under every key of every combination (once per
// occurrence); code 0 (an empty key name) is never listed.
void registerKeys(ImapRt* rt, const ImapKeyList& keys);
// Whether some runtime listed under the key has its control enabled.
bool isKeyBound(int32_t code);
// Erases every key of the list from the pressed-key set: the key counts again
// only after a new key-down.
void forgetKeys(const ImapKeyList& keys);
// Lets a runtime's bindings go: each key of each combination, in order, is
// erased from the pressed-key set and given to the runtime as a key-up
// (flags 0), as when a disabled control must stop as on a release.
void keyUpBindings(ImapRt& rt, const ImapKeyList& keys);

// ---- Exclusive protocol ----
// The runtimes run it through ImapRt::waitForExclusive and
// ImapRt::takeExclusive, which build on these two.
//
// release on every other runtime whose control is Exclusive (enabled or
// not); rt may be null.
void releaseOtherExclusives(ImapRt* rt);
// The activationTime of the last member of the exclusive set other than rt;
// 0 when there is none.
int64_t exclusiveHolderTime(ImapRt* rt);

// ---- Finding runtimes ----
// The first runtime of the list of that kind whose control is enabled.
ImapRt* findPanRuntime();
ImapRt* findNativeCursorRuntime();

// ---- Anchored coordinates ----
// Adds every name of the list to the anchor-name set.
void addAnchorNames(const ImapAnchorList& anchors);
// The coordinate to use for a control: for the first anchor whose image is
// reported now (image tag set) and known (image table) and whose position on
// the axis ("X" or "Y") is not 0, that position plus the anchor's offset,
// and the base coordinate follows the image; otherwise the base coordinate.
// The axis text is emptied.
double anchoredCoordinate(double& base, const ImapAnchorList& anchors, std::string& axis);
// anchoredCoordinate on the X or the Y axis.
double anchoredX(double& base, const ImapAnchorList& anchors);
double anchoredY(double& base, const ImapAnchorList& anchors);
// A control's condition text over a tag set: true for the empty text; each
// text is parsed once per scheme activation (ImapEngineState::conditionTrees).
bool evalCondition(const std::string& text, const ImapTagSet& tags);

// ---- Motion ----
// One step from (cx, cy) towards (tx, ty) at speed percent per second over
// interval ms; distance is the whole way. At the target the step is 0.
void stepTowards(double tx, double ty, double cx, double cy, double speed, int32_t interval, double& stepX,
    double& stepY, double& distance);
// One timer tick's step (stepTowards over IMAP_TIMER_PERIOD_MS) and whether
// it stays short of the target: false when the step would reach or pass it,
// and also for a speed that is not above 0 (or NaN) or a position that is
// not finite, which would never arrive and end the move at once rather than
// hold a touch for good.
bool stepFits(
    double tx, double ty, double cx, double cy, double speed, double& stepX, double& stepY, double& distance);
// Turns an accelerometer vector by the display orientation (z unchanged).
void rotateTilt(float& x, float& y, float z);
// Display width / height from the frame-buffer size (height / width at
// orientation 1 or 3): what turns a horizontal distance in percent into the
// same distance vertically. 1 while the size is unknown.
double displayAspect();
// A value truncated toward zero; beyond the 32-bit range it saturates, and
// NaN gives 0.
int32_t saturatingInt(float v);

// ---- Gamepad sticks ----
// A control's stick setting, "LeftStick", "RightStick", "LeftTrigger" or
// "RightTrigger" in any case, optionally followed by "." and a pad 0..3, as
// its identifier: 1 + pad, 5 + pad, 9 + pad, 13 + pad. Any other text (also
// a name over 23 characters or a pad outside 0..3) leaves id unchanged.
void parseStickName(const std::string& name, int32_t& id);
// The pad (id - 1) mod 4 of a stick identifier 1..16, and whether it is a
// left stick (1..4; every other identifier reads the right stick).
void stickPadAndSide(int32_t id, int32_t& pad, bool& isLeft);
// Identifiers outside 0..16 are ignored: never blocked, never stamped.
bool stickIsFree(int32_t stick);
// Whether an analog record of pad concerns a stick control's stick: the
// stick's own pad, or pad 3, whose records re-point the stick to pad 3's
// stick of the same side (4 for a left stick, else 8). isLeft: whether to
// read the record's left stick.
bool decodeStick(int32_t& stick, int32_t pad, bool& isLeft);
int64_t stickFreedAt(int32_t stick);
void setStickFree(int32_t stick, bool free);
void setStickFreedAt(int32_t stick, int64_t ns);

// ---- Gamepads and the host's mouse (ImapGamepad.cpp) ----
// Gamepad-mouse mode: moves the host cursor by the left stick of the record,
// 8 or 12 pixels (stick beyond 0.8) a record, twice that once the stick has
// been held for more than 200 ms.
void handleMouseMoveInGamepadMode(int32_t pad, const UiGamepadAnalogState& state);
// One press or release of the host's left or right mouse button.
void gamepadLeftClick(bool pressed);
void gamepadRightClick(bool pressed);
// Native gamepad mode: a gamepad key (flag 0x800; others are ignored) to the
// guest as a Linux button or hat event of its pad; pressed is whether the key
// is held now.
void sendNativeGamepadKey(int32_t type, int32_t code, uint32_t flags);
// Native gamepad mode: the triggers and sticks of pad 0..3 that are off rest,
// or that came back to rest since the last record, as Linux axis events.
void sendNativeGamepadAnalog(int32_t pad, const UiGamepadAnalogState& state);
// The Linux button code of a gamepad key name without pad suffix
// ("GamepadA" 304); 0, or 22 for a name without one.
int gamepadGuestButton(const std::string& name, int32_t& code);
// "GamepadA.2" -> "GamepadA" and pad 2; a name without "." is left as it is
// (pad unchanged). A suffix that is no number gives 0.
void splitPadSuffix(std::string& name, int32_t& pad);
// One release of the host's mouse for each mouse-button code of the set,
// lowest first.
void releaseMouseButtons(const std::set<int32_t>& codes);
// One release of each of the five mouse buttons, so that no host button
// stays down across a switch of the pointer's owner.
void releaseAllMouseButtons();
// The host release flags (IMAP_HOST_*_UP) and extra button number of a
// mouse-button code; unchanged for any other code.
void mouseButtonUpFlags(int32_t code, uint32_t& flags, uint32_t& data);
// The guest's native-mouse action of a mouse event type: move 0, left down 1,
// left up 2, middle down 3, middle up 4, right down 5, right up 6; 0 (move)
// for the X buttons and the wheel, which the guest's call has no action for.
int32_t guestMouseAction(int32_t type);

// ---- Built-in controls (ImapActivate.cpp) ----
// The controls every scheme gets unless it brings its own with Override set:
// a keyboard zoom (Ctrl with OemPlus or OemMinus), a mouse zoom (Ctrl with
// the wheel), the "Shake" key and a wheel scroll, in that order. Their
// records go to the built-in control list and their runtimes to the end of
// the runtime list. The shake's random offset is drawn here (rand() % 10).
void addBuiltInControls();

// ---- Text ----
// ASCII lower case through the C library's tolower, byte by byte.
void toLower(std::string& text);
char toLower(char& c);

} // namespace ImapUtils
