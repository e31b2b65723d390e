/*
 * Keeps a configuration's scheme list in order and runs the side bar's pop-up on a private copy of
 * the active configuration. The selection is stored twice, as a flag in each scheme and as
 * selectedIndex, and the functions that move or add schemes bring the two together. kmmPopupStart
 * takes the copy, a sensitivity change edits it, and kmmPopupCommit makes it active. Choosing a
 * scheme makes the copy active at once and then takes a new one.
 */
#include "kmm/KmmSchemeList.h"

#include "kmm/Kmm.h"
#include "kmm/KmmControl.h"
#include "kmm/KmmKeys.h"
#include "kmm/KmmQtText.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

int32_t firstSelected(const KmmCfg& cfg)
{
    for (size_t i = 0; i < cfg.schemes.size(); ++i)
        if (cfg.schemes[i].Selected)
            return static_cast<int32_t>(i);
    return -1;
}

void forEachPan(KmmScheme& scheme, const std::function<void(KmmControlPan&)>& visit)
{
    for (auto& control : scheme.controls)
        if (auto* pan = dynamic_cast<KmmControlPan*>(control.get()))
            visit(*pan);
}

} // namespace

// Check this before kmmCfgSelectedScheme: the index may be negative, or past the end when the list
// is empty.
bool kmmCfgHasSelected(const KmmCfg& cfg)
{
    return cfg.selectedIndex >= 0 && static_cast<size_t>(cfg.selectedIndex) < cfg.schemes.size();
}

QString kmmCustomSchemeName() { return QCoreApplication::translate("QObject", "Custom"); }

KmmScheme kmmNewUserScheme(const std::string& name)
{
    KmmScheme scheme;
    scheme.Name = name;
    scheme.BuiltIn = false;
    scheme.Selected = true;
    scheme.IsBookMarked = false;
    scheme.IsCategoryVisible = true;
    return scheme;
}

void kmmAppendSelectedScheme(KmmCfg& cfg, KmmScheme scheme)
{
    for (KmmScheme& s : cfg.schemes)
        s.Selected = false;
    scheme.Selected = true;
    cfg.schemes.push_back(std::move(scheme));
    cfg.selectedIndex = static_cast<int32_t>(cfg.schemes.size() - 1);
}

// Schemes of the same name share one row, and the selected number is a row, not an index into
// schemes. A built-in "Race", a selected user "Race" and "Solo" give 0, the names "Race" and
// "Solo", and 1. An empty list gives -1, no names and 0.
QVariantList kmmSchemeListInfo(KmmCfg& cfg)
{
    QStringList names;
    int selected = -1;
    int builtIn = 0;
    for (const KmmScheme& scheme : cfg.schemes) {
        const QString name = kmmQs(scheme.Name);
        int at = static_cast<int>(names.indexOf(name));
        if (at < 0) {
            at = static_cast<int>(names.size());
            names << name;
        }
        if (scheme.Selected)
            selected = at;
        if (scheme.BuiltIn)
            ++builtIn;
    }
    if (selected < 0 && !cfg.schemes.empty()) {
        cfg.schemes.front().Selected = true;
        selected = 0;
    }
    return { selected, names, builtIn };
}

void kmmSortSchemes(KmmCfg& cfg)
{
    auto key = [](const KmmScheme& s) { return kmmQs(s.Name).toLower().trimmed(); };
    // A name that begins with another sorts after it, "race" before "race (2)". Equal keys compare
    // false both ways, as the sort requires, and keep their order.
    std::stable_sort(cfg.schemes.begin(), cfg.schemes.end(), [&](const KmmScheme& a, const KmmScheme& b) {
        const QString ka = key(a);
        const QString kb = key(b);
        return !ka.startsWith(kb) && (kb.startsWith(ka) || ka < kb);
    });
    // Must follow the sort: it moves the built-in schemes to the front and keeps the name order
    // within both groups.
    std::stable_partition(
        cfg.schemes.begin(), cfg.schemes.end(), [](const KmmScheme& s) { return s.BuiltIn; });
    for (KmmScheme& scheme : cfg.schemes)
        if (scheme.BuiltIn)
            kmmSchemeUpdateKeyInfo(scheme);
    // The moves above leave the old index pointing at another scheme, so it is taken again from
    // the flag.
    const int32_t selected = firstSelected(cfg);
    if (selected >= 0)
        cfg.selectedIndex = selected;
}

// ---- The side bar's pop-up ----

KmmPopupState& kmmPopupState()
{
    static KmmPopupState state;
    return state;
}

namespace {

void readPanSensitivity(KmmPopupState& p)
{
    if (!kmmCfgHasSelected(p.popupCfg))
        return;
    kmmSortSchemes(p.popupCfg);
    forEachPan(kmmCfgSelectedScheme(p.popupCfg), [&](KmmControlPan& pan) {
        p.popupHasPan = true;
        p.mouseSensitivityX = pan.record.Sensitivity;
        p.mouseSensitivityY = pan.record.Sensitivity * pan.record.SensitivityRatioY;
    });
}

// popupHasPan is cleared first because readPanSensitivity only ever sets it. Without a Pan control
// the two sensitivities keep their earlier values, so check the flag before using them.
void freshCopy(KmmPopupState& p)
{
    p.popupCfg = kmmGetActiveCfgCopy();
    p.popupChanged = false;
    p.popupHasPan = false;
    readPanSensitivity(p);
}

} // namespace

void kmmPopupStart() { freshCopy(kmmPopupState()); }

void kmmPopupSetActiveScheme(const QString& schemeName)
{
    KmmPopupState& p = kmmPopupState();
    kmmCfgSelectScheme(p.popupCfg, kmmUtf8(schemeName));
    p.popupChanged = true;
    XLOGI(XLOG_MOD_KMM, "{}: {}", __func__, xlogEscape(kmmUtf8(schemeName)));
    kmmSetActiveCfg(p.popupCfg, true);
    freshCopy(p);
}

void kmmPopupSetMouseSensitivity(double x, double y)
{
    KmmPopupState& p = kmmPopupState();
    KmmCfg& cfg = p.popupCfg;
    if (!kmmCfgHasSelected(cfg))
        return;
    // A built-in scheme is not edited: a user copy of the same name is appended and selected, and
    // takes the change.
    if (kmmCfgSelectedScheme(cfg).BuiltIn) {
        KmmScheme copy = kmmCfgSelectedScheme(cfg);
        copy.BuiltIn = false;
        kmmAppendSelectedScheme(cfg, std::move(copy));
    }
    // Y is stored as a ratio to X: x 2 and y 3 store 2 and 1.5, and readPanSensitivity gets 3 back
    // as 2 * 1.5. An x of 0 stores ratio 0 rather than dividing by zero.
    const double ratio = x > 0 ? y / x : 0;
    forEachPan(kmmCfgSelectedScheme(cfg), [&](KmmControlPan& pan) {
        if (pan.record.Sensitivity != x || pan.record.SensitivityRatioY != ratio) {
            p.popupChanged = true;
            pan.record.Sensitivity = x;
            pan.record.SensitivityRatioY = ratio;
        }
    });
}

// Sensitivity changes stay in the pop-up's copy until this call; with nothing changed the active
// configuration is not set again.
void kmmPopupCommit()
{
    KmmPopupState& p = kmmPopupState();
    if (p.popupChanged)
        kmmSetActiveCfg(p.popupCfg, true);
    p.popupChanged = false;
}
