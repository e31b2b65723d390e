#pragma once
// The recorder part's QML functions, one table per QML object (rows as
// ui/UiQmlContract.h says): each row makes the one C++ function that calls
// its QML function through RecHost::callQml, with a last parameter
// `bool queued = false`. A new call is one new row here.

#include "ui/UiQmlContract.h"

#include <QString>

// The main window's side bar.
#define REC_QML_SIDEBAR(X)                                                                                   \
    X(recSidebarToggleMediaLoaderState, "fToggleMediaLoaderState", (bool state, const QString& popupMsg),    \
        (state, popupMsg))

#define REC_QML_DECLARE(fn, name, params, args) void fn(UI_QML_PARAMS_THEN params bool queued = false);
REC_QML_SIDEBAR(REC_QML_DECLARE)
#undef REC_QML_DECLARE

inline constexpr UiQmlFunction kRecQmlSidebar[] = { REC_QML_SIDEBAR(UI_QML_ROW) };
inline constexpr UiQmlTable kRecQmlTables[] = {
    { "side bar (recorder)", "qrc:/plr.qml", "sidebar", kRecQmlSidebar },
};
