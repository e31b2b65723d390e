#pragma once
// Operations on the macro folder as a whole (GUI thread unless said): rename
// and remove a macro with its events file and the start-up key, free names for
// new macros and folders, the recency ranks of the recent tab, a merged macro
// rewritten as one plain macro, the save that refreshes the current tab, and
// the reload after another instance changed the folder.
//
//   const QString name = mnsGetUniqueMacroName(MNS_NEW_MACRO_BASE_NAME); // "Macro (3)"
//   if (mnsRenameMacro("Farm run", row) != 0) ...   // nothing changed (logged)

#include "mns/MnsMacroInfo.h"

#include <QString>

#include <memory>

// Ranks of the recent tab: 1 the most recently played, at most this many rows ranked.
inline constexpr int MNS_MAX_RECENT_RANK = 50;

// Renames the macro in row index to newName (checked by the caller): the
// start-up key follows it, its events file is moved, the row renamed and the
// metadata saved. 0; or an error code when the events file exists and cannot
// be moved (logged "Unable to rename file err: %d"), or a name that names no
// file, and then nothing is changed.
int mnsRenameMacro(const QString& newName, int index);

// Deletes the macro's events file (a missing one is no error). The caller
// removes the row and saves.
void mnsRemoveMacro(const QString& name);

// Empties "kbo.startup_macro" when it names the macro (byte for byte).
void mnsClearStartupMacro(const QString& name);

// A name no row of the list bears (letter case ignored): "Macro" gives the
// translated word with the first free number from nextMacroId ("Macro (3)")
// and counts nextMacroId up once; "New folder" comes back as it is while free;
// any other base, and a taken "New folder", gets " (k)" from 1.
QString mnsGetUniqueMacroName(const QString& baseName);
// The name with its leading "Macro" in the user's language.
QString mnsTranslateMacroWord(const QString& name);

// Makes the macro the most recently played: rank 1, the rows ranked before it
// move down one, a rank past MNS_MAX_RECENT_RANK is dropped.
void mnsTouchMacroRecency(MnsMacroInfo& macro);

// Queues the metadata save and rebuilds the view of the current tab.
void mnsSaveMetaDataAndRefreshTab();

// A plain macro with the merged macro's settings and every event it plays,
// laid end to end; null (logged) for a name without a row, or when the
// layout would pass the limit of events.
std::unique_ptr<MnsMacro> mnsUnifyMergedMacro(const QString& name);
