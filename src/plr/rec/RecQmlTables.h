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
        (text, path))                                                                                        \
    X(recSidebarToggleScreenRecordingStatus, "fToggleScreenRecordingStatus", (bool started), (started))      \
    X(recSidebarShowMomentRunningToast, "fShowMomentRunningToast", (const QString& text), (text))

// The main window: the video account's and the recording's dialogs, the
// moments' notification window and the gallery window.
#define REC_QML_MAIN(X)                                                                                      \
    X(recMainShowSigninRequiredDialog, "fShowSigninRequiredDialog", (), ())                                  \
    X(recMainCloseMediaGalleryWindow, "fCloseMediaGalleryWindow", (), ())                                    \
    X(recMainOpenMediaGalleryWindow, "fOpenMediaGalleryWindow", (), ())                                      \
    X(recMainShowDisableRecordingDialog, "fShowDisableRecordingDialog", (), ())                              \
    X(recMainShowDisableMomentsDialog, "fShowDisableMomentsDialog", (), ())                                  \
    X(recMainShowLowDiskSpaceDialog, "fShowLowDiskSpaceDialog", (bool isMoment), (isMoment))                 \
    X(recMainCloseMomentsNotificationWindow, "fCloseMomentsNotificationWindow", (), ())

// The main window's top bar (its child "topbar").
#define REC_QML_TOPBAR(X)                                                                                    \
    X(recTopbarHandleScreenRecordingStateChanged, "fHandleScreenRecordingStateChanged", (), ())

// The open gallery window (the main window's child "mediaGalleryWindow").
#define REC_QML_GALLERY_WINDOW(X)                                                                            \
    X(recGallerySetStatusText, "fSetStatusText",                                                             \
        (const QString& text, const QString& imageAsset, bool loaderVisible, bool imageVisible),             \
        (text, imageAsset, loaderVisible, imageVisible))                                                     \
    X(recGalleryShowNotice, "fShowNotice", (const QString& text), (text))

#define REC_QML_DECLARE(fn, name, params, args) void fn(UI_QML_PARAMS_THEN params bool queued = false);
REC_QML_SIDEBAR(REC_QML_DECLARE)
REC_QML_MAIN(REC_QML_DECLARE)
REC_QML_TOPBAR(REC_QML_DECLARE)
REC_QML_GALLERY_WINDOW(REC_QML_DECLARE)
#undef REC_QML_DECLARE

inline constexpr char kRecGalleryWindowName[] = "mediaGalleryWindow";

inline constexpr UiQmlFunction kRecQmlSidebar[] = { REC_QML_SIDEBAR(UI_QML_ROW) };
inline constexpr UiQmlFunction kRecQmlMain[] = { REC_QML_MAIN(UI_QML_ROW) };
inline constexpr UiQmlFunction kRecQmlTopbar[] = { REC_QML_TOPBAR(UI_QML_ROW) };
inline constexpr UiQmlFunction kRecQmlGalleryWindow[] = { REC_QML_GALLERY_WINDOW(UI_QML_ROW) };
inline constexpr UiQmlTable kRecQmlTables[] = {
    { "side bar (recorder)", "qrc:/plr.qml", "sidebar", kRecQmlSidebar },
    { "main window (recorder)", "qrc:/plr.qml", nullptr, kRecQmlMain },
    { "top bar (recorder)", "qrc:/plr.qml", "topbar", kRecQmlTopbar },
    { "media gallery window", "qrc:/PlrMediaGalleryWindow.qml", nullptr, kRecQmlGalleryWindow },
};
