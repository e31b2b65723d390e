/*
 * Carries out the steps that entry points and runtimes share, working directly on gImap: tags, key
 * bindings, exclusive releases, image anchors, per-tick motion and stick identifiers. Tags and
 * anchors both find their image through findImage. registerKeys fills the index that isKeyBound
 * reads, while forgetKeys and keyUpBindings clear held keys. stepFits builds on stepTowards, and
 * decodeStick on stickPadAndSide.
 */
#include "imap/ImapUtils.h"

#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/records/ImapControl.h"
#include "imap/runtimes/ImapRt.h"
#include "imap/seams/ImapClock.h"
#include "ui/keys/UiInputTypes.h"
#include "ui/keys/UiKeyCodes.h"
#include "xpl/Xlog.h"

#include <cctype>
#include <charconv>
#include <cmath>

namespace ImapUtils {

namespace {

// How far a reported image may have moved and still count as the same.
constexpr float kSamePosition = 1e-5f;
// The longest name part of a stick setting.
constexpr size_t kStickNameMax = 23;

const ImapImage* findImage(const std::string& name)
{
    // A find, not operator[], so that asking for an unknown name adds no null entry.
    const auto it = gImap->images.find(name);
    return it == gImap->images.end() ? nullptr : it->second;
}

ImapRt* findEnabled(ImapRtKind kind)
{
    for (const auto& rt : gImap->runtimes)
        if (rt->kind() == kind && rt->getControl()->enabled)
            return rt.get();
    return nullptr;
}

// Identifier 0 passes too, as the arrays have a slot for it.
bool validStick(int32_t stick) { return stick >= 0 && stick < IMAP_STICK_IDS; }

} // namespace

void activateTag(const std::string& name)
{
    if (name.empty()) {
        XLOGE(XLOG_MOD_IMAP, "No tag passed in {}", "ImapUtils::activateTag");
        return;
    }
    if (gImap->activeTags.count(name)) {
        XLOGI(XLOG_MOD_IMAP, "Tag {} already exists", name);
        return;
    }
    const ImapImage* image = findImage(name);
    // The position is a snapshot taken now; sameTags compares it with the image's current place to
    // notice movement.
    gImap->activeTags.emplace(name, image ? ImapPos { image->x, image->y } : ImapPos {});
}

void deactivateTag(const std::string& name)
{
    if (name.empty()) {
        XLOGE(XLOG_MOD_IMAP, "No tag passed in {}", "ImapUtils::deactivateTag");
        return;
    }
    if (!gImap->activeTags.erase(name))
        XLOGI(XLOG_MOD_IMAP, "Tag {} doesn't exists in current tag set", name);
}

bool sameTags(const std::set<std::string>& reported)
{
    // Names in a set are distinct, so with equal sizes, finding each reported name among the
    // active tags proves both sets equal without a reverse pass.
    if (reported.size() != gImap->activeTags.size())
        return false;
    for (const std::string& name : reported) {
        const auto tag = gImap->activeTags.find(name);
        const ImapImage* image = findImage(name);
        if (tag == gImap->activeTags.end() || !image)
            return false;
        if (std::fabs(tag->second.x - image->x) > kSamePosition
            || std::fabs(tag->second.y - image->y) > kSamePosition)
            return false;
    }
    return true;
}

void registerKeys(ImapRt* rt, const ImapKeyList& keys)
{
    // The index holds bare pointers; the runtime's destructor takes them out again, repeated
    // entries included.
    for (const ImapKeyCombo& combo : keys)
        for (int32_t code : combo)
            if (code != UI_KEY_NONE)
                gImap->keyIndex[code].push_back(rt);
}

bool isKeyBound(int32_t code)
{
    const auto it = gImap->keyIndex.find(code);
    if (it == gImap->keyIndex.end())
        return false;
    // Disabled controls stay listed in the index, so an entry alone does not make the key bound.
    for (ImapRt* rt : it->second)
        if (rt->getControl()->enabled)
            return true;
    return false;
}

void forgetKeys(const ImapKeyList& keys)
{
    // No runtime hears of this; keyUpBindings is the one that also sends key-ups.
    for (const ImapKeyCombo& combo : keys)
        for (int32_t code : combo)
            gImap->pressedKeys.erase(code);
}

void keyUpBindings(ImapRt& rt, const ImapKeyList& keys)
{
    // A copy: the runtime's key-up may change what the list holds.
    const ImapKeyList copy = keys;
    for (const ImapKeyCombo& combo : copy)
        for (int32_t code : combo) {
            // Erased before the call, so a handler that looks at pressedKeys already finds the key
            // up.
            gImap->pressedKeys.erase(code);
            rt.onKeyEvent(UI_KEY_UP, code, 0);
        }
}

void releaseOtherExclusives(ImapRt* rt)
{
    // By index: a release may call back into the engine.
    for (size_t i = 0; i < gImap->runtimes.size(); ++i) {
        // The bound is read afresh on each pass, so the index stays in range if a release changes
        // the list's length.
        ImapRt* other = gImap->runtimes[i].get();
        if (other != rt && other->getControl()->Exclusive)
            other->release();
    }
}

int64_t exclusiveHolderTime(ImapRt* rt)
{
    int64_t time = 0;
    // The set is ordered by address, so the last holder is last in that order, not in time.
    for (ImapRt* holder : gImap->exclusiveSet)
        if (holder != rt)
            time = holder->activationTime;
    return time;
}

ImapRt* findPanRuntime() { return findEnabled(ImapRtKind::Pan); }

ImapRt* findNativeCursorRuntime() { return findEnabled(ImapRtKind::NativeCursor); }

void addAnchorNames(const ImapAnchorList& anchors)
{
    for (const ImapAnchor& anchor : anchors)
        gImap->anchorNames.insert(anchor.name);
}

double anchoredCoordinate(double& base, const ImapAnchorList& anchors, std::string& axis)
{
    double result = base;
    const bool isX = axis == "X";
    const bool isY = axis == "Y";
    for (const ImapAnchor& anchor : anchors) {
        const ImapImage* image = findImage(anchor.name);
        if (!image || !gImap->imageTags.count(anchor.name) || !(isX || isY))
            continue;
        const double at = isX ? image->x : image->y;
        // A position of about 0 counts as unset and the next anchor gets its turn. With base 30,
        // an image at 42 and offset 5, base becomes 42 and 47 is returned; the offset stays out of
        // base, so repeated calls do not add it up.
        if (std::fabs(at) > kSamePosition) {
            base = at;
            result = at + anchor.offset;
            break;
        }
    }
    // A caller must set the axis text again before reusing it: an empty one matches neither axis
    // and yields the plain base.
    axis.clear();
    return result;
}

void stepTowards(double tx, double ty, double cx, double cy, double speed, int32_t interval, double& stepX,
    double& stepY, double& distance)
{
    const double dx = tx - cx;
    const double dy = ty - cy;
    distance = std::sqrt(dx * dx + dy * dy);
    // Without this exit a distance of 0 would divide 0 by 0 and hand NaN steps to the caller.
    if (distance == 0 || !std::isfinite(distance)) {
        // At the target (or with no usable target) there is nowhere to go.
        stepX = 0;
        stepY = 0;
        return;
    }
    // From (10, 10) to (13, 14) the distance is 5; at speed 100 over 10 ms the step is 3 / 5 * 100
    // * 10 / 1000 = 0.6 across and 0.8 down.
    stepX = dx / distance * speed * interval / 1000;
    stepY = dy / distance * speed * interval / 1000;
}

bool stepFits(
    double tx, double ty, double cx, double cy, double speed, double& stepX, double& stepY, double& distance)
{
    stepTowards(tx, ty, cx, cy, speed, static_cast<int32_t>(IMAP_TIMER_PERIOD_MS), stepX, stepY, distance);
    // Less than 0.01 left counts as arrived. The step and distance are filled in even when the
    // answer is false.
    return distance >= 0.01 && speed > 0 && std::fabs(stepX) <= std::fabs(tx - cx)
        && std::fabs(stepY) <= std::fabs(ty - cy);
}

void rotateTilt(float& x, float& y, float)
{
    // Both inputs are kept because x is overwritten before y is computed: at orientation 1, (2, 5)
    // becomes (-5, 2).
    const float ox = x;
    const float oy = y;
    switch (gImap->orientation) {
    case 0:
        x = -ox;
        y = -oy;
        break;
    case 1:
        x = -oy;
        y = ox;
        break;
    case 3:
        x = oy;
        y = -ox;
        break;
    default:
        break;
    }
}

int32_t saturatingInt(float v)
{
    // NaN fails both range tests below and would reach the cast, which is undefined for it.
    if (std::isnan(v))
        return 0;
    // This is the largest float below 2^31; the next one up no longer fits, and casting it would
    // be undefined.
    if (v >= 2147483520.0f)
        return INT32_MAX;
    if (v <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

double displayAspect()
{
    const double w = gImap->fbWidth;
    const double h = gImap->fbHeight;
    if (w <= 0 || h <= 0)
        return 1;
    // A 1920 x 1080 buffer gives about 1.78 upright at orientation 0 and 0.5625 at orientation 1.
    return gImap->orientation == 1 || gImap->orientation == 3 ? h / w : w / h;
}

void parseStickName(const std::string& name, int32_t& id)
{
    const size_t dot = name.find('.');
    std::string stick = name.substr(0, dot);
    // The name part has room for 23 characters; a longer one is no stick.
    if (stick.size() > kStickNameMax)
        return;
    toLower(stick);
    // The bases lie four apart, one identifier per pad: "RightStick.2" becomes 5 + 2 = 7.
    int32_t base = 0;
    if (stick == "leftstick")
        base = 1;
    else if (stick == "rightstick")
        base = 5;
    else if (stick == "lefttrigger")
        base = 9;
    else if (stick == "righttrigger")
        base = 13;
    else
        return;
    int32_t pad = 0;
    if (dot != std::string::npos) {
        // Leading digits, as a C scan of "%d" reads them; none is pad 0.
        const char* first = name.data() + dot + 1;
        // Where no number can be read, or it overflows, from_chars leaves pad at 0; text after the
        // digits is ignored.
        std::from_chars(first, name.data() + name.size(), pad);
    }
    // "LeftStick.4" would come out as 5, the right stick of pad 0.
    if (pad < 0 || pad >= UI_KEY_GAMEPAD_PADS)
        return; // would name another stick
    id = base + pad;
}

void stickPadAndSide(int32_t id, int32_t& pad, bool& isLeft)
{
    // Identifier 7 gives (7 - 1) % 4 = pad 2 on the right side.
    pad = (id - 1) % 4;
    isLeft = id <= 4;
}

bool decodeStick(int32_t& stick, int32_t pad, bool& isLeft)
{
    int32_t stickPad = 0;
    stickPadAndSide(stick, stickPad, isLeft);
    if (pad != stickPad && pad != 3)
        return false;
    // The caller's identifier is changed for good: stick 2 (pad 1) becomes 4 after a record from
    // pad 3, and later records from pad 1 no longer match.
    if (pad == 3)
        stick = isLeft ? 4 : 8;
    return true;
}

bool stickIsFree(int32_t stick) { return !validStick(stick) || gImap->stickFree[stick]; }

int64_t stickFreedAt(int32_t stick) { return validStick(stick) ? gImap->stickFreedAt[stick] : 0; }

void setStickFree(int32_t stick, bool free)
{
    if (validStick(stick))
        gImap->stickFree[stick] = free;
}

void setStickFreedAt(int32_t stick, int64_t ns)
{
    if (validStick(stick))
        gImap->stickFreedAt[stick] = ns;
}

void toLower(std::string& text)
{
    for (char& c : text)
        toLower(c);
}

char toLower(char& c)
{
    // tolower is undefined for negative values other than EOF, which bytes above 127 would be
    // where char is signed; hence the unsigned cast.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c;
}

} // namespace ImapUtils
