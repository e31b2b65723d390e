// Scheme activation, the built-in controls, image tags and the control
// update that re-evaluates every control's conditions and coordinates.

#include "imap/Imap.h"
#include "imap/ImapControls.h"
#include "imap/ImapExpr.h"
#include "imap/ImapHost.h"
#include "imap/ImapPan.h"
#include "imap/ImapRaw.h"
#include "imap/ImapRt.h"
#include "imap/ImapRtDpad.h"
#include "imap/ImapRtFreeLook.h"
#include "imap/ImapRtKeys.h"
#include "imap/ImapRtMOBA.h"
#include "imap/ImapRtRotate.h"
#include "imap/ImapRtSwipe.h"
#include "imap/ImapRtTap.h"
#include "imap/ImapRtZoom.h"
#include "imap/ImapState.h"
#include "imap/ImapUtils.h"
#include "ui/input/UiKeys.h"
#include "xpl/Xlog.h"

#include <atomic>
#include <cstdlib>

namespace {

// The parsed tree of a condition text, parsed once per activation.
const ImapExprTree* conditionTree(const std::string& text)
{
    auto it = gImap->conditionTrees.find(text);
    if (it == gImap->conditionTrees.end())
        it = gImap->conditionTrees.emplace(text, ImapExprTree::createExprTree(text)).first;
    return it->second.get();
}

// An empty condition is true.
bool evalCondition(const std::string& text, const ImapTagSet& tags)
{
    return text.empty() || ImapExprTree::evalWithTags(conditionTree(text), tags);
}

double anchored(double& base, const ImapAnchorList& anchors, const char* axis)
{
    std::string text = axis;
    return ImapUtils::anchoredCoordinate(base, anchors, text);
}

// The per-type part of the control update.
void updateRuntime(ImapRt& rt)
{
    switch (rt.kind()) {
    case ImapRtKind::Tap: {
        auto& tap = static_cast<ImapRtTap&>(rt);
        tap.x = anchored(tap.control.X, tap.xAnchors, "X");
        tap.y = anchored(tap.control.Y, tap.yAnchors, "Y");
        imapAddKeyConflicts(tap.control.Key);
        break;
    }
    case ImapRtKind::Dpad: {
        auto& dpad = static_cast<ImapRtDpad&>(rt);
        dpad.centreX = anchored(dpad.control.X, dpad.xAnchors, "X");
        dpad.centreY = anchored(dpad.control.Y, dpad.yAnchors, "Y");
        break;
    }
    case ImapRtKind::MOBADpad: {
        auto& pad = static_cast<ImapRtMOBADpad&>(rt);
        pad.centreX = anchored(pad.control.X, pad.xAnchors, "X");
        pad.centreY = anchored(pad.control.Y, pad.yAnchors, "Y");
        pad.originX = anchored(pad.control.OriginX, pad.originXAnchors, "X");
        pad.originY = anchored(pad.control.OriginY, pad.originYAnchors, "Y");
        imapAddKeyConflicts(pad.control.KeyCancel);
        break;
    }
    case ImapRtKind::MOBASkill: {
        auto& skill = static_cast<ImapRtMOBASkill&>(rt);
        ImapControlMOBASkill& c = skill.control;
        skill.centreX = anchored(c.X, skill.xAnchors, "X");
        skill.centreY = anchored(c.Y, skill.yAnchors, "Y");
        skill.cancelX = anchored(c.CancelX, skill.cancelXAnchors, "X");
        skill.cancelY = anchored(c.CancelY, skill.cancelYAnchors, "Y");
        const double originX = skill.originX;
        const double originY = skill.originY;
        skill.originX = anchored(c.OriginX, skill.originXAnchors, "X");
        skill.originY = anchored(c.OriginY, skill.originYAnchors, "Y");
        c.IsCancelSkillEnabled = evalCondition(c.CancelShowOnOverlayExpr, gImap->activeTags);
        if (skill.originX != originX || skill.originY != originY)
            ImapUtils::reaim(skill); // the held touch follows the character
        for (const ImapKeyList* keys : { &c.KeyActivate, &c.KeyAutocastToggle, &c.KeyCancel })
            imapAddKeyConflicts(*keys);
        break;
    }
    case ImapRtKind::Rotate: {
        auto& rotate = static_cast<ImapRtRotate&>(rt);
        rotate.centreX = anchored(rotate.control.X, rotate.xAnchors, "X");
        rotate.centreY = anchored(rotate.control.Y, rotate.yAnchors, "Y");
        break;
    }
    case ImapRtKind::FreeLook: {
        auto& look = static_cast<ImapRtFreeLook&>(rt);
        look.centreX = anchored(look.control.X, look.xAnchors, "X");
        look.centreY = anchored(look.control.Y, look.yAnchors, "Y");
        break;
    }
    case ImapRtKind::TapRepeat: {
        auto& repeat = static_cast<ImapRtTapRepeat&>(rt);
        repeat.x = anchored(repeat.control.X, repeat.xAnchors, "X");
        repeat.y = anchored(repeat.control.Y, repeat.yAnchors, "Y");
        imapAddKeyConflicts(repeat.control.Key);
        break;
    }
    case ImapRtKind::Swipe: {
        // The end point moves with the start: the swipe keeps its direction and length.
        auto& swipe = static_cast<ImapRtSwipe&>(rt);
        const double x1 = anchored(swipe.control.X1, swipe.xAnchors, "X");
        const double y1 = anchored(swipe.control.Y1, swipe.yAnchors, "Y");
        swipe.x2 += x1 - swipe.x1;
        swipe.y2 += y1 - swipe.y1;
        swipe.x1 = x1;
        swipe.y1 = y1;
        imapAddKeyConflicts(swipe.control.Key);
        break;
    }
    case ImapRtKind::Callback: {
        auto& callback = static_cast<ImapRtCallback&>(rt);
        callback.x = anchored(callback.control.X, callback.xAnchors, "X");
        callback.y = anchored(callback.control.Y, callback.yAnchors, "Y");
        break;
    }
    case ImapRtKind::Pan: {
        auto& pan = static_cast<ImapRtPan&>(rt);
        ImapControlPan& c = pan.control;
        const double cameraX = anchored(c.X, pan.xAnchors, "X");
        pan.setCameraPoint(cameraX, anchored(c.Y, pan.yAnchors, "Y"));
        pan.shootX = anchored(c.LButtonX, pan.shootXAnchors, "X");
        pan.shootY = anchored(c.LButtonY, pan.shootYAnchors, "Y");
        pan.lookAroundX = anchored(c.LookAroundX, pan.lookAroundXAnchors, "X");
        pan.lookAroundY = anchored(c.LookAroundY, pan.lookAroundYAnchors, "Y");
        c.IsLookAroundEnabled = evalCondition(c.LookAroundShowOnOverlayExpr, gImap->activeTags);
        c.IsShootOnClickEnabled = evalCondition(c.LButtonShowOnOverlayExpr, gImap->activeTags);
        c.CrosshairShown = evalCondition(c.CrosshairShowOnOverlayExpr, gImap->activeTags);
        break;
    }
    default:
        break; // the other types' rows come with their runtimes
    }
}

template <class Control, class Runtime> Runtime& addBuiltIn(std::unique_ptr<Control> control)
{
    auto rt = std::make_unique<Runtime>(*control);
    Runtime& ref = *rt;
    gImap->builtInControls.push_back(std::move(control));
    gImap->runtimes.push_back(std::move(rt));
    return ref;
}

} // namespace

void ImapUtils::addBuiltInControls()
{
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
    for (const auto& [name, pos] : s.imageTags)
        if (s.activeTags.count(name))
            ImapUtils::deactivateTag(name);
    s.imageTags.clear();
    for (const std::string& name : reported) {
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
        rt.startConditionMet = evalCondition(control.StartCondition, s.imageTags);
        if (rt.startConditionMet)
            control.enabled = evalCondition(control.EnableCondition, s.activeTags);
        rt.start(rt);
    }
    if (const ImapTagsListener listener = gTagsListener.load())
        listener(s.activeTags);
    imapUpdateControls();
}

void imapUpdateControls()
{
    ImapLock lock(gImap->mutex);
    ImapEngineState& s = *gImap;
    if (!s.imageDetectionDisabled) {
        for (size_t i = 0; i < s.runtimes.size(); ++i) {
            ImapRt& rt = *s.runtimes[i];
            ImapControl& control = *rt.getControl();
            if (control.EnableCondition.empty()) {
                control.enabled = true;
            } else {
                const bool enabled = evalCondition(control.EnableCondition, s.activeTags);
                const bool changed = enabled != control.enabled;
                control.enabled = enabled;
                if (changed && rt.enableChanged)
                    rt.enableChanged(rt, enabled);
            }
            updateRuntime(rt);
        }
    }
    // A control switched off here lifts its finger now, not at the next tick.
    imapFlushTouches();
    imapHost().refreshOverlay();
}
