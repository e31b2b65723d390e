#pragma once
// The list of control schemes as the controls editor and the side bar's
// schemes pop-up show it: the order (built-in schemes first, by name), the
// three-value list information the QML fills its combo boxes from (the
// editor's commands on its working copy are the editor's, kmm/qml/KmmEditor.h).
// Nothing here writes a file: the editor's save does.
//
// The pop-up keeps a working copy of its own: a scheme switch is saved at
// once, a sensitivity change when the pop-up closes.
//
// GUI thread.
//
//   kmmSortSchemes(cfg);
//   QVariantList info = kmmSchemeListInfo(cfg);  // [selected, names, builtInCount]

#include "kmm/KmmCfg.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

// selectedIndex points at a scheme.
bool kmmCfgHasSelected(const KmmCfg& cfg);
// The translation of "Custom", the base name of new schemes.
QString kmmCustomSchemeName();
// An empty user scheme of that name, selected.
KmmScheme kmmNewUserScheme(const std::string& name);
// Appends scheme as the only selected one and points selectedIndex at it.
void kmmAppendSelectedScheme(KmmCfg& cfg, KmmScheme scheme);

// [selected position in the names, distinct names in list order, built-in
// count]; with none selected the first scheme becomes selected.
QVariantList kmmSchemeListInfo(KmmCfg& cfg);
// Built-in schemes first, each part in name order (lower-cased, trimmed; a
// prefix sorts first); selectedIndex follows.
void kmmSortSchemes(KmmCfg& cfg);

// ---- The side bar's pop-up ----

struct KmmPopupState {
    KmmCfg popupCfg;
    bool popupChanged = false;
    bool popupHasPan = false;
    double mouseSensitivityX = 0;
    double mouseSensitivityY = 0;
};
KmmPopupState& kmmPopupState();

void kmmPopupStart();
// Selects, saves and activates the scheme at once.
void kmmPopupSetActiveScheme(const QString& schemeName);
// The Pan sensitivities of the selected scheme (a built-in scheme gets the
// user's own copy first).
void kmmPopupSetMouseSensitivity(double x, double y);
// Saves and activates the copy when it changed.
void kmmPopupCommit();
