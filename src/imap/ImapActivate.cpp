// Scheme activation, the built-in controls, image tags and the control
// update that re-evaluates every control's conditions and coordinates.

#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/ImapUtils.h"
#include "imap/languages/ImapExpr.h"
#include "imap/records/ImapControls.h"
#include "imap/runtimes/ImapPan.h"
#include "imap/runtimes/ImapRaw.h"
#include "imap/runtimes/ImapRt.h"
#include "imap/runtimes/ImapRtDpad.h"
#include "imap/runtimes/ImapRtFreeLook.h"
#include "imap/runtimes/ImapRtKeys.h"
#include "imap/runtimes/ImapRtMOBA.h"
#include "imap/runtimes/ImapRtRotate.h"
#include "imap/runtimes/ImapRtSwipe.h"
#include "imap/runtimes/ImapRtTap.h"
#include "imap/runtimes/ImapRtZoom.h"
#include "imap/seams/ImapHost.h"
#include "ui/keys/UiKeyCodes.h"
#include "xpl/Xlog.h"

#include <atomic>
#include <cstdlib>

namespace {

// The runtime is built on the record first, then both change owner. Only the pointers move, so the
// runtime's link to its record and the returned reference stay valid as the lists grow, until the
// next activation clears them.
template <class Control, class Runtime> Runtime& addBuiltIn(std::unique_ptr<Control> control)
{
    auto rt = std::make_unique<Runtime>(*control);
    Runtime& ref = *rt;
    gImap->builtInControls.push_back(std::move(control));
    gImap->runtimes.push_back(std::move(rt));
    return ref;
}

// The parsed tree of a condition text, parsed once per activation.
const ImapExprTree* conditionTree(const std::string& text)
{
    // Controls with the same condition text share one tree. The cache owns it, so the pointer
    // lasts until imapSetActivePackage clears the cache.
    auto it = gImap->conditionTrees.find(text);
    if (it == gImap->conditionTrees.end())
        it = gImap->conditionTrees.emplace(text, ImapExprTree::createExprTree(text)).first;
    return it->second.get();
}

} // namespace

bool ImapUtils::evalCondition(const std::string& text, const ImapTagSet& tags)
{
    // An empty text counts as true and never reaches the parser.
    return text.empty() || ImapExprTree::evalWithTags(conditionTree(text), tags);
}

double ImapUtils::anchoredX(double& base, const ImapAnchorList& anchors)
{
    std::string axis = "X";
    return anchoredCoordinate(base, anchors, axis);
}

double ImapUtils::anchoredY(double& base, const ImapAnchorList& anchors)
{
    std::string axis = "Y";
    return anchoredCoordinate(base, anchors, axis);
}

void ImapUtils::addBuiltInControls()
{
    // The hasOwn flags are cleared at the start of an activation and read here after the scheme's
    // records have made their runtimes, so this call has to come after that loop. The shake
    // control below has no such test and is added each time.
    if (!gImap->hasOwnZoom) {
        auto zoom = std::make_unique<ImapControlZoom>();
        zoom->X1 = 30;
        zoom->Y1 = 50;
        zoom->X2 = 70;
        zoom->Y2 = 50;
        zoom->Speed = 1;
        zoom->MinDistance = 5;
        zoom->Mode = 0;
        zoom->ResetDelay = 75;
        imapParseKeys(zoom->KeyIn, "OemPlus", "");
        imapParseKeys(zoom->KeyOut, "OemMinus", "");
        imapParseKeys(zoom->KeyModifier, "Ctrl", "");
        addBuiltIn<ImapControlZoom, ImapRtZoom>(std::move(zoom));
    }
    if (!gImap->hasOwnMouseZoom) {
        auto zoom = std::make_unique<ImapControlMouseZoom>();
        zoom->X1 = 30;
        zoom->Y1 = 50;
        zoom->X2 = 30;
        zoom->Y2 = 70;
        zoom->Speed = 40;
        zoom->Amplitude = 25;
        imapParseKeys(zoom->KeyModifier, "Ctrl", "");
        addBuiltIn<ImapControlMouseZoom, ImapRtMouseZoom>(std::move(zoom));
    }
    auto shake = std::make_unique<ImapControlRaw>();
    imapParseKeys(shake->Key, "", "");
    shake->Key[0] = { UI_KEY_SHAKE };
    ImapRtRaw& raw = addBuiltIn<ImapControlRaw, ImapRtRaw>(std::move(shake));
    // The remainder is 0 to 9, picked anew at each activation. The runtime is already in the list,
    // so its events are filled in through the returned reference.
    raw.events = imapShakeEvents(std::rand() % 10);
    if (!gImap->hasOwnScroll) {
        auto scroll = std::make_unique<ImapControlScroll>();
        scroll->X = 0;
        scroll->Y = 0;
        scroll->Speed = 100;
        scroll->Amplitude = 20;
        scroll->Override = true;
        addBuiltIn<ImapControlScroll, ImapRtScroll>(std::move(scroll));
    }
}

void imapSetActivePackage(const std::vector<ImapControl*>& controls, std::string_view package)
{
    // imapUpdateControls locks again on this thread, so the mutex has to allow nesting. Holding it
    // throughout keeps the timer from seeing a half-built list.
    ImapLock lock(gImap->mutex);
    ImapEngineState& s = *gImap;
    // Every finger of the old scheme is lifted before its runtimes go.
    imapResetControls();
    s.exclusiveSet.clear();
    // The runtimes before the built-in records they point at.
    s.runtimes.clear();
    s.builtInControls.clear();
    s.hasOwnZoom = s.hasOwnMouseZoom = s.hasOwnScroll = false;
    s.forwardAllKeys = false;
    s.nativePanWanted = false;
    s.activeTags.clear();
    s.images.clear();
    s.anchorNames.clear();
    s.keyConflicts.clear();
    s.keyIndex.clear();
    s.conditionTrees.clear();

    s.isBrawlStars = package == "com.supercell.brawlstars";
    s.isFreeFire = package.starts_with("com.dts.freefire");
    s.isMinecraft = package.starts_with("com.mojang.minecraft");

    // Null entries are skipped. The runtimes keep the record order with the built-in ones last,
    // and the timer tick visits them in that order.
    for (ImapControl* control : controls)
        if (control)
            s.runtimes.push_back(control->createRuntime());
    ImapUtils::addBuiltInControls();
    XLOGI(XLOG_MOD_IMAP, "{}: package {}: {} controls, {} runtimes with the built-in ones", __func__,
        package.empty() ? std::string_view("(none)") : package, controls.size(), s.runtimes.size());
    imapUpdateControls();
}

void imapAddImageTag(const ImapImage& image)
{
    ImapLock lock(gImap->mutex);
    gImap->images.emplace(image.name, &image);
}

bool imapHasTag(const std::string& name)
{
    ImapLock lock(gImap->mutex);
    return gImap->anchorNames.count(name) != 0;
}

namespace {
std::atomic<ImapTagsListener> gTagsListener { nullptr };
} // namespace

void imapSetTagsListener(ImapTagsListener listener) { gTagsListener.store(listener); }

void imapSetTags(const std::set<std::string>& reported)
{
    ImapLock lock(gImap->mutex);
    ImapEngineState& s = *gImap;
    if (!s.keyMappingEnabled)
        return;
    if (ImapUtils::sameTags(reported)) {
        XLOGD(XLOG_MOD_IMAP, "Same tags and there are active images...exiting");
        return;
    }
    // The old set goes before the new one comes. With a and b seen before and registered b and c
    // reported, a and b are switched off, then b and c on. The names are read from imageTags, so
    // it is cleared after the loop.
    for (const auto& [name, pos] : s.imageTags)
        if (s.activeTags.count(name))
            ImapUtils::deactivateTag(name);
    s.imageTags.clear();
    for (const std::string& name : reported) {
        // A reported name with no registered image is ignored. The position stored comes from the
        // record, as the report carries names alone.
        const auto image = s.images.find(name);
        if (image == s.images.end())
            continue;
        s.imageTags[name] = { image->second->x, image->second->y };
        XLOGD(XLOG_MOD_IMAP, "images: {}", name);
        ImapUtils::activateTag(name);
    }
    for (size_t i = 0; i < s.runtimes.size(); ++i) {
        ImapRt& rt = *s.runtimes[i];
        ImapControl& control = *rt.getControl();
        if (control.StartCondition.empty() || !rt.start)
            continue;
        // Judged by the images seen now, while EnableCondition uses the active tags. start runs
        // whether the condition holds or not and can read the outcome in startConditionMet.
        rt.startConditionMet = ImapUtils::evalCondition(control.StartCondition, s.imageTags);
        if (rt.startConditionMet)
            control.enabled = ImapUtils::evalCondition(control.EnableCondition, s.activeTags);
        rt.start(rt);
    }
    // Loaded once, so the pointer tested is the one called even if another thread swaps the
    // listener meanwhile.
    if (const ImapTagsListener listener = gTagsListener.load())
        listener(s.activeTags);
    imapUpdateControls();
}

void imapUpdateControls()
{
    ImapLock lock(gImap->mutex);
    ImapEngineState& s = *gImap;
    // With image detection off the enabled flags and coordinates stay as they are, but the touches
    // are still flushed and the overlay refreshed.
    if (!s.imageDetectionDisabled) {
        for (size_t i = 0; i < s.runtimes.size(); ++i) {
            ImapRt& rt = *s.runtimes[i];
            ImapControl& control = *rt.getControl();
            if (control.EnableCondition.empty()) {
                control.enabled = true;
            } else {
                const bool enabled = ImapUtils::evalCondition(control.EnableCondition, s.activeTags);
                // Compared before the flag is overwritten, so the hook runs on a switch alone and
                // already finds the new value in the control: false to true calls it, true to true
                // does not.
                const bool changed = enabled != control.enabled;
                control.enabled = enabled;
                if (changed && rt.enableChanged)
                    rt.enableChanged(rt, enabled);
            }
            rt.reanchor();
        }
    }
    // A control switched off here lifts its finger now, not at the next tick.
    imapFlushTouches();
    imapHost().refreshOverlay();
}
