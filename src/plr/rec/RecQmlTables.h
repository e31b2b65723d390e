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
        (state, popupMsg))                                                                                   \
    X(recSidebarShowToast, "fShowToast", (const QString& text), (text))                                      \
    X(recSidebarShowMediaSavedPopup, "fShowMediaSavedPopup", (const QString& text, const QString& path),     \
        (text, path))

// The main window: the video account's dialogs and the gallery window.
#define REC_QML_MAIN(X)                                                                                      \
    X(recMainShowSigninRequiredDialog, "fShowSigninRequiredDialog", (), ())                                  \
    X(recMainCloseMediaGalleryWindow, "fCloseMediaGalleryWindow", (), ())                                    \
    X(recMainOpenMediaGalleryWindow, "fOpenMediaGalleryWindow", (), ())

// The open gallery window (the main window's child "mediaGalleryWindow").
#define REC_QML_GALLERY_WINDOW(X)                                                                            \
    X(recGallerySetStatusText, "fSetStatusText",                                                             \
        (const QString& text, const QString& imageAsset, bool loaderVisible, bool imageVisible),             \
        (text, imageAsset, loaderVisible, imageVisible))                                                     \
    X(recGalleryShowNotice, "fShowNotice", (const QString& text), (text))

#define REC_QML_DECLARE(fn, name, params, args) void fn(UI_QML_PARAMS_THEN params bool queued = false);
REC_QML_SIDEBAR(REC_QML_DECLARE)
REC_QML_MAIN(REC_QML_DECLARE)
REC_QML_GALLERY_WINDOW(REC_QML_DECLARE)
#undef REC_QML_DECLARE

inline constexpr char kRecGalleryWindowName[] = "mediaGalleryWindow";

inline constexpr UiQmlFunction kRecQmlSidebar[] = { REC_QML_SIDEBAR(UI_QML_ROW) };
inline constexpr UiQmlFunction kRecQmlMain[] = { REC_QML_MAIN(UI_QML_ROW) };
inline constexpr UiQmlFunction kRecQmlGalleryWindow[] = { REC_QML_GALLERY_WINDOW(UI_QML_ROW) };
inline constexpr UiQmlTable kRecQmlTables[] = {
    { "side bar (recorder)", "qrc:/plr.qml", "sidebar", kRecQmlSidebar },
    { "main window (recorder)", "qrc:/plr.qml", nullptr, kRecQmlMain },
    { "media gallery window", "qrc:/PlrMediaGalleryWindow.qml", nullptr, kRecQmlGalleryWindow },
};
