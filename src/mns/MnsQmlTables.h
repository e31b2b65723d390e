#pragma once
// The macro module's QML functions that C++ calls, one table per QML object
// (rows as ui/UiQmlContract.h says): each row makes the one C++ function
// that calls its QML function. A new call is one new row here.

#include "ui/UiQmlContract.h"

#include <QString>

// The root window the module was given (the player's main window,
// "qrc:/plr.qml"): at once on the GUI thread, queued from another; nothing
// without a root window. Never call them holding the macro mutex.
#define MNS_QML_ROOT(X)                                                                                      \
    X(mnsRootOpenMacroManagerWindow, "fOpenMacroManagerWindow", (), ())                                      \
    X(mnsRootCloseMacroManagerWindow, "fCloseMacroManagerWindow", (), ())                                    \
    X(mnsRootDestroyMacroManagerWindow, "fDestroyMacroManagerWindow", (), ())                                \
    X(mnsRootStopMacro, "fStopMacro", (), ())                                                                \
    X(mnsRootShowMacroMessageToast, "fShowMacroMessageToast", (int code), (code))                            \
    X(mnsRootShowMacroImportSuccessToast, "fShowMacroImportSuccessToast", (int code, int count),             \
        (code, count))                                                                                       \
    X(mnsRootImportMacros, "fImportMacros", (), ())                                                          \
    X(mnsRootTopbarMacroControlVisibility, "fTopbarMacroControlVisibility",                                  \
        (bool visible, bool isMacroRecording, bool enableTimer), (visible, isMacroRecording, enableTimer))   \
    X(mnsRootTopbarMacroControlNameUpdate, "fTopbarMacroControlNameUpdate",                                  \
        (const QString& macroName, const QString& dependentName), (macroName, dependentName))                \
    X(mnsRootTopbarMacroControlIterationUpdate, "fTopbarMacroControlIterationUpdate", (int count), (count))  \
    X(mnsRootUpdateSyncUiState, "fUpdateSyncUiState", (bool isSyncing, bool isSource),                       \
        (isSyncing, isSource))                                                                               \
    X(mnsRootCloseSyncWindow, "fCloseSyncWindow", (), ())                                                    \
    X(mnsRootPauseResumeSync, "fPauseResumeSync", (), ())

// The root window's child "topbar", as the root's functions.
#define MNS_QML_TOPBAR(X) X(mnsTopbarStopMacro, "fStopMacro", (), ())

inline constexpr char kMnsTopbarName[] = "topbar";
inline constexpr char kMnsMacroManagerWindowName[] = "iMacroManagerWindow";

#define MNS_QML_DECLARE(fn, name, params, args) void fn params;
MNS_QML_ROOT(MNS_QML_DECLARE)
MNS_QML_TOPBAR(MNS_QML_DECLARE)
#undef MNS_QML_DECLARE

// ---- the tables, as the contract test reads them ----

inline constexpr UiQmlFunction kMnsQmlRoot[] = { MNS_QML_ROOT(UI_QML_ROW) };
inline constexpr UiQmlFunction kMnsQmlTopbar[] = { MNS_QML_TOPBAR(UI_QML_ROW) };
inline constexpr UiQmlTable kMnsQmlTables[] = {
    { "player main window (macros)", "qrc:/plr.qml", nullptr, kMnsQmlRoot },
    { "top bar (macros)", "qrc:/plr.qml", kMnsTopbarName, kMnsQmlTopbar },
};
inline constexpr UiQmlName kMnsQmlNames[] = {
    { kMnsTopbarName, "qrc:/plr.qml" },
    { kMnsMacroManagerWindowName, "qrc:/MnsMacroManagerWindow.qml" },
};
